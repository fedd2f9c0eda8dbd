#include <gtest/gtest.h>

#include "support/skip_exit.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return tl::testing::ResultWithSkips(RUN_ALL_TESTS());
}
