/*
 * Exercises the command dispatcher through a RecordingHost: which names it accepts, how argument
 * errors answer, that blocked tasks do not hold back others, that two scans run side by side, and
 * how cancel_scan cuts a running scan short. Each call hands dispatch a reply callback, usually an
 * AnswerSlot's, and the test waits on the slot with a timeout, so a hang fails the test instead of
 * stalling the run. The events the host recorded are read back afterwards to check their order and
 * count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/dispatch.hpp"
#include "core/scan_cancel.hpp"
#include "tree_fixture.hpp"

using namespace sweepwell;
using namespace sweepwell::test;
using namespace std::chrono_literals;

TEST(Dispatch, OnlyTheFiveNamesExactly) {
    auto host = std::make_shared<RecordingHost>();
    // Near misses of real names (a case change, a trailing space, an empty name, another naming
    // style) are refused, and the reply callback is never run for them.
    for (const char* name : {"get_Config", "scan_directory ", "", "plugin:app|version", "GET_CONFIG"}) {
        bool called = false;
        EXPECT_FALSE(dispatch(host, name, {}, [&](Answer) { called = true; })) << name;
        EXPECT_FALSE(called);
    }
    // The message embeds the name verbatim, so its trailing space gives two spaces before "not
    // found".
    EXPECT_EQ(command_not_found("scan_directory "), "Command scan_directory  not found");
}

TEST(Dispatch, ArgumentErrorsDoNoWork) {
    TempTree t;
    t.dir("x/node_modules");
    auto host = std::make_shared<RecordingHost>();
    AnswerSlot a, b;
    // An empty object lacks the required path key, and delete_node_modules gets paths as a plain
    // string, which it rejects; neither call may touch the disk or emit events.
    ASSERT_TRUE(dispatch(host, "scan_directory", CallArgs{nlohmann::json::object(), false}, a.reply()));
    ASSERT_TRUE(dispatch(host, "delete_node_modules",
                         CallArgs{nlohmann::json{{"paths", t.path("x/node_modules")}}, false}, b.reply()));
    auto ra = a.wait(), rb = b.wait();
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(*ra, std::make_pair(false, std::string("invalid args `path` for command `scan_directory`: command "
                                                     "scan_directory missing required key path")));
    EXPECT_FALSE(rb->first);
    EXPECT_TRUE(t.exists("x/node_modules"));
    EXPECT_TRUE(host->events().empty());
}

TEST(Dispatch, BlockedTasksDoNotHoldBackOthers) {
    TempTree data;
    ::setenv("XDG_DATA_HOME", data.root().c_str(), 1);
    auto host = std::make_shared<RecordingHost>();
    // Folder choosers that stay open until released, more of them than there are cores.
    std::mutex mu;
    std::vector<FolderAnswer> open_choosers;
    // Each FolderAnswer is kept instead of answered, so every pick_folder task stays blocked until
    // the test sends on it or drops it.
    host->on_choose = [&](FolderAnswer a) {
        std::lock_guard lock(mu);
        open_choosers.push_back(std::move(a));
    };
    std::vector<std::unique_ptr<AnswerSlot>> picks;
    for (int i = 0; i < 6; ++i) {
        picks.push_back(std::make_unique<AnswerSlot>());
        // Six choosers are left open before get_config is asked; get_config must still answer
        // within ten seconds.
        ASSERT_TRUE(dispatch(host, "pick_folder", {}, picks.back()->reply()));
    }
    AnswerSlot config;
    ASSERT_TRUE(dispatch(host, "get_config", {}, config.reply()));
    auto got = config.wait(10);
    ASSERT_TRUE(got) << "get_config waited behind open folder choosers";
    EXPECT_EQ(got->second, "{\"lastScanPath\":null}");

    // Release them: one with a path, one cancelled, the rest dropped unsent.
    for (int i = 0; i < 100; ++i) {
        std::lock_guard lock(mu);
        if (open_choosers.size() == 6) break;
        std::this_thread::sleep_for(10ms);
    }
    {
        std::lock_guard lock(mu);
        ASSERT_EQ(open_choosers.size(), 6u);
        open_choosers[0].send(std::string("/home/u/caf\xC3\xA9/\xFF"));
        open_choosers[1].send(std::nullopt);
        // Clearing destroys the four unsent FolderAnswers; their pick_folder calls then answer
        // with the closed-channel error expected below.
        open_choosers.clear();
    }
    // A multiset ignores which slot got which answer, since the order in which choosers reached
    // on_choose is not fixed.
    std::multiset<std::string> answers;
    for (auto& p : picks) {
        auto r = p->wait(10);
        ASSERT_TRUE(r);
        answers.insert((r->first ? "ok " : "error ") + r->second);
    }
    // The path is compared with the exact bytes expected, so any change in how the chosen path is
    // turned into JSON text shows here.
    EXPECT_EQ(answers, (std::multiset<std::string>{"ok \"/home/u/caf\xC3\xA9/\xEF\xBF\xBD\"", "ok null",
                                                   "error receiving on a closed channel",
                                                   "error receiving on a closed channel",
                                                   "error receiving on a closed channel",
                                                   "error receiving on a closed channel"}));
    wait_for_idle_tasks();
    // Once tasks are idle, each slot must have been answered exactly once: sending or dropping
    // gives one reply, never a second.
    for (auto& p : picks) EXPECT_EQ(p->times_answered(), 1);
}

TEST(Dispatch, TwoScansRunAtTheSameTime) {
    TempTree t;
    t.dir("a/node_modules");
    t.dir("b/node_modules");
    // Scan A cannot finish its first report until scan B has reported: only concurrent
    // scans get through.
    auto host = std::make_shared<RecordingHost>();
    std::mutex mu;
    std::condition_variable cv;
    bool b_reported = false;
    // A's first project-found blocks for up to 10 s until B's arrives; if scans ran one after
    // another, A would sit out its full wait.
    host->on_event = [&](const Event& e) {
        if (e.name != "project-found") return;
        std::unique_lock lock(mu);
        // A's payload holds ".../a/a/node_modules", so only B's report contains "/b/node_modules".
        if (e.payload.find("/b/node_modules") != std::string::npos) {
            b_reported = true;
            cv.notify_all();
        } else {
            cv.wait_for(lock, 10s, [&] { return b_reported; });
        }
    };
    AnswerSlot a, b;
    ASSERT_TRUE(dispatch(host, "scan_directory", CallArgs{nlohmann::json{{"path", t.path("a")}}, false}, a.reply()));
    // The pause gives scan A a head start, so it is A's handler that ends up waiting on B.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(dispatch(host, "scan_directory", CallArgs{nlohmann::json{{"path", t.path("b")}}, false}, b.reply()));
    auto ra = a.wait(20), rb = b.wait(20);
    ASSERT_TRUE(ra && rb);
    EXPECT_TRUE(ra->first && rb->first);
    std::lock_guard lock(mu);
    EXPECT_TRUE(b_reported);
    // Both streams completed in full.
    int complete = 0;
    // The bool adds 0 or 1, counting the scan-complete events.
    for (const auto& e : host->events()) complete += e.name == "scan-complete";
    EXPECT_EQ(complete, 2);
}

TEST(Dispatch, EveryNameRunsItsOwnCommand) {
    // A name of the table never reaches another command's handler: with no arguments each
    // answers by itself, and only pick_folder ever opens the chooser.
    TempTree data;
    ::setenv("XDG_DATA_HOME", data.root().c_str(), 1);
    // With empty arguments every name either succeeds or fails with a message naming that command;
    // the chooser answers nullopt at once, so pick_folder does not block.
    for (std::string_view name : command_names()) {
        auto host = std::make_shared<RecordingHost>();
        std::atomic<int> choosers{0};
        host->on_choose = [&](FolderAnswer a) {
            ++choosers;
            a.send(std::nullopt);
        };
        AnswerSlot slot;
        ASSERT_TRUE(dispatch(host, name, {}, slot.reply())) << name;
        auto got = slot.wait(10);
        ASSERT_TRUE(got) << name;
        EXPECT_EQ(choosers.load(), name == "pick_folder" ? 1 : 0) << name;
        if (!got->first) EXPECT_NE(got->second.find(std::string(name)), std::string::npos) << got->second;
    }
    // Names are compared whole: a NUL ends nothing.
    auto host = std::make_shared<RecordingHost>();
    // These views are 12 bytes long with a NUL inside ("get_config", NUL, "x"; "cancel_scan",
    // NUL), so dispatch must compare the full length, not stop at the NUL.
    EXPECT_FALSE(dispatch(host, std::string_view("get_config\0x", 12), {}, [](Answer) {}));
    EXPECT_FALSE(dispatch(host, std::string_view("cancel_scan\0", 12), {}, [](Answer) {}));
}

namespace {
using Clock = std::chrono::steady_clock;
double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}
}  // namespace

TEST(Cancel, StopsDiscoveryAndMeasurement) {
    TempTree t;
    constexpr int kProjects = 30;
    // Thirty projects, each with one 100-byte file, so a full scan gives exactly 30 found and 30
    // size updates.
    for (int i = 0; i < kProjects; ++i) t.file_of_size("p" + std::to_string(i) + "/node_modules/m/f.js", 100);

    // The scan is held inside the first event of the given kind until it has been asked to
    // stop: a known point in discovery, and one in measurement.
    for (const std::string held : {"project-found", "project-size-updated"}) {
        SCOPED_TRACE(held);
        auto host = std::make_shared<RecordingHost>();
        AnswerSlot scan, cancel;
        std::atomic<bool> holding{false};
        Clock::time_point asked{};
        std::mutex mu;
        std::optional<Clock::time_point> cancel_answered, scan_complete;
        std::optional<size_t> held_at;
        // The handler runs inside the scan; on the first event of the held kind it dispatches
        // cancel_scan, then spins (up to 500 × 10 ms) until current_scan_cancelled() holds, so the
        // scan resumes only after the cancel has taken effect.
        host->on_event = [&](const Event& e) {
            if (e.name == "scan-complete") {
                std::lock_guard lock(mu);
                scan_complete = Clock::now();
            }
            // exchange makes only the first event of the held kind do this; later ones return at
            // once.
            if (e.name != held || holding.exchange(true)) return;
            {
                std::lock_guard lock(mu);
                // The assertion below requires the final event count to be this count plus one
                // scan-complete.
                held_at = host->events().size();
                asked = Clock::now();
            }
            auto reply = cancel.reply();
            // The extra "ignored" key shows cancel_scan accepts arguments it does not use; the
            // wrapper stamps the answer time before passing it on.
            ASSERT_TRUE(dispatch(host, "cancel_scan", CallArgs{nlohmann::json{{"ignored", 1}}, false},
                                 [&, reply](Answer a) {
                                     {
                                         std::lock_guard lock(mu);
                                         cancel_answered = Clock::now();
                                     }
                                     reply(std::move(a));
                                 }));
            for (int i = 0; i < 500 && !current_scan_cancelled(); ++i) std::this_thread::sleep_for(10ms);
            EXPECT_TRUE(current_scan_cancelled());
        };
        ASSERT_TRUE(dispatch(host, "scan_directory", CallArgs{nlohmann::json{{"path", t.root()}}, false}, scan.reply()));
        auto rs = scan.wait(20), rc = cancel.wait(20);
        ASSERT_TRUE(rs && rc);
        EXPECT_EQ(*rs, std::make_pair(true, std::string("null")));
        EXPECT_EQ(*rc, std::make_pair(true, std::string("null")));

        std::lock_guard lock(mu);
        ASSERT_TRUE(held_at && scan_complete && cancel_answered);
        const auto ev = host->events();
        // After the held event: nothing but "scan-complete", last.
        ASSERT_EQ(ev.size(), *held_at + 1) << ev.back().name;
        EXPECT_EQ(ev.back().name, "scan-complete");
        for (size_t i = 0; i + 1 < ev.size(); ++i) EXPECT_NE(ev[i].name, "scan-complete");
        // Fewer than 30 size updates shows measurement really stopped early rather than finishing
        // before the cancel.
        EXPECT_LT(host->payloads("project-size-updated").size(), size_t(kProjects));
        // Generous bounds; the real latency is measured by the benchmark.
        EXPECT_LT(ms_between(asked, *scan_complete), 500.0);
        EXPECT_LT(ms_between(asked, *cancel_answered), 500.0);
        // cancel_scan answers only after the stopped scan has emitted scan-complete.
        EXPECT_LE(*scan_complete, *cancel_answered) << "the stopped scan ended before cancel answered";
    }

    // Nothing stays cancelled: a scan started afterwards runs to its end.
    auto host = std::make_shared<RecordingHost>();
    AnswerSlot again;
    // A fresh scan on the same tree must report all 30 projects, so the cancel flag does not carry
    // over.
    ASSERT_TRUE(dispatch(host, "scan_directory", CallArgs{nlohmann::json{{"path", t.root()}}, false}, again.reply()));
    ASSERT_TRUE(again.wait(20));
    EXPECT_EQ(host->payloads("project-found").size(), size_t(kProjects));
    EXPECT_EQ(host->payloads("project-size-updated").size(), size_t(kProjects));
}
