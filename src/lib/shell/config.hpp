#pragma once
// The fixed application configuration: identity, the one window, the page files and the
// icon. Built once at start-up (on a thread of its own) and never changed afterwards.

#include <cstdint>
#include <span>
#include <string>

#include "shell/page_files.hpp"

namespace sweepwell::shell {

struct WindowConfig {
    std::string label;
    std::string title;
    std::string page;  // served from the page files
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    bool resizable = true;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string scheme;  // the page's own URI scheme
    WindowConfig window;
    std::span<const PageFile> page_files;
    std::span<const std::uint8_t> icon_rgba;
    int icon_size = 0;
    // Addresses the opener may hand to the default browser.
    std::span<const std::string_view> opener_schemes;

    std::string page_origin() const { return scheme + "://localhost"; }
    std::string start_url() const { return page_origin() + "/" + window.page; }
};

// Throws std::runtime_error when the compiled-in pieces do not fit together
// (no "index.html" among the page files, an icon of the wrong size).
AppConfig build_app_config();

}  // namespace sweepwell::shell
