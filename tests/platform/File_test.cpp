#include "platform/File.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TempFolder.h"

namespace qel {
namespace {

using test::SetImmutable;

// A fresh folder per test, removed with everything in it afterwards.
class FileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetImmutable(m_sFolder, false);
    ASSERT_TRUE(m_folder.Remove());
  }
  std::string PathOf(const std::string &sName) const { return m_folder.File(sName); }
  void Put(const std::string &sName, const std::string &sContent) {
    CFile file;
    ASSERT_TRUE(file.Create(PathOf(sName)));
    ASSERT_TRUE(file.Write(sContent.data(), sContent.size()));
  }
  std::string Get(const std::string &sName) {
    std::string sContent;
    EXPECT_TRUE(ReadWholeFile(PathOf(sName), sContent));
    return sContent;
  }
  std::size_t EntryCount() const { return m_folder.Entries().size(); }

  test::CTempFolder m_folder{"file"};
  const std::string m_sFolder = m_folder.Path();
};

// --- locks -----------------------------------------------------------------

struct LockCase {
  FileLock eFirst;
  FileLock eSecond;
  bool bSecondAllowed;
};

class FileLockTest : public FileTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(FileLockTest, SecondOpenerMeetsTheFirstOnesLock) {
  const LockCase &lockCase = GetParam();
  Put("data", "0123456789");
  CFile first;
  ASSERT_TRUE(first.OpenForReadWrite(PathOf("data"), lockCase.eFirst));

  CFile second;
  bool bOpened = second.OpenForReading(PathOf("data"), lockCase.eSecond);
  EXPECT_EQ(bOpened, lockCase.bSecondAllowed);
  if (!bOpened) {
    EXPECT_EQ(second.LastError(), EBUSY);
    EXPECT_FALSE(second.IsOpen());
  }

  // Once the others are closed, the way is free.
  first.Close();
  second.Close();
  CFile third;
  EXPECT_TRUE(third.OpenForReading(PathOf("data"), lockCase.eSecond));
}

INSTANTIATE_TEST_SUITE_P(
    Sharing, FileLockTest,
    ::testing::Values(LockCase{FileLock::kWriter, FileLock::kNone, true},          // readers ignore a writer
                      LockCase{FileLock::kWriter, FileLock::kWriter, false},       // one writer
                      LockCase{FileLock::kWriter, FileLock::kDenyWriters, false},  // cannot deny an existing writer
                      LockCase{FileLock::kDenyWriters, FileLock::kWriter, false},  // writers denied
                      LockCase{FileLock::kDenyWriters, FileLock::kDenyWriters, true},
                      LockCase{FileLock::kDenyWriters, FileLock::kNone, true},
                      LockCase{FileLock::kNone, FileLock::kWriter, true}));

TEST_F(FileTest, RefusedCreateLeavesTheLockedFileIntact) {
  Put("data", "keep me");
  CFile writer;
  ASSERT_TRUE(writer.OpenForReadWrite(PathOf("data"), FileLock::kWriter));
  CFile second;
  EXPECT_FALSE(second.Create(PathOf("data"), FileLock::kWriter));
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(Get("data"), "keep me");
}

TEST_F(FileTest, LockTravelsWithAMovedObjectAndEndsWithIt) {
  Put("data", "x");
  {
    CFile writer;
    ASSERT_TRUE(writer.OpenForReadWrite(PathOf("data"), FileLock::kWriter));
    CFile moved(std::move(writer));
    EXPECT_FALSE(writer.IsOpen());
    CFile other;
    EXPECT_FALSE(other.OpenForReadWrite(PathOf("data"), FileLock::kWriter));
  }
  CFile after;
  EXPECT_TRUE(after.OpenForReadWrite(PathOf("data"), FileLock::kWriter));
}

// --- opening -------------------------------------------------------------------

TEST_F(FileTest, OpenModesTreatExistingAndMissingFilesAsDocumented) {
  CFile file;
  EXPECT_FALSE(file.OpenForReading(PathOf("missing")));
  EXPECT_EQ(file.LastError(), ENOENT);
  EXPECT_FALSE(file.OpenForReadWrite(PathOf("missing")));
  EXPECT_FALSE(FileExists(PathOf("missing")));

  ASSERT_TRUE(file.OpenOrCreate(PathOf("a")));
  ASSERT_TRUE(file.Write("abc", 3));
  ASSERT_TRUE(file.OpenOrCreate(PathOf("a")));  // keeps the content
  EXPECT_EQ(file.Size(), 3);

  EXPECT_FALSE(file.CreateNew(PathOf("a")));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(Get("a"), "abc");

  ASSERT_TRUE(file.Create(PathOf("a")));  // empties it
  EXPECT_EQ(file.Size(), 0);
}

TEST_F(FileTest, CreateNewRefusesADanglingSymbolicLink) {
  ASSERT_EQ(symlink(PathOf("target").c_str(), PathOf("link").c_str()), 0);
  CFile file;
  EXPECT_FALSE(file.CreateNew(PathOf("link")));
  EXPECT_FALSE(FileExists(PathOf("target")));
  EXPECT_TRUE(FileExists(PathOf("link")));
  EXPECT_FALSE(IsRegularFile(PathOf("link")));
}

// A file of the system's own is opened only as a regular file with one name: whatever
// else is planted at its name is refused at once (a FIFO without waiting on it), with a
// reason in words, and the file a link leads to is neither created, cut nor written.
TEST_F(FileTest, OpenOwnFileRefusesWhatIsNotARegularFileOfItsOwn) {
  struct {
    const char *pWhat;
    int iError;
    const char *pText;
  } cases[] = {
      {"symbolic link", ELOOP, " is a symbolic link"},
      {"dangling symbolic link", ELOOP, " is a symbolic link"},
      {"hard link", EMLINK, " has other names (hard links)"},
      {"FIFO", EINVAL, " is not a regular file"},
      {"folder", EISDIR, " is a folder"},
  };
  const std::string sName = PathOf("own");
  for (const auto &c : cases) {
    for (const auto eHow : {CFile::EOwnOpen::kCreate, CFile::EOwnOpen::kExisting, CFile::EOwnOpen::kReadOnly}) {
      SCOPED_TRACE(std::string(c.pWhat) + " " + std::to_string(static_cast<int>(eHow)));
      std::remove(PathOf("victim").c_str());
      ::unlink(sName.c_str());
      ::rmdir(sName.c_str());
      const std::string sWhat = c.pWhat;
      if (sWhat != "dangling symbolic link") Put("victim", "victim's content");
      if (sWhat == "symbolic link" || sWhat == "dangling symbolic link") {
        ASSERT_EQ(symlink(PathOf("victim").c_str(), sName.c_str()), 0);
      } else if (sWhat == "hard link") {
        ASSERT_EQ(link(PathOf("victim").c_str(), sName.c_str()), 0);
      } else if (sWhat == "FIFO") {
        ASSERT_EQ(mkfifo(sName.c_str(), 0600), 0);
      } else {
        ASSERT_EQ(mkdir(sName.c_str(), 0700), 0);
      }
      CFile file;
      EXPECT_FALSE(file.OpenOwnFile(sName, eHow, FileLock::kWriter));
      EXPECT_EQ(file.LastError(), c.iError);
      EXPECT_FALSE(file.IsOpen());
      EXPECT_EQ(OwnFileRefusalText(sName, file.LastError()), sName + c.pText);
      if (sWhat == "dangling symbolic link") {
        EXPECT_FALSE(FileExists(PathOf("victim")));
      } else if (sWhat != "FIFO" && sWhat != "folder") {
        EXPECT_EQ(Get("victim"), "victim's content");
      }
    }
  }
  ::rmdir(sName.c_str());

  // A regular file of its own is opened with its content, a missing one created only when asked.
  CFile file;
  EXPECT_FALSE(file.OpenOwnFile(PathOf("new"), CFile::EOwnOpen::kExisting));
  EXPECT_EQ(file.LastError(), ENOENT);
  EXPECT_FALSE(FileExists(PathOf("new")));
  ASSERT_TRUE(file.OpenOwnFile(PathOf("new"), CFile::EOwnOpen::kCreate, FileLock::kWriter));
  ASSERT_TRUE(file.Write("abc", 3));
  CFile second;
  EXPECT_FALSE(second.OpenOwnFile(PathOf("new"), CFile::EOwnOpen::kExisting, FileLock::kWriter));
  EXPECT_EQ(second.LastError(), EBUSY);
  file.Close();
  ASSERT_TRUE(file.OpenOwnFile(PathOf("new"), CFile::EOwnOpen::kReadOnly, FileLock::kDenyWriters));
  EXPECT_EQ(file.Size(), 3);
  EXPECT_EQ(OwnFileRefusalText("x", ENOENT), std::string("x: ") + std::strerror(ENOENT));
}

// Data files, exports and logs hold calling numbers: whatever the umask, a new file
// is readable by its owner and group only.
TEST_F(FileTest, NewFilesGiveNoAccessToOthersWhateverTheUmask) {
  const mode_t uiOldMask = ::umask(0);
  struct {
    const char *pName;
    std::function<bool(CFile &, const std::string &)> open;
  } cases[] = {
      {"Create", [](CFile &f, const std::string &p) { return f.Create(p); }},
      {"CreateNew", [](CFile &f, const std::string &p) { return f.CreateNew(p); }},
      {"OpenOrCreate", [](CFile &f, const std::string &p) { return f.OpenOrCreate(p); }},
      {"CreateOwnOutput", [](CFile &f, const std::string &p) { return f.CreateOwnOutput(p); }},
      {"CreateOutputDraft", [](CFile &f, const std::string &p) { return f.CreateOutputDraft(p); }},
      {"OpenOwnFile", [](CFile &f, const std::string &p) { return f.OpenOwnFile(p, CFile::EOwnOpen::kCreate); }},
  };
  for (const auto &c : cases) {
    CFile file;
    EXPECT_TRUE(c.open(file, PathOf(c.pName))) << c.pName;
    struct stat status {};
    ASSERT_EQ(::stat(PathOf(c.pName).c_str(), &status), 0) << c.pName;
    EXPECT_EQ(status.st_mode & 0777, 0640u) << c.pName;
  }
  ::umask(uiOldMask);
}

// A regular file is read whole up to the limit; a link to one is followed only when
// links are not refused; what is no regular file or is too long is refused.
TEST_F(FileTest, ReadRegularFileKeepsToItsLimitAndItsLinks) {
  Put("small", "abc");
  ASSERT_EQ(symlink(PathOf("small").c_str(), PathOf("link").c_str()), 0);
  std::string sContent;
  EXPECT_TRUE(ReadRegularFile(PathOf("small"), 3, sContent));
  EXPECT_EQ(sContent, "abc");
  sContent.clear();
  EXPECT_TRUE(ReadRegularFile(PathOf("link"), 3, sContent));
  EXPECT_EQ(sContent, "abc");
  sContent = "kept";
  EXPECT_FALSE(ReadRegularFile(PathOf("link"), 3, sContent, FileLinks::kRefuse));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_FALSE(ReadRegularFile(PathOf("small"), 2, sContent));
  EXPECT_EQ(errno, EFBIG);
  EXPECT_FALSE(ReadRegularFile(m_sFolder, 100, sContent));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(sContent, "kept");
}

// --- reading, writing, positions -----------------------------------------------

TEST_F(FileTest, ReadsStopShortAtTheEndOfTheFile) {
  Put("data", "0123456789");
  CFile file;
  ASSERT_TRUE(file.OpenForReading(PathOf("data")));
  char buffer[16] = {};
  EXPECT_EQ(file.Read(buffer, 4), 4);
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 6);  // short read: the rest
  EXPECT_EQ(std::string(buffer, 6), "456789");
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 0);

  EXPECT_EQ(file.ReadAt(buffer, sizeof buffer, 8), 2);
  EXPECT_EQ(std::string(buffer, 2), "89");
  EXPECT_EQ(file.ReadAt(buffer, sizeof buffer, 100), 0);
  EXPECT_EQ(file.Position(), 10);  // ReadAt leaves the position alone
}

TEST_F(FileTest, WritesAndPositions) {
  CFile file;
  ASSERT_TRUE(file.Create(PathOf("data")));
  ASSERT_TRUE(file.Write("hello", 5));
  ASSERT_TRUE(file.WriteAt("J", 1, 0));
  EXPECT_EQ(file.Position(), 5);
  ASSERT_TRUE(file.Seek(1));
  ASSERT_TRUE(file.Write("E", 1));
  ASSERT_TRUE(file.SeekToEnd());
  ASSERT_TRUE(file.Write("!", 1));
  ASSERT_TRUE(file.Flush());
  EXPECT_EQ(Get("data"), "JEllo!");
}

TEST_F(FileTest, TruncateCutsAndExtendsAndKeepsThePosition) {
  Put("data", "0123456789");
  CFile file;
  ASSERT_TRUE(file.OpenForReadWrite(PathOf("data")));
  ASSERT_TRUE(file.Seek(7));
  ASSERT_TRUE(file.Truncate(4));
  EXPECT_EQ(file.Size(), 4);
  EXPECT_EQ(file.Position(), 7);
  ASSERT_TRUE(file.Truncate(6));
  EXPECT_EQ(Get("data"), std::string("0123\0\0", 6));
}

TEST_F(FileTest, FailuresReportTheirErrorNumber) {
  Put("data", "0123");
  CFile reader;
  ASSERT_TRUE(reader.OpenForReading(PathOf("data")));
  std::size_t uiWritten = 99;
  EXPECT_FALSE(reader.Write("x", 1, &uiWritten));
  EXPECT_EQ(reader.LastError(), EBADF);
  EXPECT_EQ(uiWritten, 0u);
  EXPECT_FALSE(reader.Truncate(0));
  EXPECT_EQ(Get("data"), "0123");

  CFile full;
  ASSERT_TRUE(full.OpenForReadWrite("/dev/full"));
  EXPECT_FALSE(full.Write("abc", 3, &uiWritten));
  EXPECT_EQ(full.LastError(), ENOSPC);

  CFile closed;
  char cByte;
  EXPECT_EQ(closed.Read(&cByte, 1), -1);
  EXPECT_EQ(closed.LastError(), EBADF);
  EXPECT_EQ(closed.Size(), -1);
  EXPECT_FALSE(closed.Flush());
}

// --- names in a folder -----------------------------------------------------------

TEST_F(FileTest, MoveWithoutReplacingRefusesAnExistingTarget) {
  Put("from", "new");
  Put("to", "old");
  EXPECT_FALSE(MoveFileNoReplace(PathOf("from"), PathOf("to")));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(Get("from"), "new");
  EXPECT_EQ(Get("to"), "old");

  ASSERT_TRUE(MoveFileNoReplace(PathOf("from"), PathOf("free")));
  EXPECT_FALSE(FileExists(PathOf("from")));
  EXPECT_EQ(Get("free"), "new");

  EXPECT_FALSE(MoveFileNoReplace(PathOf("from"), PathOf("other")));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileTest, ReplaceFileRenamesOverTheTarget) {
  Put("from", "new");
  Put("to", "old");
  ASSERT_TRUE(ReplaceFile(PathOf("from"), PathOf("to")));
  EXPECT_EQ(Get("to"), "new");
  EXPECT_FALSE(FileExists(PathOf("from")));
  EXPECT_FALSE(ReplaceFile(PathOf("from"), PathOf("to")));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(Get("to"), "new");
}

TEST_F(FileTest, DeleteAndExists) {
  Put("data", "x");
  EXPECT_TRUE(FileExists(PathOf("data")));
  EXPECT_TRUE(IsRegularFile(PathOf("data")));
  EXPECT_TRUE(FileExists(m_sFolder));
  EXPECT_FALSE(IsRegularFile(m_sFolder));
  ASSERT_TRUE(DeleteFile(PathOf("data")));
  EXPECT_FALSE(FileExists(PathOf("data")));
  EXPECT_FALSE(DeleteFile(PathOf("data")));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(DeleteFile(m_sFolder));  // not a folder's name
}

TEST(FolderOfPathTest, Cases) {
  struct {
    const char *pPath;
    const char *pFolder;
  } cases[] = {{"a/b/c.dat", "a/b"}, {"c.dat", "."}, {"/c.dat", "/"}, {"/x//c.dat", "/x"}, {"a/", "a"}};
  for (const auto &c : cases) EXPECT_EQ(FolderOfPath(c.pPath), c.pFolder) << c.pPath;
}

TEST_F(FileTest, WriteFileAtomicallyReplacesAndKeepsPermissions) {
  ASSERT_TRUE(WriteFileAtomically(PathOf("settings.ini"), "a=1\n", 0600));
  struct stat status;
  ASSERT_EQ(stat(PathOf("settings.ini").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  ASSERT_EQ(chmod(PathOf("settings.ini").c_str(), 0640), 0);
  ASSERT_TRUE(WriteFileAtomically(PathOf("settings.ini"), "b=2\n"));
  EXPECT_EQ(Get("settings.ini"), "b=2\n");
  ASSERT_EQ(stat(PathOf("settings.ini").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  EXPECT_EQ(EntryCount(), 1u);  // no temporary file left
}

TEST_F(FileTest, WriteFileAtomicallyFailsCleanlyInAFolderThatRefusesEntries) {
  ASSERT_TRUE(WriteFileAtomically(PathOf("settings.ini"), "old\n"));
  if (!SetImmutable(m_sFolder, true)) GTEST_SKIP() << "cannot make the folder immutable here";
  EXPECT_FALSE(WriteFileAtomically(PathOf("settings.ini"), "new\n"));
  SetImmutable(m_sFolder, false);
  EXPECT_EQ(Get("settings.ini"), "old\n");
  EXPECT_EQ(EntryCount(), 1u);
}

TEST_F(FileTest, WriteFileAtomicallyFailsForAMissingFolder) {
  EXPECT_FALSE(WriteFileAtomically(PathOf("nofolder/settings.ini"), "x"));
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace qel
