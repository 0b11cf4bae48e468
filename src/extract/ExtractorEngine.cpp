#include "extract/ExtractorEngine.h"

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "extract/CommandLine.h"
#include "extract/PathUtil.h"
#include "platform/DataFolder.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/SystemError.h"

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
        return StartBackgroundSave({asFolder, asMask, true, false, m_pAutoextract->Settings().asDatabase});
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
      err << "Extract: " << kSummaryUsage << ": the data file is missing\n";
      return 2;
    }
    TSummary summary;
    const ReadOutcome outcome = ReadOpenFile(asPath, summary);
    if (outcome.eResult != EReadResult::kAccepted || outcome.iReadError != 0) {
      err << asPath << ": " << outcome.asMessage << '\n';
      return 1;
    }
    out << SummaryText(summary, ProcessLocaleFormats());
    out.flush();
    return out ? 0 : 1;
  } catch (...) {
    err << asPath << ": " << SystemErrorText(ENOMEM) << '\n';
    return 1;
  }
}

int CExtractorEngine::ProcessCommandLine(const std::vector<std::string> &arguments) {
  try {
    const CommandLineOptions options = ParseCommandLine(arguments);
    if (options.bSummary) return PrintSummary(options.asSummaryFile, std::cout, std::cerr);
    m_Log.OpenErrorLog();
    if (options.asPath.empty() || options.asMask.empty()) {
      DoBeep();
      m_Log.WriteErrorLog(std::string("Cmdline: error! Input parameters must be: ") + kCommandLineUsage);
    } else if (!IsUsableMaskFile(options.asMask)) {
      DoBeep();
      m_Log.WriteErrorLog("Cmdline: error! Mask file \"" + options.asMask + "\" doesn't exist or it is damaged!");
    } else if (!IsExistingFolder(options.asPath)) {
      DoBeep();
      m_Log.WriteErrorLog("Cmdline: error! Path \"" + options.asPath +
                            "\" doesn't exist or you have not enough privileges!");
    } else if (options.bDatabaseMissing) {
      DoBeep();
      m_Log.WriteErrorLog(std::string("Cmdline: error! Option --database needs a target: ") + kDatabaseUsage);
    } else if (std::string asError;
               !options.asDatabase.empty() && CheckDatabaseTarget(options.asDatabase, asError) == EStoreKind::kNone) {
      DoBeep();
      m_Log.WriteErrorLog("Cmdline: error! Option --database: " + asError);
    } else {
      BackgroundSaveParams params{CommandLineFolder(options.asPath), options.asMask, options.bBackup, true,
                                  options.asDatabase};
      TBackgroundSave run(BackgroundSaveContext{m_Plugins, m_Log, m_Reported}, params);
      run.Execute();
    }
  } catch (...) {
    // Out of memory: the run ends; the files keep their names.
  }
  return 0;
}

}  // namespace qel
