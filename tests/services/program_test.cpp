// The real program's start: settings written on a first start, only AppPath
// on the next, and the start's trace lines in order at a listening viewer.
#include <gtest/gtest.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <random>
#include <thread>
#include <unistd.h>

#include "platform/trace.h"
#include "testsupport.h"

namespace {

struct StartRun {
  testsupport::RunResult result;
  QList<QByteArray> lines;
};

// The unattended start over a data file that names no files, so that the
// program ends by itself after the start: its arguments and environment.
struct EmptyUpdate {
  QStringList args;
  QStringList env;  // NAME=value
};
EmptyUpdate emptyUpdate(const QString& home, const QString& runtime) {
  QDir().mkpath(runtime);
  QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QString data = home + QStringLiteral("/empty-update.ini");
  EXPECT_TRUE(testsupport::writeFile(data, "[Files]\r\nCount=0\r\n"));
  return {{QStringLiteral("/I=") + data, QStringLiteral("/A=TRUE")},
          {QStringLiteral("ORVELLE_HOME=") + home, QStringLiteral("XDG_RUNTIME_DIR=") + runtime,
           QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("ORVELLE_AUTO_ANSWER=1")}};
}

// Starts bin/Orvelle's unattended start; collects the trace lines meanwhile.
StartRun startOrvelle(const QString& home, const QString& runtime) {
  const EmptyUpdate update = emptyUpdate(home, runtime);
  const QString socket = runtime + QStringLiteral("/Orvelle Report");
  QLocalServer::removeServer(socket);
  QLocalServer server;
  server.setSocketOptions(QLocalServer::UserAccessOption);
  EXPECT_TRUE(server.listen(socket));

  StartRun run;
  std::atomic<bool> done{false};
  std::thread t([&] {
    run.result = testsupport::run(testsupport::binDir() + QStringLiteral("/Orvelle"), update.args, QByteArray(), 60000,
                                  update.env);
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

// The hidden files of a settings folder: temporary files of the hive and the
// user's own files that look like them.
QStringList hiddenNames(const QString& folder) {
  QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  names.erase(std::remove_if(names.begin(), names.end(), [](const QString& n) { return !n.startsWith(QLatin1Char('.')); }),
              names.end());
  names.sort();
  return names;
}

// Starts kill -9'd at random moments, one of them at the very moment the
// settings file is replaced: each leaves all the settings or none, and the
// next start clears what the killed ones left, and nothing of the user's.
TEST(Program, KilledFirstStartsLeaveAllSettingsOrNone) {
  const QString home = testsupport::makeTempDir(QStringLiteral("killed start"));
  const QString runtime = testsupport::makeTempDir(QStringLiteral("run"));
  const QString registry = home + QStringLiteral("/registry");
  const QString hive = registry + QStringLiteral("/HKEY_CURRENT_USER.reg");
  const EmptyUpdate update = emptyUpdate(home, runtime);
  const QStringList& args = update.args;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const QString& e : update.env) env.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
  const QString orvelle = testsupport::binDir() + QStringLiteral("/Orvelle");
  const auto start = [&](const QString& program, const QStringList& arguments, int killAfterMs) {
    emptyUpdate(home, runtime);  // a finished run deleted its data file
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    EXPECT_TRUE(p.waitForStarted());
    if (killAfterMs >= 0) {
      QThread::usleep(ulong(killAfterMs) * 1000);
      p.kill();
    }
    EXPECT_TRUE(p.waitForFinished(60000));
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  };
  // All the settings of a first start, or none.
  const auto wholeOrNone = [&] {
    if (!QFile::exists(hive)) return true;
    return testsupport::readFile(hive).count("\"=") == 124;
  };

  // The user's own files beside the settings: names like a temporary file's.
  ASSERT_TRUE(QDir().mkpath(registry));
  const QByteArray notes = "which settings I changed\n";
  ASSERT_TRUE(testsupport::writeFile(registry + QStringLiteral("/.HKEY_CURRENT_USER.reg.notes"), notes));
  ASSERT_TRUE(testsupport::writeFile(registry + QStringLiteral("/.HKEY_CURRENT_USER.reg.backup"), notes));
  // A copy of the settings themselves, under a name like a temporary file's of old.
  const QByteArray copy = "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Orvelle]\n\"Version\"=dword:01315877\n";
  ASSERT_TRUE(testsupport::writeFile(registry + QStringLiteral("/.HKEY_CURRENT_USER.reg.before"), copy));
  ASSERT_TRUE(testsupport::writeFile(home + QStringLiteral("/kept.reg"), "REGEDIT4\n"));
  ASSERT_EQ(::symlink("../kept.reg", QFile::encodeName(registry + QStringLiteral("/.HKEY_CURRENT_USER.reg.Link12")).constData()), 0);
  const QStringList usersOwn = hiddenNames(registry);

  // Killed when its settings file is about to take its name: what it wrote
  // stays beside the settings, whole.
  if (testsupport::run(QStringLiteral("strace"), {QStringLiteral("-V")}).exitCode == 0) {
    EXPECT_EQ(start(QStringLiteral("strace"),
                    QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                QStringLiteral("-e"), QStringLiteral("trace=rename,renameat,renameat2"),
                                QStringLiteral("-e"), QStringLiteral("inject=rename,renameat,renameat2:signal=KILL"), orvelle} +
                        args,
                    -1),
              -1);  // strace ends as its tracee did: killed
    EXPECT_FALSE(QFile::exists(hive));
    const QStringList left = hiddenNames(registry);
    ASSERT_EQ(left.size(), usersOwn.size() + 1) << left.join(QLatin1Char(' ')).toStdString();
    for (const QString& name : left) {
      if (usersOwn.contains(name)) continue;
      EXPECT_EQ(testsupport::readFile(registry + QLatin1Char('/') + name).count("\"="), 124) << name.toStdString();
    }
  }

  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 10; ++round) {
    const int ms = int(random() % 500);
    SCOPED_TRACE(QStringLiteral("killed after %1 ms").arg(ms).toStdString());
    QFile::remove(hive);  // each a first start
    start(orvelle, args, ms);
    EXPECT_TRUE(wholeOrNone());
  }

  QFile::remove(hive);
  ASSERT_EQ(start(orvelle, args, -1), 0);
  EXPECT_EQ(hiddenNames(registry).join(QLatin1Char(' ')).toStdString(), usersOwn.join(QLatin1Char(' ')).toStdString());
  EXPECT_EQ(testsupport::readFile(registry + QStringLiteral("/.HKEY_CURRENT_USER.reg.notes")), notes);
  EXPECT_EQ(testsupport::readFile(registry + QStringLiteral("/.HKEY_CURRENT_USER.reg.backup")), notes);
  EXPECT_EQ(testsupport::readFile(registry + QStringLiteral("/.HKEY_CURRENT_USER.reg.before")), copy);
  EXPECT_EQ(QFileInfo(registry + QStringLiteral("/.HKEY_CURRENT_USER.reg.Link12")).symLinkTarget(),
            QFileInfo(home + QStringLiteral("/kept.reg")).absoluteFilePath());
  EXPECT_EQ(testsupport::readFile(hive).count("\"="), 124);
}

}  // namespace
