#pragma once
// The GTK application: put together step by step by run(), then run on the main thread.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "shell/config.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/folder_chooser.hpp"
#include "shell/gtk/main_queue.hpp"
#include "shell/gtk/opener.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _GFile GFile;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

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
    //
    // One instance per user session: when another one already runs, this one hands it
    // `folder` (or just asks it to show its window) and returns at once.
    void run(const AppConfig& config, const std::optional<std::string>& folder);

private:
    static void on_activate(GtkApplication* app, void* data);
    static void on_open(GtkApplication* app, GFile** files, int count, const char* hint, void* data);
    void create_window(GtkApplication* app);
    void present();
    void open_folder(const std::string& folder);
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
    // Outlives the view: WebKit finishes a request that closed the view (a WebDriver
    // "close window", say) on the context's objects after the view is gone. Released
    // once the event loop has ended.
    WebKitWebContext* web_context_ = nullptr;
    bool page_loaded_ = false;
};

}  // namespace sweepwell::shell::gtk
