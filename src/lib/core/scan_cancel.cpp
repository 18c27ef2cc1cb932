/*
 * Keeps every live ScanTicket in one list under one mutex. cancel_running_scans sets each listed
 * flag, takes and calls its wake, and notes its id. It then waits on `ended`, which each ticket's
 * destructor signals, until none of those ids remain or the bound runs out. OnThisThread guards
 * publish a flag through a thread-local pointer and restore the previous one, so they nest.
 */
#include "scan_cancel.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace sweepwell {
namespace {

struct Running {
    std::mutex mu;
    std::condition_variable ended;
    // Ids, not addresses, mark the tickets a cancel waits for: a ticket created later at a freed
    // address gets a new id.
    std::uint64_t next_id = 1;
    std::vector<ScanTicket*> tickets;
};

Running& running() {
    static Running* r = new Running;  // tickets on detached workers may outlive main's statics
    return *r;
}

thread_local const std::atomic<bool>* this_threads_flag = nullptr;

}  // namespace

ScanTicket::ScanTicket() {
    Running& r = running();
    std::lock_guard lock(r.mu);
    id_ = r.next_id++;
    r.tickets.push_back(this);
}

ScanTicket::~ScanTicket() {
    Running& r = running();
    {
        std::lock_guard lock(r.mu);
        r.tickets.erase(std::find(r.tickets.begin(), r.tickets.end(), this));
    }
    r.ended.notify_all();
}

void ScanTicket::on_cancel(std::function<void()> wake) {
    Running& r = running();
    std::unique_lock lock(r.mu);
    // Checked under the lock that cancel_running_scans holds while it sets flags and takes wakes.
    // So the wake is either stored in time or run here, and either way it runs once.
    if (!cancelled()) {
        wake_ = std::move(wake);
        return;
    }
    lock.unlock();
    wake();
}

ScanTicket::OnThisThread::OnThisThread(StopFlag flag) : mine_(std::move(flag)), previous_(this_threads_flag) {
    this_threads_flag = mine_.get();
}
ScanTicket::OnThisThread::~OnThisThread() { this_threads_flag = previous_; }

bool cancel_running_scans(std::chrono::milliseconds bound) {
    Running& r = running();
    std::unique_lock lock(r.mu);
    std::vector<std::uint64_t> asked;
    for (ScanTicket* t : r.tickets) {
        t->stop_->store(true, std::memory_order_relaxed);
        asked.push_back(t->id_);
        // Under the registry's lock, so the ticket cannot end meanwhile; a wake only
        // notifies, it never waits for a scan.
        if (t->wake_) std::exchange(t->wake_, nullptr)();
    }
    return r.ended.wait_for(lock, bound, [&] {
        return std::none_of(r.tickets.begin(), r.tickets.end(), [&](const ScanTicket* t) {
            return std::find(asked.begin(), asked.end(), t->id_) != asked.end();
        });
    });
}

bool current_scan_cancelled() { return this_threads_flag && this_threads_flag->load(std::memory_order_relaxed); }

}  // namespace sweepwell
