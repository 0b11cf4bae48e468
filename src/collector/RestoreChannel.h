// The "restore yourself" request between two Collectors of one program folder: the
// running instance listens on a local socket in the program's folder ("Collect.sock"),
// where only the owner of the installation can create it, and a second instance
// connects and sends the request. Both ends check that the other one runs as the same
// user, so that a request from a stranger is ignored and a stranger's socket is never
// taken for the Collector. (A folder whose path is too long for a socket address uses
// a name of the system's socket folder instead, with the same checks.)
//
// The same channel answers `Collect --status`: the request "status" is answered with
// one line, the state of the Collector as its main thread holds it.
#pragma once

#include <QLocalServer>
#include <QObject>

#include <functional>
#include <optional>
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

  // The answer to a status request (one line without its line feed), made on the main
  // thread when the request arrives; without it the request gets an empty line.
  void SetStatusSource(std::function<std::string()> source) { m_statusSource = std::move(source); }
  enum class EStatusOutcome {
    kAnswered,     // sAnswer holds the line
    kNotRunning,   // nobody listens on the folder's socket
    kOtherUser,    // the socket belongs to a process of another user: not asked
    kNoAnswer,     // connected, but no whole answer within the time-out
  };
  static EStatusOutcome RequestStatus(const std::string &sProgramFolder, std::string &sAnswer,
                                      int iTimeoutMs = 5000);
  // The longest a status answer may be.
  static constexpr qint64 kMaxStatusAnswer = 16 << 20;

 signals:
  void restoreRequested();

 private:
  void OnNewConnection();
  QLocalServer m_server;
  std::function<std::string()> m_statusSource;
};

}  // namespace qel
