#pragma once
// A depth-first, pre-order directory walker on openat/getdents64.
//
// Each directory is read whole before anything in it is visited, in the order the file
// system lists it. Children are opened relative to their parent's descriptor, so paths of
// any length and depth work. Symbolic links below the root are reported as links and
// never followed; a root that is a link is followed. Entries that cannot be read are
// skipped silently. At most kMaxOpen descriptors are held: deeper ancestors are closed and
// reopened through ".." (checked by device and inode) when the walk climbs back to them.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// Raw getdents64 records of one directory. Grows but never shrinks or zero-fills, so a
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
            const long n = syscall(SYS_getdents64, fd, mem_.get() + len_, cap_ - len_);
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

// Visitor: `bool visit(const WalkEntry&)`. For a directory, returning true descends into
// it (when `max_depth` allows); for other kinds the result is ignored.
template <class Visitor>
void walk(const std::string& root, Visitor& visitor,
          unsigned max_depth = std::numeric_limits<unsigned>::max()) {
    constexpr size_t kMaxOpen = 128;

    struct Frame {
        int fd;
        dev_t dev = 0;  // recorded when the descriptor is closed early
        ino_t ino = 0;
        detail::DirBuffer buf;
        size_t pos = 0;
        size_t path_len;  // length of `path` for this directory
    };

    struct stat st;
    const int root_fd = open_dir_path(root);
    if (root_fd < 0) {
        // Not a folder, or one that cannot be listed: the root alone is yielded.
        if (::stat(root.c_str(), &st) == 0) visitor.visit(WalkEntry{AT_FDCWD, root, detail::kind_of_mode(st.st_mode), 0, nullptr});
        return;
    }
    if (::fstat(root_fd, &st) != 0 || !visitor.visit(WalkEntry{AT_FDCWD, root, EntryKind::directory, 0, nullptr}) ||
        max_depth == 0) {
        ::close(root_fd);
        return;
    }

    std::string path = root;
    std::vector<Frame> stack;
    std::vector<detail::DirBuffer> spare;  // buffers of popped frames, reused
    size_t open_count = 1;
    size_t lowest_open = 0;  // frames below this index have their descriptor closed

    auto push = [&](int fd) {
        Frame f{fd, 0, 0, {}, 0, path.size()};
        if (!spare.empty()) {
            f.buf = std::move(spare.back());
            spare.pop_back();
        }
        detail::read_dir(fd, f.buf);
        stack.push_back(std::move(f));
    };
    push(root_fd);

    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.pos >= top.buf.size()) {
            // Leaving this directory: make sure the parent is open before closing it.
            const size_t idx = stack.size() - 1;
            if (idx > 0 && stack[idx - 1].fd < 0) {
                Frame& parent = stack[idx - 1];
                const int fd = ::openat(top.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                struct stat pst;
                if (fd >= 0 && ::fstat(fd, &pst) == 0 && pst.st_dev == parent.dev && pst.st_ino == parent.ino) {
                    parent.fd = fd;
                    ++open_count;
                } else {
                    if (fd >= 0) ::close(fd);
                    parent.pos = parent.buf.size();  // moved away meanwhile: abandon the rest
                }
                lowest_open = idx - 1;
            }
            ::close(top.fd);
            --open_count;
            spare.push_back(std::move(top.buf));
            stack.pop_back();
            if (!stack.empty()) path.resize(stack.back().path_len);
            continue;
        }

        auto* d = reinterpret_cast<detail::LinuxDirent64*>(top.buf.data() + top.pos);
        top.pos += d->d_reclen;
        const std::string_view name(d->d_name);
        if (name == "." || name == "..") continue;

        EntryKind kind;
        if (!detail::kind_of_dtype(d->d_type, kind)) {
            struct stat est;
            if (::fstatat(top.fd, d->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
            kind = detail::kind_of_mode(est.st_mode);
        }

        const unsigned depth = static_cast<unsigned>(stack.size());
        path.resize(top.path_len);
        const WalkEntry entry{top.fd, name, kind, depth, &path};
        const bool descend = visitor.visit(entry);
        if (kind != EntryKind::directory || !descend || depth >= max_depth) continue;

        const int fd = ::openat(top.fd, d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (path.empty() || path.back() != '/') path.push_back('/');
        path.append(name);
        ++open_count;
        if (open_count > kMaxOpen) {
            // Close the shallowest open ancestor; it is reopened through ".." on the way back.
            while (lowest_open < stack.size() && stack[lowest_open].fd < 0) ++lowest_open;
            if (lowest_open < stack.size()) {
                Frame& f = stack[lowest_open];
                struct stat fst;
                if (::fstat(f.fd, &fst) == 0) {
                    f.dev = fst.st_dev;
                    f.ino = fst.st_ino;
                } else {
                    f.pos = f.buf.size();  // cannot be found again: give up its remaining entries
                }
                ::close(stack[lowest_open].fd);
                stack[lowest_open].fd = -1;
                --open_count;
            }
        }
        push(fd);  // `top` may dangle after this
    }
}

}  // namespace sweepwell
