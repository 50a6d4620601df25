// Holding a run's reads of one file, so that a test acts between two of them: a
// fanotify listener of the test's own answers each read of the file, growing the file
// before the first and letting chosen ones through only when the test's script says.
// Needs root and a kernel with fanotify permission events.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

class HeldReads {
 public:
  // Answers the reads of `path`. Before the first read(2) call on it is let through,
  // the file grows by `grow` bytes of 'e'. The read(2) call numbered n (from 1) in
  // `held` makes the file `marks`/heldN and is let through once `marks`/releasedN
  // exists. With `positioned`, pread64(2) calls are numbered and held as read(2) calls
  // are. Other calls that read it (preadv2, and pread64 without `positioned`) go through
  // at once.
  HeldReads(std::string path, std::size_t grow, std::vector<int> held, std::string marks,
            bool positioned = false)
      : path_(std::move(path)),
        grow_(grow),
        held_(std::move(held)),
        marks_(std::move(marks)),
        positioned_(positioned) {
    // Each event names the thread that reads, whose call /proc shows while it waits.
    if (access("/proc/self/syscall", R_OK) != 0) {
      why_not_ = "no /proc/PID/syscall to tell read(2) calls from others";
      return;
    }
    fan_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_REPORT_TID, O_RDONLY | O_CLOEXEC);
    if (fan_ < 0) {
      why_not_ = std::string("no fanotify permission events: ") + std::strerror(errno);
      return;
    }
    if (fanotify_mark(fan_, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, path_.c_str()) != 0) {
      why_not_ = std::string("fanotify cannot watch the file's reads: ") + std::strerror(errno);
      return;
    }
    listener_ = std::thread([this] { Listen(); });
  }

  HeldReads(const HeldReads&) = delete;
  HeldReads& operator=(const HeldReads&) = delete;

  // Lets every read through: closing the listener's descriptor allows what it held.
  ~HeldReads() {
    stop_ = true;
    if (listener_.joinable()) listener_.join();
    if (fan_ >= 0) close(fan_);
  }

  // Why reads cannot be held here; empty where they are.
  const std::string& WhyNot() const { return why_not_; }

 private:
  // The call of the thread `tid` as /proc shows it: its number and arguments, or
  // "running" while the thread is on a processor.
  static std::string Syscall(int tid) {
    const int fd =
        open(("/proc/" + std::to_string(tid) + "/syscall").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    char text[32] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : "";
  }

  // Whether the thread `tid`, waiting for this listener, is in read(2). The event is
  // queued before the thread sleeps for the answer, so /proc may still find it
  // running, as it does where waking the listener preempted it: it is asked again
  // until the thread sleeps, which it then does until answered.
  bool InRead(int tid) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::string call = Syscall(tid);
    while (call.starts_with("running") && !stop_ && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      call = Syscall(tid);
    }
    return call.starts_with(std::to_string(SYS_read) + " ") ||
           (positioned_ && call.starts_with(std::to_string(SYS_pread64) + " "));
  }

  bool Exists(const std::string& name) const {
    return access((marks_ + "/" + name).c_str(), F_OK) == 0;
  }

  void Grow() const {
    const int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const std::string block(std::size_t{1} << 20, 'e');
    for (std::size_t left = grow_; fd >= 0 && left > 0;) {
      const ssize_t n = write(fd, block.data(), std::min(left, block.size()));
      if (n <= 0) break;
      left -= static_cast<std::size_t>(n);
    }
    if (fd >= 0) close(fd);
  }

  // A read held until its release, the listener's end or a minute, so that a script
  // that failed ends the run rather than hangs the test. Several may be held at once:
  // the listener goes on answering the others.
  struct Held {
    int fd;
    int n;
    std::chrono::steady_clock::time_point deadline;
  };

  void Answer(int fd) const {
    const fanotify_response allow{fd, FAN_ALLOW};
    (void)!write(fan_, &allow, sizeof allow);
    close(fd);
  }

  void Hold(int fd, int n, std::vector<Held>& held) const {
    const int mark =
        open((marks_ + "/held" + std::to_string(n)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (mark >= 0) close(mark);
    held.push_back(Held{fd, n, std::chrono::steady_clock::now() + std::chrono::minutes(1)});
  }

  // Lets through the held reads that were released or waited too long; all of them
  // once the listener ends.
  void LetThrough(std::vector<Held>& held) const {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(held, [&](const Held& h) {
      if (!stop_ && !Exists("released" + std::to_string(h.n)) && now < h.deadline) return false;
      Answer(h.fd);
      return true;
    });
  }

  void Listen() {
    int reads = 0;
    std::vector<Held> held;
    alignas(fanotify_event_metadata) char buf[4096];
    while (!stop_) {
      LetThrough(held);
      pollfd ready{fan_, POLLIN, 0};
      if (poll(&ready, 1, 5) <= 0) continue;
      const ssize_t len = read(fan_, buf, sizeof buf);
      if (len <= 0) continue;
      // The events one after another, each `event_len` long (FAN_EVENT_NEXT's walk, with
      // no mix of signed and unsigned lengths on 32-bit targets).
      const auto size = static_cast<std::size_t>(len);
      fanotify_event_metadata m{};
      for (std::size_t at = 0; at + sizeof m <= size; at += m.event_len) {
        std::memcpy(&m, buf + at, sizeof m);
        if (m.event_len < sizeof m || m.event_len > size - at) break;
        if (m.fd < 0) continue;
        if (InRead(m.pid)) {
          ++reads;
          if (reads == 1 && grow_ > 0) Grow();
          if (std::find(held_.begin(), held_.end(), reads) != held_.end()) {
            Hold(m.fd, reads, held);
            continue;
          }
        }
        Answer(m.fd);
      }
    }
    LetThrough(held);
  }

  std::string path_;
  std::size_t grow_;
  std::vector<int> held_;
  std::string marks_;
  bool positioned_;
  std::string why_not_;
  int fan_ = -1;
  std::atomic<bool> stop_{false};
  std::thread listener_;
};

}  // namespace testing_support
