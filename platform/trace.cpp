#include "platform/trace.h"

#include <QDir>
#include <QFile>

#include "platform/pathbytes.h"

#include <algorithm>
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

// No viewer: the next attempt a second later. A viewer that did not answer in
// time: the next attempt a few seconds later, so a hung or stopped viewer
// costs the editor one wait in that time, never one per line.
constexpr auto kNoViewerPause = std::chrono::seconds(1);
constexpr auto kHungViewerPause = std::chrono::seconds(5);
constexpr auto kLimit = std::chrono::seconds(2);
constexpr auto kAwakeWait = std::chrono::microseconds(100);

int sock = -1;
Clock::time_point retryAfter{};

enum class Outcome { Done, NoViewer, Broken, TimedOut };

void closeSocket() {
  if (sock >= 0) ::close(sock);
  sock = -1;
}

int msLeft(Clock::time_point deadline) {
  return int(std::max<long long>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
}

// Waits for the events until the deadline; false on a timeout or an error.
bool waitFor(short events, Clock::time_point deadline) {
  pollfd p{sock, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, msLeft(deadline));
    if (r < 0 && errno == EINTR) continue;
    return r > 0 && (p.revents & events);
  }
}

// Connects without blocking. A listener whose queue is full (a stopped or
// hung viewer) answers EAGAIN at once: that is tried again until the deadline.
Outcome connectNow(Clock::time_point deadline) {
  const QString path = socketPath();
  if (path.isEmpty()) return Outcome::NoViewer;
  const QByteArray p = platform::pathToBytes(path);
  sockaddr_un addr{};
  if (size_t(p.size()) >= sizeof addr.sun_path) return Outcome::NoViewer;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
  sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (sock < 0) return Outcome::NoViewer;
  for (;;) {
    if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return Outcome::Done;
    const int e = errno;
    if (e == EINTR) continue;
    if (e == EINPROGRESS) {
      int err = 0;
      socklen_t len = sizeof err;
      if (waitFor(POLLOUT, deadline) && ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
        return Outcome::Done;
      closeSocket();
      return Outcome::TimedOut;
    }
    if (e == EAGAIN) {
      if (Clock::now() >= deadline) break;
      ::usleep(useconds_t(std::min(20, msLeft(deadline)) * 1000));
      continue;
    }
    closeSocket();
    return Outcome::NoViewer;  // no socket, or nobody listening at it
  }
  closeSocket();
  return Outcome::TimedOut;
}

// One message out, one acknowledgement back, before the deadline.
Outcome sendOne(const QByteArray& frame, Clock::time_point deadline) {
  const char* data = frame.constData();
  size_t size = size_t(frame.size());
  // A line goes out at once as a rule: the wait for room is only for a full
  // socket, so a line costs one send and one answer.
  while (size > 0) {
    const ssize_t n = ::send(sock, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return Outcome::Broken;
      if (!waitFor(POLLOUT, deadline)) return Clock::now() >= deadline ? Outcome::TimedOut : Outcome::Broken;
      continue;
    }
    data += n;
    size -= size_t(n);
  }
  // A viewer that is awake answers within microseconds; falling asleep to
  // wait for it costs a wake-up that takes longer than the answer, for every
  // line. So the answer is awaited awake for a moment first.
  const auto awakeUntil = std::min(deadline, Clock::now() + kAwakeWait);
  bool awake = true;
  for (;;) {
    if (!awake && !waitFor(POLLIN, deadline)) return Clock::now() >= deadline ? Outcome::TimedOut : Outcome::Broken;
    char ack = 0;
    const ssize_t n = ::recv(sock, &ack, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      awake = awake && Clock::now() < awakeUntil;
      continue;
    }
    return n == 1 && ack == kAck ? Outcome::Done : Outcome::Broken;
  }
}

void pause(Outcome why) {
  closeSocket();
  retryAfter = Clock::now() + (why == Outcome::TimedOut ? kHungViewerPause : kNoViewerPause);
}

void deliver(const QByteArray& frame) {
  if (sock < 0 && Clock::now() < retryAfter) return;
  // Connecting, sending and the answer share one limit.
  const auto deadline = Clock::now() + kLimit;
  const bool fresh = sock < 0;
  if (fresh) {
    const Outcome c = connectNow(deadline);
    if (c != Outcome::Done) return pause(c);
  }
  Outcome r = sendOne(frame, deadline);
  if (r == Outcome::Done) return;
  // A connection kept from an earlier line may belong to a viewer that has
  // restarted since: one fresh attempt, within what is left of the limit.
  if (r == Outcome::Broken && !fresh) {
    closeSocket();
    const Outcome c = connectNow(deadline);
    if (c != Outcome::Done) return pause(c);
    r = sendOne(frame, deadline);
    if (r == Outcome::Done) return;
  }
  pause(r);
}

// The length of the UTF-8 sequence that starts with byte b (1 for a byte
// that starts none, so that any bytes are cut somewhere).
int sequenceLength(unsigned char b) {
  if (b >= 0xF0 && b <= 0xF4) return 4;
  if (b >= 0xE0) return b <= 0xEF ? 3 : 1;
  if (b >= 0xC2) return 2;
  return 1;
}

}  // namespace

QString socketPath() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty()) return platform::pathFromBytes(runtime) + QStringLiteral("/Orvelle Report");
  const QString dir = QDir::tempPath() + QStringLiteral("/orvelle-") + QString::number(::getuid());
  const QByteArray d = platform::pathToBytes(dir);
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

QList<QByteArray> splitLine(const QByteArray& text) {
  QList<QByteArray> slices;
  const auto* d = reinterpret_cast<const unsigned char*>(text.constData());
  const qsizetype n = text.size();
  qsizetype start = 0, i = 0;
  int chars = 0;
  while (i < n) {
    // One character: its lead byte and the continuation bytes that follow.
    qsizetype end = i + 1;
    const int len = sequenceLength(d[i]);
    while (end < n && end < i + len && (d[end] & 0xC0) == 0x80) ++end;
    if (chars == kMaxLine) {
      slices.append(text.mid(start, i - start));
      start = i;
      chars = 0;
    }
    ++chars;
    i = end;
  }
  slices.append(text.mid(start));
  return slices;
}

void send(const QByteArray& name, const QByteArray& text) {
  if (name == kSend) {
    for (const QByteArray& slice : splitLine(text)) deliver(encode(name, slice));
    return;
  }
  deliver(encode(name, text));
}

bool wanted() { return sock >= 0 || Clock::now() >= retryAfter; }

bool listening() {
  if (sock >= 0) return true;
  if (Clock::now() < retryAfter) return false;
  const Outcome c = connectNow(Clock::now() + kLimit);
  if (c != Outcome::Done) {
    pause(c);
    return false;
  }
  return true;
}

void reset() {
  closeSocket();
  retryAfter = {};
}

}  // namespace platform::trace
