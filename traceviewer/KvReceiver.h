#pragma once
// The receiving end of the trace channel: a local stream socket, owner-only,
// at the channel's path. Each complete message is handed to the handler and
// then answered with one acknowledgement byte; a handler must be quick, as
// the sender waits for the answer. The receiver may live on a thread of its
// own: its public calls then run on that thread.
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>
#include <type_traits>

namespace platform::trace {
class Decoder;
}
class QLocalServer;
class QLocalSocket;
class QTimer;

class TKvReceiver : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(const QByteArray& name, const QByteArray& text)>;
  using Message = QPair<QByteArray, QByteArray>;  // name, text

  // Connections held at once; a new one beyond them ends the one that has
  // been quiet longest (senders connect again when they need to).
  static constexpr int kMaxConnections = 16;

  explicit TKvReceiver(Handler handler, QObject* parent = nullptr);
  ~TKvReceiver() override;

  // Starts listening at `path` (the channel's path when empty). A stale
  // socket left by a viewer that died is removed; a live viewer's socket is
  // left alone, and this one retries until that viewer has gone. Whenever
  // the server stops later (it does when the process runs out of file
  // descriptors), it listens again.
  bool Listen(const QString& path = QString());
  bool IsListening() const;
  QString Path() const { return path_; }
  int Connections() const;
  // How often the server is checked and, when stopped, started again.
  void SetCheckInterval(int ms);

 private:
  struct Connection {
    QLocalSocket* socket;
    std::shared_ptr<platform::trace::Decoder> decoder;
    QElapsedTimer quiet;  // since its last message
  };
  bool tryListen();
  void check();
  void onNewConnection();
  void onReadyRead(QLocalSocket* socket);
  // Takes bytes that have arrived: handles and answers the complete messages.
  void take(QLocalSocket* socket, const QByteArray& bytes);
  void drop(QLocalSocket* socket);
  void dropQuietest();
  Connection* find(QLocalSocket* socket);
  // Runs f on the receiver's thread and waits for its result.
  template <typename F>
  auto onOwnThread(F f) const {
    auto* self = const_cast<TKvReceiver*>(this);
    if constexpr (std::is_void_v<decltype(f())>) {
      if (QThread::currentThread() == thread()) f();
      else QMetaObject::invokeMethod(self, f, Qt::BlockingQueuedConnection);
    } else {
      if (QThread::currentThread() == thread()) return f();
      decltype(f()) result{};
      QMetaObject::invokeMethod(self, [&] { result = f(); }, Qt::BlockingQueuedConnection);
      return result;
    }
  }

  Handler handler_;
  QLocalServer* server_;
  QTimer* retry_;
  QString path_;
  bool wanted_ = false;  // Listen was called: keep listening
  bool awake_ = false;   // waiting awake for a sender's next line
  QList<Connection> connections_;
};
