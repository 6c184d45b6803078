#pragma once
// Building tags byte by byte, real MPEG audio, and the independent tools.
#include "tests/support/testsupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>

namespace tagtest {

inline std::string be32(uint32_t n) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((n >> (8 * (3 - i))) & 0xFF);
  return s;
}

inline std::string syncsafe(uint32_t n) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((n >> (7 * (3 - i))) & 0x7F);
  return s;
}

inline std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

inline std::string frame3(const std::string& id, const std::string& body, int f1 = 0, int f2 = 0) {
  return id + be32(static_cast<uint32_t>(body.size())) + static_cast<char>(f1) + static_cast<char>(f2) + body;
}

inline std::string frame4(const std::string& id, const std::string& body, int f1 = 0, int f2 = 0) {
  return id + syncsafe(static_cast<uint32_t>(body.size())) + static_cast<char>(f1) + static_cast<char>(f2) + body;
}

// A text frame in ISO-8859-1 of version 3 or 4; `claimed` (when not 0) is the
// size its header states instead of its body's: a frame that runs past its tag.
inline std::string textFrame(int version, const char* id, const std::string& text, uint32_t claimed = 0) {
  const std::string body = std::string(1, '\0') + text;
  const uint32_t size = claimed ? claimed : static_cast<uint32_t>(body.size());
  return std::string(id) + (version == 4 ? syncsafe(size) : be32(size)) + std::string(2, '\0') + body;
}

// Header and body of an ID3v2 tag; `body` includes any extended header and padding.
inline std::string tag(int version, int flags, const std::string& body) {
  return std::string("ID3") + static_cast<char>(version) + '\0' + static_cast<char>(flags) +
         syncsafe(static_cast<uint32_t>(body.size())) + body;
}

inline std::string v1block(const std::string& title, const std::string& artist, const std::string& album,
                           const std::string& year, const std::string& comment, int track, int genre) {
  auto fit = [](std::string s, size_t n) { s.resize(n, '\0'); return s; };
  std::string b = "TAG" + fit(title, 30) + fit(artist, 30) + fit(album, 30) + fit(year, 4);
  if (track >= 0) b += fit(comment, 28) + '\0' + static_cast<char>(track);
  else b += fit(comment, 30);
  return b + static_cast<char>(genre);
}

// Real MPEG-1 Layer III audio (made once per test process with ffmpeg and lame).
const std::string& audio();

// A fresh folder for the calling test.
QString dir();
QString put(const QString& name, const std::string& content);
std::string slurp(const QString& path);

QString sha(const std::string& data);

// Runs the system's python3 (with mutagen) on a script; returns stdout, and
// fails the calling test on a non-zero exit.
std::string py(const QString& script, const QStringList& args);
// Runs a program; returns its exit code, stdout in *out.
int tool(const QString& program, const QStringList& args, std::string* out = nullptr);

}  // namespace tagtest
