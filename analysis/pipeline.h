// analysis/pipeline.h -- the thread machinery of the tool: an ordered
// pipeline of blocks (the evlres rows, the Fourier table), parallel_parts for
// work shared out in consecutive parts (the peak table, the table of a spline
// in Python), and each_as_ended for items each taken back as soon as it has
// ended (the runs of a Python batch).  Nothing else starts threads but the
// renderer's thread of the event lines (output/report.h).
//
// Pipeline:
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
// once per block by the worker and once per batch of blocks by the calling
// thread.  Destroyed before finish, the pipeline drops the blocks not begun
// (those handed over but not yet queued among them) and waits for those
// under way.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>

namespace analysis {

// Whether the address space, where it is limited (RLIMIT_AS), has room for
// one more thread: its stack and as much again.  The stacks of the threads
// started must not take the memory their work allocates: a thread there is
// no room for is not started, and its share is done on the calling thread,
// as for a thread the system refuses.  Without a limit, always.
inline bool room_for_a_thread() {
    static const std::size_t probe = [] {
        rlimit r{};
        if (getrlimit(RLIMIT_AS, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return std::size_t{0};
        std::size_t stack = std::size_t{8} << 20;
        pthread_attr_t a;
        if (pthread_getattr_default_np(&a) == 0) {
            std::size_t s = 0;
            if (pthread_attr_getstacksize(&a, &s) == 0 && s > 0) stack = s;
            pthread_attr_destroy(&a);
        }
        return 2 * stack;
    }();
    if (probe == 0) return true;
    void* p = mmap(nullptr, probe, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    munmap(p, probe);
    return true;
}

template <class Block, class Work>
class Pipeline {
public:
    // Starts up to `workers` threads that call work(block) on queued blocks.
    // Fewer start when the system refuses threads; the calling thread then
    // does their share.
    Pipeline(std::vector<Block>& ring, int workers, Work work)
        : ring_(ring), work_(work), state_(ring.size(), kFree), queue_(ring.size()) {
        for (int t = 0; t < workers && room_for_a_thread(); ++t) {
            try {
                threads_.emplace_back([this] { serve(); });
            } catch (const std::system_error&) {
                break;
            }
        }
        batch_ = std::clamp<std::size_t>(ring.size() / 4, 1, std::max<std::size_t>(threads_.size(), 1));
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

    // Hands over the block that next() returned.  The workers get the blocks
    // in batches (a quarter of the ring, at most one a worker), all queued
    // under one lock and one worker woken, who wakes the next while blocks
    // wait: the calling thread, on which the walk waits, wakes one thread a
    // batch, not one a block.  A batch not yet full is handed over as soon
    // as the calling thread waits for a block.
    void submit() {
        ++handed_;
        if (handed_ - published_ >= batch_) publish();
    }

    // Gives every block handed over and not yet retired to retire(block), in
    // order, then stops the workers.
    template <class Retire>
    void finish(Retire&& retire) {
        // Nothing left to walk: help whenever a block waits.
        while (retired_ < handed_) retire_oldest(retire, 0);
        stop();
    }

private:
    enum State { kFree, kQueued, kTaken, kDone };
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // Queues the blocks handed over since the last batch, and wakes a worker
    // if one sleeps.
    void publish() {
        if (published_ == handed_) return;
        bool wake;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (; published_ < handed_; ++published_) {
                const std::size_t slot = published_ % ring_.size();
                state_[slot] = kQueued;
                queue_[tail_++ % queue_.size()] = slot;
            }
            wake = idle_ > 0;
        }
        if (wake) queued_.notify_one();
    }

    // Waits for the oldest block handed over, processing queued blocks
    // meanwhile while more than `spare` of them wait, and gives it to
    // retire(block).  During the walk spare is the count of workers: they
    // then stay busy while this thread processes one, and the walk, which
    // only this thread can do, loses no more than it must.  A worker wakes
    // this thread only when it has finished the block waited for.
    template <class Retire>
    void retire_oldest(Retire&& retire, std::size_t spare) {
        publish();
        const std::size_t slot = retired_ % ring_.size();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (state_[slot] != kDone) {
                if (tail_ - head_ > spare) {
                    process_one(lock);
                    continue;
                }
                awaited_ = slot;
                done_.wait(lock);
                awaited_ = kNone;
            }
            state_[slot] = kFree;
        }
        ++retired_;
        retire(ring_[slot]);
    }

    // Takes the first queued block and processes it with the mutex released;
    // returns its slot.  Wakes another worker first if more blocks wait.
    std::size_t process_one(std::unique_lock<std::mutex>& lock) {
        const std::size_t slot = queue_[head_++ % queue_.size()];
        state_[slot] = kTaken;
        const bool more = head_ != tail_ && idle_ > 0;
        lock.unlock();
        if (more) queued_.notify_one();
        work_(ring_[slot]);
        lock.lock();
        state_[slot] = kDone;
        return slot;
    }

    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            while (head_ == tail_ && !closing_) {
                ++idle_;
                queued_.wait(lock);
                --idle_;
            }
            if (closing_) return;  // the blocks still queued are dropped
            if (process_one(lock) == awaited_) done_.notify_one();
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
    std::condition_variable queued_;  // blocks were queued, or the workers are to stop
    std::condition_variable done_;    // the block the calling thread waits for was processed
    std::vector<State> state_;        // per slot of the ring
    std::vector<std::size_t> queue_;  // slots queued, first in first out: queue_[head_..tail_-1] (mod size)
    std::size_t head_ = 0, tail_ = 0;
    std::size_t idle_ = 0;            // workers waiting for a block
    std::size_t awaited_ = kNone;     // the slot the calling thread waits for
    // Blocks handed over, queued and taken back so far (only the calling thread).
    std::size_t handed_ = 0, published_ = 0, retired_ = 0;
    std::size_t batch_ = 1;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

// The number of parts parallel_parts makes of count items.
inline std::size_t parts_of(std::size_t count, int threads, std::size_t least) {
    return std::clamp<std::size_t>(count / least, 1, static_cast<std::size_t>(std::max(1, threads)));
}

// work(part, from, to) for the consecutive parts of [0, count) on up to
// `threads` threads, this one among them, parts of at least `least` items
// (parts_of); returns the number of parts.  The parts do not depend on how
// many threads could be started: a part whose thread the system refuses
// (std::system_error: no memory for its stack, a limit on threads) or that
// the address space has no room for (room_for_a_thread) is worked on this
// thread, so the results are those of any thread count.  What a
// part throws (bad_alloc) is thrown here once every thread has ended, the
// first part's first.
template <class Work>
std::size_t parallel_parts(std::size_t count, int threads, std::size_t least, Work&& work) {
    const std::size_t parts = parts_of(count, threads, least);
    std::vector<std::exception_ptr> failed(parts);
    auto part = [&work, &failed, parts, count](std::size_t t) {
        try {
            work(t, count * t / parts, count * (t + 1) / parts);
        } catch (...) {
            failed[t] = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    std::size_t started = 1;  // parts 1 .. started-1 run on threads of their own
    try {
        pool.reserve(parts - 1);
        for (; started < parts && room_for_a_thread(); ++started) pool.emplace_back(part, started);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    part(0);
    for (std::size_t t = started; t < parts; ++t) part(t);
    for (std::thread& th : pool) th.join();
    for (const std::exception_ptr& e : failed)
        if (e) std::rethrow_exception(e);
    return parts;
}

// The threads of each_as_ended, kept between its calls: threads started
// anew for each call pay, each time, for a stack mapped and touched afresh
// and for a malloc cache built again, on a batch of a few milliseconds.
// Between calls they wait on a condition variable.  Any number of calls at
// once take the threads they need, more being started when none waits.
// Never destroyed (the process ends them at exit); a forked child, which has
// none of them, starts with a pool of its own (after_fork).
class KeptThreads {
public:
    // The threads of one call running one job; wait() returns once each has
    // returned from it.
    class Gang {
    public:
        void wait() {
            std::unique_lock<std::mutex> lock(mutex_);
            ended_.wait(lock, [this] { return running_ == 0; });
        }

    private:
        friend class KeptThreads;
        std::mutex mutex_;
        std::condition_variable ended_;
        std::size_t running_ = 0;
        const std::function<void()>* job_ = nullptr;
    };

    static KeptThreads& process() { return *kept(); }

    // For the child of fork: the pool's threads are not there.
    static void after_fork() { kept() = new KeptThreads; }

    // Runs job() on up to n threads of the pool at once, starting threads
    // while none waits (fewer when the system refuses them); returns how
    // many run it.  job must not throw, and it and the gang must outlive
    // gang.wait().
    std::size_t start(Gang& gang, const std::function<void()>& job, std::size_t n) {
        gang.job_ = &job;
        std::size_t given = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (; given < n; ++given) {
                if (threads_ - busy_ <= queue_.size()) {
                    try {
                        std::thread([this] { park(); }).detach();
                    } catch (const std::system_error&) {
                        break;
                    } catch (const std::bad_alloc&) {
                        break;
                    }
                    ++threads_;
                }
                queue_.push_back(&gang);
            }
            std::lock_guard<std::mutex> counting(gang.mutex_);
            gang.running_ = given;
        }
        if (given == 1) waiting_.notify_one();
        else if (given > 1) waiting_.notify_all();
        return given;
    }

private:
    static KeptThreads*& kept() {
        static KeptThreads* pool = new KeptThreads;
        return pool;
    }

    void park() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            while (queue_.empty()) waiting_.wait(lock);
            Gang* gang = queue_.front();
            queue_.pop_front();
            ++busy_;
            lock.unlock();
            (*gang->job_)();
            {
                // Notified under the gang's lock: its caller may destroy it as
                // soon as it sees the count at zero.
                std::lock_guard<std::mutex> counting(gang->mutex_);
                if (--gang->running_ == 0) gang->ended_.notify_all();
            }
            lock.lock();
            --busy_;
        }
    }

    std::mutex mutex_;
    std::condition_variable waiting_;  // a gang was queued
    std::deque<Gang*> queue_;          // a gang once for each thread it is to have
    std::size_t threads_ = 0;          // started
    std::size_t busy_ = 0;             // running a gang's job
};

// work(i) for each i of [0, count) on up to `workers` threads, each item on
// one thread, handed out one at a time in the order of the indices; and on
// the calling thread ended(i) for each item as soon as it has ended, in the
// order they end, so an item that takes long holds up none of those after
// it.  The workers share one counter of the items handed out and, once an
// item has ended, the list of those ended under one mutex; none waits for
// another between items, and the calling thread is woken only when it waits
// for the list.  While no item has ended and some are left, the calling
// thread works one itself (it is then done at once); while none is left it
// waits, and every `every` of waiting asks look() whether to go on.  Returns
// false as soon as look() or ended(i) says no: no item is handed out after
// that, and those under way end before the call returns (not given to
// ended).  With no worker (or none that the system would start) the calling
// thread works every item.  work must not throw.
template <class Work, class Ended, class Look>
bool each_as_ended(std::size_t count, int workers, Work&& work, Ended&& ended, Look&& look,
                   std::chrono::milliseconds every) {
    // The counter the workers take items from, and the flag that stops
    // them, each on a cache line of its own, away from the list's mutex.
    struct alignas(64) Counter {
        std::atomic<std::size_t> next{0};
    };
    struct alignas(64) Flag {
        std::atomic<bool> quit{false};
    };
    struct alignas(64) List {
        std::mutex mutex;
        std::condition_variable filled;
        std::vector<std::size_t> items;  // ended, not yet given to ended()
        bool waited = false;             // the calling thread waits for items
    };
    Counter counter;
    Flag flag;
    List list;
    list.items.reserve(count);
    auto serve = [&] {
        for (;;) {
            if (flag.quit.load(std::memory_order_relaxed)) return;
            const std::size_t i = counter.next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            work(i);
            bool wake;
            {
                std::lock_guard<std::mutex> lock(list.mutex);
                list.items.push_back(i);
                wake = list.waited;
                list.waited = false;
            }
            if (wake) list.filled.notify_one();
        }
    };
    // The workers are threads kept between calls (KeptThreads), waited for
    // on every way out, after stopping them.
    const std::function<void()> job = serve;
    KeptThreads::Gang gang;
    struct Stop {
        Flag& flag;
        KeptThreads::Gang& gang;
        ~Stop() {
            flag.quit.store(true, std::memory_order_relaxed);
            gang.wait();
        }
    } stop{flag, gang};
    const std::size_t wanted = std::min(static_cast<std::size_t>(std::max(workers, 0)), count > 0 ? count - 1 : 0);
    KeptThreads::process().start(gang, job, wanted);
    std::vector<std::size_t> taken;
    taken.reserve(count);
    std::size_t given = 0;  // items given to ended()
    while (given < count) {
        {
            std::unique_lock<std::mutex> lock(list.mutex);
            if (list.items.empty()) {
                lock.unlock();
                const std::size_t i = counter.next.fetch_add(1, std::memory_order_relaxed);
                if (i < count) {
                    work(i);
                    ++given;
                    if (!ended(i)) return false;
                    continue;
                }
                lock.lock();
                while (list.items.empty()) {
                    list.waited = true;
                    if (list.filled.wait_for(lock, every) == std::cv_status::timeout && list.items.empty()) {
                        list.waited = false;
                        lock.unlock();
                        const bool go_on = look();
                        lock.lock();
                        if (!go_on) return false;
                    }
                }
            }
            taken.swap(list.items);
        }
        for (const std::size_t i : taken) {
            ++given;
            if (!ended(i)) return false;
        }
        taken.clear();
    }
    return true;
}

}  // namespace analysis
