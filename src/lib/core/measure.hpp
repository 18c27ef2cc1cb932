#pragma once
// Size measurement: every found node_modules folder measured once, many walks at a time on
// threads of its own, each result relayed to the page the moment it is known.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host.hpp"
#include "scan_cancel.hpp"

namespace sweepwell {

struct FolderSize {
    std::uint64_t size = 0;    // apparent bytes of the regular files
    std::uint64_t shared = 0;  // the part of `size` in files with more than one link
};

// Apparent bytes of the regular files below `folder`: no pruning, links not followed,
// each hard link counted. Unreadable parts count 0. Gives up (with what it has) once
// `stop` reads true.
FolderSize measure_folder(const std::string& folder, const std::atomic<bool>* stop = nullptr);
inline std::uint64_t calculate_dir_size(const std::string& folder) { return measure_folder(folder).size; }

// "512 B", "1.2 KB", "1024.0 KB", "3.4 GB": one decimal, ties to even on the exact value.
std::string format_size(std::uint64_t bytes);

// Lowers the CPU priority of the calling thread while a scan runs on it, so that the window
// and the web view keep drawing while the scan saturates the cores.
class ScanPriority {
public:
    ScanPriority();
    ~ScanPriority();
    ScanPriority(const ScanPriority&) = delete;
    ScanPriority& operator=(const ScanPriority&) = delete;

private:
    std::optional<int> previous_;
};

// Measures every folder and emits one "project-size-updated" per folder, in order of
// completion, from one relay thread. Returns after the last of them was emitted. Once
// `stop` reads true, nothing more is emitted and the work ends within one entry.
void measure_all(Host& host, std::vector<std::string> folders, StopFlag stop);
inline void measure_all(Host& host, std::vector<std::string> folders, const ScanTicket& ticket) {
    measure_all(host, std::move(folders), ticket.stop_flag());
}

}  // namespace sweepwell
