#include "batch/MassUpdateData.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <QHash>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/pathbytes.h"
#include "services/modBase.h"

namespace massupdate {

namespace {

const QChar kSep(1);  // field separator inside TCON, COMM, USLT and POPM values

const char* const kTextIDs[] = {
    "TPE1", "TPE2", "TPE3", "TPE4", "TIT1", "TIT2", "TIT3", "TALB", "TBPM", "TDLY", "TENC", "TEXT",
    "TFLT", "TKEY", "TLAN", "TCOM", "TMED", "TOAL", "TOFN", "TOLY", "TOPE", "TORY", "TOWN", "TPOS",
    "TPUB", "TRCK", "TRSN", "TRSO", "TSIZ", "TSRC", "TSSE", "TYER", "TSST", "TCOP", "TLEN", "IPLS",
    "TDOR", "TDRC", "TDRL", "TDTG", "TIPL", "TMCL", "TMOO", "TPRO", "TSOA", "TSOP", "TSOT"};
const char* const kWebIDs[] = {"WCOM", "WCOP", "WOAF", "WOAR", "WOAS", "WORS", "WPAY", "WPUB"};

// A four-character ID as one number (0 when it is not four ASCII characters),
// so that the lists are searched without building strings.
uint32_t Code(const char* id) {
  return uint32_t(uint8_t(id[0])) << 24 | uint32_t(uint8_t(id[1])) << 16 | uint32_t(uint8_t(id[2])) << 8 |
         uint32_t(uint8_t(id[3]));
}
uint32_t Code(const QString& id) {
  if (id.size() != 4) return 0;
  uint32_t c = 0;
  for (QChar ch : id) {
    if (ch.unicode() == 0 || ch.unicode() > 127) return 0;
    c = c << 8 | ch.unicode();
  }
  return c;
}

template <size_t N>
std::vector<uint32_t> Codes(const char* const (&list)[N]) {
  std::vector<uint32_t> v;
  for (const char* s : list) v.push_back(Code(s));
  std::sort(v.begin(), v.end());
  return v;
}

bool In(const std::vector<uint32_t>& codes, const QString& id) {
  const uint32_t c = Code(id);
  return c != 0 && std::binary_search(codes.begin(), codes.end(), c);
}

const std::vector<uint32_t>& TextCodes() {
  static const std::vector<uint32_t> codes = Codes(kTextIDs);
  return codes;
}
const std::vector<uint32_t>& WebCodes() {
  static const std::vector<uint32_t> codes = Codes(kWebIDs);
  return codes;
}

// One section of the data file, read in one look-up: its lines in file order.
// A key is found without regard to letter case and the first line wins,
// exactly as a key-by-key read would find it. The names are indexed once, so
// a section of tens of thousands of keys costs time in proportion to them.
struct Section {
  QString file, name;
  QList<QPair<QByteArray, QByteArray>> raw;  // the bytes as the file holds them
  QList<QPair<QString, QString>> pairs;      // ISO-8859-1 text
  QHash<QString, qsizetype> index;           // folded name -> first line

  // Sections of a handful of keys are searched line by line; larger ones
  // through the index.
  static constexpr qsizetype kIndexFrom = 24;

  void load() {
    platform::ini::readSection(file, name.toLatin1(), &raw);
    pairs.reserve(raw.size());
    if (raw.size() >= kIndexFrom) index.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
      // A value is cut where the profile functions' buffer ends.
      pairs.append({QString::fromLatin1(raw[i].first), QString::fromLatin1(raw[i].second.left(65534))});
      if (raw.size() < kIndexFrom) continue;
      const QString folded = pairs[i].first.toCaseFolded();
      if (!index.contains(folded)) index.insert(folded, i);  // the first line wins
    }
  }
  qsizetype at(const QString& key) const {
    if (pairs.size() >= kIndexFrom) return index.value(key.toCaseFolded(), -1);
    for (qsizetype i = 0; i < pairs.size(); ++i)
      if (pairs[i].first.compare(key, Qt::CaseInsensitive) == 0) return i;
    return -1;
  }
  const QString* find(const QString& key) const {
    const qsizetype i = at(key);
    return i < 0 ? nullptr : &pairs[i].second;
  }
  bool has(const QString& key) const { return at(key) >= 0; }
  QString read(const QString& key, const QString& def = QString()) const {
    const QString* v = find(key);
    return v ? *v : def;
  }
};

// An optional ID3v1 text field: trimmed, then cut.
std::optional<QString> TextField(const Section& s, const char* key, int width) {
  if (!s.has(QLatin1String(key))) return std::nullopt;
  return TrimBlanks(s.read(QLatin1String(key))).left(width);
}

}  // namespace

double Val(const QString& text) {
  std::string t;
  t.reserve(size_t(text.size()));
  for (QChar c : text) {
    if (c == u' ' || c == u'\t' || c == u'\n') continue;
    // Anything beyond ASCII ends a number anyway; keep one byte per character.
    t.push_back(c.unicode() < 128 ? char(c.unicode()) : '\x7f');
  }
  if (t.size() >= 2 && t[0] == '&' && (t[1] == 'H' || t[1] == 'h' || t[1] == 'O' || t[1] == 'o')) {
    const int base = (t[1] == 'H' || t[1] == 'h') ? 16 : 8;
    double v = 0;
    for (size_t i = 2; i < t.size(); ++i) {
      const char c = t[i];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else break;
      if (d >= base) break;
      v = v * base + d;
    }
    return v;
  }
  // Take the longest prefix of the form [sign] digits [. digits] [E [sign] digits].
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  }
  if (digits == 0) return 0;
  size_t end = i;
  if (i < t.size() && (t[i] == 'E' || t[i] == 'e')) {
    size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    size_t expDigits = 0;
    while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) ++j, ++expDigits;
    if (expDigits > 0) end = j;
  }
  const std::string number = t.substr(0, end);
  return std::strtod(number.c_str(), nullptr);  // "C" locale: the program never sets another
}

std::optional<int> ToByte(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double r = std::nearbyint(value);  // default rounding: halves to even
  if (r < 0 || r > 255) return std::nullopt;
  return int(r);
}

long ReadCount(const QString& dataFile) {
  const double v = std::nearbyint(Val(ReadINI(QStringLiteral("Files"), QStringLiteral("Count"),
                                              QStringLiteral("0"), dataFile)));
  if (!std::isfinite(v) || v > std::numeric_limits<int32_t>::max() ||
      v < std::numeric_limits<int32_t>::min())
    return 0;
  return long(v);
}

bool IsFrameKey(const QString& id4) {
  return In(TextCodes(), id4) || In(WebCodes(), id4) || id4 == u"TCON" || id4 == u"COMM" ||
         id4 == u"USLT" || id4 == u"POPM";
}

QString MappedFrameID(const QString& id, int version) {
  if (version == 4) {
    if (id == u"TYER") return QStringLiteral("TDRC");
    if (id == u"TORY") return QStringLiteral("TDOR");
  }
  return id;
}

std::vector<std::pair<QString, QString>> SplitPairs(QString list) {
  if (!list.endsWith(kSep)) list += kSep;
  if (list.count(kSep) % 2 != 0) list += kSep;
  QStringList fields = list.split(kSep);
  fields.removeLast();  // the text after the last separator is always empty
  std::vector<std::pair<QString, QString>> pairs;
  for (qsizetype i = 0; i + 1 < fields.size(); i += 2) pairs.emplace_back(fields[i], fields[i + 1]);
  return pairs;
}

namespace {

// The number n of a section name "File<n>" (letter case ignored), or 0.
long FileSectionNumber(const QByteArray& name) {
  if (name.size() < 5 || qstrnicmp(name.constData(), "file", 4) != 0) return 0;
  if (name.at(4) == '0') return 0;  // "File" + a number never has leading zeros
  long n = 0;
  for (qsizetype i = 4; i < name.size(); ++i) {
    const char c = name.at(i);
    if (c < '0' || c > '9') return 0;
    if (n > (std::numeric_limits<long>::max() - 9) / 10) return 0;  // beyond any Count
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

long LastFileSection(const QString& dataFile) {
  // The sections exactly as the INI module finds them, one pass over the file.
  long last = 0;
  for (const QByteArray& name : platform::ini::sectionNames(dataFile)) last = std::max(last, FileSectionNumber(name));
  return last;
}

SectionPlan ReadSection(const QString& dataFile, long number) {
  SectionPlan plan;
  Section s;
  s.file = dataFile;
  s.name = QStringLiteral("File") + QString::number(number);
  s.load();
  if (!s.has(QStringLiteral("Path"))) return plan;
  plan.skipped = false;

  // The value's bytes are the file name's bytes, whatever they are.
  QByteArray path = s.raw[s.at(QStringLiteral("Path"))].second;
  if (path.startsWith('"')) path.remove(0, 1);
  if (path.endsWith('"')) path.chop(1);
  while (path.startsWith(' ')) path.remove(0, 1);
  while (path.endsWith(' ')) path.chop(1);
  plan.path = platform::pathFromBytes(path);

  // A missing key means keep; it is not read at all (thousands of sections).
  auto flag = [&s](const QString& key) { return s.has(key) && TrimBlanks(s.read(key)) == u"1"; };
  plan.untagV1 = flag(QStringLiteral("UntagID3V1"));
  plan.untagV2 = flag(QStringLiteral("UntagID3V2"));

  auto fail = [&plan](const QString& key) {
    if (plan.error.isEmpty()) plan.error = key;
  };

  plan.artist = TextField(s, "ID3V1-Artist", 30);
  plan.title = TextField(s, "ID3V1-Title", 30);
  plan.album = TextField(s, "ID3V1-Album", 30);
  plan.year = TextField(s, "ID3V1-Year", 4);
  plan.comment = TextField(s, "ID3V1-Comment", 28);
  if (s.has(QStringLiteral("ID3V1-TrackNum"))) {
    plan.trackNum = Val(TrimBlanks(s.read(QStringLiteral("ID3V1-TrackNum"))));
    // A number outside 0-255 differs from every track and could never be stored.
    if (!ToByte(*plan.trackNum)) fail(QStringLiteral("ID3V1-TrackNum"));
  }
  if (s.has(QStringLiteral("ID3V1-Genre"))) {
    plan.hasGenre = true;
    const QString g = TrimBlanks(s.read(QStringLiteral("ID3V1-Genre")));
    if (!g.isEmpty()) {
      plan.genre = Val(g);
      if (!ToByte(*plan.genre)) fail(QStringLiteral("ID3V1-Genre"));
    }
  }
  for (const auto& [k, v] : s.pairs)
    if (k.startsWith(QStringLiteral("ID3V1-"), Qt::CaseInsensitive)) plan.anyID3V1Key = true;

  if (s.has(QStringLiteral("ID3V2Version"))) {
    const auto v = ToByte(Val(s.read(QStringLiteral("ID3V2Version"))));
    if (!v) fail(QStringLiteral("ID3V2Version"));
    else if (*v == 3 || *v == 4) plan.version = *v;
    // Other versions cannot be written: the setting decides, as without the key.
  }

  for (const auto& [key, unused] : s.pairs) {
    const QString id = key.left(4);
    if (id.size() < 4 || !IsFrameKey(id)) continue;
    // The value is read under the frame ID, not under the full key name.
    const QString value = s.read(id);
    if (id == u"COMM" || id == u"USLT" || id == u"POPM") {
      QString list;
      if (id == u"COMM" && s.has(QStringLiteral("COMD")))
        list = s.read(QStringLiteral("COMD")) + kSep + value;
      else
        list = TrimBlanks(value);
      for (const auto& [first, second] : SplitPairs(list)) {
        FrameOp op;
        op.id = id;
        if (id == u"POPM") {
          op.kind = FrameOp::Popularimeter;
          op.user = first;
          const auto rating = ToByte(Val(second));
          if (!rating) {
            fail(QStringLiteral("POPM"));
            continue;
          }
          op.rating = *rating;
          op.remove = op.rating == 0;
        } else {
          op.kind = FrameOp::LangDesc;
          op.descriptor = TrimBlanks(first);
          op.content = TrimBlanks(second);
          op.remove = op.content.isEmpty();
        }
        plan.frames.push_back(op);
      }
      continue;
    }
    FrameOp op;
    op.id = id;
    op.content = TrimBlanks(value);
    if (id == u"TCON") {
      op.content.replace(kSep, QChar(0));
      if (op.content.endsWith(QChar(0))) op.content.chop(1);
      op.content = TrimBlanks(op.content);
    }
    op.kind = In(WebCodes(), id) ? FrameOp::Web : FrameOp::Text;
    op.remove = op.content.isEmpty();
    plan.frames.push_back(op);
  }
  return plan;
}

}  // namespace massupdate
