#include "tests/run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace testing_support {

std::string ToolPath() { return CHUNKCOUNT_TOOL; }

std::string ExpectedReport(const std::string& name, long long size, long long above) {
  return "Attempting to read " + name + "\nThe file is " + std::to_string(size) +
         " bytes\nbytes > 100: " + std::to_string(above) +
         "\nChunk size: " + std::to_string(size / 10) + "\n" + std::to_string(above) + "\n";
}

std::string ExpectedReport(const std::string& name, std::string_view content) {
  long long above = 0;
  for (const char c : content) above += static_cast<unsigned char>(c) > 100;
  return ExpectedReport(name, static_cast<long long>(content.size()), above);
}

namespace {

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

// Makes the pipe an output needs; a broken pipe has its read end closed at once, so
// that writes fail with EPIPE.
bool MakePipe(Output o, int fds[2]) {
  if (o != Output::kPipe && o != Output::kBrokenPipe) return true;
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  if (o == Output::kBrokenPipe) {
    close(fds[0]);
    fds[0] = -1;
  }
  return true;
}

// In the child: points `target` (1 or 2) where `o` says.
void Redirect(Output o, int pipe_write, int target) {
  switch (o) {
    case Output::kPipe:
    case Output::kBrokenPipe: dup2(pipe_write, target); break;
    case Output::kClosed: close(target); break;
    case Output::kDevFull: {
      const int full = open("/dev/full", O_WRONLY);
      dup2(full, target);
      break;
    }
  }
}

}  // namespace

RunResult RunTool(const std::vector<std::string>& args, const RunOptions& opt) {
  const std::string exe = opt.exe.empty() ? ToolPath() : opt.exe;
  std::vector<char*> argv;
  if (!opt.no_argv0) argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int out[2] = {-1, -1}, err[2] = {-1, -1}, in[2] = {-1, -1};
  if (!MakePipe(opt.out, out) || !MakePipe(opt.err, err)) return {};
  if (opt.feed_stdin && pipe2(in, O_CLOEXEC) != 0) return {};

  const pid_t pid = fork();
  if (pid == 0) {
    // Writes to a broken pipe must be the tool's business, not an inherited setting.
    signal(SIGPIPE, SIG_DFL);
    if (opt.feed_stdin) dup2(in[0], 0);
    Redirect(opt.out, out[1], 1);
    Redirect(opt.err, err[1], 2);
    if (opt.cpus > 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int c = 0; c < opt.cpus; ++c) CPU_SET(static_cast<std::size_t>(c), &set);
      sched_setaffinity(0, sizeof set, &set);
    }
    if (opt.address_space > 0) {
      const rlimit lim{static_cast<rlim_t>(opt.address_space),
                       static_cast<rlim_t>(opt.address_space)};
      setrlimit(RLIMIT_AS, &lim);
    }
    if (!opt.cgroup_procs.empty()) {
      // "0" names the writing process in both cgroup versions.
      const int fd = open(opt.cgroup_procs.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0 || write(fd, "0", 1) != 1) _exit(125);
      close(fd);
    }
    if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) _exit(126);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  if (err[1] >= 0) close(err[1]);
  if (out[1] >= 0) close(out[1]);
  std::thread feeder;
  if (opt.feed_stdin) {
    close(in[0]);
    feeder = std::thread([fd = in[1], data = opt.stdin_data] {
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
  Drain(out[0], err[0], r);
  if (feeder.joinable()) feeder.join();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

}  // namespace testing_support
