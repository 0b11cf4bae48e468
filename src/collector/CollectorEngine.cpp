#include "collector/CollectorEngine.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Common/SimpleRecord.h"
#include "collector/CollectorData.h"
#include "collector/CollectorPriority.h"
#include "collector/HeadlessFrontEnd.h"
#include "collector/LiveStore.h"
#include "collector/SimpleDataFile.h"
#include "collector/link/Cipher.h"
#include "collector/link/KeyProvider.h"
#include "platform/DataFolder.h"
#include "platform/File.h"
#include "platform/IniFile.h"
#include "platform/JournalPriority.h"
#include "platform/LocalTime.h"
#include "platform/ProgramFolder.h"
#include "platform/TextLog.h"

namespace qel {

CCollectorEngine::CCollectorEngine(CCollectorFrontEnd &frontEnd, SEngineOptions options, QObject *pParent)
    : QObject(pParent), m_frontEnd(frontEnd), m_options(std::move(options)) {
  m_sFolder = m_options.programFolder.empty() ? qel::DataFolder() : m_options.programFolder;
  m_pIni = std::make_unique<CIniFile>(IniPath(), CIniFile::EAccess::kOwnerOnly);
  m_pData = std::make_unique<CCollectorData>(*this, DataFilePath(), *m_pIni, m_options.autosaveTimer);
  m_retireTimer.setInterval(50);
  connect(&m_retireTimer, &QTimer::timeout, this, &CCollectorEngine::CheckRetiring);
  connect(&m_silenceTimer, &QTimer::timeout, this, &CCollectorEngine::CheckSilence);
  m_bShowsRecords = m_frontEnd.ShowsRecords();
  // A front end that may show a trace line late lets the connections' reports gather
  // instead of waking the main thread for each.
  const int iDelayMs = m_frontEnd.TraceDelayMs();
  if (iDelayMs > 0 && m_options.timings.reportDelayMs == 0) {
    m_options.timings.reportDelayMs = iDelayMs;
    m_reportTimer.setInterval(iDelayMs);
    connect(&m_reportTimer, &QTimer::timeout, this, &CCollectorEngine::ServeReports);
    m_reportTimer.start();
  }
}

void CCollectorEngine::ServeReports() {
  for (const auto &row : m_rows) {
    if (row.pConnection) row.pConnection->ServeReports();
  }
  for (const auto &retiring : m_retiring) retiring.pConnection->ServeReports();
}

CCollectorEngine::~CCollectorEngine() { Shutdown(); }

std::string CCollectorEngine::IniPath() const { return JoinPath(m_sFolder, "Collect.ini"); }
std::string CCollectorEngine::LogPath() const { return JoinPath(m_sFolder, "Collect.log"); }
std::string CCollectorEngine::DataFilePath() const { return JoinPath(m_sFolder, "Simple.dat"); }

// ---- messages ----

bool CCollectorEngine::ReportMessage(const SCollectorMessage &message) {
  m_frontEnd.Beep();
  const EPriority ePriority =
      message.bAsk || message.bRecovery ? EPriority::kWarning : MessagePriority(message.iNumber);
  // A logged message goes to standard error with the log line, unless the front end shows it
  // there anyway; a logged error marks the run as failed.
  if (message.bLog) WriteCollectLog(message.sText, ePriority, !(message.bShow && m_frontEnd.ShowsOnStandardError()));
  if (!message.bShow) return true;
  const EMessageKind eKind = message.bAsk ? EMessageKind::Question : EMessageKind::Information;
  return m_frontEnd.ShowMessageOfPriority(eKind, message.sText, ePriority);
}

bool CCollectorEngine::Report(int iNumber, std::initializer_list<CMessageArg> args, bool bLog, bool bShow,
                              bool bAsk) {
  return ReportCollectorMessage(this, iNumber, args, bLog, bShow, bAsk);
}

void CCollectorEngine::WriteCollectLog(const std::string &sText, EPriority ePriority, bool bToStandardError) {
  if (ePriority == EPriority::kError) m_bRunFailed = true;
  const std::string sPath = LogPath();
  if (AppendLogLine(sPath, sText)) {
    if (bToStandardError) m_frontEnd.LoggedLine(ePriority, sText);
    return;
  }
  const int iError = errno;
  m_bRunFailed = true;
  // A log that cannot be written (a symbolic link or another file planted at
  // its name is refused) loses no line: it goes to standard error with the reason.
  std::string sLine = "Collect: " + OwnFileRefusalText(sPath, iError) + "; not written there: ";
  for (const char c : sText) sLine.push_back(c == '\r' ? ' ' : c == '\n' ? ' ' : c);
  sLine = WithPriority(EPriority::kError, sLine);
  sLine.push_back('\n');
  std::fputs(sLine.c_str(), stderr);
  std::fflush(stderr);
}

// ---- settings ----

namespace {
// How long records may wait for the live store before Collect --status calls it behind.
constexpr std::chrono::seconds kLiveStoreLag{5};
}  // namespace

bool CCollectorEngine::StartLiveStore() {
  const std::string sTarget = ReadDatabaseTarget(*m_pIni);
  if (sTarget.empty()) return true;
  std::string sError;
  std::unique_ptr<CRowWriter> pWriter = OpenRowWriter(sTarget, sError);
  if (!pWriter) {
    m_bDatabaseRefused = true;
    const std::string sText = "The setting \"Database\" of " + m_pIni->Path() + " is refused: " + sError +
                              " (Collect --database off clears it).";
    WriteCollectLog(sText);
    m_frontEnd.ShowMessage(EMessageKind::Error, sText);
    return false;
  }
  // Messages of the store thread go to Collect.log and to standard error (the
  // journal under systemd), never through the front end's windows.
  const std::string sLog = LogPath();
  auto reporter = [sLog](CLiveStore::EEvent eEvent, const std::string &sText) {
    AppendLogLine(sLog, sText);
    const EPriority ePriority = eEvent == CLiveStore::EEvent::kDown     ? EPriority::kError
                                : eEvent == CLiveStore::EEvent::kNotice ? EPriority::kWarning
                                                                         : EPriority::kInfo;
    std::fputs((WithPriority(ePriority, "Collect: " + TerminalText(sText)) + "\n").c_str(), stderr);
    std::fflush(stderr);
  };
  m_pLiveStore = std::make_unique<CLiveStore>(m_pData->DataFile(), std::move(pWriter), reporter);
  // A tariff file that cannot be used is said; the calls are stored all the
  // same, without costs.
  std::string sRatingError;
  std::shared_ptr<const CRating> pRating = LoadLiveRating(*m_pIni, sRatingError);
  if (!pRating && !sRatingError.empty()) {
    WriteCollectLog("The calls are stored into the database without costs: " + sRatingError +
                        " (Collect --tariffs off clears it).",
                    EPriority::kError, true);
  }
  m_pLiveStore->SetRating(std::move(pRating));
  if (!m_pLiveStore->Start()) {
    m_pLiveStore.reset();
    const std::string sText = "The calls cannot be stored into the database: no memory for its thread.";
    WriteCollectLog(sText);
    m_frontEnd.ShowMessage(EMessageKind::Error, sText);
    return false;
  }
  // For Collect --status: under a steady stream of calls a few records always wait for the
  // next transaction, so the store is up to date while it reaches the database and no
  // record has waited longer than a few seconds.
  SetDatabaseStatusSource([this, waitingSince = std::optional<std::chrono::steady_clock::time_point>()]() mutable
                          -> std::optional<SDatabaseStatus> {
    if (!m_pLiveStore) return std::nullopt;
    SDatabaseStatus status;
    status.backlog = m_pLiveStore->Backlog();
    status.reachable = m_pLiveStore->Up();
    const auto now = std::chrono::steady_clock::now();
    if (status.backlog == 0) {
      waitingSince.reset();
    } else if (!waitingSince) {
      waitingSince = now;
    }
    status.upToDate = status.reachable && (!waitingSince || now - *waitingSince < kLiveStoreLag);
    return status;
  });
  return true;
}

void CCollectorEngine::ApplyKeySettings() {
  const SKeySettings keys = LoadKeySettings(*m_pIni);
  const auto result = CKeyProvider::ApplySettings(keys.defaultKeyHex, keys.internalKeyHex);
  if (!keys.defaultKeyHex.empty() && !result.bDefaultKeyFromSetting) {
    WriteCollectLog("The setting \"Default Key\" is not 64 hexadecimal digits; the built-in default key is used.",
                    EPriority::kWarning);
  }
  if (!keys.internalKeyHex.empty() && !result.bInternalKeyFromSetting) {
    WriteCollectLog("The setting \"Internal Key\" is not 64 hexadecimal digits; the built-in internal key is used.",
                    EPriority::kWarning);
  }
}

void CCollectorEngine::LoadGeneralSettings() { m_settings = qel::LoadGeneralSettings(*m_pIni); }

bool CCollectorEngine::SaveGeneralSettings() { return qel::SaveGeneralSettings(*m_pIni, m_settings); }

void CCollectorEngine::SetGeneralSettings(const SGeneralSettings &settings) {
  if (settings.maximalEvents != m_settings.maximalEvents ||
      settings.maximalCallEvents != m_settings.maximalCallEvents) {
    m_bEntriesChanged = true;
  }
  m_settings = settings;
  m_settings.maximalCallEvents = std::clamp(m_settings.maximalCallEvents, 10, 32767);
}

// ---- start and end ----

bool CCollectorEngine::Start() {
  if (m_bStarted) return true;
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  if (!m_pData->Open()) return false;
  if (!StartLiveStore()) return false;
  ApplyKeySettings();
  m_pInternalCipher = std::make_unique<TInternalCipher>();
  CaptureLayoutSections();
  m_pData->LoadAutosaveSettings();
  m_iSortMethod = 0;
  const int iStoredSort = m_pIni->ReadInteger(kHeaderSection, "Sort method", 1);
  LoadGeneralSettings();
  m_iSilentAlarm = ReadSilentAlarm(*m_pIni);
  if (m_iSilentAlarm > 0) {
    // A check a few times within the alarm's time, at least once a minute.
    const int iMinuteMs = std::max(1, m_options.alarmMinuteMs);
    m_silenceTimer.start(std::max(10, std::min(iMinuteMs, static_cast<int>(
                                                               static_cast<int64_t>(m_iSilentAlarm) * iMinuteMs / 4))));
  }
  m_bStarted = true;
  LoadConnectionEntries(ELoadMode::kStartUp);
  // A stored 0 ("not sorted yet") keeps the order of the file.
  if (iStoredSort != 0) SortConnections(iStoredSort);
  return true;
}

void CCollectorEngine::Shutdown() {
  if (m_bShutDown) return;
  m_bShutDown = true;
  if (m_bStarted) {
    if (m_bEntriesChanged) {
      m_frontEnd.Beep();
      // The last chance to keep the changes: a failure is said, not swallowed.
      if (!SaveConnectionEntries()) {
        const std::string sText =
            "The connection entries could not be saved in " + m_pIni->Path() + ": " + m_pIni->LastErrorText();
        WriteCollectLog(sText, EPriority::kError, !m_frontEnd.ShowsOnStandardError());
        m_frontEnd.ShowMessageOfPriority(EMessageKind::Error, sText, EPriority::kError);
      }
    }
    if (!m_frontEnd.SaveLayout()) RestoreLayoutSections();
    std::vector<TClientConnection *> connections;
    for (auto it = m_rows.rbegin(); it != m_rows.rend(); ++it) connections.push_back(it->pConnection.get());
    for (auto &retiring : m_retiring) connections.push_back(retiring.pConnection.get());
    StopConnections(connections);
    m_retireTimer.stop();
    m_silenceTimer.stop();
    m_retiring.clear();
    while (!m_rows.empty()) {
      if (m_rows.back().pConnection) m_frontEnd.ConnectionRemoved(*m_rows.back().pConnection);
      m_rows.back().pConnection.reset();
      m_rows.pop_back();
    }
  }
  // What it has not stored yet it stores after the next start.
  if (m_pLiveStore) m_pLiveStore->Stop();
  m_pData->Close();
}

// Every connection is asked to end at once, and all of them share one grace period: the
// end takes as long as the slowest orderly termination, never the sum of them. Meanwhile
// the main thread serves every connection's hand-overs, so that a connection still
// storing the call events that reached it before its unit's acknowledgement goes on at
// full speed. When the grace period has passed, the sockets of the connections still
// running are closed; each then stores what it has read and ends.
void CCollectorEngine::StopConnections(std::vector<TClientConnection *> connections) {
  for (auto *pConnection : connections) {
    pConnection->Close();
    pConnection->RequestTerminate();
    pConnection->Resume();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ShutdownGraceMs());
  bool bForced = false;
  for (;;) {
    bool bAllEnded = true;
    for (auto *pConnection : connections) {
      if (!pConnection->ServeHandOvers()) bAllEnded = false;
    }
    if (bAllEnded) break;
    if (!bForced && std::chrono::steady_clock::now() >= deadline) {
      for (auto *pConnection : connections) pConnection->ForceDisconnect();
      bForced = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Whatever the threads handed over last.
  for (auto *pConnection : connections) pConnection->WaitForEnd(-1);
}

int CCollectorEngine::ShutdownGraceMs() const {
  if (m_options.shutdownGraceMs >= 0) return m_options.shutdownGraceMs;
  // "Terminate mode" and then "Terminate session", each answered within the reply time-out.
  return static_cast<int>(std::min<std::uint64_t>(2ull * m_options.timings.replyTimeoutMs, 600000));
}

void CCollectorEngine::RetireConnection(std::unique_ptr<TClientConnection> pConnection) {
  if (!pConnection) return;
  pConnection->Close();
  pConnection->RequestTerminate();
  pConnection->Resume();
  m_frontEnd.ConnectionRemoved(*pConnection);
  m_retiring.push_back(
      {std::move(pConnection), std::chrono::steady_clock::now() + std::chrono::milliseconds(ShutdownGraceMs())});
  if (!m_retireTimer.isActive()) m_retireTimer.start();
}

void CCollectorEngine::CheckRetiring() {
  for (std::size_t i = m_retiring.size(); i-- > 0;) {
    auto &retiring = m_retiring[i];
    if (retiring.pConnection->WaitForEnd(0)) {
      m_retiring.erase(m_retiring.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (!retiring.bForced && std::chrono::steady_clock::now() >= retiring.deadline) {
      retiring.pConnection->ForceDisconnect();
      retiring.bForced = true;
    }
  }
  if (m_retiring.empty()) m_retireTimer.stop();
}

bool CCollectorEngine::IsRetiring(const TClientConnection &connection) const {
  for (const auto &retiring : m_retiring) {
    if (retiring.pConnection.get() == &connection) return true;
  }
  return false;
}

void CCollectorEngine::CaptureLayoutSections() {
  m_layoutSections.clear();
  for (const char *pSection : {kToolbarsSection, kCallEventsSection}) {
    if (!m_pIni->SectionExists(pSection)) continue;
    std::vector<std::pair<std::string, std::string>> keys;
    for (const auto &sKey : m_pIni->ReadSectionKeys(pSection)) {
      keys.emplace_back(sKey, m_pIni->ReadString(pSection, sKey, ""));
    }
    m_layoutSections.emplace_back(pSection, std::move(keys));
  }
}

void CCollectorEngine::RestoreLayoutSections() {
  CIniUpdate update(*m_pIni);
  for (const auto &[sSection, keys] : m_layoutSections) {
    if (m_pIni->SectionExists(sSection)) continue;
    for (const auto &[sKey, sValue] : keys) m_pIni->WriteString(sSection, sKey, sValue);
  }
  update.Commit();
}

// ---- registry ----

int CCollectorEngine::FindRow(const std::string &sName) const {
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    if (EqualNoCase(m_rows[i].pConnection->Name(), sName)) return static_cast<int>(i);
  }
  return -1;
}

int CCollectorEngine::RowOf(const TClientConnection &connection) const {
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    if (m_rows[i].pConnection.get() == &connection) return static_cast<int>(i);
  }
  return -1;
}

SConnectionValues CCollectorEngine::RowValues(int iRow) const {
  const auto &connection = Connection(iRow);
  SConnectionValues values;
  values.name = connection.Name();
  values.address = connection.Address();
  values.port = connection.Port();
  values.autostart = connection.Autostart();
  values.mode = connection.Mode();
  values.cipher = connection.Cipher();
  values.defaultKey = connection.UsesDefaultKey();
  values.key = connection.UserKey();
  return values;
}

std::vector<SEntryIdentity> CCollectorEngine::Identities(int iExcludeRow) const {
  std::vector<SEntryIdentity> identities;
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    if (static_cast<int>(i) == iExcludeRow) continue;
    const auto &connection = *m_rows[i].pConnection;
    identities.push_back({connection.Name(), connection.Address(), connection.Port()});
  }
  return identities;
}

std::optional<SEntryCheckFailure> CCollectorEngine::CheckEntry(const std::string &sName, const std::string &sAddress,
                                                               const std::string &sPort, const STypedKey &typedKey,
                                                               int iExcludeRow, std::string &sMessage) const {
  auto failure = CheckConnectionEntry(sName, sAddress, sPort, typedKey, Identities(iExcludeRow));
  if (!failure) return failure;
  switch (failure->messageNumber) {
    case msg::kNameLength:
      sMessage = FormatCollectorMessage(msg::kNameLength, {static_cast<int>(kMaxConnectionNameLength)});
      break;
    case msg::kDuplicateConnection:
      sMessage = FormatCollectorMessage(msg::kDuplicateConnection, {sAddress, ParsePortText(sPort).value_or(0)});
      break;
    default:
      sMessage = FormatCollectorMessage(failure->messageNumber);
      break;
  }
  return failure;
}

bool CCollectorEngine::CreateRow(const SConnectionValues &values, bool bValid) {
  SConnectionSetup setup;
  setup.name = values.name;
  setup.address = values.address;
  setup.port = values.port;
  setup.autostart = values.autostart;
  setup.cipher = values.cipher;
  setup.defaultKey = values.defaultKey;
  setup.key = values.key;
  setup.valid = bValid;
  SRow row;
  row.bValid = bValid;
  m_rows.push_back(std::move(row));
  try {
    // The row exists before its connection, so that the first cells find it; an invalid
    // entry is marked before the thread could look at it.
    auto pConnection = std::make_unique<TClientConnection>(*this, setup, m_options.timings);
    m_rows.back().pConnection = std::move(pConnection);
  } catch (...) {
    m_rows.pop_back();
    Report(msg::kEnoughMemory, {}, false, true);
    return false;
  }
  return true;
}

void CCollectorEngine::DestroyRow(std::size_t uiRow) {
  std::unique_ptr<TClientConnection> pConnection = std::move(m_rows[uiRow].pConnection);
  m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(uiRow));
  RetireConnection(std::move(pConnection));
}

void CCollectorEngine::LoadConnectionEntries(ELoadMode eMode) {
  const int iCount = ReadNumberOfConnections(*m_pIni);
  for (int i = 0; i < iCount; ++i) {
    SStoredEntry entry = ReadConnectionSection(*m_pIni, i, *m_pInternalCipher);
    MarkDuplicate(entry, Identities(-1));
    if (eMode == ELoadMode::kMerge && !entry.valid) continue;
    CreateRow(entry.values, entry.valid);
  }
  if (eMode == ELoadMode::kMerge) Resort();
}

bool CCollectorEngine::SaveConnectionEntries() {
  std::vector<SConnectionValues> entries;
  for (int i = 0; i < RowCount(); ++i) entries.push_back(RowValues(i));
  const bool bSaved = WriteConnectionEntries(*m_pIni, entries, *m_pInternalCipher, ESaveScope::kEntriesAndSettings);
  for (auto &values : entries) CKeyProvider::Wipe(values.key.data(), values.key.size());
  return bSaved;
}

bool CCollectorEngine::SaveEntriesCommand() {
  const bool bSaved = SaveConnectionEntries();
  // Entries that could not be stored stay marked, so that the end of the program tries again.
  if (bSaved) m_bEntriesChanged = false;
  return bSaved;
}

bool CCollectorEngine::AddEntry(const SConnectionValues &values) {
  m_bEntriesChanged = true;
  SConnectionValues added = values;
  added.mode = 1;
  if (!CreateRow(added, true)) return false;
  Resort();
  return true;
}

bool CCollectorEngine::ChangeEntry(int iRow, const SConnectionValues &values, bool bKeyTouched) {
  if (iRow < 0 || iRow >= RowCount()) return false;
  auto &row = m_rows[static_cast<std::size_t>(iRow)];
  auto &connection = *row.pConnection;
  row.bValid = true;
  connection.SetValid(true);
  const bool bKeyDiffers = bKeyTouched && values.key != connection.UserKey();
  const bool bLinkChanges = values.address != connection.Address() || values.port != connection.Port() ||
                            (values.mode != 0 && values.mode != connection.Mode()) ||
                            values.cipher != connection.Cipher() || bKeyDiffers ||
                            values.defaultKey != connection.UsesDefaultKey() || values.name != connection.Name();
  bool bHandOver = true;
  if (bLinkChanges && connection.LinkState() != kLinkDisconnected) {
    bHandOver = Report(msg::kCloseToChange, {}, false, true, true);
  }
  if (bHandOver && bLinkChanges) {
    if (values.address != connection.Address()) connection.SetAddress(values.address);
    if (values.port != connection.Port()) connection.SetPort(values.port);
    if (values.cipher != connection.Cipher()) connection.SetCipher(values.cipher);
    if (values.defaultKey != connection.UsesDefaultKey()) connection.SetKeySpecification(values.defaultKey);
    if (bKeyDiffers) connection.ChangeKey(values.key.data(), values.key.size());
    // The name is the row caption and the unit name of the records: it changes together
    // with the connection, never apart from it.
    if (values.name != connection.Name()) connection.SetName(values.name);
    m_bEntriesChanged = true;
  }
  if (values.autostart != connection.Autostart()) {
    connection.SetAutostart(values.autostart);
    m_bEntriesChanged = true;
  }
  Resort();
  return true;
}

bool CCollectorEngine::RemoveEntry(int iRow, bool bAsk) {
  if (iRow < 0 || iRow >= RowCount()) return false;
  if (bAsk) {
    const auto &connection = Connection(iRow);
    if (!Report(msg::kConfirmRemove, {connection.Name(), connection.Address(), connection.Port()}, false, true,
                true)) {
      return false;
    }
  }
  m_bEntriesChanged = true;
  DestroyRow(static_cast<std::size_t>(iRow));
  return true;
}

bool CCollectorEngine::LoadSavedEntries(bool bAsk) {
  if (bAsk && !Report(msg::kLoadSavedEntries, {}, false, true, true)) return false;
  for (std::size_t i = m_rows.size(); i-- > 0;) {
    if (m_rows[i].pConnection->LinkState() != kLinkConnected) DestroyRow(i);
  }
  m_bEntriesChanged = !m_rows.empty();
  LoadConnectionEntries(ELoadMode::kMerge);
  return true;
}

void CCollectorEngine::ConnectRow(int iRow) {
  if (iRow < 0 || iRow >= RowCount() || !IsRowValid(iRow)) return;
  auto &connection = Connection(iRow);
  if (connection.LinkState() == kLinkDisconnected) connection.Open();
}

void CCollectorEngine::DisconnectRow(int iRow) {
  if (iRow < 0 || iRow >= RowCount()) return;
  auto &connection = Connection(iRow);
  if (connection.LinkState() != kLinkDisconnected) connection.Close();
}

void CCollectorEngine::SetRowAutostart(int iRow, bool bAutostart) {
  if (iRow < 0 || iRow >= RowCount()) return;
  auto &connection = Connection(iRow);
  if (connection.Autostart() == bAutostart) return;
  connection.SetAutostart(bAutostart);
  m_bEntriesChanged = true;
  if (m_iSortMethod == 3 || m_iSortMethod == 4) Resort();
}

void CCollectorEngine::SetRowEditing(int iRow, bool bEditing) {
  if (iRow < 0 || iRow >= RowCount()) return;
  Connection(iRow).SetEditing(bEditing);
}

// ---- sorting ----

namespace {

int CompareRows(const TClientConnection &a, const TClientConnection &b, int iMethod) {
  auto text = [](const std::string &x, const std::string &y) {
    const int i = std::strcoll(x.c_str(), y.c_str());
    return i < 0 ? -1 : (i > 0 ? 1 : 0);
  };
  auto number = [](long x, long y) { return x < y ? -1 : (x > y ? 1 : 0); };
  int iResult = 0;
  switch ((iMethod + 1) / 2) {
    case 1: iResult = text(a.Name(), b.Name()); break;
    case 2: iResult = number(a.Autostart(), b.Autostart()); break;
    case 3: iResult = number(a.LinkState(), b.LinkState()); break;
    case 4: iResult = text(a.Address(), b.Address()); break;
    case 5: iResult = number(a.Port(), b.Port()); break;
    case 6: iResult = number(a.Mode(), b.Mode()); break;
    case 7: iResult = number(a.Cipher(), b.Cipher()); break;
    case 8: iResult = text(a.DiscReason(), b.DiscReason()); break;
    default: break;
  }
  if (iMethod % 2 == 0) iResult = -iResult;
  if (iResult == 0) iResult = text(a.Name(), b.Name());
  return iResult;
}

}  // namespace

void CCollectorEngine::SortConnections(int iMethod) {
  if (iMethod < 1 || iMethod > 16) iMethod = 1;
  if (iMethod == m_iSortMethod) return;
  m_iSortMethod = iMethod;
  Resort();
  m_pIni->WriteInteger(kHeaderSection, "Sort method", m_iSortMethod);
}

void CCollectorEngine::Resort() {
  if (m_iSortMethod < 1 || m_iSortMethod > 16) return;
  for (const auto &row : m_rows) {
    if (!row.pConnection) return;  // a row whose connection is being created
  }
  const int iMethod = m_iSortMethod;
  std::stable_sort(m_rows.begin(), m_rows.end(), [iMethod](const SRow &a, const SRow &b) {
    return CompareRows(*a.pConnection, *b.pConnection, iMethod) < 0;
  });
}

// ---- connection services ----

void CCollectorEngine::ConnectionTrace(TClientConnection &connection, const std::string &sText) {
  ConnectionTraceTimes(connection, sText, 1);
}

// The lines of one hand-over share their time stamp; what a line tells the row is the
// same for each repetition of it.
void CCollectorEngine::ConnectionTraceTimes(TClientConnection &connection, const std::string &sText,
                                            std::size_t uiTimes) {
  if (uiTimes == 0) return;
  if (IsRetiring(connection)) return;  // its windows are gone
  if (!m_settings.showDummy && (sText == "SEND Dummy message" || sText == "RECV Dummy message")) return;
  const std::string sLine = FormatShortDateLongTime(NowLocal(), ProcessLocaleFormats()) + " " + sText;
  if (IsStoreFailure(sText)) m_bRunFailed = true;
  const EPriority ePriority = TracePriority(sText);
  for (std::size_t i = 0; i < uiTimes; ++i) m_frontEnd.SessionTraceOfPriority(connection, sLine, ePriority);
  const int iRow = RowOf(connection);
  if (iRow < 0) return;
  // A session that ended for a reason no error line of its own told (a cipher the unit
  // does not accept, a unit that closed the link) is said as an error too.
  SRow &row = m_rows[static_cast<std::size_t>(iRow)];
  if (sText == "CALL") {
    row.bAttempt = true;
    row.bErrorTraced = false;
    row.sAttemptReason.clear();
  } else if (ePriority == EPriority::kError) {
    row.bErrorTraced = true;
  } else if (sText == "DISC" && row.bAttempt) {
    row.bAttempt = false;
    if (!row.bErrorTraced && row.sAttemptReason != "User closed") {
      m_frontEnd.LoggedLine(EPriority::kError,
                            connection.Name() + ": the session ended: " +
                                (row.sAttemptReason.empty() ? std::string("the unit closed the link")
                                                            : row.sAttemptReason));
    }
  }
}

void CCollectorEngine::ConnectionRecord(TClientConnection &connection, const SimpleRecord &record) {
  if (IsRetiring(connection)) return;
  if (const int iRow = RowOf(connection); iRow >= 0) {
    SRow &row = m_rows[static_cast<std::size_t>(iRow)];
    row.lastHeard = std::chrono::steady_clock::now();
    if (row.bSilenceWarned) {
      row.bSilenceWarned = false;
      WriteCollectLog(connection.Name() + " sends call events again.", EPriority::kInfo);
    }
  }
  m_frontEnd.ReceivedRecord(connection, record);
}

void CCollectorEngine::SetColumnText(TClientConnection &connection, const char *pColumnCaption,
                                          const std::string &sText) {
  if (IsRetiring(connection)) return;
  m_frontEnd.CellText(connection, pColumnCaption, sText);
  const std::string sCaption = pColumnCaption;
  if (sCaption == "Disc reason") {
    if (const int iRow = RowOf(connection); iRow >= 0 && m_rows[static_cast<std::size_t>(iRow)].bAttempt) {
      m_rows[static_cast<std::size_t>(iRow)].sAttemptReason = sText;
    }
  }
  if (sCaption == "State") {
    if (const int iRow = RowOf(connection); iRow >= 0) {
      SRow &row = m_rows[static_cast<std::size_t>(iRow)];
      const bool bConnected = sText == LinkStateText(kLinkConnected);
      row.sState = sText;
      if (bConnected && !row.bConnected) {
        row.lastHeard = std::chrono::steady_clock::now();
        row.connectedSince = std::time(nullptr);
      }
      if (!bConnected) row.bSilenceWarned = false;
      row.bConnected = bConnected;
    }
  }
  if (((m_iSortMethod == 5 || m_iSortMethod == 6) && sCaption == "State") ||
      ((m_iSortMethod == 15 || m_iSortMethod == 16) && sCaption == "Disc reason")) {
    if (RowOf(connection) >= 0) Resort();
  }
}

// ---- status ----

SCollectorStatus CCollectorEngine::Status() const {
  SCollectorStatus status;
  status.folder = m_sFolder;
  const std::time_t now = std::time(nullptr);
  for (const SRow &row : m_rows) {
    if (!row.pConnection) continue;
    SUnitStatus unit;
    unit.name = row.pConnection->Name();
    unit.state = row.sState;
    unit.autostart = row.pConnection->Autostart();
    unit.valid = row.bValid;
    unit.silent = row.bConnected && row.bSilenceWarned;
    if (row.bConnected) unit.connectedSince = LocalMomentText(row.connectedSince);
    const TClientConnection::SStoredEvents stored = row.pConnection->StoredEvents(now);
    unit.lastCallEvent = LocalMomentText(stored.lastEvent);
    unit.eventsToday = stored.uiToday;
    status.units.push_back(std::move(unit));
  }
  if (m_databaseStatus) status.database = m_databaseStatus();
  return status;
}

void CCollectorEngine::CheckSilence() {
  if (m_iSilentAlarm <= 0) return;
  const auto now = std::chrono::steady_clock::now();
  const auto limit = std::chrono::milliseconds(static_cast<int64_t>(m_iSilentAlarm) * m_options.alarmMinuteMs);
  for (SRow &row : m_rows) {
    if (!row.pConnection) continue;
    // Call events are seen here even where no window shows them (headless).
    if (const auto heard = row.pConnection->LastCallEvent(); heard > row.lastHeard) {
      row.lastHeard = heard;
      if (row.bSilenceWarned) {
        row.bSilenceWarned = false;
        WriteCollectLog(row.pConnection->Name() + " sends call events again.", EPriority::kInfo);
      }
    }
    if (!row.bConnected || row.bSilenceWarned || now - row.lastHeard < limit) continue;
    row.bSilenceWarned = true;
    WriteCollectLog(row.pConnection->Name() + " is connected but has sent no call event for " +
                        std::to_string(m_iSilentAlarm) + (m_iSilentAlarm == 1 ? " minute." : " minutes."),
                    EPriority::kWarning);
  }
}

bool CCollectorEngine::AppendRecord(const std::uint8_t *pRecord, std::size_t uiLength, std::string &sError) {
  return m_pData->Append(pRecord, uiLength, sError);
}

}  // namespace qel
