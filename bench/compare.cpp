// Times whole processes side by side: chunkcount against wc -l, cat and tr on one
// file, run in rounds so that every command sees the same machine state; each round
// runs the commands in a fresh random order, since a run is measurably faster or
// slower depending on which command ran just before it. Prints medians and the
// median of per-round ratios, and appends them to a CSV file.
//
//   compare [--cold] [--before OLD_TOOL] TOOL FILE ROUNDS TR_ROUNDS CSV
//
// --cold drops the page cache before every single run (root only), so that each
// command reads the file from disk; tr is then left out. --before adds an earlier
// build of the tool as one more command. TR_ROUNDS 0 leaves tr out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/spawn.h"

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

// Writes every clean page of the page cache back to free memory. Returns false
// when that is not allowed (not root) or not possible.
bool DropPageCache() {
  const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, "1", 1) == 1;
  close(fd);
  return ok;
}

// Runs one command; returns its wall seconds.
double RunOnce(Command& c, bool cold) {
  if (cold && !DropPageCache()) {
    std::fprintf(stderr, "cannot drop the page cache (%s): cold runs need root\n",
                 std::strerror(errno));
    std::exit(1);
  }
  const bench::Timed t = bench::SpawnTimed(c.argv, c.stdin_path, c.name);
  c.max_rss_kib = std::max(c.max_rss_kib, t.max_rss_kib);
  return t.secs;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool cold = false;
  std::string before;
  int a = 1;
  for (; a < argc; ++a) {
    if (std::strcmp(argv[a], "--cold") == 0) {
      cold = true;
    } else if (std::strcmp(argv[a], "--before") == 0 && a + 1 < argc) {
      before = argv[++a];
    } else {
      break;
    }
  }
  if (argc - a != 5) {
    std::fprintf(stderr, "usage: %s [--cold] [--before OLD_TOOL] TOOL FILE ROUNDS TR_ROUNDS CSV\n",
                 argv[0]);
    return 2;
  }
  const std::string tool = argv[a], file = argv[a + 1];
  const int rounds = std::atoi(argv[a + 2]);
  const int tr_rounds = cold ? 0 : std::atoi(argv[a + 3]);
  const char* const csv_path = argv[a + 4];
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) {
    std::perror(file.c_str());
    return 1;
  }
  std::vector<Command> cmds = {
      {"chunkcount", {tool, "-fname", file}, "", rounds},
      {"wc -l", {"wc", "-l", file}, "", rounds},
      {"cat", {"cat", file}, "", rounds},
  };
  if (tr_rounds > 0) {
    cmds.push_back({"tr|wc -c", {"sh", "-c", "tr -cd '\\145-\\377' | wc -c"}, file, tr_rounds});
  }
  if (!before.empty()) cmds.push_back({"before", {before, "-fname", file}, "", rounds});
  for (auto& c : cmds) RunOnce(c, cold);  // warm the binaries (and, cached, the file)
  const std::size_t n = cmds.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::mt19937 rng(20261221);  // fixed, so that a run can be repeated exactly
  for (int r = 0; r < rounds; ++r) {
    std::vector<double> t(n);
    std::shuffle(order.begin(), order.end(), rng);
    for (const std::size_t i : order) {
      if (r < cmds[i].rounds) t[i] = RunOnce(cmds[i], cold);
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (r >= cmds[i].rounds) continue;
      cmds[i].secs.push_back(t[i]);
      if (i > 0) cmds[i].ratios.push_back(t[0] / t[i]);
    }
  }
  FILE* csv = std::fopen(csv_path, "a");
  std::printf("file %s, %lld bytes, %d rounds%s\n", file.c_str(),
              static_cast<long long>(st.st_size), rounds,
              cold ? ", page cache dropped before every run" : "");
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
