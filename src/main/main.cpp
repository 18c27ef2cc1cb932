/*
 * Passes the raw arguments to run, whose result becomes the exit status.
 */
#include "shell/run.hpp"

int main(int argc, char* argv[]) { return sweepwell::run(argc, argv); }
