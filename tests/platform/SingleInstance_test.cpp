#include "platform/SingleInstance.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/TempFolder.h"

namespace qel {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  test::CTempFolder m_folder{"single"};
  const std::string m_sFolder = m_folder.Path();
  const std::string m_sLock = SingleInstanceLockPath(m_sFolder, "Collect");
};

TEST_F(SingleInstanceTest, SecondInstanceIsRefusedUntilTheFirstEnds) {
  EXPECT_EQ(m_sLock, m_sFolder + "/Collect.lock");
  CSingleInstance first;
  ASSERT_EQ(first.Acquire(m_sLock), CSingleInstance::EResult::kAcquired);
  EXPECT_TRUE(first.IsHeld());
  {
    CSingleInstance second;
    EXPECT_EQ(second.Acquire(m_sLock), CSingleInstance::EResult::kAlreadyRunning);
    EXPECT_FALSE(second.IsHeld());
  }
  // Another process sees the lock too.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CSingleInstance other;
    _exit(other.Acquire(m_sLock) == CSingleInstance::EResult::kAlreadyRunning ? 0 : 1);
  }
  int iStatus = 0;
  ASSERT_EQ(waitpid(child, &iStatus, 0), child);
  EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0);

  first.Release();
  CSingleInstance third;
  EXPECT_EQ(third.Acquire(m_sLock), CSingleInstance::EResult::kAcquired);
}

TEST_F(SingleInstanceTest, LockOfAnEndedProcessIsFree) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CSingleInstance instance;
    const bool bAcquired = instance.Acquire(m_sLock) == CSingleInstance::EResult::kAcquired;
    _exit(bAcquired ? 0 : 1);  // ends without releasing
  }
  int iStatus = 0;
  ASSERT_EQ(waitpid(child, &iStatus, 0), child);
  ASSERT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0);
  CSingleInstance instance;
  EXPECT_EQ(instance.Acquire(m_sLock), CSingleInstance::EResult::kAcquired);
}

TEST_F(SingleInstanceTest, UnusableLockFileFails) {
  CSingleInstance instance;
  EXPECT_EQ(instance.Acquire(m_sFolder + "/missing/Collect.lock"), CSingleInstance::EResult::kFailed);
  EXPECT_FALSE(instance.ErrorText().empty());
  EXPECT_FALSE(instance.IsHeld());
}

}  // namespace
}  // namespace qel
