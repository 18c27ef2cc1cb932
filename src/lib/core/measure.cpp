#include "measure.hpp"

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

}  // namespace

std::uint64_t calculate_dir_size(const std::string& folder) {
    struct Visitor {
        std::uint64_t total = 0;
        bool visit(const WalkEntry& e) {
            if (e.kind == EntryKind::directory) return true;
            if (e.kind != EntryKind::regular || e.depth == 0) return false;
            struct stat st;
            // d_name is NUL-terminated inside the walker's buffer.
            if (::fstatat(e.parent_fd, e.name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                total += static_cast<std::uint64_t>(st.st_size);
            return false;
        }
    };
    Visitor v;
    walk(folder, v);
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

void measure_all(Host& host, std::vector<std::string> folders) {
    SizeChannel channel;
    std::thread relay([&channel, &host] {
        ProjectSizeUpdate u;
        while (channel.receive(u)) host.emit("project-size-updated", to_json(u));
    });
    tbb::parallel_for(tbb::blocked_range<size_t>(0, folders.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) {
            std::string folder = std::move(folders[i]);
            ProjectSizeUpdate u;
            u.size = calculate_dir_size(folder);
            u.nodeModulesPath = lossy_utf8(folder);
            u.sizeFormatted = format_size(u.size);
            channel.send(std::move(u));
        }
    });
    channel.close();
    relay.join();
}

}  // namespace sweepwell
