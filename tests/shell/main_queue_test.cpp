// The road to the main thread: order, coalescing, and what happens once the loop has ended.

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/gtk/main_queue.hpp"

using sweepwell::shell::gtk::MainQueue;

namespace {

// Collects what the queue hands to the page, decoded back into (name, payload) pairs.
struct Page {
    // One entry per delivery, so its size counts how many scripts the queue produced, not how many
    // events they carried.
    std::vector<std::string> scripts;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    std::vector<std::string> trace;  // events and tasks, in delivery order

    // Cuts the prefix and the last two characters and parses what is left as a JSON array of
    // [name, payload] pairs: for window.__sweepwell_events([["a",1]]); the body is [["a",1]].
    void take(const std::string& script) {
        scripts.push_back(script);
        const std::string prefix = "window.__sweepwell_events(";
        const auto start = script.find(prefix);
        // A fatal assertion here returns only from take(), not from the test, so a malformed
        // script is reported and its events are skipped.
        ASSERT_NE(start, std::string::npos) << script;
        const auto body = script.substr(start + prefix.size(), script.size() - start - prefix.size() - 2);
        for (const auto& pair : nlohmann::json::parse(body)) {
            // Payloads are parsed as JSON, so a posted "null" comes back as JSON null and "3" as
            // the number 3.
            events.emplace_back(pair[0].get<std::string>(), pair[1]);
            trace.push_back("event " + pair[0].get<std::string>());
        }
    }
};

// Turns the default GLib context without blocking until done() holds or 20 s pass; a timeout is
// not a failure by itself, and the assertions that follow catch it.
void run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace

TEST(MainQueue, OneTurnDeliversEverythingQueuedInOneScriptInOrder) {
    Page page;
    // The callback holds page by reference, so page must outlive every delivery the queue makes.
    auto queue = std::make_shared<MainQueue>([&page](const std::string& script) { page.take(script); });
    for (int i = 0; i < 200; ++i) queue->post_event("project-found", nlohmann::json{{"i", i}}.dump());
    queue->post_event("scan-complete", "null");

    // Exactly one non-blocking turn: the 201 events posted before it must all go out in that
    // single script.
    g_main_context_iteration(nullptr, FALSE);

    ASSERT_EQ(page.scripts.size(), 1u);
    ASSERT_EQ(page.events.size(), 201u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(page.events[i].second["i"], i);
    EXPECT_EQ(page.events.back().first, "scan-complete");
    EXPECT_TRUE(page.events.back().second.is_null());
}

TEST(MainQueue, TasksKeepTheirPlaceBetweenEvents) {
    Page page;
    auto queue = std::make_shared<MainQueue>([&page](const std::string& script) { page.take(script); });
    queue->post_event("a", "1");
    queue->post_event("b", "2");
    // A task writes straight into trace, so its place among the "event" entries shows the order of
    // delivery.
    queue->post([&page] { page.trace.push_back("answer"); });
    queue->post_event("c", "3");

    // Four entries: three events and one task.
    run_until([&] { return page.trace.size() == 4; });

    EXPECT_EQ(page.trace, (std::vector<std::string>{"event a", "event b", "answer", "event c"}));
}

TEST(MainQueue, EventsFromManyThreadsKeepEachThreadsOrder) {
    Page page;
    auto queue = std::make_shared<MainQueue>([&page](const std::string& script) { page.take(script); });
    // 4 threads × 2000 events = 8000 events, all of which must arrive.
    constexpr int threads = 4, per_thread = 2000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([queue, t] {
            for (int k = 0; k < per_thread; ++k) {
                // The quote and backslash in "p" check that the payload's escaping survives being
                // put into a script and parsed back.
                queue->post_event("project-size-updated", nlohmann::json{{"t", t}, {"k", k}, {"p", "a \"quoted\\ path"}}.dump());
            }
        });
    }
    std::atomic<bool> joined{false};
    // Workers are joined on a separate thread so that the main thread keeps turning the loop while
    // they post.
    std::thread joiner([&] {
        for (auto& worker : workers) worker.join();
        joined = true;
    });
    run_until([&] { return joined && page.events.size() == threads * per_thread; });
    joiner.join();
    // Gives delivery a second deadline, counted from after the joiner has been joined.
    run_until([&] { return page.events.size() == threads * per_thread; });

    ASSERT_EQ(page.events.size(), static_cast<std::size_t>(threads * per_thread));
    // Maps each thread index to the k it must send next; operator[] starts each one at 0. Thread
    // 2's events must arrive k = 0, 1, 2, …, while events from different threads may interleave
    // freely.
    std::map<int, int> next;
    for (const auto& [name, payload] : page.events) {
        EXPECT_EQ(payload["p"], "a \"quoted\\ path");
        EXPECT_EQ(payload["k"].get<int>(), next[payload["t"].get<int>()]++);
    }
}

TEST(MainQueue, AfterCloseNothingRunsAndPendingWorkIsDropped) {
    Page page;
    auto queue = std::make_shared<MainQueue>([&page](const std::string& script) { page.take(script); });
    // A task owns something whose loss must be noticed (as a folder answer's is).
    auto dropped = std::make_shared<std::atomic<int>>(0);
    // Counts its own destruction, so the counter shows when the task that owns it is destroyed
    // without running.
    struct Guard {
        explicit Guard(std::shared_ptr<std::atomic<int>> c) : count(std::move(c)) {}
        std::shared_ptr<std::atomic<int>> count;
        ~Guard() { ++*count; }
    };
    auto pending = std::make_shared<Guard>(dropped);
    bool ran = false;
    queue->post_event("project-found", "{}");
    // The capture moves the only reference into the task, so the Guard dies exactly when the queue
    // destroys the task.
    ASSERT_TRUE(queue->post([guard = std::move(pending), &ran] { ran = true; }));

    // close() destroys the queued task at once: the counter is already 1 on the very next line,
    // with no loop turn in between.
    queue->close();
    EXPECT_EQ(dropped->load(), 1) << "the pending task was dropped at close";

    auto late = std::make_shared<Guard>(dropped);
    // After close, post() returns false and destroys the callable straight away, so the counter
    // reaches 2.
    EXPECT_FALSE(queue->post([guard = std::move(late), &ran] { ran = true; }));
    EXPECT_EQ(dropped->load(), 2) << "a task posted after close is dropped at once";
    queue->post_event("scan-complete", "null");

    // Five turns give any source that is still attached a chance to run; nothing may reach the
    // page.
    for (int i = 0; i < 5; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(page.scripts.empty());
}

TEST(MainQueue, PacedEventsArriveInFewerLargerScriptsInOrder) {
    Page page;
    // The second argument sets a 40 ms interval between deliveries.
    auto queue = std::make_shared<MainQueue>([&page](const std::string& script) { page.take(script); },
                                             std::chrono::milliseconds(40));
    queue->post_event("first", "0");
    // The first event goes out in the first turn without waiting for the interval.
    g_main_context_iteration(nullptr, FALSE);
    ASSERT_EQ(page.scripts.size(), 1u);

    // A stream that would otherwise be one script per turn waits for the interval.
    const auto start = std::chrono::steady_clock::now();
    // One event and one turn at a time; without pacing this would make up to 50 scripts.
    for (int i = 1; i <= 50; ++i) {
        queue->post_event("e", std::to_string(i));
        g_main_context_iteration(nullptr, FALSE);
    }
    queue->post([&page] { page.trace.push_back("answer"); });
    // 51 events plus one task entry makes 52 entries in trace.
    run_until([&] { return page.events.size() == 51 && page.trace.size() == 52; });

    // Three scripts at most in total, counting the first one, so the 50 events are gathered into
    // at most two deliveries.
    EXPECT_LE(page.scripts.size(), 3u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    for (int i = 0; i <= 50; ++i) EXPECT_EQ(page.events[i].second, i);
    // The task was posted after the last event and still comes after it in trace.
    EXPECT_EQ(page.trace.back(), "answer");
}
