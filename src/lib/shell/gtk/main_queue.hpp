#pragma once
// The one road from any thread to the main thread. Events and tasks are kept in one queue,
// in the order they were posted; one main-loop turn drains all of it, handing each run of
// consecutive events to the page in a single script evaluation.
//
// Event scripts are paced: after one was handed over, the next waits until
// `min_event_interval` has passed (tasks queued behind it wait too, to keep the order).
// Each evaluation costs the web process a fixed amount, so a stream of small batches would
// keep it from drawing; paced batches are larger and leave it time for frames.
//
// Once the event loop has ended the queue is closed: what is pending and whatever is posted
// later is dropped unrun, which is how an unsent answer (a folder choice) learns the end.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace sweepwell::shell::gtk {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
public:
    using Task = std::function<void()>;
    // Receives the script that delivers a batch of events; runs on the main thread.
    using EventSink = std::function<void(const std::string& script)>;

    explicit MainQueue(EventSink sink, std::chrono::milliseconds min_event_interval = std::chrono::milliseconds(0));

    // Any thread. False when the queue is closed; the task is then destroyed unrun.
    bool post(Task task);

    // Any thread. `payload_json` is JSON text. Dropped silently when closed.
    void post_event(std::string name, std::string payload_json);

    // Main thread, after the event loop has ended. Drops everything pending.
    void close();

    // The script that hands `events` to the page's event function, in order.
    static std::string event_script(const std::vector<std::pair<std::string, std::string>>& events);

private:
    struct Event {
        std::string name;
        std::string payload_json;
    };
    using Item = std::variant<Event, Task>;

    void schedule_locked(unsigned delay_ms = 0);
    void drain();

    EventSink sink_;
    std::chrono::milliseconds min_event_interval_;
    std::chrono::steady_clock::time_point last_events_{};
    std::mutex mutex_;
    std::vector<Item> items_;
    bool scheduled_ = false;
    bool closed_ = false;
};

}  // namespace sweepwell::shell::gtk
