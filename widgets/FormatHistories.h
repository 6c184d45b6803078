#pragma once
// The format histories of the naming and organise windows: up to eight
// formats per window in the program INI file, and the current format in the
// settings. Every naming window and the organise window keep theirs alike.
#include <QString>

class QComboBox;

// Sections and registry values of the histories.
inline constexpr const char* kHistTAG1ToFName = "TAG1ToFName";
inline constexpr const char* kHistTAG2ToFName = "TAG2ToFName";
inline constexpr const char* kHistFNameToTAG1 = "FNameToTAG1";
inline constexpr const char* kHistFNameToTAG2 = "FNameToTAG2";
inline constexpr const char* kHistOrganize = "Organize";
// The registry value of a history section's current format, relative to the
// settings key ("Parameter\\TAG1ToFilename", ...); empty for an unknown section.
QString FormatSettingOf(const QString& section);
// The current format stored for a section, or `def` when it is missing.
QString ReadCurrentFormat(const QString& section, const QString& def);

// The number of entries a history keeps.
inline constexpr int kFormatHistoryEntries = 8;

// Appends the entries of the history `section` (keys "0", "1", ... as the
// section lists them, at most kFormatHistoryEntries) to the combo's list.
void LoadFormatList(const QString& section, QComboBox* combo);
// Rewrites the history `section` from the combo's list with one write (the
// section holds nothing else afterwards, so a removed entry never comes back)
// and, when the combo's text is not empty, stores it as the section's current
// format.
void SaveFormatList(const QString& section, QComboBox* combo);

// The add and remove buttons beside a naming window's Format combo.
// Add: the combo's text becomes the first entry; the list keeps at most 8.
void AddFormatEntry(QComboBox* combo);
// Remove: while an entry is selected, the first entry equal to the combo's
// text (case-sensitive) is removed.
void RemoveFormatEntry(QComboBox* combo);
