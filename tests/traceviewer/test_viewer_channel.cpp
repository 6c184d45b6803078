// The receiving end of the trace channel.
#include <gtest/gtest.h>

#include <QLocalSocket>
#include <QPlainTextEdit>

#include <atomic>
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

struct Recorder {
  QList<Message> messages;
  TKvReceiver receiver{[this](const QByteArray& n, const QByteArray& t) { messages.append({n, t}); }};
};

QByteArray frame(const QByteArray& name, const QByteArray& text) { return platform::trace::encode(name, text); }

QByteArray header(quint32 n) {
  return QByteArray(1, char(n >> 24)) + char(n >> 16) + char(n >> 8) + char(n);
}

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
  bool waitForAcks(int n) {
    return waitUntil([&] {
      acks += socket.readAll();
      return acks.size() >= n;
    });
  }
};

// Sends from another thread, as the editor does: blocking, waiting for each answer.
void sendFromThread(const QList<Message>& messages) {
  std::atomic<bool> done{false};
  std::thread sender([&] {
    platform::trace::reset();
    for (const Message& m : messages) platform::trace::send(m.first, m.second);
    done = true;
  });
  waitUntil([&] { return done.load(); }, 10000);
  sender.join();
}

TEST(Channel, ListensOwnerOnlyAtTheChannelPath) {
  Recorder r;
  ASSERT_TRUE(r.receiver.Listen());
  const QString expected = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/Orvelle Report");
  EXPECT_EQ(r.receiver.Path(), expected);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(expected).constData(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;
}

TEST(Channel, MessagesFromTheSenderArriveInOrderAndAreAnswered) {
  Recorder r;
  ASSERT_TRUE(r.receiver.Listen());
  const QByteArray longText = QByteArray(254, 'a') + QByteArray(10, 'b');
  sendFromThread({{platform::trace::kSend, "one"}, {platform::trace::kClear, ""}, {platform::trace::kSend, longText},
                  {platform::trace::kSend, "two"}});
  const QList<Message> expected = {{platform::trace::kSend, "one"},
                                   {platform::trace::kClear, ""},
                                   {platform::trace::kSend, QByteArray(254, 'a')},
                                   {platform::trace::kSend, QByteArray(10, 'b')},
                                   {platform::trace::kSend, "two"}};
  EXPECT_EQ(r.messages, expected);
}

TEST(Channel, PartialReadsAreBuffered) {
  Recorder r;
  ASSERT_TRUE(r.receiver.Listen());
  Client c(r.receiver.Path());
  const QByteArray bytes = frame(platform::trace::kSend, "split line") + frame(platform::trace::kSend, "next");
  for (char b : bytes) {
    c.write(QByteArray(1, b));
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(c.waitForAcks(2));
  EXPECT_EQ(c.acks, QByteArray(2, platform::trace::kAck));
  EXPECT_EQ(r.messages, (QList<Message>{{platform::trace::kSend, "split line"}, {platform::trace::kSend, "next"}}));

  // Several messages in one write: one answer each, in order.
  c.acks.clear();
  c.write(frame("KvReport_Send", "x") + frame("KvReport_Send", "y") + frame("KvReport_Send", "z"));
  ASSERT_TRUE(c.waitForAcks(3));
  EXPECT_EQ(c.acks.size(), 3);
  EXPECT_EQ(r.messages.size(), 5);
}

TEST(Channel, OversizedMessageIsRefused) {
  Recorder r;
  ASSERT_TRUE(r.receiver.Listen());
  const int nameAndTab = int(qstrlen(platform::trace::kSend)) + 1;

  // The largest allowed message is taken.
  Client ok(r.receiver.Path());
  ok.write(frame(platform::trace::kSend, QByteArray(platform::trace::kMaxMessage - nameAndTab, 'm')));
  ASSERT_TRUE(ok.waitForAcks(1));
  ASSERT_EQ(r.messages.size(), 1);

  // One byte more: the connection is dropped without an answer or a line.
  Client big(r.receiver.Path());
  big.write(header(platform::trace::kMaxMessage + 1) + QByteArray(1000, 'm'));
  EXPECT_TRUE(waitUntil([&] { return big.socket.state() == QLocalSocket::UnconnectedState; }));
  EXPECT_EQ(big.socket.readAll(), QByteArray());
  EXPECT_EQ(r.messages.size(), 1);

  // Announced behind a good message in the same write: the good one is handled.
  Client mixed(r.receiver.Path());
  mixed.write(frame(platform::trace::kSend, "good") + header(0xFFFFFFFFu));
  EXPECT_TRUE(waitUntil([&] { return mixed.socket.state() == QLocalSocket::UnconnectedState; }));
  EXPECT_EQ(r.messages.last(), Message(platform::trace::kSend, "good"));

  // The viewer goes on receiving.
  Client after(r.receiver.Path());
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
  std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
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
  EXPECT_FALSE(second.receiver.Listen());
  sendFromThread({{platform::trace::kSend, "to the first"}});
  EXPECT_EQ(first->messages.size(), 1);
  EXPECT_TRUE(second.messages.isEmpty());

  first.reset();  // the first viewer closes
  ASSERT_TRUE(waitUntil([&] { return second.receiver.IsListening(); }, 6000));
  sendFromThread({{platform::trace::kSend, "to the second"}});
  EXPECT_EQ(second.messages, (QList<Message>{{platform::trace::kSend, "to the second"}}));
}

TEST(Channel, TheWindowShowsReceivedLines) {
  TFormKvReport form;
  form.show();
  ASSERT_TRUE(form.Receiver()->IsListening());
  Client c(form.Receiver()->Path());
  c.write(frame(platform::trace::kSend, "modBase.main: Checking Reg Settings") +
          frame(platform::trace::kSend, QByteArray(300, 'L')) + frame(platform::trace::kClose, "") +
          frame(platform::trace::kSend, "last"));
  ASSERT_TRUE(c.waitForAcks(4));
  EXPECT_EQ(form.LogText(), "modBase.main: Checking Reg Settings\r\n" + QByteArray(254, 'L') + "\r\nlast\r\n");
  EXPECT_TRUE(form.isVisible()) << "the close message does not close the window";
}

}  // namespace
