// Turns the process signals SIGTERM, SIGINT and SIGHUP into Qt signals on the
// main thread (a self-pipe written by the handler, read through a QSocketNotifier).
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace qel {

class CSignalNotifier : public QObject {
  Q_OBJECT
 public:
  explicit CSignalNotifier(QObject *pParent = nullptr);
  ~CSignalNotifier() override;
  // Installs the handlers; false when the pipe or a handler cannot be set up.
  bool Install();

 signals:
  void terminateRequested(int iSignal);  // SIGTERM or SIGINT
  void reloadRequested();                // SIGHUP

 private:
  void ReadSignals();
  std::unique_ptr<QSocketNotifier> m_pNotifier;
  bool m_bInstalled = false;
};

}  // namespace qel
