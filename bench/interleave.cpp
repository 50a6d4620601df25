// Times whole commands side by side, one run of each per round (A B C, A B C, ...), so
// that every command sees the same machine state. Prints each command's median, 90th
// percentile and maximum wall time, and the median of its per-round ratio to the
// first command.
//
//   interleave ROUNDS CMD [ARG...] [-- CMD [ARG...]]...
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::vector<std::string> argv;
  std::vector<double> secs{};
  std::vector<double> ratios{};  // this command's time over the first one's, per round
};

// Runs one command with standard output on /dev/null; returns wall seconds.
double RunOnce(Command& c) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : c.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto t1 = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&fa);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed with status %d\n", argv[0], status);
    std::exit(1);
  }
  return std::chrono::duration<double>(t1 - t0).count();
}

double Quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(std::lround(q * static_cast<double>(v.size() - 1)))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROUNDS CMD [ARG...] [-- CMD [ARG...]]...\n", argv[0]);
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  std::vector<Command> cmds(1);
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      cmds.emplace_back();
    } else {
      cmds.back().argv.emplace_back(argv[i]);
    }
  }
  for (const Command& c : cmds) {
    if (c.argv.empty()) {
      std::fprintf(stderr, "empty command\n");
      return 2;
    }
  }
  for (Command& c : cmds) RunOnce(c);  // warm-up, not counted
  for (int r = 0; r < rounds; ++r) {
    std::vector<double> t;
    t.reserve(cmds.size());
    for (Command& c : cmds) t.push_back(RunOnce(c));
    for (std::size_t k = 0; k < cmds.size(); ++k) {
      cmds[k].secs.push_back(t[k]);
      cmds[k].ratios.push_back(t[k] / t[0]);
    }
  }
  std::printf("%d rounds\n%10s %10s %10s %10s  command\n", rounds, "median ms", "p90 ms", "max ms",
              "ratio");
  for (const Command& c : cmds) {
    std::string line;
    for (const std::string& a : c.argv) line += (line.empty() ? "" : " ") + a;
    std::printf("%10.2f %10.2f %10.2f %10.4f  %s\n", Quantile(c.secs, 0.5) * 1e3,
                Quantile(c.secs, 0.9) * 1e3, Quantile(c.secs, 1.0) * 1e3, Quantile(c.ratios, 0.5),
                line.c_str());
  }
  return 0;
}
