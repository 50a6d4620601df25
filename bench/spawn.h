// Running one benchmarked command as a child process and timing it. Single-threaded
// use only: it exits the benchmark when a command cannot start or fails.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

struct Timed {
  double secs;       // wall time from the spawn to the reap
  long max_rss_kib;  // the child's peak resident set
};

// Runs `argv` (looked up on PATH) with standard output on /dev/null and, unless
// `stdin_path` is empty, standard input from that file. `name` names the command in
// the message when it fails.
inline Timed SpawnTimed(std::vector<std::string> argv, const std::string& stdin_path,
                        const std::string& name) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (!stdin_path.empty()) {
    posix_spawn_file_actions_addopen(&fa, 0, stdin_path.c_str(), O_RDONLY, 0);
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
    std::perror(args[0]);
    std::exit(1);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  const auto t1 = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&fa);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed with status %d\n", name.c_str(), status);
    std::exit(1);
  }
  return Timed{std::chrono::duration<double>(t1 - t0).count(), ru.ru_maxrss};
}

}  // namespace bench
