#pragma once
// What the tag editors and batch windows need of the main window: its file
// list and current row, the row's object, moving the current row, the lock
// while a window is open, and running a window that may hide itself while it
// is open.
#include <QPointer>
#include <QString>

#include "mainwindow/ListRows.h"
#include "mainwindow/ListView.h"

class MP3;
class QDialog;
class QWidget;

// The loaded main window's file list, or nullptr.
ListView* MainFileList();
// The main window itself as owner of the editors (nullptr when not loaded).
QWidget* MainWindowForEditors();

// The list's current row: the selected row that has the focus, else the
// first selected row; invalid when nothing is selected or no main window.
ListItem CurrentRow();
// The 1-based position in MP3List that the current row's tag holds; 0 when
// there is no current row or its tag is no number.
int CurrentPosition();
// The MP3List object at 1-based `position`, or nullptr when there is none.
MP3* ObjectAt(int position);

// Selects row `index` (1-based) and makes it the list's current row, without
// clearing the selection of other rows; the list is not scrolled.
void SelectAsCurrent(int index);
// Clears the selection of row `index` only.
void Deselect(int index);

// Back and Next of the single-file editors: moves the current row from `p`
// to `p - 1` (step -1) or `p + 1` (step 1): the new row is selected and made
// current first, then the old one is deselected. Returns the new row, or an
// invalid row (nothing changed) when there is no such row.
ListItem StepCurrentRow(int step);

// Refreshes the current row after a window changed `m` (the main window's
// rule) and marks `m` changed. Nothing happens without a current row.
void UpdateCurrentRow(MP3& m, TagChange change);

// Disables the main window while it lives (menus, toolbars, list; never its
// dialogs) and enables it again when it ends.
class MainWindowLock {
 public:
  MainWindowLock();
  ~MainWindowLock();
  MainWindowLock(const MainWindowLock&) = delete;
  MainWindowLock& operator=(const MainWindowLock&) = delete;
};

// Shows `dialog` window-modal and waits in a local event loop until it is
// finished (done/accept/reject, its close box) or destroyed; hiding it does
// not end the wait, so a window may hide itself while a dialog of its own is
// up. Never QDialog::exec(), which returns as soon as the dialog hides.
void RunWindowModal(QDialog* dialog);

// Makes a window of type W owned by the main window (never on the stack: the
// main window takes its children along if it goes first), loads it, waits
// until it has finished and deletes it.
template <typename W>
void OpenOwnedWindow() {
  QPointer<W> w = new W(MainWindowForEditors());
  w->Form_Load();
  RunWindowModal(w);
  delete w.data();
}
