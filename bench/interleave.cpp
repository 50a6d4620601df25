// Times whole commands side by side, one run of each per round (A B C, A B C, ...), so
// that every command sees the same machine state. Prints each command's median, 90th
// percentile and maximum wall time, and the median of its per-round ratio to the
// first command.
//
//   interleave ROUNDS CMD [ARG...] [-- CMD [ARG...]]...
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/spawn.h"

namespace {

struct Command {
  std::vector<std::string> argv;
  std::vector<double> secs{};
  std::vector<double> ratios{};  // this command's time over the first one's, per round
};

// Runs one command; returns its wall seconds.
double RunOnce(const Command& c) { return bench::SpawnTimed(c.argv, "", c.argv[0]).secs; }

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
