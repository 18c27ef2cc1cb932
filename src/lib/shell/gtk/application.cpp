#include "shell/gtk/application.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dispatch.hpp"
#include "core/records.hpp"
#include "core/settings_store.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/scheme.hpp"
#include "shell/gtk/web_view_tuning.hpp"

namespace sweepwell::shell::gtk {

namespace {

// True for the program's own origin and anything below it.
bool own_page(std::string_view target, std::string_view origin) {
    if (!target.starts_with(origin)) return false;
    const std::string_view rest = target.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// The view stays on the program's own pages: every other navigation (about:blank and
// data: included, which would leave the window blank until a restart) and every request
// for a new window is refused. Links meant for the browser go through the opener.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    const auto* config = static_cast<const AppConfig*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (own_page(uri ? uri : "", config->page_origin())) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

bool editing_action(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            return true;
        default:
            return false;
    }
}

// The web view's own menu (Back, Forward, Reload, Inspect...) would let a user restart the
// page under a running scan. Only text editing is offered: on a text field or a selection
// the menu keeps its clipboard items; anywhere else no menu opens.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
    if (!webkit_hit_test_result_context_is_editable(hit) && !webkit_hit_test_result_context_is_selection(hit)) {
        return TRUE;
    }
    std::vector<WebKitContextMenuItem*> items;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
        items.push_back(static_cast<WebKitContextMenuItem*>(item->data));
    }
    bool separator_allowed = false;  // none first, none doubled
    WebKitContextMenuItem* last_separator = nullptr;
    for (WebKitContextMenuItem* item : items) {
        if (webkit_context_menu_item_is_separator(item)) {
            if (separator_allowed) {
                separator_allowed = false;
                last_separator = item;
            } else {
                webkit_context_menu_remove(menu, item);
            }
        } else if (editing_action(webkit_context_menu_item_get_stock_action(item))) {
            separator_allowed = true;
            last_separator = nullptr;
        } else {
            webkit_context_menu_remove(menu, item);
        }
    }
    if (last_separator) webkit_context_menu_remove(menu, last_separator);
    return webkit_context_menu_get_n_items(menu) == 0;
}

// A folder handed over on the command line becomes the remembered root, so the page's
// usual start-up (read the settings, scan the root) scans it.
void remember_root(const std::string& folder) {
    sweepwell::AppConfig settings;
    settings.lastScanPath = folder;
    const Result<void> saved = sweepwell::save_config(settings);
    if (!saved) {
        std::fprintf(stderr, "sweepwell: could not remember %s: %s\n", folder.c_str(), saved.error().text().c_str());
    }
}

#ifdef SWEEPWELL_AUTOMATION
// WebKitWebDriver starts the program with WEBKIT_INSPECTOR_SERVER set and then asks it,
// through the automation session, for the view to drive: that is always our one view.
bool driven_by_webdriver() {
    const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
    return server && *server;
}

WebKitWebView* hand_over_view(WebKitAutomationSession*, gpointer view) { return static_cast<WebKitWebView*>(view); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Sweepwell");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(hand_over_view), view);
}
#endif

}  // namespace

Application::Application()
    : queue_(std::make_shared<MainQueue>([this](const std::string& script) { deliver_events(script); },
                                         std::chrono::milliseconds(16))) {}

Application::~Application() = default;

void Application::register_opener() { opener_ = std::make_unique<Opener>(); }

void Application::register_folder_chooser() { chooser_ = std::make_unique<FolderChooser>(); }

// The store itself belongs to the core (it opens on the first settings command); the shell's
// part is the write at exit, done in run().
void Application::register_settings_store() { settings_store_ = true; }

void Application::install_command_handler() {
    host_ = std::make_shared<GtkHost>(queue_, *chooser_);
    bridge_ = std::make_unique<Bridge>(queue_, host_, *opener_);
}

void Application::deliver_events(const std::string& script) {
    if (!view_) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void Application::on_activate(GtkApplication* app, void* data) {
    auto* self = static_cast<Application*>(data);
    if (self->window_) {
        self->present();
    } else {
        self->create_window(app);
    }
}

// A folder from this launch's command line (before any window), or from a later launch
// that handed it over (the window is then up).
void Application::on_open(GtkApplication* app, GFile** files, int count, const char*, void* data) {
    auto* self = static_cast<Application*>(data);
    std::optional<std::string> folder;
    if (count > 0) {
        if (g_char_ptr path{g_file_get_path(files[0])}) folder = path.get();
    }
    if (!self->window_) {
        if (folder) remember_root(*folder);
        self->create_window(app);
        return;
    }
    self->present();
    if (folder) self->open_folder(*folder);
}

void Application::present() {
    if (window_) gtk_window_present(GTK_WINDOW(window_));
}

void Application::open_folder(const std::string& folder) {
    if (page_loaded_) {
        queue_->post_event("open-folder", nlohmann::json{{"path", folder}}.dump(
                                              -1, ' ', false, nlohmann::json::error_handler_t::replace));
    } else {
        // The page has not started yet: it will read the root from the settings.
        remember_root(folder);
    }
}

void Application::create_window(GtkApplication* app) {
    const AppConfig& config = *config_;
    const WindowConfig& look = config.window;

    web_context_ = new_web_context();
    WebKitWebContext* context = web_context_;
    register_page_scheme(context, config);

    opener_->allow_schemes(config.opener_schemes);
    auto manager = g_object_ptr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    bridge_->attach(manager.get(), config);
    announce_rendering(manager.get(), gpu_compositing());

    bool automated = false;
#ifdef SWEEPWELL_AUTOMATION
    automated = driven_by_webdriver();
#endif
    WebKitSettings* settings = webkit_settings_new();
    tune_settings(settings);
#ifdef SWEEPWELL_AUTOMATION
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              manager.get(), "settings", settings, "is-controlled-by-automation",
                                              automated, nullptr));
    g_object_unref(settings);
    view_ = WEBKIT_WEB_VIEW(view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), const_cast<AppConfig*>(&config));
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         static_cast<Application*>(data)->page_loaded_ = event == WEBKIT_LOAD_FINISHED;
                     }),
                     this);
    // The page starts loading before the window is put together.
    webkit_web_view_load_uri(view_, config.start_url().c_str());

#ifdef SWEEPWELL_AUTOMATION
    if (automated) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view_);
    }
#endif

    window_ = gtk_application_window_new(app);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_widget_set_name(window_, look.label.c_str());
    gtk_window_set_role(window, look.label.c_str());
    gtk_window_set_title(window, look.title.c_str());
    gtk_window_set_default_size(window, look.width, look.height);
    gtk_window_set_resizable(window, look.resizable);
    GdkGeometry geometry{};
    geometry.min_width = look.min_width;
    geometry.min_height = look.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);

    auto icon = g_object_ptr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
        config.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, config.icon_size, config.icon_size,
        config.icon_size * 4, nullptr, nullptr));
    gtk_window_set_icon(window, icon.get());

    paint_page_background(window_, view_);

    // Ctrl+W and Ctrl+Q close the window, which ends the application.
    GSimpleAction* close = g_simple_action_new("close", nullptr);
    g_signal_connect_swapped(close, "activate", G_CALLBACK(gtk_window_close), window);
    g_action_map_add_action(G_ACTION_MAP(window_), G_ACTION(close));
    g_object_unref(close);

    gtk_container_add(GTK_CONTAINER(window_), view);
    bridge_->set_window(window);
    // A close request for the view (window.close() where WebKit allows it, or a WebDriver
    // "close window") closes the window, which ends the application.
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window_);

    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* self = static_cast<Application*>(data);
                         self->window_ = nullptr;
                         self->view_ = nullptr;
                         self->page_loaded_ = false;
                         self->bridge_->set_window(nullptr);
                     }),
                     this);

    gtk_widget_show_all(window_);
    gtk_window_present(window);
}

void Application::run(const AppConfig& config, const std::optional<std::string>& folder) {
    config_ = &config;
    // WM_CLASS (both halves) is the application identifier, as the desktop entry's
    // StartupWMClass says, so desktops match the window to its launcher and icon.
    g_set_prgname(config.identifier.c_str());
    gdk_set_program_class(config.identifier.c_str());
    g_set_application_name(config.product_name.c_str());
    // Arguments are never handed to GTK: run() has read them.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        throw RunError(std::string("cannot open display: ") + (display ? display : ""));
    }
    int flags = G_APPLICATION_HANDLES_OPEN;
#ifdef SWEEPWELL_AUTOMATION
    // Programs driven by tests run side by side, each on its own; a test of the single
    // instance asks for it.
    const char* single = std::getenv("SWEEPWELL_SINGLE_INSTANCE");
    if (driven_by_webdriver() && !(single && *single == '1')) flags |= G_APPLICATION_NON_UNIQUE;
#endif
    auto app = g_object_ptr<GtkApplication>::adopt(
        gtk_application_new(config.identifier.c_str(), static_cast<GApplicationFlags>(flags)));
    g_signal_connect(app.get(), "activate", G_CALLBACK(&Application::on_activate), this);
    g_signal_connect(app.get(), "open", G_CALLBACK(&Application::on_open), this);

    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                         auto* self = static_cast<Application*>(data);
                         if (self->window_) gtk_window_close(GTK_WINDOW(self->window_));
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app.get()), G_ACTION(quit));
    g_object_unref(quit);
    const char* quit_keys[] = {"<Primary>q", nullptr};
    const char* close_keys[] = {"<Primary>w", nullptr};
    gtk_application_set_accels_for_action(app.get(), "app.quit", quit_keys);
    gtk_application_set_accels_for_action(app.get(), "win.close", close_keys);

    // GApplication sees only what the program has already read: the folder, made absolute.
    // It opens it here, or hands it to the instance already running and returns.
    std::vector<char*> arguments{const_cast<char*>("sweepwell")};
    if (folder) arguments.push_back(const_cast<char*>(folder->c_str()));
    arguments.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(app.get()), static_cast<int>(arguments.size() - 1), arguments.data());

    queue_->close();
    chooser_->close_all();
    if (web_context_) g_object_unref(std::exchange(web_context_, nullptr));
    if (settings_store_) flush_settings_at_exit();
    if (status != 0) throw RunError("the event loop ended with status " + std::to_string(status));
}

}  // namespace sweepwell::shell::gtk
