#include "collector/RestoreChannel.h"

#include <QCryptographicHash>
#include <QLocalSocket>

#include "platform/SingleInstance.h"

namespace qel {
namespace {
constexpr char kRestoreRequest[] = "restore\n";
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
    connect(pSocket, &QLocalSocket::readyRead, this, [this, pSocket] {
      // Only the request line is understood; anything else is dropped.
      if (!pSocket->canReadLine() && pSocket->bytesAvailable() < 64) return;
      const QByteArray line = pSocket->readLine(64);
      pSocket->write("ok\n");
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

}  // namespace qel
