#pragma once
// What the core needs from whatever carries it: the GTK shell, or the headless driver.
// Nothing here knows of a window toolkit.

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sweepwell {

// The sending end of a folder choice: a one-shot promise. Exactly one answer is ever
// sent; when it is dropped without sending, the waiting command learns that the channel
// closed. Move-only, safe to hand to any thread.
class FolderAnswer {
public:
    using Value = std::optional<std::string>;
    explicit FolderAnswer(std::promise<Value> promise) : promise_(std::move(promise)) {}
    FolderAnswer(FolderAnswer&&) noexcept = default;
    FolderAnswer& operator=(FolderAnswer&&) noexcept = default;
    FolderAnswer(const FolderAnswer&) = delete;
    FolderAnswer& operator=(const FolderAnswer&) = delete;

    // `native_path` is the chosen folder as the file system spells it (any bytes);
    // nullopt means the user cancelled. Later calls are ignored.
    void send(Value native_path) {
        if (sent_) return;
        sent_ = true;
        try {
            promise_.set_value(std::move(native_path));
        } catch (const std::future_error&) {
            // moved from: nothing to answer
        }
    }

private:
    std::promise<Value> promise_;  // dropped unset: the future reports a broken promise
    bool sent_ = false;
};

class Host {
public:
    virtual ~Host() = default;

    // Delivers an event to every listener of the application. Called from any thread;
    // `payload_json` is compact JSON text ("null" for none). Failures are swallowed.
    //
    // Ordering promise, which the core relies on: events emitted by one thread reach the
    // page in the order they were emitted, and every event a command emitted before it
    // answered reaches the page before that answer. A scan's threads queue their events,
    // and the thread that runs the command emits all of them, then "scan-complete"; so a
    // page sees a scan's events in the order the contract gives, and its answer last.
    virtual void emit(std::string_view event, std::string payload_json) = 0;

    // Shows the native folder chooser (select one folder, may create folders, no title,
    // no start folder, no parent) and returns at once. `answer` is sent from a thread
    // other than the caller's; dropping it unsent (e.g. the event loop has ended)
    // makes the command fail with "receiving on a closed channel".
    virtual void choose_folder(FolderAnswer answer) = 0;
};

}  // namespace sweepwell
