/*
 * Tests the size side of a scan: format_size's text, calculate_dir_size and measure_folder on
 * trees of regular files, hard links and symbolic links, and measure_all, which sends one
 * project-size-updated event per folder to a RecordingHost under a ScanTicket. Trees are built in
 * a TempTree, so every expected total is the sum of the file sizes the test wrote.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "core/measure.hpp"
#include "tree_fixture.hpp"

using namespace sweepwell;
using namespace sweepwell::test;

// Each unit is 1024 of the one below, with one decimal, and GB is the last unit: 1075/1024 ≈
// 1.0498 gives 1.0 KB, 1076/1024 ≈ 1.0508 gives 1.1 KB, and 1048525/1024 ≈ 1023.95 rounds up to
// 1024.0 KB without moving to MB.
TEST(FormatSize, UnitsAndRounding) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1075, "1.0 KB"},
        {1076, "1.1 KB"},
        {1280, "1.2 KB"},  // exactly 1.25: ties to even
        {1536, "1.5 KB"},
        {1792, "1.8 KB"},  // exactly 1.75: ties to even
        {1048524, "1023.9 KB"},
        {1048525, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1073689396, "1024.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"},
        {5ull << 40, "5120.0 GB"},
        {18446744073709551615ull, "17179869184.0 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

TEST(DirSize, CountsRegularFilesEverywhereButFollowsNoLink) {
    TempTree t;
    t.file_of_size("big.bin", 100000);
    t.dir("only-link");
    t.symlink(t.path("big.bin"), "only-link/link.bin");
    // A folder holding only a symbolic link measures 0: the link is not followed, and the link
    // itself adds nothing.
    EXPECT_EQ(calculate_dir_size(t.path("only-link")), 0u);

    t.file_of_size("nm/a.js", 10);
    t.file_of_size("nm/pkg/node_modules/inner/b.js", 20);  // nested node_modules count
    t.file_of_size("nm/pkg/.git/objects/c", 30);           // and .git folders too
    t.file_of_size("nm/.bin/d", 40);
    t.hardlink("nm/a.js", "nm/pkg/a-again.js");            // each hard link counts
    t.symlink(t.path(""), "nm/pkg/loop");                  // a link back up is not followed
    // 10 + 20 + 30 + 40 for the four files plus 10 more for the second hard link to a.js gives
    // 110.
    EXPECT_EQ(calculate_dir_size(t.path("nm")), 10u + 20 + 30 + 40 + 10);

    // A missing folder measures 0 rather than failing.
    EXPECT_EQ(calculate_dir_size(t.path("vanished")), 0u);
}

TEST(DirSize, SharedSizeCountsFilesWithOtherLinks) {
    TempTree t;
    t.file_of_size("outside/orig.js", 700);
    t.file_of_size("nm/alone.js", 5);
    t.hardlink("outside/orig.js", "nm/a/linked-out.js");  // other link outside the folder
    t.file_of_size("nm/twice.js", 30);
    t.hardlink("nm/twice.js", "nm/b/twice-again.js");     // both links inside: counted twice
    t.symlink(t.path("outside/orig.js"), "nm/sym.js");    // a symbolic link is no file

    struct Case {
        std::string folder;
        std::uint64_t size, shared;
    } cases[] = {
        {t.path("nm"), 5 + 700 + 30 + 30, 700 + 30 + 30},
        {t.path("nm/a"), 700, 700},
        {t.path("outside"), 700, 700},
        {t.path("nm/b"), 30, 30},
    };
    for (const auto& c : cases) {
        const FolderSize got = measure_folder(c.folder);
        EXPECT_EQ(got.size, c.size) << c.folder;
        EXPECT_EQ(got.shared, c.shared) << c.folder;
    }
    // And it reaches the page.
    RecordingHost host;
    const ScanTicket ticket;
    measure_all(host, {t.path("nm")}, ticket);
    const auto p = host.payloads("project-size-updated");
    ASSERT_EQ(p.size(), 1u);
    // The shared total of nm, 700 + 30 + 30, reaches the event as sharedSize.
    EXPECT_EQ(nlohmann::json::parse(p[0])["sharedSize"], 760);
}

TEST(Measure, OneUpdatePerFolderBeforeReturning) {
    TempTree t;
    std::vector<std::string> folders;
    std::map<std::string, std::uint64_t> expected;
    for (int i = 0; i < 40; ++i) {
        const std::string rel = "p" + std::to_string(i) + "/node_modules";
        // Folder i holds one file of i × 100 bytes, so p0's file is empty; "gone" does not exist
        // and must still get one update of 0.
        t.file_of_size(rel + "/f", static_cast<size_t>(i * 100));
        folders.push_back(t.path(rel));
        expected[t.path(rel)] = static_cast<std::uint64_t>(i * 100);
    }
    folders.push_back(t.path("gone/node_modules"));
    expected[t.path("gone/node_modules")] = 0;

    RecordingHost host;
    const ScanTicket ticket;
    measure_all(host, folders, ticket);
    std::map<std::string, std::uint64_t> got;
    for (const auto& e : host.events()) {
        ASSERT_EQ(e.name, "project-size-updated");
        auto j = nlohmann::json::parse(e.payload);
        // emplace fails on a path seen before, catching a folder reported twice.
        EXPECT_TRUE(got.emplace(j["nodeModulesPath"], j["size"]).second) << "measured twice";
        EXPECT_EQ(j["sizeFormatted"], format_size(j["size"]));
    }
    EXPECT_EQ(got, expected);

    RecordingHost empty;
    // An empty folder list sends nothing at all.
    measure_all(empty, {}, ticket);
    EXPECT_TRUE(empty.events().empty());
}

// A folder is walked in pieces on several threads when threads would otherwise idle; its one
// update must come after its last piece, with every piece's bytes, none twice.
TEST(Measure, FoldersWalkedInPiecesAddUpExactly) {
    TempTree t;
    std::vector<std::string> folders;
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> expected;  // size, sharedSize
    for (int f = 0; f < 3; ++f) {
        const std::string nm = "p" + std::to_string(f) + "/node_modules";
        std::uint64_t bytes = 0, shared = 0;
        for (int d = 0; d < 40; ++d) {
            const std::string pkg = nm + "/pkg" + std::to_string(d);
            // Sizes that differ by folder, package and depth, so a lost or doubled piece shows.
            const std::size_t a = static_cast<std::size_t>(1 + f * 1000 + d), b = 3 * a + 7;
            t.file_of_size(pkg + "/index.js", a);
            t.file_of_size(pkg + "/lib/deep/er/x.js", b);
            t.hardlink(pkg + "/index.js", pkg + "/lib/again.js");
            t.symlink(t.path(pkg + "/index.js"), pkg + "/lib/link.js");
            bytes += a + b + a;
            shared += a + a;
        }
        folders.push_back(t.path(nm));
        expected[t.path(nm)] = {bytes, shared};
    }

    // How a folder is split into pieces depends on thread timing, so twenty rounds make a lost or
    // doubled piece likely to show.
    for (int round = 0; round < 20; ++round) {
        RecordingHost host;
        const ScanTicket ticket;
        measure_all(host, folders, ticket);
        std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> got;
        for (const auto& p : host.payloads("project-size-updated")) {
            auto j = nlohmann::json::parse(p);
            EXPECT_TRUE(got.emplace(j["nodeModulesPath"], std::pair{j["size"], j["sharedSize"]}).second)
                << "measured twice";
        }
        ASSERT_EQ(got, expected) << "round " << round;
    }
}
