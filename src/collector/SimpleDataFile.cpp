#include "collector/SimpleDataFile.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include "Common/Assert.h"
#include "Common/DataFileConversion.h"
#include "Common/DataFileHeader.h"
#include "Common/SimpleRecord.h"
#include "collector/Messages.h"
#include "collector/RotationJournal.h"
#include "platform/ProgramFolder.h"
#include "platform/SystemError.h"

namespace qel {

namespace {

constexpr uint32_t kCurrentMajor = 6;
constexpr uint32_t kCurrentMinor = 0;
constexpr std::size_t kCopyBlockSize = sizeof(SimpleRecord);  // 621 bytes

int ConversionMessage(int iResult) {
  switch (iResult) {
    case kConvertNoDataFile: return msg::kConvertMissing;
    case kConvertNoTempFile: return msg::kConvertTemporaryFile;
    case kConvertCannotOpen: return msg::kConvertOpen;
    case kConvertFailed: return msg::kConvertFailed;
    case kConvertCannotReplace: return msg::kConvertRename;
    default: return msg::kCannotConvert;
  }
}

std::string ErrorTextOrNumber(int iError) {
  std::string sText = SystemErrorText(iError);
  if (sText.empty()) sText = std::to_string(iError);
  return sText;
}

bool SameFile(const std::string &sPath, CFile &file) {
  struct stat pathStatus {};
  struct stat fileStatus {};
  if (::stat(sPath.c_str(), &pathStatus) != 0 || ::fstat(file.Handle(), &fileStatus) != 0) return false;
  return pathStatus.st_dev == fileStatus.st_dev && pathStatus.st_ino == fileStatus.st_ino;
}

uint64_t PageSize() {
  const long lPage = ::sysconf(_SC_PAGESIZE);
  return lPage > 0 ? static_cast<uint64_t>(lPage) : 4096;
}

}  // namespace

CSimpleDataFile::CSimpleDataFile(std::string sPath) : m_sPath(std::move(sPath)) {}

CSimpleDataFile::~CSimpleDataFile() { Close(); }

bool CSimpleDataFile::Enter() const {
  if (HeldByThisThread()) return false;
  m_mutex.lock();
  m_owner.store(std::this_thread::get_id());
  return true;
}

void CSimpleDataFile::Leave() const {
  m_owner.store(std::thread::id());
  m_mutex.unlock();
}

CSimpleDataFile::CHold::CHold(CSimpleDataFile &data) : m_data(data), m_bHeld(data.Enter()) {}

CSimpleDataFile::CHold::~CHold() {
  if (m_bHeld) m_data.Leave();
}

std::string CSimpleDataFile::Folder() const { return FolderOfPath(m_sPath); }

bool CSimpleDataFile::IsOpen() const {
  if (HeldByThisThread()) return m_file.IsOpen();  // asked from within a copy
  CHold hold(const_cast<CSimpleDataFile &>(*this));
  return m_file.IsOpen();
}

void CSimpleDataFile::Close() {
  CHold hold(*this);
  if (hold.Held()) m_file.Close();  // never in the middle of a copy
}

bool CSimpleDataFile::OpenFile(CMessageReporter *pReporter) {
  // Others may read the file while the Collector writes it; no other writer may open it.
  // Only a regular file of its own: a symbolic link, a second name of another file, a
  // FIFO or a device planted at its name is refused, so that no other file is written.
  if (!m_file.OpenOwnFile(m_sPath, CFile::EOwnOpen::kCreate, FileLock::kWriter)) {
    const int iError = m_file.LastError();
    // Message 15 says why; a refused name is logged as well.
    const bool bRefused = iError == ELOOP || iError == EMLINK || iError == EINVAL || iError == EISDIR;
    std::string sText = FormatCollectorMessage(msg::kCannotOpenSimple) + "\r\n" + OwnFileRefusalText(m_sPath, iError);
    if (bRefused) sText += "; it is not opened.";
    ReportCollectorText(pReporter, msg::kCannotOpenSimple, std::move(sText), bRefused, true);
    return false;
  }
  return true;
}

bool CSimpleDataFile::OpenSimpleDataFile(CMessageReporter *pReporter) {
  CHold hold(*this);
  if (m_file.IsOpen()) return true;
  if (!hold.Held()) return false;

  // A missing file is created empty and gets its header from the check below; when it
  // cannot be created, the start fails without a message.
  const bool bMissing = !FileExists(m_sPath);
  if (!OpenFile(bMissing ? nullptr : pReporter)) return false;

  DataFileHeaderCheck check = ReadDataFileHeader(m_file);
  if (check.bCurrent) return true;
  m_file.Close();
  if (check.iError != 0) {
    // The header could not be read, written or the file cut: records appended
    // now could be misplaced, so the file is not used.
    ReportCollectorMessage(pReporter, msg::kCannotOpenSimple, {}, false, true);
    return false;
  }

  const int iMajor = static_cast<int>(check.uiVersionMajor);
  const int iMinor = static_cast<int>(check.uiVersionMinor);
  if (check.uiVersionMajor > kCurrentMajor) {
    ReportCollectorMessage(pReporter, msg::kVersionMismatch,
                           {iMajor, iMinor, static_cast<int>(kCurrentMajor), static_cast<int>(kCurrentMinor)}, true,
                           true);
    return false;
  }
  if (pReporter == nullptr ||
      !ReportCollectorMessage(pReporter, msg::kConvertQuestion,
                              {iMajor, iMinor, static_cast<int>(kCurrentMajor), static_cast<int>(kCurrentMinor)},
                              true, true, true)) {
    return false;
  }
  const int iResult = ConvertDataFile(m_sPath);
  if (iResult != kConvertDone) {
    ReportCollectorMessage(pReporter, ConversionMessage(iResult), {}, true, true);
    return false;
  }
  if (!OpenFile(pReporter)) return false;
  check = ReadDataFileHeader(m_file);
  if (!check.bCurrent) {
    m_file.Close();
    ReportCollectorMessage(pReporter, msg::kCannotConvert, {}, true, true);
    return false;
  }
  return true;
}

namespace {

// The states of a waiting append.
constexpr uint32_t kWaiting = 0;
constexpr uint32_t kWrite = 1;
constexpr uint32_t kDone = 2;

// Parts of a batch handed to one pwritev.
constexpr std::size_t kGatherParts = 128;

// A waiting append sleeps in the kernel on its flag until the flag leaves
// kWaiting (std::atomic::wait would first spin and yield the processor, a
// switch of its own on a busy machine).
void SleepWhileWaiting(std::atomic<uint32_t> &flag) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  while (flag.load(std::memory_order_acquire) == kWaiting) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t *>(&flag), FUTEX_WAIT_PRIVATE, kWaiting, nullptr, nullptr, 0);
  }
}

// Sets the flag and wakes its waiter; the waiter may return (and its flag
// go) as soon as the store is made, so only the flag's address is used after it.
void WakeWith(std::atomic<uint32_t> &flag, uint32_t uiState) {
  uint32_t *pAddress = reinterpret_cast<uint32_t *>(&flag);
  flag.store(uiState, std::memory_order_release);
  ::syscall(SYS_futex, pAddress, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

bool CSimpleDataFile::AppendSimpleRecord(const void *pBytes, std::size_t uiCount, std::string &sErrorText) {
  QEL_ASSERT(pBytes != nullptr || uiCount == 0);
  sErrorText.clear();
  // The thread that holds the lock (a copy letting events run) cannot wait
  // for a batch that needs that lock.
  if (HeldByThisThread()) {
    sErrorText = SystemErrorText(EDEADLK);
    return false;
  }
  SAppend mine;
  mine.pBytes = pBytes;
  mine.uiCount = uiCount;
  bool bWrite = false;
  {
    std::lock_guard<std::mutex> guard(m_batchLock);
    if (m_pQueueTail != nullptr) {
      m_pQueueTail->pNext = &mine;
    } else {
      m_pQueueHead = &mine;
    }
    m_pQueueTail = &mine;
    ++m_uiQueued;
    if (!m_bBatchWriting) {
      m_bBatchWriting = true;
      bWrite = true;
    }
  }
  if (!bWrite) {
    SleepWhileWaiting(mine.uiState);
    bWrite = mine.uiState.load(std::memory_order_acquire) == kWrite;
  }
  if (bWrite) WriteQueued(mine);
  if (!mine.bStored && mine.iError > 0) sErrorText = SystemErrorText(mine.iError);
  return mine.bStored;
}

void CSimpleDataFile::WriteQueued(SAppend &mine) {
  SAppend *pFirst = nullptr;
  int iError = 0;
  auto takeQueue = [&] {
    std::lock_guard<std::mutex> guard(m_batchLock);
    pFirst = m_pQueueHead;
    m_pQueueHead = m_pQueueTail = nullptr;
    m_uiQueued = 0;
  };
  try {
    // The batch closes only once this append holds the Simple.dat lock, so
    // that appends arriving meanwhile still join it.
    CHold hold(*this);
    takeQueue();
    iError = WriteBatchLocked(pFirst);
  } catch (...) {
    // Counts as a failure of the whole batch without a text (the file is
    // unchanged unless the write itself went through, which never throws).
    if (pFirst == nullptr) takeQueue();
    iError = -1;
  }
  // The first append that queued during this batch writes the next one.
  SAppend *pNextWriter = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_batchLock);
    pNextWriter = m_pQueueHead;
    if (pNextWriter == nullptr) m_bBatchWriting = false;
  }
  if (pNextWriter != nullptr) {
    WakeWith(pNextWriter->uiState, kWrite);
  }
  const bool bStored = iError == 0;
  for (SAppend *p = pFirst; p != nullptr;) {
    SAppend *pNext = p->pNext;  // p may be gone once it is done
    p->bStored = bStored;
    p->iError = iError;
    if (p != &mine) WakeWith(p->uiState, kDone);
    p = pNext;
  }
}

std::size_t CSimpleDataFile::WaitingAppends() const {
  std::lock_guard<std::mutex> guard(m_batchLock);
  return m_uiQueued;
}

int CSimpleDataFile::WriteBatchLocked(const SAppend *pFirst) {
  if (!m_file.IsOpen()) return -1;

  int64_t iLength = m_file.Size();
  if (iLength < 0) return m_file.LastError() != 0 ? m_file.LastError() : EIO;
  if (iLength == 0) {
    // A restart that emptied the file but could not write its header: the
    // header comes first, or the records would be unreadable.
    const DataFileHeader header = DefaultHeader();
    if (!m_file.WriteAt(&header, kDataFileHeaderSize, 0)) {
      const int iError = m_file.LastError();
      m_file.Truncate(0);
      return iError != 0 ? iError : EIO;
    }
    iLength = static_cast<int64_t>(kDataFileHeaderSize);
  }
  const uint64_t uiOldLength = static_cast<uint64_t>(iLength);
  // The members' bytes go out straight from their buffers, in queue order.
  uint64_t uiAt = uiOldLength;
  int iError = 0;
  const SAppend *pNext = pFirst;
  std::size_t uiSkip = 0;  // bytes of pNext written already
  while (pNext != nullptr && iError == 0) {
    struct iovec parts[kGatherParts];
    std::size_t uiParts = 0;
    std::size_t uiBytes = 0;
    const SAppend *p = pNext;
    std::size_t uiFrom = uiSkip;
    for (; p != nullptr && uiParts < kGatherParts; p = p->pNext, uiFrom = 0) {
      if (p->uiCount == uiFrom) continue;
      parts[uiParts].iov_base = const_cast<unsigned char *>(static_cast<const unsigned char *>(p->pBytes) + uiFrom);
      parts[uiParts].iov_len = p->uiCount - uiFrom;
      uiBytes += p->uiCount - uiFrom;
      ++uiParts;
    }
    if (uiParts == 0) break;
    const ssize_t iWritten = ::pwritev(m_file.Handle(), parts, static_cast<int>(uiParts), static_cast<off_t>(uiAt));
    if (iWritten < 0) {
      if (errno != EINTR) iError = errno != 0 ? errno : EIO;
      continue;
    }
    if (iWritten == 0 && uiBytes > 0) {
      iError = EIO;
      continue;
    }
    uiAt += static_cast<uint64_t>(iWritten);
    // Move on past what was written (a short write resumes in the middle of a part).
    std::size_t uiLeft = static_cast<std::size_t>(iWritten);
    while (pNext != nullptr && uiLeft > 0) {
      const std::size_t uiRest = pNext->uiCount - uiSkip;
      if (uiLeft < uiRest) {
        uiSkip += uiLeft;
        uiLeft = 0;
      } else {
        uiLeft -= uiRest;
        pNext = pNext->pNext;
        uiSkip = 0;
      }
    }
    while (pNext != nullptr && pNext->uiCount == uiSkip) {
      pNext = pNext->pNext;
      uiSkip = 0;
    }
  }
  if (iError == 0 && !m_file.Flush()) iError = m_file.LastError() != 0 ? m_file.LastError() : EIO;
  if (iError != 0) {
    // Whatever part of the batch reached the file is cut off again, so that
    // the next record starts at a record boundary.
    m_file.Truncate(uiOldLength);
    return iError;
  }
  if (CDataFileObserver *pObserver = m_pObserver.load()) {
    pObserver->Appended(uiAt);
  } else {
    // Nothing reads the records back soon: the whole pages of the batch, on the disk
    // now, leave the page cache, so that the next batch reuses them instead of taking
    // fresh memory (and the file never crowds the cache).
    static const uint64_t uiPage = PageSize();
    const uint64_t uiFrom = uiOldLength / uiPage * uiPage;
    const uint64_t uiTo = uiAt / uiPage * uiPage;
    if (uiTo > uiFrom) {
      ::posix_fadvise(m_file.Handle(), static_cast<off_t>(uiFrom), static_cast<off_t>(uiTo - uiFrom),
                      POSIX_FADV_DONTNEED);
    }
  }
  return 0;
}

bool CSimpleDataFile::RestartLocked(int &iError) {
  iError = 0;
  if (!m_file.IsOpen()) {
    iError = EBADF;
    return false;
  }
  if (CDataFileObserver *pObserver = m_pObserver.load()) {
    const int64_t iLength = m_file.Size();
    if (iLength > 0) pObserver->Emptying(m_file, static_cast<uint64_t>(iLength));
  }
  if (!m_file.Truncate(0)) {
    iError = m_file.LastError();
    return false;
  }
  const DataFileHeader header = DefaultHeader();
  if (!m_file.WriteAt(&header, kDataFileHeaderSize, 0) || !m_file.Flush()) {
    iError = m_file.LastError();
    m_file.Truncate(0);  // the next append writes the header first
  }
  return true;
}

namespace {

// Copies uiLength - uiFrom bytes of the source, from uiFrom on, to the end of the
// target in 621-byte blocks, reporting progress after each block, and flushes the
// target to the disk. The target stays open.
bool CopyBytes(CFile &source, uint64_t uiFrom, uint64_t uiLength, CFile &target, CCopyProgress *pProgress,
               int &iError) {
  iError = 0;
  bool bOk = uiFrom <= uiLength && target.SeekToEnd();
  if (!bOk) iError = uiFrom > uiLength ? EINVAL : target.LastError();
  const uint64_t uiTotal = bOk ? uiLength - uiFrom : 0;
  if (pProgress != nullptr) pProgress->CopyStarted(uiTotal);

  std::vector<unsigned char> block(kCopyBlockSize);
  uint64_t uiDone = 0;
  while (bOk && uiDone < uiTotal) {
    const std::size_t uiWanted =
        static_cast<std::size_t>(uiTotal - uiDone < kCopyBlockSize ? uiTotal - uiDone : kCopyBlockSize);
    const ssize_t iRead = source.ReadAt(block.data(), uiWanted, uiFrom + uiDone);
    if (iRead < 0) {
      iError = source.LastError();
      bOk = false;
      break;
    }
    if (iRead == 0) break;  // the end of the source
    if (!target.Write(block.data(), static_cast<std::size_t>(iRead))) {
      iError = target.LastError();
      bOk = false;
      break;
    }
    uiDone += static_cast<uint64_t>(iRead);
    if (pProgress != nullptr) pProgress->CopyAdvanced(uiDone);
  }
  // The copy only counts once it is on the disk: the caller empties the source after it.
  if (!target.Flush() && bOk) {
    iError = target.LastError();
    bOk = false;
  }
  if (pProgress != nullptr) pProgress->CopyFinished();
  return bOk;
}

bool CloseCopy(CFile &target, int &iError) {
  if (target.Close()) return true;
  iError = errno != 0 ? errno : EIO;
  return false;
}

}  // namespace

bool CopyDataFile(CFile &source, CFile &target, CCopyProgress *pProgress, int &iError) {
  const int64_t iLength = source.Size();
  bool bOk = false;
  if (iLength < 0) {
    iError = source.LastError();
    if (pProgress != nullptr) pProgress->CopyStarted(0);
    if (pProgress != nullptr) pProgress->CopyFinished();
    target.Flush();
  } else {
    bOk = CopyBytes(source, 0, static_cast<uint64_t>(iLength), target, pProgress, iError);
  }
  int iCloseError = 0;
  if (!CloseCopy(target, iCloseError) && bOk) {
    iError = iCloseError;
    bOk = false;
  }
  return bOk;
}

std::string ReplaceExtension(const std::string &sName, const std::string &sExtension) {
  const std::size_t uiSlash = sName.find_last_of('/');
  const std::size_t uiDot = sName.find_last_of('.');
  if (uiDot != std::string::npos && (uiSlash == std::string::npos || uiDot > uiSlash)) {
    return sName.substr(0, uiDot) + sExtension;
  }
  return sName + sExtension;
}

namespace {

constexpr char kRecopyError[] = "Error during \"Recopy Simple.dat\" -\r\n";
constexpr char kOverwriteError[] = "Error during overwriting file -\r\n";

ERecopyResult RecopyFailed(std::string &sErrorBox, const char *pPrefix, int iError) {
  sErrorBox = pPrefix + ErrorTextOrNumber(iError != 0 ? iError : EIO);
  return ERecopyResult::kFailed;
}

bool IsRefusal(int iError) { return iError == ELOOP || iError == EMLINK || iError == EINVAL || iError == EISDIR; }

// A failure to open sPath: a name that is not a regular file of its own (a symbolic link,
// a file with other names, a FIFO or a device) is said in words.
ERecopyResult RecopyRefused(std::string &sErrorBox, const char *pPrefix, const std::string &sPath, int iError) {
  if (!IsRefusal(iError)) return RecopyFailed(sErrorBox, pPrefix, iError);
  sErrorBox = pPrefix + OwnFileRefusalText(sPath, iError) + "; nothing is copied.";
  return ERecopyResult::kFailed;
}

// A free name beside the target for the copy until it is complete.
std::string FreeTemporaryName(const std::string &sTarget) {
  for (int i = 1; i <= 100; ++i) {
    const std::string sName = sTarget + ".recopy" + (i == 1 ? std::string() : std::to_string(i));
    if (!FileExists(sName)) return sName;
  }
  return std::string();
}

// Whether the target holds a header of the current version and whole records, so that
// more records can follow them.
bool IsWholeCurrentDataFile(CFile &target, uint64_t uiLength) {
  if (uiLength < kDataFileHeaderSize || (uiLength - kDataFileHeaderSize) % sizeof(SimpleRecord) != 0) return false;
  DataFileHeader header {};
  if (target.ReadAt(&header, kDataFileHeaderSize, 0) != static_cast<ssize_t>(kDataFileHeaderSize)) return false;
  const DataFileHeader current = DefaultHeader();
  return IsValidHeader(header) && ReadHeaderNumber(header, HeaderField::kHeaderKind) == kCurrentHeaderKind &&
         ReadHeaderNumber(header, HeaderField::kVersionMajor) == kCurrentMajor &&
         ReadHeaderNumber(header, HeaderField::kVersionMinor) == kCurrentMinor &&
         header.endOfText == current.endOfText;
}

// Copies "Simple.dat" (uiLength bytes) into a new file beside the target and renames it
// to the target (over the old file when bOverwrite) only once it is complete and on the
// disk; then empties "Simple.dat". The steps are those of RotationJournal.h. The caller
// holds the Simple.dat lock.
ERecopyResult RecopyReplacingLocked(CSimpleDataFile &data, const std::string &sTarget, bool bOverwrite,
                                    uint64_t uiLength, CCopyProgress *pProgress, std::string &sErrorBox) {
  const std::string sFolder = data.Folder();
  const std::string sTargetFolder = FolderOfPath(sTarget);
  // Failures to put the new file in the old one's place are those of the overwriting.
  const char *pPlaceError = bOverwrite ? kOverwriteError : kRecopyError;
  SRecopyMarker marker;
  marker.sTarget = sTarget;
  marker.sTemporary = FreeTemporaryName(sTarget);
  marker.uiLength = uiLength;
  if (marker.sTemporary.empty()) return RecopyFailed(sErrorBox, pPlaceError, EEXIST);
  if (!WriteRecopyMarker(sFolder, marker)) {
    return RecopyRefused(sErrorBox, kRecopyError, JoinPath(sFolder, kRotationMarkerName), errno);
  }
  int iError = 0;
  CFile copy;
  if (!copy.CreateNew(marker.sTemporary, FileLock::kWriter)) {
    iError = copy.LastError();
    RemoveRotationMarker(sFolder);
    return RecopyFailed(sErrorBox, pPlaceError, iError);
  }
  bool bCopied = CopyBytes(data.FileLocked(), 0, uiLength, copy, pProgress, iError);
  bCopied = CloseCopy(copy, iError) && bCopied;
  const char *pPrefix = kRecopyError;
  if (bCopied) {
    // The old file is replaced in one step: its name holds the old or the new content.
    const bool bPlaced =
        bOverwrite ? ReplaceFile(marker.sTemporary, sTarget) : MoveFileNoReplace(marker.sTemporary, sTarget);
    if (bPlaced) {
      // The new name reaches the disk before "Simple.dat" is emptied (ReplaceFile
      // flushes the folder itself).
      if (!bOverwrite) FlushFolder(sTargetFolder);
      if (data.RestartLocked(iError)) {
        RemoveRotationMarker(sFolder);
        return ERecopyResult::kDone;
      }
      // "Simple.dat" cannot be emptied: the records stay there alone, the copy goes.
      if (DeleteFile(sTarget)) {
        FlushFolder(sTargetFolder);
        RemoveRotationMarker(sFolder);
      }
      return RecopyFailed(sErrorBox, kRecopyError, iError);
    }
    iError = errno;
    pPrefix = pPlaceError;
  }
  // An incomplete or unplaced copy goes; "Simple.dat" and the old file keep everything.
  DeleteFile(marker.sTemporary);
  FlushFolder(sTargetFolder);
  RemoveRotationMarker(sFolder);
  return RecopyFailed(sErrorBox, pPrefix, iError);
}

// Appends the records of "Simple.dat" (uiLength bytes) to an existing target, then
// empties "Simple.dat". The steps are those of RotationJournal.h. The caller holds the
// Simple.dat lock.
ERecopyResult RecopyAppendingLocked(CSimpleDataFile &data, const std::string &sTarget, uint64_t uiLength,
                                    CCopyProgress *pProgress, std::string &sErrorBox) {
  const std::string sFolder = data.Folder();
  CFile target;
  // Records are appended only to a regular file of its own, never through a link.
  if (!target.OpenOwnFile(sTarget, CFile::EOwnOpen::kCreate, FileLock::kWriter)) {
    return RecopyRefused(sErrorBox, kRecopyError, sTarget, target.LastError());
  }
  struct stat status {};
  if (::fstat(target.Handle(), &status) != 0) return RecopyFailed(sErrorBox, kRecopyError, errno);
  if (!S_ISREG(status.st_mode)) return RecopyFailed(sErrorBox, kRecopyError, EINVAL);
  SRecopyMarker marker;
  marker.sTarget = sTarget;
  marker.bAppend = true;
  marker.uiTargetLength = static_cast<uint64_t>(status.st_size);
  marker.uiDevice = static_cast<uint64_t>(status.st_dev);
  marker.uiInode = static_cast<uint64_t>(status.st_ino);
  marker.uiLength = uiLength;
  // An empty file becomes a data file of "Simple.dat"'s header and records; a data file
  // gets the records after its own, without a second header in the middle. Anything else
  // would be a file whose records cannot be read back.
  if (marker.uiTargetLength == 0) {
    marker.uiFrom = 0;
  } else if (IsWholeCurrentDataFile(target, marker.uiTargetLength)) {
    marker.uiFrom = uiLength < kDataFileHeaderSize ? uiLength : kDataFileHeaderSize;
  } else {
    sErrorBox = std::string(kRecopyError) + "The file " + sTarget +
                " is not a data file of version 6.0 ending with a whole record; records can be appended only to "
                "such a file.";
    return ERecopyResult::kFailed;
  }
  if (!WriteRecopyMarker(sFolder, marker)) {
    return RecopyRefused(sErrorBox, kRecopyError, JoinPath(sFolder, kRotationMarkerName), errno);
  }
  int iError = 0;
  if (CopyBytes(data.FileLocked(), marker.uiFrom, uiLength, target, pProgress, iError)) {
    FlushFolder(FolderOfPath(sTarget));  // a target created again since the question
    if (data.RestartLocked(iError)) {
      CloseCopy(target, iError);
      RemoveRotationMarker(sFolder);
      return ERecopyResult::kDone;
    }
  }
  // A partial copy, or one that "Simple.dat" cannot be emptied after, is taken back:
  // the target is cut back to what it held before.
  if (target.Truncate(marker.uiTargetLength) && target.Flush()) RemoveRotationMarker(sFolder);
  target.Close();
  return RecopyFailed(sErrorBox, kRecopyError, iError);
}

}  // namespace

ERecopyResult RecopyDataFile(CSimpleDataFile &data, const std::string &sChosenName,
                             const std::function<EExistingTarget(const std::string &sTarget)> &askExisting,
                             CCopyProgress *pProgress, std::string &sErrorBox) {
  sErrorBox.clear();
  const std::string sTarget = ReplaceExtension(sChosenName, ".dat");
  // The marker of the copy names the target by its full path.
  std::error_code error;
  const std::string sFullTarget = std::filesystem::absolute(sTarget, error).string();
  if (error) return RecopyFailed(sErrorBox, kRecopyError, error.value());
  if (sFullTarget.find('\n') != std::string::npos || sFullTarget.empty() || sFullTarget.back() == '/') {
    return RecopyFailed(sErrorBox, kRecopyError, EINVAL);
  }

  // Only a regular file of its own is written or replaced: a symbolic link, a file with
  // other names, a FIFO or a device at the chosen name is refused before anything is asked.
  // (A folder is refused as the overwriting's failure, below.)
  const int iRefusal = OutputNameRefusal(sFullTarget);
  if (iRefusal != 0 && iRefusal != EISDIR) return RecopyRefused(sErrorBox, kRecopyError, sFullTarget, iRefusal);

  bool bAppend = false;
  bool bOverwrite = false;
  if (FileExists(sTarget)) {
    {
      // The data file itself can be neither overwritten nor appended to itself.
      CSimpleDataFile::CHold hold(data);
      if (!hold.Held()) return RecopyFailed(sErrorBox, kRecopyError, EBUSY);
      if (data.FileLocked().IsOpen() && SameFile(sTarget, data.FileLocked())) {
        sErrorBox = std::string(kRecopyError) + "The target is the data file \"Simple.dat\" itself.";
        return ERecopyResult::kFailed;
      }
    }
    const EExistingTarget eAnswer = askExisting ? askExisting(sTarget) : EExistingTarget::kCancel;
    if (eAnswer == EExistingTarget::kCancel) return ERecopyResult::kCancelled;
    if (eAnswer == EExistingTarget::kOverwrite) {
      // The old file stays until the new one is complete and takes its name; a folder
      // cannot be replaced by a file.
      struct stat status {};
      if (::lstat(sFullTarget.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        return RecopyFailed(sErrorBox, kOverwriteError, EISDIR);
      }
      bOverwrite = true;
    } else {
      bAppend = true;
    }
  }

  CSimpleDataFile::CHold hold(data);
  if (!hold.Held()) return RecopyFailed(sErrorBox, kRecopyError, EBUSY);
  CFile &source = data.FileLocked();
  if (!source.IsOpen()) return RecopyFailed(sErrorBox, kRecopyError, EBADF);
  const int64_t iLength = source.Size();
  if (iLength < 0) return RecopyFailed(sErrorBox, kRecopyError, source.LastError());
  const uint64_t uiLength = static_cast<uint64_t>(iLength);
  return bAppend ? RecopyAppendingLocked(data, sFullTarget, uiLength, pProgress, sErrorBox)
                 : RecopyReplacingLocked(data, sFullTarget, bOverwrite, uiLength, pProgress, sErrorBox);
}

}  // namespace qel
