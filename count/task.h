// Internal to the counting library: not installed, and not part of its interface.
// Starting detached threads without exceptions. Thread-safe.
#pragma once

namespace count {

// The body of a task; it receives the argument given to StartTask.
using TaskFn = void* (*)(void* arg);

// Starts `fn(arg)` on a new detached thread. Returns false, having started nothing,
// when the system refuses a thread (for instance EAGAIN under a thread limit).
// The first tasks of a process, one stage's worth, run on stacks cut from one
// mapping made once and never unmapped, each above a guard page; later tasks get
// stacks from the thread library, which guards them too.
bool StartTask(TaskFn fn, void* arg);

}  // namespace count
