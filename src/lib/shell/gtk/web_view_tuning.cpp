#include "shell/gtk/web_view_tuning.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace sweepwell::shell::gtk {

namespace {

// The page's window background (gray-100 of its palette, in sRGB).
constexpr double kBackgroundRed = 0xf3 / 255.0;
constexpr double kBackgroundGreen = 0xf4 / 255.0;
constexpr double kBackgroundBlue = 0xf6 / 255.0;
constexpr const char* kBackgroundCss = "window { background-color: #f3f4f6; }";

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value && std::string_view(value) != "0";
}

// A DRM render node is what a GPU driver offers; without one, GL is Mesa's software
// rasteriser, and so is everything the engine composites.
bool has_render_node() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        if (entry.path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

}  // namespace

bool gpu_compositing() {
    if (const char* forced = std::getenv("SWEEPWELL_RENDERING")) {
        std::string_view mode = forced;
        if (mode == "gpu") return true;
        if (mode == "software") return false;
    }
    if (set("LIBGL_ALWAYS_SOFTWARE") || set("WEBKIT_DISABLE_COMPOSITING_MODE")) return false;
    return has_render_node();
}

void choose_painting(bool gpu) {
    if (gpu) return;
    // The web process reads this when it starts, and inherits it from here.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    // Without GL in GTK the view cannot show composited frames, so the engine draws the page
    // without compositing: no software GL drawing the whole window again at every frame
    // (about 17 ms of CPU each), and some 55 MB less in the web process. Read by GDK when
    // GTK starts, so this must come first.
    g_setenv("GDK_GL", "disable", FALSE);
}

WebKitWebContext* new_web_context() {
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, nullptr));
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

void tune_settings(WebKitSettings* settings) {
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_enable_html5_local_storage(settings, FALSE);
    webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
}

void announce_rendering(WebKitUserContentManager* manager, bool gpu) {
    if (gpu) return;
    WebKitUserScript* script = webkit_user_script_new(
        "document.documentElement.dataset.rendering = 'software';", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

void paint_page_background(GtkWidget* window, WebKitWebView* view) {
    GdkRGBA colour{kBackgroundRed, kBackgroundGreen, kBackgroundBlue, 1.0};
    webkit_web_view_set_background_color(view, &colour);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kBackgroundCss, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

}  // namespace sweepwell::shell::gtk
