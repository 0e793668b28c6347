/*
 * Checks the single-instance lock: the first holder in a folder takes it, a second finds it taken
 * until the first is destroyed, and a folder where no lock can be made lets the program run.
 */
#include <gtest/gtest.h>

#include "console/instance_guard.h"
#include "support/temp_dir.h"

namespace vx::test {

TEST(InstanceGuard, SecondHolderFindsTheLockTakenUntilTheFirstEnds) {
  TempDir dir;
  auto first = std::make_unique<TLimitMe>(dir.path().string());
  EXPECT_FALSE(first->DoIExist());
  EXPECT_FALSE(first->DoIExist());  // asking again keeps the lock
  TLimitMe second(dir.path().string());
  EXPECT_TRUE(second.DoIExist());
  TLimitMe other(dir.path().string());
  // With Bija changed, this guard asks for a lock of its own and finds it free.
  other.Bija = "Other";
  EXPECT_FALSE(other.DoIExist());
  // Destroying the first holder releases its lock, so the second's next ask takes it.
  first.reset();
  EXPECT_FALSE(second.DoIExist());
}

TEST(InstanceGuard, AnUnwritableFolderLetsTheProgramRun) {
  TLimitMe guard("/proc/no-such-folder");
  EXPECT_FALSE(guard.DoIExist());
}

}  // namespace vx::test
