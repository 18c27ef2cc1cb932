#include "shell/gtk/main_queue.hpp"

#include <glib.h>

#include <nlohmann/json.hpp>

namespace sweepwell::shell::gtk {

MainQueue::MainQueue(EventSink sink) : sink_(std::move(sink)) {}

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

void MainQueue::schedule_locked() {
    if (scheduled_) return;
    scheduled_ = true;
    // The source holds the queue alive until it has run or the context is gone.
    auto* self = new std::shared_ptr<MainQueue>(shared_from_this());
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::shared_ptr<MainQueue>*>(data))->drain();
            return G_SOURCE_REMOVE;
        },
        self, [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
}

void MainQueue::drain() {
    std::vector<Item> items;
    {
        std::lock_guard lock(mutex_);
        scheduled_ = false;
        if (closed_) return;
        items.swap(items_);
    }
    std::vector<std::pair<std::string, std::string>> events;
    auto flush_events = [&] {
        if (events.empty()) return;
        sink_(event_script(events));
        events.clear();
    };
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
    std::string script = "typeof window.__sweepwell_events === 'function' && window.__sweepwell_events([";
    bool first = true;
    for (const auto& [name, payload] : events) {
        if (!first) script += ',';
        first = false;
        script += '[';
        script += nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        script += ',';
        script += payload.empty() ? "null" : payload;
        script += ']';
    }
    script += "]);";
    return script;
}

}  // namespace sweepwell::shell::gtk
