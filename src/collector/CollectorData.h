// The engine's side of "Simple.dat" and its autosave: the data file opened (or converted)
// at start-up, appends from the connection threads, and the autosave timer that rotates
// the file on its schedule.
#pragma once

#include <QObject>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qel {

class CAutosave;
class CIniFile;
class CMessageReporter;
class CSimpleDataFile;

class CCollectorData : public QObject {
  Q_OBJECT
 public:
  CCollectorData(CMessageReporter &reporter, std::string sDataFilePath, CIniFile &ini, bool bTimer,
                 QObject *pParent = nullptr);
  ~CCollectorData() override;

  // OpenSimpleDataFile: false ends the program (the messages have been given).
  bool Open();
  bool IsOpen() const;
  // AppendSimpleRecord, on any thread.
  bool Append(const std::uint8_t *pRecord, std::size_t uiLength, std::string &sError);
  void Close();

  // LoadAutosaveSettings with its catch-up rotation, and the timer that follows.
  void LoadAutosaveSettings();
  // The timer's handler (also run once at start-up when autosave is enabled).
  void AutosaveTimerHandler();
  // After the settings dialog changed the schedule (Autosave().SetSchedule): the timer
  // stops; an enabled autosave gets its next moment computed and stored, and the timer
  // starts again with the interval until it.
  void RestartAutosave();
  bool AutosaveEnabled() const;
  int TimerInterval() const { return m_timer.interval(); }
  bool TimerActive() const { return m_timer.isActive(); }
  // The parts, for the settings dialog and the recopy command.
  CAutosave &Autosave();
  CSimpleDataFile &DataFile();

 private:
  struct SImpl;
  std::unique_ptr<SImpl> m_pImpl;
  QTimer m_timer;
  bool m_bTimer;
};

}  // namespace qel
