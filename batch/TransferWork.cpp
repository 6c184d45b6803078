#include "batch/TransferWork.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <memory>
#include <vector>

#include "batch/SelectionBatch.h"
#include "tagfields/ID3V2Fields.h"
#include "mainwindow/ListRows.h"
#include "services/modBase.h"
#include "tagmodel/MP3.h"
#include "tagmodel/TextCodec.h"
#include "tagmodel/V2Frames.h"

namespace {

QString TrimSpaces(const QString& s) {
  qsizetype b = 0, e = s.size();
  while (b < e && s[b] == QLatin1Char(' ')) ++b;
  while (e > b && s[e - 1] == QLatin1Char(' ')) --e;
  return s.mid(b, e - b);
}

QString L1(const std::string& s) { return id3text::FromLatin1(s); }

uint8_t TextVersion(MP3& m) {
  const uint8_t v = m.TagHeader_Version();
  if (v == 4) return 4;
  if (v == 0) return static_cast<uint8_t>(NewTagVersion());
  return 3;
}

// A new text frame holding `text` without blanks at its ends (never marked).
std::shared_ptr<V2Frame> TextFrame(const char* id, const QString& text, uint8_t version) {
  auto f = std::make_shared<V2TextFrame>();
  f->FrameHeader_FrameID(id);
  id3text::SetFrameText(*f, TrimSpaces(text), version);
  return f;
}

// The frames as they stand now: adding while walking neither skips nor repeats.
std::vector<std::shared_ptr<V2Frame>> Snapshot(MP3& m) {
  std::vector<std::shared_ptr<V2Frame>> out;
  out.reserve(static_cast<size_t>(m.V2Tag.Count()));
  for (int i = 1; i <= m.V2Tag.Count(); ++i) out.push_back(m.V2Tag.ItemPtr(i));
  return out;
}

QString Shown(const V2Frame& f) { return id3text::ShownText(id3text::FrameText(f)); }

// Tag columns of the ID3v2 view, rebuilt from the frames in stored order.
void V2Columns(MP3& m, const ListItem& row) {
  QString c[col::Track + 1];
  bool comment = false;
  for (const V2Frame& f : m.V2Tag) {
    if (f.Remove()) continue;
    const std::string id = f.FrameHeader_FrameID();
    if (id == "TPE1") c[col::Artist] = Shown(f);
    else if (id == "TIT2") c[col::Title] = Shown(f);
    else if (id == "TALB") c[col::Album] = Shown(f);
    else if (id == "COMM" && !comment) {
      c[col::Comment] = Shown(f);
      comment = !c[col::Comment].isEmpty();
    } else if (id == "TCON") c[col::Genre] = id3text::GenreShown(id3text::FrameText(f));
    else if (id == "TYER" || id == "TDRC") c[col::Year] = Shown(f);
    else if (id == "TRCK") c[col::Track] = TrimSpaces(Shown(f));
  }
  for (int k = col::Artist; k <= col::Track; ++k) row.SetSubItems(k, c[k]);
}

void V1Columns(MP3& m, const ListItem& row) {
  row.SetSubItems(col::Artist, L1(m.ID3V1_Artist()));
  row.SetSubItems(col::Title, L1(m.ID3V1_Title()));
  row.SetSubItems(col::Album, L1(m.ID3V1_Album()));
  row.SetSubItems(col::Comment, L1(m.ID3V1_Comment()));
  row.SetSubItems(col::Genre, L1(m.ID3V1_GenreText()));
  row.SetSubItems(col::Year, L1(m.ID3V1_Year()));
  row.SetSubItems(col::Track, QString::number(m.ID3V1_Track()));
}

bool IsBlankChar(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'); }

bool Locked(MP3& m) {
  if (!m.V2Tag.Locked()) return false;
  SelectionBatchFailure(DiskName(m), QStringLiteral("the frames of its ID3v2 tag could not be read"));
  return true;
}

}  // namespace

// ------------------------------------------------------------------ genres

int TwoToOneNumber(const QString& value) {
  const QString t = TrimSpaces(value);
  if (t.isEmpty() || t.size() > 3) return -1;
  int v = 0;
  for (QChar c : t) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return -1;
    v = v * 10 + (c.unicode() - '0');
  }
  return v <= 255 ? v : -1;
}

GenreMaps GenreMaps::Load(const QString& iniFile) {
  GenreMaps maps;
  QList<QPair<QString, QString>> pairs;
  if (ReadINISection(QStringLiteral("OneToTwo"), iniFile, &pairs)) {
    for (const auto& [k, v] : pairs) {
      const QString key = k.toLower();
      if (!maps.oneToTwo.contains(key)) maps.oneToTwo.insert(key, v);
    }
  }
  if (ReadINISection(QStringLiteral("TwoToOne"), iniFile, &pairs)) {
    QList<QString> seen;
    for (const auto& [k, v] : pairs) {
      // The first of equal key names holds the value every one of them reads.
      bool dup = false;
      for (const QString& s : seen) dup = dup || s.compare(k, Qt::CaseInsensitive) == 0;
      if (dup) continue;
      seen.append(k);
      maps.twoToOne.append({k, TwoToOneNumber(v)});
    }
  }
  return maps;
}

uint8_t V1GenreForTCON(const QString& decodedTCON, const GenreMaps& maps) {
  // The first of several genres (also of several references, "(13)(17)");
  // a reference to the ID3v1 table reads as its name.
  const QString first = decodedTCON.section(QChar(0), 0, 0);
  const QString t = TrimSpaces(id3text::GenresShown(first).value(0));
  QString bare = t;
  bare.remove(QLatin1Char(' '));
  for (const auto& [key, number] : maps.twoToOne)
    if (number >= 0 && key.compare(t, Qt::CaseInsensitive) == 0) return static_cast<uint8_t>(number);
  for (const auto& [key, number] : maps.twoToOne)
    if (number >= 0 && key.compare(bare, Qt::CaseInsensitive) == 0) return static_cast<uint8_t>(number);
  const uint8_t g = GenreNumber(id3text::Latin1Bytes(t));
  if (g != 255) return g;
  return GenreNumber(id3text::Latin1Bytes(bare));
}

double LeadingNumber(const QString& text) {
  QString digits;
  bool sign = false, point = false, any = false;
  for (QChar c : text) {
    if (IsBlankChar(c)) continue;
    if (!any && !sign && (c == QLatin1Char('-') || c == QLatin1Char('+'))) {
      sign = true;
      digits += c;
      continue;
    }
    if (c == QLatin1Char('.') && !point) {
      point = true;
      digits += c;
      continue;
    }
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
    any = true;
    digits += c;
  }
  if (!any) return 0.0;
  bool ok = false;
  const double v = digits.toDouble(&ok);
  return ok ? v : 0.0;
}

// --------------------------------------------------------------- direction 1

bool TransferV1ToV2(MP3& m, const ListItem& row, const TransferOptions& o, const GenreMaps& maps, uint8_t viewMode) {
  // No save may rewrite such a tag: told now, with the way out, rather than
  // by the save or by the frame list's refusal, which names no damage.
  if (m.V2TagReadInPart()) {
    SelectionBatchFailure(DiskName(m), m.DamagedV2TagReason());
    return false;
  }
  const uint8_t tagVersion = m.TagHeader_Version();
  const uint8_t ver = TextVersion(m);
  ID3V2& tag = m.V2Tag;
  if (o.comment && !m.ID3V1_Comment().empty()) {
    auto f = std::make_shared<V2LDCFrame>();
    f->FrameHeader_FrameID("COMM");
    f->Lan("eng");
    id3text::SetFrameText(*f, TrimSpaces(o.commentDescriptor), TrimSpaces(L1(m.ID3V1_Comment())), ver);
    tag.Add(f);
  }
  if (o.artist && !m.ID3V1_Artist().empty()) tag.Add(TextFrame("TPE1", L1(m.ID3V1_Artist()), ver));
  if (o.title && !m.ID3V1_Title().empty()) tag.Add(TextFrame("TIT2", L1(m.ID3V1_Title()), ver));
  if (o.album && !m.ID3V1_Album().empty()) tag.Add(TextFrame("TALB", L1(m.ID3V1_Album()), ver));
  if (o.year && !m.ID3V1_Year().empty()) {
    const char* id = nullptr;
    if (tagVersion == 3) id = "TYER";
    else if (tagVersion == 4) id = "TDRC";
    else if (tagVersion == 0) id = NewTagVersion() == 3 ? "TYER" : "TDRC";
    const QString year = (QStringLiteral("0000") + L1(m.ID3V1_Year())).right(4);
    if (id) tag.Add(TextFrame(id, year, ver));
  }
  if (o.track && m.ID3V1_Track() != 0) tag.Add(TextFrame("TRCK", QString::number(m.ID3V1_Track()), ver));
  if (o.genre && m.ID3V1_Genre() <= 125) {
    const auto it = maps.oneToTwo.constFind(QString::number(m.ID3V1_Genre()));
    const bool mapped = it != maps.oneToTwo.constEnd() && !TrimSpaces(*it).isEmpty();
    tag.Add(TextFrame("TCON", mapped ? *it : L1(m.ID3V1_GenreText()), ver));
  }
  if (!tag.Changed()) return false;
  if (!m.TagHeader_Present()) {
    m.TagHeader_Present(true);
    row.SetSubItems(col::ID3V2, QStringLiteral("Ver. 2.") + QString::number(m.TagHeader_Version()));
  }
  m.Changed(true);
  row.SetSubItems(col::Changed, QStringLiteral("Y"));
  if (viewMode == 2) V2Columns(m, row);
  return true;
}

// --------------------------------------------------------------- direction 2

bool TransferV2ToV1(MP3& m, const ListItem& row, const TransferOptions& o, const GenreMaps& maps, uint8_t viewMode) {
  // The frames read are not the tag: the ID3v1 tag would take the part the
  // reader reached and miss the rest, and its save would succeed.
  if (m.V2TagReadInPart()) {
    SelectionBatchFailure(DiskName(m), m.DamagedV2TagReason());
    return false;
  }
  bool changed = false, commentDecided = false;
  auto setText = [&](std::string (MP3::*get)(), void (MP3::*set)(const std::string&), const QString& v) {
    const std::string b = id3text::Latin1Bytes(v);
    if (b != (m.*get)()) {
      (m.*set)(b);
      changed = true;
    }
  };
  for (const V2Frame& f : m.V2Tag) {
    if (f.Remove()) continue;
    const std::string id = f.FrameHeader_FrameID();
    if (id.empty() || (id[0] != 'T' && id != "COMM")) continue;
    // ID3v1 holds ISO-8859-1: an accent stored as a combining mark (as some
    // taggers and file systems keep text) is first composed with its letter.
    const QString text = id3text::FrameText(f).normalized(QString::NormalizationForm_C);
    if (text.isEmpty()) continue;
    const QString shown = id3text::ShownText(text);
    if (id == "TPE1" && o.artist) setText(&MP3::ID3V1_Artist, &MP3::ID3V1_Artist, shown.left(30));
    else if (id == "TIT2" && o.title) setText(&MP3::ID3V1_Title, &MP3::ID3V1_Title, shown.left(30));
    else if (id == "TALB" && o.album) setText(&MP3::ID3V1_Album, &MP3::ID3V1_Album, shown.left(30));
    else if (id == "COMM" && o.comment) {
      if (!commentDecided) {
        commentDecided = true;
        setText(&MP3::ID3V1_Comment, &MP3::ID3V1_Comment, text.left(28));
      }
    } else if (id == "TCON" && o.genre) {
      const uint8_t g = V1GenreForTCON(text, maps);
      if (g != m.ID3V1_Genre()) {
        m.ID3V1_Genre(g);
        changed = true;
      }
    } else if ((id == "TYER" || id == "TDRC") && o.year) {
      setText(&MP3::ID3V1_Year, &MP3::ID3V1_Year, shown.left(4));
    } else if (id == "TRCK" && o.track) {
      const double v = LeadingNumber(shown);
      // A negative number is no track; above 255 does not fit.
      if (v >= 0 && v <= 255 && v != m.ID3V1_Track()) {
        const int prev = std::fegetround();
        std::fesetround(FE_TONEAREST);
        const auto t = static_cast<uint8_t>(std::nearbyint(v));
        std::fesetround(prev);
        m.ID3V1_Track(t);
        changed = true;
      }
    }
  }
  if (changed) {
    m.Changed(true);
    m.ID3V1_Present(true);
    row.SetSubItems(col::ID3V1, QStringLiteral("Yes"));
    row.SetSubItems(col::Changed, QStringLiteral("Y"));
  }
  if (viewMode == 1) V1Columns(m, row);
  return changed;
}

// -------------------------------------------------------------- flag bytes

// Status bits move by meaning: tag alter, file alter and read only sit one
// place lower in 2.4 than in 2.3. A bit the source version leaves undefined
// is dropped where the target defines it (2.3's 0x10 would read as "read
// only" in 2.4, 2.4's 0x80 as "discard on tag alter" in 2.3, and other
// programs would then drop the frame). The low nibble, which neither
// version defines, is kept as it was: nobody asked to change it.
uint8_t StatusFlags23To24(uint8_t b) {
  uint8_t r = b & 0x0F;
  if (b & 0x80) r |= 0x40;
  if (b & 0x40) r |= 0x20;
  if (b & 0x20) r |= 0x10;
  return r;
}

uint8_t StatusFlags24To23(uint8_t b) {
  uint8_t r = b & 0x0F;
  if (b & 0x40) r |= 0x80;
  if (b & 0x20) r |= 0x40;
  if (b & 0x10) r |= 0x20;
  return r;
}

// Format bits tell how the body is stored, which the writer decides anew for
// the target version: only the defined ones carry over, and a bit that either
// version leaves undefined goes (a reader of the target could take it for a
// way of storing that the body does not have).
uint8_t FormatFlags23To24(uint8_t b) {
  uint8_t r = 0;
  if (b & 0x80) r |= 0x08 | 0x01;
  if (b & 0x40) r |= 0x04;
  if (b & 0x20) r |= 0x40;
  return r;
}

uint8_t FormatFlags24To23(uint8_t b) {
  uint8_t r = 0;
  if (b & 0x08) r |= 0x80;
  if (b & 0x04) r |= 0x40;
  if (b & 0x40) r |= 0x20;
  return r;
}

// -------------------------------------------------------- version conversion

namespace {

const char* const kOnly23[] = {"TSIZ", "EQUA", "RVAD", "TRDA"};
const char* const kOnly24[] = {"ASPI", "EQU2", "RVA2", "SEEK", "SIGN", "TDEN", "TDRL", "TDTG",
                               "TSST", "TMCL", "TMOO", "TPRO", "TSOA", "TSOP", "TSOT"};

template <size_t N>
bool In(const std::string& id, const char* const (&list)[N]) {
  for (const char* s : list)
    if (id == s) return true;
  return false;
}

// A frame the model keeps only as the bytes it read (encrypted, or a body it
// could not take apart) can be written back only in the version it was read
// in: converting would drop it unseen. Such a file is left as it is.
template <size_t N>
bool HoldsUnreadFrame(MP3& m, const char* const (&lacking)[N]) {
  for (const V2Frame& f : m.V2Tag) {
    const std::string id = f.FrameHeader_FrameID();
    if (!f.KeptRaw() || f.Remove() || In(id, lacking)) continue;
    SelectionBatchFailure(m.MP3File_FileName(), QStringLiteral("not converted: the frame ") + QString::fromLatin1(id.c_str()) +
                                                    QStringLiteral(" could not be read and would be lost"));
    return true;
  }
  return false;
}

// Asks once per run; true when this file is to be converted.
template <size_t N>
bool MayConvert(MP3& m, ConversionRun& run, const char* const (&lacking)[N], bool to24) {
  if (run.answer == 0) {
    for (const V2Frame& f : m.V2Tag) {
      if (!In(f.FrameHeader_FrameID(), lacking)) continue;
      const QString crlf = QStringLiteral("\r\n");
      const QString prompt =
          (to24 ? QStringLiteral("There are frames in the ID3V2 tag which are no longer")
                : QStringLiteral("There are frames in the ID3V2 tag which are not")) +
          crlf +
          (to24 ? QStringLiteral("supported in ver. 2.4. If you continue, this frames will be lost.")
                : QStringLiteral("supported in ver. 2.3. If you continue, this frames will be lost.")) +
          crlf + QStringLiteral("File: ") + m.MP3File_FileName() + crlf + QStringLiteral("Continue anyway?");
      // Anything but Yes keeps the frames.
      run.answer = ShowMsg(prompt, 4 + 48, QStringLiteral("Not supported frames")) == 6 ? 6 : 7;
      break;
    }
  }
  return run.answer != 7;
}

void WriteOver(QString& tpl, int pos1, const QString& text) {
  for (qsizetype k = 0; k < text.size() && pos1 - 1 + k < tpl.size(); ++k) tpl[pos1 - 1 + k] = text[k];
}

void ConvertFlags(V2Frame& f, bool to24) {
  f.FrameHeader_FlagByte1(to24 ? StatusFlags23To24(f.FrameHeader_FlagByte1()) : StatusFlags24To23(f.FrameHeader_FlagByte1()));
  f.FrameHeader_FlagByte2(to24 ? FormatFlags23To24(f.FrameHeader_FlagByte2()) : FormatFlags24To23(f.FrameHeader_FlagByte2()));
}

// UTF-16 with a BOM before every value (values are apart at U+0000). Little
// endian unless that would end the bytes in a blank (0x20), which the frame
// would trim off: then big endian.
std::string Utf16WithBom(const QString& text) {
  for (bool big : {false, true}) {
    std::string out;
    out.reserve(static_cast<size_t>(2 + text.size() * 2));
    bool start = true;
    for (QChar c : text) {
      if (start) out += big ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
      start = c.unicode() == 0;
      const char lo = static_cast<char>(c.unicode() & 0xFF), hi = static_cast<char>(c.unicode() >> 8);
      out += big ? hi : lo;
      out += big ? lo : hi;
    }
    if (text.isEmpty()) out = std::string("\xFF\xFE", 2);
    if (big || out.empty() || out.back() != ' ') return out;
  }
  return std::string();
}

// Unicode as v2.3 knows it: UTF-16 with BOM.
std::string Unicode(const QString& text) { return id3text::Encode(text, 1); }

// Where the text that starts at `pos` ends in encoding `enc`: the index of
// its terminator (one NUL, or two on a character boundary for UTF-16), or
// npos when it runs to the end.
size_t TextEnd(const std::string& body, size_t pos, uint8_t enc) {
  if (enc == 0 || enc == 3) return body.find('\0', pos);
  for (size_t i = pos; i + 1 < body.size(); i += 2)
    if (body[i] == '\0' && body[i + 1] == '\0') return i;
  return std::string::npos;
}

// The fields of a frame body that holds text behind an encoding byte, as the
// standard lays them out.
enum class Field : uint8_t {
  Latin1,       // ISO-8859-1, NUL-terminated
  Byte,         // one byte
  Lang,         // three bytes
  Date,         // eight bytes
  Text,         // encoded, terminated
  TextToEnd,    // encoded, up to the end of the body
  Rest,         // binary data up to the end
  SyncedTexts,  // pairs of encoded terminated text and four-byte time stamp
};
struct BodyLayout {
  const char* id;
  std::vector<Field> fields;  // after the encoding byte
};
const BodyLayout kEncodedBodies[] = {
    {"APIC", {Field::Latin1, Field::Byte, Field::Text, Field::Rest}},
    {"GEOB", {Field::Latin1, Field::Text, Field::Text, Field::Rest}},
    {"SYLT", {Field::Lang, Field::Byte, Field::Byte, Field::Text, Field::SyncedTexts}},
    {"USER", {Field::Lang, Field::TextToEnd}},
    {"OWNE", {Field::Latin1, Field::Date, Field::TextToEnd}},
    {"COMR", {Field::Latin1, Field::Date, Field::Latin1, Field::Byte, Field::Text, Field::Text, Field::Latin1,
              Field::Rest}},
};

// A body of one of the layouts above with its texts stored again as UTF-16
// with BOM (encoding 1); every other byte as it was. A body that ends early
// keeps what it has.
std::string ReencodedBody(const std::string& body, const std::vector<Field>& fields) {
  const auto enc = static_cast<uint8_t>(body[0]);
  std::string out(1, '\x01');
  size_t pos = 1;
  auto copy = [&](size_t n) {
    n = std::min(n, body.size() - pos);
    out.append(body, pos, n);
    pos += n;
  };
  auto text = [&] {
    const size_t end = TextEnd(body, pos, enc);
    const size_t stop = end == std::string::npos ? body.size() : end;
    const QString t = id3text::Decode(body.substr(pos, stop - pos), enc);
    out += Unicode(t);
    if (end == std::string::npos) {
      pos = body.size();
      return;
    }
    out.append("\0\0", 2);
    pos = end + (enc == 0 || enc == 3 ? 1 : 2);
  };
  for (Field field : fields) {
    if (pos >= body.size()) break;
    switch (field) {
      case Field::Latin1: {
        const size_t end = body.find('\0', pos);
        copy(end == std::string::npos ? body.size() - pos : end - pos + 1);
        break;
      }
      case Field::Byte: copy(1); break;
      case Field::Lang: copy(3); break;
      case Field::Date: copy(8); break;
      case Field::Text: text(); break;
      case Field::TextToEnd: {
        std::string rest = body.substr(pos);
        while (!rest.empty() && rest.back() == '\0') rest.pop_back();
        if ((enc == 1 || enc == 2) && rest.size() % 2) rest.push_back('\0');
        out += Unicode(id3text::Decode(rest, enc));
        pos = body.size();
        break;
      }
      case Field::Rest: copy(body.size() - pos); break;
      case Field::SyncedTexts:
        while (pos < body.size()) {
          text();
          copy(4);
        }
        break;
    }
  }
  return out;
}

// The values of a decoded text (apart at NUL), a trailing terminator dropped.
QStringList Values(QString decoded) {
  while (decoded.endsWith(QChar(0))) decoded.chop(1);
  return decoded.split(QChar(0));
}

// A genre given by its number alone ("13"): in 2.4 a reference to that
// ID3v1 genre, which 2.3 writes in parentheses ("(13)"); 2.3 readers take
// the bare number for no genre.
bool BareGenreNumber(const QString& text) {
  if (text.isEmpty() || text.size() > 3) return false;
  for (QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return text.toInt() <= 255;
}

}  // namespace

void ReencodeFor23(V2Frame& f) {
  const std::string kind = f.Kind();
  const std::string id = f.FrameHeader_FrameID();
  if (kind == "text" || kind == "ldc" || kind == "usertextweb") {
    const uint8_t enc = f.TextEnc();
    const bool url = id == "WXXX";
    QString text = url ? QString() : id3text::Decode(f.Content(), enc);
    // Several values become one, as v2.3 readers read them; the people list
    // of IPLS is a list of NUL-separated strings in v2.3 as well.
    bool rewritten = false;
    if ((kind == "text" || kind == "usertextweb") && !url && id != "IPLS" && text.contains(QChar(0))) {
      const QStringList values = Values(text);
      text = v2fields::JoinValuesFor23(values, id == "TCON");
      rewritten = true;
    }
    if (id == "TCON" && BareGenreNumber(text)) {
      text = QLatin1Char('(') + text + QLatin1Char(')');
      rewritten = true;
    }
    // Texts are stored again exactly as read, blanks and all.
    if (enc == 0 || enc == 1) {
      if (!rewritten) return;
      f.ContentAsIs(enc == 0 ? id3text::Latin1Bytes(text) : Unicode(text));
      return;
    }
    QString descriptor;
    if (kind != "text") descriptor = id3text::Decode(f.Descriptor(), enc);
    f.TextEnc(1);
    if (kind != "text") f.DescriptorAsIs(descriptor.isEmpty() ? std::string() : Utf16WithBom(descriptor));
    if (!url) f.ContentAsIs(Utf16WithBom(text));
    return;
  }
  if (kind != "bin") return;
  const std::string body = f.Content();
  if (id.empty() || body.empty()) return;
  const auto enc = static_cast<uint8_t>(body[0]);
  if (enc != 2 && enc != 3) return;
  for (const BodyLayout& layout : kEncodedBodies) {
    if (id != layout.id) continue;
    f.Content(ReencodedBody(body, layout.fields));
    return;
  }
  // A text frame the model keeps as raw bytes: the encoding byte comes first.
  if (id[0] != 'T') return;
  std::string rest = body.substr(1);
  // Drop the final terminator; the writer of a raw body adds none.
  if (enc == 3 && !rest.empty() && rest.back() == '\0') rest.pop_back();
  if (enc == 2 && rest.size() >= 2 && rest[rest.size() - 1] == '\0' && rest[rest.size() - 2] == '\0') rest.resize(rest.size() - 2);
  f.Content(std::string(1, '\x01') + Utf16WithBom(id3text::Decode(rest, enc)));
}

bool ConvertV2To24(MP3& m, const ListItem& row, ConversionRun& run) {
  if (Locked(m) || HoldsUnreadFrame(m, kOnly23)) return false;
  if (!MayConvert(m, run, kOnly23, true)) return false;
  m.TagHeader_Version(4);
  m.V2Tag.Changed(true);
  const QString blank = QStringLiteral("XXXX-XX-XXXXX:XX:XX");
  QString tpl = blank;
  for (const std::shared_ptr<V2Frame>& fp : Snapshot(m)) {
    V2Frame& f = *fp;
    ConvertFlags(f, true);
    const std::string id = f.FrameHeader_FrameID();
    if (id == "TYER") {
      WriteOver(tpl, 1, id3text::FrameText(f).left(4));
      f.Remove(true);
    } else if (id == "TDAT") {
      const QString c = id3text::FrameText(f);
      WriteOver(tpl, 6, c.mid(2, 2));
      WriteOver(tpl, 9, c.mid(0, 2));
      f.Remove(true);
    } else if (id == "TIME") {
      const QString c = id3text::FrameText(f);
      WriteOver(tpl, 11, QStringLiteral("T") + c.left(2));
      WriteOver(tpl, 15, c.right(2));
      f.Remove(true);
    } else if (id == "IPLS") {
      f.FrameHeader_FrameID("TIPL");
    } else if (id == "TORY") {
      f.FrameHeader_FrameID("TDOR");
    } else if (In(id, kOnly23)) {
      f.Remove(true);
    }
  }
  // Day and time without a year make no recording time of their own. A
  // recording time the tag already holds lends them its year; it stays as
  // it is where it says as much or more.
  QString held;
  for (const V2Frame& f : m.V2Tag)
    if (f.FrameHeader_FrameID() == "TDRC" && !f.Remove()) held = TrimSpaces(id3text::FrameText(f));
  if (tpl != blank && tpl.startsWith(QLatin1String("XXXX")) && held.size() >= 4) WriteOver(tpl, 1, held.left(4));
  QString date = tpl.left(tpl.indexOf(QLatin1Char('X'), 0, Qt::CaseInsensitive));
  if (date.endsWith(QLatin1Char('-')) || date.endsWith(QLatin1Char(':'))) date.chop(1);
  if (tpl != blank && !(date.size() <= held.size() && held.startsWith(date.left(4)))) {
    auto f = std::make_shared<V2TextFrame>();
    f->FrameHeader_FrameID("TDRC");
    id3text::SetFrameText(*f, date, 4);
    if (date.isEmpty()) f->Remove(true);
    m.V2Tag.Add(f);
  }
  m.V2Tag.ClearFrames();
  row.SetSubItems(col::ID3V2, QStringLiteral("Ver. 2.4"));
  row.SetSubItems(col::Changed, QStringLiteral("Y"));
  m.Changed(true);
  return true;
}

bool ConvertV2To23(MP3& m, const ListItem& row, ConversionRun& run) {
  if (Locked(m) || HoldsUnreadFrame(m, kOnly24)) return false;
  if (!MayConvert(m, run, kOnly24, false)) return false;
  m.TagHeader_FooterPresent(false);
  m.TagHeader_Version(3);
  auto add = [&m](const char* id, const QString& text) {
    auto f = std::make_shared<V2TextFrame>();
    f->FrameHeader_FrameID(id);
    id3text::SetFrameText(*f, text, 3);
    if (text.isEmpty()) f->Remove(true);
    m.V2Tag.Add(f);
  };
  for (const std::shared_ptr<V2Frame>& fp : Snapshot(m)) {
    V2Frame& f = *fp;
    ConvertFlags(f, false);
    const std::string id = f.FrameHeader_FrameID();
    if (id == "TDRC") {
      const QString c = id3text::FrameText(f);
      add("TYER", c.left(4));
      if (c.size() >= 10) add("TDAT", c.mid(8, 2) + c.mid(5, 2));
      if (c.size() >= 16) add("TIME", c.mid(11, 2) + c.mid(14, 2));
      f.Remove(true);
    } else if (id == "TIPL") {
      f.FrameHeader_FrameID("IPLS");
    } else if (id == "TDOR") {
      f.FrameHeader_FrameID("TORY");
      id3text::SetFrameText(f, id3text::FrameText(f).left(4), 3);
    } else if (In(id, kOnly24)) {
      f.Remove(true);
    }
  }
  // 2.3 knows no UTF-8 and no UTF-16 without BOM.
  for (V2Frame& f : m.V2Tag)
    if (!f.Remove()) ReencodeFor23(f);
  m.V2Tag.ClearFrames();
  row.SetSubItems(col::ID3V2, QStringLiteral("Ver. 2.3"));
  row.SetSubItems(col::Changed, QStringLiteral("Y"));
  m.Changed(true);
  return true;
}
