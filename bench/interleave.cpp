// Times whole commands side by side, one run of each per round, so that every command
// sees the same machine state. Prints each command's median, 90th percentile and
// maximum wall time, and the medians of its per-round ratios to the first command,
// both ways, with the number of rounds (each round gives one pair per command).
//
//   interleave [--shuffle] [--cold] ROUNDS CMD [ARG...] [-- CMD [ARG...]]...
//
// --shuffle runs the commands in a fresh random order each round (from a fixed seed,
// so that a run can be repeated), since a run can be faster or slower depending on
// which command ran just before it; otherwise they run in the order given. --cold
// drops the page cache before every run (root only), so that each command reads its
// file from disk.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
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
  std::vector<std::string> argv;
  std::vector<double> secs{};
  std::vector<double> ratios{};  // this command's time over the first one's, per round
};

// Writes every clean page of the page cache back to free memory; exits when that is
// not allowed (not root).
void DropPageCache() {
  const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0 || write(fd, "1", 1) != 1) {
    std::fprintf(stderr, "cannot drop the page cache (%s): --cold needs root\n",
                 std::strerror(errno));
    std::exit(1);
  }
  close(fd);
}

// Runs one command; returns its wall seconds.
double RunOnce(const Command& c, bool cold) {
  if (cold) DropPageCache();
  return bench::SpawnTimed(c.argv, "", c.argv[0]).secs;
}

double Quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(std::lround(q * static_cast<double>(v.size() - 1)))];
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The first command's time over this one's, per round.
std::vector<double> Inverses(const std::vector<double>& ratios) {
  std::vector<double> v;
  v.reserve(ratios.size());
  for (const double r : ratios) v.push_back(1 / r);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  bool shuffle = false;
  bool cold = false;
  int a = 1;
  for (; a < argc; ++a) {
    if (std::strcmp(argv[a], "--shuffle") == 0) {
      shuffle = true;
    } else if (std::strcmp(argv[a], "--cold") == 0) {
      cold = true;
    } else {
      break;
    }
  }
  if (argc - a < 2) {
    std::fprintf(stderr,
                 "usage: %s [--shuffle] [--cold] ROUNDS CMD [ARG...] [-- CMD [ARG...]]...\n",
                 argv[0]);
    return 2;
  }
  const int rounds = std::atoi(argv[a]);
  std::vector<Command> cmds(1);
  for (int i = a + 1; i < argc; ++i) {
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
  for (Command& c : cmds) RunOnce(c, cold);  // warm-up, not counted
  std::vector<std::size_t> order(cmds.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::mt19937 rng(20261221);
  std::vector<double> t(cmds.size());
  for (int r = 0; r < rounds; ++r) {
    if (shuffle) std::shuffle(order.begin(), order.end(), rng);
    for (const std::size_t k : order) t[k] = RunOnce(cmds[k], cold);
    for (std::size_t k = 0; k < cmds.size(); ++k) {
      cmds[k].secs.push_back(t[k]);
      cmds[k].ratios.push_back(t[k] / t[0]);
    }
  }
  std::printf("%d rounds%s%s\n%10s %10s %10s %10s %10s  command\n", rounds,
              shuffle ? ", shuffled" : "", cold ? ", page cache dropped before every run" : "",
              "median ms", "p90 ms", "max ms", "ratio", "first/this");
  for (const Command& c : cmds) {
    std::string line;
    for (const std::string& arg : c.argv) line += (line.empty() ? "" : " ") + arg;
    std::printf("%10.3f %10.3f %10.3f %10.4f %10.4f  %s\n", Median(c.secs) * 1e3,
                Quantile(c.secs, 0.9) * 1e3, Quantile(c.secs, 1.0) * 1e3, Median(c.ratios),
                Median(Inverses(c.ratios)), line.c_str());
  }
  return 0;
}
