// TLimitMe: the single-instance guard. The first program to take an advisory lock on a file
// named after `Bija` holds it for as long as it runs; a second start finds it taken.
// The lock lives in $XDG_RUNTIME_DIR, or in the settings folder when that is unset.
#pragma once

#include <string>

namespace vx {

class TLimitMe {
 public:
  // `folder`: where the lock file goes; empty = the default place described above.
  explicit TLimitMe(std::string folder = {});
  ~TLimitMe();  // releases the lock (the process ending does too)
  TLimitMe(const TLimitMe&) = delete;
  TLimitMe& operator=(const TLimitMe&) = delete;

  std::string Bija = "Jgg";
  bool Terminate = true;

  // True when another instance holds the lock. The first call that finds it free keeps it.
  // A lock file that cannot be created counts as no other instance (the program runs).
  bool DoIExist();
  std::string LockPath() const;

 private:
  std::string folder_;
  int fd_ = -1;
};

}  // namespace vx
