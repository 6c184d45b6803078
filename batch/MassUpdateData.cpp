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
// The code of four characters given by their numbers, unit(0) to unit(3):
// 0 unless each is an ASCII character other than NUL.
template <class Unit>
uint32_t CodeOfFour(Unit unit) {
  uint32_t c = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t u = unit(i);
    if (u == 0 || u > 127) return 0;
    c = c << 8 | u;
  }
  return c;
}
uint32_t Code(const QString& id) {
  return id.size() == 4 ? CodeOfFour([&id](int i) { return uint32_t(id.at(i).unicode()); }) : 0;
}

template <size_t N>
std::vector<uint32_t> Codes(const char* const (&list)[N]) {
  std::vector<uint32_t> v;
  for (const char* s : list) v.push_back(Code(s));
  std::sort(v.begin(), v.end());
  return v;
}

const std::vector<uint32_t>& TextCodes() {
  static const std::vector<uint32_t> codes = Codes(kTextIDs);
  return codes;
}
const std::vector<uint32_t>& WebCodes() {
  static const std::vector<uint32_t> codes = Codes(kWebIDs);
  return codes;
}

// Whether a code (as Code makes it) names a frame the data file may set.
bool IsFrameCode(uint32_t c) {
  const auto in = [c](const std::vector<uint32_t>& codes) { return std::binary_search(codes.begin(), codes.end(), c); };
  if (c == 0) return false;
  if (in(TextCodes()) || in(WebCodes())) return true;
  for (const char* id : {"TCON", "COMM", "USLT", "POPM"})
    if (c == Code(id)) return true;
  return false;
}

// One section of the data file, read in one look-up: its lines in file order.
// A key is found without regard to letter case and the first line wins,
// exactly as a key-by-key read would find it. The names are indexed once, so
// a section of tens of thousands of keys costs time in proportion to them.
//
// The lines stay the bytes the file holds; a value becomes text only when it
// is read (thousands of sections are read one after another). Every key asked
// for is ASCII, and no ISO-8859-1 letter beyond ASCII has an ASCII letter as
// its other case, so comparing the bytes with ASCII letters folded finds
// exactly the line that comparing the decoded texts without case would find.
struct Section {
  platform::ini::SectionBlock block;    // the bytes as the file holds them
  QHash<QByteArray, qsizetype> index;  // name, ASCII letters small -> first line

  // Sections of a handful of keys are searched line by line; larger ones
  // through the index.
  static constexpr qsizetype kIndexFrom = 24;

  static bool Same(QByteArrayView name, QLatin1StringView key) {
    return name.size() == key.size() && name.compare(QByteArrayView(key.data(), key.size()), Qt::CaseInsensitive) == 0;
  }

  qsizetype size() const { return qsizetype(block.lines.size()); }
  QByteArrayView name(qsizetype i) const { return block.name(size_t(i)); }
  QByteArrayView rawValue(qsizetype i) const { return block.value(size_t(i)); }

  void load(const QString& file, const QByteArray& section) {
    platform::ini::readSection(file, section, &block);
    if (size() < kIndexFrom) return;
    index.reserve(size());
    for (qsizetype i = 0; i < size(); ++i) {
      const QByteArray folded = name(i).toByteArray().toLower();  // ASCII letters only
      if (!index.contains(folded)) index.insert(folded, i);  // the first line wins
    }
  }
  qsizetype at(QLatin1StringView key) const {
    if (size() >= kIndexFrom) return index.value(QByteArray(key.data(), key.size()).toLower(), -1);
    for (qsizetype i = 0; i < size(); ++i)
      if (Same(name(i), key)) return i;
    return -1;
  }
  bool has(QLatin1StringView key) const { return at(key) >= 0; }
  // The value as text, cut where the profile functions' buffer ends.
  QString value(qsizetype i) const {
    const QByteArrayView v = rawValue(i);
    return QString::fromLatin1(v.data(), std::min<qsizetype>(v.size(), 65534));
  }
  QString read(QLatin1StringView key, const QString& def = QString()) const {
    const qsizetype i = at(key);
    return i < 0 ? def : value(i);
  }
};

// An optional ID3v1 text field: trimmed, then cut.
std::optional<QString> TextField(const Section& s, const char* key, int width) {
  const qsizetype i = s.at(QLatin1StringView(key));
  if (i < 0) return std::nullopt;
  return TrimBlanks(s.value(i)).left(width);
}

// The frame ID a key names by its first four bytes, as a code (0: none):
// the listed IDs exactly, as IsFrameKey takes them.
uint32_t FrameKeyCode(QByteArrayView key) {
  if (key.size() < 4) return 0;
  const uint32_t c = CodeOfFour([key](int i) { return uint32_t(uint8_t(key.at(i))); });
  return IsFrameCode(c) ? c : 0;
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

bool IsFrameKey(const QString& id4) { return IsFrameCode(Code(id4)); }

QString MappedFrameID(const QString& id, int version) {
  if (version == 4) {
    if (id == u"TYER") return QStringLiteral("TDRC");
    if (id == u"TORY") return QStringLiteral("TDOR");
  }
  return id;
}

std::vector<std::pair<QString, QString>> SplitPairs(QString list) {
  // The fields between the separators, in pairs: one separator at the end
  // only ends the last field, and a last field without its partner gets an
  // empty one. Taken from the list where they lie (one per file is split).
  QStringView rest(list);
  if (rest.endsWith(kSep)) rest.chop(1);
  std::vector<std::pair<QString, QString>> pairs;
  pairs.reserve(size_t(rest.count(kSep)) / 2 + 1);
  qsizetype from = 0;
  for (;;) {
    const qsizetype a = rest.indexOf(kSep, from);
    if (a < 0) {
      pairs.emplace_back(rest.sliced(from).toString(), QString());
      break;
    }
    const qsizetype b = rest.indexOf(kSep, a + 1);
    pairs.emplace_back(rest.sliced(from, a - from).toString(),
                       (b < 0 ? rest.sliced(a + 1) : rest.sliced(a + 1, b - a - 1)).toString());
    if (b < 0) break;
    from = b + 1;
  }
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
  s.load(dataFile, QByteArray("File") + QByteArray::number(qlonglong(number)));
  const qsizetype pathAt = s.at(QLatin1StringView("Path"));
  if (pathAt < 0) return plan;
  plan.skipped = false;

  // The value's bytes are the file name's bytes, whatever they are.
  QByteArray path = s.rawValue(pathAt).toByteArray();
  if (path.startsWith('"')) path.remove(0, 1);
  if (path.endsWith('"')) path.chop(1);
  while (path.startsWith(' ')) path.remove(0, 1);
  while (path.endsWith(' ')) path.chop(1);
  plan.path = platform::pathFromBytes(path);

  // A missing key means keep; it is not read at all (thousands of sections).
  auto flag = [&s](const char* key) {
    const qsizetype i = s.at(QLatin1StringView(key));
    return i >= 0 && TrimBlanks(s.value(i)) == u"1";
  };
  plan.untagV1 = flag("UntagID3V1");
  plan.untagV2 = flag("UntagID3V2");

  auto fail = [&plan](const QString& key) {
    if (plan.error.isEmpty()) plan.error = key;
  };

  plan.artist = TextField(s, "ID3V1-Artist", 30);
  plan.title = TextField(s, "ID3V1-Title", 30);
  plan.album = TextField(s, "ID3V1-Album", 30);
  plan.year = TextField(s, "ID3V1-Year", 4);
  plan.comment = TextField(s, "ID3V1-Comment", 28);
  if (const qsizetype i = s.at(QLatin1StringView("ID3V1-TrackNum")); i >= 0) {
    plan.trackNum = Val(TrimBlanks(s.value(i)));
    // A number outside 0-255 differs from every track and could never be stored.
    if (!ToByte(*plan.trackNum)) fail(QStringLiteral("ID3V1-TrackNum"));
  }
  if (const qsizetype i = s.at(QLatin1StringView("ID3V1-Genre")); i >= 0) {
    plan.hasGenre = true;
    const QString g = TrimBlanks(s.value(i));
    if (!g.isEmpty()) {
      plan.genre = Val(g);
      if (!ToByte(*plan.genre)) fail(QStringLiteral("ID3V1-Genre"));
    }
  }
  for (qsizetype i = 0; i < s.size(); ++i)
    if (s.name(i).size() >= 6 && Section::Same(s.name(i).first(6), QLatin1StringView("ID3V1-"))) plan.anyID3V1Key = true;

  if (const qsizetype i = s.at(QLatin1StringView("ID3V2Version")); i >= 0) {
    const auto v = ToByte(Val(s.value(i)));
    if (!v) fail(QStringLiteral("ID3V2Version"));
    else if (*v == 3 || *v == 4) plan.version = *v;
    // Other versions cannot be written: the setting decides, as without the key.
  }

  static const uint32_t kCOMM = Code("COMM"), kUSLT = Code("USLT"), kPOPM = Code("POPM"), kTCON = Code("TCON");
  for (qsizetype line = 0; line < s.size(); ++line) {
    const QByteArrayView key = s.name(line);
    const uint32_t code = FrameKeyCode(key);
    if (code == 0) continue;
    const QLatin1StringView idBytes(key.data(), 4);
    const QString id = idBytes;
    // The value is read under the frame ID, not under the full key name.
    const QString value = s.read(idBytes);
    if (code == kCOMM || code == kUSLT || code == kPOPM) {
      QString list;
      const qsizetype comd = code == kCOMM ? s.at(QLatin1StringView("COMD")) : -1;
      if (comd >= 0)
        list = s.value(comd) + kSep + value;
      else
        list = TrimBlanks(value);
      for (const auto& [first, second] : SplitPairs(list)) {
        FrameOp op;
        op.id = id;
        if (code == kPOPM) {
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
        plan.frames.push_back(std::move(op));
      }
      continue;
    }
    FrameOp op;
    op.id = id;
    op.content = TrimBlanks(value);
    if (code == kTCON) {
      op.content.replace(kSep, QChar(0));
      if (op.content.endsWith(QChar(0))) op.content.chop(1);
      op.content = TrimBlanks(op.content);
    }
    op.kind = std::binary_search(WebCodes().begin(), WebCodes().end(), code) ? FrameOp::Web : FrameOp::Text;
    op.remove = op.content.isEmpty();
    plan.frames.push_back(std::move(op));
  }
  return plan;
}

}  // namespace massupdate
