#include <QHash>
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/trace.h"

namespace testsupport {

ScriptedDialogs::ScriptedDialogs() { platform::setDialogHandler(this); }
ScriptedDialogs::~ScriptedDialogs() { platform::setDialogHandler(nullptr); }

int ScriptedDialogs::messageBox(const platform::MessageBoxRequest& r) {
  messages.push_back(r);
  // With no answer queued, the style's default button is returned.
  if (messageAnswers_.empty()) return platform::defaultButton(r.style);
  // Answers are used first in, first out, one per request.
  const int a = messageAnswers_.front();
  messageAnswers_.erase(messageAnswers_.begin());
  return a;
}

std::optional<QString> ScriptedDialogs::inputBox(const platform::InputBoxRequest& r) {
  inputs.push_back(r);
  // An empty queue answers nullopt, not an empty string.
  if (inputAnswers_.empty()) return std::nullopt;
  auto a = inputAnswers_.front();
  inputAnswers_.erase(inputAnswers_.begin());
  return a;
}

QString ScriptedDialogs::fileDialog(const platform::FileDialogRequest& r) {
  files.push_back(r);
  if (fileAnswers_.empty()) return QString();
  const QString a = fileAnswers_.front();
  fileAnswers_.erase(fileAnswers_.begin());
  return a;
}

QString makeTempDir(const QString& name) {
  // One counter for the whole process, so two calls with "album" give "album-1" and "album-2".
  static int counter = 0;
  const QString root = QString::fromLocal8Bit(qgetenv("ORVELLE_TEST_TMP"));
  const QString base = root.isEmpty() ? QDir::tempPath() : root;
  const QString dir = base + QStringLiteral("/%1-%2").arg(name).arg(++counter);
  // A folder of the same name left from before is removed, so each test starts empty.
  QDir(dir).removeRecursively();
  QDir().mkpath(dir);
  return dir;
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  // A missing or unreadable file reads as empty, just like an empty file.
  if (!f.open(QIODevice::ReadOnly)) return QByteArray();
  return f.readAll();
}

// Rejoins calls strace split between two lines. For example, "12 read(3,  <unfinished ...>"
// followed by "12 <... read resumed>"ab", 2) = 2" becomes "12 read(3, "ab", 2) = 2".
QList<QByteArray> straceCalls(const QString& path) {
  static const QByteArray kUnfinished = " <unfinished ...>";
  QHash<QByteArray, QByteArray> begun;  // by thread id
  QList<QByteArray> calls;
  for (const QByteArray& line : readFile(path).split('\n')) {
    const qsizetype space = line.indexOf(' ');
    // The first word is the thread id, so two threads can each have a call pending.
    const QByteArray pid = space > 0 ? line.left(space) : QByteArray();
    if (line.endsWith(kUnfinished)) {
      begun.insert(pid, line.left(line.size() - kUnfinished.size()));
      continue;
    }
    const qsizetype resumed = line.indexOf(" resumed>");
    // A resumed line with no pending start for its thread is kept as it stands.
    if (resumed > 0 && line.indexOf("<... ") > 0 && begun.contains(pid)) {
      calls << begun.take(pid) + line.mid(resumed + 9);
      continue;
    }
    calls << line;
  }
  return calls;
}

bool writeFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  // A short write counts as failure.
  return f.write(data) == data.size();
}

QStringList hiddenFilesBelow(const QString& folder, const QString& pattern) {
  QStringList found;
  QDirIterator it(folder, {pattern}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) found << it.next();
  // Sorted, so results do not depend on directory order.
  found.sort();
  return found;
}

RunResult run(const QString& program, const QStringList& args, const QByteArray& input, int timeoutMs,
              const QStringList& extraEnv) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Each "KEY=value" entry splits at its first '=' and overrides the inherited value.
  for (const QString& kv : extraEnv) {
    const int eq = kv.indexOf(QLatin1Char('='));
    env.insert(kv.left(eq), kv.mid(eq + 1));
  }
  p.setProcessEnvironment(env);
  p.start(program, args);
  RunResult r;
  // A program that never starts returns a default RunResult.
  if (!p.waitForStarted(10000)) return r;
  if (!input.isEmpty()) p.write(input);
  // Stdin is closed even with no input, so a program reading to end of input does not wait
  // forever.
  p.closeWriteChannel();
  // On timeout the process is killed and err is "timeout".
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    r.err = "timeout";
    return r;
  }
  // A crash gives -1, so it never passes for exit code 0.
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  return r;
}

RunResult python(const QString& script, const QStringList& args, const QByteArray& input) {
  // Debian's interpreter: the one that has python3-mutagen, whatever PATH says.
  return run(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args, input);
}

TraceListener::TraceListener() {
  path_ = QFile::encodeName(platform::trace::socketPath());
  ::unlink(path_.constData());
  server_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path_.constData(), sizeof(addr.sun_path) - 1);
  EXPECT_EQ(::bind(server_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  EXPECT_EQ(::listen(server_, 4), 0);
  platform::trace::reset();
  // The thread starts only once the socket listens.
  thread_ = std::thread([this] { run(); });
}

TraceListener::~TraceListener() {
  stop_ = true;
  // The thread checks stop_ after each poll of at most 20 ms.
  thread_.join();
  ::close(server_);
  ::unlink(path_.constData());
  platform::trace::reset();
}

QStringList TraceListener::Lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy taken under the lock, safe to read while the thread appends.
  return lines_;
}

void TraceListener::OnLine(std::function<void(const QString&)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The hook is called on the listener thread.
  hook_ = std::move(hook);
}

void TraceListener::run() {
  // One decoder per connection, since a message may arrive split across reads.
  std::map<int, platform::trace::Decoder> clients;  // one decoder per connection
  while (!stop_) {
    // Rebuilt each turn: the listening socket at index 0, then every open client.
    std::vector<pollfd> fds{{server_, POLLIN, 0}};
    for (const auto& [fd, decoder] : clients) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      const int fd = ::accept(server_, nullptr, nullptr);
      // Creates an empty decoder for the new connection.
      if (fd >= 0) clients[fd];
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char chunk[4096];
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof(chunk));
      // End of stream or an error closes the connection and drops its decoder.
      if (n <= 0) {
        ::close(fds[i].fd);
        clients.erase(fds[i].fd);
        continue;
      }
      platform::trace::Decoder& decoder = clients[fds[i].fd];
      decoder.feed(QByteArray(chunk, int(n)));
      QByteArray name, text;
      while (decoder.next(&name, &text)) {
        std::function<void(const QString&)> hook;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (name == platform::trace::kSend) lines_.append(QString::fromUtf8(text));
          // Copied under the lock and called outside it, so a hook may call Lines or OnLine.
          hook = hook_;
        }
        if (hook && name == platform::trace::kSend) hook(QString::fromUtf8(text));
        // Every decoded message, of any name, is answered with one kAck byte.
        const char ack = platform::trace::kAck;
        (void)::write(fds[i].fd, &ack, 1);
      }
    }
  }
  // Connections still open at stop are closed here.
  for (const auto& [fd, decoder] : clients) ::close(fd);
}

QString sourceDir() { return QStringLiteral(ORVELLE_SOURCE_DIR); }
QString binDir() { return QStringLiteral(ORVELLE_BIN_DIR); }

int inChildAs(bool asUser, uid_t user, gid_t group, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (asUser) {
      const gid_t groups[] = {group};
      // The groups and group id are changed before the user id, because once setuid drops root
      // they can no longer be changed; exit code 90 marks that failure.
      if (::setgroups(1, groups) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(90);
    }
    ::_exit(body());
  }
  int status = 0;
  // Returns -1 when the child cannot be waited on or did not exit normally; otherwise the low 8
  // bits of body's result.
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace testsupport
