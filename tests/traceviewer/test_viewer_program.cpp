// The viewer as a program: it starts headless and answers on the channel;
// and with the tag editor started, the editor's start lines arrive in order.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <atomic>
#include <sys/stat.h>
#include <thread>

#include "platform/registry.h"
#include "platform/trace.h"
#include "traceviewer/ProtoKvInfo.h"
#include "viewer_test_support.h"

namespace {

// Runs the built viewer and tag editor binaries, found in the folder given by ORVELLE_BIN_DIR, as
// child processes. One test checks the headless viewer's socket, its acknowledgements and its exit
// on a signal. The other checks that the editor's first start lines reach an in-process viewer
// window in order.
const QString kBinDir = QStringLiteral(ORVELLE_BIN_DIR);

// Tries terminate first and allows 3 s, then kill with another 3 s; it returns at once when the
// process has already stopped, so a second call is harmless.
void stop(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (!process.waitForFinished(3000)) {
    process.kill();
    process.waitForFinished(3000);
  }
}

TEST(ViewerProgram, StartsHeadlessAndAnswersOnTheChannel) {
  const QString program = kBinDir + QStringLiteral("/OrvelleReport");
  ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
  QProcess viewer;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  viewer.setProcessEnvironment(env);
  viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  viewer.start(program, {});
  ASSERT_TRUE(viewer.waitForStarted(5000));

  const QString path = platform::trace::socketPath();
  // The socket file appears only once the viewer listens, so it is the readiness signal.
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(path); }, 10000)) << "the viewer never listened";
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // No group or other permission bits may be set: only the owner can connect.
  EXPECT_EQ(st.st_mode & 077, 0u);

  // A raw client gets one answer per message.
  QLocalSocket client;
  client.connectToServer(path);
  ASSERT_TRUE(client.waitForConnected(3000));
  // Both messages go in one write, so the viewer must split one read into two messages and
  // acknowledge each.
  client.write(platform::trace::encode(platform::trace::kSend, "hello") +
               platform::trace::encode(platform::trace::kSend, "again"));
  client.flush();
  QByteArray acks;
  // Bytes accumulate across polls because the two acknowledgements may come in separate reads.
  ASSERT_TRUE(waitUntil([&] {
    client.waitForReadyRead(50);
    acks += client.readAll();
    return acks.size() >= 2;
  }));
  EXPECT_EQ(acks, QByteArray(2, platform::trace::kAck));
  client.abort();
  EXPECT_EQ(viewer.state(), QProcess::Running);

  // Ended by a signal, it closes like a window: socket gone, placement kept.
  viewer.terminate();
  ASSERT_TRUE(viewer.waitForFinished(5000));
  // A normal exit, not death by the signal, is required before checking that the socket is gone
  // and that the Width value was stored.
  EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
  EXPECT_FALSE(QFileInfo::exists(path));
  platform::reg::Value width;
  EXPECT_EQ(platform::reg::queryValue(QStringLiteral("HKEY_CURRENT_USER"),
                                      QStringLiteral("Software\\Tovrik\\Cantora\\1.0\\Applications\\OrvelleReport"),
                                      QStringLiteral("Width"), &width),
            platform::reg::kOk);
  stop(viewer);
}

// The lines the editor's start sends first, in this order, on a first start
// without arguments.
const char* const kStartLines[] = {
    "modBase.main: Checking Reg Settings", "modBase.main: Writing Reg Settings",
    "modBase.main: Checking App Path",     "modBase.main: Preparing Genres",
    "modBase.main: Checking Command Line", "modBase.main: Loading Form",
};

TEST(ViewerProgram, TheEditorsStartLinesReachTheSavedLog) {
  const QString editor = kBinDir + QStringLiteral("/Orvelle");
  ASSERT_TRUE(QFileInfo(editor).isExecutable()) << "the tag editor is not built: " << editor.toStdString();

  ScriptedDialogs dialogs;
  TFormKvReport viewer;
  viewer.show();
  // Listening is confirmed before the editor starts, so no start line is sent before a receiver
  // exists.
  ASSERT_TRUE(viewer.Receiver()->IsListening());

  QTemporaryDir home;
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // A fresh home folder makes each run a first start, which the expected lines depend on.
  env.insert(QStringLiteral("ORVELLE_HOME"), home.path());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  process.setProcessEnvironment(env);
  process.setWorkingDirectory(home.path());
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.start(editor, {});
  ASSERT_TRUE(process.waitForStarted(5000));

  // The editor stays open with its main window: wait for the last start line.
  const bool arrived = waitUntil(
      [&] { return viewer.LogText().contains("modBase.main: Loading Form"); }, 20000);
  // The editor stays running, so it is stopped whether the last line came or the 20 s ran out.
  stop(process);

  dialogs.fileAnswers = {home.filePath(QStringLiteral("start.log"))};
  viewer.ActionSaveExecute();
  const QByteArray log = readAll(home.filePath(QStringLiteral("start.log")));
  // The log goes into the failure message so a timeout shows which lines did arrive.
  EXPECT_TRUE(arrived) << log.toStdString();

  const QList<QByteArray> lines = log.split('\n');
  QList<QByteArray> trimmed;
  // Saved lines end in CR LF; splitting on LF leaves a CR to drop on each line and an empty
  // element after the last break.
  for (QByteArray line : lines) trimmed.append(line.endsWith('\r') ? line.chopped(1) : line);
  ASSERT_GE(trimmed.size(), qsizetype(std::size(kStartLines)));
  for (size_t i = 0; i < std::size(kStartLines); ++i) EXPECT_EQ(trimmed[qsizetype(i)], QByteArray(kStartLines[i])) << i;
}

}  // namespace
