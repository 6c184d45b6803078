#pragma once
// The comment language list of the ID3v2 editors and their comment dialogs:
// 422 entries "ach - Acoli" to "zun - Zuni", each a three-letter code, " - "
// and the language's name. An entry's code is its first three characters.
// Settings\Language holds the 0-based index of the last used entry.
#include <QString>
#include <QStringList>

namespace languages {

inline constexpr int kCount = 422;
// "eng - English": the start-up default of Settings\Language, and the entry
// whose code stands in wherever a comment needs a language and none is chosen.
inline constexpr int kDefaultIndex = 104;
inline constexpr char kDefaultCode[] = "eng";

// Every entry, in list order.
const QStringList& Entries();
// Entry `index` (0-based), or "" outside the list.
QString Entry(int index);
// The code of entry `index`, or "" outside the list.
QString Code(int index);
// The code of an entry's text: its first three characters; "eng" when the
// text is empty (no entry selected), so a comment never gets an empty language.
QString CodeOfEntry(const QString& entryText);
// Index of the first entry whose code equals `code` (compared as `cs` says), or -1.
int IndexOfCode(const QString& code, Qt::CaseSensitivity cs = Qt::CaseSensitive);

// Settings\Language as an index of the list; `ok` false (and -1 returned)
// when the value is missing, unreadable or no index of the list.
int StoredIndex(bool* ok = nullptr);
// Writes `index` to Settings\Language as a number; false when it failed.
bool StoreIndex(int index);

}  // namespace languages
