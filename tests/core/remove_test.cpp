/*
 * Exercises delete_node_modules. It takes a list of folder texts, removes each one that is still
 * the folder it names, and returns the texts it could not remove in input order. An optional
 * callback gets one DeleteProgress per input, carrying removed, freed and an optional reason. Each
 * test builds a tree with TempTree, runs the delete, then checks what is left on disk. The checks
 * cover links (removed, never followed), mounts (never entered or removed), trees deeper than
 * PATH_MAX or the descriptor limit, permission failures and non-UTF-8 names. They also check that
 * freed counts only blocks that really leave the disk. The mount test is skipped when this process
 * cannot mount.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/remove.hpp"
#include "core/scan.hpp"
#include "tree_fixture.hpp"

using namespace sweepwell;
using namespace sweepwell::test;
using Paths = std::vector<std::string>;

// The input mixes every outcome: a real folder, a file with the name, a link named node_modules, a
// dangling link, a missing path, a folder whose name only starts with node_modules, the same
// folder twice, a trailing slash and a ".." path.
TEST(Delete, RemovesFoldersAndReportsFailuresInOrder) {
    TempTree t;
    t.file_of_size("a/node_modules/x/y/z.js", 10);
    t.dir("a/node_modules/empty");
    t.file("a/keep.js");
    t.file("b/node_modules", "a file, not a folder");
    t.file_of_size("target/precious", 5);
    t.symlink(t.path("target"), "c/node_modules");            // a link named node_modules
    t.file_of_size("d/node_modules/pkg/index.js", 1);
    t.symlink(t.path("target"), "d/node_modules/pkg/out");     // a link inside, pointing out
    t.symlink(t.path("target/precious"), "d/node_modules/f");
    t.symlink(t.path("missing"), "e/node_modules");            // a dangling link
    t.dir("f/node_modules2");
    t.file("f/node_modules2/keep");

    const Paths input = {t.path("a/node_modules"),  t.path("b/node_modules"), t.path("c/node_modules"),
                         t.path("d/node_modules"),  t.path("a/node_modules"), t.path("e/node_modules"),
                         t.path("nope/node_modules"), t.path("f/node_modules2"), t.path("f/node_modules2/"),
                         t.path("a/node_modules/") , t.path("f/..")};
    const Paths failed = delete_node_modules(input);
    // Missing paths, the dangling link and the second exact copy of a/node_modules are not
    // reported. The file b/node_modules, both spellings of node_modules2, the trailing-slash
    // spelling of a and the ".." path are reported, in the order they were given.
    EXPECT_EQ(failed, (Paths{t.path("b/node_modules"), t.path("f/node_modules2"), t.path("f/node_modules2/"),
                             t.path("a/node_modules/"), t.path("f/..")}));

    EXPECT_FALSE(t.exists("a/node_modules"));
    EXPECT_TRUE(t.exists("a/keep.js"));
    EXPECT_TRUE(t.exists("b/node_modules"));
    EXPECT_FALSE(t.exists("c/node_modules"));                  // the link went
    EXPECT_TRUE(t.exists("target/precious"));                  // its target did not
    EXPECT_FALSE(t.exists("d/node_modules"));
    EXPECT_TRUE(t.exists("e/node_modules"));                   // dangling: skipped, not reported
    EXPECT_TRUE(t.exists("f/node_modules2/keep"));             // refused by name
    // An empty list does nothing and reports nothing.
    EXPECT_EQ(delete_node_modules({}), Paths{});
}

TEST(Delete, NothingOutsideTheFolderChanges) {
    TempTree t;
    t.file_of_size("proj/node_modules/lib/a.js", 100);
    t.file_of_size("proj/src/index.js", 10);
    t.file_of_size("other/data.bin", 10);
    t.symlink(t.path("other"), "proj/node_modules/lib/other-link");
    t.symlink(t.path("proj/src"), "proj/node_modules/src-link");
    // The listing is taken before deleting so every entry outside the folder can be compared
    // afterwards.
    auto before = t.listing();
    ASSERT_EQ(delete_node_modules({t.path("proj/node_modules")}), Paths{});
    // Only entries under the deleted folder may disappear. The link targets other/ and proj/src
    // must keep every entry, so links inside the folder were removed without being followed.
    std::erase_if(before, [](const std::string& l) { return l.starts_with("/proj/node_modules"); });
    EXPECT_EQ(t.listing(), before);
}

TEST(Delete, DeepTreesAreRemoved) {
    TempTree t;
    t.dir("p/node_modules");
    int fd = ::open(t.path("p/node_modules").c_str(), O_RDONLY | O_DIRECTORY);
    // Each level is created relative to the previous level's descriptor, because the full path
    // could never be passed to mkdir. The old descriptor is closed only after the next one is
    // open, so at most two stay open at once, and every level also gets a file named f.
    for (int i = 0; i < 1500; ++i) {  // far deeper than PATH_MAX allows as one path
        ASSERT_EQ(::mkdirat(fd, "level", 0755), 0);
        const int next = ::openat(fd, "level", O_RDONLY | O_DIRECTORY);
        ::close(::openat(fd, "f", O_WRONLY | O_CREAT, 0644));
        ::close(fd);
        fd = next;
    }
    ::close(fd);
    EXPECT_EQ(delete_node_modules({t.path("p/node_modules")}), Paths{});
    EXPECT_FALSE(t.exists("p/node_modules"));

    // A node_modules folder whose own path is longer than PATH_MAX.
    std::string rel = "q";
    t.dir(rel);
    fd = ::open(t.path(rel).c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 1100; ++i) {
        ASSERT_EQ(::mkdirat(fd, "lvl", 0755), 0);
        const int next = ::openat(fd, "lvl", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        rel += "/lvl";
    }
    ASSERT_EQ(::mkdirat(fd, "node_modules", 0755), 0);
    ::close(::openat(fd, "node_modules/f", O_WRONLY | O_CREAT, 0644));
    // 1100 levels of "/lvl" add 4400 bytes, so the text is surely longer than 4096 bytes.
    ASSERT_GT(t.path(rel).size(), 4096u);
    EXPECT_EQ(delete_node_modules({t.path(rel + "/node_modules")}), Paths{});
    // The check uses the last level's descriptor, since the full path is too long for a path-based
    // call.
    EXPECT_EQ(::faccessat(fd, "node_modules", F_OK, AT_SYMLINK_NOFOLLOW), -1);
    ::close(fd);
}

TEST(Delete, PermissionFailureKeepsWhatWasRemovedAndGoesOn) {
    TempTree t;
    t.file("one/node_modules/stuck/inner/file");
    t.file("two/node_modules/x");
    give_to_unprivileged(t.root());
    ::chmod(t.path("one/node_modules/stuck/inner").c_str(), 0555);  // its file cannot be unlinked
    // as_unprivileged gives back a value that converts to false when the run produced no result.
    // The failures are therefore joined into one string and checked after it returns.
    const auto result = as_unprivileged([&] {
        std::string out;
        for (const auto& f : delete_node_modules({t.path("one/node_modules"), t.path("two/node_modules")}))
            out += f + ";";
        return out;
    });
    ASSERT_TRUE(result);
    // The failed folder is reported once, and two/ is still removed, so one failure does not stop
    // the rest of the list.
    EXPECT_EQ(*result, t.path("one/node_modules") + ";");
    EXPECT_TRUE(t.exists("one/node_modules/stuck/inner/file"));
    EXPECT_FALSE(t.exists("two/node_modules"));
}

// The name bytes 0xE9, 0xF1 and 0xF2 are not valid UTF-8 on their own, so the path text the page
// holds carries U+FFFD in their place. tw\xF1 and tw\xF2 both map to the same text, which
// therefore names two folders. The delete refuses it, reports twin and keeps both folders. The
// single match for caf is found and removed.
TEST(Delete, PathsWithBytesThatAreNotUtf8) {
    // The page only knows such a folder by its text with U+FFFD; deleting by that text
    // must remove the folder, not report success while it stays.
    TempTree t;
    t.file("caf\xE9/node_modules/x.js", "x");
    t.file("tw\xF1/node_modules/a");
    t.file("tw\xF2/node_modules/b");  // two folders with the same text
    const std::string text = t.path("caf\xEF\xBF\xBD/node_modules");
    const std::string twin = t.path("tw\xEF\xBF\xBD/node_modules");
    EXPECT_EQ(delete_node_modules({text, twin}), Paths{twin});
    EXPECT_FALSE(t.exists("caf\xE9/node_modules"));
    EXPECT_TRUE(t.exists("tw\xF1/node_modules/a"));
    EXPECT_TRUE(t.exists("tw\xF2/node_modules/b"));
    // Once the folder is gone, its text matches nothing, and that counts as success rather than
    // failure.
    EXPECT_EQ(delete_node_modules({text}), Paths{}) << "gone now: counts as done";
}

namespace {

// The result is the space a file takes on disk, not its length: st_blocks is counted in 512-byte
// units. lstat measures a link itself rather than its target. A missing path throws, so a wrong
// expectation fails the test loudly instead of adding zero.
std::uint64_t allocated(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path);
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Every outcome reported through the callback, by path (a path given twice appears twice).
struct Progress {
    std::mutex mu;
    std::vector<DeleteProgress> seen;
    std::function<void(const DeleteProgress&)> callback() {
        return [this](const DeleteProgress& d) {
            std::lock_guard lock(mu);
            seen.push_back(d);
        };
    }
    // Returns the first event for a path and throws when there is none, so a missing event fails
    // the test.
    const DeleteProgress& of(const std::string& path) const {
        for (const auto& d : seen)
            if (d.nodeModulesPath == path) return d;
        throw std::runtime_error("no progress for " + path);
    }
};

// Mounts for one test, taken down again before the tree is removed.
class Mounts {
public:
    // Unmounting goes in reverse order, so a later mount that may sit inside an earlier one is
    // taken down first. MNT_DETACH detaches even a busy mount, so TempTree can then remove its
    // folders.
    ~Mounts() {
        for (auto it = targets_.rbegin(); it != targets_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    }
    // False when this process may not mount.
    bool tmpfs(const std::string& target) { return add(::mount("tmpfs", target.c_str(), "tmpfs", 0, "size=1m"), target); }
    bool bind(const std::string& source, const std::string& target) {
        return add(::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), target);
    }

private:
    // Only a mount that succeeded is recorded, so the destructor undoes exactly the mounts that
    // were made.
    bool add(int rc, const std::string& target) {
        if (rc != 0) return false;
        targets_.push_back(target);
        return true;
    }
    std::vector<std::string> targets_;
};

}  // namespace

TEST(Delete, ReportsTheBytesThatLeaveTheDisk) {
    TempTree t;
    t.file_of_size("a/node_modules/pkg/index.js", 10000);
    t.file_of_size("a/node_modules/pkg/tiny.js", 1);              // one block for one byte
    t.file_of_size("a/node_modules/shared.js", 50000);
    t.hardlink("a/node_modules/shared.js", "store/shared.js");   // its other link stays: frees nothing
    t.file_of_size("a/node_modules/p/one.js", 30000);
    // One.js and two.js share one inode whose links both go, so its blocks are freed once. The sum
    // below therefore counts only one.js.
    t.hardlink("a/node_modules/p/one.js", "a/node_modules/q/two.js");  // both links inside: freed once
    // More such pairs across two folders that are emptied at the same time: each file is
    // still counted once, whichever of its links goes last.
    std::vector<std::string> paired;
    for (int i = 0; i < 2000; ++i) {
        const std::string name = "f" + std::to_string(i) + ".js";
        t.file_of_size("a/node_modules/p/" + name, 100);
        t.hardlink("a/node_modules/p/" + name, "a/node_modules/q/" + name);
        paired.push_back("a/node_modules/p/" + name);
    }
    t.symlink("/nowhere", "a/node_modules/.bin/tool");
    // Sparse: a gigabyte long, a few blocks on disk.
    const int fd = ::open(t.file("a/node_modules/sparse.bin").c_str(), O_WRONLY);
    // Writing three bytes ending at exactly 2^30 makes a file a gigabyte long, with only its last
    // block allocated.
    ASSERT_EQ(::pwrite(fd, "end", 3, (1ll << 30) - 3), 3);
    ::close(fd);
    t.file_of_size("b/node_modules/x.js", 4000);

    // The expected total covers every file whose last link is inside, plus the link and each
    // directory, because directories take blocks too. It leaves out shared.js, whose blocks stay
    // with store/shared.js.
    std::uint64_t want_a = 0;
    for (const char* p : {"a/node_modules/pkg/index.js", "a/node_modules/pkg/tiny.js", "a/node_modules/p/one.js",
                          "a/node_modules/.bin/tool", "a/node_modules/sparse.bin", "a/node_modules", "a/node_modules/pkg",
                          "a/node_modules/p", "a/node_modules/q", "a/node_modules/.bin"})
        want_a += allocated(t.path(p));
    // Only the p/ link of each pair is added, whichever of the two the delete meets last.
    for (const std::string& p : paired) want_a += allocated(t.path(p));
    const std::uint64_t want_b = allocated(t.path("b/node_modules/x.js")) + allocated(t.path("b/node_modules"));
    // This guards the premise: if the file system stored the sparse file fully, the sum would no
    // longer show that freed counts blocks rather than length.
    ASSERT_LT(allocated(t.path("a/node_modules/sparse.bin")), 1u << 20);

    Progress progress;
    // gone/node_modules never existed, so it counts as removed, with zero bytes freed and no
    // reason.
    const Paths input = {t.path("a/node_modules"), t.path("b/node_modules"), t.path("gone/node_modules")};
    EXPECT_EQ(delete_node_modules(input, progress.callback()), Paths{});
    // Exactly one event per input path.
    ASSERT_EQ(progress.seen.size(), input.size());
    EXPECT_EQ(progress.of(input[0]).freed, want_a);
    EXPECT_EQ(progress.of(input[1]).freed, want_b);
    EXPECT_EQ(progress.of(input[2]).freed, 0u);
    for (const auto& d : progress.seen) {
        EXPECT_TRUE(d.removed) << d.nodeModulesPath;
        EXPECT_FALSE(d.reason) << d.nodeModulesPath;
    }
    EXPECT_FALSE(t.exists("a/node_modules"));
    struct stat st;
    ASSERT_EQ(::lstat(t.path("store/shared.js").c_str(), &st), 0);
    // The outside link survives with its link count down to one, so only the link inside the
    // folder was removed.
    EXPECT_EQ(st.st_nlink, 1u);
}

// Four mount shapes: a tmpfs inside a, the outside folder bound deep inside b, c itself being a
// bind mount of d's folder, and a file bound onto a file in e. Every input is returned as failed.
// Where the mount is below the folder, the files beside it are still removed while the mount and
// everything seen through it stay. Where the folder is itself a mount point, nothing is touched,
// and d keeps its file.
TEST(Delete, NeverEntersOrRemovesAMount) {
    TempTree t;
    t.file("outside/precious.txt", "keep me");
    t.file("a/node_modules/pkg/index.js", "x");
    t.dir("a/node_modules/pkg/tmp");                 // a tmpfs goes here
    t.file("b/node_modules/pkg/index.js", "x");
    t.dir("b/node_modules/pkg/deep/linked");         // the outside folder is bound here
    t.file("c/node_modules/f.js", "x");              // the folder itself is a bind mount of d's
    t.file("d/node_modules/f.js", "x");
    t.file("e/node_modules/lib/index.js", "x");
    t.file("e/node_modules/lib/config.json", "x");  // a file bound onto another file
    t.file("outside/file.json", "{}");
    Mounts mounts;
    // Mounting needs privilege the test run may lack, so the first mount doubles as the check.
    if (!mounts.tmpfs(t.path("a/node_modules/pkg/tmp")))
        GTEST_SKIP() << "this process may not mount file systems (run as root to test mounts)";
    // The file is written after mounting, so it lives on the tmpfs and not in the directory
    // underneath.
    t.file("a/node_modules/pkg/tmp/in-tmpfs.txt", "on the tmpfs");
    ASSERT_TRUE(mounts.bind(t.path("outside"), t.path("b/node_modules/pkg/deep/linked")));
    ASSERT_TRUE(mounts.bind(t.path("d/node_modules"), t.path("c/node_modules")));
    ASSERT_TRUE(mounts.bind(t.path("outside/file.json"), t.path("e/node_modules/lib/config.json")));

    Progress progress;
    const Paths input = {t.path("a/node_modules"), t.path("b/node_modules"), t.path("c/node_modules"),
                         t.path("e/node_modules")};
    EXPECT_EQ(delete_node_modules(input, progress.callback()), input);

    struct Case {
        std::string path;
        const char* reason;
        std::vector<const char*> kept, removed;
    } const cases[] = {
        {input[0], "something is mounted in it", {"a/node_modules/pkg/tmp/in-tmpfs.txt"}, {"a/node_modules/pkg/index.js"}},
        {input[1], "something is mounted in it", {"outside/precious.txt", "b/node_modules/pkg/deep/linked"},
         {"b/node_modules/pkg/index.js"}},
        {input[2], "a file system is mounted on it", {"d/node_modules/f.js"}, {}},
        {input[3], "something is mounted in it", {"outside/file.json", "e/node_modules/lib/config.json"},
         {"e/node_modules/lib/index.js"}},
    };
    for (const Case& c : cases) {
        const DeleteProgress& d = progress.of(c.path);
        EXPECT_FALSE(d.removed) << c.path;
        // value_or("null") makes a missing reason compare as the text "null" instead of failing on
        // an empty optional.
        EXPECT_EQ(d.reason.value_or("null"), c.reason) << c.path;
        for (const char* p : c.kept) EXPECT_TRUE(t.exists(p)) << p;
        for (const char* p : c.removed) EXPECT_FALSE(t.exists(p)) << p;
    }
}

TEST(Delete, TreesDeeperThanTheDescriptorLimit) {
    TempTree t;
    t.dir("p/node_modules");
    int fd = ::open(t.path("p/node_modules").c_str(), O_RDONLY | O_DIRECTORY);
    // Each level gets a file f and a child d, and every fiftieth level also gets a side folder.
    // Those side folders must be read after the delete climbs back up from below them.
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        ::close(::openat(fd, "f", O_WRONLY | O_CREAT, 0644));
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        if (i % 50 == 0) ::mkdirat(fd, "side", 0755);  // siblings read after climbing back
        ::close(fd);
        fd = next;
    }
    ::close(fd);

    // Room for what is open now and a few dozen more: far fewer than the tree's levels.
    int open_now = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, ++open_now;
    rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    // The soft limit leaves about 48 spare descriptors against 300 levels, so a delete that kept
    // one descriptor open per level would run out.
    low.rlim_cur = static_cast<rlim_t>(open_now + 48);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const Paths failed = delete_node_modules({t.path("p/node_modules")});
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(failed, Paths{});
    EXPECT_FALSE(t.exists("p/node_modules"));
}

TEST(Delete, RemovesOnlyTheFolderTheScanFound) {
    TempTree t;
    t.file("r/same/node_modules/a.js", "x");
    t.file("r/swapped-parent/node_modules/a.js", "x");
    t.file("r/relinked/node_modules/a.js", "x");
    t.file("r/renewed/node_modules/a.js", "x");
    t.file("r/moved/node_modules/a.js", "x");
    t.file("r/caf\xE9/node_modules/a.js", "x");
    t.file("elsewhere/node_modules/b.js", "x");  // what a link now points to
    RecordingHost host;
    // The scan runs first because the delete compares each folder with what that scan recorded.
    // The refusal reason below names exactly that.
    ASSERT_TRUE(scan_directory(host, t.path("r")).has_value());

    // Changes after the scan.
    auto mv = [&](const char* from, const char* to) { ASSERT_EQ(::rename(t.path(from).c_str(), t.path(to).c_str()), 0); };
    // Each change after the scan leaves the same path text in place but pointing elsewhere.
    // swapped-parent's parent is replaced by a link, relinked's folder by a link, and renewed's
    // folder by a new folder; moved simply leaves its path.
    mv("r/swapped-parent", "r/swapped-parent.old");
    t.symlink(t.path("elsewhere"), "r/swapped-parent");
    mv("r/relinked/node_modules", "r/relinked/node_modules.old");
    t.symlink(t.path("elsewhere/node_modules"), "r/relinked/node_modules");
    mv("r/renewed/node_modules", "r/renewed/node_modules.old");
    t.file("r/renewed/node_modules/c.js", "a new folder under the old name");
    mv("r/moved", "r/moved-away");

    struct Case {
        std::string text;
        bool removed;
        std::vector<const char*> kept, gone;
    } const cases[] = {
        {t.path("r/same/node_modules"), true, {}, {"r/same/node_modules"}},
        {t.path("r/swapped-parent/node_modules"), false,
         {"elsewhere/node_modules/b.js", "r/swapped-parent.old/node_modules/a.js"}, {}},
        {t.path("r/relinked/node_modules"), false,
         {"r/relinked/node_modules", "elsewhere/node_modules/b.js", "r/relinked/node_modules.old/a.js"}, {}},
        {t.path("r/renewed/node_modules"), false, {"r/renewed/node_modules/c.js", "r/renewed/node_modules.old/a.js"}, {}},
        {t.path("r/moved/node_modules"), true, {"r/moved-away/node_modules/a.js"}, {}},  // gone from its path: done
        {t.path("r/caf\xEF\xBF\xBD/node_modules"), true, {}, {"r/caf\xE9/node_modules"}},
    };
    Paths input, want_failed;
    for (const Case& c : cases) {
        input.push_back(c.text);
        if (!c.removed) want_failed.push_back(c.text);
    }
    Progress progress;
    EXPECT_EQ(delete_node_modules(input, progress.callback()), want_failed);
    for (const Case& c : cases) {
        const DeleteProgress& d = progress.of(c.text);
        EXPECT_EQ(d.removed, c.removed) << c.text;
        // Every refused case reports the same reason text.
        if (!c.removed) EXPECT_EQ(d.reason.value_or("null"), "it is no longer the folder the scan found") << c.text;
        for (const char* p : c.kept) EXPECT_TRUE(t.exists(p)) << c.text << ": " << p;
        for (const char* p : c.gone) EXPECT_FALSE(t.exists(p)) << c.text << ": " << p;
    }
}

// Runs the delete through dispatch, the way the page calls it. The answer must be the JSON list of
// failed paths. Every delete-progress event must come before that answer, one per input path, so
// the repeated a path yields two events.
TEST(Delete, ProgressEventsComeOncePerPathBeforeTheAnswer) {
    TempTree t;
    t.file_of_size("a/node_modules/x.js", 5000);
    t.file("b/node_modules", "a file");
    t.file_of_size("c/node_modules/y.js", 5000);
    auto host = std::make_shared<RecordingHost>();
    AnswerSlot answer;
    // This hook runs as each event is emitted, so any event sent after the answer is caught at
    // that moment.
    host->on_event = [&](const Event&) { EXPECT_EQ(answer.times_answered(), 0) << "an event after the answer"; };
    const std::vector<std::string> paths = {t.path("a/node_modules"), t.path("b/node_modules"), t.path("c/node_modules"),
                                            t.path("a/node_modules")};
    ASSERT_TRUE(dispatch(host, "delete_node_modules", CallArgs{nlohmann::json{{"paths", paths}}, false}, answer.reply()));
    const auto got = answer.wait();
    ASSERT_TRUE(got);
    // The answer pairs a success flag with JSON text. Only b, a file, fails, and it is listed
    // once.
    EXPECT_EQ(*got, std::make_pair(true, nlohmann::json(Paths{paths[1]}).dump()));

    std::multiset<std::string> seen;
    for (const auto& e : host->events()) {
        ASSERT_EQ(e.name, "delete-progress");
        const auto j = nlohmann::json::parse(e.payload);
        seen.insert(j["nodeModulesPath"]);
        const bool failed = j["nodeModulesPath"] == paths[1];
        EXPECT_EQ(j["removed"], !failed) << e.payload;
        EXPECT_EQ(j["reason"].is_null(), !failed) << e.payload;
        // Each successful event must carry freed as an unsigned JSON number.
        if (!failed) EXPECT_TRUE(j["freed"].is_number_unsigned()) << e.payload;
    }
    // A multiset keeps duplicates, so the twice-given a path must appear twice.
    EXPECT_EQ(seen, std::multiset<std::string>(paths.begin(), paths.end()));
}
