#pragma once
// Reads the entries of an open directory with getdents64, a fixed-size chunk at a time, in
// the order the file system lists them. The position after any entry can be kept as a
// small cookie and the reading resumed there later, on the same descriptor or a fresh one
// of the same directory, so a caller that walks deep trees need not keep listings in
// memory for the folders it has left for a while.

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace sweepwell {

class DirReader {
public:
    static constexpr std::size_t kChunk = 32768;

    DirReader() = default;
    // Reads `fd` (not owned) from its current position, normally the start.
    explicit DirReader(int fd) : fd_(fd) {}

    // The next entry ("." and ".." included), or null at the end or on a read error (see
    // failed()). The entry stays valid, d_name NUL-terminated, until the next call.
    const struct dirent64* next() {
        if (ended_ && cookie_ == end_) return nullptr;
        if (pos_ >= len_ && !fill()) return nullptr;
        const auto* d = reinterpret_cast<const struct dirent64*>(buf_.get() + pos_);
        pos_ += d->d_reclen;
        cookie_ = d->d_off;
        return d;
    }

    // Where reading resumes after the entry next() returned last.
    off64_t cookie() const { return cookie_; }

    // Continues on `fd` (not owned; may be a new descriptor of the same directory) just
    // after the entry whose cookie() was `cookie`. False when the position cannot be set.
    bool resume(int fd, off64_t cookie) {
        if (ended_ && cookie == end_) return false;  // nothing left before the end
        fd_ = fd;
        pos_ = len_ = 0;
        done_ = failed_ = false;
        cookie_ = cookie;
        if (::lseek64(fd, cookie, SEEK_SET) == static_cast<off64_t>(-1)) {
            failed_ = done_ = true;
            return false;
        }
        return true;
    }

    // True when entries after the one next() returned last are already read into the buffer
    // (and not cut off by end_at()).
    bool has_buffered() const {
        return pos_ < len_ && !(ended_ && cookie_ == end_);
    }

    // The cookie that splits the entries read ahead in two halves: the first half are
    // returned before it (none when only one is read ahead), the second half and all entries
    // not read yet come after it. Only when has_buffered().
    off64_t half_cookie() const {
        std::size_t n = 0;
        off64_t last = cookie_;
        for (std::size_t o = pos_; o < len_ && !(ended_ && last == end_); o += at(o)->d_reclen, ++n) last = at(o)->d_off;
        off64_t c = cookie_;
        std::size_t o = pos_;
        for (std::size_t i = 0; i < n / 2; ++i, o += at(o)->d_reclen) c = at(o)->d_off;
        return c;
    }

    // Ends reading after the entry whose cookie is `cookie` (one next() returned, or one
    // read ahead), for good: resume() keeps that end.
    void end_at(off64_t cookie) {
        end_ = cookie;
        ended_ = true;
    }
    // The cookie set by end_at(), if any.
    std::optional<off64_t> end() const { return ended_ ? std::optional<off64_t>(end_) : std::nullopt; }

    // Frees the chunk buffer; reading allocates a new one when needed.
    void release_buffer() {
        buf_.reset();
        pos_ = len_ = 0;
    }

    bool failed() const { return failed_; }

private:
    bool fill() {
        pos_ = len_ = 0;
        if (done_) return false;
        if (!buf_) buf_.reset(new char[kChunk]);
        for (;;) {
            const ssize_t n = ::getdents64(fd_, buf_.get(), kChunk);
            if (n > 0) {
                len_ = static_cast<std::size_t>(n);
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            failed_ = n < 0;
            done_ = true;
            return false;
        }
    }

    const struct dirent64* at(std::size_t offset) const {
        return reinterpret_cast<const struct dirent64*>(buf_.get() + offset);
    }

    int fd_ = -1;
    std::unique_ptr<char[]> buf_;
    std::size_t pos_ = 0, len_ = 0;
    off64_t cookie_ = 0, end_ = 0;
    bool done_ = false, failed_ = false, ended_ = false;
};

inline bool is_dot_or_dotdot(std::string_view name) { return name == "." || name == ".."; }

}  // namespace sweepwell
