#pragma once

namespace sweepwell {

// Reads the command line, puts the application together and runs its event loop on the
// calling (main) thread. Returns the process's exit status when the loop has ended (or at
// once for --help, --version and a launch handed to the instance already running); ends
// the process on a start-up failure.
int run(int argc, char* argv[]);

}  // namespace sweepwell
