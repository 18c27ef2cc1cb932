#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <limits>
#include <set>
#include <vector>
#include <stdexcept>
#include <string>

#include "core/walk.hpp"
#include "tree_fixture.hpp"

using namespace sweepwell;
using namespace sweepwell::test;

namespace {

int open_descriptors() {
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (::readdir(d)) ++n;
    ::closedir(d);
    return n;
}

// A chain of `depth` folders "d/d/d/..." below `root`, each holding one file "f", made
// relative to descriptors so that any depth works.
void make_chain(const std::string& root, int depth) {
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < depth && fd; ++i) {
        ASSERT_EQ(::mkdirat(fd.get(), "d", 0755), 0);
        UniqueFd(::openat(fd.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        fd = UniqueFd(::openat(fd.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    ASSERT_TRUE(fd);
}

struct Thrown : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

TEST(Walk, AThrowingVisitorLeavesNoDescriptorOpen) {
    TempTree t;
    make_chain(t.root(), 300);  // deeper than the walker keeps open
    for (unsigned throw_at : {0u, 1u, 5u, 200u, 299u}) {
        struct Visitor {
            unsigned throw_at;
            bool visit(const WalkEntry& e) {
                if (e.depth == throw_at) throw Thrown("at depth " + std::to_string(throw_at));
                return true;
            }
        } v{throw_at};
        const int before = open_descriptors();
        EXPECT_THROW(walk(t.root(), v), Thrown) << throw_at;
        EXPECT_EQ(open_descriptors(), before) << throw_at;
    }
}

TEST(Walk, DeepTreesAreWalkedWholeAndStopEndsAtOnce) {
    TempTree t;
    constexpr int kDepth = 300;  // more levels than the walker keeps open
    make_chain(t.root(), kDepth);
    struct Visitor {
        std::atomic<bool>* stop;
        unsigned stop_at_depth;
        unsigned files = 0, after_stop = 0;
        bool visit(const WalkEntry& e) {
            if (stop->load()) ++after_stop;
            if (e.kind == EntryKind::regular) ++files;
            if (e.depth == stop_at_depth) stop->store(true);
            return true;
        }
    };
    for (unsigned stop_at : {0u, 3u, 150u, 299u, 5000u}) {
        std::atomic<bool> stop{false};
        Visitor v{&stop, stop_at};
        walk(t.root(), v, std::numeric_limits<unsigned>::max(), &stop);
        EXPECT_EQ(v.after_stop, 0u) << stop_at;
        if (stop_at > static_cast<unsigned>(kDepth)) EXPECT_EQ(v.files, unsigned(kDepth)) << "every level's file";
        else EXPECT_LE(v.files, stop_at) << stop_at;
    }
}

TEST(Walk, ALowDescriptorLimitLosesNoFolder) {
    // Fewer descriptors than the walker would keep open, as when many walks share the limit:
    // every level must still be read, and every descriptor given back at the end.
    TempTree t;
    constexpr int kDepth = 300;
    make_chain(t.root(), kDepth);
    struct Visitor {
        unsigned files = 0;
        bool visit(const WalkEntry& e) {
            if (e.kind == EntryKind::regular) ++files;
            return true;
        }
    } v;
    const int before = open_descriptors();
    rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(before + 20);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    walk(t.root(), v);
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(v.files, unsigned(kDepth));
    EXPECT_EQ(open_descriptors(), before);
}

// A walk that gives halves of its listings away, and the parts it gave, which give halves
// away again, must between them yield every entry of the tree exactly once: across chunk
// boundaries of a wide folder, in folders split more than once, and in folders whose
// descriptor was closed while deeper levels were walked and later reopened.
TEST(Walk, PartsGivenAwayYieldEveryEntryOnce) {
    TempTree t;
    UniqueFd probe(::open(t.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rest_can_be_sought(probe.get())) GTEST_SKIP() << "the temporary folder's file system keeps no listing cookies";
    // 600 long names: the wide folder's listing takes more than one read.
    const std::string pad(40, 'x');
    for (int i = 0; i < 600; ++i) t.file("wide/" + pad + std::to_string(i));
    for (int i = 0; i < 30; ++i) {
        const std::string sub = "wide/sub" + std::to_string(i);
        t.file(sub + "/a.js");
        t.file(sub + "/lib/b.js");
        t.dir(sub + "/lib/empty");
    }
    make_chain(t.dir("wide/sub7/lib"), 160);  // past the walk's open-descriptor budget

    struct Reference {
        std::multiset<std::string> seen;
        bool visit(const WalkEntry& e) {
            seen.insert(e.path());
            return true;
        }
    } reference;
    walk(t.root(), reference);
    ASSERT_GT(reference.seen.size(), 1000u);

    struct Part {
        UniqueFd dir;
        ListingPart part;
        std::string path;
    };
    struct Giver {
        std::multiset<std::string>& seen;
        std::vector<Part>& parts;
        unsigned calls = 0;
        bool visit(const WalkEntry& e) {
            seen.insert(e.path());
            return true;
        }
        bool wants_rest() { return ++calls % 3 == 0; }
        bool take_rest(UniqueFd dir, ListingPart part, const std::string& path) {
            parts.push_back(Part{std::move(dir), part, path});
            return true;
        }
    };
    std::multiset<std::string> seen;
    std::vector<Part> parts;
    Giver first{seen, parts};
    walk(t.root(), first);
    std::size_t walked = 0;
    while (walked < parts.size()) {
        Part p = std::move(parts[walked++]);
        Giver g{seen, parts};
        walk_below(std::move(p.dir), p.path, g, std::numeric_limits<unsigned>::max(), nullptr, p.part);
    }
    EXPECT_GT(parts.size(), 20u) << "too few parts given away to test anything";
    EXPECT_EQ(seen, reference.seen);
}
