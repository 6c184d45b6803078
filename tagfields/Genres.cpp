/*
 * Maps the ID3v1 genre numbers 0-125 to the names the genre boxes show and back, orders those
 * names for the sorted lists, and reads stored genre link values. Names come from the shared
 * GenreNames table, which is built when first needed; number 62 gets its own name here.
 */
#include "tagfields/Genres.h"

#include <algorithm>

#include "services/modBase.h"

namespace {

const QStringList& genreNames() {
  // A table with fewer than 126 names is taken as not yet built.
  if (GenreNames.size() < 126) BuildLookupTables();
  return GenreNames;
}

// The sort key of the combo lists: what the system's order looks at.
QString sortKey(const QString& text) {
  QString k = text.toLower();
  k.remove(QLatin1Char('-'));
  k.remove(QLatin1Char('\''));
  return k;
}

}  // namespace

const QStringList& SortedV1GenreEntries() {
  static QStringList sorted;
  // Built on the first call only; every later call gets the same list.
  if (sorted.isEmpty()) {
    for (int i = 0; i <= 125; ++i) sorted << V1GenreEntryName(i);
    std::stable_sort(sorted.begin(), sorted.end(), ComboSortLess);
  }
  return sorted;
}

QString V1GenreEntryName(int number) {
  if (number < 0 || number > 125) return QString::fromLatin1(kUndefinedGenre);
  if (number == 62) return QStringLiteral("Pop/Funk");
  return genreNames().value(number);
}

int V1GenreEntryNumber(const QString& entryName) {
  for (int i = 0; i <= 125; ++i)
    if (V1GenreEntryName(i) == entryName) return i;
  return 255;
}

bool ComboSortLess(const QString& a, const QString& b) {
  const int c = sortKey(a).compare(sortKey(b));
  if (c != 0) return c < 0;
  return a < b;
}

uint8_t GenreLinkNumber(const QString& value) {
  const QString t = TrimBlanks(value);
  if (t.isEmpty()) return 255;
  // Only ASCII digits pass, so "+5" gives 255 although toInt would read it; "007" gives 7.
  for (QChar c : t)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return 255;
  bool ok = false;
  const int n = t.toInt(&ok);
  if (!ok || n < 0 || n > 125) return 255;
  return static_cast<uint8_t>(n);
}
