#include "imaging/band_pool.h"

#include <algorithm>
#include <utility>

namespace tl::imaging {
namespace {

// Chunk `index` of `chunks` over `rows` rows: as even as whole rows allow.
void ChunkRows(int rows, int chunks, int index, int& first, int& last) {
    first = static_cast<int>(static_cast<long long>(rows) * index / chunks);
    last = static_cast<int>(static_cast<long long>(rows) * (index + 1) / chunks);
}

// Chunks per thread: a helper that the system wakes late (the other core is busy with
// the decoding thread) leaves its share to the caller instead of holding it up.
constexpr int kChunksPerBand = 8;

}  // namespace

BandPool::BandPool(int helpers) {
    for (int i = 0; i < std::max(0, helpers); ++i) {
        helpers_.emplace_back([this] { Helper(); });
    }
}

BandPool::~BandPool() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : helpers_) {
        t.join();
    }
}

int BandPool::DefaultHelpers() {
    return std::thread::hardware_concurrency() > 1 ? 1 : 0;
}

void BandPool::WorkChunks(const std::function<void(int, int)>& work, int rows, int chunks) {
    for (;;) {
        const int index = nextChunk_.fetch_add(1);
        if (index >= chunks) {
            return;
        }
        int first = 0;
        int last = 0;
        ChunkRows(rows, chunks, index, first, last);
        try {
            work(first, last);
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!error_) {
                error_ = std::current_exception();
            }
        }
    }
}

void BandPool::Run(int rows, const std::function<void(int, int)>& work, int minRows) {
    if (rows <= 0) {
        return;
    }
    const int chunks = std::clamp(rows / std::max(1, minRows), 1, Bands() * kChunksPerBand);
    if (chunks == 1 || helpers_.empty()) {
        work(0, rows);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        job_ = &work;
        rows_ = rows;
        chunks_ = chunks;
        nextChunk_.store(0);
        error_ = nullptr;
        ++generation_;
    }
    wake_.notify_all();
    WorkChunks(work, rows, chunks);
    std::unique_lock lock(mutex_);
    // Every chunk has been taken. Helpers still working one use `work`: wait for them;
    // a helper that wakes after this finds the job gone and sleeps again.
    job_ = nullptr;
    done_.wait(lock, [this] { return working_ == 0; });
    if (error_) {
        std::rethrow_exception(std::exchange(error_, nullptr));
    }
}

void BandPool::Helper() {
    unsigned long seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) {
            return;
        }
        seen = generation_;
        if (job_ == nullptr) {
            continue;  // woken too late: the caller did every chunk
        }
        const std::function<void(int, int)>* job = job_;
        const int rows = rows_;
        const int chunks = chunks_;
        ++working_;
        lock.unlock();
        WorkChunks(*job, rows, chunks);
        lock.lock();
        if (--working_ == 0) {
            done_.notify_one();
        }
    }
}

}  // namespace tl::imaging
