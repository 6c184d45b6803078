#pragma once
// The format language of file and folder names: "%" and one letter stand for
// a tag field, "\" separates folder levels, everything else is literal text.
// Stored formats keep "\" as the folder marker; the paths it is matched
// against are POSIX paths, split on "/" only. No widget inside.
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// The components of a path split on "/" (the only folder separator of a
// path): "/home/a/b" gives "", "home", "a", "b". A "\" inside a name is an
// ordinary character. Every window that splits a file's path into folder
// levels uses this.
QStringList SplitPathComponents(const QString& path);

// The format proper of a format text "description: format": the text after
// the first ":" without leading blanks; a text without ":" is the format.
QString FormatProper(const QString& formatText);

// One pair handed over by the parser: the placeholder letter as written (one
// character, or empty for a "%" at the end of a component) and its value,
// not trimmed.
struct FormatPair {
  QString letter;
  QString value;
  bool operator==(const FormatPair& o) const { return letter == o.letter && value == o.value; }
};

// Splits `path` (the file's full name without its extension) by the format
// proper `format`: components are matched from the right, the file name
// first; fixed top folders of the format are dropped; a component without a
// placeholder is skipped ("%U"). Each pair goes to `yield` as it is found;
// `yield` returns false to stop the parse.
void ParseFormatValues(const QString& format, const QString& path,
                       const std::function<bool(const FormatPair&)>& yield);
// All pairs at once, in the order they are handed over.
std::vector<FormatPair> ParseFormatValues(const QString& format, const QString& path);

// The number check of the numeric placeholders.
enum class NumberCheck { Ok, NotANumber, OutOfRange };
// A plain whole number: decimal digits, blanks around them allowed; an empty
// text, a sign, a fraction or an exponent is not a number; the number must
// fit a 32-bit whole number.
NumberCheck CheckFormatNumber(const QString& value);

// Where the Get button of the ID3v2 editor puts what it finds. `field` is the
// control's name: "TPE1", "TPE2", "TPE3", "TPE4", "TIT1", "TIT2", "TIT3",
// "TALB", "TYER", "TCON" (the combo beside the genre list), "TRCK",
// "TRCKTotal", "TPOS", "TPOSTotal". A comment becomes a new row of the
// comment list (descriptor, language code, text).
struct FileNameFillTarget {
  std::function<void(const QString& field, const QString& value)> setField;
  std::function<void(const QString& descriptor, const QString& language, const QString& text)> addComment;
};

// The Get button's fill: parses the file's name (`fileName`, the full name
// with its extension) by the format text `formatText` (description
// included) and applies each pair in order: values trimmed, the year
// zero-filled to four digits, numbers checked (a failure asks "Continue
// anyway?"; No ends the fill; after a failure no further number goes in),
// comments numbered "Orvelle AutoDescriptor1", "...2" with `languageCode`,
// an unknown letter reported as "Wrong parameter: %X" and skipped. Messages
// go through ShowMsg. An empty format does nothing.
void FillFromFileName(const QString& formatText, const QString& fileName, const QString& languageCode,
                      const FileNameFillTarget& target);
