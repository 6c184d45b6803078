#include "traceviewer/KvReceiver.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <memory>

#include "platform/trace.h"

namespace {
constexpr int kRetryMs = 2000;
}  // namespace

TKvReceiver::TKvReceiver(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), server_(new QLocalServer(this)), retry_(new QTimer(this)) {
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &TKvReceiver::onNewConnection);
  retry_->setInterval(kRetryMs);
  connect(retry_, &QTimer::timeout, this, [this] {
    if (tryListen()) retry_->stop();
  });
}

TKvReceiver::~TKvReceiver() {
  // Closing removes the socket file, so no stale socket is left behind.
  server_->close();
}

bool TKvReceiver::IsListening() const { return server_->isListening(); }

bool TKvReceiver::Listen(const QString& path) {
  path_ = path.isEmpty() ? platform::trace::socketPath() : path;
  if (path_.isEmpty()) return false;  // the fallback folder is not ours
  if (tryListen()) return true;
  retry_->start();
  return false;
}

bool TKvReceiver::tryListen() {
  if (server_->isListening()) return true;
  {
    // A socket that still accepts connections belongs to a running viewer.
    QLocalSocket probe;
    probe.connectToServer(path_);
    if (probe.waitForConnected(300)) {
      probe.abort();
      return false;
    }
  }
  QLocalServer::removeServer(path_);
  return server_->listen(path_);
}

void TKvReceiver::onNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    // Each connection buffers its own partial message; the buffer goes with the connection.
    auto decoder = std::make_shared<platform::trace::Decoder>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, decoder] { onReadyRead(socket, decoder.get()); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (socket->bytesAvailable() > 0) onReadyRead(socket, decoder.get());
  }
}

void TKvReceiver::onReadyRead(QLocalSocket* socket, platform::trace::Decoder* decoder) {
  if (socket->state() != QLocalSocket::ConnectedState) return;
  if (!decoder->feed(socket->readAll())) {
    refuse(socket);
    return;
  }
  QByteArray name, text;
  while (decoder->next(&name, &text)) {
    handler_(name, text);
    socket->write(QByteArray(1, platform::trace::kAck));
  }
  socket->flush();
  // The message after the handled ones may already announce too much.
  if (!decoder->feed(QByteArray())) refuse(socket);
}

void TKvReceiver::refuse(QLocalSocket* socket) {
  // A message larger than the channel allows: refuse the whole connection.
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}
