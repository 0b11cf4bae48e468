#include "extract/BackgroundSave.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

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

// The output, backup and error names of one data file's export.
struct SExportNames {
  std::string asOutput;   // "<name>.txt"
  std::string asBackup;   // "<name>.bck"
  std::string asError;    // "<name>.err"
  bool bRenamed = false;  // free names instead of the data file's own
  // The backup or error name is a second name of the data file itself: an
  // earlier run renamed it as a hard link and ended before the old name went.
  bool bMovedAlready = false;
};

bool IsSameFile(const struct stat &a, const std::string &asPath) {
  struct stat b {};
  return ::lstat(asPath.c_str(), &b) == 0 && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An earlier data file of this name has been exported and renamed when its
// backup or error name exists: then its text file, if still there, is its
// export. The names of this export are then "<name>-2", "<name>-3", ... : the
// first whose backup and error names are free (its text file, when one
// exists, is this data file's own earlier export and is written again). So no
// export or backup of another data file is ever overwritten, and a data file
// backed up under a free name is not exported again.
SExportNames ChooseExportNames(const std::string &asDataFile, const std::string &asOutputFile) {
  const std::string asStem = ReplaceExtension(asOutputFile, "");
  struct stat data {};
  const bool bData = ::lstat(asDataFile.c_str(), &data) == 0 && S_ISREG(data.st_mode);
  SExportNames names;
  for (int iNumber = 1; iNumber < 10000; ++iNumber) {
    const std::string asBase = iNumber == 1 ? asStem : asStem + "-" + std::to_string(iNumber);
    names.asOutput = iNumber == 1 ? asOutputFile : asBase + ".txt";
    names.asBackup = iNumber == 1 ? ReplaceExtension(asDataFile, ".bck") : asBase + ".bck";
    names.asError = iNumber == 1 ? ReplaceExtension(asDataFile, ".err") : asBase + ".err";
    names.bRenamed = iNumber != 1;
    const bool bBackupTaken = FileExists(names.asBackup);
    const bool bErrorTaken = FileExists(names.asError);
    if (bData && ((bBackupTaken && IsSameFile(data, names.asBackup)) || (bErrorTaken && IsSameFile(data, names.asError)))) {
      names.bMovedAlready = true;
      break;
    }
    if (!bBackupTaken && !bErrorTaken) break;
  }
  return names;
}

// A text is written under a hidden draft name (".<name>.txt.part"); once it
// is whole and on disk, the draft takes a second hidden name
// (".<name>.txt.ready"), and only then are the records committed and the data
// file renamed; the text takes its own name last. A complete draft beside a
// data file that has its backup or error name was left by a run that ended
// between the two renames: it is published by the next run. A ".part" is
// never published. (Drafts are only ever written for names whose backup and
// error names are free.)
constexpr const char *kReadyPattern = ".\?\?\?\?-\?\?-\?\?---\?\?-\?\?*.txt.ready";
constexpr const char *kReadyTail = ".txt.ready";
constexpr std::size_t kRotatedStemLength = 18;  // "YYYY-MM-DD---HH-MM"

std::string ReadyName(const std::string &asOutput) {
  std::string asName = OutputDraftName(asOutput);
  return asName.substr(0, asName.size() - std::strlen(".part")) + ".ready";
}

// The text file's stem of a complete draft's name, or "" when it is not one
// of ours.
std::string ReadyStem(const std::string &asName) {
  const std::size_t uiTail = std::strlen(kReadyTail);
  if (asName.size() < 1 + kRotatedStemLength + uiTail) return "";
  const std::string asStem = asName.substr(1, asName.size() - 1 - uiTail);
  if (asStem.size() == kRotatedStemLength) return asStem;
  // "<stem>-N": the free names of a second data file of the same minute.
  if (asStem.size() < kRotatedStemLength + 2 || asStem[kRotatedStemLength] != '-') return "";
  for (std::size_t i = kRotatedStemLength + 1; i < asStem.size(); ++i) {
    if (asStem[i] < '0' || asStem[i] > '9') return "";
  }
  return asStem;
}

void PublishCompletedDrafts(const std::string &asFolder, CErrorLog &log) {
  std::vector<std::string> drafts;
  DIR *pDir = ::opendir(asFolder.empty() ? "." : asFolder.c_str());
  if (pDir == nullptr) return;
  while (const dirent *pEntry = ::readdir(pDir)) {
    if (::fnmatch(kReadyPattern, pEntry->d_name, FNM_PERIOD) != 0) continue;
    try {
      drafts.emplace_back(pEntry->d_name);
    } catch (...) {
      break;
    }
  }
  ::closedir(pDir);
  for (const std::string &asName : drafts) {
    const std::string asStem = ReadyStem(asName);
    if (asStem.empty()) continue;
    const std::string asDraft = JoinPath(asFolder, asName);
    const std::string asBase = JoinPath(asFolder, asStem);
    if (!FileExists(asBase + ".bck") && !FileExists(asBase + ".err")) {
      // Its data file renamed and then taken away (an archive job) before this
      // run: the text is whole and there is nothing to export it again from.
      const std::size_t uiSuffix = asStem.size() > kRotatedStemLength ? kRotatedStemLength : asStem.size();
      if (!FileExists(JoinPath(asFolder, asStem.substr(0, uiSuffix) + ".dat"))) {
        log.WriteErrorLog("Error in " + asDraft +
                          ": a complete export is left under this name, not published: its data file is gone");
      }
      continue;
    }
    // Only a draft of this user's with no other name, as the export writes
    // it; another is said at every run, for someone to look at.
    struct stat draft {};
    const char *pRefusal = nullptr;
    if (::lstat(asDraft.c_str(), &draft) != 0 || !S_ISREG(draft.st_mode)) {
      pRefusal = "it is not a regular file";
    } else if (draft.st_nlink != 1) {
      pRefusal = "it has other names (hard links)";
    } else if (draft.st_uid != ::geteuid()) {
      pRefusal = "it belongs to another user";
    }
    if (pRefusal != nullptr) {
      log.WriteErrorLog("Error in " + asDraft + ": a complete export is left under this name, not published: " +
                        pRefusal);
    } else if (!ReplaceFile(asDraft, asBase + ".txt")) {
      log.WriteErrorLog("Error in " + asDraft + ": " + OutputRefusalText(asBase + ".txt", errno));
    }
  }
}

// Opens the output of a data file's export: under its draft name when the
// folder takes one (asDraft then holds it), else in place.
// A whole draft left under these names by a run that ended before its data
// file was renamed would be published beside this export's backup: it goes
// first (its backup and error names are free, so it is never one to keep).
// iError: the errno of a failure.
bool OpenOutput(CFile &output, const std::string &asOutput, std::string &asDraft, int &iError) {
  asDraft = OutputDraftName(asOutput);
  if (output.CreateOutputDraft(asDraft)) return true;
  asDraft.clear();
  if (!DeleteFile(ReadyName(asOutput)) && errno != ENOENT) {
    iError = errno;
    return false;
  }
  if (output.CreateOwnOutput(asOutput)) return true;
  iError = output.LastError();
  return false;
}

}  // namespace

std::string BusyFolderText(const std::string &asFolder) {
  return "Background extraction: folder \"" + asFolder + "\" is busy with another extraction; this run is skipped.";
}

std::string MaskRefusedText(const std::string &asMask, bool bCommandLine) {
  return MaskProblemLine(asMask, bCommandLine, kMaskUnreadableText);
}

std::string OutputRefusalText(const std::string &asOutput, int iError) {
  switch (iError) {
    case ELOOP: return "the output file " + asOutput + " is a symbolic link";
    case EISDIR: return "the output file " + asOutput + " is a directory";
    case EINVAL: return "the output file " + asOutput + " is not a regular file";
    case EMLINK: return "the output file " + asOutput + " has other names (hard links)";
    default: return "the output file " + asOutput + ": " + SystemErrorText(iError);
  }
}

std::string FreeNamesText(const std::string &asDataFile, const std::string &asOutputFile,
                          const std::string &asFreeOutput) {
  return "File " + asDataFile + " is exported to " + asFreeOutput +
         ": an earlier data file of the same name was exported to " + asOutputFile;
}

MaskFilter LoadMaskFilter(const std::string &asMaskPath) {
  CExportMask mask;
  MaskFilter result;
  result.problems = mask.LoadMaskForExport(MakeAbsolutePath(asMaskPath), true);
  result.bLoaded = result.problems.empty() || result.problems.front() != kMaskUnreadableText;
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

std::string BaseName(const std::string &asPath) {
  const std::size_t uiSlash = asPath.find_last_of('/');
  return uiSlash == std::string::npos ? asPath : asPath.substr(uiSlash + 1);
}

bool RenameWithExtension(const std::string &asPath, const std::string &asExtension) {
  return MoveFileNoReplace(asPath, ReplaceExtension(asPath, asExtension));
}

TBackgroundSave::TBackgroundSave(BackgroundSaveContext context, BackgroundSaveParams params)
    : m_Context(context), m_Params(std::move(params)) {}

bool TBackgroundSave::Execute() {
  CFolderClaim claim(m_Params.asFolder);
  if (claim.Busy()) {
    m_Context.log.OpenErrorLog();
    m_Context.log.WriteErrorLog(BusyFolderText(m_Params.asFolder));
    return false;
  }
  m_Context.log.OpenErrorLog();
  PublishCompletedDrafts(m_Params.asFolder, m_Context.log);

  m_Mask = LoadMaskFilter(m_Params.asMask);
  if (!m_Mask.bLoaded) {
    // A mask that is missing, unreadable or refused (not a regular file, too
    // long) since it was checked: said as a missing mask is; nothing is
    // exported and no data file is renamed.
    m_Context.log.WriteErrorLog(MaskRefusedText(m_Params.asMask, m_Params.bCommandLine));
    m_bSettingsRefused = true;
    return true;
  }
  if (!m_Mask.problems.empty()) {
    // A mask that would export nothing: every data file would become a
    // backup beside an empty text. Refused, each problem said (by the
    // autoextract once, until the mask is usable again); nothing is exported
    // and no data file is renamed.
    if (m_Params.bCommandLine || m_Context.reported.Add(MaskInvalid)) {
      for (const std::string &asProblem : m_Mask.problems) {
        m_Context.log.WriteErrorLog(MaskProblemLine(m_Params.asMask, m_Params.bCommandLine, asProblem));
      }
    }
    m_bSettingsRefused = true;
    return true;
  }
  if (!m_Params.asDatabase.empty()) {
    // A refused target is a setting to correct: nothing is exported and no
    // data file is renamed.
    std::string asError;
    m_pStore = m_Context.openStore ? m_Context.openStore(m_Params.asDatabase, asError)
                                   : OpenCallStore(m_Params.asDatabase, asError);
    if (m_pStore == nullptr) {
      // Autoextract would meet the same setting at every firing: its line is
      // written once per program run.
      if (m_Params.bCommandLine || m_Context.reported.Add(DatabaseRefused)) {
        m_Context.log.WriteErrorLog("Database: " + asError);
      }
      return true;
    }
  }
  const EBindResult eBind = m_Context.plugins.Bind(m_Mask.iFormat, m_Entry);
  if (eBind != EBindResult::kBound) {
    const uint32_t uiProblem = eBind == EBindResult::kNotLoaded ? DllNotLoaded : DllWrongVersion;
    if (m_Context.reported.Add(uiProblem)) {
      m_Context.log.WriteErrorLog(BindRefusalLogLine(eBind, m_Mask.iFormat));
    }
    m_bSettingsRefused = true;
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
  // The database's reason when the records could not be stored: the data
  // file then keeps its name, whatever the text export did.
  std::string asStoreProblem;
  bool bStoring = false;

  // The names of this export. When an earlier data file of the same name was
  // exported and renamed already, its text file and backup keep theirs and
  // this one gets free names of its own.
  const SExportNames names = ChooseExportNames(asDataFile, asOutputFile);
  if (names.bMovedAlready) {
    // Exported, stored and renamed by an earlier run; only its old name is
    // left to go.
    if (DeleteFile(asDataFile)) {
      FlushFolder(FolderOfPath(asDataFile));
    } else {
      m_bRenameOk = false;
    }
    return;
  }

  CFile data;
  CFile output;
  // The text is written under a hidden draft name and takes its own name only
  // when it is complete: whoever collects the ".txt" files never sees a part
  // of one, and a failed run leaves an earlier export of the file as it was.
  // A folder that takes no new names gets the text in place, as it must.
  std::string asDraft;
  int iRefusal = 0;
  // A torn record at the end (the size is no whole number of records behind
  // the header): said with the counts once the text is out.
  bool bTorn = false;
  if (!data.OpenRegularForReading(asDataFile)) {
    asProblem = SystemErrorText(data.LastError());
  } else if ((iRefusal = OutputNameRefusal(names.asOutput)) != 0) {
    asProblem = OutputRefusalText(names.asOutput, iRefusal);
  } else {
    const ExtractorHeaderCheck header = CheckDataFileHeader(data);
    const int64_t iSize = data.Size();
    if (header.bAccepted && m_pStore != nullptr) {
      // The database first: a text is published only with its records
      // stored, so when the database cannot be reached nothing is exported.
      bStoring = m_pStore->Begin(BaseName(asDataFile), iSize > 0 ? static_cast<uint64_t>(iSize) : 0);
      if (!bStoring) asStoreProblem = m_pStore->LastError();
    }
    if (!asStoreProblem.empty()) {
      // Kept for the next run, which reaches the database.
    } else if (!OpenOutput(output, names.asOutput, asDraft, iRefusal)) {
      asProblem = OutputRefusalText(names.asOutput, iRefusal);
    } else {
      if (names.bRenamed) m_Context.log.WriteErrorLog(FreeNamesText(asDataFile, asOutputFile, names.asOutput));
      if (!header.bAccepted) {
        m_Context.log.WriteErrorLog(kIncompatibleFileText);
      } else {
        // A failed store ends the storing; the text export runs to its end
        // and is then dropped.
        class CStoringObserver final : public CRecordObserver {
         public:
          CStoringObserver(CCallStore &store, std::string &asProblem, CRecordObserver *pNext)
              : m_Store(store), m_asProblem(asProblem), m_pNext(pNext) {}
          bool RecordAccepted(const SimpleRecord &record, uint64_t uiIndex, uint64_t uiOffset) override {
            if (m_pNext != nullptr && !m_pNext->RecordAccepted(record, uiIndex, uiOffset)) return false;
            if (m_asProblem.empty() && !m_Store.Add(record, uiIndex)) m_asProblem = m_Store.LastError();
            return true;
          }

         private:
          CCallStore &m_Store;
          std::string &m_asProblem;
          CRecordObserver *m_pNext;
        };
        std::optional<CStoringObserver> storing;
        if (bStoring) storing.emplace(*m_pStore, asStoreProblem, m_pObserver);
        if (m_Mask.bTitle) WriteTitleLine(m_Entry, output.Handle(), m_pFields->List());
        CRecordReader reader(data, header);
        RecordPassOptions options;
        options.uiProgressRange = ProgressRange(data, header);
        options.pObserver = storing ? static_cast<CRecordObserver *>(&*storing) : m_pObserver;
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
        bTorn = iSize > 0 && static_cast<uint64_t>(iSize) > header.uiFirstRecordOffset &&
                (static_cast<uint64_t>(iSize) - header.uiFirstRecordOffset) % header.uiRecordSize != 0;
      }
      // The output is made durable, and a draft marked complete, before the
      // records are committed and the data file is renamed. An output in
      // place stays open until the commit: it is emptied when the records
      // could not be stored.
      if (!output.Flush() || (!asDraft.empty() && !output.Close())) {
        if (asProblem.empty()) asProblem = SystemErrorText(output.LastError());
      } else if (!asDraft.empty() && asProblem.empty()) {
        const std::string asReady = ReadyName(names.asOutput);
        if (ReplaceFile(asDraft, asReady)) {
          asDraft = asReady;
        } else {
          asProblem = OutputRefusalText(asReady, errno);
        }
      }
    }
  }
  data.Close();
  if (bStoring) {
    if (asProblem.empty() && asStoreProblem.empty()) {
      if (!m_pStore->Commit()) asStoreProblem = m_pStore->LastError();
    }
    if (!asProblem.empty() || !asStoreProblem.empty()) m_pStore->Rollback();
  }
  // The text of records that are not stored is not published: the next run
  // that reaches the database exports it once.
  if (!asStoreProblem.empty() && output.IsOpen() && (!output.Truncate(0) || !output.Flush()) && asProblem.empty()) {
    asProblem = SystemErrorText(output.LastError());
  }
  if (output.IsOpen() && !output.Close() && asProblem.empty()) asProblem = SystemErrorText(output.LastError());
  if ((!asProblem.empty() || !asStoreProblem.empty()) && !asDraft.empty()) {
    DeleteFile(asDraft);
    asDraft.clear();
  }

  if (!asProblem.empty()) {
    m_Context.log.WriteErrorLog("Error in " + asDataFile + ": " + asProblem);
    return;
  }
  if (!asStoreProblem.empty()) {
    m_Context.log.WriteErrorLog("Error in " + asDataFile + ": database: " + asStoreProblem);
    return;
  }
  if (bStoring && !m_Params.asTariffs.empty()) {
    // The calls are stored: their costs follow in a transaction of their
    // own. Costs that fail are said; the calls stay stored and the data file
    // goes on as stored (Extract --rate puts the costs in later).
    std::string asCostProblem;
    const StoredCallRater &rater = StoredCallRaterOf();
    if (!rater) {
      asCostProblem = "this program does not rate calls";
    } else if (!rater(m_Params.asDatabase, m_Params.asTariffs, m_Params.asDirectory, BaseName(asDataFile), asCostProblem) &&
               asCostProblem.empty()) {
      asCostProblem = "the calls were not rated";
    }
    if (!asCostProblem.empty()) {
      m_Context.log.WriteErrorLog("Error in " + asDataFile + ": costs: " + asCostProblem);
    }
  }
  // The data file takes its new name before the text takes its own: a run
  // that ends between the two leaves a complete draft beside the backup,
  // which the next run publishes, and never a published text whose data file
  // is exported again.
  if (!bSuccess) {
    // Said before the rename, so that a run ending after it has said it.
    m_Context.log.WriteErrorLog("Error in " + asDataFile);
    m_Context.log.WriteErrorLog(CorruptedFileText(asDataFile, uiWritten, uiFailed + (bTorn ? 1 : 0)));
  } else if (bTorn) {
    m_Context.log.WriteErrorLog(CorruptedFileText(asDataFile, uiWritten, 1));
  }
  bool bMoved = false;
  if (m_Params.bBackup && bSuccess) {
    bMoved = MoveFileNoReplace(asDataFile, names.asBackup);
    if (!bMoved) m_bRenameOk = false;
  } else if (!bSuccess) {
    bMoved = MoveFileNoReplace(asDataFile, names.asError);
    if (!bMoved) m_bRenameOk = false;
  }
  // The new name is on disk before the text can be: whoever takes the
  // text never finds the data file under its old name after a crash.
  if (bMoved) FlushFolder(FolderOfPath(asDataFile));
  if (!asDraft.empty() && !ReplaceFile(asDraft, names.asOutput)) {
    // Kept when its data file was renamed: the next run publishes it.
    m_Context.log.WriteErrorLog("Error in " + asDataFile + ": " + OutputRefusalText(names.asOutput, errno));
    if (!bMoved) DeleteFile(asDraft);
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

namespace {
StoredCallRater &RaterSlot() {
  static StoredCallRater rater;
  return rater;
}
}  // namespace

void SetStoredCallRater(StoredCallRater rater) { RaterSlot() = std::move(rater); }
const StoredCallRater &StoredCallRaterOf() { return RaterSlot(); }

}  // namespace qel
