#pragma once
// How the ID3v2 editor's boxes map onto frame texts and back: the track and
// set positions ("5/12"), the genre values of TCON, the recording time of
// v2.4 (TDRC) against the year, date (DDMM) and time (HHMM) boxes, and the
// date frames a tag version gets. No widget inside.
#include "services/modBase.h"
#include <QString>
#include <QStringList>
#include <cstdint>

namespace v2fields {

// The last four characters of "0000" followed by `x` (7 -> 0007, 1998 stays).
QString Pad4(const QString& x);

// "5/12" -> ("5", "12", true); "5" -> ("5", "", false); "5/12/3" -> ("5", "12/3").
struct SlashParts {
  QString before, after;
  bool hasSlash = false;
};
SlashParts SplitSlash(const QString& content);
// `number` followed, when `total` is not empty, by "/" and `total`.
QString JoinSlash(const QString& number, const QString& total);

// The values of a decoded TCON text, split at each NUL and trimmed of
// blanks; an empty part gives an empty entry, except after the last NUL.
QStringList GenreValues(const QString& tcon);
// The genre list's entries for a decoded TCON text: each of GenreValues, with
// every reference to the ID3v1 table shown by its genre's name
// (id3text::GenresShown): "(13)(17)" gives "Pop" and "Rock".
QStringList GenresShown(const QString& tcon);
// Genre list entries as the TCON text of a tag of `version`: joined by one
// NUL each in 2.4; in 2.3 as JoinValuesFor23 joins genres.
QString JoinGenres(const QStringList& entries, uint8_t version = 4);
// Several values of one text frame as a v2.3 tag holds them. v2.3 has no
// multi-value texts (its readers stop at the first NUL): the values are
// joined by "/". For genres each value is first written by its name, since
// a bare reference ("17", "(17)") inside "17/Pop" would read as no genre.
QString JoinValuesFor23(const QStringList& values, bool genres);

// The boxes a TDRC text fills. A box that the text does not reach is not set
// (hasDate/hasTime false), so an earlier frame's value stays.
struct RecordingTime {
  QString year;           // the first four characters
  QString ddmm;           // day and month, "00" for the day when only a month is there
  QString hhmm;           // hours and minutes, "00" for the minutes when only hours are there
  bool hasDate = false;
  bool hasTime = false;
};
RecordingTime SplitRecordingTime(const QString& tdrc);
// YYYY, YYYY-MM, YYYY-MM-DD or YYYY-MM-DDTHH:MM from the boxes; "" when the
// year box is empty. A month of 0 stops after the year, a day of 0 after the
// month; the time follows only a day.
QString ComposeRecordingTime(const QString& year, const QString& ddmm, const QString& hhmm);

// Which date frames a tag gets: 3 (TYER, TDAT, TIME, TRDA, TORY), 4 (TDRC,
// TDOR) or 0 (none). A tag without a version (0) follows the setting
// Settings\ID3V2Ver: 3 when it reads 3 as a number, else 4.
int DateVersion(uint8_t tagVersion, const QString& id3v2VerSetting);

// The ID3v1 track byte for a track box: its leading digits as a number, 0
// when it has none or when the number does not fit a byte (above 255).
uint8_t V1TrackOf(const QString& trackBox);

using ::TrimBlanks;  // blanks are spaces only

}  // namespace v2fields
