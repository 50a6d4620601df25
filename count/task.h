// Internal to the counting library: not installed, and not part of its interface.
// Starting detached threads without exceptions. Thread-safe.
#pragma once

namespace count {

// The body of a task; it receives the argument given to StartTask.
using TaskFn = void* (*)(void* arg);

// Starts `fn(arg)` on a new detached thread. Returns false, having started nothing,
// when the system refuses a thread (for instance EAGAIN under a thread limit).
// The first ten tasks of a process run on stacks cut from one mapping made once,
// which are never unmapped; later tasks get stacks from the thread library.
bool StartTask(TaskFn fn, void* arg);

}  // namespace count
