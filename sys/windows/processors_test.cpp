#include "sys/windows/processors.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

namespace sys {
namespace {

// What the fake view reports: wine gives no processor groups and sets no CPU caps.
struct Machine {
  std::vector<DWORD> per_group;  // active processors of each group
  std::vector<USHORT> spanned;   // the process's groups; one or none: not spanning
  DWORD_PTR mask = 0;            // affinity in the first group
  std::vector<JOBOBJECT_CPU_RATE_CONTROL_INFORMATION> jobs;  // innermost first
};
Machine machine;

DWORD FakeActive(WORD group) {
  if (group == ALL_PROCESSOR_GROUPS) {
    DWORD n = 0;
    for (const DWORD g : machine.per_group) n += g;
    return n;
  }
  return group < machine.per_group.size() ? machine.per_group[group] : 0;
}

bool FakeGroups(USHORT* out, USHORT& count) {
  if (machine.spanned.empty() || machine.spanned.size() > count) return false;
  for (std::size_t k = 0; k < machine.spanned.size(); ++k) out[k] = machine.spanned[k];
  count = static_cast<USHORT>(machine.spanned.size());
  return true;
}

DWORD_PTR FakeAffinity() { return machine.mask; }

int FakeJobs(JOBOBJECT_CPU_RATE_CONTROL_INFORMATION (&out)[kMaxJobs]) {
  int n = 0;
  for (const auto& j : machine.jobs) out[n++] = j;
  return n;
}

constexpr ProcessorView kFake{FakeActive, FakeGroups, FakeAffinity, FakeJobs};

JOBOBJECT_CPU_RATE_CONTROL_INFORMATION Job(DWORD flags, DWORD rate) {
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION j{};
  j.ControlFlags = flags;
  j.CpuRate = rate;
  return j;
}

constexpr DWORD kHardCap =
    JOB_OBJECT_CPU_RATE_CONTROL_ENABLE | JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP;
constexpr DWORD kWeight =
    JOB_OBJECT_CPU_RATE_CONTROL_ENABLE | JOB_OBJECT_CPU_RATE_CONTROL_WEIGHT_BASED;
constexpr DWORD kMinMax = JOB_OBJECT_CPU_RATE_CONTROL_ENABLE | 0x10;

// A process spanning groups counts every processor of each, where its affinity mask
// tells of the first group only.
TEST(WindowsProcessors, CountsEveryGroupTheProcessSpans) {
  struct Case {
    Machine m;
    int want;
  };
  const std::vector<Case> cases = {
      {{{64, 32}, {0, 1}, ~DWORD_PTR{0}, {}}, 96},  // two groups, both spanned
      {{{64, 64, 8}, {2, 0}, 0xFF, {}}, 72},        // two of three groups
      {{{64, 32}, {1}, 0xF0F, {}}, 8},              // one group: its affinity mask
      {{{12}, {}, 0, {}}, 12},                      // nothing said: the active count
  };
  for (const Case& c : cases) {
    machine = c.m;
    EXPECT_EQ(LogicalProcessorsWith(kFake), c.want) << "groups " << c.m.per_group.size();
  }
}

// The tightest hard cap of every job the process is in, rounded up to whole
// processors of the machine; weights and disabled controls cap nothing.
TEST(WindowsProcessors, CpuQuotaIsTheTightestCapOfEveryJob) {
  struct Case {
    const char* what;
    std::vector<JOBOBJECT_CPU_RATE_CONTROL_INFORMATION> jobs;
    int want;
  };
  const std::vector<Case> cases = {
      {"no job", {}, 0},
      {"a hard cap of 25%", {Job(kHardCap, 2500)}, 4},
      {"a hard cap rounds up", {Job(kHardCap, 2600)}, 5},
      {"the smallest cap is one processor", {Job(kHardCap, 1)}, 1},
      {"a weight", {Job(kWeight, 5)}, 0},
      {"a cap not enabled", {Job(JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP, 2500)}, 0},
      {"a maximum rate of 30%", {Job(kMinMax, (3000u << 16) | 1000u)}, 5},
      {"an enclosing job tighter", {Job(kHardCap, 5000), Job(kHardCap, 1250)}, 2},
      {"the inner job tighter", {Job(kHardCap, 1250), Job(kMinMax, 9000u << 16)}, 2},
      {"a weight inside a cap", {Job(kWeight, 9), Job(kHardCap, 5000)}, 8},
  };
  for (const Case& c : cases) {
    machine = Machine{{16}, {}, 0xFFFF, c.jobs};
    EXPECT_EQ(CpuQuotaWith(kFake), c.want) << c.what;
  }
}

}  // namespace
}  // namespace sys
