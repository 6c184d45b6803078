// The receiving end of the trace channel.
#include <gtest/gtest.h>

#include <QLocalSocket>
#include <QPlainTextEdit>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTextDocument>
#include <QTimer>
#include <QEventLoop>

#include <atomic>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/trace.h"
#include "traceviewer/KvReceiver.h"
#include "traceviewer/ProtoKvInfo.h"
#include "viewer_test_support.h"

namespace {

using Message = QPair<QByteArray, QByteArray>;

// Collects every (name, text) pair the receiver hands on, in order of arrival. messages is
// declared first, so it exists before the receiver that appends to it.
struct Recorder {
  QList<Message> messages;
  TKvReceiver receiver{[this](const QByteArray& n, const QByteArray& t) { messages.append({n, t}); }};
};

QByteArray frame(const QByteArray& name, const QByteArray& text) { return platform::trace::encode(name, text); }

// Builds a bare four-byte length, most significant byte first, so a test can announce a size with
// no body behind it. For example, header(0x105) gives the bytes 00 00 01 05.
QByteArray header(quint32 n) {
  return QByteArray(1, char(n >> 24)) + char(n >> 16) + char(n >> 8) + char(n);
}

// A plain local-socket client that writes frames straight to the receiver, bypassing the sender's
// slicing, and collects the raw answer bytes.
struct Client {
  QLocalSocket socket;
  QByteArray acks;
  explicit Client(const QString& path) {
    socket.connectToServer(path);
    socket.waitForConnected(2000);
  }
  void write(const QByteArray& bytes) {
    socket.write(bytes);
    socket.flush();
  }
  // The receiver answers with one byte per handled message, so n messages are answered once n
  // bytes have been read. Bytes are accumulated across polls because they may arrive in pieces.
  bool waitForAcks(int n) {
    return waitUntil([&] {
      acks += socket.readAll();
      return acks.size() >= n;
    });
  }
};

// Sends from another thread, as the editor does: blocking, waiting for each answer.
void sendFromThread(const QList<Message>& messages) {
  // platform::trace::send blocks until each answer comes, and the receiver answers from this
  // thread's event loop. So the sending runs on a second thread while this one waits in waitUntil.
  std::atomic<bool> done{false};
  std::thread sender([&] {
    // The reset runs in the sending thread, so each batch starts from the sender's initial state.
    platform::trace::reset();
    for (const Message& m : messages) platform::trace::send(m.first, m.second);
    done = true;
  });
  waitUntil([&] { return done.load(); }, 10000);
  // The thread is joined only after done is set, so it has returned before the messages are
  // checked.
  sender.join();
}

TEST(Channel, ListensOwnerOnlyAtTheChannelPath) {
  Recorder r;
  ASSERT_TRUE(r.receiver.Listen());
  // The receiver's path is a fixed name inside the runtime directory.
  const QString expected = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/Orvelle Report");
  EXPECT_EQ(r.receiver.Path(), expected);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(expected).constData(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The low six permission bits are those of group and others, and all must be zero. A socket of
  // mode 0140700 passes; 0140755 fails.
  EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;
}

TEST(Channel, MessagesFromTheSenderArriveInOrderAndAreAnswered) {
  Recorder r;
  ASSERT_TRUE(r.receiver.Listen());
  // This text is 264 bytes. The sender cuts it into a 254-byte slice and a 10-byte slice, and each
  // slice arrives as a message of its own, so four sends give five expected messages.
  const QByteArray longText = QByteArray(254, 'a') + QByteArray(10, 'b');
  sendFromThread({{platform::trace::kSend, "one"}, {platform::trace::kClear, ""}, {platform::trace::kSend, longText},
                  {platform::trace::kSend, "two"}});
  const QList<Message> expected = {{platform::trace::kSend, "one"},
                                   {platform::trace::kClear, ""},
                                   {platform::trace::kSend, QByteArray(254, 'a')},
                                   {platform::trace::kSend, QByteArray(10, 'b')},
                                   {platform::trace::kSend, "two"}};
  // The clear message arrives too, with its empty text.
  EXPECT_EQ(r.messages, expected);
}

TEST(Channel, PartialReadsAreBuffered) {
  Recorder r;
  ASSERT_TRUE(r.receiver.Listen());
  Client c(r.receiver.Path());
  const QByteArray bytes = frame(platform::trace::kSend, "split line") + frame(platform::trace::kSend, "next");
  // Each write carries one byte, with events processed between writes. The receiver therefore sees
  // every frame cut at each byte, the length header included, and must keep the partial bytes
  // until a frame is complete.
  for (char b : bytes) {
    c.write(QByteArray(1, b));
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(c.waitForAcks(2));
  // Each answer is the kAck byte.
  EXPECT_EQ(c.acks, QByteArray(2, platform::trace::kAck));
  EXPECT_EQ(r.messages, (QList<Message>{{platform::trace::kSend, "split line"}, {platform::trace::kSend, "next"}}));

  // Several messages in one write: one answer each, in order.
  c.acks.clear();
  c.write(frame("KvReport_Send", "x") + frame("KvReport_Send", "y") + frame("KvReport_Send", "z"));
  ASSERT_TRUE(c.waitForAcks(3));
  EXPECT_EQ(c.acks.size(), 3);
  // Two messages come from the byte-wise writes and three from the single write.
  EXPECT_EQ(r.messages.size(), 5);
}

TEST(Channel, OversizedMessageIsRefused) {
  Recorder r;
  ASSERT_TRUE(r.receiver.Listen());
  // A frame's text follows the name and one separating tab, and all three count towards
  // kMaxMessage.
  const int nameAndTab = int(qstrlen(platform::trace::kSend)) + 1;

  // The largest allowed message is taken.
  Client ok(r.receiver.Path());
  // A text of kMaxMessage - nameAndTab makes the frame's body exactly kMaxMessage bytes long.
  ok.write(frame(platform::trace::kSend, QByteArray(platform::trace::kMaxMessage - nameAndTab, 'm')));
  ASSERT_TRUE(ok.waitForAcks(1));
  ASSERT_EQ(r.messages.size(), 1);

  // One byte more: the connection is dropped without an answer or a line.
  Client big(r.receiver.Path());
  // The header announces kMaxMessage + 1. The receiver drops the connection on the header alone,
  // without waiting for the body behind it.
  big.write(header(platform::trace::kMaxMessage + 1) + QByteArray(1000, 'm'));
  EXPECT_TRUE(waitUntil([&] { return big.socket.state() == QLocalSocket::UnconnectedState; }));
  EXPECT_EQ(big.socket.readAll(), QByteArray());
  EXPECT_EQ(r.messages.size(), 1);

  // Announced behind a good message in the same write: the good one is handled.
  Client mixed(r.receiver.Path());
  // The good frame and the 0xFFFFFFFF header arrive in one read. The frame ahead of the bad header
  // is still delivered before the connection is dropped.
  mixed.write(frame(platform::trace::kSend, "good") + header(0xFFFFFFFFu));
  EXPECT_TRUE(waitUntil([&] { return mixed.socket.state() == QLocalSocket::UnconnectedState; }));
  EXPECT_EQ(r.messages.last(), Message(platform::trace::kSend, "good"));

  // The viewer goes on receiving.
  Client after(r.receiver.Path());
  // A fresh connection that is answered after these refusals shows the listener itself stayed
  // open.
  after.write(frame(platform::trace::kSend, "after"));
  ASSERT_TRUE(after.waitForAcks(1));
  EXPECT_EQ(r.messages.last(), Message(platform::trace::kSend, "after"));
}

TEST(Channel, StaleSocketDoesNotStopTheViewer) {
  const QString path = platform::trace::socketPath();
  const QByteArray p = QFile::encodeName(path);
  // A socket file left by a viewer that died: bound, never listened, closed.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr{} zero-fills sun_path, so copying the path without its terminator still leaves the
  // address terminated.
  std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  // The file exists but nothing accepts on it, so Listen must cope with a path that a dead socket
  // occupies.
  ASSERT_TRUE(QFile::exists(path));

  Recorder r;
  ASSERT_TRUE(r.receiver.Listen());
  sendFromThread({{platform::trace::kSend, "through"}});
  EXPECT_EQ(r.messages, (QList<Message>{{platform::trace::kSend, "through"}}));
}

TEST(Channel, ASecondViewerLeavesTheFirstAloneAndTakesOverLater) {
  auto first = std::make_unique<Recorder>();
  ASSERT_TRUE(first->receiver.Listen());
  Recorder second;
  // A live listener owns the path, so the second Listen returns false and leaves the first one
  // undisturbed.
  EXPECT_FALSE(second.receiver.Listen());
  sendFromThread({{platform::trace::kSend, "to the first"}});
  EXPECT_EQ(first->messages.size(), 1);
  EXPECT_TRUE(second.messages.isEmpty());

  first.reset();  // the first viewer closes
  // The second receiver keeps checking by itself and starts listening once the path is free. The
  // 6000 ms allow for its check interval.
  ASSERT_TRUE(waitUntil([&] { return second.receiver.IsListening(); }, 6000));
  sendFromThread({{platform::trace::kSend, "to the second"}});
  EXPECT_EQ(second.messages, (QList<Message>{{platform::trace::kSend, "to the second"}}));
}

TEST(Channel, TheWindowShowsReceivedLines) {
  TFormKvReport form;
  form.show();
  ASSERT_TRUE(form.Receiver()->IsListening());
  Client c(form.Receiver()->Path());
  // These frames are written raw, so the 300-byte line reaches the window unsliced.
  c.write(frame(platform::trace::kSend, "modBase.main: Checking Reg Settings") +
          frame(platform::trace::kSend, QByteArray(300, 'L')) + frame(platform::trace::kClose, "") +
          frame(platform::trace::kSend, "last"));
  ASSERT_TRUE(c.waitForAcks(4));
  // The window ends each line with CR LF and keeps only the first 254 characters of the overlong
  // line. The close message adds no line.
  EXPECT_EQ(form.LogText(), "modBase.main: Checking Reg Settings\r\n" + QByteArray(254, 'L') + "\r\nlast\r\n");
  EXPECT_TRUE(form.isVisible()) << "the close message does not close the window";
}

// The sender cuts a long text into slices of at most 254 characters, never
// inside a character: not inside a multi-byte sequence, nor a character
// outside the basic plane.
TEST(Channel, LongTextsAreCutBetweenCharacters) {
  using platform::trace::splitLine;
  const QByteArray note = "\xf0\x9f\x8e\xb5";  // one character, four bytes
  QByteArray notes;
  for (int i = 0; i < 300; ++i) notes += note;
  QByteArray notes254, notes46;
  for (int i = 0; i < 254; ++i) notes254 += note;
  for (int i = 0; i < 46; ++i) notes46 += note;
  // These are 255 two-byte characters, 510 bytes in all. Because the limit counts characters, the
  // first slice holds 254 of them, 508 bytes.
  const QByteArray e255 = QString(255, QChar(0xe9)).toUtf8();
  // Worked cases: 255 ASCII bytes split into 254 + 1, and 300 four-byte characters into 254 + 46.
  // Where 253 letters plus a three-byte character already make 254 characters, the following
  // four-byte character starts the next slice. An empty text still gives one empty slice.
  struct Case {
    const char* name;
    QByteArray text;
    QList<QByteArray> slices;
  } cases[] = {
      {"empty", "", {""}},
      {"254 characters stay one slice", QByteArray(254, 'a'), {QByteArray(254, 'a')}},
      {"255 ASCII characters", QByteArray(255, 'a'), {QByteArray(254, 'a'), "a"}},
      {"two-byte characters", e255, {QString(254, QChar(0xe9)).toUtf8(), QString(1, QChar(0xe9)).toUtf8()}},
      {"four-byte characters", notes, {notes254, notes46}},
      {"a character across the cut goes whole to the next slice", QByteArray(253, 'a') + "\xe2\x80\x93" + note,
       {QByteArray(253, 'a') + "\xe2\x80\x93", note}},
      {"bytes that are no UTF-8 count one each", QByteArray(253, 'a') + "\xff\xfe", {QByteArray(253, 'a') + "\xff", "\xfe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(splitLine(c.text), c.slices);
  }
}

TEST(Channel, Utf8TextsReachTheWindowIntact) {
  TFormKvReport form;
  ASSERT_TRUE(form.Receiver()->IsListening());
  const QString line = QString::fromUtf8("Exploring: /Musik/\xe6\x97\xa5\xe6\x9c\xac/\xce\x91\xce\xb8\xce\xae\xce\xbd\xce\xb1 "
                                         "\xe2\x80\x93 \xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0.mp3");
  QString longLine;
  // Each pass adds one four-byte and one two-byte character, so 130 passes give 260 characters.
  // The sender cuts them into slices of 254 and 6.
  for (int i = 0; i < 130; ++i) longLine += QString::fromUtf8("\xf0\x9f\x8e\xb5\xc3\xa9");  // 260 characters
  sendFromThread({{platform::trace::kSend, line.toUtf8()}, {platform::trace::kSend, longLine.toUtf8()}});
  // PendingLines reaches zero once the window has shown every line it received.
  ASSERT_TRUE(waitUntil([&] { return form.PendingLines() == 0; }));
  QStringList shown = form.Memo1->toPlainText().split(u'\n');
  ASSERT_GE(shown.size(), 3);
  EXPECT_EQ(shown[0], line);
  EXPECT_EQ(shown[1] + shown[2], longLine) << "nothing lost across the cut";
  // In QString units a four-byte character takes two, so the 127 pairs in the first slice are 127
  // × 3 = 381 units long.
  EXPECT_EQ(shown[1].size(), 127 * 3) << "254 characters: 127 notes (two units each) and 127 letters";
}

// Sends numbered lines over a connection of its own, as a second editor
// would: one frame, then its answer.
void sendRaw(const QString& path, const QList<QByteArray>& lines) {
  const QByteArray p = QFile::encodeName(path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
  // If nothing accepts at the path, no line is sent, and the caller's checks then find the lines
  // missing.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return;
  }
  for (const QByteArray& line : lines) {
    const QByteArray bytes = frame(platform::trace::kSend, line);
    char ack = 0;
    // MSG_NOSIGNAL keeps a closed connection from raising SIGPIPE. A short send or a missing
    // one-byte answer ends the loop.
    if (::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) != bytes.size() || ::recv(fd, &ack, 1, 0) != 1)
      break;
  }
  ::close(fd);
}

// Two editors flood the window at once: each is answered without waiting for
// the window to show its line, the window shows the lines a batch at a time
// by itself, and every line is there, each sender's in the order sent.
TEST(Channel, AFloodOfLinesKeepsEveryLineInOrder) {
  TFormKvReport form;
  form.show();
  ASSERT_TRUE(form.Receiver()->IsListening());
  int insertions = 0;
  // Counts the change notifications that add text, as a measure of how many separate insertions
  // the window made.
  QObject::connect(form.Memo1->document(), &QTextDocument::contentsChange, &form,
                   [&](int, int, int added) { insertions += added > 0; });

  constexpr int kLines = 6000;
  QList<QByteArray> first, second;
  for (int i = 0; i < kLines; ++i) {
    // Every hundredth line is long: the sender cuts it in two.
    first.append("first " + QByteArray::number(i) + (i % 100 == 0 ? " " + QByteArray(300, 'x') : QByteArray()));
    second.append("second " + QByteArray::number(i));
  }
  QEventLoop loop;
  std::atomic<int> running{2};
  // Both sender threads call this. The last one to finish queues quit to the loop, which runs on
  // this thread and keeps the receiver serving until then.
  auto finished = [&] {
    if (--running == 0) QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  };
  const QString path = form.Receiver()->Path();
  std::thread editor([&] {
    platform::trace::reset();
    for (const QByteArray& line : first) platform::trace::send(platform::trace::kSend, line);
    finished();
  });
  std::thread other([&] {
    sendRaw(path, second);
    finished();
  });
  // A one-minute cap keeps a stuck sender from hanging the test.
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  loop.exec();
  editor.join();
  other.join();
  // Resets the sender state left behind by the editor thread's sends.
  platform::trace::reset();

  ASSERT_TRUE(waitUntil([&] { return form.PendingLines() == 0; }, 3000)) << "the timer shows the last batch";
  const QStringList shown = form.Memo1->toPlainText().split(u'\n');
  // 6000 + 6000 lines, plus 60 extra slices, plus one empty entry after the final line break, give
  // 12061 entries.
  ASSERT_EQ(shown.size(), 2 * kLines + kLines / 100 + 1);
  EXPECT_EQ(shown.last(), QString());
  QStringList fromFirst, fromSecond;
  // Lines are sorted by their prefix. The second slice of a long first-sender line holds only x's,
  // so it goes with the first sender.
  for (qsizetype i = 0; i + 1 < shown.size(); ++i) {
    if (shown[i].startsWith(u"second ")) fromSecond.append(shown[i]);
    else fromFirst.append(shown[i]);
  }
  QStringList expectedFirst, expectedSecond;
  for (const QByteArray& line : first)
    for (const QByteArray& slice : platform::trace::splitLine(line)) expectedFirst.append(QString::fromUtf8(slice));
  for (const QByteArray& line : second) expectedSecond.append(QString::fromUtf8(line));
  EXPECT_EQ(fromFirst, expectedFirst);
  EXPECT_EQ(fromSecond, expectedSecond);
  // With 12060 lines shown, fewer than 600 insertions means the lines were added in batches.
  EXPECT_LT(insertions, kLines / 10) << "lines are shown in batches, not one by one";
  EXPECT_GE(insertions, 1);
}

// A listener at the channel's path that never accepts (its queue full), or
// one that accepts and never answers: the sender waits at most its limit
// once, then sends nothing for a few seconds. 1,000 lines take seconds, not
// minutes.
TEST(Channel, AHungViewerCostsOneWaitForAThousandLines) {
  const QByteArray path = QFile::encodeName(platform::trace::socketPath());
  for (const bool accepts : {false, true}) {
    SCOPED_TRACE(accepts ? "accepts, never answers" : "never accepts");
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    ::unlink(path.constData());
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // With a backlog of 0, a few pending connections fill the queue in the never-accepting round.
    ASSERT_EQ(::listen(server, 0), 0);
    std::vector<int> fillers;
    if (!accepts) {
      // Fill the queue: a further connect would block.
      for (int i = 0; i < 4; ++i) {
        // Non-blocking, so filling the queue does not block the test itself.
        const int f = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(f);
      }
    }
    std::atomic<bool> stop{false};
    std::thread acceptor([&] {
      if (!accepts) return;
      pollfd p{server, POLLIN, 0};
      while (!stop) {
        // Accepted connections are kept open and never read, so the sender gets no answer.
        if (::poll(&p, 1, 50) > 0) fillers.push_back(::accept(server, nullptr, nullptr));  // and never read
      }
    });
    QElapsedTimer timer;
    timer.start();
    platform::trace::reset();
    // A thousand sends, timed from a freshly reset sender.
    for (int i = 0; i < 1000; ++i) platform::trace::send(platform::trace::kSend, "line " + QByteArray::number(i));
    const qint64 ms = timer.elapsed();
    stop = true;
    acceptor.join();
    EXPECT_LT(ms, 5000) << "one wait of at most two seconds, then a pause";
    EXPECT_GE(ms, 1500) << "the one wait is the whole limit";
    // Closing every descriptor and unlinking the path lets the next round, and later tests, bind
    // the path again.
    for (int f : fillers) ::close(f);
    ::close(server);
    ::unlink(path.constData());
  }
  // Resets again, so later tests do not inherit the pause that follows the failed wait.
  platform::trace::reset();
}

// Counts the entries of /proc/self/fd, minus one for the descriptor in use while the directory
// itself is listed.
int openDescriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size()) - 1; }

// The viewer at a low descriptor limit, flooded with connections that stay
// open: it holds a bounded number of them, listens again whenever its
// server stops (accept fails without descriptors), and then answers a good
// client.
TEST(Channel, AFloodAtALowDescriptorLimitLeavesTheViewerListening) {
  Recorder r;
  // A 100 ms check interval lets the receiver listen again soon after its server stops.
  r.receiver.SetCheckInterval(100);
  ASSERT_TRUE(r.receiver.Listen());
  // The clients live in another process, so that their descriptors do not count here.
  const char* script = R"PY(
import errno, socket, struct, sys, time
path = sys.argv[1]
flood = []
for i in range(300):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.setblocking(False)
    try:
        s.connect(path)
    except OSError:
        pass
    flood.append(s)
sys.stdout.write('flooded\n'); sys.stdout.flush()
body = b'KvReport_Send\tgood client'
frame = struct.pack('>I', len(body)) + body
deadline = time.time() + 20
while time.time() < deadline:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(1)
    try:
        s.connect(path)
        s.sendall(frame)
        if s.recv(1) == b'\x06':
            sys.stdout.write('answered\n'); sys.stdout.flush()
            break
    except OSError:
        pass
    s.close()
    time.sleep(0.05)
time.sleep(0.2)
)PY";
  QProcess clients;
  clients.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The script opens 300 non-blocking connections and keeps them, then prints "flooded". It then
  // retries a good client for up to 20 seconds until the answer byte arrives, and prints
  // "answered".
  clients.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), r.receiver.Path()});
  ASSERT_TRUE(clients.waitForStarted());

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // The limit is lowered only after the child has started, since starting it needs descriptors of
  // its own. Eight spare descriptors are fewer than the connections the flood offers.
  low.rlim_cur = rlim_t(openDescriptors() + 8);  // fewer than the connections the viewer would hold
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  int most = 0;
  const bool done = waitUntil(
      [&] {
        // Records the largest connection count seen while the flood runs.
        most = std::max(most, r.receiver.Connections());
        return clients.state() == QProcess::NotRunning;
      },
      30000);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(done);
  const QByteArray out = clients.readAllStandardOutput();
  EXPECT_TRUE(out.contains("flooded")) << out.constData();
  EXPECT_TRUE(out.contains("answered")) << out.constData();
  EXPECT_LE(most, TKvReceiver::kMaxConnections);
  EXPECT_TRUE(r.messages.contains(Message(platform::trace::kSend, "good client")));
  EXPECT_TRUE(waitUntil([&] { return r.receiver.IsListening(); }));

  // Without a descriptor limit the bound alone holds: the quietest connection makes room.
  std::vector<std::unique_ptr<Client>> held;
  // Opens kMaxConnections + 8 quiet clients, processing events after each so it can be accepted.
  for (int i = 0; i < TKvReceiver::kMaxConnections + 8; ++i) {
    held.push_back(std::make_unique<Client>(r.receiver.Path()));
    QCoreApplication::processEvents();
  }
  // The receiver closes connections until it is back within its bound.
  EXPECT_TRUE(waitUntil([&] { return r.receiver.Connections() <= TKvReceiver::kMaxConnections; }));
  Client good(r.receiver.Path());
  good.write(frame(platform::trace::kSend, "after the flood"));
  ASSERT_TRUE(good.waitForAcks(1));
  EXPECT_EQ(r.messages.last(), Message(platform::trace::kSend, "after the flood"));
}

}  // namespace
