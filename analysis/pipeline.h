// analysis/pipeline.h -- an ordered pipeline of blocks for the evlres rows and
// the Fourier table.
//
// The calling thread fills blocks in order and hands each over; worker
// threads process them, in any order and each block on one thread; the
// calling thread takes them back in the order it handed them over, to write
// them out.  The blocks form a fixed ring: a block is filled again only after
// it was taken back, so the memory stays bounded whatever the count of blocks.
// While the calling thread waits for a block to come back it processes queued
// blocks itself when more of them wait than there are workers, so n threads
// in all keep n processors busy when the workers are behind, and with no
// worker at all every block is still processed.
//
// The threads share nothing but the ring and the queue, under one mutex taken
// once per block.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace analysis {

template <class Block, class Work>
class Pipeline {
public:
    // Starts up to `workers` threads that call work(block) on queued blocks.
    // Fewer start when the system refuses threads; the calling thread then
    // does their share.
    Pipeline(std::vector<Block>& ring, int workers, Work work)
        : ring_(ring), work_(work), state_(ring.size(), kFree), queue_(ring.size()) {
        for (int t = 0; t < workers; ++t) {
            try {
                threads_.emplace_back([this] { serve(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }

    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    ~Pipeline() { stop(); }

    // The block to fill next.  When the ring is full, the oldest block handed
    // over is waited for and given to retire(block) first.
    template <class Retire>
    Block& next(Retire&& retire) {
        const std::size_t slot = handed_ % ring_.size();
        if (handed_ - retired_ == ring_.size()) retire_oldest(retire, threads_.size());
        return ring_[slot];
    }

    // Hands over the block that next() returned.
    void submit() {
        const std::size_t slot = handed_ % ring_.size();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            state_[slot] = kQueued;
            queue_[tail_++ % queue_.size()] = slot;
        }
        ++handed_;
        queued_.notify_one();
    }

    // Gives every block handed over and not yet retired to retire(block), in
    // order, then stops the workers.
    template <class Retire>
    void finish(Retire&& retire) {
        while (retired_ < handed_) retire_oldest(retire, 0);  // nothing left to walk: help whenever a block waits
        stop();
    }

private:
    enum State { kFree, kQueued, kTaken, kDone };

    // Waits for the oldest block handed over, processing queued blocks
    // meanwhile while more than `spare` of them wait.  During the walk spare
    // is the count of workers: they then stay busy while this thread
    // processes one, and the walk, which only this thread can do, loses no
    // more than it must.
    template <class Retire>
    void retire_oldest(Retire& retire, std::size_t spare) {
        const std::size_t slot = retired_ % ring_.size();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (state_[slot] != kDone) {
                if (tail_ - head_ > spare) process_one(lock);
                else done_.wait(lock);
            }
            state_[slot] = kFree;
        }
        ++retired_;
        retire(ring_[slot]);
    }

    // Takes the first queued block and processes it with the mutex released.
    void process_one(std::unique_lock<std::mutex>& lock) {
        const std::size_t slot = queue_[head_++ % queue_.size()];
        state_[slot] = kTaken;
        lock.unlock();
        work_(ring_[slot]);
        lock.lock();
        state_[slot] = kDone;
    }

    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            while (head_ == tail_ && !closing_) queued_.wait(lock);
            if (head_ == tail_) return;
            process_one(lock);
            done_.notify_one();
        }
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        queued_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

    std::vector<Block>& ring_;
    Work work_;
    std::mutex mutex_;
    std::condition_variable queued_;  // a block was queued, or the workers are to stop
    std::condition_variable done_;    // a block was processed
    std::vector<State> state_;        // per slot of the ring
    std::vector<std::size_t> queue_;  // slots queued, first in first out: queue_[head_..tail_-1] (mod size)
    std::size_t head_ = 0, tail_ = 0;
    std::size_t handed_ = 0, retired_ = 0;  // blocks handed over and taken back so far (only the calling thread)
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace analysis
