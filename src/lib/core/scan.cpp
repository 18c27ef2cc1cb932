#include "scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "file_text.hpp"
#include "in_use.hpp"
#include "scan_registry.hpp"
#include "measure.hpp"
#include "path_text.hpp"
#include "records.hpp"
#include "runtime.hpp"
#include "scan_cancel.hpp"

namespace sweepwell {
namespace {

std::string join(const std::string& folder, std::string_view name) {
    std::string p = folder;
    if (!p.empty() && p.back() != '/') p.push_back('/');
    p.append(name);
    return p;
}

}  // namespace

std::string get_project_name(const std::string& folder) {
    const std::string file = join(folder, "package.json");
    std::optional<std::string> text;
    if ((text = read_whole_file(file)) && is_valid_utf8(*text) &&
        // A byte-order mark is not JSON; the parser would otherwise skip it.
        !text->starts_with("\xEF\xBB\xBF") && !json_nests_deeper_than(*text)) {
        const auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
        if (value.is_object()) {
            const auto it = value.find("name");
            if (it != value.end() && it->is_string()) return it->get<std::string>();
        }
    }
    const std::string_view base = last_component(folder);
    if (base.empty() || base == ".") return "Unknown";
    return lossy_utf8(base);
}

std::pair<std::uint64_t, std::string> get_last_modified(const std::string& folder, const std::atomic<bool>* stop) {
    struct Visitor {
        std::uint64_t best = 0;
        bool have = false;
        std::string best_path;
        bool visit(const WalkEntry& e) {
            if (e.depth == 0) {
                const std::string_view base = last_component(e.name);
                return base != "node_modules" && base != ".git";
            }
            if (e.name == "node_modules" || e.name == ".git") return false;
            if (e.kind == EntryKind::directory) return true;
            if (e.kind != EntryKind::regular || e.name == ".DS_Store") return false;
            struct stat st;
            const std::string name(e.name);
            if (::fstatat(e.parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
            if (st.st_mtim.tv_sec < 0) return false;
            const std::uint64_t ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000u +
                                     static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000u;
            if (!have || ms >= best) {  // ties go to the file met later
                have = true;
                best = ms;
                best_path = e.path();
            }
            return false;
        }
    };
    Visitor v;
    walk(folder, v, 3, stop);
    if (!v.have) return {0, std::string()};
    std::string_view rel = v.best_path;
    if (rel.starts_with(folder)) {
        rel.remove_prefix(folder.size());
        while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    }
    return {v.best, lossy_utf8(rel)};
}

namespace {

// The scan's events on their way to the host, until the scan closes the gate or is
// cancelled; after that they are dropped. The threads of a cancelled scan may still be
// inside a slow file system call when the scan answers: they keep the gate alive, but can
// no longer reach the host, which may be gone by then.
class EventGate final : public Host {
public:
    EventGate(Host& host, StopFlag stop) : host_(&host), stop_(std::move(stop)) {}

    void emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mu_);
        if (host_ && !stop_->load(std::memory_order_relaxed)) host_->emit(event, std::move(payload_json));
    }
    void choose_folder(FolderAnswer) override {}  // a scan never asks for a folder

    // Waits for an event being passed on to arrive; none passes after this.
    void close() {
        std::lock_guard lock(mu_);
        host_ = nullptr;
    }

private:
    std::mutex mu_;
    Host* host_;
    const StopFlag stop_;
};

// What the command's thread shares with the thread that walks and measures.
struct ScanWork {
    ScanWork(Host& host, std::string r, StopFlag s) : gate(host, s), root(std::move(r)), stop(std::move(s)) {}

    EventGate gate;
    const std::string root;
    const StopFlag stop;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;

    void finish() {
        {
            std::lock_guard lock(mu);
            done = true;
        }
        cv.notify_all();
    }
    void wake() {
        // Taking the lock orders the wake after a waiter's look at the flag.
        { std::lock_guard lock(mu); }
        cv.notify_all();
    }
    // Until the work has ended, or the scan was cancelled (which wake() announces).
    void wait() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return done || stop->load(std::memory_order_relaxed); });
    }
};

// Discovery, then measurement, with every event through the gate.
void discover_and_measure(ScanWork& w) {
    const ScanTicket::OnThisThread mine(w.stop);
    const std::atomic<bool>* stop = w.stop.get();
    const InUsePlaces in_use = InUsePlaces::from_system();
    const auto reported = ScanRegistry::instance().begin_scan();

    std::vector<std::string> found = find_node_modules(
        w.root,
        [&](const std::string& node_modules) {
            const std::string folder = parent_path(node_modules);
            ProjectInfo info;
            auto [modified, file] = get_last_modified(folder, stop);
            info.lastModified = modified;
            info.lastModifiedFile = std::move(file);
            info.path = lossy_utf8(folder);
            info.name = get_project_name(folder);
            info.nodeModulesPath = lossy_utf8(node_modules);
            if (const auto reason = in_use.reason_for(node_modules)) info.inUseBy = std::string(*reason);
            reported->add(info.nodeModulesPath, node_modules);
            w.gate.emit("project-found", to_json(info));
        },
        stop);
    if (stop->load(std::memory_order_relaxed)) return;
    w.gate.emit("scan-found-complete", "null");
    measure_all(w.gate, std::move(found), w.stop);
}

}  // namespace

// The walk and the measurement run on a thread of their own at a lower CPU priority; this
// thread waits at normal priority, so that when the scan is cancelled it answers at once,
// even while the machine is busy and the walks are waiting on the disk. A cancelled scan
// does not wait for its walks to return from the file system: they see the flag, drop what
// they have and end on their own, and nothing of theirs reaches the host after
// "scan-complete".
Result<void> scan_directory(Host& host, const std::string& root) {
    struct stat st;
    if (::stat(root.c_str(), &st) != 0) return std::unexpected(CommandError::path_does_not_exist());
    ScanTicket ticket;
    const auto work = std::make_shared<ScanWork>(host, root, ticket.stop_flag());
    ticket.on_cancel([work] { work->wake(); });
    try {
        std::thread([work, straggler = std::make_shared<runtime::Straggler>()] {
            const ScanPriority background;
            discover_and_measure(*work);
            work->finish();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the work runs here, and a cancel waits for its walks.
        const ScanPriority background;
        discover_and_measure(*work);
        work->finish();
    }
    work->wait();
    work->gate.close();
    host.emit("scan-complete", "null");
    return {};
}

}  // namespace sweepwell
