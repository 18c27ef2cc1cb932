/*
 * A process-wide pool of detached worker threads with one queue per lane, all state guarded by one
 * mutex. spawn starts a worker only when the lane's idle workers cannot cover the queue and the
 * lane is below its bound. A worker waits kLinger for work and then retires. The counter
 * unfinished_ covers queued and running tasks plus live Stragglers, and wait_idle blocks until it
 * reaches zero.
 */
#include "runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace sweepwell::runtime {
namespace {

using namespace std::chrono_literals;

class Pool {
public:
    Result<void> spawn(Lane lane, std::function<void()> task) {
        std::unique_lock lock(mu_);
        LaneState& l = lanes_[static_cast<int>(lane)];
        // Idle workers must outnumber the queued tasks for one of them to take this task. With 1
        // idle and 0 queued, no worker is started; with 1 idle and 1 queued, a new one is.
        if (l.idle <= l.queue.size() && l.workers < kMaxWorkers[static_cast<int>(lane)]) {
            try {
                // The new worker blocks on mu_ until this call returns. The reference into lanes_
                // stays valid because the pool is never destroyed.
                std::thread([this, &l] { work(l); }).detach();
                ++l.workers;
            } catch (const std::system_error& e) {
                // Without any worker the task would wait for ever; with some, it waits its turn.
                if (l.workers == 0) return std::unexpected(CommandError::no_thread(e.what()));
            }
        }
        l.queue.push_back(std::move(task));
        ++unfinished_;
        l.cv.notify_one();
        return {};
    }

    void hold() {
        std::lock_guard lock(mu_);
        ++unfinished_;
    }
    void release() {
        std::lock_guard lock(mu_);
        if (--unfinished_ == 0) done_cv_.notify_all();
    }

    void wait_idle() {
        std::unique_lock lock(mu_);
        done_cv_.wait(lock, [&] { return unfinished_ == 0; });
    }

private:
    struct LaneState {
        std::condition_variable cv;
        std::deque<std::function<void()>> queue;
        std::size_t workers = 0;  // started and not retired
        std::size_t idle = 0;     // of those, waiting for work
    };

    void work(LaneState& l) {
        std::unique_lock lock(mu_);
        for (;;) {
            ++l.idle;
            const bool has_work = l.cv.wait_for(lock, kLinger, [&] { return !l.queue.empty(); });
            --l.idle;
            if (!has_work) {  // nothing to do for a while: retire
                --l.workers;
                return;
            }
            auto task = std::move(l.queue.front());
            l.queue.pop_front();
            lock.unlock();
            task();
            // Destroys the task and its captures before the count drops, so wait_idle does not
            // return while they still live.
            task = nullptr;
            lock.lock();
            if (--unfinished_ == 0) done_cv_.notify_all();
        }
    }

    static constexpr auto kLinger = 10s;
    std::mutex mu_;
    std::condition_variable done_cv_;
    LaneState lanes_[2];
    std::size_t unfinished_ = 0;
};

Pool& pool() {
    static Pool* p = new Pool;  // never destroyed: detached workers may outlive main's statics
    return *p;
}

}  // namespace

Result<void> spawn(Lane lane, std::function<void()> task) { return pool().spawn(lane, std::move(task)); }
void wait_idle() { pool().wait_idle(); }
Straggler::Straggler() { pool().hold(); }
Straggler::~Straggler() { pool().release(); }

}  // namespace sweepwell::runtime
