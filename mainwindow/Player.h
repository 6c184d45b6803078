#pragma once
// Playing and deleting the selected files.
//
// How frmMain calls it:
//   MenuPlay():   PlayFiles(disk names of the selected rows in list order)
//                 (disk name = MP3File_OrigFileName when not empty, else MP3File_FileName).
//   MenuDelete(): note every row's object first (MP3List.ItemPtr(tag)), then
//                   std::vector<DeleteRow> rows;  // every row in list order
//                   QString kept;
//                   if (MenuDeleteFiles(this, rows, firstVisibleRow0, count from panel 2,
//                                       {setRedraw, removeObjectOfRow}, &kept))
//                     FillListView(kept);
//                 removeObjectOfRow(i) removes the object noted for row i from
//                 MP3List by identity (its position may have shifted meanwhile).
//   The options window is frmOptions (frmOptions.h).
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QWidget;

// --- the configured player -------------------------------------------------

// The arguments for one file: the parameter text split by shell-like rules
// (no shell runs), each "%P" (any case) replaced by the file path, so the
// path stays one argument (or part of one). The rest keeps its letter case.
QStringList BuildPlayerArguments(const QString& parameterText, const QString& filePath);

// --- the desktop's associations for MP3 files ------------------------------

// Desktop-file ids associated with audio/mpeg in the XDG MIME association
// files (mimeapps.list defaults and added associations, then mimeinfo.cache,
// without removed ones), in that order, each once, only ids whose entry exists.
QStringList Mp3AssociationIds();

// The verbs the options window offers: "open" (the desktop's default) and
// the associated desktop ids; empty when nothing is associated.
QStringList ShellVerbs();

// Full path of the desktop entry with this id, "" when there is none.
QString DesktopEntryPath(const QString& desktopId);

// The program and arguments that open `filePath` with a desktop entry (its
// Exec line, the file as one argument). False when the entry has no Exec.
bool DesktopEntryCommand(const QString& desktopFile, const QString& filePath, QString* program,
                         QStringList* args);

// Opens one file with a verb: "open" (any case) or no verb goes to the
// desktop's default, any other verb names a desktop id (letter case ignored).
bool OpenWithVerb(const QString& verb, const QString& filePath);

// Plays each file in order, as the Parameter values say: DefaultPlayer 1 (or
// unreadable) through the verb PlayerShell, else PlayerPath with the
// arguments of PlayerParameter. Does not wait; failures are skipped.
void PlayFiles(const QStringList& diskPaths);

// --- delete ----------------------------------------------------------------

struct DeleteRow {
  QString fileName;      // MP3File_FileName
  QString origFileName;  // MP3File_OrigFileName ("" when no rename is pending)
  bool selected = false;
  QString DiskName() const { return origFileName.isEmpty() ? fileName : origFileName; }
};

// The row kept in view: the first unselected row at or after `firstVisible`,
// else the first unselected row from the top; -1 when all are selected.
// Rows are 0-based here.
int ChooseKeptRow(const std::vector<DeleteRow>& rows, int firstVisible);

struct DeleteHooks {
  std::function<void(bool on)> setRedraw;
  // Removes from MP3List the object that row `row` (0-based) had when the command started.
  std::function<void(int row)> removeObject;
};

// The delete command: asks first (Cancel: returns false, nothing happens),
// deletes the selected rows' files by their names on disk, refusing
// read-only ones ("Access denied!"), and drops each deleted file's object.
// `keptFile` receives the MP3File_FileName of the row to keep in view.
bool MenuDeleteFiles(QWidget* owner, const std::vector<DeleteRow>& rows, int firstVisible,
                     int selectedCount, const DeleteHooks& hooks, QString* keptFile);
