#pragma once

namespace sweepwell {

// Puts the application together and runs its event loop on the calling (main) thread.
// Returns when the loop has ended; ends the process on a start-up failure.
void run();

}  // namespace sweepwell
