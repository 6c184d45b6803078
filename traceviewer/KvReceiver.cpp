#include "traceviewer/KvReceiver.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <sys/socket.h>

#include <utility>

#include "platform/trace.h"

namespace {
constexpr int kCheckMs = 1000;
constexpr qint64 kAwakeNs = 200 * 1000;
}  // namespace

TKvReceiver::TKvReceiver(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), server_(new QLocalServer(this)), retry_(new QTimer(this)) {
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &TKvReceiver::onNewConnection);
  retry_->setInterval(kCheckMs);
  connect(retry_, &QTimer::timeout, this, &TKvReceiver::check);
}

TKvReceiver::~TKvReceiver() {
  // Closing removes the socket file, so no stale socket is left behind.
  server_->close();
}

void TKvReceiver::SetCheckInterval(int ms) {
  onOwnThread([this, ms] { retry_->setInterval(ms); });
}

bool TKvReceiver::Listen(const QString& path) {
  if (QThread::currentThread() != thread()) return onOwnThread([this, path] { return Listen(path); });
  path_ = path.isEmpty() ? platform::trace::socketPath() : path;
  if (path_.isEmpty()) return false;  // the fallback folder is not ours
  wanted_ = true;
  // The check runs for as long as the receiver lives: the server stops by
  // itself when an accept fails, and must then listen again.
  retry_->start();
  return tryListen();
}

void TKvReceiver::check() {
  if (!wanted_ || server_->isListening()) return;
  // The server stopped (or another viewer still has the socket). When it ran
  // out of descriptors, the quietest connection makes room.
  if (!connections_.isEmpty()) dropQuietest();
  tryListen();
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

TKvReceiver::Connection* TKvReceiver::find(QLocalSocket* socket) {
  for (Connection& c : connections_)
    if (c.socket == socket) return &c;
  return nullptr;
}

void TKvReceiver::onNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (connections_.size() >= kMaxConnections) dropQuietest();
    // Each connection buffers its own partial message.
    Connection c{socket, std::make_shared<platform::trace::Decoder>(), {}};
    c.quiet.start();
    connections_.append(c);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] { drop(socket); });
    if (socket->bytesAvailable() > 0) onReadyRead(socket);
  }
  // An accept that failed stops the server: listen again at once when possible.
  if (!server_->isListening()) check();
}

void TKvReceiver::onReadyRead(QLocalSocket* socket) {
  take(socket, socket->readAll());
  if (awake_) return;
  // A sender in full flow sends its next line soon after the answer: waiting
  // for it awake a moment spares a wake-up per line, which takes longer than
  // the line. Lines that come while awake are taken at once.
  awake_ = true;
  const int fd = int(socket->socketDescriptor());
  QElapsedTimer idle;
  idle.start();
  while (fd >= 0 && idle.nsecsElapsed() < kAwakeNs && find(socket) && socket->bytesAvailable() == 0) {
    // Read straight from the socket: the lines of a flood come faster than
    // the socket's own machinery would take them.
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;  // the sender has gone: the event loop sees to it
    take(socket, QByteArray(buffer, int(n)));
    idle.start();
  }
  awake_ = false;
}

void TKvReceiver::take(QLocalSocket* socket, const QByteArray& bytes) {
  Connection* c = find(socket);
  if (!c || socket->state() != QLocalSocket::ConnectedState) return;
  const std::shared_ptr<platform::trace::Decoder> decoder = c->decoder;
  if (!decoder->feed(bytes)) {
    // A message larger than the channel allows: refuse the whole connection.
    drop(socket);
    return;
  }
  QList<Message> received;
  Message m;
  while (decoder->next(&m.first, &m.second)) received.append(m);
  // The message after the complete ones may already announce too much.
  const bool broken = !decoder->feed(QByteArray());
  if (!received.isEmpty()) {
    // Handled (the window only takes the line in), then answered at once,
    // all with one write: every answered line is the window's.
    for (const Message& message : std::as_const(received)) handler_(message.first, message.second);
    // A handler that let events run (a message box) may have seen the connection go.
    c = find(socket);
    if (!c) return;
    c->quiet.start();
    socket->write(QByteArray(received.size(), platform::trace::kAck));
    socket->flush();
  }
  if (broken) drop(socket);
}

bool TKvReceiver::IsListening() const {
  return onOwnThread([this] { return server_->isListening(); });
}

int TKvReceiver::Connections() const {
  return onOwnThread([this] { return int(connections_.size()); });
}

void TKvReceiver::drop(QLocalSocket* socket) {
  for (qsizetype i = 0; i < connections_.size(); ++i) {
    if (connections_[i].socket != socket) continue;
    connections_.removeAt(i);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    return;
  }
}

void TKvReceiver::dropQuietest() {
  if (connections_.isEmpty()) return;
  qsizetype quietest = 0;
  for (qsizetype i = 1; i < connections_.size(); ++i)
    if (connections_[i].quiet.elapsed() > connections_[quietest].quiet.elapsed()) quietest = i;
  drop(connections_[quietest].socket);
}
