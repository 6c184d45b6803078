#pragma once
// The per-file work of the naming windows, without widgets: names from tags
// (pending renames), ID3v1 fields and ID3v2 frames from names. Each run is
// made once per OK click and handed to the selection batch, which calls its
// filter and work for every selected row in display order. Only the tag
// models and the rows change; no file on disk is touched.
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "naming/FormatExpansion.h"

class ListItem;
class MP3;

namespace naming {

// The letter check of the naming windows: every "%" followed by a character
// whose upper-case form is not in `letters` (searched without regard to
// case), in text order, as that upper-cased character. A final "%" is not
// checked; "%%" gives "%".
QStringList UnknownLetters(const QString& formatText, const char* letters);
// "Wrong parameter: %X !"
QString WrongParameterText(const QString& upperLetter);

// A run stops before its first file when the format can place nothing.
bool FormatUsable(const QString& format);

// Error-list headings of the windows.
QString RenameErrorsMessage();
QString NameToTagErrorsMessage();

// The path of a file as the names-to-tags windows parse it: the full name
// less its last four characters, a byte that is not UTF-8 taken as its
// ISO-8859-1 character (tag text is text, not bytes).
QString PathForParsing(const QString& fullName);

// ----------------------------------------------------------- names from tags
class TagsToNamesRun {
 public:
  // `format`: the format proper; the widths and start value as the window's
  // text boxes hold them (a width outside 0 to 255 fails each row it meets).
  TagsToNamesRun(LetterSet set, QString format, QString trackWidthText, QString counterWidthText,
                 int32_t startNumber);
  // Selected rows with the tag the window reads ("Yes" in column 1, or
  // "Ver" starting column 13), and only while the format can place anything.
  bool Filter(const ListItem& row) const;
  // Builds the new name and, unless it would repeat a listed file's name,
  // leaves the rename pending in the model and the row.
  void Work(const ListItem& row, MP3& m);

  int32_t Counter() const { return counter_; }

 private:
  void noteName(const QString& fullName, int delta);
  LetterSet set_;
  QString format_;
  QString trackWidthText_, counterWidthText_;
  int32_t counter_;
  // Every listed file's current name in capitals, counted: one look-up per
  // file instead of a walk over the whole list.
  QHash<QString, int> names_;
};

// The new file name's own part: at most 250 characters and, with ".mp3"
// behind it, at most 255 bytes (the longest name Linux file systems hold);
// never a character cut in half.
QString FitNameWithExtension(const QString& name);

// ------------------------------------------------------- ID3v1 from names
class NamesToV1Run {
 public:
  explicit NamesToV1Run(QString format);
  bool Filter(const ListItem& row) const;
  void Work(const ListItem& row, MP3& m);

 private:
  QString format_;
};

// ------------------------------------------------------- ID3v2 from names
class NamesToV2Run {
 public:
  explicit NamesToV2Run(QString format);
  bool Filter(const ListItem& row) const;
  void Work(const ListItem& row, MP3& m);

 private:
  QString format_;
};

}  // namespace naming
