/*
 * Defines the shared globals and the service procedures declared with them. BuildLookupTables
 * turns comma-separated text tables and a frame-ID list into the bit-rate and sample-rate arrays,
 * the genre list and a NUL-separated ID string, and must run before any of those is read. The name
 * helpers first replace forbidden characters, then cut by character and UTF-8 byte counts. The INI
 * wrappers convert each QString to and from Latin-1 bytes around the platform INI layer, and
 * settings are read through clsRegistry under kSettingsRoot.
 */
#include "services/modBase.h"

#include <QByteArray>

#include "platform/dialogs.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "services/clsRegistry.h"

int16_t Answer = 0;
uint8_t ViewMode = 0;
QString CurrentFolder;
bool CancelProcess = false;
int16_t BitRateTable[8][16] = {};
int32_t SampleRateTable[4][8] = {};
QStringList GenreNames;
std::string KnownFrameIDs;
QStringList FoundFiles;
bool UnSyncSetting = false;
bool InvalidCharsReplaced = false;
bool SingleCOMMSetting = false;

namespace {

// Rows are bit-rate indexes 0-15; columns MPEG-1 Layer I, II, III, MPEG-2/2.5 Layer I, II, III.
const char kBitRates[] =
    "999,999,999,999,999,999,"
    "032,032,032,032,008,008,"
    "064,048,040,048,016,016,"
    "096,056,048,056,024,024,"
    "128,064,056,064,032,032,"
    "160,080,064,080,040,040,"
    "192,096,080,096,048,048,"
    "224,112,096,112,056,056,"
    "256,128,112,128,064,064,"
    "288,160,128,144,080,080,"
    "320,192,160,160,096,096,"
    "352,224,192,176,112,112,"
    "384,256,224,192,128,128,"
    "416,320,256,224,144,144,"
    "448,384,320,256,160,160,"
    "999,999,999,999,999,999,";

// Rows are frequency indexes 0-3; columns MPEG-1, MPEG-2, MPEG-2.5.
const char kSampleRates[] =
    "44100,22050,11025,"
    "48000,24000,12000,"
    "32000,16000,08000,"
    "99999,99999,99999,";

const char kGenres[] =
    "Blues,Classic Rock,Country,Dance,Disco,Funk,Grunge,Hip-Hop,Jazz,Metal,New Age,Oldies,Other,Pop,R&B,"
    "Rap,Reggae,Rock,Techno,Industrial,Alternative,Ska,Death Metal,Pranks,Soundtrack,Euro-Techno,Ambient,"
    "Trip-Hop,Vocal,Jazz+Funk,Fusion,Trance,Classical,Instrumental,Acid,House,Game,Sound Clip,Gospel,Noise,"
    "AlternRock,Bass,Soul,Punk,Space,Meditative,Instrumental Pop,Instrumental Rock,Ethnic,Gothic,Darkwave,"
    "Techno-Industrial,Electronic,Pop-Folk,Eurodance,Dream,Southern Rock,Comedy,Cult,Gangsta,Top 40,"
    "Christian Rap,Pop & Funk,Jungle,Native American,Cabaret,New Wave,Psychadelic,Rave,Showtunes,Trailer,"
    "Lo-Fi,Tribal,Acid Punk,Acid Jazz,Polka,Retro,Musical,Rock & Roll,Hard Rock,Folk,Folk-Rock,"
    "National Folk,Swing,Fast Fusion,Bebob,Latin,Revival,Celtic,Bluegrass,Avantgarde,Gothic Rock,"
    "Progressive Rock,Psychedelic Rock,Symphonic Rock,Slow Rock,Big Band,Chorus,Easy Listening,Acoustic,"
    "Humour,Speech,Chanson,Opera,Chamber Music,Sonata,Symphony,Booty Bass,Primus,Porn Groove,Satire,"
    "Slow Jam,Club,Tango,Samba,Folklore,Ballad,Power Ballad,Rhythmic Soul,Freestyle,Duet,Punk Rock,"
    "Drum Solo,A capella,Euro-House,Dance Hall,";

const char* const kFrameIDs[] = {
    "TPE1", "TPE2", "TPE3", "TPE4", "TIT1", "TIT2", "TIT3", "COMM", "TALB", "TRCK", "TBPM", "TCOM", "TCON",
    "TCOP", "TDAT", "TDLY", "TENC", "TEXT", "TFLT", "TIME", "TKEY", "TLAN", "TLEN", "TMED", "TOAL", "TRDA",
    "TRSN", "TRSO", "TSIZ", "TSRC", "TSSE", "TYER", "TXXX", "WCOM", "WCOP", "WOAF", "WOAR", "WOAS", "WORS",
    "WPAY", "WPUB", "WXXX", "TOPE", "TORY", "TOWN", "TPOS", "TPUB", "TOFN", "TOLY", "USLT", "AENC", "APIC",
    "COMR", "ENCR", "EQUA", "ETCO", "GEOB", "GRID", "IPLS", "LINK", "MCDI", "MLLT", "OWNE", "PRIV", "PCNT",
    "POPM", "POSS", "RBUF", "RVAD", "RVRB", "SYLT", "SYTC", "UFID", "USER", "ASPI", "EQU2", "RVA2", "SEEK",
    "SIGN", "TDEN", "TDOR", "TDRC", "TDRL", "TDTG", "TIPL", "TMCL", "TMOO", "TPRO", "TSOA", "TSOP", "TSOT",
    "TSST"};

// toLatin1 cannot hold characters above U+00FF, so such characters in a section, key or value do
// not reach the file as typed.
QByteArray latin1(const QString& s) { return s.toLatin1(); }

}  // namespace

void BuildLookupTables() {
  // Zeroing first leaves every cell the loop skips (rows 0 and 4, indexes 0 and 15) at 0, also on
  // a repeated call.
  for (auto& row : BitRateTable)
    for (auto& v : row) v = 0;
  const QList<QByteArray> rates = QByteArray(kBitRates).split(',');
  // Text row r holds six entries starting at r*6; MPEG-1 column j goes to array row 7-j and
  // MPEG-2/2.5 column 3+j to row 3-j. For r = 14, j = 2, entry 86 is "320", so BitRateTable[5][14]
  // = 320, and entry 89 "160" gives BitRateTable[1][14] = 160.
  for (int r = 1; r <= 14; ++r) {
    for (int j = 0; j < 3; ++j) {
      BitRateTable[7 - j][r] = int16_t(rates[r * 6 + j].toInt());
      BitRateTable[3 - j][r] = int16_t(rates[r * 6 + 3 + j].toInt());
    }
  }
  for (auto& row : SampleRateTable)
    for (auto& v : row) v = 0;
  const QList<QByteArray> freqs = QByteArray(kSampleRates).split(',');
  // Text column to version-field row: MPEG-1 to 3, MPEG-2 to 2, MPEG-2.5 to 0, so row 1 and
  // columns 4-7 stay 0. For i = 1, c = 0, entry 3 "48000" gives SampleRateTable[3][1] = 48000;
  // toInt reads "08000" as 8000.
  static const int versionField[3] = {3, 2, 0};
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c) SampleRateTable[versionField[c]][i] = int32_t(freqs[i * 3 + c].toInt());
  // The trailing comma of kGenres yields one final empty entry after the last genre.
  GenreNames = QString::fromLatin1(kGenres).split(QLatin1Char(','));
  KnownFrameIDs.clear();
  // std::string keeps the appended NULs, so the result holds every ID in table order, each
  // followed by its own NUL.
  for (const char* id : kFrameIDs) {
    KnownFrameIDs += id;
    KnownFrameIDs += '\0';
  }
}

int16_t ShowMsg(const QString& prompt, int style, const QString& title) {
  return int16_t(platform::dialogs().messageBox(platform::MessageBoxRequest{prompt, style, title}));
}

QString CutFilename(const QString& name) {
  // 250 characters (never half a surrogate pair), and at most 255 bytes of UTF-8.
  QString out;
  int chars = 0, bytes = 0;
  // A surrogate pair counts as one character. The loop stops at 250 characters or before the first
  // character whose bytes would pass 255: with 3-byte characters, 85 fit exactly (255 bytes) and
  // the 86th would make 258, so 85 are kept.
  for (int i = 0; i < name.size() && chars < 250; ++i) {
    QString ch = name.at(i);
    // A high surrogate followed by a low one is taken as one unit, so the cut never falls between
    // them.
    if (name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) ch += name.at(++i);
    const int b = int(ch.toUtf8().size());
    if (bytes + b > 255) break;
    out += ch;
    bytes += b;
    ++chars;
  }
  return out;
}

QString TrimBlanks(const QString& text) {
  // Only U+0020 counts as a blank; an all-space string gives an empty result.
  qsizetype b = 0, e = text.size();
  while (b < e && text.at(b) == QLatin1Char(' ')) ++b;
  while (e > b && text.at(e - 1) == QLatin1Char(' ')) --e;
  return text.mid(b, e - b);
}

QString ValidFilename(const QString& name) {
  static const QString forbidden = QStringLiteral("\\/:*?<>|\"");
  QString out = name;
  bool replaced = false;
  for (QChar& c : out) {
    // Control characters (TAB, CR, LF, NUL...) make names no one can type or see.
    if (c.unicode() < 0x20 || c.unicode() == 0x7F || forbidden.contains(c)) {
      c = QLatin1Char('_');
      replaced = true;
    }
  }
  // The global flag is only set here, never cleared, so a later clean name leaves it set.
  if (replaced) InvalidCharsReplaced = true;
  // Each replacement swaps one character for one, so cutting after replacing gives the same length
  // as cutting the raw name.
  return CutFilename(out);
}

int16_t WriteINI(const QString& section, const QString& key, const QString& value, const QString& file) {
  return platform::ini::writeString(file, latin1(section), latin1(key), latin1(value)) ? 1 : 0;
}

void DeleteINISection(const QString& section, const QString& file) {
  platform::ini::deleteSection(file, latin1(section));
}

int16_t WriteINISection(const QString& section, const QList<QPair<QString, QString>>& pairs, const QString& file) {
  QList<QPair<QByteArray, QByteArray>> raw;
  raw.reserve(pairs.size());
  for (const auto& [k, v] : pairs) raw.append({latin1(k), latin1(v)});
  return platform::ini::writeSection(file, latin1(section), raw) ? 1 : 0;
}

QString ProgramIniFile() { return platform::programIniPath(); }

QString ReadINI(const QString& section, const QString& key, const QString& def, const QString& file) {
  QByteArray v = platform::ini::readString(file, latin1(section), latin1(key), latin1(def));
  // Values longer than 65534 bytes are cut before decoding; Latin-1 maps each byte to one
  // character, so at most 65534 characters come back.
  if (v.size() > 65534) v.truncate(65534);
  return QString::fromLatin1(v);
}

QString ReadINIKeys(const QString& section, const QString& def, const QString& file) {
  QByteArray v = platform::ini::readKeys(file, latin1(section), latin1(def));
  // The same 65534-byte cap applies to the whole NUL-separated key list, not to each key.
  if (v.size() > 65534) v.truncate(65534);
  return QString::fromLatin1(v);
}

bool ReadINISection(const QString& section, const QString& file, QList<QPair<QString, QString>>* pairs) {
  QList<QPair<QByteArray, QByteArray>> raw;
  // Cleared first, so a false return always leaves an empty list.
  pairs->clear();
  if (!platform::ini::readSection(file, latin1(section), &raw)) return false;
  pairs->reserve(raw.size());
  // Only values get the 65534-byte cap; keys are decoded whole.
  for (auto& [k, v] : raw) pairs->append({QString::fromLatin1(k), QString::fromLatin1(v.left(65534))});
  return true;
}

void ExecuteAndWait(const QString& program, const QStringList& args) {
  platform::process::startAndWait(program, args);
}

// Plain concatenation: no separator is added, so the relative path follows kSettingsRoot exactly
// as given.
QString SettingPath(const QString& relative) { return kSettingsRoot + relative; }

QString ReadSetting(const QString& relative, const QString& def) {
  return clsRegistry::GetOr(SettingPath(relative), def);
}

int NewTagVersion() {
  // Trimmed before comparing, so " 4 " gives 4, while "4.0", "2" or a missing setting give 3.
  const QString v = ReadSetting(QStringLiteral("Settings\\ID3V2Ver"), QStringLiteral("3")).trimmed();
  return v == QLatin1String("4") ? 4 : 3;
}

QString VersionNumbers() {
  return QStringLiteral("%1.%2.%3").arg(ORVELLE_VERSION_MAJOR).arg(ORVELLE_VERSION_MINOR).arg(ORVELLE_VERSION_PATCH);
}
