/*
 * Parses a file's path by a folder-and-name format into letter and value pairs, and fills the
 * ID3v2 editor's fields from them. ParseFormatValues walks the backslash components of the format
 * from the right against the slash components of the path. It hands each pair to matchComponent,
 * which streams pairs to a callback that can stop the walk. FillFromFileName supplies that
 * callback: it maps each letter to a field or a comment through FileNameFillTarget, checks numeric
 * letters with CheckFormatNumber, and reads the replies to ShowMsg from Answer.
 */
#include "tagfields/FormatParser.h"

#include <cstdint>

#include "services/modBase.h"
#include "platform/pathbytes.h"

QStringList SplitPathComponents(const QString& path) { return path.split(QLatin1Char('/')); }

QString FormatProper(const QString& formatText) {
  const qsizetype colon = formatText.indexOf(QLatin1Char(':'));
  if (colon < 0) return formatText;
  qsizetype b = colon + 1;
  while (b < formatText.size() && formatText.at(b) == QLatin1Char(' ')) ++b;
  return formatText.mid(b);
}

namespace {

// Matches one format component against one path component; false when the
// caller asked to stop.
bool matchComponent(QString fc, QString pc, const std::function<bool(const FormatPair&)>& yield) {
  // A component without a placeholder only skips its level.
  if (!fc.contains(QLatin1Char('%'))) return true;
  // Trace of "%K - %T" on "03 - Song": the separator of K, " - ", is found at 2, so K is "03". The
  // rest, "Song", meets "%T", whose empty separator takes all of it.
  for (;;) {
    const qsizetype i = fc.indexOf(QLatin1Char('%'));
    // The leading literal is skipped by its length, not compared; any length.
    pc = pc.mid(i);
    const QString letter = fc.mid(i + 1, 1);
    fc = fc.mid(i + 1 + letter.size());
    const qsizetype next = fc.indexOf(QLatin1Char('%'));
    bool last = next < 0;
    const QString separator = last ? fc : fc.left(next);
    QString value;
    // Two placeholders side by side ("%A%B") give the first placeholder all of the rest and the
    // second an empty value.
    if (separator.isEmpty()) {
      value = pc;
    } else {
      const qsizetype at = pc.indexOf(separator, 0, Qt::CaseSensitive);
      if (at >= 0) {
        value = pc.left(at);
      } else {
        // Without the separator the rest of the component is the value, and the later placeholders
        // of this component yield nothing.
        value = pc;
        last = true;
      }
    }
    if (!yield(FormatPair{letter, value})) return false;
    pc = pc.mid(value.size() + separator.size());
    fc = fc.mid(separator.size());
    if (last) return true;
  }
}

}  // namespace

void ParseFormatValues(const QString& format, const QString& path,
                       const std::function<bool(const FormatPair&)>& yield) {
  QString f = format;
  if (f.isEmpty()) return;
  // Fixed top folders ("Music\" of "Music\%A\%B") are not matched.
  for (;;) {
    const qsizetype bs = f.indexOf(QLatin1Char('\\'));
    const qsizetype pct = f.indexOf(QLatin1Char('%'));
    // Trace of "Music\%A\%B": the backslash at 5 comes before the first % at 6, so "Music\" goes;
    // then a % comes first and the loop stops. A format with no % at all also stops here and
    // returns below.
    if (bs < 0 || pct <= bs) break;
    f = f.mid(bs + 1);
  }
  if (!f.contains(QLatin1Char('%'))) return;
  QStringList levels = SplitPathComponents(path);
  while (!f.isEmpty()) {
    const qsizetype lastBs = f.lastIndexOf(QLatin1Char('\\'));
    // A last component without a placeholder becomes "%U", so "%A\Covers" is read as "%A\%U". That
    // path level is handed over as a U pair, which the fill ignores.
    if (f.lastIndexOf(QLatin1Char('%')) < lastBs) f = f.left(lastBs + 1) + QStringLiteral("%U");
    QString fc;
    const qsizetype bs = f.lastIndexOf(QLatin1Char('\\'));
    if (bs < 0) {
      fc = f;
      f.clear();
    } else {
      fc = f.mid(bs + 1);
      f = f.left(bs);
    }
    // A path with fewer levels than the format gives the remaining components empty values.
    const QString pc = levels.isEmpty() ? QString() : levels.takeLast();
    if (!matchComponent(fc, pc, yield)) return;
  }
}

std::vector<FormatPair> ParseFormatValues(const QString& format, const QString& path) {
  std::vector<FormatPair> pairs;
  ParseFormatValues(format, path, [&pairs](const FormatPair& p) {
    pairs.push_back(p);
    return true;
  });
  return pairs;
}

NumberCheck CheckFormatNumber(const QString& value) {
  const QString t = TrimBlanks(value);
  if (t.isEmpty()) return NumberCheck::NotANumber;
  // Plain digits only: the value is stored as written, so "1e2", "7.5", "-3"
  // or "+5" would reach the tag as text no reader takes for a track or year.
  int64_t n = 0;
  for (const QChar c : t) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return NumberCheck::NotANumber;
    // Accumulation stops once the value passes INT32_MAX, so the 64-bit sum cannot overflow on a
    // long run of digits, yet it still reads as out of range.
    if (n <= INT32_MAX) n = n * 10 + (c.unicode() - '0');
  }
  return n > INT32_MAX ? NumberCheck::OutOfRange : NumberCheck::Ok;
}

void FillFromFileName(const QString& formatText, const QString& fileName, const QString& languageCode,
                      const FileNameFillTarget& target) {
  const QString format = FormatProper(formatText);
  if (format.isEmpty()) return;
  // A name's raw bytes (not valid UTF-8) are read as the characters the list
  // shows for them: a lone surrogate must never reach a tag field.
  const QString shownName = platform::pathForDisplay(fileName);
  QString path = shownName;
  // Drops the last four characters, the extension of a name such as "x.mp3".
  path.chop(4);
  bool numberError = false;
  int comments = 0;
  const QChar cr(13);
  auto set = [&target](const char* field, const QString& value) {
    if (target.setField) target.setField(QString::fromLatin1(field), value);
  };
  // The number check of Y, K, k, P and p: false ends the fill.
  auto number = [&](const QString& value, const std::function<void()>& apply) {
    const NumberCheck check = CheckFormatNumber(value);
    if (check == NumberCheck::Ok) {
      // After one failed number, later numbers are still checked and may still ask, but none is
      // applied.
      if (!numberError) apply();
      return true;
    }
    numberError = true;
    if (check == NumberCheck::NotANumber) {
      Answer = ShowMsg(QStringLiteral("You tried to import a wrong format!") + cr +
                           QStringLiteral("E. g. the artist as year or track.") + cr + QStringLiteral("File: ") +
                           shownName + cr + QStringLiteral("Continue anyway?"),
                       4 + 48, QStringLiteral("Wrong format!"));
    } else {
      Answer = ShowMsg(QStringLiteral("You tried to import a wrong tracknumber!") + cr + QStringLiteral("File: ") +
                           shownName + cr + QStringLiteral("Continue anyway?"),
                       4 + 48, QStringLiteral("Wrong Tracknumber!"));
    }
    // Answer 7 is the No of the Yes/No message; any other answer goes on with the parse.
    return Answer != 7;
  };
  ParseFormatValues(format, path, [&](const FormatPair& pair) -> bool {
    const QString v = TrimBlanks(pair.value);
    const QString& l = pair.letter;
    if (l == QLatin1String("K")) return number(v, [&] { set("TRCK", v); });
    if (l == QLatin1String("k")) return number(v, [&] { set("TRCKTotal", v); });
    if (l == QLatin1String("P")) return number(v, [&] { set("TPOS", v); });
    if (l == QLatin1String("p")) return number(v, [&] { set("TPOSTotal", v); });
    // K, k, P and p are matched with their case above; the letters from here on match in either
    // case.
    const QString u = l.toUpper();
    // Zero-fills and keeps the last four characters: "99" becomes "0099".
    if (u == QLatin1String("Y")) return number(v, [&] { set("TYER", (QStringLiteral("0000") + v).right(4)); });
    static const struct {
      char letter;
      const char* field;
    } fields[] = {{'A', "TPE1"}, {'O', "TPE2"}, {'N', "TPE3"}, {'M', "TPE4"}, {'R', "TIT1"},
                  {'T', "TIT2"}, {'S', "TIT3"}, {'B', "TALB"}, {'G', "TCON"}};
    for (const auto& f : fields) {
      if (u == QLatin1Char(f.letter)) {
        set(f.field, v);
        return true;
      }
    }
    if (u == QLatin1String("C")) {
      ++comments;
      if (target.addComment)
        target.addComment(QStringLiteral("Orvelle AutoDescriptor") + QString::number(comments), languageCode, v);
      return true;
    }
    if (u == QLatin1String("U")) return true;
    // An empty letter, from a "%" at the end of a component, also lands here and reads "Wrong
    // parameter: %".
    Answer = ShowMsg(QStringLiteral("Wrong parameter: %") + u, 48, QStringLiteral("Wrong parameter"));
    return true;
  });
}
