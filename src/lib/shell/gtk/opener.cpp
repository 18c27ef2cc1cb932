#include "shell/gtk/opener.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "shell/gtk/gobject_ptr.hpp"

namespace sweepwell::shell::gtk {

std::optional<std::string> Opener::open_url(GtkWindow* parent, const std::string& url) const {
    g_char_ptr scheme(g_uri_parse_scheme(url.c_str()));
    std::string lower;
    if (scheme) {
        g_char_ptr folded(g_ascii_strdown(scheme.get(), -1));
        lower = folded.get();
    }
    if (std::find(allowed_schemes_.begin(), allowed_schemes_.end(), lower) == allowed_schemes_.end()) {
        return "Not allowed to open url " + url;
    }
#ifdef SWEEPWELL_AUTOMATION
    // Test builds record the request instead of starting a browser, so tests can see it.
    if (const char* log = std::getenv("SWEEPWELL_OPENER_LOG"); log && *log) {
        if (FILE* file = std::fopen(log, "a")) {
            std::fprintf(file, "%s\n", url.c_str());
            std::fclose(file);
            return std::nullopt;
        }
        return "cannot record the address in " + std::string(log);
    }
#endif
    GError* raw_error = nullptr;
    if (!gtk_show_uri_on_window(parent, url.c_str(), GDK_CURRENT_TIME, &raw_error)) {
        g_error_ptr error(raw_error);
        return error ? std::string(error->message) : std::string("cannot open ") + url;
    }
    return std::nullopt;
}

std::string Opener::link_interception_script() const {
    // A click is taken over when nothing cancelled it yet, it is a primary-button click
    // without Meta or Alt, it lands on or inside a link with an address, the link opens a
    // new browsing context (target _blank) or Ctrl/Shift is held, and the scheme is one
    // the opener may open. Everything else is left to the web view.
    std::string schemes;
    for (std::string_view scheme : allowed_schemes_) {
        if (!schemes.empty()) schemes += ',';
        schemes += "'" + std::string(scheme) + ":'";
    }
    return R"JS((() => {
  const schemes = [)JS" + schemes + R"JS(];
  document.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) =>
      node instanceof Element && node.localName === 'a' && node.hasAttribute('href'));
    if (!link || !link.href) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let address;
    try { address = new URL(link.href, document.baseURI); } catch { return; }
    if (!schemes.includes(address.protocol)) return;
    event.preventDefault();
    window.webkit.messageHandlers.sweepwell.postMessage({
      cmd: 'plugin:opener|open_url', args: { url: address.href } });
  });
})();)JS";
}

}  // namespace sweepwell::shell::gtk
