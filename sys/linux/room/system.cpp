// The real RoomSystem: the kernel's files, this user's share and the clock.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "sys/linux/cgroup.h"
#include "sys/linux/proc_text.h"
#include "sys/linux/room/grant.h"

namespace sys {
namespace {

struct OwnSystem final : RoomSystem {
  static constexpr int kNotOpened = -2;
  int share = kNotOpened;

  OwnSystem() = default;
  OwnSystem(const OwnSystem&) = delete;
  OwnSystem& operator=(const OwnSystem&) = delete;
  ~OwnSystem() override {
    if (share >= 0) close(share);
  }

  int Share() {
    if (share == kNotOpened) share = OpenShare(ShareDirs());
    return share;
  }

  Room ReadRoom() override {
    bool complete = true;
    const FileReader read = [&complete](const std::string& path) {
      std::optional<std::string> text = ReadSmallFile(path);
      if (!text && (errno == EMFILE || errno == ENFILE)) complete = false;
      return text;
    };
    Room r = RoomIn(OwnCgroupChains("memory"), read);
    r.complete = complete;
    return r;
  }

  Lock TryLock() override { return Share() < 0 ? Lock::kFailed : sys::TryLock(share); }
  void Unlock() override { sys::Unlock(share); }
  std::uint64_t HolderPending() override { return Share() < 0 ? 0 : Pending(share); }
  void SetPending(std::uint64_t bytes) override { sys::SetPending(share, bytes); }

  void Pause() override {
    const timespec step{0, kLockStepMs * 1'000'000L};
    nanosleep(&step, nullptr);
  }
};

}  // namespace

std::unique_ptr<RoomSystem> NewRoomSystem() { return std::make_unique<OwnSystem>(); }

}  // namespace sys
