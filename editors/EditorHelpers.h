#pragma once
// Small pieces every editor and naming window shares: the genre lists of the
// combo boxes, the key filters, the own genres, the frame makers and the
// format histories. Each lives here once so that every window behaves alike.
#include <QString>

#include "services/modBase.h"  // TrimBlanks
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

class QComboBox;
class QLineEdit;
class QWidget;
class V2TextFrame;
class V2WebFrame;

// --- Genre lists -----------------------------------------------------------

// The entry of "no genre" in every ID3v1 genre box (item value 255).
inline constexpr const char* kUndefinedGenre = "< undefined >";

// The name a genre box shows for ID3v1 genre `number` 0-125 (62 is
// "Pop/Funk"); "< undefined >" for every other number.
QString V1GenreEntryName(int number);
// The genre number of an entry name of the ID3v1 genre list (exact spelling
// as the boxes show it); 255 for "< undefined >" and every other text.
int V1GenreEntryNumber(const QString& entryName);

// Order of the sorted combo lists: letter case, "-" and "'" are ignored
// ("Eurodance" before "Euro-House"); texts equal by that rule keep a fixed
// order by their full text.
bool ComboSortLess(const QString& a, const QString& b);
// Inserts `text` (with item value `data`) at its sorted place in the combo's
// list and returns its 0-based index. The entries already there are taken to
// be sorted; an empty text sorts first.
int AddSortedItem(QComboBox* combo, const QString& text, const QVariant& data = QVariant());

// Fills a drop-down list (selection only) with the ID3v1 genre list:
// "< undefined >" (item value 255) first, then the 126 genre names, sorted,
// each with its number as item value. Selects the first entry.
void FillV1GenreList(QComboBox* combo);
// Selects the entry whose item value is `genre`; the first entry when none has it.
void SelectV1Genre(QComboBox* combo, int genre);
// The item value of the selected entry as a byte (255 when nothing is selected).
uint8_t SelectedV1Genre(const QComboBox* combo);
// Selects the entry named exactly `name`; the first entry when none is.
void SelectV1GenreByName(QComboBox* combo, const QString& name);

// The design-time list of the ID3v2 editors' genre boxes: an empty entry
// first, then the 126 ID3v1 genre names, sorted (no item values).
void FillV2GenreList(QComboBox* combo);

// An editable combo box as the editors want it: nothing typed is inserted
// into its list by the box itself, and no completion of its own (the
// type-ahead below does that).
void SetupEditableCombo(QComboBox* combo);

// A text box whose length limit holds for typing only: a longer text that the
// program puts in (a stored value) is shown whole, never cut; the user can
// shorten it but not make it longer. `limit` 0 means no limit.
void SetupLimitedField(QLineEdit* edit, int limit);
// Sets the text of a field set up by SetupLimitedField, whatever its length.
void SetLimitedText(QLineEdit* edit, const QString& text);

// --- Key filters -----------------------------------------------------------

// Calls `handler` with the character code of every typed character (Backspace
// 8 and Enter 13 included; keys that type nothing, such as arrows, are not
// passed, nor is Escape, which always reaches the window and cancels it).
// A code set to 0 swallows the key; a code changed to
// another character types that one instead. The filter sees the keys that
// reach `target` as the focus widget (an editable combo box itself, not its
// edit field). The filter is owned by `target`.
void InstallKeyPress(QWidget* target, std::function<void(int& keyAscii)> handler);

// Completes what the user types in an editable combo box from the box's own
// list (first entry starting with the typed text, case ignored); the
// completion is selected. Sets `keyAscii` to 0 when it consumed the key.
// Call it first thing in the combo's key-press handler.
void ComboTypeAhead(QComboBox* combo, int& keyAscii);

// A key the whole window answers wherever its focus is (Ctrl+B, Ctrl+N,
// Alt+O), as the main window's shortcuts do: it acts on the press, once per
// stroke (a held key does not repeat it), whichever key is let go first;
// neither its press nor its release reaches a control. The modifiers must be
// exactly these (Ctrl+Shift+B is not Ctrl+B); the keypad's keys carry
// Qt::KeypadModifier. Other keys' releases reach the controls untouched, so
// every button still answers Space. The filter is owned by `window`.
void AddWindowKey(QWidget* window, QKeyCombination keys, std::function<void()> action);
// The comment dialogs' OK key: Alt+O, and Alt with the keypad's divide key
// (whose Windows key code 111 is the character "o"); Alt alone held.
void AddAltOKeys(QWidget* dialog, std::function<void()> ok);

// Tab visits `chain` in this order (Shift+Tab backwards); a null entry is
// skipped. The controls must share one window.
void SetTabChain(std::initializer_list<QWidget*> chain);

// Lets only digits (and "/" when `slashAllowed`) and Backspace through:
// `keyAscii` becomes 0 for every other typed character.
void DigitKeyFilter(int& keyAscii, bool slashAllowed = false);

// A field whose text is typed only (a pasted text would pass by its key
// filter): Ctrl+V, Shift+Insert, the middle button and dropping do nothing,
// and the field has no context menu. The filter is owned by `edit`.
void NoPaste(QLineEdit* edit);

// --- Own genres -------------------------------------------------------------

// The program INI file (in the per-user folder).
QString ProgramIniFile();

// Marker the own genre list uses as default value of missing keys.
inline constexpr const char* kEndOfGenreDefinition = "EndOfGenreDefinition";

// The own genre names of section "Genre" (keys "1", "2", ... up to the first
// missing one or the first value "EndOfGenreDefinition"), in key order.
QStringList OwnGenreNames();

// Adds the own genres to both genre combo boxes of an ID3v2 editor, each at
// its sorted place, first to `tcon`, then to `tconSingle`. Names equal to an
// entry already there stand twice.
void LoadOwnGenres(QComboBox* tcon, QComboBox* tconSingle);

// Why an own genre name cannot be stored in the INI file: it holds "=" or a
// line break, starts with "[" or ";", is enclosed in double quotes (the file
// would take them off), is "EndOfGenreDefinition", or holds a character
// outside ISO-8859-1. Empty
// when the name can be stored. `name` is the trimmed name.
QString OwnGenreNameProblem(const QString& name);
// Shows the message for a refused name (ShowMsg, OK, exclamation icon).
void ShowRefusedGenreName(const QString& name, const QString& problem);

// A stored genre link value ("0" to "255") as a genre number 0-125, or 255
// ("no link") for every other text: empty, not a number, out of range.
uint8_t GenreLinkNumber(const QString& value);

// --- Frame makers -------------------------------------------------------------

// A new text frame `frameID` holding `text` without leading and trailing
// blanks (spaces), stored by the text rule for a tag of `version` (3 or 4;
// any other version, such as 0 for a file without ID3v2 tag, takes the
// version a new tag gets, Settings\ID3V2Ver). MakeTextFrame marks the frame for removal
// when `text` is the empty string; a text of blanks gives an empty,
// unmarked frame. NewTextFrame never marks it.
std::shared_ptr<V2TextFrame> MakeTextFrame(const QString& frameID, const QString& text, uint8_t version);
std::shared_ptr<V2TextFrame> NewTextFrame(const QString& frameID, const QString& text, uint8_t version);
// The same for a URL frame (ISO-8859-1, no encoding byte).
std::shared_ptr<V2WebFrame> MakeWebFrame(const QString& frameID, const QString& text);


// --- Format histories ---------------------------------------------------------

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
