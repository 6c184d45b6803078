#pragma once
// The receiving end of the trace channel: a local stream socket, owner-only,
// at the channel's path. Each complete message is handed to the handler and
// then answered with one acknowledgement byte.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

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

  explicit TKvReceiver(Handler handler, QObject* parent = nullptr);
  ~TKvReceiver() override;

  // Starts listening at `path` (the channel's path when empty). A stale
  // socket left by a viewer that died is removed; a live viewer's socket is
  // left alone, and this one retries until that viewer has gone.
  bool Listen(const QString& path = QString());
  bool IsListening() const;
  QString Path() const { return path_; }

 private:
  bool tryListen();
  void onNewConnection();
  void onReadyRead(QLocalSocket* socket, platform::trace::Decoder* decoder);
  void refuse(QLocalSocket* socket);

  Handler handler_;
  QLocalServer* server_;
  QTimer* retry_;
  QString path_;
};
