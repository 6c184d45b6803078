/*
 * Fills, searches and completes combo boxes through QComboBox's own list, and treats a null combo
 * as nothing to do. Inserting into or clearing an editable box can change its text, so
 * AddSortedItem and FillV2GenreList save the shown text first and put it back afterwards.
 */
#include "widgets/ComboBoxes.h"

#include <QComboBox>
#include <QLineEdit>

#include "tagfields/OwnGenres.h"

int AddSortedItem(QComboBox* combo, const QString& text, const QVariant& data) {
  if (!combo) return -1;
  // Linear scan: with entries A, B and C, where only C sorts behind the new text, the loop stops
  // at 2 and the text goes before C.
  int i = 0;
  const int n = combo->count();
  // After every entry that does not sort behind the new one: equal texts keep
  // the order in which they came.
  while (i < n && !ComboSortLess(text, combo->itemText(i))) ++i;
  // Inserting into an empty box makes the new item current and so replaces the typed text; the
  // check below restores it.
  const QString shown = combo->isEditable() ? combo->currentText() : QString();
  combo->insertItem(i, text, data);
  if (combo->isEditable() && combo->currentText() != shown) combo->setEditText(shown);
  return i;
}

void FillV1GenreList(QComboBox* combo) {
  if (!combo) return;
  combo->clear();
  combo->addItem(QString::fromLatin1(kUndefinedGenre), 255);
  for (const QString& name : SortedV1GenreEntries()) combo->addItem(name, V1GenreEntryNumber(name));
  combo->setCurrentIndex(0);
}

void SelectV1Genre(QComboBox* combo, int genre) {
  if (!combo) return;
  for (int i = 0; i < combo->count(); ++i) {
    if (combo->itemData(i).toInt() == genre) {
      combo->setCurrentIndex(i);
      return;
    }
  }
  combo->setCurrentIndex(combo->count() > 0 ? 0 : -1);
}

uint8_t SelectedV1Genre(const QComboBox* combo) {
  if (!combo || combo->currentIndex() < 0) return 255;
  bool ok = false;
  const int v = combo->currentData().toInt(&ok);
  // Item values that are missing, not numbers, or outside 0..255 all give 255, like the undefined
  // entry.
  return ok && v >= 0 && v <= 255 ? static_cast<uint8_t>(v) : 255;
}

void SelectV1GenreByName(QComboBox* combo, const QString& name) {
  if (!combo) return;
  const int i = combo->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
  combo->setCurrentIndex(i >= 0 ? i : (combo->count() > 0 ? 0 : -1));
}

void FillV2GenreList(QComboBox* combo) {
  if (!combo) return;
  const QString shown = combo->isEditable() ? combo->currentText() : QString();
  combo->clear();
  combo->addItem(QString());
  combo->addItems(SortedV1GenreEntries());
  if (combo->isEditable()) combo->setEditText(shown);
}

void SetupEditableCombo(QComboBox* combo) {
  if (!combo) return;
  combo->setEditable(true);
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setCompleter(nullptr);
  combo->setDuplicatesEnabled(true);
}

void ComboTypeAhead(QComboBox* combo, int& keyAscii) {
  // Control keys such as Backspace (8) and Enter (13) pass through untouched.
  if (keyAscii < 32 || !combo) return;
  QLineEdit* edit = combo->lineEdit();
  if (!edit) return;
  const QString typed(QChar(static_cast<char16_t>(keyAscii)));
  const QString text = edit->text();
  // A typed key replaces the selection: text "Ro" with "ck" selected and 'x' typed gives "Rox".
  // Without a selection the key is appended.
  const QString s = edit->hasSelectedText() ? text.left(edit->selectionStart()) + typed : text + typed;
  int found = -1;
  for (int i = 0; i < combo->count(); ++i) {
    if (combo->itemText(i).startsWith(s, Qt::CaseInsensitive)) {
      found = i;
      break;
    }
  }
  // With no match, keyAscii stays as typed, so the key goes in normally.
  if (found < 0) return;
  const QString entry = combo->itemText(found);
  combo->setCurrentIndex(found);
  combo->setEditText(entry);
  // Only the completed tail stays selected. For s "Roc" and entry "Rock", the selection starts at
  // 3 with length 1, so the next key replaces it.
  const int start = static_cast<int>(s.size());
  edit->setSelection(start, static_cast<int>(entry.size()) - start);
  keyAscii = 0;
}

void LoadOwnGenres(QComboBox* tcon, QComboBox* tconSingle) {
  for (const QString& name : OwnGenreNames()) {
    AddSortedItem(tcon, name);
    AddSortedItem(tconSingle, name);
  }
}
