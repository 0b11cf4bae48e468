// The Extractor's engine: plug-in libraries, "Error.log", the ini file,
// reading data files, background extraction and autoextract, and the
// command-line mode. The windows are views over it; the command line drives
// it without any window.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "extract/Autoextract.h"
#include "extract/BackgroundSave.h"
#include "extract/DataFileReader.h"
#include "extract/ErrorLog.h"
#include "extract/ExportRun.h"
#include "extract/ExtractorSettings.h"
#include "extract/PluginBinding.h"
#include "extract/Summary.h"

namespace qel {

inline constexpr const char *kApplicationTitle = "QEL accounting extractor";

// The exit status of every command-line mode.
inline constexpr int kExitSuccess = 0;   // everything succeeded
inline constexpr int kExitUsage = 1;     // a usage or configuration error: nothing was done
inline constexpr int kExitFailed = 2;    // the work ran, but a data file was kept or failed

class CExtractorEngine {
 public:
  using Beep = std::function<void()>;

  // Loads both plug-ins from the program's folder (by absolute path); the ini
  // file and "Error.log" live there too. An empty folder means the folder of
  // the running program for the plug-ins and DataFolder() (the folder of
  // --folder, by default the program's) for the ini file, named after the
  // program itself ("Extract" keeps "Extract.ini"), and "Error.log". With a
  // folder given, both are that folder's and the ini file is "Extract.ini".
  explicit CExtractorEngine(std::string asProgramFolder = {}, Beep beep = {});
  // Waits for running background extractions, then releases the plug-ins.
  ~CExtractorEngine();
  CExtractorEngine(const CExtractorEngine &) = delete;
  CExtractorEngine &operator=(const CExtractorEngine &) = delete;

  const std::string &ProgramFolder() const noexcept { return m_asProgramFolder; }
  // Where the ini file and "Error.log" are kept.
  const std::string &DataFolder() const noexcept { return m_asDataFolder; }
  const CPluginLibraries &Plugins() const noexcept { return m_Plugins; }
  CErrorLog &ErrorLog() noexcept { return m_Log; }
  CReportedProblems &Reported() noexcept { return m_Reported; }
  CExtractorSettings &Settings() noexcept { return m_Settings; }
  CAutoextract &Autoextract() noexcept { return *m_pAutoextract; }

  // Sends the log lines elsewhere (tests); the engine does not own that log.
  void UseErrorLog(CErrorLog &log) noexcept { m_Log.pTarget = &log; }

  // Reads a data file into the summary (cleared first); pControl (optional)
  // shows the progress and cancels the reading.
  ReadOutcome ReadOpenFile(const std::string &asPath, TSummary &summary, SummaryPassControl *pControl = nullptr);

  // An export run of the export dialog.
  ExportOutcome Export(const ExportRequest &request, const ExportCallbacks &callbacks) const {
    return ExportToFile(m_Plugins, request, callbacks);
  }

  // Starts a background extraction on its own thread; false when the thread
  // could not be created.
  bool StartBackgroundSave(const BackgroundSaveParams &params);
  void WaitForBackgroundSaves() noexcept { m_pWorkers->WaitAll(); }

  // Reads the autoextract keys into the autoextract state.
  void LoadAutosaveSettings();

  // The command-line mode: every message goes to "Error.log" and to standard
  // error (with its priority prefix under the journal). The result is the
  // exit status: kExitSuccess when everything succeeded; kExitUsage for a
  // usage or configuration error (an unknown option, a missing folder, a
  // missing mask or one that would export nothing, a refused database
  // target, a missing plug-in), with nothing exported or renamed;
  // kExitFailed when the run did its work but a data file was kept or
  // failed. With "--summary FILE" it prints the summary instead
  // (PrintSummary), with "--make-mask" or "--show-mask" it writes or shows a
  // mask (MaskCommand.h).
  int ProcessCommandLine(const std::vector<std::string> &arguments);

  // "--summary FILE": reads the data file as the main window does (the same
  // summary, the same corrupted-file line in "Error.log", which goes to err
  // as well) and writes SummaryText to out. A file that cannot be opened or
  // read, or whose header is refused, gets its message on err (the system's
  // text, or "Incompatible version of file with accounting records!") and
  // nothing on out. The exit status: 0 on success, 1 without a file or on
  // such a failure, 2 when records were skipped.
  int PrintSummary(const std::string &asPath, std::ostream &out, std::ostream &err);

 private:
  int RunCommandLine(const std::vector<std::string> &arguments, const CCommandLineLog &log);
  void DoBeep() {
    if (m_Beep) m_Beep();
  }

  std::string m_asDataFolder;
  std::string m_asProgramFolder;
  Beep m_Beep;
  CPluginLibraries m_Plugins;
  // Every part of the engine writes through m_Log, which forwards to
  // "Error.log" unless a test replaced the target.
  struct SForwardingLog : CErrorLog {
    explicit SForwardingLog(CErrorLog *pLog) : pTarget(pLog) {}
    void WriteErrorLog(const std::string &asText) override { pTarget->WriteErrorLog(asText); }
    void OpenErrorLog() override { pTarget->OpenErrorLog(); }
    CErrorLog *pTarget;
  };
  CFileErrorLog m_FileLog;
  SForwardingLog m_Log;
  CReportedProblems m_Reported;
  CExtractorSettings m_Settings;
  std::unique_ptr<CBackgroundWorkers> m_pWorkers;
  std::unique_ptr<CAutoextract> m_pAutoextract;
};

// The folder of a command-line "-p" option: "." is the current directory and
// ".." its parent; any other value is used as it stands.
std::string CommandLineFolder(const std::string &asPath);

}  // namespace qel
