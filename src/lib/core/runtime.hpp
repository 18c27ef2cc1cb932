#pragma once
// The task runtime every command runs on: two lanes of worker threads, each started on
// demand up to a bound and retired when idle for a while.
//
// Blocking tasks (an open folder chooser, a scan, a removal) may take minutes; they share
// the blocking lane, and once its bound is reached they wait for a free worker. Quick tasks
// (reading and writing the settings, cancelling scans) have a lane of their own, so no
// number of blocked tasks can hold them back.

#include <cstddef>
#include <functional>

#include "errors.hpp"

namespace sweepwell::runtime {

enum class Lane { quick, blocking };

inline constexpr std::size_t kMaxWorkers[] = {4, 16};  // by Lane

// Queues `task` on `lane`. Fails (and drops the task) only when the lane has no worker at
// all and none can be started.
Result<void> spawn(Lane lane, std::function<void()> task);

// Blocks until every spawned task has finished (tasks spawned meanwhile included), and
// every Straggler has ended.
void wait_idle();

// Counts as an unfinished task while it lives: for a thread that a task leaves running
// after the task has answered (a cancelled scan's walks may still be inside a slow file
// system call), so that wait_idle() waits for it too.
class Straggler {
public:
    Straggler();
    ~Straggler();
    Straggler(const Straggler&) = delete;
    Straggler& operator=(const Straggler&) = delete;
};

}  // namespace sweepwell::runtime
