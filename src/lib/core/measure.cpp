#include "measure.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "path_text.hpp"
#include "records.hpp"
#include "walk.hpp"

namespace sweepwell {
namespace {

// Many senders, one receiver, unbounded; sending never blocks.
class SizeChannel {
public:
    void send(ProjectSizeUpdate u) {
        {
            std::lock_guard lock(mu_);
            queue_.push_back(std::move(u));
        }
        cv_.notify_one();
    }
    void close() {
        {
            std::lock_guard lock(mu_);
            closed_ = true;
        }
        cv_.notify_one();
    }
    // Waits for the next record; false once the channel is closed and drained.
    bool receive(ProjectSizeUpdate& out) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !queue_.empty() || closed_; });
        if (queue_.empty()) return false;
        out = std::move(queue_.front());
        queue_.pop_front();
        return true;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<ProjectSizeUpdate> queue_;
    bool closed_ = false;
};

// Measuring runs at a lower CPU priority than the rest of the program: it takes every
// idle cycle, but the window and the web view get the processor when they want it, so the
// page keeps drawing while a scan saturates the cores. Returns the priority it replaced.
std::optional<int> lower_this_threads_priority() {
    constexpr int kBackground = 10;
    const int tid = static_cast<int>(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, tid);
    if (errno != 0 || now >= kBackground || ::setpriority(PRIO_PROCESS, tid, kBackground) != 0) return std::nullopt;
    return now;
}

}  // namespace

FolderSize measure_folder(const std::string& folder, const std::atomic<bool>* stop) {
    struct Visitor {
        FolderSize total;
        bool visit(const WalkEntry& e) {
            if (e.kind == EntryKind::directory) return true;
            if (e.kind != EntryKind::regular || e.depth == 0) return false;
            struct stat st;
            // d_name is NUL-terminated inside the walker's buffer.
            if (::fstatat(e.parent_fd, e.name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
                const auto bytes = static_cast<std::uint64_t>(st.st_size);
                total.size += bytes;
                if (st.st_nlink > 1) total.shared += bytes;
            }
            return false;
        }
    };
    Visitor v;
    walk(folder, v, std::numeric_limits<unsigned>::max(), stop);
    return v.total;
}

std::string format_size(std::uint64_t bytes) {
    constexpr double kKB = 1024.0, kMB = kKB * 1024.0, kGB = kMB * 1024.0;
    if (bytes < 1024) return std::to_string(bytes) + " B";
    const double b = static_cast<double>(bytes);
    double q;
    const char* unit;
    if (bytes < (1ull << 20)) { q = b / kKB; unit = " KB"; }
    else if (bytes < (1ull << 30)) { q = b / kMB; unit = " MB"; }
    else { q = b / kGB; unit = " GB"; }
    // printf rounds the exact binary value, exact halves to even.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", q);
    return std::string(buf) + unit;
}

ScanPriority::ScanPriority() : previous_(lower_this_threads_priority()) {}

ScanPriority::~ScanPriority() {
    // Raising it back may need a privilege we lack; then the thread stays lower, which only
    // makes later commands on it yield to the window a little more.
    if (previous_) ::setpriority(PRIO_PROCESS, static_cast<int>(::gettid()), *previous_);
}

void measure_all(Host& host, std::vector<std::string> folders, const ScanTicket& ticket) {
    SizeChannel channel;
    std::thread relay([&channel, &host, &ticket] {
        const ScanTicket::OnThisThread mine(ticket);
        ProjectSizeUpdate u;
        while (channel.receive(u))
            if (!ticket.cancelled()) host.emit("project-size-updated", to_json(u));
    });
    const std::atomic<bool>* stop = &ticket.flag();
    const pid_t caller = ::gettid();
    tbb::parallel_for(tbb::blocked_range<size_t>(0, folders.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
        if (::gettid() != caller) {
            thread_local const bool lowered = (lower_this_threads_priority(), true);  // the pool's own workers, for good
            (void)lowered;
        }
        for (size_t i = r.begin(); i != r.end() && !ticket.cancelled(); ++i) {
            std::string folder = std::move(folders[i]);
            const FolderSize measured = measure_folder(folder, stop);
            ProjectSizeUpdate u;
            u.size = measured.size;
            u.sharedSize = measured.shared;
            u.nodeModulesPath = lossy_utf8(folder);
            u.sizeFormatted = format_size(u.size);
            channel.send(std::move(u));
        }
    });
    channel.close();
    relay.join();
}

}  // namespace sweepwell
