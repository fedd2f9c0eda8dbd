#pragma once

// GoogleTest reports a test that called GTEST_SKIP (no ffmpeg, no second file system) as
// a success, so ctest would count it as passed. Under ctest, tl_add_test sets
// TL_TEST_SKIP_EXIT_CODE and declares the same SKIP_RETURN_CODE: a run in which a test
// skipped and none failed ends with that code, and ctest lists the test as skipped. A run
// by hand (the variable unset) keeps GoogleTest's own result.

#include <gtest/gtest.h>

#include <cstdlib>

namespace tl::testing {

inline int ResultWithSkips(int result) {
    const char* code = std::getenv("TL_TEST_SKIP_EXIT_CODE");
    const ::testing::UnitTest* unit = ::testing::UnitTest::GetInstance();
    if (result == 0 && code != nullptr && unit->skipped_test_count() > 0 &&
        unit->failed_test_count() == 0) {
        return std::atoi(code);
    }
    return result;
}

}  // namespace tl::testing
