#include "imaging/band_pool.h"

#include <algorithm>
#include <utility>

namespace tl::imaging {
namespace {

// Band `index` of `bands` over `rows` rows: as even as whole rows allow.
void BandRows(int rows, int bands, int index, int& first, int& last) {
    first = static_cast<int>(static_cast<long long>(rows) * index / bands);
    last = static_cast<int>(static_cast<long long>(rows) * (index + 1) / bands);
}

}  // namespace

BandPool::BandPool(int helpers) {
    for (int i = 0; i < std::max(0, helpers); ++i) {
        helpers_.emplace_back([this, i] { Helper(i + 1); });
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

void BandPool::Run(int rows, const std::function<void(int, int)>& work, int minRows) {
    if (rows <= 0) {
        return;
    }
    const int bands = std::clamp(rows / std::max(1, minRows), 1, Bands());
    if (bands == 1) {
        work(0, rows);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        job_ = &work;
        rows_ = rows;
        bands_ = bands;
        pending_ = bands - 1;
        error_ = nullptr;
        ++generation_;
    }
    wake_.notify_all();
    std::exception_ptr mine;
    try {
        int first = 0;
        int last = 0;
        BandRows(rows, bands, 0, first, last);
        work(first, last);
    } catch (...) {
        mine = std::current_exception();
    }
    std::unique_lock lock(mutex_);
    // The helpers use `work` until they have counted themselves out: wait for all.
    done_.wait(lock, [this] { return pending_ == 0; });
    job_ = nullptr;
    if (mine) {
        std::rethrow_exception(mine);
    }
    if (error_) {
        std::rethrow_exception(std::exchange(error_, nullptr));
    }
}

void BandPool::Helper(int band) {
    unsigned long seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) {
            return;
        }
        seen = generation_;
        if (band >= bands_) {
            continue;  // a job of fewer bands: not counted in pending_
        }
        const std::function<void(int, int)>* job = job_;
        int first = 0;
        int last = 0;
        BandRows(rows_, bands_, band, first, last);
        lock.unlock();
        std::exception_ptr error;
        try {
            (*job)(first, last);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error && !error_) {
            error_ = error;
        }
        if (--pending_ == 0) {
            done_.notify_one();
        }
    }
}

}  // namespace tl::imaging
