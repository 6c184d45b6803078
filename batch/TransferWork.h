#pragma once
// Transfer between ID3v1 and ID3v2 and conversion between ID3v2.3 and 2.4,
// without windows: the work for one file and its row.
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <cstdint>

class ListItem;
class MP3;
class V2Frame;

// Which fields travel, and the descriptor of the comment frames made from ID3v1.
struct TransferOptions {
  bool artist = true, title = true, album = true, track = true, genre = true, year = true, comment = true;
  QString commentDescriptor;
};

// The own genre maps of the program INI file, read once per run.
struct GenreMaps {
  // OneToTwo: ID3v1 genre number (as the key's text) -> the TCON text.
  QHash<QString, QString> oneToTwo;  // keys lower-cased; the first of equal keys wins
  // TwoToOne: own genre text -> ID3v1 number, in key order. A value that is
  // no whole number from 0 to 255 is no mapping (-1).
  QList<QPair<QString, int>> twoToOne;
  static GenreMaps Load(const QString& iniFile);
};

// A TwoToOne value as a genre number 0-255, or -1 when it is none.
int TwoToOneNumber(const QString& value);

// The ID3v1 genre number for a TCON text (its first value; "(17)" and "17"
// references read as genre 17): an own genre of TwoToOne (the text, then the
// text without blanks, letter case ignored), else the ID3v1 genre of that
// name (then without blanks), else 255.
uint8_t V1GenreForTCON(const QString& decodedTCON, const GenreMaps& maps);

// The number at the start of a text as the original's number rule reads it
// ("5/12" gives 5, " 07" gives 7, "x" gives 0); decimals kept.
double LeadingNumber(const QString& text);

// Direction 1 for one file: the checked, non-empty ID3v1 values become
// frames of the ID3v2 tag; a file whose frames changed is marked and its row
// refreshed. Returns whether the frames changed. A file whose ID3v2 tag was
// read only in part is passed over and listed.
bool TransferV1ToV2(MP3& m, const ListItem& row, const TransferOptions& o, const GenreMaps& maps, uint8_t viewMode);

// Direction 2 for one file: the checked frames' texts become ID3v1 values.
// A file whose ID3v2 tag was read only in part is passed over and listed.
bool TransferV2ToV1(MP3& m, const ListItem& row, const TransferOptions& o, const GenreMaps& maps, uint8_t viewMode);

// The question about frames the target version lacks, asked at most once
// per run: 0 not asked yet, 6 Yes (convert, drop them), 7 No (leave every
// later file as it is).
struct ConversionRun {
  int answer = 0;
};

// Frame flag bytes between the layouts of 2.3 and 2.4.
uint8_t StatusFlags23To24(uint8_t b);
uint8_t StatusFlags24To23(uint8_t b);
uint8_t FormatFlags23To24(uint8_t b);
uint8_t FormatFlags24To23(uint8_t b);

// Direction 3 and 4 for one file (the row qualified already). The frames are
// walked as they stood when the walk began. Converting to 2.3 also makes
// every frame fit for it (ReencodeFor23).
// Returns whether the file was converted (false: declined, or a tag whose
// frames were never read).
bool ConvertV2To24(MP3& m, const ListItem& row, ConversionRun& run);
bool ConvertV2To23(MP3& m, const ListItem& row, ConversionRun& run);

// A frame made fit for v2.3: its texts stored again as UTF-16 with BOM when
// its encoding is one that 2.3 does not have (2 or 3), in text frames and in
// every frame whose body holds text behind an encoding byte (APIC, GEOB,
// SYLT, USER, OWNE, COMR); the values of a multi-value text joined by "/";
// a genre that is a number alone written as the reference "(13)". Every
// text keeps its blanks. Other frames are left as they are.
void ReencodeFor23(V2Frame& f);
