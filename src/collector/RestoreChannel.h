// The "restore yourself" request between two Collectors of one program folder: the
// running instance listens on a local socket in the program's folder ("Collect.sock"),
// where only the owner of the installation can create it, and a second instance
// connects and sends the request. Both ends check that the other one runs as the same
// user, so that a request from a stranger is ignored and a stranger's socket is never
// taken for the Collector. (A folder whose path is too long for a socket address uses
// a name of the system's socket folder instead, with the same checks.)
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
  // The local socket (a path, or a name for the system's socket folder) for a program folder.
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
