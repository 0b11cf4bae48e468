#include "platform/File.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/SystemError.h"

namespace qel {

namespace {

// Takes the lock that eLock asks for on a freshly opened descriptor, without
// waiting. A lock held by somebody else is reported as EBUSY.
bool TakeLock(int iHandle, FileLock eLock) noexcept {
  int iOperation = 0;
  switch (eLock) {
    case FileLock::kNone: return true;
    case FileLock::kWriter: iOperation = LOCK_EX; break;
    case FileLock::kDenyWriters: iOperation = LOCK_SH; break;
  }
  for (;;) {
    if (flock(iHandle, iOperation | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) errno = EBUSY;
    return false;
  }
}

// Repeats a read or write call, transfer(uiAt) moving the bytes from position uiAt on,
// until uiCount bytes have moved or it fails other than by EINTR. A call that moves
// nothing ends a read (end of file) and fails a write (EIO). False with errno set on a
// failure; uiDone tells the bytes moved either way.
template <typename TTransfer>
bool Repeat(std::size_t uiCount, bool bWriting, std::size_t &uiDone, TTransfer transfer) noexcept {
  while (uiDone < uiCount) {
    const ssize_t iMoved = transfer(uiDone);
    if (iMoved < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (iMoved == 0) {
      if (!bWriting) return true;
      errno = EIO;
      return false;
    }
    uiDone += static_cast<std::size_t>(iMoved);
  }
  return true;
}

void CloseKeepingErrno(int iHandle) noexcept {
  int iSaved = errno;
  ::close(iHandle);
  errno = iSaved;
}

}  // namespace

CFile::~CFile() { Close(); }

CFile::CFile(CFile &&other) noexcept
    : m_iHandle(other.m_iHandle), m_iLastError(other.m_iLastError), m_sPath(std::move(other.m_sPath)) {
  other.m_iHandle = -1;
}

CFile &CFile::operator=(CFile &&other) noexcept {
  if (this != &other) {
    Close();
    m_iHandle = other.m_iHandle;
    m_iLastError = other.m_iLastError;
    m_sPath = std::move(other.m_sPath);
    other.m_iHandle = -1;
  }
  return *this;
}

bool CFile::Fail() noexcept {
  m_iLastError = errno;
  return false;
}

bool CFile::OpenWith(const std::string &sPath, int iFlags, FileLock eLock, mode_t uiMode, bool bTruncate) {
  Close();
  int iHandle;
  do {
    iHandle = ::open(sPath.c_str(), iFlags | O_CLOEXEC, uiMode);
  } while (iHandle < 0 && errno == EINTR);
  if (iHandle < 0) return Fail();
  if (!TakeLock(iHandle, eLock)) {
    CloseKeepingErrno(iHandle);
    return Fail();
  }
  // Emptying comes after the lock so that a file somebody else holds locked
  // is refused with its content intact.
  // (Only a regular file has a length to cut; a device is left as it is.)
  if (bTruncate) {
    struct stat status;
    if (::fstat(iHandle, &status) != 0 || (S_ISREG(status.st_mode) && ::ftruncate(iHandle, 0) != 0)) {
      CloseKeepingErrno(iHandle);
      return Fail();
    }
  }
  return Adopt(iHandle, sPath);
}

bool CFile::Adopt(int iHandle, const std::string &sPath) {
  m_iHandle = iHandle;
  m_iLastError = 0;
  m_sPath = sPath;
  return true;
}

bool CFile::OpenForReading(const std::string &sPath, FileLock eLock) {
  return OpenWith(sPath, O_RDONLY, eLock, 0, false);
}

bool CFile::OpenForReadWrite(const std::string &sPath, FileLock eLock) {
  return OpenWith(sPath, O_RDWR, eLock, 0, false);
}

bool CFile::OpenOrCreate(const std::string &sPath, FileLock eLock, mode_t uiMode) {
  return OpenWith(sPath, O_RDWR | O_CREAT, eLock, uiMode, false);
}

bool CFile::Create(const std::string &sPath, FileLock eLock, mode_t uiMode) {
  return OpenWith(sPath, O_RDWR | O_CREAT, eLock, uiMode, true);
}

bool CFile::CreateNew(const std::string &sPath, FileLock eLock, mode_t uiMode) {
  return OpenWith(sPath, O_RDWR | O_CREAT | O_EXCL, eLock, uiMode, false);
}

bool CFile::OpenRegularForReading(const std::string &sPath) {
  Close();
  int iHandle;
  do {
    iHandle = ::open(sPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  } while (iHandle < 0 && errno == EINTR);
  if (iHandle < 0) return Fail();
  struct stat status {};
  const bool bStatus = ::fstat(iHandle, &status) == 0;
  if (!bStatus || !S_ISREG(status.st_mode)) {
    if (bStatus) errno = EINVAL;
    CloseKeepingErrno(iHandle);
    return Fail();
  }
  return Adopt(iHandle, sPath);
}

bool CFile::CreateOwnOutput(const std::string &sPath, mode_t uiMode) {
  Close();
  // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of waiting for one,
  // and one with a reader is refused below. Nothing is emptied before the checks.
  int iHandle;
  do {
    iHandle = ::open(sPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, uiMode);
  } while (iHandle < 0 && errno == EINTR);
  if (iHandle < 0) {
    if (errno == ENXIO || errno == ENODEV || errno == ETXTBSY) errno = EINVAL;
    return Fail();
  }
  struct stat status {};
  if (::fstat(iHandle, &status) != 0) {
    CloseKeepingErrno(iHandle);
    return Fail();
  }
  int iRefusal = 0;
  if (!S_ISREG(status.st_mode)) {
    iRefusal = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
  } else if (status.st_nlink != 1) {
    iRefusal = EMLINK;
  }
  if (iRefusal == 0 && ::ftruncate(iHandle, 0) != 0) iRefusal = errno;
  if (iRefusal == 0) {
    const int iFlags = ::fcntl(iHandle, F_GETFL);
    if (iFlags < 0 || ::fcntl(iHandle, F_SETFL, iFlags & ~O_NONBLOCK) != 0) iRefusal = errno;
  }
  if (iRefusal != 0) {
    ::close(iHandle);
    errno = iRefusal;
    return Fail();
  }
  return Adopt(iHandle, sPath);
}

bool CFile::OpenOwnFile(const std::string &sPath, EOwnOpen eHow, FileLock eLock, mode_t uiMode) {
  Close();
  // O_NONBLOCK: a FIFO or a device is refused without waiting on it; nothing is
  // locked or written before the checks.
  const int iFlags = (eHow == EOwnOpen::kReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK |
                     O_NOCTTY | (eHow == EOwnOpen::kCreate ? O_CREAT : 0);
  int iHandle;
  do {
    iHandle = ::open(sPath.c_str(), iFlags, uiMode);
  } while (iHandle < 0 && errno == EINTR);
  if (iHandle < 0) {
    if (errno == ENXIO || errno == ENODEV || errno == ETXTBSY) errno = EINVAL;
    return Fail();
  }
  struct stat status {};
  int iRefusal = 0;
  if (::fstat(iHandle, &status) != 0) {
    iRefusal = errno;
  } else if (!S_ISREG(status.st_mode)) {
    iRefusal = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
  } else if (status.st_nlink != 1) {
    iRefusal = EMLINK;
  }
  if (iRefusal == 0) {
    const int iOld = ::fcntl(iHandle, F_GETFL);
    if (iOld < 0 || ::fcntl(iHandle, F_SETFL, iOld & ~O_NONBLOCK) != 0) iRefusal = errno;
  }
  if (iRefusal == 0 && !TakeLock(iHandle, eLock)) iRefusal = errno;
  if (iRefusal != 0) {
    ::close(iHandle);
    errno = iRefusal;
    return Fail();
  }
  return Adopt(iHandle, sPath);
}

bool CFile::CreateOutputDraft(const std::string &sDraft, mode_t uiMode) {
  Close();
  for (int iAttempt = 0;; ++iAttempt) {
    const int iHandle = ::open(sDraft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, uiMode);
    if (iHandle >= 0) {
      return Adopt(iHandle, sDraft);
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST || iAttempt > 0) return Fail();
    struct stat status {};
    if (::lstat(sDraft.c_str(), &status) != 0) {
      if (errno == ENOENT) continue;
      return Fail();
    }
    if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
      errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
      return Fail();
    }
    // Left by a run that ended before publishing its output.
    if (::unlink(sDraft.c_str()) != 0 && errno != ENOENT) return Fail();
  }
}

bool CFile::Close() noexcept {
  if (m_iHandle < 0) return true;
  int iResult = ::close(m_iHandle);  // never retried: the descriptor is gone either way
  m_iHandle = -1;
  if (iResult != 0) return Fail();
  return true;
}

ssize_t CFile::Read(void *pBuffer, std::size_t uiCount) noexcept {
  if (m_iHandle < 0) {
    errno = EBADF;
    Fail();
    return -1;
  }
  auto *pBytes = static_cast<char *>(pBuffer);
  std::size_t uiDone = 0;
  if (!Repeat(uiCount, false, uiDone,
              [&](std::size_t uiAt) { return ::read(m_iHandle, pBytes + uiAt, uiCount - uiAt); })) {
    Fail();
    return -1;
  }
  return static_cast<ssize_t>(uiDone);
}

ssize_t CFile::ReadAt(void *pBuffer, std::size_t uiCount, uint64_t uiOffset) noexcept {
  if (m_iHandle < 0) {
    errno = EBADF;
    Fail();
    return -1;
  }
  auto *pBytes = static_cast<char *>(pBuffer);
  std::size_t uiDone = 0;
  if (!Repeat(uiCount, false, uiDone, [&](std::size_t uiAt) {
        return ::pread(m_iHandle, pBytes + uiAt, uiCount - uiAt, static_cast<off_t>(uiOffset + uiAt));
      })) {
    Fail();
    return -1;
  }
  return static_cast<ssize_t>(uiDone);
}

bool CFile::Write(const void *pBuffer, std::size_t uiCount, std::size_t *pWritten) noexcept {
  std::size_t uiDone = 0;
  bool bOk = true;
  if (m_iHandle < 0) {
    errno = EBADF;
    bOk = false;
  }
  const auto *pBytes = static_cast<const char *>(pBuffer);
  if (bOk) {
    bOk = Repeat(uiCount, true, uiDone,
                 [&](std::size_t uiAt) { return ::write(m_iHandle, pBytes + uiAt, uiCount - uiAt); });
  }
  if (pWritten) *pWritten = uiDone;
  return bOk ? true : Fail();
}

bool CFile::WriteAt(const void *pBuffer, std::size_t uiCount, uint64_t uiOffset, std::size_t *pWritten) noexcept {
  std::size_t uiDone = 0;
  bool bOk = true;
  if (m_iHandle < 0) {
    errno = EBADF;
    bOk = false;
  }
  const auto *pBytes = static_cast<const char *>(pBuffer);
  if (bOk) {
    bOk = Repeat(uiCount, true, uiDone, [&](std::size_t uiAt) {
      return ::pwrite(m_iHandle, pBytes + uiAt, uiCount - uiAt, static_cast<off_t>(uiOffset + uiAt));
    });
  }
  if (pWritten) *pWritten = uiDone;
  return bOk ? true : Fail();
}

bool CFile::Seek(uint64_t uiOffset) noexcept {
  if (uiOffset > static_cast<uint64_t>(INT64_MAX)) {
    errno = EINVAL;
    return Fail();
  }
  if (::lseek(m_iHandle, static_cast<off_t>(uiOffset), SEEK_SET) < 0) return Fail();
  return true;
}

bool CFile::SeekToEnd() noexcept {
  if (::lseek(m_iHandle, 0, SEEK_END) < 0) return Fail();
  return true;
}

int64_t CFile::Position() noexcept {
  off_t iPosition = ::lseek(m_iHandle, 0, SEEK_CUR);
  if (iPosition < 0) {
    Fail();
    return -1;
  }
  return iPosition;
}

int64_t CFile::Size() noexcept {
  struct stat status;
  if (::fstat(m_iHandle, &status) != 0) {
    Fail();
    return -1;
  }
  return status.st_size;
}

bool CFile::Truncate(uint64_t uiLength) noexcept {
  if (uiLength > static_cast<uint64_t>(INT64_MAX)) {
    errno = EINVAL;
    return Fail();
  }
  for (;;) {
    if (::ftruncate(m_iHandle, static_cast<off_t>(uiLength)) == 0) return true;
    if (errno != EINTR) return Fail();
  }
}

bool CFile::Flush() noexcept {
  for (;;) {
    if (::fdatasync(m_iHandle) == 0) return true;
    if (errno != EINTR) return Fail();
  }
}

// ---------------------------------------------------------------------------

bool MoveFileNoReplace(const std::string &sFrom, const std::string &sTo) {
  if (::renameat2(AT_FDCWD, sFrom.c_str(), AT_FDCWD, sTo.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // The file system cannot rename without replacing: a hard link refuses an
  // existing name just the same. Then the old name goes.
  if (::link(sFrom.c_str(), sTo.c_str()) != 0) return false;
  if (::unlink(sFrom.c_str()) != 0) {
    int iSaved = errno;
    ::unlink(sTo.c_str());  // leave things as they were: only the old name
    errno = iSaved;
    return false;
  }
  return true;
}

bool ReplaceFile(const std::string &sFrom, const std::string &sTo) {
  if (::rename(sFrom.c_str(), sTo.c_str()) != 0) return false;
  // The rename is done; a failed flush of the folder only weakens durability.
  int iSaved = errno;
  FlushFolder(FolderOfPath(sTo));
  errno = iSaved;
  return true;
}

int OutputNameRefusal(const std::string &sPath) {
  struct stat status {};
  if (::lstat(sPath.c_str(), &status) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISLNK(status.st_mode)) return ELOOP;
  if (S_ISDIR(status.st_mode)) return EISDIR;
  if (!S_ISREG(status.st_mode)) return EINVAL;
  if (status.st_nlink != 1) return EMLINK;
  return 0;
}

std::string OwnFileRefusalText(const std::string &sPath, int iError) {
  switch (iError) {
    case ELOOP: return sPath + " is a symbolic link";
    case EISDIR: return sPath + " is a folder";
    case EINVAL: return sPath + " is not a regular file";
    case EMLINK: return sPath + " has other names (hard links)";
    default: return sPath + ": " + SystemErrorText(iError);
  }
}

std::string OutputDraftName(const std::string &sPath) {
  const std::string::size_type uiSlash = sPath.find_last_of('/');
  if (uiSlash == std::string::npos) return "." + sPath + ".part";
  return sPath.substr(0, uiSlash + 1) + "." + sPath.substr(uiSlash + 1) + ".part";
}

bool DeleteFile(const std::string &sPath) { return ::unlink(sPath.c_str()) == 0; }

bool FileExists(const std::string &sPath) {
  struct stat status;
  return ::lstat(sPath.c_str(), &status) == 0;
}

bool IsRegularFile(const std::string &sPath) {
  struct stat status;
  return ::lstat(sPath.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool FlushFolder(const std::string &sFolder) {
  int iHandle = ::open(sFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (iHandle < 0) return false;
  bool bOk = ::fsync(iHandle) == 0;
  CloseKeepingErrno(iHandle);
  return bOk;
}

std::string FolderOfPath(const std::string &sPath) {
  std::string::size_type uiSlash = sPath.find_last_of('/');
  if (uiSlash == std::string::npos) return ".";
  // Several slashes in a row separate just once.
  std::string::size_type uiEnd = sPath.find_last_not_of('/', uiSlash);
  if (uiEnd == std::string::npos) return "/";
  return sPath.substr(0, uiEnd + 1);
}

bool ReadWholeFile(const std::string &sPath, std::string &sContent) {
  CFile file;
  if (!file.OpenForReading(sPath)) return false;
  std::string sRead;
  char buffer[65536];
  for (;;) {
    ssize_t iRead = file.Read(buffer, sizeof buffer);
    if (iRead < 0) return false;
    sRead.append(buffer, static_cast<std::size_t>(iRead));
    if (static_cast<std::size_t>(iRead) < sizeof buffer) break;
  }
  sContent.swap(sRead);
  return true;
}

bool ReadRegularFile(const std::string &sPath, std::size_t uiLimit, std::string &sContent, FileLinks eLinks) {
  const int iFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (eLinks == FileLinks::kRefuse ? O_NOFOLLOW : 0);
  int iHandle;
  do {
    iHandle = ::open(sPath.c_str(), iFlags);
  } while (iHandle < 0 && errno == EINTR);
  if (iHandle < 0) return false;
  struct stat status {};
  int iRefusal = 0;
  if (::fstat(iHandle, &status) != 0) {
    iRefusal = errno;
  } else if (!S_ISREG(status.st_mode)) {
    iRefusal = EINVAL;
  } else if (static_cast<uint64_t>(status.st_size) > uiLimit) {
    iRefusal = EFBIG;
  }
  // The length is read once more than the limit allows, for a file that grows meanwhile.
  std::string sRead;
  char buffer[65536];
  while (iRefusal == 0) {
    const ssize_t iRead = ::read(iHandle, buffer, sizeof buffer);
    if (iRead < 0 && errno == EINTR) continue;
    if (iRead < 0) iRefusal = errno;
    if (iRead <= 0) break;
    sRead.append(buffer, static_cast<std::size_t>(iRead));
    if (sRead.size() > uiLimit) iRefusal = EFBIG;
  }
  ::close(iHandle);
  if (iRefusal != 0) {
    errno = iRefusal;
    return false;
  }
  sContent.swap(sRead);
  return true;
}

bool WriteWhole(int iHandle, const std::string &sContent) noexcept {
  std::size_t uiDone = 0;
  return Repeat(sContent.size(), true, uiDone, [&](std::size_t uiAt) {
    return ::write(iHandle, sContent.data() + uiAt, sContent.size() - uiAt);
  });
}

bool WriteFileAtomically(const std::string &sPath, const std::string &sContent, mode_t uiMode) {
  struct stat status;
  if (::stat(sPath.c_str(), &status) == 0) uiMode = status.st_mode & 07777;

  std::string sFolder = FolderOfPath(sPath);
  std::string::size_type uiSlash = sPath.find_last_of('/');
  std::string sName = uiSlash == std::string::npos ? sPath : sPath.substr(uiSlash + 1);
  std::vector<char> tempName(sFolder.begin(), sFolder.end());
  std::string sPattern = "/." + sName + ".XXXXXX";
  tempName.insert(tempName.end(), sPattern.begin(), sPattern.end());
  tempName.push_back('\0');

  int iHandle = ::mkostemp(tempName.data(), O_CLOEXEC);
  if (iHandle < 0) return false;
  bool bOk = ::fchmod(iHandle, uiMode) == 0 && WriteWhole(iHandle, sContent);
  if (bOk && ::fdatasync(iHandle) != 0) bOk = false;
  if (::close(iHandle) != 0 && bOk) bOk = false;
  if (bOk && ::rename(tempName.data(), sPath.c_str()) != 0) bOk = false;
  if (!bOk) {
    int iSaved = errno;
    ::unlink(tempName.data());
    errno = iSaved;
    return false;
  }
  int iSaved = errno;
  FlushFolder(sFolder);
  errno = iSaved;
  return true;
}

}  // namespace qel
