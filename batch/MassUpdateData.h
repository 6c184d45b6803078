#pragma once
// Reading the mass-update data file. The file comes from another program, so
// everything here treats it as untrusted: each section is read into a plan,
// every number is checked, and nothing touches an MP3 file. The plan is then
// applied by the run (MassUpdateRun.h).
#include "services/modBase.h"
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace massupdate {

using ::TrimBlanks;  // blanks are spaces only; tabs and line breaks stay

// The leading number of a text: blanks, tabs and line feeds anywhere are
// skipped; then a decimal number with optional sign, point and exponent, or
// "&H" hex, or "&O" octal. A text that does not begin with a number gives 0.
double Val(const QString& text);

// The number taken to the nearest whole number (halves to the even
// neighbour); nullopt when it is not in 0-255.
std::optional<int> ToByte(double value);

// Count of section Files: the number of file sections, 0 when there is
// nothing to do (missing file, section or key, no number, or a number beyond
// 32 bits). Negative counts stay negative (a run that processes nothing).
long ReadCount(const QString& dataFile);

// One frame that a frame key makes, before the date mapping of its tag version.
struct FrameOp {
  enum Kind { Text, Web, LangDesc, Popularimeter };
  Kind kind = Text;
  QString id;          // four characters as the key gave them
  QString content;     // Text, Web, LangDesc
  QString descriptor;  // LangDesc
  QString user;        // Popularimeter
  int rating = 0;      // Popularimeter
  bool remove = false;
};

// What one file section asks for.
struct SectionPlan {
  bool skipped = true;  // no section or no key Path: no row at all
  QString path;         // cleaned
  bool untagV1 = false;
  bool untagV2 = false;
  // ID3v1 fields as they are to be set (trimmed and cut); nullopt: key absent.
  std::optional<QString> artist, title, album, year, comment;
  std::optional<double> trackNum;  // the number as read, compared before it is made whole
  bool hasGenre = false;
  std::optional<double> genre;     // nullopt with hasGenre: empty value, genre 255
  bool anyID3V1Key = false;        // some key begins with "ID3V1-"
  // Version for a new tag when the key gives 3 or 4; nullopt: the setting decides.
  std::optional<int> version;
  std::vector<FrameOp> frames;     // in key order
  // Whether the section asks any change of its file.
  bool AsksChange() const {
    return untagV1 || untagV2 || artist || title || album || year || comment || trackNum || hasGenre ||
           !frames.empty();
  }
  // A value that breaks the rules (a byte out of range): the section fails
  // as a whole and nothing is written. Names the key.
  QString error;
};

// The highest number n of a section "File<n>" in the data file (0 when
// there is none). Sections above it cannot exist, so a Count far beyond the
// sections (up to two thousand million) costs no time.
long LastFileSection(const QString& dataFile);

// Reads section "File<number>" of the data file.
SectionPlan ReadSection(const QString& dataFile, long number);

// The frame IDs the frame keys may name (text frames, TCON, URL frames, COMM,
// USLT, POPM); case-sensitive.
bool IsFrameKey(const QString& id4);

// The frame ID a text frame key gets in a tag of the given version.
QString MappedFrameID(const QString& id, int version);

// Splits a pair list (COMM, USLT, POPM) into its pairs, as the writer of the
// data file separates them with character 1.
std::vector<std::pair<QString, QString>> SplitPairs(QString list);

}  // namespace massupdate
