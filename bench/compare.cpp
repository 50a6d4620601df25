// Times whole processes side by side: chunkcount against wc -l, cat and tr on one
// file, run in rounds (A B C D, A B C D, ...) so that every command sees the same
// machine state. Prints medians and the median of per-round ratios, and appends
// them to a CSV file.
//
//   compare TOOL FILE ROUNDS TR_ROUNDS CSV
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::string name;
  std::vector<std::string> argv;
  std::string stdin_path;  // empty: inherit
  int rounds;
  std::vector<double> secs{};
  std::vector<double> ratios{};  // chunkcount's time over this command's, per round
  long max_rss_kib = 0;
};

// Runs one command with standard output on /dev/null; returns wall seconds.
double RunOnce(Command& c) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (!c.stdin_path.empty())
    posix_spawn_file_actions_addopen(&fa, 0, c.stdin_path.c_str(), O_RDONLY, 0);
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
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  const auto t1 = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&fa);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed with status %d\n", c.name.c_str(), status);
    std::exit(1);
  }
  c.max_rss_kib = std::max(c.max_rss_kib, ru.ru_maxrss);
  return std::chrono::duration<double>(t1 - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s TOOL FILE ROUNDS TR_ROUNDS CSV\n", argv[0]);
    return 2;
  }
  const std::string tool = argv[1], file = argv[2];
  const int rounds = std::atoi(argv[3]), tr_rounds = std::atoi(argv[4]);
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) {
    std::perror(file.c_str());
    return 1;
  }
  std::vector<Command> cmds = {
      {"chunkcount", {tool, "-fname", file}, "", rounds},
      {"wc -l", {"wc", "-l", file}, "", rounds},
      {"cat", {"cat", file}, "", rounds},
      {"tr|wc -c", {"sh", "-c", "tr -cd '\\145-\\377' | wc -c"}, file, tr_rounds},
  };
  for (auto& c : cmds) RunOnce(c);  // warm the page cache and the binaries
  for (int r = 0; r < rounds; ++r) {
    const double mine = RunOnce(cmds[0]);
    cmds[0].secs.push_back(mine);
    for (std::size_t i = 1; i < cmds.size(); ++i) {
      if (r >= cmds[i].rounds) continue;
      const double t = RunOnce(cmds[i]);
      cmds[i].secs.push_back(t);
      cmds[i].ratios.push_back(mine / t);
    }
  }
  FILE* csv = std::fopen(argv[5], "a");
  std::printf("file %s, %lld bytes, %d rounds\n", file.c_str(), static_cast<long long>(st.st_size),
              rounds);
  std::printf("  %-11s %12s %16s %14s\n", "command", "median s", "chunkcount/cmd", "max RSS KiB");
  for (const auto& c : cmds) {
    const double med = Median(c.secs);
    const double ratio = c.ratios.empty() ? 1.0 : Median(c.ratios);
    std::printf("  %-11s %12.6f %16.3f %14ld\n", c.name.c_str(), med, ratio, c.max_rss_kib);
    if (csv != nullptr) {
      std::fprintf(csv, "%lld,%s,%.6f,%.4f,%ld,%zu\n", static_cast<long long>(st.st_size),
                   c.name.c_str(), med, ratio, c.max_rss_kib, c.secs.size());
    }
  }
  if (csv != nullptr) std::fclose(csv);
  return 0;
}
