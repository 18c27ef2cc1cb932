/* The floor under the program's start-up: a window with a bare WebKit view, default
 * settings, showing one word on the page's background colour. It prints the wall-clock
 * time (ms since the epoch) of the page's first contentful paint and exits.
 * Built and run by perf.mjs. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static const char* page =
    "<!doctype html><html><body style=\"margin:0;background:#f3f4f6\"><p>Sweepwell</p><script>"
    "new PerformanceObserver((list) => {"
    "  for (const e of list.getEntries())"
    "    if (e.name === 'first-contentful-paint')"
    "      window.webkit.messageHandlers.perf.postMessage(String(performance.timeOrigin + e.startTime));"
    "}).observe({ type: 'paint', buffered: true });"
    "</script></body></html>";

static void on_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
    (void)manager;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(value);
    printf("%s\n", text);
    fflush(stdout);
    g_free(text);
    gtk_main_quit();
    (void)data;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(manager, "perf");
    g_signal_connect(manager, "script-message-received::perf", G_CALLBACK(on_message), NULL);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 700);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
