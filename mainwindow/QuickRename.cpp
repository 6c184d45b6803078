/*
 * Checks a file name typed into a list row and shows the two messages that can follow.
 * CheckQuickRename cleans the text with ValidFilename, copies the shared flag InvalidCharsReplaced
 * into the result so the warning can come later, and ShowInvalidCharsWarning clears that flag
 * after showing it; both message functions keep ShowMsg's answer in Answer.
 */
#include "mainwindow/QuickRename.h"

#include "services/modBase.h"

QuickRenameResult CheckQuickRename(const QString& typed, int self, const QStringList& pendingNames) {
  QuickRenameResult r;
  // Cleared before the cleaning, so the value copied into r.invalidReplaced comes from this call
  // and not from an earlier one.
  InvalidCharsReplaced = false;
  r.typedLength = int(typed.size());
  // Empty text or an index outside the list gives Empty with length 0, so no rename is made.
  if (typed.isEmpty() || self < 0 || self >= pendingNames.size()) {
    r.outcome = QuickRenameResult::Empty;
    r.typedLength = 0;
    return r;
  }
  const QString name = ValidFilename(typed);
  r.invalidReplaced = InvalidCharsReplaced;
  const QString& current = pendingNames.at(self);
  // The folder is kept from the current pending name: with "/music/a/old.mp3" the last slash is at
  // 8, folder is "/music/a/", and typing "new" gives the target "/music/a/new.mp3"; a name without
  // a slash gets no folder.
  const int slash = current.lastIndexOf(QLatin1Char('/'));
  const QString folder = slash >= 0 ? current.left(slash + 1) : QString();
  r.target = folder + name + QStringLiteral(".mp3");
  r.rowText = name;
  // The edited file itself is skipped, so a change of letter case in its own name is still a
  // Rename.
  for (int i = 0; i < pendingNames.size(); ++i) {
    if (i == self) continue;
    if (pendingNames.at(i).compare(r.target, Qt::CaseInsensitive) == 0) {
      r.outcome = QuickRenameResult::Duplicate;
      return r;
    }
  }
  r.outcome = QuickRenameResult::Rename;
  return r;
}

QString QuickRenameLengthText(const QuickRenameResult& r) {
  return QStringLiteral("Length of filename: ") + QString::number(r.typedLength) + QStringLiteral(" char.");
}

void ShowQuickRenameDuplicate(const QString& fullName) {
  Answer = ShowMsg(QStringLiteral("File: ") + fullName + QChar(13) +
                       QStringLiteral("could not be renamed. Filename is already used."),
                   48, QStringLiteral("Could not rename"));
}

void ShowInvalidCharsWarning() {
  const QChar cr(13);
  Answer = ShowMsg(QStringLiteral("There were charcters [\\/:*?<>|] within the name,") + cr +
                       QStringLiteral("which were not allowed to be used in filenames,") + cr +
                       QStringLiteral("or the filename is incorrect.") + cr +
                       QStringLiteral("Wrong characters were replaced by '_'."),
                   48, QStringLiteral("Wrong character"));
  InvalidCharsReplaced = false;
}
