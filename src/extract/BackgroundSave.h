// Background extraction: every rotated data file of one folder is exported
// through one mask into a text file beside it and then renamed, so that it is
// not exported again. Runs on a worker thread (autoextract, command line).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "extract/Autoextract.h"
#include "extract/ErrorLog.h"
#include "extract/ExportFilter.h"
#include "extract/ExportRun.h"
#include "extract/PluginBinding.h"
#include "store/CallStore.h"

namespace qel {

// The names the Collector gives its rotated data files.
inline constexpr const char *kRotatedFilePattern = "\?\?\?\?-\?\?-\?\?---\?\?-\?\?.dat";
inline constexpr const char *kBackupFailedText = "Cmdline: error! Option -b, failure creating backup file(s)!";

struct BackgroundSaveParams {
  std::string asFolder;
  std::string asMask;
  bool bBackup = false;
  bool bCommandLine = false;
  // Where the records that pass the mask's filters are stored as well
  // ("sqlite:PATH" or a postgresql:// URI); empty for the text export alone.
  std::string asDatabase;
  // With a database: the tariff file (and directory) that put a cost against
  // each call stored (table call_costs); empty for no costs.
  std::string asTariffs = {};
  std::string asDirectory = {};
};

// Rates the stored calls of one data file (by its name in the database) into
// call_costs, replacing what they had; false with the reason. The program
// sets it (the rating of stored calls lives beside the report, above this
// library); without one, costs are not stored and that is said.
using StoredCallRater = std::function<bool(const std::string &asTarget, const std::string &asTariffs,
                                           const std::string &asDirectory, const std::string &asDataFile,
                                           std::string &asError)>;
void SetStoredCallRater(StoredCallRater rater);
const StoredCallRater &StoredCallRaterOf();

// What a run needs of its surroundings.
struct BackgroundSaveContext {
  const CPluginLibraries &plugins;
  CErrorLog &log;
  CReportedProblems &reported;   // DllNotLoaded / DllWrongVersion: once per program run
  CallStoreFactory openStore = {};   // empty: OpenCallStore
};

// The per-run mask: filter (all 54 codes, "CtoVtoC" included), fields,
// title flag and format.
struct MaskFilter {
  ExportFilter filter;
  std::vector<int> fields;
  bool bTitle = false;
  int iFormat = 0;
  bool bLoaded = false;  // false when the mask file could not be read
  // What keeps the mask from running an export (CExportMask::LoadMaskForExport);
  // empty when it can run one.
  std::vector<std::string> problems;
};

// The log lines of a run that finds its folder busy, of a mask that is
// refused (missing, unreadable, not a regular file, too long), of an output
// name that is refused (iError from CFile::CreateOwnOutput), and of an export
// that takes free names because an earlier data file of the same name owns
// the text file and backup names.
std::string BusyFolderText(const std::string &asFolder);
std::string MaskRefusedText(const std::string &asMask, bool bCommandLine);
std::string OutputRefusalText(const std::string &asOutput, int iError);
std::string FreeNamesText(const std::string &asDataFile, const std::string &asOutputFile,
                          const std::string &asFreeOutput);

// Reads the mask file (made absolute against the current directory).
MaskFilter LoadMaskFilter(const std::string &asMaskPath);

// The matching names of a folder, in the order the file system returns them:
// names that fit the pattern and are regular files (not followed through
// symbolic links). An empty folder means the current directory.
std::vector<std::string> FindRotatedFiles(const std::string &asFolder);

// The name of the file without its folder.
std::string BaseName(const std::string &asPath);

// Renames the file to the same name with the extension replaced (".bck",
// ".err"); fails, changing nothing, when a file of the new name exists.
bool RenameWithExtension(const std::string &asPath, const std::string &asExtension);

class TBackgroundSave {
 public:
  TBackgroundSave(BackgroundSaveContext context, BackgroundSaveParams params);

  // The whole run on the calling thread. Returns false when it was skipped
  // because another run (in this or another process) is busy with the folder.
  bool Execute();

  // Exports one data file into the output file (and stores its records when
  // a database is set) and renames it as the outcome asks (".bck" with
  // backups after success, ".err" after failed records). A data file whose
  // records could not be stored keeps its name and its text is not published
  // (nothing is exported when the database cannot be reached at all; a text
  // written in place is emptied), so that the next run that stores the
  // records publishes the text once. Never replaces an existing
  // file: when an earlier data file of the same name owns the backup or error
  // name, this export and its renames take free names "<name>-2.txt",
  // "<name>-2.bck", ... (and say so in the log). The output is opened without
  // following a link and without waiting, and only a regular file with no
  // other name is written; a refused output is logged and the data file kept
  // for the next run. The text is written under a hidden draft name and
  // takes its own name last, after the commit and the rename: a draft left
  // beside a renamed data file is complete, and the next run's Execute
  // publishes it.
  void ExtractFile(const std::string &asDataFile, const std::string &asOutputFile);

  bool RenameOk() const noexcept { return m_bRenameOk; }
  // The run refused its settings and exported nothing: a mask that cannot
  // run an export, or a plug-in that is missing or of the wrong version.
  bool SettingsRefused() const noexcept { return m_bSettingsRefused; }

  // A second consumer of every exported record of the run's files, in the
  // same pass (see CRecordObserver in ExportRun.h); not owned. A refusal
  // keeps the data file's name, like an output that could not be written.
  void SetRecordObserver(CRecordObserver *pObserver) noexcept { m_pObserver = pObserver; }

 private:
  BackgroundSaveContext m_Context;
  BackgroundSaveParams m_Params;
  MaskFilter m_Mask;
  PluginEntryPoints m_Entry;
  std::unique_ptr<CFieldList> m_pFields;
  std::unique_ptr<CCallStore> m_pStore;
  bool m_bRenameOk = true;
  bool m_bSettingsRefused = false;
  CRecordObserver *m_pObserver = nullptr;
};

// The worker threads of background extractions. Start runs one extraction on
// its own thread; finished threads are collected at the next start, and the
// destructor waits for every thread still running.
class CBackgroundWorkers {
 public:
  explicit CBackgroundWorkers(BackgroundSaveContext context) : m_Context(context) {}
  ~CBackgroundWorkers() { WaitAll(); }
  CBackgroundWorkers(const CBackgroundWorkers &) = delete;
  CBackgroundWorkers &operator=(const CBackgroundWorkers &) = delete;

  // False when the thread could not be created.
  bool Start(const BackgroundSaveParams &params) noexcept;
  void WaitAll() noexcept;

 private:
  struct SWorker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> pDone;
  };
  void ReapFinished() noexcept;

  BackgroundSaveContext m_Context;
  std::mutex m_Lock;
  std::list<SWorker> m_Workers;
};

}  // namespace qel
