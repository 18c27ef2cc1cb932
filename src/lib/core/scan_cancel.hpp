#pragma once
// Running scans, and the one way to stop them all (the cancel_scan command).

#include <atomic>
#include <chrono>
#include <cstdint>

namespace sweepwell {

// Held by a scan from its start until it has emitted its last event. While alive, the
// scan counts as running; cancel_running_scans() sets its flag.
class ScanTicket {
public:
    ScanTicket();
    ~ScanTicket();
    ScanTicket(const ScanTicket&) = delete;
    ScanTicket& operator=(const ScanTicket&) = delete;

    bool cancelled() const { return stop_.load(std::memory_order_relaxed); }
    // For loops that poll: true once the scan should stop.
    const std::atomic<bool>& flag() const { return stop_; }

    // Makes this ticket the calling thread's own, for the lifetime of the returned guard:
    // current_scan_cancelled() then answers for it.
    class OnThisThread {
    public:
        explicit OnThisThread(const ScanTicket& t);
        ~OnThisThread();
        OnThisThread(const OnThisThread&) = delete;
        OnThisThread& operator=(const OnThisThread&) = delete;

    private:
        const ScanTicket* previous_;
    };

private:
    friend bool cancel_running_scans(std::chrono::milliseconds);
    std::atomic<bool> stop_{false};
    std::uint64_t id_;
};

// Asks every scan running now to stop and waits until each has ended, at most `bound`.
// Scans started meanwhile are not affected. False when the bound ran out first.
bool cancel_running_scans(std::chrono::milliseconds bound);

// Whether the scan the calling thread works for was asked to stop (false on a thread
// that works for none).
bool current_scan_cancelled();

}  // namespace sweepwell
