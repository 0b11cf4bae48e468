// The "restore yourself" request between two Collectors of one program folder: the
// running instance listens on a local socket named after the instance guard's text
// and the folder; a second instance connects and sends the request.
#pragma once

#include <QLocalServer>
#include <QObject>

#include <string>

namespace qel {

// The text that names the single-instance guard.
inline constexpr char kInstanceMutexText[] = "B46FF451-ABCE-11d3-BE61-0060085B1087-Tolq Collector";

class CRestoreChannel : public QObject {
  Q_OBJECT
 public:
  explicit CRestoreChannel(QObject *pParent = nullptr);
  // The local socket name for a program folder.
  static QString ServerName(const std::string &sProgramFolder);
  // Listens (removing a stale socket left by a crashed instance; call it only while
  // holding the single-instance lock). False when listening fails.
  bool Listen(const std::string &sProgramFolder);
  // Sent by a second instance; true when the running instance received the request.
  static bool SendRestoreRequest(const std::string &sProgramFolder, int iTimeoutMs = 3000);

 signals:
  void restoreRequested();

 private:
  void OnNewConnection();
  QLocalServer m_server;
};

}  // namespace qel
