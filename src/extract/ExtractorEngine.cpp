#include "extract/ExtractorEngine.h"

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "extract/CommandLine.h"
#include "extract/ExportMask.h"
#include "extract/MaskCommand.h"
#include "extract/PathUtil.h"
#include "platform/DataFolder.h"
#include "platform/IniFile.h"
#include "platform/JournalPriority.h"
#include "platform/ProgramFolder.h"
#include "platform/SystemError.h"
#include "rating/Rating.h"

namespace qel {

namespace {

std::string ResolveFolder(std::string asFolder) {
  if (!asFolder.empty()) return asFolder;
  return qel::ProgramFolder();
}

std::string ResolveDataFolder(const std::string &asFolder) {
  if (!asFolder.empty()) return asFolder;
  return qel::DataFolder();
}

// The ini file follows the program's own name: "Extract.ini" for "Extract", and a
// copy started under another name keeps its settings apart. It lives in the data
// folder. An engine given its folder (tools, tests) stands for an Extractor of the
// usual name there.
std::string IniPathOf(const std::string &asGivenFolder, const std::string &asDataFolder) {
  std::string asProgram = asGivenFolder.empty() ? qel::ProgramPath() : std::string();
  const std::size_t uiSlash = asProgram.find_last_of('/');
  std::string asName = uiSlash == std::string::npos ? asProgram : asProgram.substr(uiSlash + 1);
  if (asName.empty()) asName = "Extract";
  return IniPathForProgram(JoinPath(asDataFolder, asName));
}

// The tariff file and the directory can be read and are valid.
bool CheckCostFiles(const std::string &asTariffs, const std::string &asDirectory, std::string &asError) {
  CTariffs tariffs;
  if (!tariffs.Load(asTariffs, asError)) {
    asError = "Option --tariffs: " + asError;
    return false;
  }
  CDirectory directory;
  if (!asDirectory.empty() && !directory.Load(asDirectory, asError)) {
    asError = "Option --directory: " + asError;
    return false;
  }
  return true;
}

}  // namespace

CExtractorEngine::CExtractorEngine(std::string asProgramFolder, Beep beep)
    : m_asDataFolder(ResolveDataFolder(asProgramFolder)),
      m_asProgramFolder(ResolveFolder(asProgramFolder)),
      m_Beep(std::move(beep)),
      m_FileLog(JoinPath(m_asDataFolder, kErrorLogName)),
      m_Log(&m_FileLog),
      m_Settings(IniPathOf(asProgramFolder, m_asDataFolder)) {
  m_Plugins.LoadAll(m_asProgramFolder);
  m_pWorkers = std::make_unique<CBackgroundWorkers>(BackgroundSaveContext{m_Plugins, m_Log, m_Reported});
  m_pAutoextract = std::make_unique<CAutoextract>(
      m_Log, m_Reported,
      [this](const std::string &asFolder, const std::string &asMask) {
        const AutosaveSettings &settings = m_pAutoextract->Settings();
        return StartBackgroundSave({asFolder, asMask, true, false, settings.asDatabase, settings.asTariffs,
                                    settings.asDirectory});
      },
      [this] { DoBeep(); });
}

CExtractorEngine::~CExtractorEngine() {
  m_pWorkers->WaitAll();
  m_Plugins.ReleaseAll();
}

ReadOutcome CExtractorEngine::ReadOpenFile(const std::string &asPath, TSummary &summary, SummaryPassControl *pControl) {
  summary.ClearSummary();
  ReadOutcome outcome = ReadDataFile(asPath, summary, &m_Log, pControl);
  if (outcome.eResult == EReadResult::kIncompatible) DoBeep();
  return outcome;
}

bool CExtractorEngine::StartBackgroundSave(const BackgroundSaveParams &params) { return m_pWorkers->Start(params); }

void CExtractorEngine::LoadAutosaveSettings() { m_pAutoextract->Settings() = m_Settings.LoadAutosaveSettings(); }

std::string CommandLineFolder(const std::string &asPath) {
  if (asPath == ".") return CurrentDirectory();
  if (asPath == "..") {
    char *pResolved = ::realpath("..", nullptr);
    if (pResolved == nullptr) return asPath;
    std::string asParent(pResolved);
    std::free(pResolved);
    return asParent;
  }
  return asPath;
}

int CExtractorEngine::PrintSummary(const std::string &asPath, std::ostream &out, std::ostream &err) {
  try {
    if (asPath.empty()) {
      err << WithPriority(EPriority::kError, std::string("Extract: ") + kSummaryUsage + ": the data file is missing")
          << '\n';
      return 1;
    }
    // The lines the reading writes to "Error.log" (skipped records) reach
    // standard error too, and make the exit status 2.
    CCommandLineLog log(*m_Log.pTarget);
    CErrorLog *pTarget = m_Log.pTarget;
    m_Log.pTarget = &log;
    TSummary summary;
    ReadOutcome outcome;
    try {
      outcome = ReadOpenFile(asPath, summary);
    } catch (...) {
      m_Log.pTarget = pTarget;
      throw;
    }
    m_Log.pTarget = pTarget;
    if (outcome.eResult != EReadResult::kAccepted || outcome.iReadError != 0) {
      err << WithPriority(EPriority::kError, asPath + ": " + outcome.asMessage) << '\n';
      return 1;
    }
    out << SummaryText(summary, ProcessLocaleFormats());
    out.flush();
    if (!out) return 2;
    return log.SawProblem() ? 2 : 0;
  } catch (...) {
    err << WithPriority(EPriority::kError, asPath + ": " + SystemErrorText(ENOMEM)) << '\n';
    return 2;
  }
}

int CExtractorEngine::ProcessCommandLine(const std::vector<std::string> &arguments) {
  if (IsMakeMaskCommand(arguments)) return MakeMaskCommand(arguments, std::cout, std::cerr);
  if (IsShowMaskCommand(arguments)) return ShowMaskCommand(arguments, std::cout, std::cerr);
  try {
    if (const CommandLineOptions options = ParseCommandLine(arguments); options.bSummary) {
      return PrintSummary(options.asSummaryFile, std::cout, std::cerr);
    }
  } catch (...) {
    return kExitFailed;
  }
  // Every line of the run goes to "Error.log" and to standard error.
  CCommandLineLog log(*m_Log.pTarget);
  CErrorLog *pTarget = m_Log.pTarget;
  m_Log.pTarget = &log;
  int iStatus = kExitFailed;
  try {
    iStatus = RunCommandLine(arguments, log);
  } catch (...) {
    // Out of memory: the run ends; the files keep their names.
    iStatus = kExitFailed;
  }
  m_Log.pTarget = pTarget;
  return iStatus;
}

int CExtractorEngine::RunCommandLine(const std::vector<std::string> &arguments, const CCommandLineLog &log) {
  const CommandLineOptions options = ParseCommandLine(arguments);
  m_Log.OpenErrorLog();
  const std::string asUsage = std::string("Input parameters must be: ") + kCommandLineUsage;
  std::vector<std::string> maskProblems;
  if (!options.unknown.empty()) {
    DoBeep();
    m_Log.WriteErrorLog("Cmdline: error! Unknown option \"" + options.unknown.front() + "\". " + asUsage);
    return kExitUsage;
  }
  if (options.asPath.empty() || options.asMask.empty()) {
    DoBeep();
    m_Log.WriteErrorLog("Cmdline: error! " + asUsage);
    return kExitUsage;
  }
  if (!IsUsableMaskFile(options.asMask)) {
    DoBeep();
    m_Log.WriteErrorLog(MaskProblemLine(options.asMask, true, kMaskUnreadableText));
    return kExitUsage;
  }
  if (CExportMask mask; !(maskProblems = mask.LoadMaskForExport(MakeAbsolutePath(options.asMask), true)).empty()) {
    // A mask that would export nothing: each of its problems is said, and no
    // data file is exported or renamed.
    DoBeep();
    for (const std::string &asProblem : maskProblems) {
      m_Log.WriteErrorLog(MaskProblemLine(options.asMask, true, asProblem));
    }
    return kExitUsage;
  }
  if (!IsExistingFolder(options.asPath)) {
    DoBeep();
    m_Log.WriteErrorLog("Cmdline: error! Path \"" + options.asPath + "\" doesn't exist or you have not enough privileges!");
    return kExitUsage;
  }
  if (options.bDatabaseMissing) {
    DoBeep();
    m_Log.WriteErrorLog(std::string("Cmdline: error! Option --database needs a target: ") + kDatabaseUsage);
    return kExitUsage;
  }
  if (std::string asError;
      !options.asDatabase.empty() && CheckDatabaseTarget(options.asDatabase, asError) == EStoreKind::kNone) {
    DoBeep();
    m_Log.WriteErrorLog("Cmdline: error! Option --database: " + asError);
    return kExitUsage;
  }
  if (options.bTariffsMissing || (!options.asTariffs.empty() && options.asDatabase.empty()) ||
      (options.asTariffs.empty() && !options.asDirectory.empty())) {
    DoBeep();
    m_Log.WriteErrorLog(std::string("Cmdline: error! Option --tariffs FILE [--directory FILE] goes with --database: ") +
                        kDatabaseUsage + " --tariffs FILE [--directory FILE]");
    return kExitUsage;
  }
  if (std::string asError; !options.asTariffs.empty() && !CheckCostFiles(options.asTariffs, options.asDirectory, asError)) {
    DoBeep();
    m_Log.WriteErrorLog("Cmdline: error! " + asError);
    return kExitUsage;
  }
  BackgroundSaveParams params{CommandLineFolder(options.asPath), options.asMask, options.bBackup, true,
                              options.asDatabase, options.asTariffs, options.asDirectory};
  TBackgroundSave run(BackgroundSaveContext{m_Plugins, m_Log, m_Reported}, params);
  run.Execute();
  if (run.SettingsRefused()) return kExitUsage;
  // A data file kept (not exported, not stored, its rename failed, its folder
  // busy) or failed (".err"), or a refused header: each said in the log.
  return log.SawProblem() ? kExitFailed : kExitSuccess;
}

}  // namespace qel
