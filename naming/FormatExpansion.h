#pragma once
// The naming format language, from tags to text: "%" and a letter stand for a
// value of one file's tag model, every other character is copied. The rename
// windows turn the result into a file name; the organise window builds
// folder paths with the folder form. Nothing here touches the disk, changes a
// tag or needs a widget.
//
// Values come from decoded text (ID3v2 frames by their encoding byte, ID3v1
// fields as ISO-8859-1), so a UTF-16 or UTF-8 title gives the same characters
// in a name. Characters a file name cannot hold are the caller's business
// (ValidFilename, the organise window's folder cleaning).
#include "services/modBase.h"
#include <QChar>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

class MP3;

namespace naming {

// Which tag the letters read.
enum class LetterSet { ID3V1, ID3V2 };

// Letters each naming window accepts in its letter check.
inline constexpr char kLettersTAG1ToFName[] = "ATBYKCF#";
inline constexpr char kLettersTAG2ToFName[] = "AONMRTSBGYDPKCF#";
inline constexpr char kLettersFNameToTAG1[] = "TABYCKU";
inline constexpr char kLettersFNameToTAG2[] = "AONMRTSBGYPKCU";

using ::TrimBlanks;  // blanks are spaces only

// The leading number of a text box's text: leading blanks skipped, an
// optional sign, digits and an optional fraction; 0 when the text does not
// begin with a number. Rounded to the nearest whole number, a half to the
// even neighbour.
double WholeValue(const QString& text);

// A minimum number of digits from its text box. A value outside 0 to 255
// cannot be a width: it throws VBError 6 ("Overflow"), which the rename
// windows turn into an error on the row being processed.
int WidthFromText(const QString& text);

// `value` right-aligned in `width` characters filled with "0" on the left; a
// longer value stays whole. Width 0 leaves it unchanged.
QString ZeroPad(const QString& value, int width);

// The current file name of %F: the name after the last folder separator,
// trimmed, less its last four characters (".mp3"), trimmed again.
QString FileTitle(const QString& fullName);

struct Expansion {
  LetterSet set = LetterSet::ID3V2;
  int trackWidth = 0;      // least digits of %K %P %k %p (0 to 255)
  int counterWidth = 0;    // least digits of %# (0 to 255)
  int32_t counter = 0;     // current value of %#
};

// The value of one placeholder letter for `m`; none when the letter is not in
// the set. A known letter whose frame the tag lacks gives an empty text. Letters match without regard to case, except that
// in the ID3v2 set "K"/"P" are the numbers and "k"/"p" the totals.
// `folderForm`: the organise window's letters (no %F, no %#).
std::optional<QString> PlaceholderValue(MP3& m, QChar letter, const Expansion& e, bool folderForm = false);

// The format expanded for one file. A letter outside the set and a "%" at
// the very end add nothing. The result is neither trimmed nor cleaned.
// Throws VBError 6 for a width outside 0 to 255.
QString ExpandFormat(const QString& format, MP3& m, const Expansion& e);
// The same for the object at the 1-based `position` of MP3List (a position
// outside the list throws the collection's error).
QString ExpandFormat(const QString& format, int position, const Expansion& e);

// The folder form: "\" in the format stays a folder level and comes back as
// "\"; a "\" inside a value becomes "_" (and sets InvalidCharsReplaced). An
// unknown letter (also the empty letter of a final "%", and "%" after "%")
// adds nothing and is handed to `unknownLetter`, which shows its message.
QString ExpandFolderFormat(const QString& format, MP3& m, const Expansion& e,
                           const std::function<void(QChar letter)>& unknownLetter);

// "." and ".." are never a whole component of a name: each component between
// `separator`s that is exactly one of them becomes "_" or "__".
QString NoDotComponents(const QString& path, QChar separator);

}  // namespace naming
