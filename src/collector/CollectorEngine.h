// The Collector's engine: what the main window owns in the windowed program.
// Collect.ini, Collect.log, "Simple.dat" with its lock, the autosave timer, the
// registry of connections (one TClientConnection per entry) and the numbered
// messages. A front end (windows, or the printer of `Collect --headless`) sees it
// through CCollectorFrontEnd and drives it through the operations below, all on the
// main thread.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "collector/ClientConnection.h"
#include "collector/CollectorStatus.h"
#include "collector/ConnectionEntries.h"
#include "collector/ConnectionRules.h"
#include "collector/FrontEnd.h"
#include "collector/GeneralSettings.h"
#include "collector/Messages.h"

namespace qel {

class CIniFile;
class TInternalCipher;
class CCollectorData;
class CLiveStore;

struct SEngineOptions {
  std::string programFolder;  // the folder of the files it writes; empty: DataFolder()
  SConnectionTimings timings;
  // How long the end of the program waits for the orderly end of the sessions (all of them
  // at once) before it closes their sockets; negative: twice the reply time-out, the time
  // the unit has to answer "Terminate mode" and then "Terminate session".
  int shutdownGraceMs = -1;
  bool autosaveTimer = true;  // tests of the registry switch the autosave off
  int alarmMinuteMs = 60000;  // the minute of the silent alarm (shorter in tests)
};

class CCollectorEngine : public QObject, public CConnectionHost, public CMessageReporter {
  Q_OBJECT
 public:
  CCollectorEngine(CCollectorFrontEnd &frontEnd, SEngineOptions options, QObject *pParent = nullptr);
  ~CCollectorEngine() override;

  // Paths.
  const std::string &ProgramFolder() const { return m_sFolder; }
  std::string IniPath() const;
  std::string LogPath() const;
  std::string DataFilePath() const;
  CIniFile &Ini() { return *m_pIni; }

  // The start-up after the single instance has been settled: opens (or converts)
  // "Simple.dat", reads Collect.ini (keys, autosave with its catch-up, list sort method,
  // general settings, entries) and starts the connections with autostart. False when the
  // program must end; the messages have been given.
  bool Start();
  // The end of the program: saves changed entries, asks every connection to disconnect,
  // ends and waits for them, destroys them, closes the data file. Safe to call twice.
  void Shutdown();

  // Messages (ReportMessage of the numbered table) and the log.
  bool ReportMessage(const SCollectorMessage &message) override;
  bool Report(int iNumber, std::initializer_list<CMessageArg> args, bool bLog, bool bShow, bool bAsk = false);
  // Appends a line to Collect.log; with bToStandardError it goes to standard error too
  // (through the front end). An error marks the run as failed.
  void WriteCollectLog(const std::string &sText, EPriority ePriority = EPriority::kError,
                       bool bToStandardError = true);
  // Whether something failed since the start that kept or lost data: an error that went to
  // Collect.log (a rotation refused or failed, the entries not saved), a call event not stored.
  bool RunFailed() const { return m_bRunFailed; }

  // General settings.
  const SGeneralSettings &GeneralSettings() const { return m_settings; }
  void LoadGeneralSettings();
  bool SaveGeneralSettings();
  void SetGeneralSettings(const SGeneralSettings &settings);

  // The registry.
  int RowCount() const { return static_cast<int>(m_rows.size()); }
  TClientConnection &Connection(int iRow) const { return *m_rows[static_cast<std::size_t>(iRow)].pConnection; }
  bool IsRowValid(int iRow) const { return m_rows[static_cast<std::size_t>(iRow)].bValid; }
  int FindRow(const std::string &sName) const;  // -1 when missing (case-insensitive)
  int RowOf(const TClientConnection &connection) const;
  SConnectionValues RowValues(int iRow) const;
  bool EntriesChanged() const { return m_bEntriesChanged; }
  int SortMethod() const { return m_iSortMethod; }

  // The checks of the connection dialog against the other rows (iExcludeRow: the row being
  // changed, -1 for a new entry). On failure sMessage is the formatted message.
  std::optional<SEntryCheckFailure> CheckEntry(const std::string &sName, const std::string &sAddress,
                                               const std::string &sPort, const STypedKey &typedKey, int iExcludeRow,
                                               std::string &sMessage) const;

  // Commands.
  enum class ELoadMode { kStartUp, kMerge };
  void LoadConnectionEntries(ELoadMode eMode);
  bool SaveConnectionEntries();         // Application_Save's work, without clearing the flag
  bool SaveEntriesCommand();            // Application_Save: save, then clear the flag (kept when the save failed)
  bool AddEntry(const SConnectionValues &values);
  // Change: values as the dialog returns them; bKeyTouched tells whether values.key is new.
  bool ChangeEntry(int iRow, const SConnectionValues &values, bool bKeyTouched);
  bool RemoveEntry(int iRow, bool bAsk);
  // Application_Load; without asking when bAsk is false (SIGHUP of the headless program).
  bool LoadSavedEntries(bool bAsk);
  void ConnectRow(int iRow);
  void DisconnectRow(int iRow);
  void SetRowAutostart(int iRow, bool bAutostart);
  void SortConnections(int iMethod);
  // The editing mark of a row while the connection dialog shows it: its connection makes
  // no attempt meanwhile.
  void SetRowEditing(int iRow, bool bEditing);

  // The state `Collect --status` shows, on the main thread without waiting on anything.
  SCollectorStatus Status() const;
  // Whether the start-up has read the entries (before that there is no state to show).
  bool Started() const { return m_bStarted && !m_bShutDown; }
  // Where the database part of the state comes from: the live store sets it when a
  // database is configured (empty: no database).
  using DatabaseStatusSource = std::function<std::optional<SDatabaseStatus>()>;
  void SetDatabaseStatusSource(DatabaseStatusSource source) { m_databaseStatus = std::move(source); }

  // The data file (for the front end's commands and for tests).
  CCollectorData &Data() { return *m_pData; }
  // The store of the calls into the database as they end; null when the key
  // "Database" names none.
  const CLiveStore *LiveStore() const { return m_pLiveStore.get(); }
  // Whether Start failed because the key "Database" names a refused target.
  bool DatabaseRefused() const { return m_bDatabaseRefused; }

  // CConnectionHost.
  void ConnectionTrace(TClientConnection &connection, const std::string &sText) override;
  void ConnectionTraceTimes(TClientConnection &connection, const std::string &sText, std::size_t uiTimes) override;
  void ConnectionRecord(TClientConnection &connection, const SimpleRecord &record) override;
  bool ShowsRecords() const override { return m_bShowsRecords; }
  void SetColumnText(TClientConnection &connection, const char *pColumnCaption,
                          const std::string &sText) override;
  bool AppendRecord(const std::uint8_t *pRecord, std::size_t uiLength, std::string &sError) override;

 private:
  struct SRow {
    std::unique_ptr<TClientConnection> pConnection;
    bool bValid = true;
    // The silent alarm: connected, since when nothing was heard (the connection or the
    // last call event), and whether the warning was given.
    bool bConnected = false;
    std::chrono::steady_clock::time_point lastHeard;
    bool bSilenceWarned = false;
    // The attempt since the last "CALL": whether an error line told its failure, and the
    // disconnect reason it set.
    bool bAttempt = false;
    bool bErrorTraced = false;
    std::string sAttemptReason;
    // For the status: the "State" cell and since when it is connected.
    std::string sState = LinkStateText(kLinkDisconnected);
    std::time_t connectedSince = 0;
  };
  // The silent alarm's check of every connected row.
  void CheckSilence();
  void ApplyKeySettings();
  // Starts the live store of the key "Database"; false (after the message)
  // when the target is refused.
  bool StartLiveStore();
  bool CreateRow(const SConnectionValues &values, bool bValid);
  void DestroyRow(std::size_t uiRow);
  void StopConnections(std::vector<TClientConnection *> connections);
  // A connection whose entry is gone (Remove, loading the saved entries) ends in the
  // background: asked to disconnect and to terminate at once, destroyed once its thread
  // has ended (its link is closed when it has not ended within the grace time), so that
  // the main thread never waits on a unit.
  void RetireConnection(std::unique_ptr<TClientConnection> pConnection);
  void CheckRetiring();
  void ServeReports();
  bool IsRetiring(const TClientConnection &connection) const;
  int ShutdownGraceMs() const;
  std::vector<SEntryIdentity> Identities(int iExcludeRow) const;
  void Resort();
  void CaptureLayoutSections();
  void RestoreLayoutSections();

  CCollectorFrontEnd &m_frontEnd;
  SEngineOptions m_options;
  std::string m_sFolder;
  std::unique_ptr<CIniFile> m_pIni;
  std::unique_ptr<TInternalCipher> m_pInternalCipher;
  std::unique_ptr<CCollectorData> m_pData;
  std::unique_ptr<CLiveStore> m_pLiveStore;
  bool m_bDatabaseRefused = false;
  SGeneralSettings m_settings;
  std::vector<SRow> m_rows;
  struct SRetiring {
    std::unique_ptr<TClientConnection> pConnection;
    std::chrono::steady_clock::time_point deadline;
    bool bForced = false;
  };
  std::vector<SRetiring> m_retiring;
  QTimer m_retireTimer;
  QTimer m_silenceTimer;
  int m_iSilentAlarm = 0;  // minutes; 0 off
  // Takes the connections' queued reports when the front end lets them wait.
  QTimer m_reportTimer;
  bool m_bShowsRecords = true;
  bool m_bEntriesChanged = false;
  int m_iSortMethod = 0;
  bool m_bStarted = false;
  bool m_bShutDown = false;
  bool m_bRunFailed = false;
  DatabaseStatusSource m_databaseStatus;
  // The window layout sections as read at start-up; a front end without windows writes
  // them back at the end, so that saving the entries does not lose them.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> m_layoutSections;
};

}  // namespace qel
