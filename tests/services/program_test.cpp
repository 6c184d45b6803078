// The real program's start: settings written on a first start, only AppPath
// on the next, and the start's trace lines in order at a listening viewer.
#include <gtest/gtest.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <atomic>
#include <thread>

#include "platform/trace.h"
#include "testsupport.h"

namespace {

struct StartRun {
  testsupport::RunResult result;
  QList<QByteArray> lines;
};

// Starts bin/Orvelle with a data file that names no files, so the program ends
// by itself after the start; collects the trace lines meanwhile.
StartRun startOrvelle(const QString& home, const QString& runtime) {
  QDir().mkpath(runtime);
  QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QString socket = runtime + QStringLiteral("/Orvelle Report");
  QLocalServer::removeServer(socket);
  QLocalServer server;
  server.setSocketOptions(QLocalServer::UserAccessOption);
  EXPECT_TRUE(server.listen(socket));
  const QString data = home + QStringLiteral("/empty-update.ini");
  testsupport::writeFile(data, "[Files]\r\nCount=0\r\n");

  StartRun run;
  std::atomic<bool> done{false};
  std::thread t([&] {
    run.result = testsupport::run(testsupport::binDir() + QStringLiteral("/Orvelle"),
                                  {QStringLiteral("/I=") + data, QStringLiteral("/A=TRUE")}, QByteArray(), 60000,
                                  {QStringLiteral("ORVELLE_HOME=") + home, QStringLiteral("XDG_RUNTIME_DIR=") + runtime,
                                   QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("ORVELLE_AUTO_ANSWER=1")});
    done = true;
  });
  QList<QLocalSocket*> sockets;
  QList<platform::trace::Decoder> decoders;
  while (!done) {
    if (server.waitForNewConnection(10)) {
      sockets << server.nextPendingConnection();
      decoders << platform::trace::Decoder();
    }
    for (int i = 0; i < sockets.size(); ++i) {
      if (!sockets[i]->waitForReadyRead(10)) continue;
      decoders[i].feed(sockets[i]->readAll());
      QByteArray name, text;
      while (decoders[i].next(&name, &text)) {
        run.lines << text;
        sockets[i]->write(QByteArray(1, platform::trace::kAck));
        sockets[i]->flush();
      }
    }
  }
  t.join();
  return run;
}

TEST(Program, FirstAndSecondStart) {
  const QString home = testsupport::makeTempDir(QStringLiteral("home"));
  const QString runtime = testsupport::makeTempDir(QStringLiteral("run"));
  const QString hive = home + QStringLiteral("/registry/HKEY_CURRENT_USER.reg");

  const StartRun first = startOrvelle(home, runtime);
  ASSERT_EQ(first.result.exitCode, 0) << first.result.err.constData();
  ASSERT_GE(first.lines.size(), 6);
  EXPECT_EQ(first.lines.mid(0, 5),
            (QList<QByteArray>{"modBase.main: Checking Reg Settings", "modBase.main: Writing Reg Settings",
                               "modBase.main: Checking App Path", "modBase.main: Preparing Genres",
                               "modBase.main: Checking Command Line"}));
  EXPECT_TRUE(first.lines[5].startsWith("/I=")) << first.lines[5].constData();
  EXPECT_FALSE(first.lines.contains("modBase.main: Loading Form"));
  const QByteArray afterFirst = testsupport::readFile(hive);
  EXPECT_EQ(afterFirst.count("\"="), 124);
  EXPECT_TRUE(afterFirst.contains("\"AppPath\"=\"" + (testsupport::binDir() + QStringLiteral("/Orvelle")).toUtf8() + "\""));

  // The second start rewrites AppPath only (with the same text, so the file is the same).
  const StartRun second = startOrvelle(home, runtime);
  ASSERT_EQ(second.result.exitCode, 0);
  EXPECT_FALSE(second.lines.contains("modBase.main: Writing Reg Settings"));
  EXPECT_EQ(testsupport::readFile(hive), afterFirst);
}

}  // namespace
