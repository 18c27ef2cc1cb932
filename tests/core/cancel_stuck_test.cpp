// A cancelled scan answers without waiting for a walk that is stuck inside a file system
// call (a disk that does not answer, a slow network mount), and nothing that walk finds
// later reaches the page.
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
#include <mutex>

#include "core/dispatch.hpp"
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

}  // namespace
