// tagdump over a file that changes under it: the picture's body is read
// from the file only when its frame is dumped; a file changed (or made
// unreadable) between the look and that read gets a line that says so, the
// files after it are dumped all the same, and nothing aborts.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "tagtest.h"
#include "testsupport.h"

using namespace tagtest;

namespace {

// A tag with a title and a picture large enough to stay in the file until
// it is dumped, the picture's frame header at `apicAt`.
std::string withPicture(int64_t* apicAt) {
  const std::string title = frame3("TIT2", std::string("\0Title", 6));
  std::string picture = std::string("\0image/png\0\3\0", 13);
  for (int i = 0; i < 10000; ++i) picture += char(i * 7);
  *apicAt = 10 + int64_t(title.size());
  return tag(3, 0, title + frame3("APIC", picture)) + audio();
}

bool haveStrace() { return testsupport::run(QStringLiteral("strace"), {QStringLiteral("-V")}).exitCode == 0; }

struct Dumped {
  int exitCode = -1;
  bool normalExit = false;
  QByteArray out, err;
};

// Runs tagdump over `files` under strace, which acts at the second open of
// the first file (the read of the picture's body): `inject` is strace's
// action; with a stop, `whileStopped` runs while tagdump waits there.
Dumped dumpActingAtBodyRead(const QStringList& files, const QString& inject,
                            const std::function<void()>& whileStopped = {}) {
  const QString log = dir() + QStringLiteral("/strace-tagdump.log");
  QFile::remove(log);
  QProcess p;
  p.start(QStringLiteral("strace"),
          QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), log, QStringLiteral("-P"),
                      files.first(), QStringLiteral("-e"), QStringLiteral("trace=openat"), QStringLiteral("-e"),
                      QStringLiteral("inject=openat:") + inject + QStringLiteral(":when=2"),
                      testsupport::binDir() + QStringLiteral("/tagdump")} +
              files);
  EXPECT_TRUE(p.waitForStarted());
  if (whileStopped) {
    // A watchdog, not a timer: the stop comes at the second open.
    qint64 pid = 0;
    for (int i = 0; i < 3000 && pid == 0; ++i) {
      const QByteArray text = testsupport::readFile(log);
      if (text.contains("stopped by SIGSTOP")) pid = text.left(text.indexOf(' ')).toLongLong();
      else QThread::msleep(10);
    }
    EXPECT_GT(pid, 0) << testsupport::readFile(log).constData();
    if (pid > 0) {
      whileStopped();
      ::kill(pid_t(pid), SIGCONT);
    }
  }
  EXPECT_TRUE(p.waitForFinished(60000));
  Dumped d;
  d.normalExit = p.exitStatus() == QProcess::NormalExit;
  d.exitCode = p.exitCode();
  d.out = p.readAllStandardOutput();
  d.err = p.readAllStandardError();
  return d;
}

TEST(Tagdump, AFileChangedUnderItIsToldAndTheNextIsDumped) {
  if (!haveStrace()) GTEST_SKIP() << "no strace";
  int64_t apicAt = 0;
  const std::string bytes = withPicture(&apicAt);
  const QString other = put(QStringLiteral("other ä.mp3"), bytes);
  const struct {
    const char* what;
    QString inject;
    bool stop;
    const char* reason;
  } cases[] = {
      // Another program rewrote the tag in place meanwhile (a repair puts other bytes there).
      {"changed in place", QStringLiteral("signal=STOP"), true, "changed on disk since it was read"},
      // The file is gone when its body is read.
      {"gone", QStringLiteral("error=ENOENT"), false, "file not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString changing = put(QStringLiteral("changing ") + QLatin1String(c.what) + QStringLiteral(".mp3"), bytes);
    const std::function<void()> repair = [&] {
      const int fd = ::open(QFile::encodeName(changing).constData(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, "PRIV", 4, apicAt), 4);
      ::close(fd);
    };
    const Dumped d = dumpActingAtBodyRead({changing, other}, c.inject, c.stop ? repair : std::function<void()>());
    EXPECT_TRUE(d.normalExit);
    EXPECT_FALSE(d.err.contains("terminate called")) << d.err.constData();
    EXPECT_EQ(d.exitCode, 1) << d.err.constData();
    const QList<QByteArray> lines = d.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << d.out.constData();
    EXPECT_TRUE(lines[0].contains(QFile::encodeName(changing))) << lines[0].constData();
    EXPECT_TRUE(lines[0].contains(QByteArray("\"error\": \"") + c.reason + '"')) << lines[0].constData();
    EXPECT_TRUE(lines[1].contains("\"APIC\"")) << lines[1].constData();
    EXPECT_FALSE(lines[1].contains("\"error\"")) << lines[1].constData();
  }
}

}  // namespace
