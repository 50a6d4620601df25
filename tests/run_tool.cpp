#include "tests/run_tool.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

namespace testing_support {

std::string ToolPath() { return CHUNKCOUNT_TOOL; }

// The emulator's words, separated by spaces; empty for a native build.
constexpr const char* kEmulator = CHUNKCOUNT_EMULATOR;

std::vector<std::string> ToolCommand() {
  std::vector<std::string> words;
  std::string_view rest = kEmulator;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (end > 0) words.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  words.push_back(ToolPath());
  return words;
}

bool Emulated() { return ToolCommand().size() > 1; }

std::string ExpectedReport(const std::string& name, long long size, long long above) {
  return "Attempting to read " + name + "\nThe file is " + std::to_string(size) +
         " bytes\nbytes > 100: " + std::to_string(above) +
         "\nChunk size: " + std::to_string(size / 10) + "\n" + std::to_string(above) + "\n";
}

std::string RefusedReport(const std::string& name) {
  return "Attempting to read " + name + "\nread " + name + ": cannot allocate memory\n";
}

std::string ExpectedReport(const std::string& name, std::string_view content) {
  long long above = 0;
  for (const char c : content) above += static_cast<unsigned char>(c) > 100;
  return ExpectedReport(name, static_cast<long long>(content.size()), above);
}

namespace {

// Sets a seccomp filter on this process that kills it at the system call `nr` and lets
// every other through; false where that cannot be set.
bool KillOnCall(int nr) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

void Drain(int out_fd, int err_fd, RunResult& r) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_count = (out_fd >= 0) + (err_fd >= 0);
  char buf[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

bool IsFull(Output o) { return o == Output::kFullPipe || o == Output::kFullPipeThenClosed; }

// Sets the write end non-blocking and fills the pipe, then reads `room` bytes back.
// Returns how many bytes stay in it, or -1.
long Fill(int fds[2], std::size_t room) {
  if (fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) return -1;
  // Whole pages, so that each takes one slot of the pipe and `room` bytes read back
  // free exactly that much.
  const std::string page(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), '#');
  long filled = 0;
  for (ssize_t n; (n = write(fds[1], page.data(), page.size())) > 0;) filled += n;
  if (errno != EAGAIN) return -1;
  std::string back(room, '\0');
  if (room > 0 && read(fds[0], back.data(), room) != static_cast<ssize_t>(room)) return -1;
  return filled - static_cast<long>(room);
}

// Makes the pipe an output needs; a broken pipe has its read end closed at once, so
// that writes fail with EPIPE. `filled` is set to the bytes a full pipe holds.
bool MakePipe(Output o, int fds[2], std::size_t room, long& filled) {
  filled = 0;
  if (o != Output::kPipe && o != Output::kBrokenPipe && !IsFull(o)) return true;
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  if (o == Output::kBrokenPipe) {
    close(fds[0]);
    fds[0] = -1;
  }
  if (IsFull(o)) filled = Fill(fds, room);
  return filled >= 0;
}

std::string ReadProc(pid_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  std::string text(256, '\0');
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  const ssize_t n = read(fd, text.data(), text.size());
  close(fd);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

// Whether /proc/PID/syscall shows a poll: it starts with the call's number, or
// with "running" or "-1" outside a system call.
bool InPollCall(const std::string& call) {
  if (call.empty() || call[0] < '0' || call[0] > '9') return false;
  const long nr = std::atol(call.c_str());
#ifdef SYS_poll
  if (nr == SYS_poll) return true;
#endif
  return nr == SYS_ppoll;
}

// Waits until the child sleeps in poll, as a writer waiting for room does, or has
// ended. Returns false if it did neither within a generous deadline.
bool AwaitPollOrEnd(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return true;
    }
    // The kernel function it sleeps in, or else the system call it is in.
    if (ReadProc(pid, "wchan").find("poll") != std::string::npos) return true;
    if (InPollCall(ReadProc(pid, "syscall"))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Removes the `n` bytes that filled a full pipe from what was read from it.
void StripFill(std::string& got, long n, std::string& err) {
  const auto count = static_cast<std::size_t>(n);
  if (got.size() < count || got.find_first_not_of('#') < count) {
    err += "run_tool: the bytes that filled the pipe did not come back first\n";
    return;
  }
  got.erase(0, count);
}

// In the child: points `target` (1 or 2) where `o` says.
void Redirect(Output o, int pipe_write, int target) {
  switch (o) {
    case Output::kPipe:
    case Output::kBrokenPipe:
    case Output::kFullPipe:
    case Output::kFullPipeThenClosed: dup2(pipe_write, target); break;
    case Output::kClosed: close(target); break;
    case Output::kDevFull: {
      const int full = open("/dev/full", O_WRONLY);
      dup2(full, target);
      break;
    }
  }
}

// The first `n` processors of this process's own affinity set, so that a pinned
// child never asks for one the process may not use (processor 0 among them).
bool FirstAllowedCpus(int n, cpu_set_t& set) {
  cpu_set_t own;
  if (sched_getaffinity(0, sizeof own, &own) != 0) return false;
  CPU_ZERO(&set);
  for (std::size_t c = 0; c < CPU_SETSIZE && CPU_COUNT(&set) < n; ++c) {
    if (CPU_ISSET(c, &own)) CPU_SET(c, &set);
  }
  return CPU_COUNT(&set) == n;
}

}  // namespace

RunResult RunTool(const std::vector<std::string>& args, const RunOptions& opt) {
  cpu_set_t pin{};
  if (opt.cpus > 0 && !FirstAllowedCpus(opt.cpus, pin)) {
    RunResult r;
    r.err = "run_tool: this process may not use " + std::to_string(opt.cpus) + " processors";
    return r;
  }
  const std::string exe = opt.exe.empty() ? ToolPath() : opt.exe;
  // The program to execute, then the invocation name. Under an emulator the tool's
  // invocation name (a symlink's, say) follows the emulator's words, and the
  // emulator passes it on.
  std::vector<std::string> command = ToolCommand();
  command.pop_back();
  std::error_code ec;
  if (command.empty() || !std::filesystem::equivalent(exe, ToolPath(), ec))
    command = {exe};
  else
    command.push_back(exe);
  std::vector<char*> argv;
  // Under an emulator the invocation name cannot be left out: tests that need that skip.
  const bool skip_name = opt.no_argv0 && command.size() == 1;
  for (std::size_t i = skip_name ? 1 : 0; i < command.size(); ++i) {
    argv.push_back(const_cast<char*>(command[i].c_str()));
  }
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int out[2] = {-1, -1}, err[2] = {-1, -1}, in[2] = {-1, -1};
  long out_fill = 0, err_fill = 0;
  if (!MakePipe(opt.out, out, opt.room, out_fill) || !MakePipe(opt.err, err, opt.room, err_fill)) {
    return {};
  }
  if (opt.feed_stdin && pipe2(in, O_CLOEXEC) != 0) return {};

  const pid_t pid = fork();
  if (pid == 0) {
    // Writes to a broken pipe must be the tool's business, not an inherited setting.
    signal(SIGPIPE, SIG_DFL);
    if (opt.feed_stdin) dup2(in[0], 0);
    if (!opt.feed_stdin && opt.stdin_fd >= 0) dup2(opt.stdin_fd, 0);
    Redirect(opt.out, out[1], 1);
    Redirect(opt.err, err[1], 2);
    if (opt.cpus > 0 && sched_setaffinity(0, sizeof pin, &pin) != 0) {
      static constexpr char kMessage[] = "run_tool: sched_setaffinity failed\n";
      (void)!write(2, kMessage, sizeof kMessage - 1);
      _exit(125);
    }
    if (opt.address_space > 0) {
      const rlimit lim{static_cast<rlim_t>(opt.address_space),
                       static_cast<rlim_t>(opt.address_space)};
      setrlimit(RLIMIT_AS, &lim);
    }
    if (opt.stack > 0) {
      const rlimit lim{static_cast<rlim_t>(opt.stack), static_cast<rlim_t>(opt.stack)};
      setrlimit(RLIMIT_STACK, &lim);
    }
    if (!opt.cgroup_procs.empty()) {
      // "0" names the writing process in both cgroup versions.
      const int fd = open(opt.cgroup_procs.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0 || write(fd, "0", 1) != 1) _exit(125);
      close(fd);
    }
    if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) _exit(126);
    if (opt.seccomp_kill >= 0 && !KillOnCall(opt.seccomp_kill)) _exit(125);
    execv(command.front().c_str(), argv.data());
    _exit(127);
  }
  if (err[1] >= 0) close(err[1]);
  if (out[1] >= 0) close(out[1]);
  std::thread feeder;
  if (opt.feed_stdin) {
    close(in[0]);
    feeder = std::thread([fd = in[1], data = opt.stdin_data] {
      // A tool that stops reading early fails its test rather than ending the test
      // binary with SIGPIPE: the signal stays pending on this thread and ends with it.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      std::string_view rest = data;
      while (!rest.empty()) {
        const ssize_t n = write(fd, rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      close(fd);
    });
  }
  RunResult r;
  if (IsFull(opt.out) || IsFull(opt.err)) {
    // Draining any earlier could let the child's first write succeed after all.
    const bool waited = AwaitPollOrEnd(pid);
    if (opt.out == Output::kFullPipeThenClosed) {
      close(out[0]);
      out[0] = -1;
    }
    if (opt.err == Output::kFullPipeThenClosed) {
      close(err[0]);
      err[0] = -1;
    }
    Drain(out[0], err[0], r);
    if (opt.out == Output::kFullPipe) StripFill(r.out, out_fill, r.err);
    if (opt.err == Output::kFullPipe) StripFill(r.err, err_fill, r.err);
    if (!waited) r.err += "run_tool: the child neither waited on its full output nor ended\n";
  } else {
    Drain(out[0], err[0], r);
  }
  if (feeder.joinable()) feeder.join();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

}  // namespace testing_support
