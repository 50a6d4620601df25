#include "count/task.h"

#include <pthread.h>

#include <cstddef>

namespace count {
namespace {

// Workers need little stack; a small reservation keeps ten of them cheap even under
// an address-space limit.
constexpr std::size_t kStackBytes = std::size_t{256} << 10;

}  // namespace

bool StartTask(TaskFn fn, void* arg) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, kStackBytes);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, fn, arg);
  pthread_attr_destroy(&attr);
  return rc == 0;
}

}  // namespace count
