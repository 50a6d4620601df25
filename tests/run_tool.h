// Runs the built chunkcount binary in a child process and captures what it did.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// Where the child's standard output or standard error goes.
enum class Output { kPipe, kClosed, kDevFull, kBrokenPipe };

struct RunOptions {
  std::string exe{};         // the program to execute; the built tool by default
  bool no_argv0 = false;     // start it with an empty argument vector
  std::string cwd{};         // working directory; the test's own by default
  std::string stdin_data{};  // fed through a pipe when `feed_stdin` is set
  bool feed_stdin = false;
  Output out = Output::kPipe;
  Output err = Output::kPipe;
  int cpus = 0;            // pin the child to CPUs 0 to cpus-1 when > 0
  long address_space = 0;  // RLIMIT_AS for the child in bytes, when > 0
  // A cgroup.procs file that the child joins before exec, when set.
  std::string cgroup_procs{};
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when a signal ended the process
  int signal = 0;
};

// The five-line report for `size` bytes read from `name`, `above` of them counted.
std::string ExpectedReport(const std::string& name, long long size, long long above);

// The five-line report for `content` read from `name`.
std::string ExpectedReport(const std::string& name, std::string_view content);

// The built tool's path.
std::string ToolPath();

// Runs the tool with `args` after the invocation name, which is `opt.exe` (or the
// tool's path) unless `opt.no_argv0` is set.
RunResult RunTool(const std::vector<std::string>& args, const RunOptions& opt = {});

}  // namespace testing_support
