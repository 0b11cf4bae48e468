#include "collector/SimpleDataFile.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <sys/stat.h>

#include "Common/Assert.h"
#include "Common/DataFileConversion.h"
#include "Common/DataFileHeader.h"
#include "Common/SimpleRecord.h"
#include "collector/Messages.h"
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
  if (!m_file.OpenOrCreate(m_sPath, FileLock::kWriter)) {
    ReportCollectorMessage(pReporter, msg::kCannotOpenSimple, {}, false, true);
    return false;
  }
  return true;
}

bool CSimpleDataFile::OpenSimpleDataFile(CMessageReporter *pReporter) {
  CHold hold(*this);
  if (m_file.IsOpen()) return true;
  if (!hold.Held()) return false;

  if (!FileExists(m_sPath) && !CreateDataFile(m_sPath)) return false;
  if (!OpenFile(pReporter)) return false;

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

bool CSimpleDataFile::AppendSimpleRecord(const void *pBytes, std::size_t uiCount, std::string &sErrorText) {
  QEL_ASSERT(pBytes != nullptr || uiCount == 0);
  sErrorText.clear();
  // The thread that holds the lock (a copy letting events run) cannot wait
  // for a batch that needs that lock.
  if (HeldByThisThread()) {
    sErrorText = SystemErrorText(EDEADLK);
    return false;
  }
  std::unique_lock<std::mutex> lock(m_batchLock);
  std::shared_ptr<SBatch> pMine;
  try {
    if (!m_pOpenBatch) m_pOpenBatch = std::make_shared<SBatch>();
    pMine = m_pOpenBatch;
    const auto *pFirst = static_cast<const unsigned char *>(pBytes);
    pMine->writers.reserve(pMine->writers.size() + 1);
    pMine->bytes.insert(pMine->bytes.end(), pFirst, pFirst + uiCount);
    pMine->writers.push_back(std::this_thread::get_id());
  } catch (...) {
    // No memory to queue the record: it is not stored (the batch keeps
    // only whole records, as insert leaves it unchanged when it fails).
    sErrorText = SystemErrorText(ENOMEM);
    return false;
  }
  ++pMine->uiAppends;
  if (m_bGathering && pMine->uiAppends >= m_uiRecentWriters) m_gathered.notify_one();
  while (!pMine->bDone) {
    if (m_bBatchWriting) {
      pMine->wake.wait(lock);
      continue;
    }
    // No batch is being written: this append writes the open batch (its own)
    // for all its members. It closes the batch only once it holds the
    // Simple.dat lock, so that appends arriving meanwhile still join it.
    m_bBatchWriting = true;
    lock.unlock();
    std::string sText;
    bool bStored = false;
    std::shared_ptr<SBatch> pBatch;
    try {
      CHold hold(*this);
      lock.lock();
      if (m_pOpenBatch->uiAppends < m_uiRecentWriters) {
        const auto gather = std::min<std::chrono::steady_clock::duration>(m_lastFlush / 2, std::chrono::milliseconds(1));
        m_bGathering = true;
        m_gathered.wait_for(lock, gather, [this] { return m_pOpenBatch->uiAppends >= m_uiRecentWriters; });
        m_bGathering = false;
      }
      pBatch = std::move(m_pOpenBatch);
      lock.unlock();
      const auto start = std::chrono::steady_clock::now();
      bStored = WriteBatchLocked(pBatch->bytes, sText);
      const auto flush = std::chrono::steady_clock::now() - start;
      lock.lock();
      m_lastFlush = flush;
      NoteWritersLocked(pBatch->writers);
    } catch (...) {
      // Counts as a failure of the whole batch (the file is unchanged unless
      // the write itself went through, which never throws).
      bStored = false;
      sText.clear();
    }
    if (!lock.owns_lock()) lock.lock();
    if (!pBatch) pBatch = std::move(m_pOpenBatch);
    pBatch->bStored = bStored;
    pBatch->sErrorText = std::move(sText);
    pBatch->bDone = true;
    pBatch->bytes = {};
    m_bBatchWriting = false;
    pBatch->wake.notify_all();
    // One member of the batch that gathered meanwhile writes it next.
    if (m_pOpenBatch) m_pOpenBatch->wake.notify_one();
  }
  sErrorText = pMine->sErrorText;
  return pMine->bStored;
}

void CSimpleDataFile::NoteWritersLocked(std::vector<std::thread::id> &writers) {
  std::sort(writers.begin(), writers.end());
  writers.erase(std::unique(writers.begin(), writers.end()), writers.end());
  std::size_t uiDistinct = writers.size();
  for (const auto &id : m_lastWriters) {
    if (!std::binary_search(writers.begin(), writers.end(), id)) ++uiDistinct;
  }
  m_uiRecentWriters = uiDistinct;
  m_lastWriters.swap(writers);
}

std::size_t CSimpleDataFile::WaitingAppends() const {
  std::lock_guard<std::mutex> guard(m_batchLock);
  return m_pOpenBatch ? m_pOpenBatch->uiAppends : 0;
}

bool CSimpleDataFile::WriteBatchLocked(const std::vector<unsigned char> &bytes, std::string &sErrorText) {
  sErrorText.clear();
  if (!m_file.IsOpen()) return false;

  int64_t iLength = m_file.Size();
  if (iLength < 0) {
    sErrorText = SystemErrorText(m_file.LastError());
    return false;
  }
  if (iLength == 0) {
    // A restart that emptied the file but could not write its header: the
    // header comes first, or the records would be unreadable.
    const DataFileHeader header = DefaultHeader();
    if (!m_file.WriteAt(&header, kDataFileHeaderSize, 0)) {
      sErrorText = SystemErrorText(m_file.LastError());
      m_file.Truncate(0);
      return false;
    }
    iLength = static_cast<int64_t>(kDataFileHeaderSize);
  }
  const uint64_t uiOldLength = static_cast<uint64_t>(iLength);
  if (!m_file.WriteAt(bytes.data(), bytes.size(), uiOldLength) || !m_file.Flush()) {
    const int iError = m_file.LastError();
    // Whatever part of the batch reached the file is cut off again, so that
    // the next record starts at a record boundary.
    m_file.Truncate(uiOldLength);
    sErrorText = SystemErrorText(iError != 0 ? iError : EIO);
    return false;
  }
  return true;
}

bool CSimpleDataFile::RestartLocked(int &iError) {
  iError = 0;
  if (!m_file.IsOpen()) {
    iError = EBADF;
    return false;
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

bool CopyDataFile(CFile &source, CFile &target, CCopyProgress *pProgress, int &iError) {
  iError = 0;
  const int64_t iLength = source.Size();
  bool bOk = iLength >= 0 && target.SeekToEnd();
  if (!bOk) iError = iLength < 0 ? source.LastError() : target.LastError();
  const uint64_t uiLength = bOk ? static_cast<uint64_t>(iLength) : 0;
  if (pProgress != nullptr) pProgress->CopyStarted(uiLength);

  std::vector<unsigned char> block(kCopyBlockSize);
  uint64_t uiDone = 0;
  while (bOk && uiDone < uiLength) {
    const std::size_t uiWanted =
        static_cast<std::size_t>(uiLength - uiDone < kCopyBlockSize ? uiLength - uiDone : kCopyBlockSize);
    const ssize_t iRead = source.ReadAt(block.data(), uiWanted, uiDone);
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
  if (!target.Close() && bOk) {
    iError = errno != 0 ? errno : EIO;
    bOk = false;
  }
  if (pProgress != nullptr) pProgress->CopyFinished();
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

ERecopyResult RecopyDataFile(CSimpleDataFile &data, const std::string &sChosenName,
                             const std::function<EExistingTarget(const std::string &sTarget)> &askExisting,
                             CCopyProgress *pProgress, std::string &sErrorBox) {
  sErrorBox.clear();
  const std::string sTarget = ReplaceExtension(sChosenName, ".dat");
  auto failRecopy = [&](int iError) {
    sErrorBox = "Error during \"Recopy Simple.dat\" -\r\n" + ErrorTextOrNumber(iError);
    return ERecopyResult::kFailed;
  };

  bool bAppend = false;
  if (FileExists(sTarget)) {
    {
      // The data file itself can be neither overwritten nor appended to itself.
      CSimpleDataFile::CHold hold(data);
      if (!hold.Held()) return failRecopy(EBUSY);
      if (data.FileLocked().IsOpen() && SameFile(sTarget, data.FileLocked())) {
        sErrorBox = "Error during \"Recopy Simple.dat\" -\r\nThe target is the data file \"Simple.dat\" itself.";
        return ERecopyResult::kFailed;
      }
    }
    const EExistingTarget eAnswer = askExisting ? askExisting(sTarget) : EExistingTarget::kCancel;
    if (eAnswer == EExistingTarget::kCancel) return ERecopyResult::kCancelled;
    if (eAnswer == EExistingTarget::kOverwrite) {
      if (!DeleteFile(sTarget)) {
        sErrorBox = "Error during overwriting file -\r\n" + ErrorTextOrNumber(errno);
        return ERecopyResult::kFailed;
      }
    } else {
      bAppend = true;
    }
  }

  CSimpleDataFile::CHold hold(data);
  if (!hold.Held()) return failRecopy(EBUSY);
  CFile &source = data.FileLocked();
  if (!source.IsOpen()) return failRecopy(EBADF);
  CFile target;
  const bool bOpened = bAppend ? target.OpenOrCreate(sTarget, FileLock::kWriter)
                               : target.CreateNew(sTarget, FileLock::kWriter);
  if (!bOpened) return failRecopy(target.LastError());
  const int64_t iTargetLength = target.Size();
  int iError = 0;
  if (!CopyDataFile(source, target, pProgress, iError)) {
    // A partial copy is taken back: a new target is removed, an appended one
    // cut back to what it held before.
    if (!bAppend) {
      DeleteFile(sTarget);
    } else if (iTargetLength >= 0) {
      CFile again;
      if (again.OpenForReadWrite(sTarget, FileLock::kWriter)) again.Truncate(static_cast<uint64_t>(iTargetLength));
    }
    return failRecopy(iError);
  }
  // The target's name reaches the disk before "Simple.dat" is emptied.
  FlushFolder(FolderOfPath(sTarget));
  if (!data.RestartLocked(iError)) return failRecopy(iError);
  return ERecopyResult::kDone;
}

}  // namespace qel
