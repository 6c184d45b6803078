/*
 * Turns a naming format, "%" plus one letter per value, into text from one file's tag.
 * PlaceholderValue picks the ID3v1 or ID3v2 reader from the Expansion and returns none for a
 * letter outside the set. ExpandFormat and ExpandFolderFormat walk the format one character at a
 * time, copying plain characters and appending each letter's value. Widths are checked before any
 * text is built, so a bad width throws before anything is expanded. The folder form also sets the
 * shared InvalidCharsReplaced flag when it changes a value.
 */
#include "naming/FormatExpansion.h"

#include <cmath>
#include <optional>
#include <string>

#include "services/modBase.h"
#include "services/vberror.h"
#include "tagmodel/MP3.h"
#include "tagmodel/MP3s.h"
#include "tagmodel/TagHeader.h"
#include "tagmodel/TextCodec.h"

namespace naming {

namespace {

using Value = std::optional<QString>;

// A UTF-16 text frame may hold a lone surrogate. In a path, a lone surrogate
// stands for a raw byte (platform/pathbytes.h), so a name made from such a
// text would not be valid UTF-8: it shows as the replacement character.
QString WellFormed(QString s) {
  // A valid high and low pair is passed over as a whole; any other surrogate becomes U+FFFD, so
  // "A", U+D800, "B" gives "A", U+FFFD, "B".
  for (qsizetype i = 0; i < s.size(); ++i) {
    const QChar c = s.at(i);
    if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
      ++i;
      continue;
    }
    if (c.isSurrogate()) s[i] = QChar(0xFFFD);
  }
  return s;
}

QString Latin1(const std::string& bytes) { return id3text::FromLatin1(bytes); }

// The decoded text of the first frame with this identifier in frame order;
// none when the tag has no such frame (a present but empty frame still gives
// zeros in the padded and year forms, a missing one nothing).
Value FirstFrameText(MP3& m, const char* id) {
  // Only the first frame with the identifier counts; later duplicates are ignored.
  for (const V2Frame& f : m.V2Tag)
    if (f.FrameHeader_FrameID() == id) return WellFormed(id3text::FrameText(f));
  return std::nullopt;
}

// A missing frame gives an empty text rather than none, so the letter still counts as known.
// Example with width 2: "3/12" gives "03" for the number and "12" for the total; "7" gives "07"
// and an empty total. An empty frame text pads to "00".
Value NumberPart(const Value& text, bool total, int width) {
  if (!text) return QString();
  const qsizetype slash = text->indexOf(QLatin1Char('/'));
  if (total) {
    if (slash < 0) return QString();
    return ZeroPad(TrimBlanks(text->mid(slash + 1)), width);
  }
  return ZeroPad(TrimBlanks(slash < 0 ? *text : text->left(slash)), width);
}

// Gets the letter already uppercased, so "a" and "A" read the same field; a track of 0 pads to
// "00" at width 2.
Value V1Value(MP3& m, QChar upper, const Expansion& e, bool folderForm) {
  switch (upper.unicode()) {
    case 'A': return TrimBlanks(Latin1(m.ID3V1_Artist()));
    case 'T': return TrimBlanks(Latin1(m.ID3V1_Title()));
    case 'B': return TrimBlanks(Latin1(m.ID3V1_Album()));
    case 'Y': return TrimBlanks(Latin1(m.ID3V1_Year()));
    case 'C': return TrimBlanks(Latin1(m.ID3V1_Comment()));
    case 'K': return ZeroPad(QString::number(m.ID3V1_Track()), e.trackWidth);
    // In the folder form %F and %# give none, so ExpandFolderFormat reports them as unknown
    // letters.
    case 'F': if (folderForm) return std::nullopt; return FileTitle(m.MP3File_FileName());
    case '#': if (folderForm) return std::nullopt; return ZeroPad(QString::number(e.counter), e.counterWidth);
    default: return std::nullopt;
  }
}

Value V2Value(MP3& m, QChar letter, const Expansion& e, bool folderForm) {
  // The numbers and totals are told apart by case; every other letter is not.
  switch (letter.unicode()) {
    // These cases are tested before the letter is uppercased, which is what keeps "K" and "k"
    // apart.
    case 'K': return NumberPart(FirstFrameText(m, "TRCK"), false, e.trackWidth);
    case 'k': return NumberPart(FirstFrameText(m, "TRCK"), true, e.trackWidth);
    case 'P': return NumberPart(FirstFrameText(m, "TPOS"), false, e.trackWidth);
    case 'p': return NumberPart(FirstFrameText(m, "TPOS"), true, e.trackWidth);
    default: break;
  }
  // A missing frame gives an empty text, not none: the letter is still a known one.
  auto text = [&](const char* id) -> Value {
    const Value t = FirstFrameText(m, id);
    if (!t) return QString();
    return TrimBlanks(*t);
  };
  switch (letter.toUpper().unicode()) {
    case 'A': return text("TPE1");
    case 'O': return text("TPE2");
    case 'N': return text("TPE3");
    case 'M': return text("TPE4");
    case 'R': return text("TIT1");
    case 'T': return text("TIT2");
    case 'S': return text("TIT3");
    case 'B': return text("TALB");
    case 'D': return text("TRDA");
    case 'C': return text("COMM");
    case 'G': {
      const Value t = FirstFrameText(m, "TCON");
      if (!t) return QString();
      // Only the text before the first NUL is used, and of the genres GenresShown makes from it
      // only the first; an empty list gives an empty text.
      const qsizetype nul = t->indexOf(QChar(0));
      // A reference to the ID3v1 table names its genre ("(17)" gives Rock).
      return id3text::GenresShown(TrimBlanks(nul < 0 ? *t : t->left(nul))).value(0);
    }
    case 'Y': {
      // A tag of version 3 keeps its year in TYER; any other version is read from TDRC.
      const Value t = FirstFrameText(m, m.TagHeader_Version() == 3 ? "TYER" : "TDRC");
      if (!t) return QString();
      // Keeps the first four characters, padded on the left with zeros: "1999-05-01" gives "1999",
      // "85" gives "0085", an empty frame "0000".
      return (QStringLiteral("0000") + TrimBlanks(t->left(4))).right(4);
    }
    case 'F': if (folderForm) return std::nullopt; return FileTitle(m.MP3File_FileName());
    case '#': if (folderForm) return std::nullopt; return ZeroPad(QString::number(e.counter), e.counterWidth);
    default: return std::nullopt;
  }
}

// The same range WidthFromText enforces, so a width that is set directly and one typed into a box
// fail the same way.
void CheckWidth(int width) {
  if (width < 0 || width > 255) throw VBError(kErrOverflow, QStringLiteral("ExpandFormat"), QStringLiteral("Overflow"));
}

}  // namespace


// Copies the sign, digits and fraction into an ASCII string for strtod, and nearbyint rounds it in
// the current rounding mode. " 2.5x" gives 2, "3.5" gives 4, "-.5" gives -0, and "+" or "." alone
// give 0 because no digit was seen.
double WholeValue(const QString& text) {
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n && text[i] == QLatin1Char(' ')) ++i;
  std::string t;
  if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) t += char(text[i++].unicode());
  bool digits = false;
  while (i < n && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
    t += char(text[i++].unicode());
    digits = true;
  }
  if (i < n && text[i] == QLatin1Char('.')) {
    t += '.';
    ++i;
    while (i < n && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) {
      t += char(text[i++].unicode());
      digits = true;
    }
  }
  if (!digits) return 0;
  return std::nearbyint(std::strtod(t.c_str(), nullptr));
}

// "12.6" gives 13; "300" and "-1" throw.
int WidthFromText(const QString& text) {
  const double v = WholeValue(text);
  if (!(v >= 0 && v <= 255)) throw VBError(kErrOverflow, QStringLiteral("ExpandFormat"), QStringLiteral("Overflow"));
  return int(v);
}

// "7" at width 3 gives "007"; "1234" at width 2 stays "1234".
QString ZeroPad(const QString& value, int width) {
  if (width <= 0 || value.size() >= width) return value;
  return QString(width - value.size(), QLatin1Char('0')) + value;
}

// "/music/ Song.mp3 " gives "Song"; a name of four characters or fewer gives an empty text.
QString FileTitle(const QString& fullName) {
  QString name = TrimBlanks(fullName.mid(fullName.lastIndexOf(QLatin1Char('/')) + 1));
  name.chop(4);
  return TrimBlanks(name);
}

std::optional<QString> PlaceholderValue(MP3& m, QChar letter, const Expansion& e, bool folderForm) {
  // The ID3v2 reader gets the letter as typed because its number letters depend on case.
  return e.set == LetterSet::ID3V1 ? V1Value(m, letter.toUpper(), e, folderForm) : V2Value(m, letter, e, folderForm);
}

// Example: "%A - %T" gives "Artist - Title". In "%%" the second "%" is taken as the letter, which
// no set knows, so it adds nothing.
QString ExpandFormat(const QString& format, MP3& m, const Expansion& e) {
  CheckWidth(e.trackWidth);
  CheckWidth(e.counterWidth);
  QString out;
  const qsizetype n = format.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = format.at(i);
    if (c != QLatin1Char('%')) {
      out += c;
      continue;
    }
    if (++i >= n) break;  // a final "%" adds nothing
    if (const Value v = PlaceholderValue(m, format.at(i), e)) out += *v;
  }
  return out;
}

QString ExpandFormat(const QString& format, int position, const Expansion& e) {
  return ExpandFormat(format, MP3List().Item(position), e);
}

// Only the track width is checked, because %# gives none in the folder form and the counter width
// is never used.
QString ExpandFolderFormat(const QString& format, MP3& m, const Expansion& e,
                           const std::function<void(QChar letter)>& unknownLetter) {
  CheckWidth(e.trackWidth);
  QString f = format;
  // One leading "\" is dropped so the path starts at the first level below the root.
  if (f.startsWith(QLatin1Char('\\'))) f.remove(0, 1);
  QString out;
  const qsizetype n = f.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = f.at(i);
    if (c != QLatin1Char('%')) {
      out += c;
      continue;
    }
    // A final "%" gives the null letter, which is passed to unknownLetter without being looked up.
    const QChar letter = ++i < n ? f.at(i) : QChar();
    Value known = letter.isNull() ? std::nullopt : PlaceholderValue(m, letter, e, true);
    if (!known) {
      if (unknownLetter) unknownLetter(letter);
      continue;
    }
    QString v = *known;
    if (v.contains(QLatin1Char('\\'))) {
      v.replace(QLatin1Char('\\'), QLatin1Char('_'));
      // The global flag is only set here, never cleared.
      InvalidCharsReplaced = true;
    }
    out += v;
  }
  return out;
}

// Example with "/": "a/../b/.c" gives "a/__/b/.c"; only components that are exactly "." or ".."
// change.
QString NoDotComponents(const QString& path, QChar separator) {
  QStringList parts = path.split(separator);
  for (QString& p : parts) {
    if (p == QLatin1String(".")) p = QStringLiteral("_");
    else if (p == QLatin1String("..")) p = QStringLiteral("__");
  }
  return parts.join(separator);
}

}  // namespace naming
