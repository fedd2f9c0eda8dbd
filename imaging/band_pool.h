#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tl::imaging {

// Splits the rows of a picture into bands and works on them at once: the calling thread
// and the helper threads take chunks of rows in turn until none is left, so a helper that
// starts late only does less. The per-pixel steps of the frame pipeline (sharpen, colour
// corrections, the 24/32-bit copies, the motion comparison) give the same bytes whichever
// thread works a row, so the result is that of one thread doing all rows.
//
// Run is called from one thread at a time (the GUI thread); the helpers sleep between
// calls. Work must not wait for events: it runs with the caller blocked.
class BandPool {
  public:
    // `helpers` threads besides the caller; 0 works every band on the caller.
    explicit BandPool(int helpers);
    ~BandPool();
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    int Bands() const { return static_cast<int>(helpers_.size()) + 1; }

    // Calls work(first, last) for contiguous chunks covering rows 0 .. rows-1 and returns
    // when all are done. Chunks have at least `minRows` rows; a picture of fewer is worked
    // on the caller alone, where waking a helper costs more than it saves. An exception
    // from a chunk is rethrown here once every chunk has ended.
    void Run(int rows, const std::function<void(int first, int last)>& work, int minRows = 64);

    // A pool of one helper on a machine with more than one core, none otherwise: the
    // frame pipeline shares the machine with the decoding thread.
    static int DefaultHelpers();

  private:
    void Helper();
    void WorkChunks(const std::function<void(int, int)>& work, int rows, int chunks);

    std::vector<std::thread> helpers_;
    // Protects job_, rows_, chunks_, generation_, working_, error_ and stop_.
    std::mutex mutex_;
    std::condition_variable wake_;                        // a new job or the stop, for the helpers
    std::condition_variable done_;                        // working_ reached 0, for the caller
    const std::function<void(int, int)>* job_ = nullptr;  // null: no job open
    int rows_ = 0;
    int chunks_ = 1;
    unsigned long generation_ = 0;
    int working_ = 0;  // helpers inside the open job
    std::exception_ptr error_;
    bool stop_ = false;
    std::atomic<int> nextChunk_{0};  // the next chunk of the open job to take
};

}  // namespace tl::imaging
