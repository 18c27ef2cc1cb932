#include "scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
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

// A scan's events, queued by the threads that walk and measure and handed to the host by
// the command's own thread, which runs at normal priority: when the scan is cancelled it
// need not wait for a low-priority thread to get a turn on a busy processor before it can
// answer, neither to finish passing on an event nor to come back from the file system.
// After the cancel, or once the queue is closed, nothing more is queued or passed on; the
// threads of a cancelled scan may live on for a while, holding the queue but never the host.
class EventQueue final : public Host {
public:
    explicit EventQueue(StopFlag stop) : stop_(std::move(stop)) {}

    void emit(std::string_view event, std::string payload_json) override {
        {
            std::lock_guard lock(mu_);
            if (closed_ || stopped()) return;
            queue_.push_back(Queued{std::string(event), std::move(payload_json)});
        }
        cv_.notify_one();
    }
    void choose_folder(FolderAnswer) override {}  // a scan never asks for a folder

    // The work has ended: forward_to() returns once the queue is empty.
    void finish() {
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        cv_.notify_one();
    }
    // The scan was cancelled: forward_to() returns at once.
    void wake() {
        { std::lock_guard lock(mu_); }  // orders the notify after a waiter's look at the flag
        cv_.notify_one();
    }

    // Passes the events on to `host`, in the order they were queued, until the work has
    // finished and everything queued is passed on, or the scan is cancelled; then closes.
    void forward_to(Host& host) {
        std::deque<Queued> batch;
        std::unique_lock lock(mu_);
        for (;;) {
            cv_.wait(lock, [&] { return !queue_.empty() || done_ || stopped(); });
            if (stopped() || queue_.empty()) break;
            batch.swap(queue_);
            lock.unlock();
            for (Queued& e : batch) {
                if (stopped()) break;
                host.emit(e.event, std::move(e.payload));
            }
            batch.clear();
            lock.lock();
        }
        closed_ = true;
        queue_.clear();
    }

private:
    struct Queued {
        std::string event, payload;
    };
    bool stopped() const { return stop_->load(std::memory_order_relaxed); }

    const StopFlag stop_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Queued> queue_;
    bool done_ = false, closed_ = false;
};

// Discovery, then measurement, every event queued on `events`.
void discover_and_measure(const std::string& root, EventQueue& events, const StopFlag& stop_flag) {
    const ScanTicket::OnThisThread mine(stop_flag);
    const std::atomic<bool>* stop = stop_flag.get();
    const InUsePlaces in_use = InUsePlaces::from_system();
    const auto reported = ScanRegistry::instance().begin_scan();

    std::vector<std::string> found = find_node_modules(
        root,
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
            events.emit("project-found", to_json(info));
        },
        stop);
    if (stop->load(std::memory_order_relaxed)) return;
    events.emit("scan-found-complete", "null");
    measure_all(events, std::move(found), stop_flag);
}

}  // namespace

// The walk and the measurement run on a thread of their own at a lower CPU priority, so
// that the window keeps drawing while they take the processors; this thread passes their
// events on and answers. A cancelled scan does not wait for its walks to come back from
// the file system: they see the flag and end on their own, and nothing of theirs reaches
// the host after "scan-complete".
Result<void> scan_directory(Host& host, const std::string& root) {
    struct stat st;
    if (::stat(root.c_str(), &st) != 0) return std::unexpected(CommandError::path_does_not_exist());
    ScanTicket ticket;
    const ScanTicket::OnThisThread mine(ticket);
    const auto events = std::make_shared<EventQueue>(ticket.stop_flag());
    ticket.on_cancel([events] { events->wake(); });
    const auto work = [events, root, stop = ticket.stop_flag()] {
        const ScanPriority background;
        discover_and_measure(root, *events, stop);
        events->finish();
    };
    try {
        std::thread([work, straggler = std::make_shared<runtime::Straggler>()] { work(); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the work runs here first, and a cancel waits for its walks.
        work();
    }
    events->forward_to(host);
    host.emit("scan-complete", "null");
    return {};
}

}  // namespace sweepwell
