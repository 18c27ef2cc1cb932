#include "scan_cancel.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace sweepwell {
namespace {

struct Running {
    std::mutex mu;
    std::condition_variable ended;
    std::uint64_t next_id = 1;
    std::vector<ScanTicket*> tickets;
};

Running& running() {
    static Running* r = new Running;  // tickets on detached workers may outlive main's statics
    return *r;
}

thread_local const ScanTicket* this_threads_ticket = nullptr;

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

ScanTicket::OnThisThread::OnThisThread(const ScanTicket& t) : previous_(this_threads_ticket) {
    this_threads_ticket = &t;
}
ScanTicket::OnThisThread::~OnThisThread() { this_threads_ticket = previous_; }

bool cancel_running_scans(std::chrono::milliseconds bound) {
    Running& r = running();
    std::unique_lock lock(r.mu);
    std::vector<std::uint64_t> asked;
    for (ScanTicket* t : r.tickets) {
        t->stop_.store(true, std::memory_order_relaxed);
        asked.push_back(t->id_);
    }
    return r.ended.wait_for(lock, bound, [&] {
        return std::none_of(r.tickets.begin(), r.tickets.end(), [&](const ScanTicket* t) {
            return std::find(asked.begin(), asked.end(), t->id_) != asked.end();
        });
    });
}

bool current_scan_cancelled() { return this_threads_ticket && this_threads_ticket->cancelled(); }

}  // namespace sweepwell
