// Sweepwell takes no command-line arguments: everything it needs is compiled in.

#include "shell/run.hpp"

int main() {
    sweepwell::run();
    return 0;
}
