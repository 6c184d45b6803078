/*
 * Converts file names between bytes and text so that any byte sequence survives the round trip.
 * pathFromBytes checks the whole name with utf8SequenceLength and decodes it in one pass when it
 * is all valid; otherwise it decodes each valid sequence on its own and turns every other byte
 * into U+DC00+byte. pathToBytes reverses this. pathHasRawBytes and pathForDisplay find those bytes
 * by the same surrogate test, so the three must stay in step.
 */
#include "platform/pathbytes.h"

#include <QStringDecoder>

namespace platform {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0.
int utf8SequenceLength(const unsigned char* s, qsizetype i, qsizetype n) {
  const unsigned char c = s[i];
  if (c < 0x80) return 1;
  int len;
  char32_t cp;
  // 0xC0 and 0xC1 are left out because they could only begin an overlong two-byte form.
  if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
  else return 0;
  // A sequence cut off by the end of the name is invalid, so its lead byte is kept as a raw byte.
  if (i + len > n) return 0;
  for (int k = 1; k < len; ++k) {
    const unsigned char d = s[i + k];
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return len;
}

// Valid UTF-8 as text, a leading byte-order mark kept (it is part of the
// name; QString::fromUtf8 would drop it).
QString decodeUtf8(const char* s, qsizetype n) {
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
  return decoder.decode(QByteArrayView(s, n));
}

}  // namespace

QString pathFromBytes(const QByteArray& bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype n = bytes.size();
  // The common case: the whole name is valid UTF-8.
  qsizetype i = 0;
  bool valid = true;
  while (i < n) {
    const int len = utf8SequenceLength(s, i, n);
    if (len == 0) { valid = false; break; }
    i += len;
  }
  if (valid) return decodeUtf8(bytes.constData(), n);

  QString out;
  out.reserve(n);
  i = 0;
  while (i < n) {
    const int len = utf8SequenceLength(s, i, n);
    if (len == 0) {
      // Bytes below 0x80 are always valid, so a raw byte always lands in U+DC80..U+DCFF; for
      // example, 0xE9 on its own gives U+DCE9.
      out += QChar(static_cast<char16_t>(0xDC00 + s[i]));
      ++i;
    } else {
      // Each sequence here was already checked as valid, so decoding it yields exactly its
      // character.
      out += decodeUtf8(reinterpret_cast<const char*>(s + i), len);
      i += len;
    }
  }
  return out;
}

QString pathFromBytes(const std::string& bytes) {
  return pathFromBytes(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

QByteArray pathToBytes(const QString& path) {
  // Without raw bytes the text came from valid UTF-8 and encodes straight back.
  if (!pathHasRawBytes(path)) return path.toUtf8();
  QByteArray out;
  out.reserve(path.size() * 2);
  const qsizetype n = path.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = path.at(i).unicode();
    // A low surrogate right after a high one is half of a decoded pair, not a raw byte. Decoding
    // never yields a lone surrogate, so the two cannot be confused.
    if (c >= 0xDC80 && c <= 0xDCFF && !(i > 0 && path.at(i - 1).isHighSurrogate())) {
      out += static_cast<char>(c - 0xDC00);
    } else if (QChar::isHighSurrogate(c) && i + 1 < n && path.at(i + 1).isLowSurrogate()) {
      // Both halves go to toUtf8 together, so the pair becomes one four-byte sequence.
      out += QString(path.constData() + i, 2).toUtf8();
      ++i;
    } else {
      out += QString(QChar(c)).toUtf8();
    }
  }
  return out;
}

std::filesystem::path fsPath(const QString& path) {
  const QByteArray b = pathToBytes(path);
  return std::filesystem::path(std::string(b.constData(), static_cast<size_t>(b.size())));
}

QString pathFromFs(const std::filesystem::path& p) { return pathFromBytes(p.native()); }

QString pathForDisplay(const QString& path) {
  if (!pathHasRawBytes(path)) return path;
  QString out = path;
  for (qsizetype i = 0; i < out.size(); ++i) {
    const char16_t c = out.at(i).unicode();
    // U+DCE9 shows as U+00E9, which is why this text cannot be turned back into the same bytes.
    if (c >= 0xDC80 && c <= 0xDCFF && !(i > 0 && out.at(i - 1).isHighSurrogate()))
      out[i] = QChar(static_cast<char16_t>(c - 0xDC00));
  }
  return out;
}

bool pathHasRawBytes(const QString& path) {
  const qsizetype n = path.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = path.at(i).unicode();
    if (c >= 0xDC80 && c <= 0xDCFF && !(i > 0 && path.at(i - 1).isHighSurrogate())) return true;
  }
  return false;
}

}  // namespace platform
