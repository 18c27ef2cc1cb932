#include "shell/gtk/application.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "core/dispatch.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/scheme.hpp"
#include "shell/gtk/web_view_tuning.hpp"

namespace sweepwell::shell::gtk {

namespace {

// The view stays on the program's own pages: any navigation elsewhere, and every request
// for a new window, is refused. Links meant for the browser go through the opener.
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
    std::string_view target = uri ? uri : "";
    const std::string origin = config->page_origin();
    bool own = target == origin || target.starts_with(origin + "/") || target.starts_with(origin + "?") ||
               target.starts_with(origin + "#") || target == "about:blank" || target == "about:srcdoc";
    if (own) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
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
    if (!self->window_) self->create_window(app);
}

void Application::create_window(GtkApplication* app) {
    const AppConfig& config = *config_;
    const WindowConfig& look = config.window;

    auto owned_context = g_object_ptr<WebKitWebContext>::adopt(new_web_context());
    WebKitWebContext* context = owned_context.get();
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
    gtk_container_add(GTK_CONTAINER(window_), view);
    bridge_->set_window(window);
    // A close request for the view (window.close() where WebKit allows it, or a WebDriver
    // "close window") closes the window, which ends the application.
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window_);

    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* self = static_cast<Application*>(data);
                         self->view_ = nullptr;
                         self->bridge_->set_window(nullptr);
                     }),
                     this);

    gtk_widget_show_all(window_);
    gtk_window_present(window);
}

void Application::run(const AppConfig& config) {
    config_ = &config;
    g_set_prgname("sweepwell");
    g_set_application_name(config.product_name.c_str());
    // Arguments are never handed to GTK: the program takes none.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        throw RunError(std::string("cannot open display: ") + (display ? display : ""));
    }
    auto app = g_object_ptr<GtkApplication>::adopt(
        gtk_application_new(config.identifier.c_str(), G_APPLICATION_NON_UNIQUE));
    g_signal_connect(app.get(), "activate", G_CALLBACK(&Application::on_activate), this);
    int status = g_application_run(G_APPLICATION(app.get()), 0, nullptr);

    queue_->close();
    chooser_->close_all();
    if (settings_store_) flush_settings_at_exit();
    if (status != 0) throw RunError("the event loop ended with status " + std::to_string(status));
}

}  // namespace sweepwell::shell::gtk
