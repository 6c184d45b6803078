/*
 * Keeps each naming window's format history as numbered keys of one INI section, and its current
 * format as a setting, through the program's INI and settings helpers. FormatSettingOf maps a
 * history section to its setting, and both reading and saving the current format go through it, so
 * an unknown section has a history but no current format.
 */
#include "widgets/FormatHistories.h"

#include <QComboBox>
#include <algorithm>

#include "services/clsRegistry.h"
#include "services/modBase.h"

namespace {
QString ini() { return ProgramIniFile(); }
}  // namespace

QString FormatSettingOf(const QString& section) {
  static const struct {
    const char* section;
    const char* value;
  } table[] = {{kHistTAG1ToFName, "Parameter\\TAG1ToFilename"},
               {kHistTAG2ToFName, "Parameter\\TAG2ToFilename"},
               {kHistFNameToTAG1, "Parameter\\FilenameToTAG1"},
               {kHistFNameToTAG2, "Parameter\\FilenameToTAG2"},
               {kHistOrganize, "Parameter\\Organize"}};
  // Section names match ignoring case; the setting path comes back exactly as in the table.
  for (const auto& row : table)
    if (section.compare(QLatin1String(row.section), Qt::CaseInsensitive) == 0) return QString::fromLatin1(row.value);
  return QString();
}

QString ReadCurrentFormat(const QString& section, const QString& def) {
  const QString value = FormatSettingOf(section);
  if (value.isEmpty()) return def;
  return ReadSetting(value, def);
}

void LoadFormatList(const QString& section, QComboBox* combo) {
  if (!combo) return;
  const QString none = QStringLiteral("-1");
  // "-1" is passed as the default and compared to the result, so getting it back means there is no
  // history to load.
  const QString keys = ReadINIKeys(section, none, ini());
  if (keys == none) return;
  // A history grown by hand holds more than the window ever keeps: only the
  // entries it keeps are loaded (the next save drops the others).
  const int count = std::min(static_cast<int>(keys.count(QChar(0))), kFormatHistoryEntries);
  const QString shown = combo->isEditable() ? combo->currentText() : QString();
  // Entries are read by number from "0" to count - 1, where count is the number of NUL characters
  // in the key list: a list with three gives keys 0, 1 and 2.
  for (int i = 0; i < count; ++i) combo->addItem(ReadINI(section, QString::number(i), QString(), ini()));
  if (combo->isEditable()) combo->setEditText(shown);
}

void SaveFormatList(const QString& section, QComboBox* combo) {
  if (!combo) return;
  // The section is written anew with one write: a removed entry never comes
  // back from a key beyond the new list.
  QList<QPair<QString, QString>> entries;
  for (int i = 0; i < combo->count(); ++i) entries.append({QString::number(i), combo->itemText(i)});
  WriteINISection(section, entries, ini());
  // An empty text leaves the stored current format as it was.
  const QString text = combo->currentText();
  const QString value = FormatSettingOf(section);
  if (!text.isEmpty() && !value.isEmpty()) clsRegistry::Set(SettingPath(value), text, 1);
}

void AddFormatEntry(QComboBox* combo) {
  if (!combo) return;
  const QString text = combo->currentText();
  // The text goes first even when it is already in the list, so duplicates can occur. With eight
  // entries already there, the ninth, which is the oldest, is then removed.
  combo->insertItem(0, text);
  while (combo->count() > kFormatHistoryEntries) combo->removeItem(combo->count() - 1);
  // Restored because inserting and removing can change the edit text.
  if (combo->isEditable()) combo->setEditText(text);
  combo->setFocus();
}

void RemoveFormatEntry(QComboBox* combo) {
  if (!combo) return;
  if (combo->currentIndex() >= 0) {
    const QString text = combo->currentText();
    for (int i = 0; i < combo->count(); ++i) {
      // The first equal text is removed, which need not be the selected entry; the text itself
      // stays in the field.
      if (combo->itemText(i) == text) {
        combo->removeItem(i);
        if (combo->isEditable()) combo->setEditText(text);
        break;
      }
    }
  }
  combo->setFocus();
}
