#pragma once
// Combo boxes as every window of the editor wants them: the genre lists with
// the own genres at their sorted places, editable boxes that insert nothing
// typed, and type-ahead from the box's own list. One place, so that a genre or
// format box behaves alike in the editors, the multi-file and naming windows.
#include <QString>
#include <QVariant>
#include <cstdint>

#include "tagfields/Genres.h"

class QComboBox;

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

// Completes what the user types in an editable combo box from the box's own
// list (first entry starting with the typed text, case ignored); the
// completion is selected. Sets `keyAscii` to 0 when it consumed the key.
// Call it first thing in the combo's key-press handler.
void ComboTypeAhead(QComboBox* combo, int& keyAscii);

// Adds the own genres to both genre combo boxes of an ID3v2 editor, each at
// its sorted place, first to `tcon`, then to `tconSingle`. Names equal to an
// entry already there stand twice.
void LoadOwnGenres(QComboBox* tcon, QComboBox* tconSingle);

