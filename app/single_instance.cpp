// The local socket of one window per settings file; see single_instance.h.
#include "app/single_instance.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>

namespace kalvor {

bool listen_for_later_starts(const std::string& name, QObject* owner, std::function<void()> raise) {
  const QString socket_name = QString::fromStdString(name);
  auto* server = new QLocalServer(owner);
  server->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(socket_name);
  if (!server->listen(socket_name)) {
    delete server;
    return false;
  }
  QObject::connect(server, &QLocalServer::newConnection, owner, [server, raise = std::move(raise)] {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
      socket->disconnectFromServer();
      socket->deleteLater();
      raise();
    }
  });
  return true;
}

bool ask_first_window_to_raise(const std::string& name, int wait_ms) {
  const QDeadlineTimer deadline(wait_ms);
  const QString socket_name = QString::fromStdString(name);
  for (;;) {
    QLocalSocket socket;
    socket.connectToServer(socket_name);
    if (socket.waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)))) {
      socket.disconnectFromServer();
      return true;
    }
    if (deadline.hasExpired()) return false;
    QThread::msleep(50);
  }
}

}  // namespace kalvor
