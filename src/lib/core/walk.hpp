#pragma once
// A depth-first, pre-order directory walker on openat/getdents64.
//
// Entries are visited in the order the file system lists them. Children are opened
// relative to their parent's descriptor, so paths of any length and depth work. Symbolic links below the root are reported as links and
// never followed; a root that is a link is followed. Entries that cannot be read are
// skipped silently. At most kMaxOpen descriptors are held: deeper ancestors are closed and
// reopened through ".." (checked by device and inode) when the walk climbs back to them.

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dir_reader.hpp"
#include "unique_fd.hpp"

namespace sweepwell {

enum class EntryKind : std::uint8_t { directory, regular, symlink, other };

struct WalkEntry {
    int parent_fd;               // open directory that holds the entry (AT_FDCWD for the root)
    std::string_view name;       // name relative to parent_fd (the whole root path for the root)
    EntryKind kind;
    unsigned depth;              // the root is 0
    const std::string* dir_path; // path of the directory holding the entry; null for the root

    // The entry's whole path: the parent's path joined with the name.
    std::string path() const {
        if (!dir_path) return std::string(name);
        std::string p = *dir_path;
        if (p.empty() || p.back() != '/') p.push_back('/');
        p.append(name);
        return p;
    }
};

namespace detail {

using LinuxDirent64 = struct dirent64;

// Raw getdents64 records of one whole directory, for the removal, which lists a folder
// completely before it changes it. Grows but never shrinks or zero-fills, so a
// walk reuses a few buffers for every folder it reads.
class DirBuffer {
public:
    char* data() { return mem_.get(); }
    size_t size() const { return len_; }

    // Reads every entry of `fd`. False when nothing could be read.
    bool read(int fd) {
        len_ = 0;
        for (;;) {
            if (cap_ - len_ < 16384) grow();
            const ssize_t n = ::getdents64(fd, mem_.get() + len_, cap_ - len_);
            if (n < 0) {
                if (errno == EINTR) continue;
                return len_ > 0;  // keep what was read before the error
            }
            if (n == 0) return true;
            len_ += static_cast<size_t>(n);
        }
    }

private:
    void grow() {
        const size_t cap = cap_ ? cap_ * 2 : 32768;
        std::unique_ptr<char[]> mem(new char[cap]);
        if (len_) std::memcpy(mem.get(), mem_.get(), len_);
        mem_ = std::move(mem);
        cap_ = cap;
    }
    std::unique_ptr<char[]> mem_;
    size_t cap_ = 0, len_ = 0;
};

inline bool read_dir(int fd, DirBuffer& buf) { return buf.read(fd); }

inline EntryKind kind_of_mode(mode_t m) {
    if (S_ISDIR(m)) return EntryKind::directory;
    if (S_ISREG(m)) return EntryKind::regular;
    if (S_ISLNK(m)) return EntryKind::symlink;
    return EntryKind::other;
}

inline bool kind_of_dtype(unsigned char t, EntryKind& k) {
    switch (t) {
        case DT_DIR: k = EntryKind::directory; return true;
        case DT_REG: k = EntryKind::regular; return true;
        case DT_LNK: k = EntryKind::symlink; return true;
        case DT_UNKNOWN: return false;
        default: k = EntryKind::other; return true;
    }
}

}  // namespace detail

// Opens the folder that holds the last component of `path`, resolving one component at a
// time when the whole text is too long for the kernel (PATH_MAX). `name` receives the last
// component. Returns -1 on failure (errno set). Links on the way are followed, as the
// kernel would.
inline int open_parent(const std::string& path, std::string& name) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    const size_t slash = path.rfind('/', end - 1);
    std::string parent;
    if (slash == std::string::npos) {
        parent = ".";
        name = path.substr(0, end);
    } else {
        parent = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1, end - slash - 1);
    }
    int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENAMETOOLONG) return fd;
    fd = ::open(parent[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    size_t i = 0;
    while (fd >= 0 && i < parent.size()) {
        const size_t next = parent.find('/', i);
        const size_t stop = next == std::string::npos ? parent.size() : next;
        if (stop > i) {
            const std::string comp = parent.substr(i, stop - i);
            const int child = ::openat(fd, comp.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = child;
        }
        i = stop + 1;
    }
    return fd;
}

// Opens `path` as a folder, following a final link; works past PATH_MAX.
inline int open_dir_path(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENAMETOOLONG) return fd;
    std::string name;
    const int parent = open_parent(path, name);
    if (parent < 0) return -1;
    fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(parent);
    return fd;
}

// A part of a folder's listing: the entries after the cookie `from`, up to and including the
// one whose cookie is `to` (without `to`, up to the end).
struct ListingPart {
    off64_t from;
    std::optional<off64_t> to;
};

// Whether a folder on the file system of `fd` can be read on from a getdents64 cookie
// through another descriptor. Only file systems known to keep such cookies: on others (some
// FUSE file systems give no usable cookie at all) a rest read from a cookie could repeat
// or miss entries.
inline bool rest_can_be_sought(int fd) {
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
        case TMPFS_MAGIC:
            return true;
        default:
            return false;
    }
}

// Visitor: `bool visit(const WalkEntry&)`. For a directory, returning true descends into
// it (when `max_depth` allows); for other kinds the result is ignored. The walk ends early,
// within one entry, once `stop` (when given) reads true. An exception from the visitor
// leaves the walk with every descriptor it opened closed.
//
// Memory does not grow with the tree's width and only by a few dozen bytes per level with
// its depth: a folder whose descriptor was closed keeps only its reading position (a
// getdents64 cookie) and its identity, and is read on from there when the walk comes back.
// Walks below the open folder `dir` as walk() walks below its root, taking `dir_path` as
// the folder's path for WalkEntry::path(); the folder itself is not yielded (its entries
// come at depth 1). For a caller that opened the folder itself, e.g. to hand a subfolder
// to another thread without a second lookup by path. With `part`, only that part of the
// folder's listing is walked (see give_rest below).
//
// Giving work away: a visitor that has `bool wants_rest()` and
// `bool take_rest(UniqueFd dir, ListingPart part, const std::string& dir_path)` is asked, at every
// folder the walk meets, whether it wants to give part of the walk to someone else. When
// it does, the shallowest open folder of the walk with entries read ahead is split: a new
// descriptor of it and the part after the cookie halfway through the entries this walk has
// read but not yet taken are offered. If take_rest() accepts, this walk stops at that
// cookie; the taker walks the rest (the second half and all not read yet, up to where this
// walk was to stop in that folder) with walk_below(dir, dir_path, ..., part). So a walk
// gives away about half of the largest piece it knows of in one hand-over, not one subfolder
// at a time. Only for file systems whose directory cookies can be sought to (see
// rest_can_be_sought).
template <class Visitor>
void walk_below(UniqueFd dir, const std::string& dir_path, Visitor& visitor,
                unsigned max_depth = std::numeric_limits<unsigned>::max(),
                const std::atomic<bool>* stop = nullptr, std::optional<ListingPart> part = std::nullopt) {
    constexpr size_t kMaxOpen = 128;

    struct Frame {
        UniqueFd fd;
        DirReader reader;
        dev_t dev = 0;  // recorded when the descriptor is closed early; 0/0 when unknown
        ino_t ino = 0;
        size_t path_len;  // length of `path` for this directory
    };

    if (!dir || max_depth == 0) return;
    std::string path = dir_path;
    std::vector<Frame> stack;
    size_t open_count = 1;
    size_t lowest_open = 0;  // frames below this index have their descriptor closed

    auto push = [&](UniqueFd fd) {
        DirReader reader(fd.get());
        stack.push_back(Frame{std::move(fd), std::move(reader), 0, 0, path.size()});
    };
    push(std::move(dir));
    if (part) {
        if (!stack.back().reader.resume(stack.back().fd.get(), part->from)) return;
        if (part->to) stack.back().reader.end_at(*part->to);
    }

    // Offers the second half of what is left of the shallowest open folder with entries read
    // ahead (see above); this walk reads that folder up to the half only.
    constexpr bool kGivesRests = requires { visitor.wants_rest(); };
    auto give_rest = [&] {
        if constexpr (kGivesRests) {
            for (Frame& f : stack) {
                if (!f.fd || !f.reader.has_buffered() || !rest_can_be_sought(f.fd.get())) continue;
                // A descriptor of its own, not a duplicate: the taker moves its reading
                // position, and another part of the same folder may be given away later.
                UniqueFd copy(::openat(f.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                if (!copy) return;
                const off64_t half = f.reader.half_cookie();
                if (visitor.take_rest(std::move(copy), ListingPart{half, f.reader.end()}, path.substr(0, f.path_len)))
                    f.reader.end_at(half);
                return;
            }
        }
    };

    // Closes the shallowest open ancestor of the top folder; it is reopened through ".." on
    // the way back and read on from its cookie. False when none but the top is open.
    auto close_shallowest = [&] {
        while (lowest_open + 1 < stack.size() && !stack[lowest_open].fd) ++lowest_open;
        if (lowest_open + 1 >= stack.size()) return false;
        Frame& f = stack[lowest_open];
        struct stat fst;
        if (::fstat(f.fd.get(), &fst) == 0) {
            f.dev = fst.st_dev;
            f.ino = fst.st_ino;
        }
        f.fd.reset();
        f.reader.release_buffer();
        --open_count;
        return true;
    };

    while (!stack.empty()) {
        if (stop && stop->load(std::memory_order_relaxed)) return;
        Frame& top = stack.back();
        const struct dirent64* d = top.reader.next();
        if (!d) {
            // Leaving this directory: make sure the parent is open before closing it.
            const size_t idx = stack.size() - 1;
            if (idx > 0 && !stack[idx - 1].fd) {
                Frame& parent = stack[idx - 1];
                UniqueFd fd(::openat(top.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                struct stat pst;
                if (fd && ::fstat(fd.get(), &pst) == 0 && pst.st_dev == parent.dev && pst.st_ino == parent.ino &&
                    parent.reader.resume(fd.get(), parent.reader.cookie())) {
                    parent.fd = std::move(fd);
                    ++open_count;
                } else {
                    parent.reader = DirReader();  // moved away meanwhile: abandon the rest
                }
                lowest_open = idx - 1;
            }
            if (top.fd) --open_count;
            stack.pop_back();
            if (!stack.empty()) path.resize(stack.back().path_len);
            continue;
        }

        const std::string_view name(d->d_name);
        if (is_dot_or_dotdot(name)) continue;

        EntryKind kind;
        if (!detail::kind_of_dtype(d->d_type, kind)) {
            struct stat est;
            if (::fstatat(top.fd.get(), d->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
            kind = detail::kind_of_mode(est.st_mode);
        }

        if constexpr (kGivesRests) {
            if (kind == EntryKind::directory && visitor.wants_rest()) give_rest();
        }

        const unsigned depth = static_cast<unsigned>(stack.size());
        path.resize(top.path_len);
        const WalkEntry entry{top.fd.get(), name, kind, depth, &path};
        const bool descend = visitor.visit(entry);
        if (kind != EntryKind::directory || !descend || depth >= max_depth) continue;

        UniqueFd fd(::openat(top.fd.get(), d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Out of descriptors (a low limit, or many walks at once): give back an ancestor's and
        // try again rather than lose the folder's whole subtree.
        while (!fd && (errno == EMFILE || errno == ENFILE) && close_shallowest())
            fd.reset(::openat(top.fd.get(), d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) continue;
        if (path.empty() || path.back() != '/') path.push_back('/');
        path.append(name);
        ++open_count;
        if (open_count > kMaxOpen) close_shallowest();
        push(std::move(fd));  // `top` and `d` may dangle after this
    }
}

template <class Visitor>
void walk(const std::string& root, Visitor& visitor,
          unsigned max_depth = std::numeric_limits<unsigned>::max(),
          const std::atomic<bool>* stop = nullptr) {
    struct stat st;
    UniqueFd root_fd(open_dir_path(root));
    if (!root_fd) {
        // Not a folder, or one that cannot be listed: the root alone is yielded.
        if (::stat(root.c_str(), &st) == 0) visitor.visit(WalkEntry{AT_FDCWD, root, detail::kind_of_mode(st.st_mode), 0, nullptr});
        return;
    }
    if (::fstat(root_fd.get(), &st) != 0 ||
        !visitor.visit(WalkEntry{AT_FDCWD, root, EntryKind::directory, 0, nullptr}) || max_depth == 0)
        return;

    walk_below(std::move(root_fd), root, visitor, max_depth, stop);
}

}  // namespace sweepwell
