#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tl::imaging {

// Splits the rows of a picture into bands and works on them at once: the calling thread
// takes the first band, each helper thread one of the others. The per-pixel steps of the
// frame pipeline (sharpen, colour corrections, the 24/32-bit copies) give the same bytes
// whichever thread works a row, so the result is that of one thread doing all rows.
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

    // Calls work(first, last) for contiguous bands covering rows 0 .. rows-1 and returns
    // when all are done. Pictures of fewer than `minRows` rows per band are worked on the
    // caller alone, where waking a helper costs more than it saves. An exception from a
    // band is rethrown here once every band has ended.
    void Run(int rows, const std::function<void(int first, int last)>& work, int minRows = 64);

    // A pool of one helper on a machine with more than one core, none otherwise: the
    // frame pipeline shares the machine with the decoding thread.
    static int DefaultHelpers();

  private:
    void Helper(int band);

    std::vector<std::thread> helpers_;
    // Protects job_, rows_, bands_, generation_, pending_, error_ and stop_.
    std::mutex mutex_;
    std::condition_variable wake_;  // a new job or the stop, for the helpers
    std::condition_variable done_;  // pending_ reached 0, for the caller
    const std::function<void(int, int)>* job_ = nullptr;
    int rows_ = 0;
    int bands_ = 1;
    unsigned long generation_ = 0;
    int pending_ = 0;
    std::exception_ptr error_;
    bool stop_ = false;
};

}  // namespace tl::imaging
