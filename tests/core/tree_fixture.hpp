#pragma once
// Temporary folder trees for tests, and a host that records what the core emits.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/dispatch.hpp"

namespace sweepwell::test {

class TempTree {
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

    // Each creates missing parent folders.
    std::string dir(const std::string& rel);
    std::string file(const std::string& rel, const std::string& content = "");
    std::string file_of_size(const std::string& rel, std::size_t bytes);
    std::string symlink(const std::string& target, const std::string& rel);
    std::string hardlink(const std::string& existing_rel, const std::string& rel);
    void set_mtime(const std::string& rel, std::int64_t sec, long nsec);

    bool exists(const std::string& rel) const;  // without following links
    // Every path below the root, sorted, with its kind and size: to compare before/after.
    std::vector<std::string> listing() const;

private:
    std::string root_;
};

// Runs `fn` in a child process as an unprivileged user (when we are root), so that
// permission bits apply. Returns what `fn` returned, or nullopt if the child failed.
std::optional<std::string> as_unprivileged(const std::function<std::string()>& fn);
// Hands the tree to the unprivileged user, so it can work in it.
void give_to_unprivileged(const std::string& path);

struct Event {
    std::string name;
    std::string payload;
};

class RecordingHost : public Host {
public:
    void emit(std::string_view event, std::string payload_json) override;
    void choose_folder(FolderAnswer answer) override;

    std::vector<Event> events() const;
    std::vector<std::string> payloads(std::string_view name) const;

    // What choose_folder does with the answer; by default it is dropped unsent.
    std::function<void(FolderAnswer)> on_choose;
    // Called (outside the lock) after each event is recorded.
    std::function<void(const Event&)> on_event;

private:
    mutable std::mutex mu_;
    std::vector<Event> events_;
};

// Waits for a call's answer.
class AnswerSlot {
public:
    std::function<void(Answer)> reply();
    // The answer, or nullopt after `seconds`.
    std::optional<std::pair<bool, std::string>> wait(double seconds = 30);
    int times_answered() const;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    int count_ = 0;
    bool ok_ = false;
    std::string text_;
};

}  // namespace sweepwell::test
