#pragma once
// The GTK application: put together step by step by run(), then run on the main thread.

#include <memory>
#include <stdexcept>
#include <string>

#include "shell/config.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/folder_chooser.hpp"
#include "shell/gtk/main_queue.hpp"
#include "shell/gtk/opener.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace sweepwell::shell::gtk {

// The shell could not start or run the application (no display, ...).
struct RunError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Application {
public:
    Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    ~Application();

    void register_opener();
    void register_folder_chooser();
    void register_settings_store();
    void install_command_handler();

    // Opens the window and runs the event loop until the application exits; then closes
    // the road to the main thread and writes the settings once more. Throws RunError.
    void run(const AppConfig& config);

private:
    static void on_activate(GtkApplication* app, void* data);
    void create_window(GtkApplication* app);
    void deliver_events(const std::string& script);

    const AppConfig* config_ = nullptr;
    std::shared_ptr<MainQueue> queue_;
    std::unique_ptr<Opener> opener_;
    std::unique_ptr<FolderChooser> chooser_;
    bool settings_store_ = false;
    std::shared_ptr<Host> host_;
    std::unique_ptr<Bridge> bridge_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

}  // namespace sweepwell::shell::gtk
