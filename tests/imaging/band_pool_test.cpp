// The band pool: every row is worked exactly once, whoever takes it, and a failure in any
// chunk reaches the caller only after all chunks have ended.
#include "imaging/band_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tl::imaging {
namespace {

TEST(BandPool, EveryRowIsWorkedOnceForAnyHeight) {
    for (const int helpers : {0, 1, 3}) {
        BandPool pool(helpers);
        for (const int rows : {1, 2, 63, 64, 65, 127, 128, 1000, 2160}) {
            for (const int minRows : {1, 8, 64}) {
                // One counter per row, starting at zero. They are atomic because chunks can run on
                // different threads, and a row handed out twice must show as 2 instead of being
                // lost in a race.
                std::vector<std::atomic<int>> worked(static_cast<std::size_t>(rows));
                pool.Run(
                    rows,
                    [&](int first, int last) {
                        // An empty chunk is a failure too. ASSERT leaves just this lambda, so the
                        // counts below are still checked.
                        ASSERT_LT(first, last);
                        for (int y = first; y < last; ++y) {
                            worked[static_cast<std::size_t>(y)].fetch_add(1);
                        }
                    },
                    minRows);
                for (int y = 0; y < rows; ++y) {
                    ASSERT_EQ(worked[static_cast<std::size_t>(y)].load(), 1)
                        << helpers << " helpers, " << rows << " rows, row " << y;
                }
            }
        }
    }
}

TEST(BandPool, AFailingChunkIsRethrownAfterTheOthersHaveEnded) {
    BandPool pool(1);
    std::atomic<int> running{0};
    std::atomic<int> ended{0};
    const auto work = [&](int first, int) {
        ++running;
        // The pause keeps other chunks busy while the first one throws; a Run that returned early
        // would then leave running above zero.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --running;
        // Counted before the throw, so the failing chunk is included: 1024 rows in chunks of 64
        // make 16.
        ++ended;
        if (first == 0) {
            throw std::runtime_error("band failed");
        }
    };
    EXPECT_THROW(pool.Run(1024, work, 64), std::runtime_error);
    EXPECT_EQ(running.load(), 0) << "no chunk still running when the caller goes on";
    EXPECT_EQ(ended.load(), 16);
    // The pool works on afterwards.
    std::atomic<int> rows{0};
    pool.Run(512, [&](int first, int last) { rows += last - first; });
    EXPECT_EQ(rows.load(), 512);
}

}  // namespace
}  // namespace tl::imaging
