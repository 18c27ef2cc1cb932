/*
 * Records each reported folder's device and inode under its text, in per-scan maps that all share
 * the registry's one mutex, which each Scan reaches through mu_. At most kScans scans are kept,
 * the oldest dropped first, and find searches newest first.
 */
#include "scan_registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "unique_fd.hpp"
#include "walk.hpp"

namespace sweepwell {
namespace {

// lstat for paths of any length.
bool identity_of(const std::string& path, struct stat& st) {
    if (::lstat(path.c_str(), &st) == 0) return true;
    if (errno != ENAMETOOLONG) return false;
    std::string name;
    const UniqueFd parent(open_parent(path, name));
    return parent && ::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

void ScanRegistry::Scan::add(const std::string& text, const std::string& native_path) {
    struct stat st;
    // The lstat runs before the lock is taken, so no file system call holds the registry mutex.
    if (!identity_of(native_path, st) || !S_ISDIR(st.st_mode)) return;
    std::lock_guard lock(*mu_);
    if (folders_.size() >= kFoldersPerScan) return;
    auto [it, fresh] = folders_.try_emplace(text, ReportedFolder{native_path, st.st_dev, st.st_ino, false});
    // The first entry for a text keeps its device and inode; a later, different path only marks it
    // ambiguous.
    if (!fresh && it->second.native_path != native_path) it->second.ambiguous = true;
}

ScanRegistry& ScanRegistry::instance() {
    static ScanRegistry registry;
    return registry;
}

std::shared_ptr<ScanRegistry::Scan> ScanRegistry::begin_scan() {
    auto scan = std::make_shared<Scan>();
    scan->mu_ = &mu_;
    std::lock_guard lock(mu_);
    if (scans_.size() >= kScans) scans_.erase(scans_.begin());
    scans_.push_back(scan);
    return scan;
}

std::optional<ReportedFolder> ScanRegistry::find(const std::string& text) const {
    std::lock_guard lock(mu_);
    for (auto it = scans_.rbegin(); it != scans_.rend(); ++it) {
        const auto hit = (*it)->folders_.find(text);
        if (hit != (*it)->folders_.end()) return hit->second;
    }
    return std::nullopt;
}

}  // namespace sweepwell
