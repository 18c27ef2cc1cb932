/*
 * Fills the AppConfig with the fixed identity, window size, embedded page files, icon and opener
 * schemes. It then checks that the page files and the icon fit together, and throws
 * std::runtime_error when they do not.
 */
#include "shell/config.hpp"

#include <array>
#include <stdexcept>
#include <string_view>

#include "shell/icon.hpp"

#ifndef SWEEPWELL_VERSION
#error "SWEEPWELL_VERSION must be defined by the build"
#endif

namespace sweepwell::shell {

namespace {
// Has static storage, so the span stored in the config stays valid for the whole run.
constexpr std::array<std::string_view, 4> opener_schemes{"http", "https", "mailto", "tel"};
}

AppConfig build_app_config() {
    AppConfig config;
    config.product_name = "Sweepwell";
    config.version = SWEEPWELL_VERSION;
    config.identifier = "dev.sweepwell.app";
    config.scheme = "sweepwell";
    config.window = WindowConfig{
        .label = "main",
        .title = "Sweepwell",
        .page = "index.html",
        .width = 900,
        .height = 700,
        .min_width = 600,
        .min_height = 400,
        .resizable = true,
    };
    config.page_files = embedded_page_files();
    config.icon_rgba = window_icon_rgba;
    config.icon_size = icon_size;
    config.opener_schemes = opener_schemes;

    bool has_index = false;
    // Page paths are compared with a leading slash, so "index.html" alone would not match.
    for (const PageFile& file : config.page_files) has_index |= file.path == "/index.html";
    if (!has_index) throw std::runtime_error("the page files hold no index.html");
    // Four bytes per pixel: a side of n needs n * n * 4 bytes.
    if (config.icon_rgba.size() != static_cast<std::size_t>(icon_size * icon_size * 4)) {
        throw std::runtime_error("the window icon is not 32 x 32 RGBA");
    }
    return config;
}

}  // namespace sweepwell::shell
