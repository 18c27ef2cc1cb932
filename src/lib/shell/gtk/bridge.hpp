#pragma once
// The page's side door into the native program: one script message handler with reply,
// named "sweepwell". Calls are {cmd, args}; every reply is a string of JSON, either
// {"ok": <result>} or {"error": "<text>"}. The wire protocol is docs/bridge.md.

#include <memory>
#include <string>

#include "core/host.hpp"
#include "shell/config.hpp"
#include "shell/gtk/folder_chooser.hpp"
#include "shell/gtk/main_queue.hpp"
#include "shell/gtk/opener.hpp"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _GtkWindow GtkWindow;

namespace sweepwell::shell::gtk {

inline constexpr const char* message_handler_name = "sweepwell";

// What the core sees of the shell: events go through the main queue; the chooser is
// shown on the main thread.
class GtkHost final : public Host {
public:
    GtkHost(std::shared_ptr<MainQueue> queue, FolderChooser& chooser)
        : queue_(std::move(queue)), chooser_(chooser) {}

    void emit(std::string_view event, std::string payload_json) override;
    void choose_folder(FolderAnswer answer) override;

private:
    std::shared_ptr<MainQueue> queue_;
    FolderChooser& chooser_;  // used on the main thread only, while the loop runs
};

class Bridge {
public:
    Bridge(std::shared_ptr<MainQueue> queue, std::shared_ptr<Host> host, const Opener& opener);

    // Registers the handler on `manager` and adds the document-start scripts (the version
    // and the link interception). `config` must outlive the bridge.
    void attach(WebKitUserContentManager* manager, const AppConfig& config);

    void set_window(GtkWindow* window) { window_ = window; }

private:
    struct Call;
    static int on_message(WebKitUserContentManager*, void* message, void* reply, void* data);
    void handle(std::unique_ptr<Call> call);

    const AppConfig* config_ = nullptr;
    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<Host> host_;
    const Opener& opener_;
    GtkWindow* window_ = nullptr;
};

}  // namespace sweepwell::shell::gtk
