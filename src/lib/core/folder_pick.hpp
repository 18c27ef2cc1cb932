#pragma once
#include "dispatch.hpp"

namespace sweepwell {

// Asks the host's folder chooser for one folder and waits for its answer: the path as
// text, null when cancelled, or "receiving on a closed channel" when it was never shown.
Answer pick_folder(Host& host);

}  // namespace sweepwell
