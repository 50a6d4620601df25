// Starting detached threads with small stacks, without exceptions. Thread-safe.
#pragma once

namespace sys {

// The body of a task; it receives the argument given to StartTask.
using TaskFn = void* (*)(void* arg);

// How many of the first tasks of a process run on stacks reserved once up front.
inline constexpr int kReservedStacks = 10;

// Starts `fn(arg)` on a new detached thread with a small stack that faults at once
// when overrun. Returns false, having started nothing, when the system refuses a
// thread (for instance under a thread limit). The first kReservedStacks tasks may
// run on stacks that are never handed back.
bool StartTask(TaskFn fn, void* arg);

}  // namespace sys
