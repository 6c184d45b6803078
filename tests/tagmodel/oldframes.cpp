#include "tests/tagmodel/oldframes.h"

#include "tests/support/testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>

namespace tagtest {

namespace {

bool idChar(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Whether unsynchronisation can have made these bytes: none of them is an FF
// followed by a byte of E0 or more, and (`last`) the last is no FF. A whole
// tag may end in FF where its writer left out the last escape.
bool decodable(const std::string& s, bool last = true) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) != 0xFF) continue;
    if (i + 1 == s.size() ? last : static_cast<unsigned char>(s[i + 1]) >= 0xE0) return false;
  }
  return true;
}

std::string resync(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (static_cast<unsigned char>(s[i]) == 0xFF && i + 1 < s.size() && s[i + 1] == '\0') ++i;
  }
  return out;
}

struct Tag {
  int version = 0;
  int flags = 0;
  std::string body;  // as stored, up to the tag's end or the file's
};

bool tagOf(const std::string& file, Tag* t) {
  if (file.size() < 10 || file.compare(0, 3, "ID3") != 0) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(file.data());
  if ((b[6] | b[7] | b[8] | b[9]) & 0x80) return false;
  const size_t size = (size_t{b[6]} << 21) | (size_t{b[7]} << 14) | (size_t{b[8]} << 7) | b[9];
  t->version = b[3];
  t->flags = b[5];
  t->body = file.substr(10, size);
  return t->version == 3 || t->version == 4;
}

std::string contentOf(const Tag& t, const std::string& body, int flags2) {
  if (t.version != 4) return body;
  const size_t lead = (flags2 & 0x09) && body.size() >= 4 ? 4 : 0;
  std::string data = body.substr(lead);
  if (((flags2 & 0x02) || (t.flags & 0x80)) && decodable(data)) data = resync(data);
  return data;
}

// Every whole frame in `view` at any offset.
std::vector<StandingFrame> scan(const Tag& t, const std::string& view) {
  std::vector<StandingFrame> out;
  const auto* b = reinterpret_cast<const unsigned char*>(view.data());
  for (size_t i = 0; i + 10 <= view.size(); ++i) {
    if (!idChar(b[i]) || !idChar(b[i + 1]) || !idChar(b[i + 2]) || !idChar(b[i + 3])) continue;
    const unsigned char* s = b + i + 4;
    const size_t plain = (size_t{s[0]} << 24) | (size_t{s[1]} << 16) | (size_t{s[2]} << 8) | s[3];
    std::vector<size_t> sizes;
    if (t.version == 4 && !((s[0] | s[1] | s[2] | s[3]) & 0x80))
      sizes.push_back((size_t{s[0]} << 21) | (size_t{s[1]} << 14) | (size_t{s[2]} << 7) | s[3]);
    if (t.version == 3 || sizes.empty() || sizes[0] != plain) sizes.push_back(plain);
    StandingFrame f;
    for (const size_t n : sizes) {
      if (n == 0 || n > view.size() - i - 10) continue;
      const std::string raw = view.substr(i, 10 + n);
      const std::string content = contentOf(t, view.substr(i + 10, n), b[i + 9]);
      if (f.raw.empty()) {
        f.raw = raw;
        f.content = content;
      } else {
        f.otherRaw = raw;
        f.otherContent = content;
      }
    }
    if (f.raw.empty()) continue;
    f.id = view.substr(i, 4);
    f.at = i;
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

std::vector<std::vector<StandingFrame>> standingFrames(const std::string& file) {
  Tag t;
  if (!tagOf(file, &t)) return {};
  std::vector<std::vector<StandingFrame>> views{scan(t, t.body)};
  if (t.version == 3 && (t.flags & 0x80) && decodable(t.body, false)) views.push_back(scan(t, resync(t.body)));
  return views;
}

std::vector<StandingFrame> laidFrames(const std::string& file) {
  std::vector<StandingFrame> out;
  Tag t;
  if (!tagOf(file, &t)) return out;
  std::string body = t.body;
  if (t.version == 3 && (t.flags & 0x80)) body = resync(body);
  size_t pos = 0;
  if ((t.flags & 0x40) && body.size() >= 4) {
    const auto* e = reinterpret_cast<const unsigned char*>(body.data());
    pos = t.version == 3 ? 4 + ((size_t{e[0]} << 24) | (size_t{e[1]} << 16) | (size_t{e[2]} << 8) | e[3])
                         : ((size_t{e[0]} << 21) | (size_t{e[1]} << 14) | (size_t{e[2]} << 7) | e[3]);
  }
  while (pos + 10 <= body.size() && body.compare(pos, 4, std::string(4, '\0')) != 0) {
    const auto* h = reinterpret_cast<const unsigned char*>(body.data() + pos + 4);
    const size_t n = t.version == 3 ? (size_t{h[0]} << 24) | (size_t{h[1]} << 16) | (size_t{h[2]} << 8) | h[3]
                                    : (size_t{h[0]} << 21) | (size_t{h[1]} << 14) | (size_t{h[2]} << 7) | h[3];
    if (n > body.size() - pos - 10) break;
    StandingFrame f;
    f.id = body.substr(pos, 4);
    f.raw = body.substr(pos, 10 + n);
    f.content = contentOf(t, body.substr(pos + 10, n), static_cast<unsigned char>(body[pos + 9]));
    f.at = pos;
    out.push_back(std::move(f));
    pos += 10 + n;
  }
  return out;
}

std::string missingFrames(const std::string& before, const std::string& after, const std::string& except) {
  const auto views = standingFrames(before);
  if (views.empty()) return std::string();
  Tag saved;
  std::string savedBytes;
  if (tagOf(after, &saved)) savedBytes = saved.version == 3 && (saved.flags & 0x80) ? resync(saved.body) : saved.body;
  const std::vector<StandingFrame> laid = laidFrames(after);
  std::string best;
  for (const auto& view : views) {
    std::string missing;
    for (const StandingFrame& f : view) {
      if (f.id == except) continue;
      auto in = [&](const std::string& raw, const std::string& content) {
        // The frame itself, or its bytes within the tag or within the data
        // of a frame (one unsynchronised anew holds them decoded).
        return std::any_of(laid.begin(), laid.end(),
                           [&](const StandingFrame& l) {
                             return (l.id == f.id && l.content == content) || l.content.find(raw) != std::string::npos;
                           }) ||
               savedBytes.find(raw) != std::string::npos;
      };
      const bool kept = in(f.raw, f.content) || (!f.otherRaw.empty() && in(f.otherRaw, f.otherContent));
      if (!kept)
        missing += f.id + " of " + std::to_string(f.raw.size() - 10) + " bytes at " + std::to_string(f.at) + "; ";
    }
    if (missing.empty()) return std::string();
    if (best.empty() || missing.size() < best.size()) best = missing;
  }
  return best;
}

QStringList mutagenFrames(const QStringList& paths) {
  QProcess p;
  p.start(QStringLiteral("/usr/bin/python3"),
          {testsupport::sourceDir() + QStringLiteral("/tests/tagmodel/mutagen_frames.py"), QStringLiteral("-")});
  p.write(paths.join(QLatin1Char('\n')).toUtf8() + '\n');
  p.closeWriteChannel();
  if (!p.waitForFinished(600000) || p.exitCode() != 0) {
    ADD_FAILURE() << "mutagen_frames.py failed: " << p.readAllStandardError().toStdString();
    return {};
  }
  QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  EXPECT_EQ(lines.size(), paths.size());
  return lines;
}

std::vector<QStringList> mutagenReadings(const QString& line, const QString& except) {
  std::vector<QStringList> out;
  for (const QJsonValue& r : QJsonDocument::fromJson(line.toUtf8()).array()) {
    QStringList frames;
    for (const QJsonValue& v : r.toArray()) {
      const QJsonArray a = v.toArray();
      if (a.at(0).toString() == except) continue;
      frames << a.at(0).toString() + u' ' + a.at(1).toString();
    }
    frames.sort();
    out.push_back(frames);
  }
  return out;
}

QStringList mutagenEntries(const QString& line, const QString& except, bool* ok) {
  *ok = QJsonDocument::fromJson(line.toUtf8()).isArray();
  const std::vector<QStringList> r = mutagenReadings(line, except);
  return r.empty() ? QStringList() : r.front();
}

}  // namespace tagtest
