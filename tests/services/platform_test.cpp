// The parts of our platform layer that the rest trusts blindly.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <sys/stat.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/files.h"
#include "platform/pathbytes.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/trace.h"
#include "services/clsCommandLine.h"
#include "services/modBase.h"
#include "services/modReport.h"
#include "services/startup.h"
#include "testsupport.h"

namespace {

namespace files = platform::files;

TEST(Files, RenameNeverReplaces) {
  const QString d = testsupport::makeTempDir(QStringLiteral("ren"));
  testsupport::writeFile(d + QStringLiteral("/a"), "A");
  testsupport::writeFile(d + QStringLiteral("/b"), "B");
  QDir().mkpath(d + QStringLiteral("/dir1"));
  QDir().mkpath(d + QStringLiteral("/dir2"));
  EXPECT_EQ(files::renameNoReplace(d + QStringLiteral("/a"), d + QStringLiteral("/b")), EEXIST);
  EXPECT_EQ(testsupport::readFile(d + QStringLiteral("/b")), "B");
  EXPECT_EQ(files::renameNoReplace(d + QStringLiteral("/dir1"), d + QStringLiteral("/dir2")), EEXIST);
  EXPECT_EQ(files::renameNoReplace(d + QStringLiteral("/a"), d + QStringLiteral("/c")), 0);
  EXPECT_EQ(testsupport::readFile(d + QStringLiteral("/c")), "A");
  EXPECT_FALSE(QFile::exists(d + QStringLiteral("/a")));
}

TEST(Files, ExclusiveTempAndReadOnly) {
  const QString d = testsupport::makeTempDir(QStringLiteral("tmp"));
  const QString t = files::makeTempFile();
  ASSERT_FALSE(t.isEmpty());
  EXPECT_TRUE(QFileInfo(t).fileName().startsWith(QStringLiteral("ID3")));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(t).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  QFile::remove(t);

  const QString f = d + QStringLiteral("/x");
  testsupport::writeFile(f, "1");
  EXPECT_LT(files::createExclusive(f), 0);  // never opens what exists
  QFile::link(f, d + QStringLiteral("/link"));
  EXPECT_LT(files::createExclusive(d + QStringLiteral("/link")), 0);
  EXPECT_FALSE(files::isReadOnly(f));
  ASSERT_TRUE(files::setReadOnly(f, true));
  EXPECT_TRUE(files::isReadOnly(f));  // by mode bits, even for root
  EXPECT_EQ(files::removeFile(f), EACCES);
  EXPECT_TRUE(QFile::exists(f));
  // Removing a link removes the link, never its target.
  EXPECT_EQ(files::removeFile(d + QStringLiteral("/link")), 0);
  EXPECT_TRUE(QFile::exists(f));
  EXPECT_EQ(files::removeFile(f, true), 0);

  EXPECT_TRUE(files::atomicWrite(d + QStringLiteral("/w"), "new"));
  EXPECT_EQ(testsupport::readFile(d + QStringLiteral("/w")), "new");
  EXPECT_EQ(QDir(d).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(Process, ArgumentsNeverMeetAShell) {
  EXPECT_EQ(platform::process::splitArguments(QStringLiteral("-a \"%P\" 'x y' b\\ c \"q\\\"uote\" $(rm -rf /)")),
            (QStringList{"-a", "%P", "x y", "b c", "q\"uote", "$(rm", "-rf", "/)"}));
  const QString d = testsupport::makeTempDir(QStringLiteral("proc"));
  const QString out = d + QStringLiteral("/out");
  const QString weird = QStringLiteral("a b \"c\" $(touch %1/pwned) ; `x`").arg(d);
  EXPECT_EQ(platform::process::startAndWait(QStringLiteral("python3"),
                                            {QStringLiteral("-c"),
                                             QStringLiteral("import sys; open(sys.argv[1],'w').write(repr(sys.argv[2:]))"),
                                             out, weird}),
            0);
  EXPECT_EQ(testsupport::readFile(out), ("['" + weird.toUtf8() + "']"));
  EXPECT_FALSE(QFile::exists(d + QStringLiteral("/pwned")));
  EXPECT_EQ(platform::process::startAndWait(QStringLiteral("/nonexistent/program"), {}), -1);
  ExecuteAndWait(QStringLiteral("/nonexistent/program"), {});  // returns at once
}

// A minimal trace viewer: collects every line, answers each message.
class Listener {
 public:
  Listener() {
    platform::trace::reset();
    QLocalServer::removeServer(platform::trace::socketPath());
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    EXPECT_TRUE(server_.listen(platform::trace::socketPath()));
  }
  ~Listener() { platform::trace::reset(); }

  // Runs `work` on a thread (the sender blocks for answers) while this thread serves.
  QList<QByteArray> serve(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      work();
      done = true;
    });
    QLocalSocket* s = nullptr;
    platform::trace::Decoder dec;
    while (!done) {
      if (!s && server_.waitForNewConnection(20)) s = server_.nextPendingConnection();
      if (s && s->waitForReadyRead(20)) {
        dec.feed(s->readAll());
        QByteArray name, text;
        while (dec.next(&name, &text)) {
          lines_ << name + ':' + text;
          s->write(QByteArray(1, platform::trace::kAck));
          s->flush();
        }
      }
    }
    t.join();
    return lines_;
  }

 private:
  QLocalServer server_;
  QList<QByteArray> lines_;
};

TEST(Trace, StartLinesArriveInOrder) {
  // The lines of a first start: no settings yet, whatever ran before in this process.
  QFile::remove(platform::reg::hiveFile(QStringLiteral("HKEY_CURRENT_USER")));
  Listener l;
  const auto lines = l.serve([] {
    PrepareSettingsAndTables();
    SendReport(QStringLiteral("modBase.main: Checking Command Line"));
    clsCommandLine cl;
    cl.Resolve({QStringLiteral("/P=/music")});
    SendReport(QString(600, QLatin1Char('x')));
  });
  ASSERT_GE(lines.size(), 6);
  EXPECT_EQ(lines[0], "KvReport_Send:modBase.main: Checking Reg Settings");
  EXPECT_EQ(lines[1], "KvReport_Send:modBase.main: Writing Reg Settings");
  EXPECT_EQ(lines[2], "KvReport_Send:modBase.main: Checking App Path");
  EXPECT_EQ(lines[3], "KvReport_Send:modBase.main: Preparing Genres");
  EXPECT_EQ(lines[4], "KvReport_Send:modBase.main: Checking Command Line");
  EXPECT_EQ(lines[5], "KvReport_Send:/P=/music");
  // A long text arrives whole, in pieces of at most 254 characters.
  ASSERT_EQ(lines.size(), 9);
  EXPECT_EQ(lines[6].size(), 14 + 254);
  EXPECT_EQ(lines[8].size(), 14 + 600 - 2 * 254);
}

// Lines sent on a thread that holds them (a worker of the mass update) reach
// no viewer until the thread that talks to it sends them, in their order;
// ReportListening finds the viewer without sending a line, and a held
// thread that wants no lines keeps none.
TEST(Trace, LinesHeldOnAThreadReachTheViewerWhenItsOwnerSendsThem) {
  Listener l;
  bool listening = false;
  const auto lines = l.serve([&] {
    listening = ReportListening();
    std::vector<QString> kept;
    bool wantedThere = false;
    std::thread worker([&] {
      HeldReports held(true);
      wantedThere = ReportWanted();
      SendReport(QStringLiteral("first \u00e9"));
      SendReport(QByteArray("second \xe9"));
      kept = held.Take();
      HeldReports quiet(false);
      SendReport(QStringLiteral("not wanted"));
      EXPECT_FALSE(ReportWanted());
      EXPECT_TRUE(quiet.Take().empty());
    });
    worker.join();
    EXPECT_TRUE(wantedThere);
    SendReport(QStringLiteral("owner"));
    for (const QString& line : kept) SendReport(line);
  });
  EXPECT_TRUE(listening);
  EXPECT_EQ(lines, (QList<QByteArray>{"KvReport_Send:owner", "KvReport_Send:first \xc3\xa9",
                                      "KvReport_Send:second \xc3\xa9"}));
}

// Counts the connect calls the process makes to one socket path, and passes
// every call on to the C library's connect. The test binary's own definition
// stands in front of the library's for every caller in the process.
std::atomic<int> connectsToWatched{0};
std::atomic<bool> watching{false};
QByteArray watchedPath;

// The descriptors the process holds open now.
int OpenDescriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size()); }

// No viewer: a trace line costs one failed connect, then none at all while the
// pause after it lasts, however many lines follow, and holds no descriptor.
// The attempts are counted at the connect call; the pause is a second, so
// `elapsed` allows one more attempt per second the loop took on a slow machine.
TEST(Trace, NoViewerCostsNothing) {
  using Clock = std::chrono::steady_clock;
  platform::trace::reset();
  const QString path = platform::trace::socketPath();
  ASSERT_FALSE(path.isEmpty());
  QFile::remove(path);
  ASSERT_FALSE(QFileInfo::exists(path));
  watchedPath = platform::pathToBytes(path);
  const int descriptors = OpenDescriptors();
  auto attemptsFor = [](int lines, Clock::duration* elapsed) {
    connectsToWatched = 0;
    watching = true;
    const auto start = Clock::now();
    for (int i = 0; i < lines; ++i) SendReport(QStringLiteral("nobody listens"));
    *elapsed = Clock::now() - start;
    watching = false;
    return connectsToWatched.load();
  };
  auto allowed = [](Clock::duration elapsed) { return 1 + int(elapsed / std::chrono::seconds(1)); };

  Clock::duration elapsed{};
  const int first = attemptsFor(1000, &elapsed);
  EXPECT_GE(first, 1) << "the first line tries the viewer once";
  EXPECT_LE(first, allowed(elapsed)) << first << " connect attempts for 1000 lines";
  // A reset forgets the pause: the next line tries again, once.
  platform::trace::reset();
  const int fresh = attemptsFor(1, &elapsed);
  EXPECT_EQ(fresh, 1);
  EXPECT_EQ(OpenDescriptors(), descriptors) << "a failed attempt leaves its socket open";
  watchedPath.clear();
}

TEST(Trace, DecoderRefusesHugeMessagesAndBuffersPartialOnes) {
  platform::trace::Decoder d;
  const QByteArray m = platform::trace::encode("KvReport_Send", "hello");
  EXPECT_TRUE(d.feed(m.left(3)));
  QByteArray n, t;
  EXPECT_FALSE(d.next(&n, &t));
  EXPECT_TRUE(d.feed(m.mid(3)));
  ASSERT_TRUE(d.next(&n, &t));
  EXPECT_EQ(n, "KvReport_Send");
  EXPECT_EQ(t, "hello");
  EXPECT_FALSE(d.feed(QByteArray::fromHex("00100001")));
}

}  // namespace

// Stands in for the C library's connect (see Trace.NoViewerCostsNothing).
extern "C" int connect(int fd, const struct sockaddr* address, socklen_t length) {
  using Connect = int (*)(int, const struct sockaddr*, socklen_t);
  static const Connect real = reinterpret_cast<Connect>(::dlsym(RTLD_NEXT, "connect"));
  if (watching && address && address->sa_family == AF_UNIX && length > offsetof(sockaddr_un, sun_path)) {
    const auto* un = reinterpret_cast<const sockaddr_un*>(address);
    if (::strncmp(un->sun_path, watchedPath.constData(), sizeof un->sun_path) == 0) ++connectsToWatched;
  }
  return real(fd, address, length);
}
