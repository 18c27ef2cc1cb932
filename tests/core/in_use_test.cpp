/*
 * Checks how InUsePlaces classifies a node_modules path: as used by an editor, a global package
 * folder, a Node version manager, a package cache, an installed application or application data,
 * or as an ordinary project. Most cases build an Environment by hand (home, its real path, working
 * folder, npmrc text, XDG settings), so results do not depend on the machine running the tests.
 * Others point HOME at a temporary tree to drive from_system(), including how it reads ~/.npmrc,
 * and check that scan_directory puts the reason into each project-found event as inUseBy.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/in_use.hpp"
#include "core/scan.hpp"
#include "tree_fixture.hpp"

using namespace sweepwell;
using sweepwell::test::TempTree;

namespace {

std::string reason(const InUsePlaces& places, const std::string& path) {
    const auto r = places.reason_for(path);
    // No reason becomes "-", the same text as kProject, so project cases compare like all others.
    return r ? std::string(*r) : "-";
}

constexpr const char* kEditor = "an editor extension";
constexpr const char* kGlobal = "a global package folder";
constexpr const char* kNodeVersions = "a Node version manager";
constexpr const char* kCache = "a package cache";
constexpr const char* kApp = "an installed application";
constexpr const char* kData = "application data";
// A marker for "no reason" produced by reason(), not a reason text InUsePlaces returns.
constexpr const char* kProject = "-";

// Restores an environment variable when it goes out of scope.
class ScopedEnv {
public:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // If the variable did not exist before, it is removed again rather than set to empty.
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(InUse, FoldersOfInstalledProgramsByPath) {
    InUsePlaces::Environment env;
    env.home = "/home/u";
    // home_real is where the home folder really lives; the last case reaches an editor folder
    // through that path.
    env.home_real = "/data/home/u";
    env.cwd = "/home/u/work";
    // A comment line and a quoted, ~-relative prefix: ~/.local/npm becomes a global package
    // folder.
    env.npmrc = "; my settings\nprefix = \"~/.local/npm\"\n";
    const InUsePlaces places(env);

    // Paths are matched by whole components after normalising . , .. and doubled slashes; relative
    // paths are taken against cwd.
    struct Case {
        const char* path;
        const char* want;
    } const cases[] = {
        {"/home/u/code/app/node_modules", kProject},
        {"/home/u/code/.cache/app/node_modules", kProject},  // a .cache inside a project is the project's
        {"/home/u/.vscode/extensions/ms-python.python-1.0/node_modules", kEditor},
        {"/home/u/.vscode-server/extensions/x/node_modules", kEditor},
        {"/home/u/.vscode-oss/extensions/x/node_modules", kEditor},
        {"/home/u/.cursor/extensions/x/node_modules", kEditor},
        {"/home/u/.config/Code/User/globalStorage/x/node_modules", kEditor},  // kin under ~/.config
        {"/home/u/.config/VSCodium/x/node_modules", kEditor},
        {"/home/u/.config/other-app/node_modules", kData},
        {"/home/u/.local/share/some-app/node_modules", kData},
        {"/home/u/.local/share/pnpm/global/5/node_modules", kCache},  // the specific place wins
        {"/home/u/.local/share/fnm/node-versions/v20/installation/lib/node_modules", kNodeVersions},
        {"/home/u/.nvm/versions/node/v20.1.0/lib/node_modules", kNodeVersions},
        {"/home/u/.volta/tools/image/node/20/lib/node_modules", kNodeVersions},
        {"/home/u/.fnm/node-versions/v18/installation/lib/node_modules", kNodeVersions},
        {"/home/u/.asdf/installs/nodejs/20/lib/node_modules", kNodeVersions},
        {"/home/u/.npm/_npx/4f2a/node_modules", kCache},
        {"/home/u/.cache/yarn/v6/x/node_modules", kCache},
        {"/home/u/.pnpm-store/v3/node_modules", kCache},
        {"/mnt/big/.pnpm-store/v3/node_modules", kCache},  // a store beside another volume
        {"/home/u/.npm-global/lib/node_modules", kGlobal},
        {"/home/u/.local/npm/lib/node_modules", kGlobal},  // prefix= in ~/.npmrc
        {"/usr/lib/node_modules", kGlobal},
        {"/usr/local/lib/node_modules", kGlobal},
        {"/usr/lib/some-app/node_modules", kApp},
        {"/usr/share/code/resources/app/node_modules", kApp},
        {"/opt/Signal/resources/app.asar.unpacked/node_modules", kApp},
        {"/snap/code/150/usr/share/code/resources/app/node_modules", kApp},
        {"/var/lib/flatpak/app/com.example/x/node_modules", kApp},
        {"/home/u/snap/x/node_modules", kApp},
        {"/home/u/Apps/Tool-linux-x64/resources/app/node_modules", kApp},  // an unpacked bundle anywhere
        {"/home/u/code/resources/application/node_modules", kProject},
        // Components, not characters.
        {"/home/u/.cachefoo/x/node_modules", kProject},
        {"/home/u/.vscode-projects/x/node_modules", kProject},
        {"/home/user2/.vscode/extensions/x/node_modules", kProject},
        {"/usr/local/lib/node_modules2/x/node_modules", kProject},
        {"/optional/x/node_modules", kProject},
        // Spelled in other ways.
        {"/home/u/./.nvm//versions/node_modules", kNodeVersions},
        {"/home/u/work/../.vscode/extensions/x/node_modules", kEditor},
        {"../.config/x/node_modules", kData},  // relative to the working folder
        {"app/node_modules", kProject},
        {"/data/home/u/.vscode/extensions/x/node_modules", kEditor},  // the home folder through its link
    };
    // Each failure reports the path it came from.
    for (const Case& c : cases) EXPECT_EQ(reason(places, c.path), c.want) << c.path;
}

TEST(InUse, SettingsThatWouldCoverTheHomeFolderAreIgnored) {
    InUsePlaces::Environment env;
    env.home = "/home/u";
    env.cwd = "/";
    // prefix=~ must not make the whole home folder global: only ~/lib/node_modules counts, and
    // ~/code/app stays a project.
    env.npmrc = "prefix=~\n";             // globals land in ~/lib/node_modules
    // A config home equal to the home folder would mark everything under it as data, so it is
    // ignored; a relative data home is ignored too, while the absolute cache home is used.
    env.xdg_config_home = "/home/u";      // nonsense, but seen in the wild
    env.xdg_data_home = "relative/data";  // invalid: relative
    env.xdg_cache_home = "/var/cache/u";
    const InUsePlaces places(env);
    struct Case {
        const char* path;
        const char* want;
    } const cases[] = {
        {"/home/u/code/app/node_modules", kProject},
        {"/home/u/lib/node_modules", kGlobal},
        {"/relative/data/x/node_modules", kProject},
        {"/var/cache/u/x/node_modules", kCache},
        {"/home/u/.config/x/node_modules", kData},  // the usual place still counts
    };
    for (const Case& c : cases) EXPECT_EQ(reason(places, c.path), c.want) << c.path;

    InUsePlaces::Environment rooted;
    // With home at the root every path would lie under it; a plain project path must still come
    // out as a project.
    rooted.home = "/";
    rooted.cwd = "/";
    const InUsePlaces at_root(rooted);
    EXPECT_EQ(reason(at_root, "/work/app/node_modules"), kProject);
}

TEST(InUse, NpmrcPrefixSetting) {
    struct Case {
        const char* npmrc;
        const char* want;
    } const cases[] = {
        {"prefix=/srv/npm", "/srv/npm"},
        {"  prefix = '/srv/npm'  \r\n", "/srv/npm"},
        {"prefix=~/.npm-packages", "/home/u/.npm-packages"},
        {"prefix=${HOME}/npm\n", "/home/u/npm"},
        {"prefix=/a\nprefix=/b\n", "/b"},
        {"# prefix=/no\n; prefix=/no\n", ""},
        {"prefixes=/no\nmy-prefix=/no", ""},
        {"[section]\nprefix=/no\n", ""},
        {"", ""},
    };
    // Quotes, surrounding spaces and CRLF are stripped, ~ and ${HOME} expand against the given
    // home, the last prefix line wins, and comments, look-alike keys and keys inside a section are
    // ignored; "" means no prefix.
    for (const Case& c : cases) EXPECT_EQ(npmrc_prefix(c.npmrc, "/home/u"), c.want) << c.npmrc;
}

TEST(InUse, ReadsTheNpmrcOnlyWhenItIsASmallRegularFile) {
    TempTree t;
    // from_system() reads HOME, so the .npmrc written here is the one it sees.
    const ScopedEnv home("HOME", t.root());
    const std::string npmrc = t.path(".npmrc");
    const std::string probe = "/srv/from-npmrc/lib/node_modules";

    t.file(".npmrc", "prefix=/srv/from-npmrc\n");
    EXPECT_EQ(reason(InUsePlaces::from_system(), probe), kGlobal);

    // Larger than any real .npmrc: ignored rather than read whole.
    t.file(".npmrc", "prefix=/srv/from-npmrc\n" + std::string(2 << 20, '#'));
    EXPECT_EQ(reason(InUsePlaces::from_system(), probe), kProject);

    // A FIFO must neither block the scan nor be read. Should the reader block in open(), a
    // writer releases it after two seconds, so the test fails instead of hanging.
    ::unlink(npmrc.c_str());
    ASSERT_EQ(::mkfifo(npmrc.c_str(), 0644), 0);
    std::atomic<bool> done{false};
    // The writer polls done every 10 ms for up to two seconds; only if the reader is still inside
    // from_system() by then does it open the write end without blocking and send a prefix.
    std::thread writer([&] {
        const auto release = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!done && std::chrono::steady_clock::now() < release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done) return;
        // With O_NONBLOCK, opening a FIFO for writing fails when no reader has it open, and the
        // writer then just returns.
        const int fd = ::open(npmrc.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        const std::string text = "prefix=/srv/from-npmrc\n";
        (void)!::write(fd, text.data(), text.size());
        ::close(fd);
    });
    const auto start = std::chrono::steady_clock::now();
    const InUsePlaces places = InUsePlaces::from_system();
    const auto waited = std::chrono::steady_clock::now() - start;
    done = true;
    writer.join();
    // Under one second shows from_system() did not wait on the FIFO.
    EXPECT_LT(waited, std::chrono::seconds(1)) << "waited for a writer on the FIFO";
    EXPECT_EQ(reason(places, probe), kProject);
    // The FIFO's prefix is absent, yet the rest of the places still come from HOME, as the nvm
    // folder shows.
    EXPECT_EQ(reason(places, t.path(".nvm/versions/node/v20/lib/node_modules")), kNodeVersions);
}

TEST(InUse, TheScanReportsTheReasonWithEachProject) {
    TempTree t;
    const ScopedEnv home("HOME", t.root());
    t.dir(".vscode/extensions/x/node_modules");
    t.dir("code/app/node_modules");
    t.dir(".local/share/fnm/node-versions/v20/lib/node_modules");
    test::RecordingHost host;
    // has_value() means the scan itself succeeded; the reasons are checked through the events it
    // sent.
    ASSERT_TRUE(scan_directory(host, t.root()).has_value());
    std::map<std::string, nlohmann::json> by_path;
    for (const auto& p : host.payloads("project-found")) {
        const auto j = nlohmann::json::parse(p);
        by_path[j["nodeModulesPath"]] = j["inUseBy"];
    }
    EXPECT_EQ(by_path, (std::map<std::string, nlohmann::json>{
                           {t.path(".vscode/extensions/x/node_modules"), kEditor},
                           {t.path("code/app/node_modules"), nullptr},
                           {t.path(".local/share/fnm/node-versions/v20/lib/node_modules"), kNodeVersions},
                       }));
}
