#include "tagmodel/TextCodec.h"

#include "services/modBase.h"
#include "tagmodel/V2Frames.h"

#include <QStringList>
#include <algorithm>
#include <vector>


namespace id3text {

namespace {

QString decodeUtf16(const char* p, qsizetype n, bool bigEndian) {
  QString out;
  out.reserve(n / 2);
  for (qsizetype i = 0; i + 1 < n; i += 2) {
    const auto a = static_cast<unsigned char>(p[i]), b = static_cast<unsigned char>(p[i + 1]);
    out += QChar(static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a)));
  }
  return out;
}

// UTF-16 where every value may start with its own BOM (FF FE or FE FF);
// without one, little endian as most writers use.
QString decodeUtf16Bom(const std::string& s) {
  QString out;
  bool bigEndian = false;
  size_t i = 0;
  const size_t n = s.size() & ~size_t{1};
  bool atValueStart = true;
  while (i < n) {
    const auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
    if (atValueStart && a == 0xFF && b == 0xFE) { bigEndian = false; i += 2; atValueStart = false; continue; }
    if (atValueStart && a == 0xFE && b == 0xFF) { bigEndian = true; i += 2; atValueStart = false; continue; }
    atValueStart = false;
    const char16_t c = static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    out += QChar(c);
    if (c == 0) atValueStart = true;
    i += 2;
  }
  return out;
}

bool fitsLatin1(const QString& t) {
  for (QChar c : t)
    if (c.unicode() > 0xFF) return false;
  return true;
}

// Blanks are spaces only.
QString trimBlanks(const QString& t) {
  qsizetype b = 0, e = t.size();
  while (b < e && t.at(b) == QLatin1Char(' ')) ++b;
  while (e > b && t.at(e - 1) == QLatin1Char(' ')) --e;
  return t.mid(b, e - b);
}

bool hasEncoding(const V2Frame& f) {
  const std::string k = f.Kind();
  return k == "text" || k == "ldc" || k == "usertextweb";
}

// Version 2.3 knows the encodings 0 and 1 only.
bool encodingFits(const V2Frame& f, uint8_t version) {
  return !hasEncoding(f) || f.TextEnc() <= (version == 4 ? 3 : 1);
}

}  // namespace

QString Decode(const std::string& bytes, uint8_t enc) {
  switch (enc) {
    case 1: return decodeUtf16Bom(bytes);
    case 2: return decodeUtf16(bytes.data(), static_cast<qsizetype>(bytes.size()), true);
    case 3: return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    default: return FromLatin1(bytes);
  }
}

uint8_t EncodingFor(const QString& text, uint8_t version) {
  if (fitsLatin1(text)) return 0;
  return version == 4 ? 3 : 1;
}

std::string Encode(const QString& text, uint8_t enc) {
  switch (enc) {
    case 1: {
      // Every value of a multi-value text starts with its own BOM, as
      // other readers expect.
      std::string out("\xFF\xFE", 2);
      out.reserve(2 + text.size() * 2);
      for (QChar c : text) {
        out += static_cast<char>(c.unicode() & 0xFF);
        out += static_cast<char>(c.unicode() >> 8);
        if (c.unicode() == 0) out += "\xFF\xFE";
      }
      return out;
    }
    case 2: {
      std::string out;
      out.reserve(text.size() * 2);
      for (QChar c : text) {
        out += static_cast<char>(c.unicode() >> 8);
        out += static_cast<char>(c.unicode() & 0xFF);
      }
      return out;
    }
    case 3: return text.toUtf8().toStdString();
    default: return Latin1Bytes(text);
  }
}

QString ShownText(const QString& decoded) {
  if (!decoded.contains(QChar(0))) return decoded;
  QString t = decoded;
  while (t.endsWith(QChar(0))) t.chop(1);
  t.replace(QChar(0), QLatin1Char('/'));
  return t;
}

QString FrameText(const V2Frame& frame) {
  const std::string k = frame.Kind();
  if (k == "popm") return QString();
  if (k == "web" || k == "bin") return FromLatin1(frame.Content());
  // A WXXX's URL is ISO-8859-1 whatever its encoding byte says (that one
  // is its descriptor's).
  if (k == "usertextweb" && frame.FrameHeader_FrameID() == "WXXX") return FromLatin1(frame.Content());
  return Decode(frame.Content(), frame.TextEnc());
}

QString FrameDescriptor(const V2Frame& frame) {
  const std::string k = frame.Kind();
  if (k != "ldc" && k != "usertextweb") return QString();
  return Decode(frame.Descriptor(), frame.TextEnc());
}

void SetFrameText(V2Frame& frame, const QString& edited, uint8_t version) {
  // Trimmed as text, so that a UTF-16 text never loses half a character.
  const QString text = trimBlanks(edited);
  // A frame read from the file that already says this keeps its bytes.
  if (frame.Unedited() && encodingFits(frame, version) && FrameText(frame) == text) return;
  if (!hasEncoding(frame)) {
    frame.Content(Latin1Bytes(text));
    return;
  }
  const uint8_t enc = EncodingFor(text, version);
  frame.TextEnc(enc);
  frame.Content(Encode(text, enc));
}

void SetFrameText(V2Frame& frame, const QString& editedDescriptor, const QString& editedText, uint8_t version) {
  const std::string k = frame.Kind();
  if (k != "ldc" && k != "usertextweb") {
    SetFrameText(frame, editedText, version);
    return;
  }
  const QString descriptor = trimBlanks(editedDescriptor), text = trimBlanks(editedText);
  if (frame.Unedited() && encodingFits(frame, version) && FrameText(frame) == text &&
      FrameDescriptor(frame) == descriptor)
    return;
  // A WXXX's URL is always ISO-8859-1; only its descriptor follows the encoding.
  const bool urlContent = frame.FrameHeader_FrameID() == "WXXX";
  const uint8_t enc = EncodingFor(urlContent ? descriptor : descriptor + text, version);
  frame.TextEnc(enc);
  frame.Descriptor(Encode(descriptor, enc));
  frame.Content(urlContent ? Latin1Bytes(text) : Encode(text, enc));
}

std::string Latin1Bytes(const QString& text) {
  std::string out;
  out.reserve(static_cast<size_t>(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text.at(i).unicode();
    if (c <= 0xFF) {
      out += static_cast<char>(c);
    } else {
      out += '?';
      if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
    }
  }
  return out;
}

QString CounterShown(const std::string& counter) {
  if (counter.empty()) return QString();
  size_t first = 0;
  while (first < counter.size() && counter[first] == 0) ++first;
  const size_t bytes = counter.size() - first;
  if (bytes == 0) return QStringLiteral("0");
  // A play count needs a few bytes; past this the digits (hundreds of them)
  // say nothing a user can read, and working them out grows with the square
  // of the length.
  if (bytes > kMaxCounterShownBytes) return QStringLiteral("too large to show (%1 bytes)").arg(bytes);
  // 32-bit limbs, most significant first, divided by 10^9 per pass: nine
  // digits at a time, appended from the lowest and turned round at the end.
  std::vector<uint32_t> limbs((bytes + 3) / 4, 0);
  for (size_t i = 0; i < bytes; ++i) {
    const size_t fromEnd = bytes - 1 - i;
    limbs[limbs.size() - 1 - fromEnd / 4] |= static_cast<uint32_t>(static_cast<uint8_t>(counter[first + i]))
                                             << (8 * (fromEnd % 4));
  }
  constexpr uint32_t kChunk = 1000000000;
  std::string digits;
  digits.reserve(bytes * 5 / 2 + 9);
  size_t top = 0;
  while (top < limbs.size()) {
    uint64_t rest = 0;
    for (size_t i = top; i < limbs.size(); ++i) {
      const uint64_t v = (rest << 32) | limbs[i];
      limbs[i] = static_cast<uint32_t>(v / kChunk);
      rest = v % kChunk;
    }
    while (top < limbs.size() && limbs[top] == 0) ++top;
    for (int k = 0; k < 9; ++k) {
      digits.push_back(static_cast<char>('0' + rest % 10));
      rest /= 10;
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::reverse(digits.begin(), digits.end());
  return QString::fromLatin1(digits.data(), static_cast<qsizetype>(digits.size()));
}

QStringList GenresShown(const QString& tcon) {
  // Each value of a v2.4 multi-value genre is shown by itself.
  if (tcon.contains(QChar(0))) {
    QString t = tcon;
    while (t.endsWith(QChar(0))) t.chop(1);
    QStringList shown;
    for (const QString& v : t.split(QChar(0))) shown << GenresShown(v);
    return shown;
  }
  const QString& t = tcon;
  auto name = [](int n) -> QString {
    if (n >= 0 && n < 126 && n < GenreNames.size()) return GenreNames.at(n);
    return QString();
  };
  bool ok = false;
  const int plain = t.toInt(&ok);
  if (ok && !t.isEmpty() && t.at(0).isDigit()) {
    const QString g = name(plain);
    return {g.isEmpty() ? t : g};
  }
  // References to the ID3v1 table in parentheses, one after the other
  // ("(13)(17)"), then the text that refines them; "((" starts a text that
  // begins with "(".
  QStringList refs;
  qsizetype at = 0;
  while (at < t.size() && t.at(at) == QLatin1Char('(') && !t.mid(at).startsWith(QLatin1String("(("))) {
    const qsizetype close = t.indexOf(QLatin1Char(')'), at);
    if (close <= at + 1) break;
    const QString ref = t.mid(at + 1, close - at - 1);
    QString shown;
    if (ref == QLatin1String("RX")) shown = QStringLiteral("Remix");
    else if (ref == QLatin1String("CR")) shown = QStringLiteral("Cover");
    else if (const int n = ref.toInt(&ok); ok && ref.at(0).isDigit()) shown = name(n);
    // A reference to no genre is shown as it is written.
    refs << (shown.isEmpty() ? t.mid(at, close - at + 1) : shown);
    at = close + 1;
  }
  QString rest = t.mid(at);
  if (rest.startsWith(QLatin1String("(("))) rest.remove(0, 1);
  if (refs.isEmpty()) return {rest};
  // A refining text is one more genre unless it repeats a name ("(17)Rock").
  if (!rest.isEmpty() && !refs.contains(rest, Qt::CaseInsensitive)) refs << rest;
  return refs;
}

QString GenreShown(const QString& tcon) { return GenresShown(tcon).join(QLatin1Char('/')); }

}  // namespace id3text
