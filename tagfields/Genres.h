#pragma once
// The ID3v1 genre list as every genre box shows it: the names by number, the
// entry of "no genre", the order of the sorted lists and the genre links of
// the own genre list. The editors, the multi-file windows and the naming
// windows all show genres alike, so the rules live here once, without a widget.
#include <QString>
#include <QStringList>
#include <cstdint>

// The entry of "no genre" in every ID3v1 genre box (item value 255).
inline constexpr const char* kUndefinedGenre = "< undefined >";

// The name a genre box shows for ID3v1 genre `number` 0-125 (62 is
// "Pop/Funk"); "< undefined >" for every other number.
QString V1GenreEntryName(int number);
// The genre number of an entry name of the ID3v1 genre list (exact spelling
// as the boxes show it); 255 for "< undefined >" and every other text.
int V1GenreEntryNumber(const QString& entryName);

// Order of the sorted combo lists: letter case, "-" and "'" are ignored
// ("Eurodance" before "Euro-House"); texts equal by that rule keep a fixed
// order by their full text.
bool ComboSortLess(const QString& a, const QString& b);
// The 126 genre names in the order the genre boxes list them.
const QStringList& SortedV1GenreEntries();

// A stored genre link value ("0" to "255") as a genre number 0-125, or 255
// ("no link") for every other text: empty, not a number, out of range.
uint8_t GenreLinkNumber(const QString& value);
