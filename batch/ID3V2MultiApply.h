#pragma once
// What the multi-file ID3v2 editor applies to one file, without widgets: the
// window gathers its fields, apply marks and lists into an ID3V2MultiInput
// once, and the run applies it to every selected file's MP3 object. Nothing
// here touches the disk; the main window's save writes the changed objects.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

#include "tagfields/CommentRows.h"

class MP3;

namespace id3v2multi {

inline constexpr int kMarks = 38;

// A row of the comment list (descriptor, language code, comment with LF line
// breaks); an empty comment asks for the comment with that descriptor and
// language to be removed.
using CommentRow = commentrows::CommentRow;

struct Input {
  // Apply marks Check(0) to Check(37); a field is applied only when ticked.
  std::array<bool, kMarks> mark{};
  // Box texts by control name ("TPE1", "TRCK", "TRCKTotal", "TYER", "WCOP", …),
  // as typed; a missing name reads as empty.
  QHash<QString, QString> field;
  bool commRemAll = false;        // "Remove all comments first"
  QStringList genres;             // GenreList, in list order
  QStringList commInfo;           // CommInfoList, in list order
  QList<CommentRow> comments;     // COMMList, in row order
  // One genre and one comment per tag (the window's single mode): TCONSingle,
  // Descriptor, Language (its shown text, "eng - English") and Comment.
  bool single = false;
  // The version a file without an ID3v2 tag gets (Settings\ID3V2Ver: 3 or 4).
  int newTagVersion = 3;

  QString f(const QString& name) const { return field.value(name); }
};

enum class Outcome {
  Unchanged,  // no frame differs: the object and its row stay as they were
  Changed,    // the frame collection reports a change (V2Tag.Changed)
  Skipped,    // the tag cannot be changed (version 2.2, or frames not read)
};

struct Result {
  Outcome outcome = Outcome::Unchanged;
  QString reason;  // why a file was skipped, as the user is shown it
};

// Applies the input to one file's frames in memory (marks the frames, adds and
// drops them, clears the removed ones). The row refresh is the caller's.
Result Apply(const Input& in, MP3& mp3);

// --- Pieces of the rule, shared with the tests -----------------------------
// The last four characters of "0000" followed by x.
QString Pad4(const QString& x);
// The language code of a language entry ("eng - English" -> "eng"); "eng"
// when no entry is chosen, so no comment is ever stored without a language.
QString LanguageCode(const QString& entryText);
// The new TRCK/TPOS content from the old one and the two boxes (both boxes
// not empty together; see the merge table of the window's help).
QString MergeNumberTotal(const QString& old, const QString& number, const QString& total);
// TDRC of a 2.4 tag from the year, date (DDMM) and time (HHMM) boxes and the
// date and time marks; "" when the year box is empty.
QString Tdrc(const QString& year, const QString& date, bool dateMark, const QString& time, bool timeMark);

}  // namespace id3v2multi
