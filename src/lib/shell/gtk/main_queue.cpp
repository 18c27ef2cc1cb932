/*
 * Hands tasks and page events from any thread to the GLib main loop. post and post_event append
 * under a mutex and make sure one source is scheduled; drain runs on the main thread, takes every
 * queued item at once and runs them in order. Consecutive events are joined into one script for
 * the sink, and drains that carry events are spaced at least min_event_interval apart. close stops
 * the queue for good and drops what is left.
 */
#include "shell/gtk/main_queue.hpp"

#include <glib.h>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace sweepwell::shell::gtk {

MainQueue::MainQueue(EventSink sink, std::chrono::milliseconds min_event_interval)
    : sink_(std::move(sink)), min_event_interval_(min_event_interval) {}

// Returns false once closed; the task is then destroyed only after the lock has been released.
bool MainQueue::post(Task task) {
    std::unique_lock lock(mutex_);
    if (closed_) {
        lock.unlock();  // the task's destructor may post again
        return false;
    }
    items_.emplace_back(std::move(task));
    schedule_locked();
    return true;
}

void MainQueue::post_event(std::string name, std::string payload_json) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    items_.emplace_back(Event{std::move(name), std::move(payload_json)});
    schedule_locked();
}

// At most one GLib source is pending at a time, and later posts ride on it. The queue must be
// owned by a shared_ptr for shared_from_this to work.
void MainQueue::schedule_locked(unsigned delay_ms) {
    if (scheduled_) return;
    scheduled_ = true;
    // The source holds the queue alive until it has run or the context is gone.
    auto* self = new std::shared_ptr<MainQueue>(shared_from_this());
    const GSourceFunc run = [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<MainQueue>*>(data))->drain();
        return G_SOURCE_REMOVE;
    };
    const GDestroyNotify release = [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); };
    // A zero delay runs at the next idle; drain passes a delay only for throttled events.
    if (delay_ms == 0) g_idle_add_full(G_PRIORITY_DEFAULT, run, self, release);
    else g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, run, self, release);
}

void MainQueue::drain() {
    std::vector<Item> items;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex_);
        // Cleared first, so a post made while this drain runs schedules a new source.
        scheduled_ = false;
        if (closed_) return;
        const bool has_event =
            std::any_of(items_.begin(), items_.end(), [](const Item& i) { return std::holds_alternative<Event>(i); });
        const auto ready_at = last_events_ + min_event_interval_;
        // With a 100 ms interval and the last events sent at t=0, a drain at t=30 waits ceil(70) =
        // 70 ms; tasks queued with those events wait too.
        if (has_event && now < ready_at) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(ready_at - now);
            // At least 1 ms, since a delay of 0 would schedule an idle instead of a timeout.
            schedule_locked(static_cast<unsigned>(std::max<long long>(1, wait.count())));
            return;
        }
        if (has_event) last_events_ = now;
        // Items run after the lock is released, so tasks may post again.
        items.swap(items_);
    }
    std::vector<std::pair<std::string, std::string>> events;
    auto flush_events = [&] {
        if (events.empty()) return;
        sink_(event_script(events));
        events.clear();
    };
    // Events queued before a task are flushed before the task runs, so the page sees them in the
    // order they were posted.
    for (Item& item : items) {
        if (auto* event = std::get_if<Event>(&item)) {
            events.emplace_back(std::move(event->name), std::move(event->payload_json));
        } else {
            flush_events();
            std::get<Task>(item)();
        }
    }
    flush_events();
}

void MainQueue::close() {
    std::vector<Item> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(items_);
    }
    // `dropped` dies here, outside the lock: its tasks' destructors may post.
}

std::string MainQueue::event_script(const std::vector<std::pair<std::string, std::string>>& events) {
    // Events ("a", "") and ("b", "{\"x\":1}") give
    // window.__sweepwell_events([["a",null],["b",{"x":1}]]), called only if the page has defined
    // it.
    std::string script = "typeof window.__sweepwell_events === 'function' && window.__sweepwell_events([";
    bool first = true;
    for (const auto& [name, payload] : events) {
        if (!first) script += ',';
        first = false;
        script += '[';
        script += nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        script += ',';
        // payload_json is spliced in raw, so it must be valid JSON; an empty payload becomes null.
        script += payload.empty() ? "null" : payload;
        script += ']';
    }
    script += "]);";
    return script;
}

}  // namespace sweepwell::shell::gtk
