/*
 * Runs the GoogleTest tests and adjusts their result for skips, then for libraries with
 * thread-local data loaded since main began.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/skip_exit.h"
#include "support/thread_local_modules.h"

int main(int argc, char** argv) {
    const std::vector<std::string> thread_locals_at_start = tl::testing::ModulesWithThreadLocals();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = tl::testing::ResultWithSkips(RUN_ALL_TESTS());
    return tl::testing::ResultWithoutLateThreadLocals(result, thread_locals_at_start);
}
