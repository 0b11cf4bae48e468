#include "collector/LiveStore.h"

#include <dirent.h>
#include <fnmatch.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "Common/DataFileHeader.h"
#include "Common/SimpleRecord.h"
#include "collector/GeneralSettings.h"
#include "platform/File.h"
#include "platform/IniFile.h"
#include "store/CallRow.h"
#include "store/CallStore.h"

namespace qel {

namespace {

constexpr uint64_t kRecordSize = sizeof(SimpleRecord);
constexpr uint64_t kHeaderSize = kDataFileHeaderSize;
// The most records of one transaction (far less than a second's work).
constexpr uint64_t kBatchRecords = 8192;
// The names an autosave gives its files ("2004-03-01---23-59.dat"), and the
// background extraction's name for such a file once exported whole.
constexpr const char *kRotatedPatterns[] = {
    "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]---[0-9][0-9]-[0-9][0-9].dat",
    "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]---[0-9][0-9]-[0-9][0-9].bck",
};

uint64_t RecordsIn(uint64_t uiLength) { return uiLength <= kHeaderSize ? 0 : (uiLength - kHeaderSize) / kRecordSize; }

std::string JoinFolder(const std::string &sFolder, const std::string &sName) {
  if (sFolder.empty()) return sName;
  return sFolder.back() == '/' ? sFolder + sName : sFolder + "/" + sName;
}

// The key of the first record of a data file, or "" when it has none (or is
// no data file of the current layout).
std::string FirstRecordKey(CFile &file, uint64_t &uiRecords) {
  uiRecords = 0;
  const int64_t iLength = file.Size();
  if (iLength < static_cast<int64_t>(kHeaderSize + kRecordSize)) return "";
  unsigned char aHeader[kHeaderSize];
  SimpleRecord record{};
  if (file.ReadAt(aHeader, sizeof aHeader, 0) != static_cast<ssize_t>(sizeof aHeader) ||
      !IsValidHeader(aHeader, sizeof aHeader) ||
      file.ReadAt(&record, sizeof record, kHeaderSize) != static_cast<ssize_t>(sizeof record)) {
    return "";
  }
  uiRecords = RecordsIn(static_cast<uint64_t>(iLength));
  return RecordKeyText(record);
}

// The key of the record number uiIndex of a data file, or "".
std::string RecordKeyAt(CFile &file, uint64_t uiIndex) {
  SimpleRecord record{};
  if (file.ReadAt(&record, sizeof record, kHeaderSize + uiIndex * kRecordSize) != static_cast<ssize_t>(sizeof record)) {
    return "";
  }
  return RecordKeyText(record);
}

// Whether the data file's content is the one of the progress: it begins with
// the progress's first record and holds its last stored one in its place.
bool HoldsProgress(CFile &file, const SLiveProgress &progress, uint64_t &uiRecords) {
  const std::string sFirst = FirstRecordKey(file, uiRecords);
  if (sFirst.empty() || sFirst != progress.asFileKey || progress.uiPosition > uiRecords) return false;
  return progress.uiPosition == 0 || RecordKeyAt(file, progress.uiPosition - 1) == progress.asLastKey;
}

// The key of the last record of the bytes.
std::string LastKeyOf(const std::vector<unsigned char> &bytes) {
  if (bytes.size() < kRecordSize) return "";
  SimpleRecord record;
  std::memcpy(&record, bytes.data() + bytes.size() - kRecordSize, kRecordSize);
  return RecordKeyText(record);
}

}  // namespace

std::string ReadDatabaseTarget(const CIniFile &ini) { return ini.ReadString(kSettingSection, kDatabaseKey, ""); }

bool WriteDatabaseTarget(CIniFile &ini, const std::string &sTarget, std::string &sError) {
  sError.clear();
  if (sTarget.empty() || sTarget == "off") {
    if (ini.EraseKey(kSettingSection, kDatabaseKey)) return true;
  } else {
    if (CheckDatabaseTarget(sTarget, sError) == EStoreKind::kNone) return false;
    if (ini.WriteString(kSettingSection, kDatabaseKey, sTarget)) return true;
  }
  sError = "cannot write " + ini.Path() + ": " + ini.LastErrorText();
  return false;
}

bool WriteCostFileSetting(CIniFile &ini, const char *pKey, const std::string &sPath, std::string &sError) {
  sError.clear();
  if (sPath.empty() || sPath == "off") {
    if (ini.EraseKey(kSettingSection, pKey)) return true;
  } else {
    try {
      std::error_code error;
      const std::string sAbsolute = std::filesystem::absolute(sPath, error).lexically_normal().string();
      if (error) {
        sError = sPath + ": " + error.message();
        return false;
      }
      bool bOk = false;
      if (std::strcmp(pKey, kTariffsKey) == 0) {
        CTariffs tariffs;
        bOk = tariffs.Load(sAbsolute, sError);
      } else {
        CDirectory directory;
        bOk = directory.Load(sAbsolute, sError);
      }
      if (!bOk) return false;
      if (ini.WriteString(kSettingSection, pKey, sAbsolute)) return true;
    } catch (const std::bad_alloc &) {
      sError = "out of memory";
      return false;
    }
  }
  sError = "cannot write " + ini.Path() + ": " + ini.LastErrorText();
  return false;
}

std::shared_ptr<const CRating> LoadLiveRating(const CIniFile &ini, std::string &sError) {
  sError.clear();
  const std::string sTariffs = ini.ReadString(kSettingSection, kTariffsKey, "");
  if (sTariffs.empty()) return nullptr;
  const std::string sDirectory = ini.ReadString(kSettingSection, kDirectoryKey, "");
  try {
    auto pTariffs = std::make_shared<CTariffs>();
    if (!pTariffs->Load(sTariffs, sError)) {
      sError = "the tariff file (setting \"" + std::string(kTariffsKey) + "\") is refused: " + sError;
      return nullptr;
    }
    std::shared_ptr<CDirectory> pDirectory;
    if (!sDirectory.empty()) {
      pDirectory = std::make_shared<CDirectory>();
      if (!pDirectory->Load(sDirectory, sError)) {
        sError = "the directory of extensions (setting \"" + std::string(kDirectoryKey) + "\") is refused: " + sError;
        return nullptr;
      }
    }
    return std::make_shared<const CRating>(std::move(pTariffs), std::move(pDirectory));
  } catch (const std::bad_alloc &) {
    sError = "out of memory";
    return nullptr;
  }
}

std::string RecordKeyText(const SimpleRecord &record) {
  static constexpr char kDigits[] = "0123456789abcdef";
  CRecordKey key;
  uint8_t aKey[kRecordKeySize];
  if (!key.Compute(record, aKey)) return "";
  std::string sText;
  sText.reserve(2 * kRecordKeySize);
  for (uint8_t b : aKey) {
    sText += kDigits[b >> 4];
    sText += kDigits[b & 15];
  }
  return sText;
}

CLiveStore::CLiveStore(CSimpleDataFile &data, std::unique_ptr<CRowWriter> pWriter, Reporter reporter,
                       STimings timings)
    : m_data(data), m_pWriter(std::move(pWriter)), m_reporter(std::move(reporter)), m_timings(timings) {}

CLiveStore::~CLiveStore() { Stop(); }

bool CLiveStore::Start() {
  if (m_bStarted) return true;
  try {
    m_pRow = std::make_unique<CCallRow>();
    m_pWriter->SetLazyCommit(true);
    // Its own handle: the store reads without the Simple.dat lock (the file
    // is only appended to and emptied in place, never replaced).
    if (!m_reader.OpenRegularForReading(m_data.Path())) return false;
    {
      CSimpleDataFile::CHold hold(m_data);
      const int64_t iLength = m_data.FileLocked().Size();
      std::lock_guard<std::mutex> guard(m_mutex);
      m_uiLength = iLength > 0 ? static_cast<uint64_t>(iLength) : 0;
      m_bStop = false;
      m_data.SetObserver(this);
    }
    m_thread = std::thread([this] { Run(); });
  } catch (...) {
    m_data.SetObserver(nullptr);
    return false;
  }
  m_bStarted = true;
  return true;
}

void CLiveStore::Stop() noexcept {
  if (!m_bStarted) return;
  {
    CSimpleDataFile::CHold hold(m_data);
    m_data.SetObserver(nullptr);
  }
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_bStop = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
  m_bStarted = false;
}

uint64_t CLiveStore::Backlog() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  const uint64_t uiRecords = RecordsIn(m_uiLength);
  const uint64_t uiDone = m_uiDoneGeneration == m_uiGeneration ? m_uiDone : 0;
  return m_uiSourceBacklog + (uiRecords > uiDone ? uiRecords - uiDone : 0);
}

bool CLiveStore::Up() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_bUp;
}

void CLiveStore::Appended(uint64_t uiLength) noexcept {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_uiLength = uiLength;
  }
  m_wake.notify_one();
}

void CLiveStore::Emptying(CFile &file, uint64_t uiLength) noexcept {
  // The records of this content not yet stored are handed over, read now
  // (the caller holds the Simple.dat lock, and the file is emptied next).
  std::lock_guard<std::mutex> guard(m_mutex);
  const uint64_t uiRecords = RecordsIn(uiLength);
  const uint64_t uiFrom = m_uiDoneGeneration == m_uiGeneration ? std::min(m_uiDone, uiRecords) : 0;
  if (uiFrom < uiRecords) {
    bool bKept = false;
    try {
      SSource source;
      uint64_t uiCount = 0;
      source.sFileKey = FirstRecordKey(file, uiCount);
      source.sDataFile = kSimpleDataFileName;
      source.uiFirst = uiFrom;
      source.uiEnd = uiRecords;
      const uint64_t uiBytes = (uiRecords - uiFrom) * kRecordSize;
      if (!source.sFileKey.empty() && uiBytes <= kTailLimit) {
        source.bytes.resize(static_cast<std::size_t>(uiBytes));
        if (file.ReadAt(source.bytes.data(), source.bytes.size(), kHeaderSize + uiFrom * kRecordSize) ==
            static_cast<ssize_t>(uiBytes)) {
          m_uiSourceBacklog += uiRecords - uiFrom;
          m_sources.push_back(std::move(source));
          bKept = true;
        }
      }
    } catch (...) {
      bKept = false;
    }
    if (!bKept) {
      // Too many to keep: the store goes on from the database's progress and
      // finds them in the rotated files of the folder.
      m_sources.clear();
      m_uiSourceBacklog = 0;
      m_bResumed = false;
    }
  }
  ++m_uiGeneration;
  m_uiLength = 0;
  m_wake.notify_one();
}

void CLiveStore::Report(EEvent eEvent, const std::string &sText) {
  if (!m_reporter) return;
  try {
    m_reporter(eEvent, sText);
  } catch (...) {
  }
}

void CLiveStore::WaitFor(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_wake.wait_for(lock, duration, [this] { return m_bStop; });
}

void CLiveStore::Run() {
  auto pause = m_timings.firstRetry;
  auto lastCommit = std::chrono::steady_clock::now() - m_timings.gather;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (m_bStop) break;
    }
    bool bOk = true;
    bool bDid = false;
    try {
      bool bResumed = false;
      {
        std::lock_guard<std::mutex> guard(m_mutex);
        bResumed = m_bResumed;
      }
      bOk = bResumed || Resume();
      if (m_bLostPending) {
        m_bLostPending = false;
        m_bLostReported = true;
        Report(EEvent::kNotice,
               "The call database's progress names records that are neither in \"Simple.dat\" nor in a rotated "
               "file of its folder; storing goes on with \"Simple.dat\", and any records of that earlier content "
               "not stored yet are left to the background extraction of the file they went to.");
      }
      if (bOk && !bResumed) {
        std::lock_guard<std::mutex> guard(m_mutex);
        bResumed = m_bResumed;
      }
      if (bOk && bResumed) {
        bOk = StoreSome(bDid);
      } else {
        bDid = bOk;   // emptied while resuming: once more
      }
    } catch (...) {
      m_pWriter->OutOfMemory();
      bOk = false;
    }
    if (!bOk) {
      m_pWriter->RollbackFile();
      {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_bResumed = false;
        m_bUp = false;
      }
      if (!m_bDownReported) {
        m_bDownReported = true;
        Report(EEvent::kDown, "The call database cannot be reached: " + m_pWriter->Error() +
                                  "; the calls are stored in \"Simple.dat\" and go to the database when it works "
                                  "again.");
      }
      WaitFor(pause);
      pause = std::min(pause * 2, m_timings.lastRetry);
      continue;
    }
    pause = m_timings.firstRetry;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_bUp = true;
    }
    if (m_bDownReported) {
      m_bDownReported = false;
      Report(EEvent::kUp, "The call database works again; the calls stored meanwhile follow.");
    }
    if (bDid && m_bBehind) continue;   // a full transaction: more are waiting
    if (bDid) {
      // Records that keep arriving gather for a moment: one transaction takes
      // them all.
      lastCommit = std::chrono::steady_clock::now();
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wake.wait_until(lock, lastCommit + m_timings.gather, [this] { return m_bStop; });
      continue;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait_for(lock, std::chrono::seconds(5), [this] {
      return m_bStop || !m_sources.empty() || m_uiGeneration != m_uiCursorGeneration || !m_bResumed ||
             RecordsIn(m_uiLength) > m_uiCursor;
    });
  }
}

std::vector<CLiveStore::SSource> CLiveStore::RotatedFilesFrom(const SLiveProgress &progress) {
  std::vector<std::string> names;
  const std::string sFolder = m_data.Folder();
  if (DIR *pDir = ::opendir(sFolder.c_str())) {
    while (dirent *pEntry = ::readdir(pDir)) {
      for (const char *pPattern : kRotatedPatterns) {
        if (::fnmatch(pPattern, pEntry->d_name, 0) == 0) names.emplace_back(pEntry->d_name);
      }
    }
    ::closedir(pDir);
  }
  // The names are moments: in order of their names, oldest first.
  std::sort(names.begin(), names.end());
  std::vector<SSource> sources;
  bool bFound = false;
  for (const std::string &sName : names) {
    CFile file;
    if (!file.OpenRegularForReading(JoinFolder(sFolder, sName))) continue;
    uint64_t uiRecords = 0;
    const std::string sKey = FirstRecordKey(file, uiRecords);
    if (sKey.empty()) continue;
    if (!bFound && !HoldsProgress(file, progress, uiRecords)) continue;
    SSource source;
    source.sFileKey = sKey;
    source.sDataFile = sName;
    source.sPath = JoinFolder(sFolder, sName);
    source.uiFirst = bFound ? 0 : progress.uiPosition;
    source.uiEnd = uiRecords;
    bFound = true;
    sources.push_back(std::move(source));
  }
  return sources;
}

bool CLiveStore::Resume() {
  SLiveProgress progress;
  if (!m_pWriter->ReadProgress(progress)) return false;
  std::vector<SSource> rotated;
  std::string sKey;
  uint64_t uiRecords = 0;
  uint64_t uiGeneration = 0;
  {
    CSimpleDataFile::CHold hold(m_data);
    sKey = FirstRecordKey(m_data.FileLocked(), uiRecords);
    std::lock_guard<std::mutex> guard(m_mutex);
    uiGeneration = m_uiGeneration;
  }
  // A progress of an earlier content: its records are looked for in the
  // rotated files, without holding up the appends meanwhile.
  bool bHere = progress.bFound && HoldsProgress(m_reader, progress, uiRecords);
  if (progress.bFound && !bHere) rotated = RotatedFilesFrom(progress);
  CSimpleDataFile::CHold hold(m_data);
  sKey = FirstRecordKey(m_data.FileLocked(), uiRecords);
  bHere = progress.bFound && HoldsProgress(m_data.FileLocked(), progress, uiRecords);
  bool bLost = false;
  {
    // Emptied meanwhile: the next round looks again.
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_uiGeneration != uiGeneration) return true;
  }
  std::lock_guard<std::mutex> guard(m_mutex);
  m_uiCursorGeneration = m_uiGeneration;
  m_sSimpleKey = sKey;
  m_uiCursor = 0;
  if (bHere) {
    // Everything before the present content is stored.
    m_sources.clear();
    m_uiCursor = progress.uiPosition;
  } else if (progress.bFound) {
    auto found = std::find_if(m_sources.begin(), m_sources.end(), [&](const SSource &source) {
      return source.sFileKey == progress.asFileKey && progress.uiPosition <= source.uiEnd;
    });
    if (found != m_sources.end()) {
      m_sources.erase(m_sources.begin(), found);
      SSource &first = m_sources.front();
      if (progress.uiPosition > first.uiFirst) {
        const uint64_t uiSkip = std::min(progress.uiPosition, first.uiEnd) - first.uiFirst;
        first.bytes.erase(first.bytes.begin(), first.bytes.begin() + static_cast<std::ptrdiff_t>(uiSkip * kRecordSize));
        first.uiFirst += uiSkip;
      }
    } else if (!rotated.empty()) {
      for (auto it = rotated.rbegin(); it != rotated.rend(); ++it) m_sources.push_front(std::move(*it));
    } else {
      bLost = true;
    }
  }
  m_uiSourceBacklog = 0;
  for (const SSource &source : m_sources) m_uiSourceBacklog += source.uiEnd - source.uiFirst;
  m_uiDoneGeneration = m_uiGeneration;
  m_uiDone = m_uiCursor;
  m_bResumed = true;
  // Said by the store thread once the locks are released.
  if (bLost && !m_bLostReported) m_bLostPending = true;
  return true;
}

bool CLiveStore::StoreSome(bool &bDid) {
  bDid = false;
  m_bBehind = false;
  SSource source;
  bool bHave = false;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_sources.empty()) {
      source = std::move(m_sources.front());
      m_sources.pop_front();
      bHave = true;
    }
  }
  if (!bHave) return StoreSimple(bDid);
  const uint64_t uiBefore = source.uiFirst;
  const bool bOk = StoreSource(source, bDid);
  std::lock_guard<std::mutex> guard(m_mutex);
  m_uiSourceBacklog -= std::min(m_uiSourceBacklog, source.uiFirst - uiBefore);
  // A source not stored whole goes on next time (Resume sorts it out after a
  // failure).
  if (source.uiFirst < source.uiEnd && m_bResumed) m_sources.push_front(std::move(source));
  return bOk;
}

bool CLiveStore::StoreSource(SSource &source, bool &bDid) {
  bDid = true;
  if (source.uiFirst >= source.uiEnd) return true;
  const uint64_t uiCount = std::min(source.uiEnd - source.uiFirst, kBatchRecords);
  m_bBehind = uiCount == kBatchRecords;
  std::vector<unsigned char> bytes;
  if (source.sPath.empty()) {
    const std::size_t uiBytes = static_cast<std::size_t>(uiCount * kRecordSize);
    bytes.assign(source.bytes.begin(), source.bytes.begin() + static_cast<std::ptrdiff_t>(uiBytes));
  } else {
    CFile file;
    bytes.resize(static_cast<std::size_t>(uiCount * kRecordSize));
    if (!file.OpenRegularForReading(source.sPath) ||
        file.ReadAt(bytes.data(), bytes.size(), kHeaderSize + source.uiFirst * kRecordSize) !=
            static_cast<ssize_t>(bytes.size())) {
      // The file is gone or shorter (the background extraction took it): its
      // records are the extraction's to store.
      Report(EEvent::kNotice, "The rotated data file " + source.sDataFile +
                                  " cannot be read any more; the call database gets its records from the "
                                  "background extraction.");
      source.uiFirst = source.uiEnd;
      return true;
    }
  }
  if (!m_pWriter->BeginFile(source.sDataFile, 0)) return false;
  if (!WriteRecords(bytes, source.uiFirst, source.sDataFile)) return false;
  SLiveProgress progress;
  progress.bFound = true;
  progress.asFileKey = source.sFileKey;
  progress.uiPosition = source.uiFirst + uiCount;
  progress.asLastKey = LastKeyOf(bytes);
  if (!Commit(progress)) return false;
  if (source.sPath.empty()) {
    source.bytes.erase(source.bytes.begin(), source.bytes.begin() + static_cast<std::ptrdiff_t>(uiCount * kRecordSize));
  }
  source.uiFirst += uiCount;
  return true;
}

bool CLiveStore::StoreSimple(bool &bDid) {
  bDid = false;
  uint64_t uiGeneration = 0;
  uint64_t uiRecords = 0;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_uiGeneration != m_uiCursorGeneration) {
      // Emptied since: what was not stored is a source now; the new content
      // starts at its first record.
      m_uiCursorGeneration = m_uiGeneration;
      m_uiCursor = 0;
      m_sSimpleKey.clear();
      m_uiDoneGeneration = m_uiGeneration;
      m_uiDone = 0;
      bDid = true;
      return true;
    }
    uiGeneration = m_uiGeneration;
    uiRecords = RecordsIn(m_uiLength);
  }
  if (m_uiCursor >= uiRecords) return true;
  // The records up to the length last appended are on the disk and stay as
  // they are until the file is emptied; the file is emptied only after the
  // generation was counted up, so an unchanged generation after the read
  // proves the bytes read are this content's.
  if (m_sSimpleKey.empty()) {
    uint64_t uiIgnored = 0;
    m_sSimpleKey = FirstRecordKey(m_reader, uiIgnored);
    if (m_sSimpleKey.empty()) return true;
  }
  const uint64_t uiFirst = m_uiCursor;
  const uint64_t uiCount = std::min(uiRecords - uiFirst, kBatchRecords);
  m_bBehind = uiCount == kBatchRecords;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(uiCount * kRecordSize));
  const bool bRead = m_reader.ReadAt(bytes.data(), bytes.size(), kHeaderSize + uiFirst * kRecordSize) ==
                     static_cast<ssize_t>(bytes.size());
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_uiGeneration != uiGeneration) {
      bDid = true;   // emptied during the read: once more
      return true;
    }
  }
  if (!bRead) return true;   // read again next time
  bDid = true;
  if (!m_pWriter->BeginFile(kSimpleDataFileName, 0)) return false;
  if (!WriteRecords(bytes, uiFirst, kSimpleDataFileName)) return false;
  SLiveProgress progress;
  progress.bFound = true;
  progress.asFileKey = m_sSimpleKey;
  progress.uiPosition = uiFirst + uiCount;
  progress.asLastKey = LastKeyOf(bytes);
  if (!Commit(progress)) return false;
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_uiGeneration == uiGeneration && m_uiCursorGeneration == uiGeneration) {
    m_uiCursor = uiFirst + uiCount;
    m_uiDone = m_uiCursor;
  }
  return true;
}

bool CLiveStore::WriteRecords(const std::vector<unsigned char> &bytes, uint64_t uiFirst,
                              const std::string &sDataFile) {
  m_pRow->SetDataFile(sDataFile);
  m_costs.clear();
  const std::string sRatedAt = m_pRating ? RatedAtNow() : std::string();
  const uint64_t uiCount = bytes.size() / kRecordSize;
  for (uint64_t i = 0; i < uiCount; ++i) {
    SimpleRecord record;
    std::memcpy(&record, bytes.data() + i * kRecordSize, kRecordSize);
    if (!m_pRow->Convert(record, uiFirst + i)) {
      m_pWriter->OutOfMemory();
      return false;
    }
    if (!m_pWriter->WriteRow(*m_pRow)) return false;
    if (m_pRating) AddCost(record, sRatedAt);
  }
  // Written before the progress is committed: in the rows' transaction.
  return m_costs.empty() || m_pWriter->WriteCosts(m_costs);
}

void CLiveStore::AddCost(const SimpleRecord &record, const std::string &sRatedAt) {
  const SRatedCall rated = m_pRating->Rate(CallFactsOf(record));
  if (rated.eRated == ERated::kNotRated) return;
  SCallCost cost;
  cost.asKey.assign(reinterpret_cast<const char *>(m_pRow->Key()), kRecordKeySize);
  cost.bRated = rated.eRated == ERated::kRated;
  if (cost.bRated) {
    cost.asTariff = rated.pLine->asName;
    cost.asPrefix = rated.pLine->asPrefix.empty() ? "*" : rated.pLine->asPrefix;
  }
  cost.uiBilled = rated.uiBilled;
  cost.iCost = rated.iCost;
  cost.asCurrency = m_pRating->Tariffs().Currency();
  cost.iDecimals = m_pRating->Tariffs().Decimals();
  cost.asDepartment = rated.asDepartment;
  cost.asPerson = rated.asPerson;
  cost.asRatedAt = sRatedAt;
  m_costs.push_back(std::move(cost));
}

bool CLiveStore::Commit(const SLiveProgress &progress) {
  StoreCounts counts;
  return m_pWriter->CommitProgress(progress, counts);
}

}  // namespace qel
