#pragma once
// What the core needs from whatever carries it: the GTK shell, or the headless driver.
// Nothing here knows of a window toolkit.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sweepwell {

// The sending end of a folder choice. Exactly one answer is ever sent; when the last
// owner drops it without sending, the waiting command learns that the channel closed.
// Move-only, safe to hand to any thread.
class FolderAnswer {
public:
    struct State;
    explicit FolderAnswer(std::shared_ptr<State> state);
    FolderAnswer(FolderAnswer&&) noexcept;
    FolderAnswer& operator=(FolderAnswer&&) noexcept;
    FolderAnswer(const FolderAnswer&) = delete;
    FolderAnswer& operator=(const FolderAnswer&) = delete;
    ~FolderAnswer();

    // `native_path` is the chosen folder as the file system spells it (any bytes);
    // nullopt means the user cancelled. Later calls are ignored.
    void send(std::optional<std::string> native_path);

private:
    std::shared_ptr<State> state_;
};

class Host {
public:
    virtual ~Host() = default;

    // Delivers an event to every listener of the application. Called from any thread;
    // `payload_json` is compact JSON text ("null" for none). Events of one thread must
    // reach the page in the order they were emitted. Failures are swallowed.
    virtual void emit(std::string_view event, std::string payload_json) = 0;

    // Shows the native folder chooser (select one folder, may create folders, no title,
    // no start folder, no parent) and returns at once. `answer` is sent from a thread
    // other than the caller's; dropping it unsent (e.g. the event loop has ended)
    // makes the command fail with "receiving on a closed channel".
    virtual void choose_folder(FolderAnswer answer) = 0;
};

}  // namespace sweepwell
