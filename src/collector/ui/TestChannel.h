// A channel through which the end-to-end tests drive the windowed Collector as an operator
// would and read what its windows show. Off unless the environment variable
// QEL_COLLECT_TEST_CHANNEL names a folder: the main window then reads commands from the
// file "command" there (one per line: "select NAME[,NAME...]", "trigger ACTION",
// "grab PATH", "grab-window TITLE|PATH", "grab-screen PATH", "close-modal", "tab N",
// "set-text NAME|TEXT", "check NAME|0/1", "minimize", "move-main X,Y", "grab-host PATH",
// "undock TITLE|X,Y", "dump"; a line "#seq N" numbers the batch) and answers each batch by
// writing the file "state" (atomically, with the batch's sequence number). A command
// triggers only what the window's own actions do.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

namespace qel {

class TMainForm;

class CTestChannel : public QObject {
  Q_OBJECT
 public:
  CTestChannel(TMainForm &form, QString sFolder);
  static std::unique_ptr<CTestChannel> FromEnvironment(TMainForm &form);

 private:
  void Poll();
  void Execute(const QString &sLine);
  void WriteState();

  TMainForm &m_form;
  QString m_sFolder;
  QTimer m_timer;
  int m_iSequence = 0;
};

}  // namespace qel
