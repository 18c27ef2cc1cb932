// A cancelled scan answers without waiting for a walk that is stuck inside a file system
// call (a disk that does not answer, a slow network mount), and nothing that walk finds
// later reaches the page. And walks that wait on the disk do not keep other folders from
// being measured meanwhile.
//
// The stall is made by standing in for fstatat in this test program: a call for an entry
// named "stall.js" waits until the test lets it go; every other call goes to the kernel.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <sched.h>
#include <thread>

#include "core/dispatch.hpp"
#include "core/measure.hpp"
#include "tree_fixture.hpp"

namespace {

struct Stall {
    std::mutex mu;
    std::condition_variable cv;
    bool armed = false;
    int stuck = 0;  // calls waiting now
};
Stall stall;

}  // namespace

extern "C" int fstatat(int fd, const char* name, struct stat* st, int flags) noexcept {
    if (name && std::strcmp(name, "stall.js") == 0) {
        std::unique_lock lock(stall.mu);
        ++stall.stuck;
        stall.cv.notify_all();
        stall.cv.wait(lock, [] { return !stall.armed; });
        --stall.stuck;
    }
    return static_cast<int>(::syscall(SYS_newfstatat, fd, name, st, flags));
}

namespace {

using namespace sweepwell;
using namespace sweepwell::test;
using Clock = std::chrono::steady_clock;

// Arms the stall for its lifetime; releasing it lets every stuck call go on.
class Stalling {
public:
    Stalling() {
        std::lock_guard lock(stall.mu);
        stall.armed = true;
    }
    ~Stalling() { release(); }
    bool wait_until_stuck() {
        std::unique_lock lock(stall.mu);
        return stall.cv.wait_for(lock, std::chrono::seconds(20), [] { return stall.stuck > 0; });
    }
    void release() {
        {
            std::lock_guard lock(stall.mu);
            stall.armed = false;
        }
        stall.cv.notify_all();
    }
};

TEST(Cancel, AnswersWhileAWalkIsStuckInTheFileSystem) {
    struct Case {
        const char* what;
        const char* stuck_file;    // the one file whose stat never returns
        bool b_found;              // b was reported before its walk got stuck
    } cases[] = {
        // get_last_modified stats the project's own files before b is reported.
        {"in discovery", "b/src/stall.js", false},
        {"in measurement", "b/node_modules/pkg/lib/stall.js", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree t;
        t.file_of_size("a/node_modules/x.js", 10);
        t.file_of_size(c.stuck_file, 10);
        t.file_of_size("b/node_modules/y.js", 10);
        t.file_of_size("c/node_modules/z.js", 10);
        auto host = std::make_shared<RecordingHost>();

        Stalling stalling;
        AnswerSlot scan, cancel;
        ASSERT_TRUE(dispatch(host, "scan_directory", CallArgs{nlohmann::json{{"path", t.root()}}, false}, scan.reply()));
        ASSERT_TRUE(stalling.wait_until_stuck());
        const auto asked = Clock::now();
        ASSERT_TRUE(dispatch(host, "cancel_scan", CallArgs{nlohmann::json::object(), false}, cancel.reply()));
        const auto rs = scan.wait(5);
        const auto answered = Clock::now();
        const auto rc = cancel.wait(5);
        ASSERT_TRUE(rs && rc) << "the scan waited for its stuck walk";
        EXPECT_EQ(*rs, std::make_pair(true, std::string("null")));
        EXPECT_EQ(*rc, std::make_pair(true, std::string("null")));
        // A generous bound; the real latency is measured by the benchmark.
        const double ms = std::chrono::duration<double, std::milli>(answered - asked).count();
        EXPECT_LT(ms, 500.0);

        const auto before = host->events();
        ASSERT_FALSE(before.empty());
        EXPECT_EQ(before.back().name, "scan-complete");
        const auto has_b = [&](const char* event) {
            for (const auto& p : host->payloads(event))
                if (nlohmann::json::parse(p)["nodeModulesPath"] == t.path("b/node_modules")) return true;
            return false;
        };
        EXPECT_EQ(has_b("project-found"), c.b_found);
        EXPECT_FALSE(has_b("project-size-updated")) << "b's walk is the stuck one";
        if (c.b_found) EXPECT_EQ(host->payloads("project-found").size(), 3u);

        // Let the stuck call return; the walk sees the cancel and ends without a word.
        stalling.release();
        wait_for_idle_tasks();
        const auto after = host->events();
        ASSERT_EQ(after.size(), before.size()) << "an event after scan-complete: " << after.back().name;
    }
}

// Measuring starts with one walk per core; when every one of them waits on the disk, more
// are let in, so a folder whose files are at hand is measured while the others still wait.
TEST(Measure, OtherFoldersAreMeasuredWhileWalksWaitOnTheDisk) {
    cpu_set_t set;
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    const int stuck_folders = 2 * CPU_COUNT(&set) + 2;  // more than the walks begun with
    TempTree t;
    std::vector<std::string> folders;
    for (int i = 0; i < stuck_folders; ++i) {
        t.file_of_size("s" + std::to_string(i) + "/node_modules/stall.js", 10);
        folders.push_back(t.path("s" + std::to_string(i) + "/node_modules"));
    }
    t.file_of_size("free/node_modules/a.js", 123);
    folders.push_back(t.path("free/node_modules"));  // queued last

    RecordingHost host;
    std::promise<void> free_measured;
    host.on_event = [&](const Event& e) {
        if (e.name == "project-size-updated" &&
            nlohmann::json::parse(e.payload)["nodeModulesPath"] == t.path("free/node_modules"))
            free_measured.set_value();
    };
    Stalling stalling;
    const ScanTicket ticket;
    std::thread measuring([&] { measure_all(host, folders, ticket); });
    const bool in_time = free_measured.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    int still_stuck;
    {
        std::lock_guard lock(stall.mu);
        still_stuck = stall.stuck;
    }
    stalling.release();
    measuring.join();
    EXPECT_TRUE(in_time) << "the free folder waited for the stuck walks";
    EXPECT_GT(still_stuck, CPU_COUNT(&set)) << "no more walks than cores were let in";
    const auto sizes = host.payloads("project-size-updated");
    ASSERT_EQ(sizes.size(), folders.size());
    for (const auto& p : sizes) {
        const auto j = nlohmann::json::parse(p);
        EXPECT_EQ(j["size"], j["nodeModulesPath"] == t.path("free/node_modules") ? 123 : 10);
    }
}

}  // namespace
