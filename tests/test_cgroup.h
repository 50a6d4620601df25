// Cgroups that a test makes for the built tool and removes afterwards, on whichever
// hierarchy (v1 or v2) carries the controller. Making one needs root.
#pragma once

#include <functional>
#include <string>

#include "tests/run_tool.h"

namespace testing_support {

inline constexpr long long kMiB = 1LL << 20;

// The whole text of a file, empty when it cannot be read.
std::string Slurp(const std::string& path);

// Writes `text` to an existing file, as to a cgroup control file; false on failure.
bool Put(const std::string& path, const std::string& text);

// A cgroup made for one test, with a unique name, and removed at the end.
struct TestCgroup {
  bool v2 = false;
  std::string dir;
  std::string mount;  // where its hierarchy is mounted

  TestCgroup() = default;
  TestCgroup(const TestCgroup&) = delete;
  TestCgroup& operator=(const TestCgroup&) = delete;
  ~TestCgroup();

  std::string Procs() const { return dir + "/cgroup.procs"; }

  // The number of processes the kernel's out-of-memory killer has killed in it, or -1.
  long long OomKills() const;
};

// Makes a cgroup of `controller` set up by `setup` (v2, dir) as a child of this
// process's own where it can, else under the hierarchy's root. Returns why not, when
// no cgroup could be made.
std::string Make(TestCgroup& cg, const std::string& controller,
                 const std::function<bool(bool v2, const std::string& dir)>& setup);

// A memory cgroup limited to `limit` bytes, swap included, so that swap cannot stretch it.
std::string MakeMemoryCgroup(TestCgroup& cg, long long limit);

// A CPU cgroup with a quota of `cpus` processors.
std::string MakeCpuCgroup(TestCgroup& cg, int cpus);

// Shell words that run `command` allowed `fds` descriptors in all (`ulimit -n`), with
// those the test's runner left open above standard error closed first, so that the
// tool's file takes the last ones the limit allows.
std::string WithDescriptors(int fds, const std::string& command);

// Runs `script` with /bin/sh inside `cg`; "$1" in it is the built binary.
RunResult Shell(const TestCgroup& cg, const std::string& script);

}  // namespace testing_support

// Skips the test where a memory cgroup's figures would not be the tool's own, or where
// `make` cannot make the cgroup.
// ThreadSanitizer's shadow memory, a few times what the tool itself touches, is charged
// to the cgroup too and is in no budget (AddressSanitizer's stays small here); so is an
// emulator's own memory.
#define REQUIRE_MEMORY_CGROUP(cg, make)                                                      \
  if (testing_support::kThreadSanitizer)                                                     \
    GTEST_SKIP() << "ThreadSanitizer's shadow memory is not budgeted";                       \
  if (testing_support::Emulated())                                                           \
    GTEST_SKIP() << "an emulator's own memory is charged to the cgroup and is not budgeted"; \
  if (const std::string why = make; !why.empty()) GTEST_SKIP() << why
