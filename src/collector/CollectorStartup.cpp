#include "collector/CollectorStartup.h"

#include "platform/DataFolder.h"

namespace qel {

CCollectorStartup::CCollectorStartup(CCollectorFrontEnd &frontEnd, SEngineOptions options, QObject *pParent)
    : QObject(pParent), m_frontEnd(frontEnd), m_options(std::move(options)) {
  connect(&m_restore, &CRestoreChannel::restoreRequested, this, [this] { m_frontEnd.RestoreRequested(); });
  // A status request during the start-up or the end gets an empty answer.
  m_restore.SetStatusSource([this] {
    return m_pEngine && m_pEngine->Started() ? StatusToJson(m_pEngine->Status()) : std::string();
  });
}

CCollectorStartup::~CCollectorStartup() { Shutdown(); }

CCollectorStartup::EOutcome CCollectorStartup::Start(std::string &sError) {
  m_sFolder = m_options.programFolder.empty() ? DataFolder() : m_options.programFolder;
  if (m_sFolder.empty()) {
    sError = "cannot tell the folder of this program (give one with --folder).";
    return EOutcome::kFailed;
  }
  m_options.programFolder = m_sFolder;
  switch (m_guard.Acquire(SingleInstanceLockPath(m_sFolder, "Collect"))) {
    case CSingleInstance::EResult::kAlreadyRunning:
      sError = CRestoreChannel::SendRestoreRequest(m_sFolder) ? "it was asked to restore itself."
                                                              : "it could not be asked to restore itself.";
      return EOutcome::kSecondInstance;
    case CSingleInstance::EResult::kFailed:
      sError = "cannot take the instance lock in " + m_sFolder + ": " + m_guard.ErrorText();
      return EOutcome::kFailed;
    case CSingleInstance::EResult::kAcquired:
      break;
  }
  if (!m_restore.Listen(m_sFolder)) {
    m_frontEnd.ShowMessage(EMessageKind::Information,
                           "A second start of the Collector cannot reach this one (its local socket failed).");
  }
  m_pEngine = std::make_unique<CCollectorEngine>(m_frontEnd, m_options);
  if (!m_pEngine->Start()) {
    const std::string sReason =
        m_pEngine->DatabaseRefused() ? "its setting \"Database\" is refused" : "\"Simple.dat\" is not usable";
    sError = "the Collector cannot start in " + m_sFolder + " (" + sReason + "); the program ends.";
    return EOutcome::kFailed;
  }
  return EOutcome::kRunning;
}

void CCollectorStartup::Shutdown() {
  if (m_pEngine) m_pEngine->Shutdown();
}

}  // namespace qel
