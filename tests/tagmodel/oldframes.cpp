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

// Where the frames of `view` begin: after an extended header, as its
// size field in the view gives it.
size_t firstFrame(const Tag& t, const std::string& view) {
  if (!(t.flags & 0x40) || view.size() < 4) return 0;
  const auto* e = reinterpret_cast<const unsigned char*>(view.data());
  return t.version == 3 ? 4 + ((size_t{e[0]} << 24) | (size_t{e[1]} << 16) | (size_t{e[2]} << 8) | e[3])
                        : ((size_t{e[0]} << 21) | (size_t{e[1]} << 14) | (size_t{e[2]} << 7) | e[3]);
}

// The frames of `view` one after another from its first, as a reader
// walks them (version 4 sizes syncsafe, or `plainSizes` plain), up to
// padding or a frame that does not fit.
std::vector<StandingFrame> walkView(const Tag& t, const std::string& view, bool plainSizes) {
  std::vector<StandingFrame> out;
  size_t pos = firstFrame(t, view);
  while (pos + 10 <= view.size() && view.compare(pos, 4, std::string(4, '\0')) != 0) {
    const auto* h = reinterpret_cast<const unsigned char*>(view.data() + pos + 4);
    const size_t n = t.version == 3 || plainSizes
                         ? (size_t{h[0]} << 24) | (size_t{h[1]} << 16) | (size_t{h[2]} << 8) | h[3]
                         : (size_t{h[0]} << 21) | (size_t{h[1]} << 14) | (size_t{h[2]} << 7) | h[3];
    if (n > view.size() - pos - 10) break;
    StandingFrame f;
    f.id = view.substr(pos, 4);
    f.raw = view.substr(pos, 10 + n);
    f.content = contentOf(t, view.substr(pos + 10, n), static_cast<unsigned char>(view[pos + 9]));
    f.at = pos;
    out.push_back(std::move(f));
    pos += 10 + n;
  }
  return out;
}

// The readings of a tag's body: as stored and, for a version 2.3 tag
// flagged as unsynchronised whose bytes can have been unsynchronised,
// decoded. Whether they can is seen in the frames: mutagen and Orvelle take
// an extended header as it lies; where only the header holds what
// unsynchronisation never leaves, the frames after it are decoded as
// mutagen decodes them.
std::vector<std::string> readings(const Tag& t) {
  std::vector<std::string> out{t.body};
  if (t.version != 3 || !(t.flags & 0x80)) return out;
  if (decodable(t.body, false)) {
    out.push_back(resync(t.body));
  } else if (t.flags & 0x40) {
    const size_t from = std::min(firstFrame(t, t.body), t.body.size());
    if (decodable(t.body.substr(from), false)) out.push_back(t.body.substr(0, from) + resync(t.body.substr(from)));
  }
  return out;
}

}  // namespace

std::vector<std::vector<StandingFrame>> standingFrames(const std::string& file) {
  Tag t;
  if (!tagOf(file, &t)) return {};
  std::vector<std::vector<StandingFrame>> views;
  for (const std::string& view : readings(t)) views.push_back(scan(t, view));
  return views;
}

std::vector<StandingFrame> laidFrames(const std::string& file) {
  Tag t;
  if (!tagOf(file, &t)) return {};
  return walkView(t, t.version == 3 && (t.flags & 0x80) ? resync(t.body) : t.body, false);
}

std::string missingFrames(const std::string& before, const std::string& after, const std::string& except) {
  Tag old;
  if (!tagOf(before, &old)) return std::string();
  Tag saved;
  std::string savedBytes;
  if (tagOf(after, &saved)) savedBytes = saved.version == 3 && (saved.flags & 0x80) ? resync(saved.body) : saved.body;
  const std::vector<StandingFrame> laid = laidFrames(after);
  // The frame `id` whose data a reader takes as `content` and whose bytes
  // lie as `raw` is in the saved tag: the frame itself, or its bytes within
  // the tag or within the data of a frame (one unsynchronised anew holds
  // them decoded).
  auto in = [&](const std::string& id, const std::string& raw, const std::string& content) {
    return std::any_of(laid.begin(), laid.end(),
                       [&](const StandingFrame& l) {
                         return (l.id == id && l.content == content) || l.content.find(raw) != std::string::npos;
                       }) ||
           savedBytes.find(raw) != std::string::npos;
  };
  std::string best;
  for (const std::string& reading : readings(old)) {
    const std::vector<StandingFrame> view = scan(old, reading);
    // The frames a reader walks one after another in this reading (mutagen
    // and Orvelle), each kept or not; a version 4 tag's with its sizes read
    // either way.
    std::vector<std::vector<std::pair<const StandingFrame*, bool>>> walks;
    std::vector<std::vector<StandingFrame>> walked{walkView(old, reading, false)};
    if (old.version == 4) walked.push_back(walkView(old, reading, true));
    for (const auto& w : walked) {
      walks.emplace_back();
      for (const StandingFrame& g : w) walks.back().emplace_back(&g, g.id == except || in(g.id, g.raw, g.content));
    }
    // Bytes that look like a frame but begin inside a frame of a walk and
    // run across the start of a later one are no frame that stood in the
    // tag: a mutation made them of the end of one frame and what follows
    // it. Where every frame of the walk they lie across is kept, and they
    // end in a walked frame or in the padding after the walk's frames, they
    // are kept too, as those frames and padding. A frame that begins where
    // a walked frame begins, lies in one frame and the padding only, or
    // runs on into bytes that are no padding, is judged as any other.
    auto across = [&](const StandingFrame& f, size_t len) {
      for (const auto& w : walks) {
        if (w.empty()) continue;
        const size_t end = f.at + len;
        const size_t walkEnd = w.back().first->at + w.back().first->raw.size();
        size_t lying = 0;
        bool allKept = true, startsInside = false;
        bool endsInside = end > walkEnd && reading.find_first_not_of('\0', walkEnd) >= end;
        for (const auto& [g, kept] : w) {
          const size_t gEnd = g->at + g->raw.size();
          if (gEnd <= f.at || g->at >= end) continue;
          ++lying;
          allKept = allKept && kept;
          if (g->at < f.at) startsInside = true;
          if (gEnd >= end) endsInside = true;
        }
        if (lying >= 2 && allKept && startsInside && endsInside) return true;
      }
      return false;
    };
    std::string missing;
    for (const StandingFrame& f : view) {
      if (f.id == except) continue;
      const bool kept = in(f.id, f.raw, f.content) || (!f.otherRaw.empty() && in(f.id, f.otherRaw, f.otherContent)) ||
                        (across(f, f.raw.size()) && (f.otherRaw.empty() || across(f, f.otherRaw.size())));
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
