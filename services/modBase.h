#pragma once
// Process-wide state that the windows and the tag model share, and the small
// service procedures every subsystem calls. No widget header here: the
// procedures that need windows live in services/ui.h.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>

// Button of the last message box that a caller kept (1 OK, 2 Cancel, 6 Yes, 7 No).
extern int16_t Answer;
// Tag columns of the file list: 1 ID3v1 values, 2 ID3v2 values.
extern uint8_t ViewMode;
// The folder the main window lists, without a trailing slash (the root stays "/").
extern QString CurrentFolder;
// Set by the progress window's Cancel; cleared by each batch loop before it starts.
extern bool CancelProcess;
// Lookup tables, built once by BuildLookupTables().
extern int16_t BitRateTable[8][16];    // kbit/s by (4*v + layer, bit-rate index)
extern int32_t SampleRateTable[4][8];  // Hz by (version field, frequency index)
extern QStringList GenreNames;         // 127 entries: genres 0-125 and "" at 126
extern std::string KnownFrameIDs;      // 92 four-character IDs, each followed by NUL
// Full paths gathered for the file list.
extern QStringList FoundFiles;
// Write ID3v2 tags with unsynchronisation.
extern bool UnSyncSetting;
// A name had characters that ValidFilename (or a folder-name cleaner) replaced.
extern bool InvalidCharsReplaced;
// One comment and one genre per ID3v2 tag.
extern bool SingleCOMMSetting;

void BuildLookupTables();

// Modal message box through the dialog seam; returns the Windows button code.
int16_t ShowMsg(const QString& prompt, int style, const QString& title);

// Replaces characters a file name may not hold (the Windows set and every
// control character below 0x20, and 0x7F) by "_" and cuts to 250
// characters (and 255 bytes of UTF-8, never splitting a character).
QString ValidFilename(const QString& name);
// Blanks are spaces: removes spaces (never tabs or line breaks) at both ends.
QString TrimBlanks(const QString& text);
// The same cut, shared with the folder-name cleaner of the organise window.
QString CutFilename(const QString& name);

// INI access (bytes are ISO-8859-1: values decode and encode as Latin-1).
// The program INI file (in the per-user folder): own genres and format histories.
QString ProgramIniFile();
int16_t WriteINI(const QString& section, const QString& key, const QString& value, const QString& file);
void DeleteINISection(const QString& section, const QString& file);
// Replaces a whole section by `pairs` with one write of the file (what
// DeleteINISection and one WriteINI per pair would leave); non-zero on success.
int16_t WriteINISection(const QString& section, const QList<QPair<QString, QString>>& pairs, const QString& file);
QString ReadINI(const QString& section, const QString& key, const QString& def, const QString& file);
// Key names of the section, each followed by NUL; `def` when missing or empty.
QString ReadINIKeys(const QString& section, const QString& def, const QString& file);

// Every key and value of a section in file order (duplicates included);
// false when the file or section is missing. Values are cut as ReadINI cuts them.
bool ReadINISection(const QString& section, const QString& file, QList<QPair<QString, QString>>* pairs);

// Starts a program with an argument list (never through a shell) and waits
// until it ends. Nothing happens when it cannot be started.
void ExecuteAndWait(const QString& program, const QStringList& args);

// The settings paths, e.g. SettingPath("Settings\\VerShow").
QString SettingPath(const QString& relative);
// A setting as text, or `def` when it is missing or unreadable.
QString ReadSetting(const QString& relative, const QString& def);
// Settings\ID3V2Ver as 3 or 4: anything else gives 3.
int NewTagVersion();

// The version text of the splash and about boxes: "2.4.1".
QString VersionNumbers();
