/*
 * Reads the own genre list from section "Genre" of the program INI file, and tests whether a name
 * can be written there and read back unchanged. Names are read by keys 1, 2, ... with the end
 * marker as the default value. A missing key and a stored marker therefore both end the list.
 */
#include "tagfields/OwnGenres.h"

#include "services/modBase.h"
#include "tagmodel/TextCodec.h"

namespace {
QString ini() { return ProgramIniFile(); }
}  // namespace

QStringList OwnGenreNames() {
  QStringList names;
  const QString marker = QString::fromLatin1(kEndOfGenreDefinition);
  for (int i = 1;; ++i) {
    const QString v = ReadINI(QStringLiteral("Genre"), QString::number(i), marker, ini());
    if (v == marker) break;
    names << v;
  }
  return names;
}

// The tests run in this order and only the first failing test's message is returned.
QString OwnGenreNameProblem(const QString& name) {
  if (name.contains(QLatin1Char('=')) || name.contains(QLatin1Char('\r')) || name.contains(QLatin1Char('\n')))
    return QStringLiteral("A genre name must not contain \"=\" or a line break.");
  if (name.startsWith(QLatin1Char('[')) || name.startsWith(QLatin1Char(';')))
    return QStringLiteral("A genre name must not begin with \"[\" or \";\".");
  // The INI file takes one pair of enclosing double quotes off a value.
  if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
    return QStringLiteral("A genre name must not both begin and end with a double quote (\").");
  if (name == QLatin1String(kEndOfGenreDefinition))
    return QStringLiteral("The name \"EndOfGenreDefinition\" is reserved.");
  // The INI file holds ISO-8859-1: any other character would be stored as "?".
  if (id3text::FromLatin1(id3text::Latin1Bytes(name)) != name)
    return QStringLiteral("A genre name must consist of Western European (ISO-8859-1) characters only.");
  return QString();
}

void ShowRefusedGenreName(const QString& name, const QString& problem) {
  // The result goes to the shared Answer. QChar(13) puts the problem on its own line below the
  // name.
  Answer = ShowMsg(QStringLiteral("The genre \"") + name + QStringLiteral("\" cannot be stored.") + QChar(13) + problem,
                   48, QStringLiteral("Invalid genre name"));
}
