#pragma once
// Serves the page files from memory under the program's own URI scheme.

#include "shell/config.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace sweepwell::shell::gtk {

// Registers `config.scheme` on `context`; `config` must outlive the context.
void register_page_scheme(WebKitWebContext* context, const AppConfig& config);

}  // namespace sweepwell::shell::gtk
