#include "collector/RestoreChannel.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>

#include "platform/SingleInstance.h"

namespace qel {
namespace {
constexpr char kRestoreRequest[] = "restore\n";
constexpr char kStatusRequest[] = "status\n";
// A client that connects and sends no request is dropped after this time.
constexpr int kRequestTimeoutMs = 5000;
}

CRestoreChannel::CRestoreChannel(QObject *pParent) : QObject(pParent) {
  connect(&m_server, &QLocalServer::newConnection, this, &CRestoreChannel::OnNewConnection);
}

QString CRestoreChannel::ServerName(const std::string &sProgramFolder) {
  const std::string sPath = InstanceSocketPath(sProgramFolder, "Collect");
  if (!sPath.empty()) return QString::fromLocal8Bit(sPath.data(), static_cast<qsizetype>(sPath.size()));
  QByteArray key(kInstanceMutexText);
  key.append('\0');
  key.append(sProgramFolder.data(), static_cast<qsizetype>(sProgramFolder.size()));
  const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(40);
  return QStringLiteral("qel-collector-") + QString::fromLatin1(digest);
}

bool CRestoreChannel::Listen(const std::string &sProgramFolder) {
  const QString sName = ServerName(sProgramFolder);
  QLocalServer::removeServer(sName);
  m_server.setSocketOptions(QLocalServer::UserAccessOption);
  return m_server.listen(sName);
}

void CRestoreChannel::OnNewConnection() {
  while (QLocalSocket *pSocket = m_server.nextPendingConnection()) {
    connect(pSocket, &QLocalSocket::disconnected, pSocket, &QObject::deleteLater);
    if (!IsPeerSameUser(static_cast<int>(pSocket->socketDescriptor()))) {
      // Another user's process: no answer, no request.
      pSocket->abort();
      pSocket->deleteLater();
      continue;
    }
    // A client that never sends its request does not keep its socket.
    QTimer::singleShot(kRequestTimeoutMs, pSocket, [pSocket] {
      if (!pSocket->property("answered").toBool()) pSocket->abort();
    });
    connect(pSocket, &QLocalSocket::readyRead, this, [this, pSocket] {
      // Only the request lines are understood; anything else is dropped.
      if (pSocket->property("answered").toBool()) {
        pSocket->readAll();
        return;
      }
      if (!pSocket->canReadLine() && pSocket->bytesAvailable() < 64) return;
      const QByteArray line = pSocket->readLine(64);
      pSocket->setProperty("answered", true);
      if (line == kStatusRequest) {
        // Written into the socket's buffer; the event loop sends it, the main thread
        // never waits for the client to read it.
        std::string sAnswer = m_statusSource ? m_statusSource() : std::string();
        sAnswer.push_back('\n');
        pSocket->write(sAnswer.data(), static_cast<qint64>(sAnswer.size()));
      } else {
        pSocket->write("ok\n");
      }
      pSocket->flush();
      pSocket->disconnectFromServer();
      if (line == kRestoreRequest) emit restoreRequested();
    });
  }
}

bool CRestoreChannel::SendRestoreRequest(const std::string &sProgramFolder, int iTimeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(ServerName(sProgramFolder));
  if (!socket.waitForConnected(iTimeoutMs)) return false;
  // Only a Collector of this user is asked (and believed).
  if (!IsPeerSameUser(static_cast<int>(socket.socketDescriptor()))) return false;
  socket.write(kRestoreRequest);
  if (!socket.waitForBytesWritten(iTimeoutMs)) return false;
  if (!socket.waitForReadyRead(iTimeoutMs)) return false;
  return socket.readLine(16) == "ok\n";
}

CRestoreChannel::EStatusOutcome CRestoreChannel::RequestStatus(const std::string &sProgramFolder,
                                                              std::string &sAnswer, int iTimeoutMs) {
  sAnswer.clear();
  QLocalSocket socket;
  socket.connectToServer(ServerName(sProgramFolder));
  if (!socket.waitForConnected(iTimeoutMs)) return EStatusOutcome::kNotRunning;
  // Only a Collector of this user is asked (and believed).
  if (!IsPeerSameUser(static_cast<int>(socket.socketDescriptor()))) return EStatusOutcome::kOtherUser;
  socket.write(kStatusRequest);
  QElapsedTimer elapsed;
  elapsed.start();
  if (!socket.waitForBytesWritten(iTimeoutMs)) return EStatusOutcome::kNoAnswer;
  QByteArray answer;
  while (!answer.endsWith('\n')) {
    const qint64 iLeft = iTimeoutMs - elapsed.elapsed();
    if (iLeft <= 0 || answer.size() > kMaxStatusAnswer) return EStatusOutcome::kNoAnswer;
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(static_cast<int>(iLeft))) {
      answer.append(socket.readAll());
      if (answer.endsWith('\n')) break;
      return EStatusOutcome::kNoAnswer;
    }
    answer.append(socket.readAll());
  }
  answer.chop(1);
  sAnswer.assign(answer.constData(), static_cast<std::size_t>(answer.size()));
  return EStatusOutcome::kAnswered;
}

}  // namespace qel
