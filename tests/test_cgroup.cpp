/*
 * Makes short-lived cgroups with a memory or CPU limit and runs shell scripts inside them. Each
 * limit is a callback given to Make, which finds mounted hierarchies, creates a directory and lets
 * the callback write the limit files. The TestCgroup is filled in only when that succeeds, and an
 * empty returned string means success; other text says why not. Its destructor removes the
 * directory, so processes in it must have been waited for by then.
 */
#include "tests/test_cgroup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace testing_support {
namespace {

// Inner empty fields are kept, so "0::/a" split at ':' gives "0", "" and "/a"; an empty line gives
// no fields.
std::vector<std::string> Fields(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::stringstream s(line);
  for (std::string f; std::getline(s, f, sep);) out.push_back(f);
  return out;
}

// Where a hierarchy carrying `controller` is mounted, with this process's cgroup in it.
struct Hierarchy {
  bool v2;
  std::string mount;
  std::string own;  // this process's cgroup, relative to the mount
};

std::vector<Hierarchy> Hierarchies(const std::string& controller) {
  std::string v1_path, v2_path;
  std::istringstream cg(Slurp("/proc/self/cgroup"));
  for (std::string line; std::getline(cg, line);) {
    const std::vector<std::string> f = Fields(line, ':');
    if (f.size() < 3) continue;
    // The v2 line names no controllers, so it is recognised by its hierarchy number 0.
    if (f[0] == "0") v2_path = f[2];
    for (const std::string& c : Fields(f[1], ',')) {
      if (c == controller) v1_path = f[2];
    }
  }
  std::vector<Hierarchy> out;
  std::istringstream mi(Slurp("/proc/self/mountinfo"));
  for (std::string line; std::getline(mi, line);) {
    const std::vector<std::string> f = Fields(line, ' ');
    const auto dash = std::find(f.begin(), f.end(), "-");
    // Only a mount of the hierarchy's root lets the cgroup path be appended to the mount point.
    // Optional fields vary in number, so type and options are counted from the "-"; without one,
    // the distance is 0 and the line is skipped.
    if (f.size() < 5 || f[3] != "/" || f.end() - dash < 4) continue;
    const std::string& type = dash[1];
    if (type == "cgroup" && !v1_path.empty()) {
      for (const std::string& o : Fields(dash[3], ',')) {
        if (o == controller) out.push_back({false, f[4], v1_path});
      }
    } else if (type == "cgroup2" && !v2_path.empty()) {
      // Unlike v1, v2 does not list controllers in its mount options.
      const std::vector<std::string> lines = Fields(Slurp(f[4] + "/cgroup.controllers"), '\n');
      const std::vector<std::string> available =
          lines.empty() ? std::vector<std::string>{} : Fields(lines.front(), ' ');
      if (std::find(available.begin(), available.end(), controller) != available.end()) {
        out.push_back({true, f[4], v2_path});
      }
    }
  }
  return out;
}

int counter = 0;

}  // namespace

// An unreadable file gives an empty string, just as an empty one does.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Put(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

TestCgroup::~TestCgroup() {
  if (dir.empty()) return;
  // The processes in it have been waited for; a dying one may still hold it briefly.
  for (int i = 0; i < 100 && rmdir(dir.c_str()) != 0 && errno == EBUSY; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Keys are compared whole, so v1's "oom_kill_disable" is not taken for "oom_kill"; -1 means no
// count was found.
long long TestCgroup::OomKills() const {
  std::istringstream s(Slurp(dir + (v2 ? "/memory.events" : "/memory.oom_control")));
  for (std::string key; s >> key;) {
    long long n = 0;
    if (s >> n && key == "oom_kill") return n;
  }
  return -1;
}

std::string Make(TestCgroup& cg, const std::string& controller,
                 const std::function<bool(bool, const std::string&)>& setup) {
  if (geteuid() != 0) return "cgroups need root";
  const std::string name =
      "/chunkcount-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  std::string why = "no " + controller + " cgroup hierarchy is mounted";
  for (const Hierarchy& h : Hierarchies(controller)) {
    for (const std::string& parent : {h.mount + (h.own == "/" ? "" : h.own), h.mount}) {
      // The result is ignored: v2 can refuse this for a cgroup that holds processes, and then
      // setup fails and the mount's root is tried next.
      if (h.v2) Put(parent + "/cgroup.subtree_control", "+" + controller);
      const std::string dir = parent + name;
      if (mkdir(dir.c_str(), 0755) != 0) {
        why = "mkdir " + dir + " failed";
        continue;
      }
      if (setup(h.v2, dir)) {
        cg.v2 = h.v2;
        cg.dir = dir;
        cg.mount = h.mount;
        return "";
      }
      rmdir(dir.c_str());
      why = "cannot set up " + dir;
    }
  }
  return why;
}

std::string MakeMemoryCgroup(TestCgroup& cg, long long limit) {
  return Make(cg, "memory", [limit](bool v2, const std::string& dir) {
    const std::string text = std::to_string(limit);
    if (v2) {
      if (access((dir + "/memory.max").c_str(), F_OK) != 0) return false;
      Put(dir + "/memory.swap.max", "0");
      return Put(dir + "/memory.max", text);
    }
    if (!Put(dir + "/memory.limit_in_bytes", text)) return false;
    // Must follow the memory limit, since v1 refuses a combined limit below it.
    Put(dir + "/memory.memsw.limit_in_bytes", text);  // where swap is accounted
    return true;
  });
}

std::string MakeCpuCgroup(TestCgroup& cg, int cpus) {
  return Make(cg, "cpu", [cpus](bool v2, const std::string& dir) {
    // Microseconds per 100000 period: 2 processors give 200000.
    const std::string quota = std::to_string(cpus * 100000);
    if (v2) return Put(dir + "/cpu.max", quota + " 100000");
    return Put(dir + "/cpu.cfs_period_us", "100000") && Put(dir + "/cpu.cfs_quota_us", quota);
  });
}

std::string WithDescriptors(int fds, const std::string& command) {
  return "(for fd in 3 4 5 6 7 8 9; do eval \"exec $fd>&-\"; done; ulimit -n " +
         std::to_string(fds) + " && " + command + ")";
}

RunResult Shell(const TestCgroup& cg, const std::string& script) {
  // "sh" becomes $0, so the script sees the tool as "$1".
  return RunTool({"-c", script, "sh", ToolPath()},
                 RunOptions{.exe = "/bin/sh", .cgroup_procs = cg.Procs()});
}

}  // namespace testing_support
