/*
 * Implements the test fixtures. TempTree builds files, folders and links by relative path inside a
 * private mkdtemp folder, throwing runtime_error with the errno text when a step fails; its
 * destructor restores folder permissions before removing the tree. as_unprivileged runs a function
 * in a forked child, dropped to the nobody user when running as root, and passes its string back
 * through a pipe; give_to_unprivileged hands a tree to the same uid. RecordingHost stores emitted
 * events under a mutex and forwards them to optional callbacks, and AnswerSlot keeps the latest
 * Answer and wakes waiters.
 */
#include "tree_fixture.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "core/dispatch.hpp"

namespace fs = std::filesystem;

namespace sweepwell::test {
namespace {

void must(bool ok, const std::string& what) {
    // Reads errno at throw time, so it must be called right after the call it checks.
    if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

void make_parents(const std::string& p) {
    std::error_code ec;
    // Errors are ignored here; the open, symlink or link that follows reports the failure.
    fs::create_directories(fs::path(p).parent_path(), ec);
}

uid_t unprivileged_uid() {
    const passwd* pw = ::getpwnam("nobody");
    // If there is no nobody entry, a fixed uid is used.
    return pw ? pw->pw_uid : 65534;
}

}  // namespace

TempTree::TempTree() {
    std::string tmpl = (fs::temp_directory_path() / "sweepwell-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX suffix in place, hence the writable tmpl.data().
    must(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    root_ = tmpl;
    ::chmod(root_.c_str(), 0755);
}

TempTree::~TempTree() {
    // Make everything writable again (tests take permissions away), then remove.
    std::error_code ec;
    // Errors and unreadable folders do not stop the loop; each real folder is made 0755 so the
    // removal can descend. Links are skipped so chmod never reaches outside the tree.
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    ::chmod(root_.c_str(), 0755);
    std::string cmd = "rm -rf '" + root_ + "'";
    // The path is quoted for the shell; remove_all runs only if rm reports failure.
    if (std::system(cmd.c_str()) != 0) fs::remove_all(root_, ec);
}

std::string TempTree::dir(const std::string& rel) {
    std::error_code ec;
    fs::create_directories(path(rel), ec);
    return path(rel);
}

std::string TempTree::file(const std::string& rel, const std::string& content) {
    const std::string p = path(rel);
    make_parents(p);
    // O_TRUNC makes a repeated call replace the content; open follows a link already at p.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    must(fd >= 0, "open " + p);
    // Any short write counts as failure.
    must(::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()), "write");
    ::close(fd);
    return p;
}

std::string TempTree::file_of_size(const std::string& rel, std::size_t bytes) {
    return file(rel, std::string(bytes, 'x'));
}

std::string TempTree::symlink(const std::string& target, const std::string& rel) {
    const std::string p = path(rel);
    make_parents(p);
    must(::symlink(target.c_str(), p.c_str()) == 0, "symlink " + p);
    return p;
}

std::string TempTree::hardlink(const std::string& existing_rel, const std::string& rel) {
    const std::string p = path(rel);
    make_parents(p);
    must(::link(path(existing_rel).c_str(), p.c_str()) == 0, "link " + p);
    return p;
}

void TempTree::set_mtime(const std::string& rel, std::int64_t sec, long nsec) {
    // Sets access and modification time alike; AT_SYMLINK_NOFOLLOW changes a link itself.
    timespec ts[2] = {{sec, nsec}, {sec, nsec}};
    must(::utimensat(AT_FDCWD, path(rel).c_str(), ts, AT_SYMLINK_NOFOLLOW) == 0, "utimensat");
}

bool TempTree::exists(const std::string& rel) const {
    struct stat st;
    // lstat, so a dangling link still counts as existing.
    return ::lstat(path(rel).c_str(), &st) == 0;
}

std::vector<std::string> TempTree::listing() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st;
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        // The path is relative to the root and starts with "/"; the mode includes the type bits.
        // Folders report size 0, so listings compare across file systems.
        out.push_back(it->path().string().substr(root_.size()) + " mode=" + std::to_string(st.st_mode) +
                      " size=" + std::to_string(S_ISDIR(st.st_mode) ? 0 : st.st_size));
    }
    // Sorting removes the dependence on directory iteration order.
    std::sort(out.begin(), out.end());
    return out;
}

void give_to_unprivileged(const std::string& path) {
    if (::getuid() != 0) return;
    const std::string cmd = "chown -R " + std::to_string(unprivileged_uid()) + " '" + path + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("chown failed");
}

std::optional<std::string> as_unprivileged(const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::close(fds[0]);
        if (::getuid() == 0) {
            const uid_t uid = unprivileged_uid();
            // Groups, then gid, then uid: once the uid is dropped the child could no longer change
            // its groups. Exit status 3 marks this failure.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
                ::_exit(3);
        }
        // fn's side effects stay in the child; only its returned string reaches the parent.
        const std::string result = fn();
        const ssize_t n = ::write(fds[1], result.data(), result.size());
        ::_exit(n == static_cast<ssize_t>(result.size()) ? 0 : 4);
    }
    ::close(fds[1]);
    std::string result;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A signal or any nonzero exit, such as 3 or 4, gives nullopt.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return result;
}

void RecordingHost::emit(std::string_view event, std::string payload_json) {
    Event e{std::string(event), std::move(payload_json)};
    {
        std::lock_guard lock(mu_);
        events_.push_back(e);
    }
    // on_event runs after the lock is released, so it may call events() without deadlocking.
    if (on_event) on_event(e);
}

void RecordingHost::choose_folder(FolderAnswer answer) {
    if (on_choose) on_choose(std::move(answer));
}

std::vector<Event> RecordingHost::events() const {
    std::lock_guard lock(mu_);
    // Returns a copy, so callers can iterate without holding the lock.
    return events_;
}

std::vector<std::string> RecordingHost::payloads(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& e : events())
        if (e.name == name) out.push_back(e.payload);
    return out;
}

std::function<void(Answer)> AnswerSlot::reply() {
    // The lambda holds this, so the slot must outlive every call of it; each call bumps the count
    // and overwrites the earlier answer.
    return [this](Answer a) {
        std::lock_guard lock(mu_);
        ++count_;
        ok_ = a.ok;
        text_ = a.text;
        cv_.notify_all();
    };
}

std::optional<std::pair<bool, std::string>> AnswerSlot::wait(double seconds) {
    std::unique_lock lock(mu_);
    // The predicate also covers a reply that arrived before wait began, and spurious wakeups.
    if (!cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return count_ > 0; })) return std::nullopt;
    return std::make_pair(ok_, text_);
}

int AnswerSlot::times_answered() const {
    std::lock_guard lock(mu_);
    return count_;
}

}  // namespace sweepwell::test
