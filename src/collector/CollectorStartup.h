// The start and the end of the Collector, shared by every front end: the single
// instance of the folder (a second start asks the running one to restore itself and
// ends), the restore channel, the engine's start-up, and the end in order.
#pragma once

#include <QObject>

#include <memory>
#include <string>

#include "collector/CollectorEngine.h"
#include "collector/RestoreChannel.h"
#include "platform/SingleInstance.h"

namespace qel {

class CCollectorStartup : public QObject {
  Q_OBJECT
 public:
  enum class EOutcome {
    kRunning,         // this process is the Collector of its folder; the engine has started
    kSecondInstance,  // another Collector runs in the folder and was asked to restore itself
    kFailed,          // the start-up failed; sError says why (its messages have been given)
  };

  CCollectorStartup(CCollectorFrontEnd &frontEnd, SEngineOptions options, QObject *pParent = nullptr);
  ~CCollectorStartup() override;

  // Needs a QCoreApplication. On kSecondInstance, sError tells whether the running
  // instance could be asked.
  EOutcome Start(std::string &sError);
  CCollectorEngine &Engine() { return *m_pEngine; }
  const std::string &Folder() const { return m_sFolder; }
  // The end of the program (also done by the destructor).
  void Shutdown();

 private:
  CCollectorFrontEnd &m_frontEnd;
  SEngineOptions m_options;
  std::string m_sFolder;
  CSingleInstance m_guard;
  CRestoreChannel m_restore;
  std::unique_ptr<CCollectorEngine> m_pEngine;
};

}  // namespace qel
