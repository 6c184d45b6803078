#pragma once
// Quick rename: the check of a file name typed into a row of the file list.
//
// How frmMain uses it, in FileList_AfterLabelEdit(cancel, newText):
//   k = the edited row's object position; pending = MP3File_FileName of every
//   object in MP3List (index 0 = position 1);
//   QuickRenameResult r = CheckQuickRename(newText, k - 1, pending);
//   switch (r.outcome):
//     Empty:     keep the old text (cancel = true), no rename;
//     Duplicate: ShowQuickRenameDuplicate(pending[k - 1]); cancel = true;
//     Rename:    if OrigFilename is empty set it to FileName; FileName = r.target;
//                column 15 = "Y"; Changed = true; the row shows r.rowText.
//   Panel 4 gets QuickRenameLengthText(r) unless r.outcome is Duplicate;
//   then the quick-editing chain; then, when r.invalidReplaced, ShowInvalidCharsWarning().
#include <QString>
#include <QStringList>

struct QuickRenameResult {
  enum Outcome { Empty, Duplicate, Rename } outcome = Empty;
  QString target;        // folder + cleaned name + ".mp3" (Rename)
  QString rowText;       // what the row shows (the cleaned name)
  bool invalidReplaced = false;
  int typedLength = 0;   // length of the typed text before cleaning
};

// `pendingNames` are the full names (pending new names) of all listed files;
// `self` is the 0-based index of the edited file among them. Another listed
// file with the target name, in any letter case, refuses the rename.
QuickRenameResult CheckQuickRename(const QString& typed, int self, const QStringList& pendingNames);

// "Length of filename: " n " char."
QString QuickRenameLengthText(const QuickRenameResult& r);

// The two messages of the quick rename, through ShowMsg (answer kept in Answer).
void ShowQuickRenameDuplicate(const QString& fullName);
void ShowInvalidCharsWarning();
