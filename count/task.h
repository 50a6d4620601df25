// Internal to the counting library: not installed, and not part of its interface.
// Starting detached threads without exceptions, and keeping short-lived ones on the
// starting thread's processor. Thread-safe.
#pragma once

#include <sched.h>

namespace count {

// The body of a task; it receives the argument given to StartTask.
using TaskFn = void* (*)(void* arg);

// Starts `fn(arg)` on a new detached thread. Returns false, having started nothing,
// when the system refuses a thread (for instance EAGAIN under a thread limit).
// The first ten tasks of a process run on stacks cut from one mapping made once,
// which are never unmapped; later tasks get stacks from the thread library.
bool StartTask(TaskFn fn, void* arg);

// The calling thread's processor mask while it is kept on one processor.
struct Nearby {
  cpu_set_t saved;
  bool pinned = false;
};

// Keeps the calling thread, and so every thread it starts until LeaveNearby, on the
// processor it runs on now. The started threads stay there for good; meant for
// tasks so short that waking another processor would cost more than they do. Does
// nothing when the mask cannot be read or already names one processor.
Nearby StayNearby();

// Gives the calling thread back the mask StayNearby found; a mask that someone else
// set for it in between is overwritten.
void LeaveNearby(const Nearby& n);

}  // namespace count
