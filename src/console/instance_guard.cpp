/*
 * Holds an exclusive, non-blocking flock on a lock file for the guard's whole lifetime; the
 * descriptor stays open until destruction, so a second process's DoIExist finds the lock held.
 */
#include "console/instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/settings_store.h"

namespace vx {

TLimitMe::TLimitMe(std::string folder) : folder_(std::move(folder)) {}

TLimitMe::~TLimitMe() {
  if (fd_ >= 0) ::close(fd_);
}

std::string TLimitMe::LockPath() const {
  std::filesystem::path dir;
  if (!folder_.empty()) {
    dir = folder_;
  } else if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    dir = run;
  } else {
    dir = std::filesystem::path(SettingsStore::DefaultPath()).parent_path();
  }
  return (dir / ("Vinyra-" + Bija + ".lock")).string();
}

bool TLimitMe::DoIExist() {
  // A guard that already holds the lock answers false without opening the file again.
  if (fd_ >= 0) return false;
  const std::string path = LockPath();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Only EWOULDBLOCK means another holder; any other flock error closes the file and reports
    // none.
    const bool taken = errno == EWOULDBLOCK;
    ::close(fd);
    return taken;
  }
  fd_ = fd;
  return false;
}

}  // namespace vx
