#pragma once
// Running scans, and the one way to stop them all (the cancel_scan command).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace sweepwell {

// True once the scan it belongs to should stop. Shared, so that threads a scan started can
// keep polling it after the scan itself has answered.
using StopFlag = std::shared_ptr<const std::atomic<bool>>;

// Held by a scan from its start until it has emitted its last event. While alive, the
// scan counts as running; cancel_running_scans() sets its flag.
class ScanTicket {
public:
    ScanTicket();
    ~ScanTicket();
    ScanTicket(const ScanTicket&) = delete;
    ScanTicket& operator=(const ScanTicket&) = delete;

    bool cancelled() const { return stop_->load(std::memory_order_relaxed); }
    // For loops that poll: true once the scan should stop. Valid while the ticket lives.
    const std::atomic<bool>& flag() const { return *stop_; }
    // The same flag, for threads that may outlive the ticket.
    StopFlag stop_flag() const { return stop_; }

    // `wake` is called (once, on the cancelling thread, after the flag is set) when the scan
    // is cancelled, so that a thread waiting for something else can look at the flag again.
    // When the ticket is cancelled already, it is called at once on this thread.
    void on_cancel(std::function<void()> wake);

    // Makes this flag the calling thread's own, for the lifetime of the guard:
    // current_scan_cancelled() then answers for it.
    class OnThisThread {
    public:
        explicit OnThisThread(StopFlag flag);
        explicit OnThisThread(const ScanTicket& t) : OnThisThread(t.stop_flag()) {}
        ~OnThisThread();
        OnThisThread(const OnThisThread&) = delete;
        OnThisThread& operator=(const OnThisThread&) = delete;

    private:
        StopFlag mine_;
        const std::atomic<bool>* previous_;
    };

private:
    friend bool cancel_running_scans(std::chrono::milliseconds);
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> wake_;  // guarded by the registry's lock
    std::uint64_t id_;
};

// Asks every scan running now to stop and waits until each has ended, at most `bound`.
// Scans started meanwhile are not affected. False when the bound ran out first.
bool cancel_running_scans(std::chrono::milliseconds bound);

// Whether the scan the calling thread works for was asked to stop (false on a thread
// that works for none).
bool current_scan_cancelled();

}  // namespace sweepwell
