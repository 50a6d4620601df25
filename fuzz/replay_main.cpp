// Runs a fuzz target without libFuzzer, for compilers and targets that have no
// libFuzzer runtime (g++, cross builds): on every file named on the command line,
// then on pseudo-random inputs, 1000 or as many as `-runs=N` says. A failed check in
// the target aborts the process.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  int runs = 1000;
  int first = 1;
  if (argc > 1 && std::string_view(argv[1]).starts_with("-runs=")) {
    const std::string_view n = std::string_view(argv[1]).substr(6);
    if (std::from_chars(n.data(), n.data() + n.size(), runs).ec != std::errc()) return 2;
    first = 2;
  }
  for (int i = first; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    const std::vector<char> input((std::istreambuf_iterator<char>(in)), {});
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  }
  // Bytes near the threshold and the sign boundary half of the time, at sizes up to
  // a few vector loop flushes.
  static constexpr std::uint8_t kEdges[] = {0, 99, 100, 101, 127, 128, 255};
  std::mt19937 rng(12345);
  for (int i = 0; i < runs; ++i) {
    std::vector<std::uint8_t> input(rng() % 20000);
    for (auto& b : input) {
      const auto r = static_cast<std::uint32_t>(rng());
      b = (r & 1) != 0 ? kEdges[(r >> 1) % sizeof kEdges] : static_cast<std::uint8_t>(r >> 8);
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("%d seed inputs and %d random inputs passed\n", argc - first, runs);
  return 0;
}
