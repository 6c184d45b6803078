#pragma once
// Undo records and marks put together by the tests from their format (the
// table at the top of platform/undorecord.h), as a crafted file, an earlier
// build or another user's Orvelle would have them: the entries come from
// UndoRecord::Prepare (a record of one file, its page sums right), what
// wraps them is written here, proven under any key or none.
#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>
#include <zlib.h>

#include "platform/userkey.h"

namespace undobytes {

inline void put(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline uint64_t u64(const std::string& s, size_t at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
  return v;
}

inline uint32_t crcOf(const std::string& s) {
  return static_cast<uint32_t>(::crc32_z(::crc32_z(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(s.data()), s.size()));
}

// This user's key, as its file holds it (made first where there is none).
inline QByteArray userKey() {
  platform::userkey::proofOf("");
  QFile f(QFile::decodeName(platform::userkey::keyPath()));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline std::string hmac(const std::string& bytes, const QByteArray& key) {
  const QByteArray h = QMessageAuthenticationCode::hash(QByteArray::fromStdString(bytes), key, QCryptographicHash::Sha256);
  return h.toStdString();
}

// An entry (a record of one file, "ORVUNDO2") with its name, device and
// inode set to these, its CRC-32 made again.
inline std::string renamed(std::string entry, const std::string& name, uint64_t dev, uint64_t ino) {
  const uint32_t n = static_cast<uint8_t>(entry[48]) | static_cast<uint8_t>(entry[49]) << 8 |
                     static_cast<uint8_t>(entry[50]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(entry[51])) << 24;
  std::string out = entry.substr(0, 16);
  put(out, dev, 8);
  put(out, ino, 8);
  out += entry.substr(32, 16);
  put(out, name.size(), 4);
  out += name;
  out += entry.substr(52 + n, entry.size() - 52 - n - 4);
  for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<char>(((out.size() + 4) >> (8 * i)) & 0xFF);
  put(out, crcOf(out), 4);
  return out;
}

// The formats a record has had. Entries name their folder in ORVUNDO4 and
// 5 (and in ORVUNDO6 with names 1 or 2); ORVUNDO2 is one entry alone.
enum class Format { V2, V3, V4, V5, V6 };

struct Wrapped {
  Format format = Format::V6;
  uint32_t names = 0;                   // ORVUNDO6: 0 no folder, 1 each its folder, 2 those in their nearest
  int64_t written = std::time(nullptr);  // ORVUNDO6
  QByteArray key;                        // ORVUNDO6: empty for no proof at all
};

inline std::string record(const std::vector<std::string>& entries, const std::vector<std::string>& folders,
                          const Wrapped& w) {
  if (w.format == Format::V2) return entries.front();
  const bool named = w.format == Format::V4 || w.format == Format::V5 || (w.format == Format::V6 && w.names != 0);
  std::string body;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (named) {
      put(body, folders[i].size(), 4);
      body += folders[i];
    }
    body += entries[i];
  }
  std::string out;
  if (w.format != Format::V6) {
    out = w.format == Format::V3 ? "ORVUNDO3" : w.format == Format::V4 ? "ORVUNDO4" : "ORVUNDO5";
    put(out, 8 + 8 + 4 + body.size() + 4, 8);
    put(out, entries.size(), 4);
    out += body;
    put(out, crcOf(out), 4);
    return out;
  }
  out = "ORVUNDO6";
  put(out, 32 + 32 + body.size() + 32, 8);
  put(out, static_cast<uint64_t>(w.written), 8);
  put(out, w.names, 4);
  put(out, entries.size(), 4);
  out += w.key.isEmpty() ? std::string(32, '\0') : hmac(out, w.key);
  out += body;
  out += w.key.isEmpty() ? std::string(32, '\0') : hmac(out, w.key);
  return out;
}

// A mark ("ORVP"): the record's inode, its path from the marked file's
// folder, its absolute path, and the proof under `key` of all that.
inline std::string mark(uint64_t ino, const std::string& relative, const std::string& absolute, const QByteArray& key) {
  std::string out = "ORVP";
  put(out, ino, 8);
  put(out, relative.size(), 2);
  out += relative + absolute;
  return out + hmac(out, key);
}

// A record's memory of its entries done ("ORVD", the extended attribute
// user.orvelle.done of the record's file): the bits `done` and the time of
// its last walk below its folder (`walked`, 0 none), proven under `key`
// together with the record's own proof (the last 32 bytes of `record`) and
// the record file's device and inode.
inline std::string memory(const std::string& record, uint64_t dev, uint64_t ino, const std::vector<bool>& done,
                          const QByteArray& key, int64_t walked = 0) {
  std::string value = "ORVD";
  put(value, done.size(), 4);
  std::string bits((done.size() + 7) / 8, '\0');
  for (size_t i = 0; i < done.size(); ++i)
    if (done[i]) bits[i / 8] = static_cast<char>(bits[i / 8] | (1 << (i % 8)));
  value += bits;
  put(value, static_cast<uint64_t>(walked), 8);
  std::string proven = record.substr(record.size() - 32);
  put(proven, dev, 8);
  put(proven, ino, 8);
  return value + hmac(proven + value, key);
}

}  // namespace undobytes
