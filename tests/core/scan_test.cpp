/*
 * Tests scan_directory and the helpers behind it. A scan walks the root and emits a project-found
 * event for each node_modules folder it reports, then scan-found-complete, then one
 * project-size-updated per folder, then scan-complete. A root that cannot be reached comes back as
 * an error with no events. Further tests cover get_project_name, get_last_modified and walk's
 * listing order, odd names, trees deeper than PATH_MAX, very wide folders, unreadable folders and
 * package.json files built to stall a reader.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "core/measure.hpp"
#include "core/path_text.hpp"
#include "core/scan.hpp"
#include "core/walk.hpp"
#include "tree_fixture.hpp"

using namespace sweepwell;
using namespace sweepwell::test;
using nlohmann::json;

namespace {

// Pulls nodeModulesPath from each project-found payload, in the order the events were emitted.
std::vector<std::string> found_paths(const RecordingHost& host) {
    std::vector<std::string> out;
    for (const auto& p : host.payloads("project-found")) out.push_back(json::parse(p)["nodeModulesPath"]);
    return out;
}

// Takes its argument by value so the caller's list stays as it was. Comparisons that must not
// depend on event order sort both lists.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(Scan, FindsProjectsByTheNestingAndPruningRules) {
    TempTree t;
    t.dir("a/node_modules/b/node_modules");            // nested inside a recorded folder
    t.dir("m/node_modules");
    t.dir("m/packages/x/node_modules");                 // a package with its own: reported
    t.dir("c/node_modules2");
    t.dir("c/Node_Modules");
    t.file("d/node_modules");                           // a file is no candidate
    t.dir("e/real");
    t.symlink(t.path("e/real"), "e/node_modules");      // nor a link to a folder
    t.dir(".git/x/node_modules");                       // pruned with .git
    t.dir("sub/.git/node_modules");
    t.dir(".cache/y/node_modules");                     // other hidden folders are walked
    t.symlink(t.path("m"), "loop");                     // links below the root are not followed

    RecordingHost host;
    auto answer = scan_directory(host, t.root());
    ASSERT_TRUE(answer.has_value());
    // Exactly four folders are reported. The nested folder under a/node_modules, folders only
    // similar in name or case, the file, the link, anything under any .git, and anything reached
    // through the loop link are left out.
    EXPECT_EQ(sorted(found_paths(host)), sorted({t.path("a/node_modules"), t.path("m/node_modules"),
                                                 t.path("m/packages/x/node_modules"),
                                                 t.path(".cache/y/node_modules")}));
}

TEST(Scan, EventOrderAndPayloads) {
    TempTree t;
    t.file("p1/package.json", R"({"name": "first"})");
    t.file_of_size("p1/node_modules/x/index.js", 1500);
    t.file_of_size("p2/node_modules/y.js", 10);
    t.file("p2/src/main.ts", "x");
    t.set_mtime("p2/src/main.ts", 1700000000, 123456789);

    RecordingHost host;
    ASSERT_TRUE(scan_directory(host, t.root()).has_value());
    const auto ev = host.events();
    // Two found events, then scan-found-complete, then two size updates, then scan-complete: six
    // events in all, and the two completion events carry the payload null.
    ASSERT_EQ(ev.size(), 6u);
    EXPECT_EQ(ev[0].name, "project-found");
    EXPECT_EQ(ev[1].name, "project-found");
    EXPECT_EQ(ev[2].name, "scan-found-complete");
    EXPECT_EQ(ev[2].payload, "null");
    EXPECT_EQ(ev[3].name, "project-size-updated");
    EXPECT_EQ(ev[4].name, "project-size-updated");
    EXPECT_EQ(ev[5].name, "scan-complete");
    EXPECT_EQ(ev[5].payload, "null");

    std::map<std::string, json> found, sized;
    for (int i : {0, 1}) {
        auto p = json::parse(ev[i].payload);
        // Found events always carry size 0 and an empty formatted size; the real sizes arrive only
        // in the later update events.
        EXPECT_EQ(p["size"], 0);
        EXPECT_EQ(p["sizeFormatted"], "");
        found[p["nodeModulesPath"]] = p;
    }
    for (int i : {3, 4}) {
        auto p = json::parse(ev[i].payload);
        sized[p["nodeModulesPath"]] = p;
    }
    const json p2 = found.at(t.path("p2/node_modules"));
    EXPECT_EQ(p2["path"], t.path("p2"));
    EXPECT_EQ(p2["name"], "p2");
    // 1700000000 s plus 123456789 ns gives 1700000000123 ms; the nanoseconds below one millisecond
    // are truncated.
    EXPECT_EQ(p2["lastModified"], 1700000000123ull);
    // The newest file is named relative to the project folder. p1's name comes from its
    // package.json, while p2 has none and takes its folder name.
    EXPECT_EQ(p2["lastModifiedFile"], "src/main.ts");
    EXPECT_EQ(found.at(t.path("p1/node_modules"))["name"], "first");
    EXPECT_EQ(sized.at(t.path("p1/node_modules"))["size"], 1500);
    EXPECT_EQ(sized.at(t.path("p1/node_modules"))["sizeFormatted"], "1.5 KB");
    EXPECT_EQ(sized.at(t.path("p2/node_modules"))["size"], 10);
}

TEST(Scan, RootsThatAreNotPlainFolders) {
    TempTree t;
    t.file("file.txt", "x");
    t.dir("empty");
    t.symlink(t.path("missing"), "dangling");
    t.dir("r/.git/a/node_modules");
    t.dir("q/node_modules/z/node_modules");
    t.symlink(t.path("q"), "qlink");

    struct Case {
        std::string root;
        bool ok;
        std::vector<std::string> projects;  // nodeModulesPath of each project-found
    } cases[] = {
        {t.path("nothing-here"), false, {}},
        {t.path("dangling"), false, {}},
        {t.path("file.txt"), true, {}},
        {t.path("empty"), true, {}},
        {t.path("r/.git"), true, {}},
        {t.path("q/node_modules"), true, {t.path("q/node_modules")}},
        {t.path("qlink"), true, {t.path("qlink/node_modules")}},  // a root link is followed
        {t.path("q") + "/", true, {t.path("q/node_modules")}},
    };
    for (const auto& c : cases) {
        RecordingHost host;
        auto answer = scan_directory(host, c.root);
        EXPECT_EQ(answer.has_value(), c.ok) << c.root;
        if (!c.ok) {
            EXPECT_EQ(answer.error().text(), "Path does not exist");
            EXPECT_TRUE(host.events().empty()) << c.root;
            continue;
        }
        EXPECT_EQ(found_paths(host), c.projects) << c.root;
        const auto ev = host.events();
        ASSERT_GE(ev.size(), 2u);
        // scan-found-complete comes right after the found events, so its index equals how many
        // projects were found.
        EXPECT_EQ(ev[c.projects.size()].name, "scan-found-complete");
        EXPECT_EQ(ev.back().name, "scan-complete");
    }
    // A node_modules folder right in the root: the project is the root, without the slash.
    RecordingHost host;
    ASSERT_TRUE(scan_directory(host, t.path("q") + "/").has_value());
    // The trailing slash of the root is dropped when it becomes the project path.
    EXPECT_EQ(json::parse(host.payloads("project-found").at(0))["path"], t.path("q"));
}

TEST(ProjectName, FromPackageJsonOrTheFolder) {
    TempTree t;
    struct Case {
        std::string folder;
        std::optional<std::string> package_json;
        std::string name;
    } cases[] = {
        {"named", R"({"name":"@scope/pkg","version":"1.0.0"})", "@scope/pkg"},
        {"empty-name", R"({"name":""})", ""},
        {"number-name", R"({"name":5})", "number-name"},
        {"not-json", "{name: x}", "not-json"},
        {"trailing", R"({"name":"a"} x)", "trailing"},
        {"trailing-ws", "{\"name\":\"ws\"}\n\t ", "ws"},
        {"array", R"(["name"])", "array"},
        {"bom", "\xEF\xBB\xBF{\"name\":\"bom\"}", "bom"},
        {"bad-utf8", "{\"name\":\"a\xFF\"}", "bad-utf8"},
        {"none", std::nullopt, "none"},
        {"caf\xC3\xA9", std::nullopt, "caf\xC3\xA9"},
        {"raw\xFF", std::nullopt, "raw\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        t.dir(c.folder);
        if (c.package_json) t.file(c.folder + "/package.json", *c.package_json);
        EXPECT_EQ(get_project_name(t.path(c.folder)), c.name) << c.folder;
    }
    t.dir("dir-json/package.json");
    // A package.json that is a directory is ignored.
    EXPECT_EQ(get_project_name(t.path("dir-json")), "dir-json");
    // A path with no last component, such as the root or one ending in "..", gives "Unknown".
    EXPECT_EQ(get_project_name("/"), "Unknown");
    EXPECT_EQ(get_project_name(t.path("named") + "/.."), "Unknown");
}

// The newest regular file counts. Left out are .DS_Store, anything under node_modules or .git,
// links, files four levels down and times before 1970. ok.txt wins: 2000 s plus 999999999 ns
// truncates to 2000 + 999 ms, which is 2000999.
TEST(LastModified, NewestQualifyingFile) {
    TempTree t;
    t.file("p/a.txt");
    t.set_mtime("p/a.txt", 1000, 0);
    t.file("p/.DS_Store");
    t.set_mtime("p/.DS_Store", 9000, 0);                 // excluded by name
    t.file("p/1/2/3/deep.txt");
    t.set_mtime("p/1/2/3/deep.txt", 9000, 0);            // four levels down: too deep
    t.file("p/1/2/ok.txt");
    t.set_mtime("p/1/2/ok.txt", 2000, 999999999);
    t.file("p/node_modules/x.js");
    t.set_mtime("p/node_modules/x.js", 9000, 0);
    t.file("p/.git/HEAD");
    t.set_mtime("p/.git/HEAD", 9000, 0);
    t.file("outside.txt");
    t.set_mtime("outside.txt", 9000, 0);
    t.symlink(t.path("outside.txt"), "p/link.txt");        // links are excluded
    t.set_mtime("p/link.txt", 9500, 0);
    t.file("p/1/old-epoch.txt");
    t.set_mtime("p/1/old-epoch.txt", -5, 0);               // before 1970: left out

    auto [ms, file] = get_last_modified(t.path("p"));
    EXPECT_EQ(ms, 2000999u);
    EXPECT_EQ(file, "1/2/ok.txt");

    t.file("q/x.txt");
    t.set_mtime("q/x.txt", 1, 999999900);  // 1.9999999 s truncates to 1999 ms
    EXPECT_EQ(get_last_modified(t.path("q")), std::make_pair<std::uint64_t>(1999, std::string("x.txt")));

    t.file("only/node_modules/a.js");
    t.file("only/.git/b");
    // When nothing qualifies, the result is zero with an empty file name.
    EXPECT_EQ(get_last_modified(t.path("only")), std::make_pair<std::uint64_t>(0, std::string()));
}

TEST(LastModified, TiesGoToTheFileMetLater) {
    TempTree t;
    for (const char* n : {"a", "b", "c", "d", "e"}) {
        t.file(std::string("p/") + n);
        t.set_mtime(std::string("p/") + n, 5000, 1000);  // same millisecond
    }
    // Whatever order the file system lists them in, the last one listed wins.
    std::vector<std::string> order;
    // The visitor returns true only for the root entry at depth 0. It records depth-1 names in the
    // order walk meets them, which is the file system's listing order.
    struct V {
        std::vector<std::string>& o;
        bool visit(const WalkEntry& e) {
            if (e.depth == 1) o.emplace_back(e.name);
            return e.depth == 0;
        }
    } v{order};
    walk(t.path("p"), v);
    ASSERT_EQ(order.size(), 5u);
    // All five files share one millisecond, so the winner must be the last one listed, whatever
    // that order is.
    EXPECT_EQ(get_last_modified(t.path("p")).second, order.back());
}

TEST(Scan, OddNamesDeepTreesAndLargeFolders) {
    TempTree t;
    // The name holds a quote, a backslash, a newline and a byte that is not UTF-8, all of which
    // must survive into JSON.
    const std::string odd = "we\"ird\\na\nme\xFF";
    t.dir(odd + "/node_modules");
    t.file_of_size(odd + "/node_modules/f", 7);

    // Deeper than PATH_MAX, reached only through relative opens.
    std::string deep = "deep";
    t.dir(deep);
    {
        int fd = ::open(t.path(deep).c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < 1200; ++i) {
            ASSERT_EQ(::mkdirat(fd, "dddd", 0755), 0);
            int next = ::openat(fd, "dddd", O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
        }
        ASSERT_EQ(::mkdirat(fd, "node_modules", 0755), 0);
        int nm = ::openat(fd, "node_modules", O_RDONLY | O_DIRECTORY);
        // ftruncate gives a 4096-byte file without writing data. The size check below shows the
        // scan counts file length rather than blocks, unlike the delete's freed count.
        int f = ::openat(nm, "big.bin", O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(::ftruncate(f, 4096), 0);
        ::close(f);
        ::close(nm);
        ::close(fd);
    }
    // A folder of many entries.
    t.dir("wide/node_modules");
    // The 20000 files sit beside wide/node_modules rather than inside it, so the scan must read a
    // large folder while that folder's size stays 0.
    for (int i = 0; i < 20000; ++i) t.file("wide/e" + std::to_string(i));

    RecordingHost host;
    ASSERT_TRUE(scan_directory(host, t.root()).has_value());
    std::map<std::string, json> sized;
    for (const auto& p : host.payloads("project-size-updated")) {
        auto j = json::parse(p);
        sized[j["nodeModulesPath"]] = j;
    }
    ASSERT_EQ(sized.size(), 3u);
    // Sizes are keyed by path text, so the odd folder is looked up by its lossy form.
    EXPECT_EQ(sized.at(lossy_utf8(t.path(odd + "/node_modules")))["size"], 7);
    EXPECT_EQ(sized.at(t.path("wide/node_modules"))["size"], 0);
    size_t deep_count = 0;
    for (auto& [k, v] : sized)
        if (k.size() > 4096) {
            ++deep_count;
            EXPECT_EQ(v["size"], 4096);
        }
    EXPECT_EQ(deep_count, 1u);
    // The odd name crosses as escaped JSON and reads back to the same text.
    bool seen = false;
    for (const auto& p : host.payloads("project-found")) {
        auto j = json::parse(p);
        // With no package.json the name is the folder name after lossy conversion, and JSON
        // parsing must give that text back.
        if (j["name"] == lossy_utf8(odd)) seen = true;
    }
    EXPECT_TRUE(seen);
}

TEST(Scan, UnreadableFoldersAreSkipped) {
    TempTree t;
    t.dir("open/node_modules");
    t.dir("closed/inner/node_modules");
    t.file_of_size("open/node_modules/a", 3);
    t.dir("open/node_modules/locked");
    t.file_of_size("open/node_modules/locked/b", 100);
    give_to_unprivileged(t.root());
    ::chmod(t.path("closed").c_str(), 0);
    ::chmod(t.path("open/node_modules/locked").c_str(), 0);
    // (The child avoids the work pool: its threads do not survive fork.)
    auto result = as_unprivileged([&] {
        std::string out;
        for (const auto& nm : find_node_modules(t.root(), [](const std::string&) {}))
            out += nm.substr(t.root().size()) + "=" + std::to_string(calculate_dir_size(nm)) + ";";
        return out;
    });
    ASSERT_TRUE(result);
    // closed/ cannot be read, so its inner node_modules is never found. The locked folder's 100
    // bytes are left out, so the total is only the 3 bytes of a.
    EXPECT_EQ(*result, "/open/node_modules=3;");  // closed/ unlisted; the locked file left out
}

TEST(Scan, HostilePackageJsonFallsBackToTheFolderName) {
    TempTree t;
    struct Case {
        std::string project;
        std::function<void(const std::string& file)> make;
        std::string name;
    } cases[] = {
        {"fifo", [](const std::string& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }, "fifo"},
        {"zero", [&](const std::string& f) { ASSERT_EQ(::symlink("/dev/zero", f.c_str()), 0); }, "zero"},
        {"sparse",
         [](const std::string& f) {
             // UniqueFd closes the descriptor when the lambda ends, including on an early return
             // from a failed assertion.
             UniqueFd fd(::open(f.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
             ASSERT_TRUE(fd);
             ASSERT_EQ(::write(fd.get(), "{\"name\":\"big\"}", 14), 14);
             ASSERT_EQ(::ftruncate(fd.get(), 1ll << 30), 0);
         },
         "sparse"},
        {"deep",
         [](const std::string& f) {
             std::ofstream(f) << "{\"name\":\"deep\",\"x\":" << std::string(100000, '[') << std::string(100000, ']') << "}";
         },
         "deep"},
        {"dir", [](const std::string& f) { ASSERT_EQ(::mkdir(f.c_str(), 0755), 0); }, "dir"},
        {"fine", [](const std::string& f) { std::ofstream(f) << "{\"x\":" << std::string(200, '[') << std::string(200, ']') << ",\"name\":\"ok\"}"; }, "ok"},
    };
    for (auto& c : cases) {
        t.dir(c.project + "/node_modules");
        c.make(t.path(c.project + "/package.json"));
    }
    RecordingHost host;
    ASSERT_TRUE(scan_directory(host, t.root()).has_value());
    std::map<std::string, std::string> names;
    for (const auto& p : host.payloads("project-found")) {
        const auto j = json::parse(p);
        names[j["path"]] = j["name"];
    }
    // Names are keyed by project path, so each case finds its own project's name.
    for (const auto& c : cases) EXPECT_EQ(names[t.path(c.project)], c.name) << c.project;
}
