#include "runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace sweepwell::runtime {
namespace {

using namespace std::chrono_literals;

class Pool {
public:
    void spawn(std::function<void()> task) {
        std::unique_lock lock(mu_);
        queue_.push_back(std::move(task));
        ++unfinished_;
        // Every queued task needs a worker of its own that is free now; otherwise start one.
        if (waiting_ >= queue_.size()) work_cv_.notify_one();
        else std::thread([this] { work(); }).detach();
    }

    void wait_idle() {
        std::unique_lock lock(mu_);
        done_cv_.wait(lock, [&] { return unfinished_ == 0; });
    }

private:
    void work() {
        std::unique_lock lock(mu_);
        for (;;) {
            ++waiting_;
            const bool has_work = work_cv_.wait_for(lock, kLinger, [&] { return !queue_.empty(); });
            --waiting_;
            if (!has_work) return;  // nothing to do for a while: retire
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
            if (--unfinished_ == 0) done_cv_.notify_all();
        }
    }

    static constexpr auto kLinger = 10s;
    std::mutex mu_;
    std::condition_variable work_cv_, done_cv_;
    std::deque<std::function<void()>> queue_;
    size_t waiting_ = 0;
    size_t unfinished_ = 0;
};

Pool& pool() {
    static Pool* p = new Pool;  // never destroyed: detached workers may outlive main's statics
    return *p;
}

}  // namespace

void spawn(std::function<void()> task) { pool().spawn(std::move(task)); }
void wait_idle() { pool().wait_idle(); }

}  // namespace sweepwell::runtime

