#include "extract/BackgroundSave.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "extract/DataFileReader.h"
#include "extract/ExportMask.h"
#include "extract/PathUtil.h"
#include "platform/File.h"
#include "platform/SystemError.h"

namespace qel {

namespace {

// An exclusive claim on a folder for one run: an flock on the folder itself,
// so that overlapping runs on one folder (another worker, another Extractor)
// skip it instead of exporting the same files twice.
class CFolderClaim {
 public:
  explicit CFolderClaim(const std::string &asFolder) {
    m_iHandle = ::open(asFolder.empty() ? "." : asFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_iHandle < 0) return;
    if (::flock(m_iHandle, LOCK_EX | LOCK_NB) != 0) {
      m_bBusy = errno == EWOULDBLOCK;
      ::close(m_iHandle);
      m_iHandle = -1;
    }
  }
  ~CFolderClaim() {
    if (m_iHandle >= 0) ::close(m_iHandle);
  }
  CFolderClaim(const CFolderClaim &) = delete;
  CFolderClaim &operator=(const CFolderClaim &) = delete;
  // Another run holds the folder.
  bool Busy() const noexcept { return m_bBusy; }

 private:
  int m_iHandle = -1;
  bool m_bBusy = false;
};

}  // namespace

MaskFilter LoadMaskFilter(const std::string &asMaskPath) {
  CExportMask mask;
  MaskFilter result;
  result.bLoaded = mask.LoadMask(MakeAbsolutePath(asMaskPath), true);
  result.filter = mask.Filter();
  result.fields = mask.Fields();
  result.bTitle = mask.Title();
  result.iFormat = mask.Format();
  return result;
}

std::vector<std::string> FindRotatedFiles(const std::string &asFolder) {
  std::vector<std::string> names;
  DIR *pDir = ::opendir(asFolder.empty() ? "." : asFolder.c_str());
  if (pDir == nullptr) return names;
  while (const dirent *pEntry = ::readdir(pDir)) {
    const char *pName = pEntry->d_name;
    if (std::strcmp(pName, ".") == 0 || std::strcmp(pName, "..") == 0) continue;
    if (::fnmatch(kRotatedFilePattern, pName, 0) != 0) continue;
    try {
      std::string asName(pName);
      struct stat st {};
      if (::lstat(JoinPath(asFolder, asName).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      names.push_back(std::move(asName));
    } catch (...) {
      break;
    }
  }
  ::closedir(pDir);
  return names;
}

bool RenameWithExtension(const std::string &asPath, const std::string &asExtension) {
  return MoveFileNoReplace(asPath, ReplaceExtension(asPath, asExtension));
}

TBackgroundSave::TBackgroundSave(BackgroundSaveContext context, BackgroundSaveParams params)
    : m_Context(context), m_Params(std::move(params)) {}

bool TBackgroundSave::Execute() {
  CFolderClaim claim(m_Params.asFolder);
  if (claim.Busy()) return false;
  m_Context.log.OpenErrorLog();

  m_Mask = LoadMaskFilter(m_Params.asMask);
  if (!m_Mask.bLoaded) {
    // A mask that became unreadable after it was checked: nothing is exported
    // and no data file is renamed.
    m_Context.log.WriteErrorLog("Error in " + m_Params.asMask + ": the mask file cannot be read");
    return true;
  }
  const EBindResult eBind = m_Context.plugins.Bind(m_Mask.iFormat, m_Entry);
  if (eBind != EBindResult::kBound) {
    const uint32_t uiProblem = eBind == EBindResult::kNotLoaded ? DllNotLoaded : DllWrongVersion;
    if (m_Context.reported.Add(uiProblem)) {
      m_Context.log.WriteErrorLog(BindRefusalLogLine(eBind, m_Mask.iFormat));
    }
  } else {
    m_pFields = std::make_unique<CFieldList>(m_Mask.fields);
    // All names are collected before the first rename, so that the renames
    // cannot disturb the listing of the folder.
    for (const std::string &asName : FindRotatedFiles(m_Params.asFolder)) {
      const std::string asDataFile = JoinPath(m_Params.asFolder, asName);
      ExtractFile(asDataFile, ReplaceExtension(asDataFile, ".txt"));
    }
  }
  if (m_Params.bCommandLine && !m_bRenameOk) m_Context.log.WriteErrorLog(kBackupFailedText);
  return true;
}

void TBackgroundSave::ExtractFile(const std::string &asDataFile, const std::string &asOutputFile) {
  bool bSuccess = true;
  uint64_t uiWritten = 0;
  uint64_t uiFailed = 0;
  // A file that could not be read or an output that could not be written is
  // not exported: the data file keeps its name and is tried again next run.
  std::string asProblem;

  CFile data;
  CFile output;
  if (!data.OpenForReading(asDataFile, FileLock::kNone)) {
    asProblem = SystemErrorText(data.LastError());
  } else if (IsSameFile(data.Handle(), asOutputFile)) {
    asProblem = "the output file " + asOutputFile + " is the data file itself";
  } else if (!output.Create(asOutputFile, FileLock::kNone)) {
    asProblem = SystemErrorText(output.LastError());
  } else {
    const ExtractorHeaderCheck header = CheckDataFileHeader(data);
    if (!header.bAccepted) {
      m_Context.log.WriteErrorLog(kIncompatibleFileText);
    } else {
      if (m_Mask.bTitle) WriteTitleLine(m_Entry, output.Handle(), m_pFields->List());
      CRecordReader reader(data, header);
      RecordPassOptions options;
      options.uiProgressRange = ProgressRange(data, header);
      options.pObserver = m_pObserver;
      const ExportCounts counts =
          ExportRecords(reader, output.Handle(), m_Entry, m_pFields->List(), m_Mask.filter, nullptr, options);
      uiWritten = counts.uiWritten;
      uiFailed = counts.uiFailed;
      bSuccess = counts.uiFailed == 0;
      if (counts.iWriteError != 0) {
        asProblem = SystemErrorText(counts.iWriteError);
      } else if (reader.ReadError() != 0) {
        asProblem = SystemErrorText(reader.ReadError());
      } else if (counts.bObserverRefused) {
        asProblem = "a record could not be stored beside the text export";
      }
    }
    // The output is made durable before the data file is renamed.
    if (!output.Flush() || !output.Close()) {
      if (asProblem.empty()) asProblem = SystemErrorText(output.LastError());
    }
  }
  data.Close();
  output.Close();

  if (!asProblem.empty()) {
    m_Context.log.WriteErrorLog("Error in " + asDataFile + ": " + asProblem);
    return;
  }
  if (m_Params.bBackup && bSuccess) {
    if (!RenameWithExtension(asDataFile, ".bck")) m_bRenameOk = false;
  } else if (!bSuccess) {
    if (!RenameWithExtension(asDataFile, ".err")) m_bRenameOk = false;
    m_Context.log.WriteErrorLog("Error in " + asDataFile);
    m_Context.log.WriteErrorLog(CorruptedFileText(asDataFile, uiWritten, uiFailed));
  }
}

bool CBackgroundWorkers::Start(const BackgroundSaveParams &params) noexcept {
  try {
    std::lock_guard<std::mutex> guard(m_Lock);
    ReapFinished();
    auto pDone = std::make_shared<std::atomic<bool>>(false);
    auto pRun = std::make_shared<TBackgroundSave>(m_Context, params);
    // The list entry exists before the thread, so that keeping the thread
    // cannot fail once it runs.
    m_Workers.push_back({std::thread(), pDone});
    SWorker &worker = m_Workers.back();
    try {
      worker.thread = std::thread([pRun, pDone] {
        try {
          pRun->Execute();
        } catch (...) {
          // A run that runs out of memory ends; the files it did not reach
          // keep their names and are exported by a later run.
        }
        pDone->store(true);
      });
    } catch (...) {
      m_Workers.pop_back();
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

void CBackgroundWorkers::ReapFinished() noexcept {
  for (auto it = m_Workers.begin(); it != m_Workers.end();) {
    if (it->pDone->load()) {
      if (it->thread.joinable()) it->thread.join();
      it = m_Workers.erase(it);
    } else {
      ++it;
    }
  }
}

void CBackgroundWorkers::WaitAll() noexcept {
  std::list<SWorker> workers;
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    workers.swap(m_Workers);
  }
  for (SWorker &worker : workers) {
    if (worker.thread.joinable()) worker.thread.join();
  }
}

}  // namespace qel
