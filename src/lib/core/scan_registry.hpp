#pragma once
// The node_modules folders that recent scans of this process reported, by the text the
// page knows them by. A deletion of a reported folder removes that very folder (the same
// device and inode) or nothing, however the path has changed since.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace sweepwell {

struct ReportedFolder {
    std::string native_path;  // the path as the scan walked it
    dev_t dev = 0;
    ino_t ino = 0;
    bool ambiguous = false;   // two folders of one scan share the text (bytes that are not UTF-8)
};

class ScanRegistry {
public:
    // Scans remembered; an older one is forgotten when a newer one begins.
    static constexpr std::size_t kScans = 4;
    // Folders remembered per scan; beyond that a scan's folders are deleted by the rules for
    // paths no scan reported.
    static constexpr std::size_t kFoldersPerScan = 1 << 18;

    class Scan {
    public:
        // Records the folder at `native_path` (its device and inode, read now, not following
        // a final link) under `text`. A folder that cannot be read is not recorded.
        void add(const std::string& text, const std::string& native_path);

    private:
        friend class ScanRegistry;
        std::mutex* mu_ = nullptr;
        std::unordered_map<std::string, ReportedFolder> folders_;
    };

    static ScanRegistry& instance();

    // A new scan, newest of all; it stays remembered after the handle is dropped.
    std::shared_ptr<Scan> begin_scan();

    // The folder the newest scan that reported `text` saw.
    std::optional<ReportedFolder> find(const std::string& text) const;

private:
    mutable std::mutex mu_;
    std::vector<std::shared_ptr<Scan>> scans_;  // oldest first
};

}  // namespace sweepwell
