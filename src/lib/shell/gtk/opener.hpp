#pragma once
// Opens web addresses in the user's default browser (or the system's handler for mailto:
// and tel:). The page reaches it through "plugin:opener|open_url" and the link
// interception script.

#include <optional>
#include <span>
#include <string>
#include <string_view>

typedef struct _GtkWindow GtkWindow;

namespace sweepwell::shell::gtk {

class Opener {
public:
    Opener() = default;

    // The schemes the application's permissions allow (set from the configuration).
    void allow_schemes(std::span<const std::string_view> schemes) { allowed_schemes_ = schemes; }

    // Main thread. Nullopt on success, else the error text for the page.
    std::optional<std::string> open_url(GtkWindow* parent, const std::string& url) const;

    // The script added to every page: takes over qualifying link clicks and hands them to
    // the shell's "plugin:opener|open_url".
    std::string link_interception_script() const;

private:
    std::span<const std::string_view> allowed_schemes_;
};

}  // namespace sweepwell::shell::gtk
