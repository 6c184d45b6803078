#pragma once
// The trace channel between the editor and its viewer: a local stream socket
// at $XDG_RUNTIME_DIR/Orvelle Report (else <tmp>/orvelle-<uid>/Orvelle Report).
// A message is a 4-byte big-endian length N, then N bytes: the message name,
// one TAB, the text (UTF-8). The receiver answers each message with one byte
// 0x06 as soon as it has taken it in; it shows the line later.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace platform::trace {

inline constexpr char kSend[] = "KvReport_Send";
inline constexpr char kClear[] = "KvReport_Clear";
inline constexpr char kClose[] = "KvReport_Close";
inline constexpr int kMaxLine = 254;           // characters (not bytes) the viewer shows per line
inline constexpr int kMaxMessage = 64 * 1024;  // larger messages are refused
inline constexpr char kAck = 0x06;

// The socket path. Creates the fallback folder (mode 0700) when needed and
// returns "" when that folder exists but is not the user's own.
QString socketPath();

QByteArray encode(const QByteArray& name, const QByteArray& text);

// Buffers partial reads and yields whole messages.
class Decoder {
 public:
  // Appends bytes; returns false once a message announces more than kMaxMessage.
  bool feed(const QByteArray& bytes);
  // Next complete message, if any (name, text).
  bool next(QByteArray* name, QByteArray* text);

 private:
  QByteArray buffer_;
  bool broken_ = false;
};

// Sends one message: connects without blocking and waits at most 2 seconds
// in all for the answer. Without a listener nothing is sent, and no new
// attempt is made for a second; after a listener did not answer in time, none
// for a few seconds. Works without an event loop. A text for kSend (UTF-8)
// longer than kMaxLine characters goes out as several messages of at most
// kMaxLine characters each, never cutting a character.
void send(const QByteArray& name, const QByteArray& text);

// Whether a message sent now would be offered to a listener: false while no
// new attempt is made. A sender may then spare itself making the text.
bool wanted();

// Whether a listener takes messages now: connects to one, if none is
// connected and a new attempt is due, without sending anything.
bool listening();

// The slices of at most kMaxLine characters (UTF-8) that send makes of a
// trace text; one slice, possibly empty, for a short text.
QList<QByteArray> splitLine(const QByteArray& text);

// Forgets the connection and the back-off (tests that start a listener).
void reset();

}  // namespace platform::trace
