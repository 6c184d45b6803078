#pragma once
// Case conversion without windows: the conversion of one text by the
// window's options, and the work for one file (its name, ID3v1 artist,
// title and album, ID3v2 TPE1, TIT2 and TALB).
//
// Every conversion works on whole characters and keeps the number of
// characters: a character is changed only to its single-character upper or
// lower case form. File names are texts of the path conversion: a byte of a
// name that is not UTF-8 is no letter to change, so the name's bytes stay
// valid as they were. ID3v1 fields only take forms that ISO-8859-1 holds.
#include <QSet>

#include "platform/files.h"
#include <QString>
#include <cstdint>

class ListItem;
class MP3;

struct CaseOptions {
  // 1 all lowercase, 2 all uppercase, 3 first letter uppercase, 4 first
  // letter of every word uppercase; anything else: no conversion at all.
  int option = 0;
  bool lowOnStart = false;     // lowercase before converting
  bool englishI = false;       // the English "I" rule (options 3 and 4)
  bool useSeparator = false;   // option 3: each separated part gets its first letter up
  QString separator;           // as typed; an empty one counts as none
  // Entries to convert.
  bool filename = false, artist1 = false, title1 = false, album1 = false;
  bool artist2 = false, title2 = false, album2 = false;
};

// What a converted text must fit into.
enum class CaseTarget { Unicode, Latin1 };

// The text converted by the options ("" stays "").
QString CaseConvert(const QString& s, const CaseOptions& o, CaseTarget target = CaseTarget::Unicode);

// The English "I" rule on `t`: a lone "i" (at the start before a blank or
// an apostrophe, between a blank and a blank or apostrophe, at the end after
// a blank, or as the whole text) becomes "I".
void EnglishI(QString& t);

// Per-run state of the file-name conversion: the new names this run gave,
// so that two files never get the same pending name, and the listings of
// the folders whose names it looked at (on sticks, where a name in another
// case is told by the listing), read once for the run.
struct CaseRunState {
  QSet<QString> newNames;
  platform::files::FolderNames names;
};

// The work for one file and its row. A new name is only a pending rename
// (the save renames without replacing anything); when another file already
// has that name, on disk or among the names this run gave, the file keeps
// its name and the clash is reported as a failure of the run.
// Returns true when the object changed.
bool CaseConvertFile(MP3& m, const ListItem& row, const CaseOptions& o, uint8_t viewMode, CaseRunState& state);
