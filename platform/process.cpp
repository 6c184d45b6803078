/*
 * Starts child programs with posix_spawnp from argument vectors built from each string's bytes, so
 * no shell ever runs. startAndWait blocks in waitpid until the child ends and returns its exit
 * code. startDetached hands that wait to a detached thread. splitArguments turns one text into
 * such an argument list by quoting rules.
 */
#include "platform/process.h"

#include "platform/pathbytes.h"

#include <QFile>
#include <QProcess>

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

extern char** environ;

namespace platform::process {

namespace {
// posix_spawnp with an argument vector: the program never sees a shell.
pid_t spawn(const QString& program, const QStringList& args) {
  if (program.isEmpty()) return -1;
  // store owns the bytes that argv points into, so it must outlive the posix_spawnp call.
  std::vector<QByteArray> store;
  store.reserve(size_t(args.size()) + 1);
  store.push_back(platform::pathToBytes(program));
  for (const QString& a : args) store.push_back(platform::pathToBytes(a));
  std::vector<char*> argv;
  for (QByteArray& s : store) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH for argv[0], and the child inherits this process's environment.
  const int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  return rc == 0 ? pid : -1;
}
}  // namespace

int startAndWait(const QString& program, const QStringList& args) {
  const pid_t pid = spawn(program, args);
  if (pid < 0) return -1;
  int status = 0;
  // An interrupted wait (EINTR) is retried. Any other error returns -1 without an exit code.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) {
    // posix_spawnp reports a missing program as exit code 127 of the child.
    return WEXITSTATUS(status);
  }
  // A child ended by a signal has no exit code and gives -1, the same as a failed start.
  return -1;
}

bool startDetached(const QString& program, const QStringList& args) {
  // Spawned like every other start (paths as their bytes, no shell); a thread
  // of its own reaps the child, so no zombie stays behind.
  const pid_t pid = spawn(program, args);
  if (pid < 0) return false;
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

QStringList splitArguments(const QString& text) {
  QStringList out;
  QString cur;
  // have marks that an argument has begun, so a quoted empty text such as "" still gives one empty
  // argument.
  bool have = false;
  // Example: a "b c" 'd\e' gives three arguments: a, then b c, then d\e.
  enum { Plain, Single, Double } mode = Plain;
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    switch (mode) {
      case Plain:
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
          if (have) out << cur;
          cur.clear();
          have = false;
        } else if (c == QLatin1Char('\'')) {
          mode = Single;
          have = true;
        } else if (c == QLatin1Char('"')) {
          mode = Double;
          have = true;
        } else if (c == QLatin1Char('\\') && i + 1 < text.size()) {
          cur += text.at(++i);
          have = true;
        } else {
          cur += c;
          have = true;
        }
        break;
      case Single:
        if (c == QLatin1Char('\'')) mode = Plain;
        else cur += c;
        break;
      case Double:
        if (c == QLatin1Char('"')) {
          mode = Plain;
        } else if (c == QLatin1Char('\\') && i + 1 < text.size() &&
                   QStringLiteral("\"\\$`").contains(text.at(i + 1))) {
          cur += text.at(++i);
        } else {
          cur += c;
        }
        break;
    }
  }
  // An unclosed quote is not an error: what was gathered becomes the last argument.
  if (have) out << cur;
  return out;
}

}  // namespace platform::process
