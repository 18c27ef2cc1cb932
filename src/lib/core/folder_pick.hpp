#pragma once
#include <optional>
#include <string>

#include "errors.hpp"
#include "host.hpp"

namespace sweepwell {

// Asks the host's folder chooser for one folder and waits for its answer: the path as
// text, nullopt when cancelled, or channel_closed when it was never shown.
Result<std::optional<std::string>> pick_folder(Host& host);

}  // namespace sweepwell
