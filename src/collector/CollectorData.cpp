#include "collector/CollectorData.h"

#include <QCoreApplication>

#include "collector/Autosave.h"
#include "collector/Messages.h"
#include "collector/RotationJournal.h"
#include "collector/SimpleDataFile.h"
#include "platform/IniFile.h"

namespace qel {

namespace {

// While the main thread copies "Simple.dat" it keeps serving the connections' hand-overs
// and timers; the signal pipe waits until the copy is done.
class CEventPumpingProgress : public CCopyProgress {
 public:
  void CopyAdvanced(uint64_t) override {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
  }
};

}  // namespace

struct CCollectorData::SImpl {
  SImpl(CMessageReporter &reporter, std::string sPath, CIniFile &ini)
      : reporter(reporter), data(std::move(sPath)), ini(ini), autosave(ini, data, &reporter) {}
  CMessageReporter &reporter;
  CSimpleDataFile data;
  CIniFile &ini;
  CAutosave autosave;
  CEventPumpingProgress progress;
};

CCollectorData::CCollectorData(CMessageReporter &reporter, std::string sDataFilePath, CIniFile &ini, bool bTimer,
                               QObject *pParent)
    : QObject(pParent), m_pImpl(std::make_unique<SImpl>(reporter, std::move(sDataFilePath), ini)), m_bTimer(bTimer) {
  m_timer.setSingleShot(false);
  connect(&m_timer, &QTimer::timeout, this, &CCollectorData::AutosaveTimerHandler);
}

CCollectorData::~CCollectorData() { Close(); }

bool CCollectorData::Open() {
  if (!m_pImpl->data.OpenSimpleDataFile(&m_pImpl->reporter)) return false;
  // Before anything is appended or rotated: a rotation or a recopy that a crash
  // interrupted is finished or undone.
  RecoverInterruptedRotation(m_pImpl->data, &m_pImpl->reporter);
  return true;
}

bool CCollectorData::IsOpen() const { return m_pImpl->data.IsOpen(); }

bool CCollectorData::Append(const std::uint8_t *pRecord, std::size_t uiLength, std::string &sError) {
  return m_pImpl->data.AppendSimpleRecord(pRecord, uiLength, sError);
}

void CCollectorData::Close() {
  m_timer.stop();
  m_pImpl->data.Close();
}

void CCollectorData::LoadAutosaveSettings() {
  m_timer.stop();
  m_pImpl->autosave.LoadAutosaveSettings();
  if (!m_bTimer) return;
  const int iInterval = m_pImpl->autosave.StartUp(&m_pImpl->progress);
  if (iInterval >= 0) m_timer.start(iInterval);
}

void CCollectorData::AutosaveTimerHandler() {
  m_timer.stop();
  const int iInterval = m_pImpl->autosave.TimerHandler(&m_pImpl->progress);
  if (m_pImpl->autosave.Schedule().bEnabled && iInterval >= 0) m_timer.start(iInterval);
}

void CCollectorData::RestartAutosave() {
  m_timer.stop();
  if (!m_bTimer || !m_pImpl->autosave.Schedule().bEnabled) return;
  m_timer.start(m_pImpl->autosave.ComputeNextAutosave());
}

bool CCollectorData::AutosaveEnabled() const { return m_pImpl->autosave.Schedule().bEnabled; }

CAutosave &CCollectorData::Autosave() { return m_pImpl->autosave; }

CSimpleDataFile &CCollectorData::DataFile() { return m_pImpl->data; }

}  // namespace qel
