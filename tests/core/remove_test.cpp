#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "core/remove.hpp"
#include "tree_fixture.hpp"

using namespace sweepwell;
using namespace sweepwell::test;
using Paths = std::vector<std::string>;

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
    EXPECT_EQ(delete_node_modules({}), Paths{});
}

TEST(Delete, NothingOutsideTheFolderChanges) {
    TempTree t;
    t.file_of_size("proj/node_modules/lib/a.js", 100);
    t.file_of_size("proj/src/index.js", 10);
    t.file_of_size("other/data.bin", 10);
    t.symlink(t.path("other"), "proj/node_modules/lib/other-link");
    t.symlink(t.path("proj/src"), "proj/node_modules/src-link");
    auto before = t.listing();
    ASSERT_EQ(delete_node_modules({t.path("proj/node_modules")}), Paths{});
    std::erase_if(before, [](const std::string& l) { return l.starts_with("/proj/node_modules"); });
    EXPECT_EQ(t.listing(), before);
}

TEST(Delete, DeepTreesAreRemoved) {
    TempTree t;
    t.dir("p/node_modules");
    int fd = ::open(t.path("p/node_modules").c_str(), O_RDONLY | O_DIRECTORY);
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
    ASSERT_GT(t.path(rel).size(), 4096u);
    EXPECT_EQ(delete_node_modules({t.path(rel + "/node_modules")}), Paths{});
    EXPECT_EQ(::faccessat(fd, "node_modules", F_OK, AT_SYMLINK_NOFOLLOW), -1);
    ::close(fd);
}

TEST(Delete, PermissionFailureKeepsWhatWasRemovedAndGoesOn) {
    TempTree t;
    t.file("one/node_modules/stuck/inner/file");
    t.file("two/node_modules/x");
    give_to_unprivileged(t.root());
    ::chmod(t.path("one/node_modules/stuck/inner").c_str(), 0555);  // its file cannot be unlinked
    const auto result = as_unprivileged([&] {
        std::string out;
        for (const auto& f : delete_node_modules({t.path("one/node_modules"), t.path("two/node_modules")}))
            out += f + ";";
        return out;
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, t.path("one/node_modules") + ";");
    EXPECT_TRUE(t.exists("one/node_modules/stuck/inner/file"));
    EXPECT_FALSE(t.exists("two/node_modules"));
}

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
    EXPECT_EQ(delete_node_modules({text}), Paths{}) << "gone now: counts as done";
}
