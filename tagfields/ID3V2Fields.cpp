/*
 * Converts between the ID3v2 editor's box texts and frame texts: positions joined by a slash,
 * NUL-separated TCON genre values, and the v2.4 recording time against the year, DDMM and HHMM
 * boxes. Positions split at the first slash only. Genre texts split at each NUL. Recording times
 * are read at fixed character positions through helpers that count from 1.
 */
#include "tagfields/ID3V2Fields.h"

#include "tagmodel/TextCodec.h"

namespace v2fields {


// Longer texts keep only their last four characters: "12345" gives "2345".
QString Pad4(const QString& x) { return (QStringLiteral("0000") + x).right(4); }

SlashParts SplitSlash(const QString& content) {
  SlashParts p;
  const qsizetype i = content.indexOf(QLatin1Char('/'));
  if (i < 0) {
    p.before = content;
    return p;
  }
  p.before = content.left(i);
  p.after = content.mid(i + 1);
  p.hasSlash = true;
  return p;
}

QString JoinSlash(const QString& number, const QString& total) {
  return total.isEmpty() ? number : number + QLatin1Char('/') + total;
}

QStringList GenreValues(const QString& tcon) {
  QStringList out;
  QString s = tcon;
  qsizetype i;
  // Each NUL closes a value, even an empty one; the rest after the last NUL counts only when not
  // empty, so "Rock\0" gives one value and "\0Pop" two.
  while ((i = s.indexOf(QChar(0))) >= 0) {
    out << TrimBlanks(s.left(i));
    s = s.mid(i + 1);
  }
  if (!s.isEmpty()) out << TrimBlanks(s);
  return out;
}

QStringList GenresShown(const QString& tcon) {
  QStringList out;
  for (const QString& value : GenreValues(tcon)) out << id3text::GenresShown(value);
  return out;
}

QString JoinGenres(const QStringList& entries, uint8_t version) {
  return version == 4 ? entries.join(QChar(0)) : JoinValuesFor23(entries, true);
}

QString JoinValuesFor23(const QStringList& values, bool genres) {
  // A single value, or values that are not genres, is joined without renaming.
  if (values.size() < 2 || !genres) return values.join(QLatin1Char('/'));
  QStringList named;
  for (const QString& v : values) named << id3text::GenreShown(v);
  return named.join(QLatin1Char('/'));
}

namespace {

// Mid with 1-based start, empty beyond the end.
QString chars(const QString& s, int from, int count) {
  if (from - 1 >= s.size()) return QString();
  return s.mid(from - 1, count);
}

bool charAt(const QString& s, int pos, char c) { return pos - 1 < s.size() && s.at(pos - 1) == QLatin1Char(c); }

// The number at the start of a two-character text; 0 when none.
int leadingNumber(const QString& s) {
  int n = 0;
  bool any = false;
  for (QChar c : s) {
    // isDigit also accepts other scripts' digits, which all lie above '9'; the second test keeps
    // ASCII digits only.
    if (!c.isDigit() || c.unicode() > '9') break;
    n = n * 10 + (c.unicode() - '0');
    any = true;
  }
  return any ? n : 0;
}

}  // namespace

RecordingTime SplitRecordingTime(const QString& c) {
  RecordingTime r;
  r.year = c.left(4);
  if (charAt(c, 5, '-')) {
    r.hasDate = true;
    // With a day, "2001-05-17" gives "1705"; a month alone, "2001-05", gives "0005".
    if (charAt(c, 8, '-')) r.ddmm = chars(c, 9, 2) + chars(c, 6, 2);
    else r.ddmm = QStringLiteral("00") + chars(c, 6, 2);
  }
  if (charAt(c, 11, 'T')) {
    r.hasTime = true;
    if (charAt(c, 14, ':')) r.hhmm = chars(c, 12, 2) + chars(c, 15, 2);
    else r.hhmm = chars(c, 12, 2) + QStringLiteral("00");
  }
  return r;
}

QString ComposeRecordingTime(const QString& year, const QString& ddmm, const QString& hhmm) {
  if (year.isEmpty()) return QString();
  QString t = Pad4(year);
  const QString d = Pad4(ddmm);
  // After padding, d holds the day then the month. Year "98", ddmm "1705" and hhmm "930" give
  // "0098-05-17T09:30".
  if (leadingNumber(d.mid(2, 2)) > 0) {
    t += QLatin1Char('-') + d.mid(2, 2);
    if (leadingNumber(d.left(2)) > 0) {
      t += QLatin1Char('-') + d.left(2);
      if (!hhmm.isEmpty()) {
        const QString h = Pad4(hhmm);
        t += QLatin1Char('T') + h.left(2) + QLatin1Char(':') + h.right(2);
      }
    }
  }
  return t;
}

int DateVersion(uint8_t tagVersion, const QString& id3v2VerSetting) {
  if (tagVersion == 3) return 3;
  if (tagVersion == 4) return 4;
  // Any other nonzero version gets no date frames.
  if (tagVersion != 0) return 0;
  bool ok = false;
  const double v = TrimBlanks(id3v2VerSetting).toDouble(&ok);
  // "3" or "3.0" give 3; an empty or unreadable setting gives 4.
  return ok && v == 3 ? 3 : 4;
}

uint8_t V1TrackOf(const QString& trackBox) {
  const QString t = TrimBlanks(trackBox);
  long long n = 0;
  for (QChar c : t) {
    if (c.unicode() < '0' || c.unicode() > '9') break;
    n = n * 10 + (c.unicode() - '0');
    // Returning above 255 keeps n from growing over long digit runs: "300" gives 0, while "12/15"
    // stops at the slash and gives 12.
    if (n > 255) return 0;
  }
  return static_cast<uint8_t>(n);
}

}  // namespace v2fields
