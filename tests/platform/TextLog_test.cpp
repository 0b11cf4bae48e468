#include "platform/TextLog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TempFolder.h"

namespace qel {
namespace {

class TextLogTest : public ::testing::Test {
 protected:
  std::string ReadRaw() const { return test::ReadFile(m_sPath); }
  static CDateTime At(int iHour, int iMinute, int iSecond) {
    CDateTime value;
    EXPECT_TRUE(CDateTime::FromParts(2004, 3, 1, iHour, iMinute, iSecond, 0, value));
    return value;
  }

  const CLocaleFormats m_formats = CLocaleFormats::Fixed("%d.%m.%Y", "%H:%M:%S");
  test::CTempFolder m_folder{"log"};
  const std::string m_sFolder = m_folder.Path();
  const std::string m_sPath = m_folder.File("Collect.log");
};

TEST_F(TextLogTest, LineFormat) {
  EXPECT_EQ(FormatLogLine(At(23, 59, 1), m_formats, "Autosave ends"), "01.03.2004 23:59:01 - Autosave ends\r\n");
}

TEST_F(TextLogTest, AppendsLinesCreatingTheFile) {
  ASSERT_TRUE(AppendLogLine(m_sPath, At(1, 2, 3), m_formats, "first"));
  ASSERT_TRUE(AppendLogLine(m_sPath, At(1, 2, 4), m_formats, "second", ELogSharing::kExclusive));
  EXPECT_EQ(ReadRaw(), "01.03.2004 01:02:03 - first\r\n01.03.2004 01:02:04 - second\r\n");
  // The current time in the process locale's formats.
  ASSERT_TRUE(AppendLogLine(m_sPath, "third"));
  const std::string sContent = ReadRaw();
  EXPECT_EQ(sContent.substr(sContent.size() - 10), " - third\r\n");
}

TEST_F(TextLogTest, AnUnopenableLogWritesNothing) {
  EXPECT_FALSE(AppendLogLine(m_sFolder + "/missing/Collect.log", At(1, 2, 3), m_formats, "lost"));
  CTextLog log;
  EXPECT_FALSE(log.Open(m_sFolder + "/missing/Error.log", ELogSharing::kExclusive));
  EXPECT_FALSE(log.WriteLine("dropped"));
}

// A log in a folder others can write to: a symbolic link, a second name of another
// file or a FIFO planted at its name makes neither kind of opener write anywhere (nor
// wait on the FIFO); the refusal comes back as errno.
TEST_F(TextLogTest, APlantedNameIsRefusedAndNothingIsWritten) {
  const std::string sVictim = m_folder.File("victim");
  struct {
    const char *pWhat;
    int iError;
  } cases[] = {{"symbolic link", ELOOP}, {"hard link", EMLINK}, {"FIFO", EINVAL}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pWhat);
    const std::string sWhat = c.pWhat;
    test::WriteFile(sVictim, "victim");
    std::remove(m_sPath.c_str());
    if (sWhat == "symbolic link") {
      ASSERT_EQ(::symlink(sVictim.c_str(), m_sPath.c_str()), 0);
    } else if (sWhat == "hard link") {
      ASSERT_EQ(::link(sVictim.c_str(), m_sPath.c_str()), 0);
    } else {
      ASSERT_EQ(::mkfifo(m_sPath.c_str(), 0600), 0);
    }
    for (const ELogSharing eSharing : {ELogSharing::kShared, ELogSharing::kExclusive}) {
      errno = 0;
      EXPECT_FALSE(AppendLogLine(m_sPath, At(1, 2, 3), m_formats, "line", eSharing));
      EXPECT_EQ(errno, c.iError);
      CTextLog log;
      errno = 0;
      EXPECT_FALSE(log.Open(m_sPath, eSharing));
      EXPECT_EQ(errno, c.iError);
      EXPECT_FALSE(log.WriteLine("dropped"));
    }
    EXPECT_EQ(test::ReadFile(sVictim), "victim");
  }
  std::remove(m_sPath.c_str());
}

TEST_F(TextLogTest, ANewLogGivesNoAccessToOthersWhateverTheUmask) {
  const mode_t uiOldMask = ::umask(0);
  const bool bWritten = AppendLogLine(m_sPath, At(1, 2, 3), m_formats, "first");
  ::umask(uiOldMask);
  ASSERT_TRUE(bWritten);
  struct stat status {};
  ASSERT_EQ(::stat(m_sPath.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST_F(TextLogTest, AnExclusiveWriterWaitsForTheHolder) {
  CTextLog holder;
  ASSERT_TRUE(holder.Open(m_sPath, ELogSharing::kExclusive));
  ASSERT_TRUE(holder.WriteLine(At(1, 0, 0), m_formats, "holder 1"));

  std::thread writer([&] {
    EXPECT_TRUE(AppendLogLine(m_sPath, At(2, 0, 0), m_formats, "waiting writer", ELogSharing::kExclusive,
                              std::chrono::seconds(30)));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(holder.WriteLine(At(1, 0, 1), m_formats, "holder 2"));
  holder.Close();
  writer.join();
  EXPECT_EQ(ReadRaw(),
            "01.03.2004 01:00:00 - holder 1\r\n"
            "01.03.2004 01:00:01 - holder 2\r\n"
            "01.03.2004 02:00:00 - waiting writer\r\n");
}

TEST_F(TextLogTest, AnExclusiveWriterGivesUpAfterItsLimit) {
  CTextLog holder;
  ASSERT_TRUE(holder.Open(m_sPath, ELogSharing::kExclusive));
  EXPECT_FALSE(AppendLogLine(m_sPath, At(2, 0, 0), m_formats, "lost", ELogSharing::kExclusive,
                             std::chrono::milliseconds(30)));
  CTextLog second;
  EXPECT_FALSE(second.Open(m_sPath, ELogSharing::kExclusive, std::chrono::milliseconds(0)));
  // A shared writer is not held up.
  EXPECT_TRUE(AppendLogLine(m_sPath, At(3, 0, 0), m_formats, "shared"));
  EXPECT_EQ(ReadRaw(), "01.03.2004 03:00:00 - shared\r\n");
}

TEST_F(TextLogTest, LinesOfSeveralThreadsStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kLines = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        AppendLogLine(m_sPath, At(1, 0, 0), m_formats, "thread " + std::to_string(t) + std::string(200, 'x'));
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  std::istringstream lines(ReadRaw());
  std::string sLine;
  int iCount = 0;
  while (std::getline(lines, sLine)) {
    ++iCount;
    EXPECT_EQ(sLine.size(), std::string("01.03.2004 01:00:00 - thread 0").size() + 200 + 1);
    EXPECT_EQ(sLine.back(), '\r');
  }
  EXPECT_EQ(iCount, kThreads * kLines);
}

}  // namespace
}  // namespace qel
