// Runs the built chunkcount binary in a child process and captures what it did.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// Whether the tool (built like the tests) runs under ThreadSanitizer, whose shadow
// memory is several times what the tool itself touches.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kThreadSanitizer = __has_feature(thread_sanitizer);
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// Where the child's standard output or standard error goes. A full pipe is a
// non-blocking one (as an event-loop parent may share) that is full when the child
// starts; once the child is seen waiting for room, it is drained, or its read end is
// closed. The bytes that filled it are not part of the result.
enum class Output { kPipe, kClosed, kDevFull, kBrokenPipe, kFullPipe, kFullPipeThenClosed };

struct RunOptions {
  std::string exe{};         // the program to execute; the built tool by default
  bool no_argv0 = false;     // start it with an empty argument vector
  std::string cwd{};         // working directory; the test's own by default
  std::string stdin_data{};  // fed through a pipe when `feed_stdin` is set
  bool feed_stdin = false;
  int stdin_fd = -1;  // otherwise a descriptor of the caller's, given as standard input
  Output out = Output::kPipe;
  Output err = Output::kPipe;
  int cpus = 0;            // when > 0, pin the child to the first `cpus` processors this
                           // process may use; a pin that cannot be made fails the run
  long address_space = 0;  // RLIMIT_AS for the child in bytes, when > 0
  long stack = 0;          // RLIMIT_STACK for the child in bytes, when > 0
  std::size_t room = 0;    // bytes a full pipe is drained by before the child starts
  // A cgroup.procs file that the child joins before exec, when set.
  std::string cgroup_procs{};
  // A system call that a seccomp filter, set just before exec, kills the child for,
  // when >= 0.
  int seccomp_kill = -1;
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

// The two lines of a run on `name` whose file does not fit in memory.
std::string RefusedReport(const std::string& name);

// The built tool's path.
std::string ToolPath();

// The command that runs the built tool: its path, after the emulator and the
// emulator's arguments when the tool was built for another CPU.
std::vector<std::string> ToolCommand();

// Whether the tool runs under an emulator. Some faults cannot be staged there: the
// emulator, not the tool, would meet them.
bool Emulated();

// Runs the tool with `args` after the invocation name, which is `opt.exe` (or the
// tool's path) unless `opt.no_argv0` is set. The tool, under any name, runs through
// the emulator when there is one.
RunResult RunTool(const std::vector<std::string>& args, const RunOptions& opt = {});

}  // namespace testing_support
