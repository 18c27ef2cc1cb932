#include "measure.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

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

// Adds one regular file below a measured folder to `total`: its apparent bytes, and the
// same bytes again as shared when the file has other links.
void count_file(FolderSize& total, const WalkEntry& e) {
    struct stat st;
    // d_name is NUL-terminated inside the walker's buffer.
    if (::fstatat(e.parent_fd, e.name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        const auto bytes = static_cast<std::uint64_t>(st.st_size);
        total.size += bytes;
        if (st.st_nlink > 1) total.shared += bytes;
    }
}

}  // namespace

FolderSize measure_folder(const std::string& folder, const std::atomic<bool>* stop) {
    struct Visitor {
        FolderSize total;
        bool visit(const WalkEntry& e) {
            if (e.kind == EntryKind::directory) return true;
            if (e.kind == EntryKind::regular && e.depth > 0) count_file(total, e);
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

namespace {

// The cores this process may run on.
unsigned usable_cores() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Sizes folders with many walks at once on threads of its own: more walks than cores, so
// that while they wait on the disk (a first scan after a reboot, a tree larger than the page
// cache) more requests are in flight than there are cores. A folder starts as one walk; a
// walk gives part of itself to another thread only while that thread would otherwise idle:
// half of what is left of the listing of its shallowest folder with entries read ahead (the
// largest piece it knows of, so hand-overs are few), or else the subfolder it is entering. On a warm cache
// the work stays one walk per thread and at most one piece per idle thread is ever queued
// besides the folders themselves. An idle thread sleeps on a condition
// variable (a work-stealing pool's idle workers spin, taking the CPU that the walks' own
// system calls need when the cache is cold).
class SizeCrew {
public:
    using Done = std::function<void(std::string folder, FolderSize size)>;

    // Once `stop` reads true, every walk ends within one entry and the folders not begun are
    // dropped unmeasured.
    SizeCrew(unsigned threads, const std::atomic<bool>* stop, Done done)
        : stop_(stop), done_(std::move(done)), cores_(usable_cores()) {
        threads_.reserve(threads);
        try {
            for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] {
                lower_this_threads_priority();
                work();
            });
        } catch (const std::system_error&) {
            // Fewer threads than asked (the system is out of them): fewer walks at once.
        }
        allowed_.store(std::max(1u, std::min<unsigned>(cores_, threads_.size())), std::memory_order_relaxed);
        if (threads_.size() > allowed_.load(std::memory_order_relaxed)) {
            try {
                pacer_ = std::thread([this] { pace(); });
            } catch (const std::system_error&) {
                allowed_.store(threads_.size(), std::memory_order_relaxed);  // no pacing: all walks at once
            }
        }
    }

    ~SizeCrew() { finish(); }

    // Starts measuring `folder`; from any thread.
    void add(std::string folder) {
        {
            std::lock_guard lock(mu_);
            folders_.push_back(new Job{std::move(folder)});
        }
        more_.notify_one();
    }

    // No more folders: returns once every one added has been measured and handed to `done`.
    void finish() {
        {
            std::lock_guard lock(mu_);
            if (closed_) return;
            closed_ = true;
        }
        more_.notify_all();
        if (threads_.empty()) work();  // not one thread could be made: measure on this one
        for (std::thread& t : threads_) t.join();
        if (pacer_.joinable()) {
            {
                std::lock_guard lock(mu_);
                paced_out_ = true;
            }
            pace_.notify_one();
            pacer_.join();
        }
    }

private:
    struct Job {
        std::string path;
        std::atomic<std::uint64_t> size{0}, shared{0};
        std::atomic<unsigned> pieces{1};
    };
    // A folder to walk: a job's whole folder (`parent` -1), the subfolder `name` of the
    // open folder `parent` (a descriptor of the piece's own), or, with `rest`, the rest of
    // that part of the listing of the open folder `parent`.
    struct Piece {
        Job* job;
        int parent = -1;
        std::string name;
        std::optional<ListingPart> rest;
    };

    // Someone waits for work, and a walk more may run.
    bool wants_work() const {
        const std::size_t queued = queued_.load(std::memory_order_relaxed);
        return !stopped() && idle_.load(std::memory_order_relaxed) > queued &&
               busy_.load(std::memory_order_relaxed) + queued < allowed_.load(std::memory_order_relaxed);
    }

    // How many walks may run at once. It starts at one per core: on a warm cache a walk
    // keeps its core busy, and more walks would only take turns on the cores. While every
    // allowed walk runs but the process leaves the cores mostly idle, the walks are waiting
    // on the disk, and more are let in to keep more requests in flight; once the cores are
    // busy again, fewer. Checked every few milliseconds from the process's CPU time.
    void pace() {
        using namespace std::chrono;
        constexpr auto kEvery = milliseconds(8);
        const auto process_cpu = [] {
            timespec ts{};
            ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
            return nanoseconds(seconds(ts.tv_sec)) + nanoseconds(ts.tv_nsec);
        };
        const unsigned most = static_cast<unsigned>(threads_.size());
        auto wall = steady_clock::now();
        auto cpu = process_cpu();
        std::unique_lock lock(mu_);
        while (!paced_out_) {
            pace_.wait_for(lock, kEvery);
            const auto wall_now = steady_clock::now();
            const auto cpu_now = process_cpu();
            const double busy_share = duration<double>(cpu_now - cpu).count() /
                                      (duration<double>(wall_now - wall).count() * cores_);
            wall = wall_now;
            cpu = cpu_now;
            const unsigned allowed = allowed_.load(std::memory_order_relaxed);
            if (busy_share < 0.85 && busy_.load(std::memory_order_relaxed) >= allowed && allowed < most) {
                allowed_.store(std::min(most, allowed + std::max(1u, cores_)), std::memory_order_relaxed);
                more_.notify_all();
            } else if (busy_share > 0.97 && allowed > cores_) {
                allowed_.store(allowed - 1, std::memory_order_relaxed);
            }
        }
    }

    // The rest of a folder's listing for a thread that waits for work (see walk_below).
    bool hand_over_rest(Job* job, UniqueFd dir, ListingPart part) {
        if (!wants_work()) return false;
        queue_piece(Piece{job, dir.release(), {}, part});
        return true;
    }

    // A subfolder for another thread, while one waits for work and none is queued for it.
    bool hand_over(Job* job, int parent_fd, const char* name) {
        if (!wants_work()) return false;
        // The taker opens the subfolder: on a cold cache that waits on the disk, and many
        // pieces handed over at once should not wait one after another here.
        const int parent = ::fcntl(parent_fd, F_DUPFD_CLOEXEC, 0);
        if (parent < 0) return false;
        queue_piece(Piece{job, parent, name, {}});
        return true;
    }

    // Queues a piece of a folder already begun, for a thread that waits for work.
    void queue_piece(Piece p) {
        p.job->pieces.fetch_add(1, std::memory_order_relaxed);
        {
            std::lock_guard lock(mu_);
            pieces_.push_back(std::move(p));
            queued_.store(pieces_.size(), std::memory_order_relaxed);
        }
        more_.notify_one();
    }

    void work() {
        std::unique_lock lock(mu_);
        for (;;) {
            Piece p{nullptr, -1, {}, {}};
            if (busy_.load(std::memory_order_relaxed) >= allowed_.load(std::memory_order_relaxed) &&
                (!pieces_.empty() || !folders_.empty())) {
                more_.wait(lock);  // work, but no walk more may run now
                continue;
            }
            if (!pieces_.empty()) {
                // Pieces of folders already begun first, so their sizes come sooner.
                p = std::move(pieces_.back());
                pieces_.pop_back();
                queued_.store(pieces_.size(), std::memory_order_relaxed);
            } else if (!folders_.empty()) {
                p.job = folders_.front();
                folders_.pop_front();
                if (stopped()) {
                    delete p.job;
                    continue;
                }
            } else if (closed_ && busy_.load(std::memory_order_relaxed) == 0) {
                more_.notify_all();
                return;
            } else {
                idle_.fetch_add(1, std::memory_order_relaxed);
                more_.wait(lock);
                idle_.fetch_sub(1, std::memory_order_relaxed);
                continue;
            }
            busy_.fetch_add(1, std::memory_order_relaxed);
            lock.unlock();
            run(std::move(p));
            lock.lock();
            busy_.fetch_sub(1, std::memory_order_relaxed);
        }
    }

    void run(Piece p) {
        struct Visitor {
            SizeCrew& crew;
            Job* job;
            FolderSize total;
            bool wants_rest() const { return crew.wants_work(); }
            bool take_rest(UniqueFd dir, ListingPart part, const std::string&) {
                return crew.hand_over_rest(job, std::move(dir), part);
            }
            bool visit(const WalkEntry& e) {
                if (e.kind == EntryKind::directory)
                    // d_name is NUL-terminated inside the walker's buffer.
                    return e.depth == 0 || !crew.hand_over(job, e.parent_fd, e.name.data());
                if (e.kind == EntryKind::regular && e.depth > 0) count_file(total, e);
                return false;
            }
        };
        Visitor v{*this, p.job, {}};
        constexpr unsigned kAnyDepth = std::numeric_limits<unsigned>::max();
        if (p.rest) {
            walk_below(UniqueFd(p.parent), std::string(), v, kAnyDepth, stop_, p.rest);
        } else if (p.parent >= 0) {
            const UniqueFd parent(p.parent);
            UniqueFd dir(::openat(parent.get(), p.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            walk_below(std::move(dir), std::string(), v, kAnyDepth, stop_);
        } else
            walk(p.job->path, v, kAnyDepth, stop_);
        p.job->size.fetch_add(v.total.size, std::memory_order_relaxed);
        p.job->shared.fetch_add(v.total.shared, std::memory_order_relaxed);
        if (p.job->pieces.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            if (!stopped())
                done_(std::move(p.job->path), FolderSize{p.job->size.load(std::memory_order_relaxed),
                                                         p.job->shared.load(std::memory_order_relaxed)});
            delete p.job;
        }
    }

    bool stopped() const { return stop_ && stop_->load(std::memory_order_relaxed); }

    const std::atomic<bool>* stop_;
    Done done_;
    std::mutex mu_;
    std::condition_variable more_;
    std::deque<Job*> folders_;
    std::vector<Piece> pieces_;
    std::condition_variable pace_;
    bool closed_ = false, paced_out_ = false;
    std::atomic<std::size_t> idle_{0}, queued_{0};
    std::atomic<unsigned> busy_{0}, allowed_{1};  // walks running, and how many may (see pace)
    const unsigned cores_;
    std::vector<std::thread> threads_;
    std::thread pacer_;
};

// Walks in flight at once: enough to keep a disk's queue busy while they wait on it.
unsigned walks_at_once() { return std::max(16u, 4u * std::max(1u, std::thread::hardware_concurrency())); }

}  // namespace

void measure_all(Host& host, std::vector<std::string> folders, StopFlag stop) {
    const auto cancelled = [&stop] { return stop->load(std::memory_order_relaxed); };
    SizeChannel channel;
    std::thread relay;
    try {
        relay = std::thread([&channel, &host, &stop, &cancelled] {
            const ScanTicket::OnThisThread mine(stop);
            ProjectSizeUpdate u;
            while (channel.receive(u))
                if (!cancelled()) host.emit("project-size-updated", to_json(u));
        });
    } catch (const std::system_error&) {
        // No thread to spare: the measuring threads emit themselves.
    }
    // However the measuring ends, the relay has emitted everything before this returns.
    struct JoinRelay {
        SizeChannel& channel;
        std::thread& relay;
        ~JoinRelay() {
            channel.close();
            if (relay.joinable()) relay.join();
        }
    } join_relay{channel, relay};
    std::mutex emit_mu;  // without a relay, one emitter at a time
    {
        SizeCrew crew(walks_at_once(), stop.get(), [&](std::string folder, FolderSize size) {
            ProjectSizeUpdate u;
            u.size = size.size;
            u.sharedSize = size.shared;
            u.nodeModulesPath = lossy_utf8(folder);
            u.sizeFormatted = format_size(u.size);
            if (relay.joinable()) return channel.send(std::move(u));
            std::lock_guard lock(emit_mu);
            if (!cancelled()) host.emit("project-size-updated", to_json(u));
        });
        for (std::string& f : folders) crew.add(std::move(f));
        crew.finish();
    }
}

}  // namespace sweepwell
