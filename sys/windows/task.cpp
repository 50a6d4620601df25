#include "sys/task.h"

#include <windows.h>

#include <new>

namespace sys {
namespace {

// Workers need little stack. The system puts a guard page below every thread stack,
// so an overrun faults at once.
constexpr SIZE_T kStackBytes = SIZE_T{256} << 10;

struct Start {
  TaskFn fn;
  void* arg;
};

DWORD WINAPI RunTask(LPVOID param) {
  const Start start = *static_cast<Start*>(param);
  delete static_cast<Start*>(param);
  start.fn(start.arg);
  return 0;
}

}  // namespace

bool StartTask(TaskFn fn, void* arg) {
  auto* start = new (std::nothrow) Start{fn, arg};
  if (start == nullptr) return false;
  const HANDLE thread = CreateThread(nullptr, kStackBytes, RunTask, start,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    delete start;
    return false;
  }
  CloseHandle(thread);
  return true;
}

}  // namespace sys
