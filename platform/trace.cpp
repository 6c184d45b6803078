#include "platform/trace.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::trace {

namespace {
using Clock = std::chrono::steady_clock;

int sock = -1;
Clock::time_point retryAfter{};

void closeSocket() {
  if (sock >= 0) ::close(sock);
  sock = -1;
}

bool waitFor(short events, int ms) {
  pollfd p{sock, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0 && (p.revents & events);
  }
}

bool connectNow() {
  const QString path = socketPath();
  if (path.isEmpty()) return false;
  const QByteArray p = QFile::encodeName(path);
  sockaddr_un addr{};
  if (size_t(p.size()) >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
  sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return false;
  if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    closeSocket();
    return false;
  }
  return true;
}

// One message out, one acknowledgement back, within two seconds in all.
bool sendOne(const QByteArray& frame) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  auto left = [&] {
    return int(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
  };
  const char* data = frame.constData();
  size_t size = size_t(frame.size());
  while (size > 0) {
    if (!waitFor(POLLOUT, left())) return false;
    const ssize_t n = ::send(sock, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  for (;;) {
    if (!waitFor(POLLIN, left())) return false;
    char ack = 0;
    const ssize_t n = ::recv(sock, &ack, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n == 1 && ack == kAck;
  }
}

void deliver(const QByteArray& frame) {
  if (sock < 0) {
    if (Clock::now() < retryAfter) return;
    if (!connectNow()) {
      retryAfter = Clock::now() + std::chrono::seconds(1);
      return;
    }
  }
  if (sendOne(frame)) return;
  // The viewer may have restarted since the last line: one fresh attempt.
  closeSocket();
  if (connectNow() && sendOne(frame)) return;
  closeSocket();
  retryAfter = Clock::now() + std::chrono::seconds(1);
}
}  // namespace

QString socketPath() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty()) return QFile::decodeName(runtime) + QStringLiteral("/Orvelle Report");
  const QString dir = QDir::tempPath() + QStringLiteral("/orvelle-") + QString::number(::getuid());
  const QByteArray d = QFile::encodeName(dir);
  ::mkdir(d.constData(), 0700);
  struct stat st {};
  // Someone else's folder (or a link to one) could see or fake our traces.
  if (::lstat(d.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0)
    return QString();
  return dir + QStringLiteral("/Orvelle Report");
}

QByteArray encode(const QByteArray& name, const QByteArray& text) {
  const quint32 n = quint32(name.size() + 1 + text.size());
  QByteArray out;
  out.reserve(int(n) + 4);
  out.append(char((n >> 24) & 0xFF)).append(char((n >> 16) & 0xFF)).append(char((n >> 8) & 0xFF)).append(char(n & 0xFF));
  out.append(name).append('\t').append(text);
  return out;
}

bool Decoder::feed(const QByteArray& bytes) {
  if (broken_) return false;
  buffer_.append(bytes);
  if (buffer_.size() >= 4) {
    const auto* b = reinterpret_cast<const unsigned char*>(buffer_.constData());
    const quint32 n = (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
    if (n > quint32(kMaxMessage)) {
      broken_ = true;
      buffer_.clear();
      return false;
    }
  }
  return true;
}

bool Decoder::next(QByteArray* name, QByteArray* text) {
  if (broken_ || buffer_.size() < 4) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(buffer_.constData());
  const quint32 n = (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
  if (n > quint32(kMaxMessage)) {
    broken_ = true;
    return false;
  }
  if (quint32(buffer_.size()) < 4 + n) return false;
  const QByteArray msg = buffer_.mid(4, int(n));
  buffer_.remove(0, int(4 + n));
  const int tab = msg.indexOf('\t');
  *name = tab < 0 ? msg : msg.left(tab);
  *text = tab < 0 ? QByteArray() : msg.mid(tab + 1);
  // The next message may already be complete and too large.
  if (buffer_.size() >= 4) feed(QByteArray());
  return true;
}

void send(const QByteArray& name, const QByteArray& text) {
  if (name == kSend && text.size() > kMaxLine) {
    for (int i = 0; i < text.size(); i += kMaxLine) deliver(encode(name, text.mid(i, kMaxLine)));
    return;
  }
  deliver(encode(name, text));
}

void reset() {
  closeSocket();
  retryAfter = {};
}

}  // namespace platform::trace
