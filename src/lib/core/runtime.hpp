#pragma once
// The task runtime every command runs on. Tasks may block for minutes (a scan, an open
// folder chooser), so the pool is elastic: a task never waits behind blocked tasks for a
// worker; a new worker is started when none is idle, and surplus idle workers retire.

#include <functional>

namespace sweepwell::runtime {

void spawn(std::function<void()> task);

// Blocks until every spawned task has finished (tasks spawned meanwhile included).
void wait_idle();

}  // namespace sweepwell::runtime
