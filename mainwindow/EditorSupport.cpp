/*
 * Gives editor and batch windows the main window's file list through frmMain::Instance(), with
 * each helper falling back to nullptr, an invalid row or 0 when no main window exists. A row
 * reaches its MP3List object through the 1-based position held in its tag, so CurrentPosition
 * feeds ObjectAt.
 */
#include "mainwindow/EditorSupport.h"

#include <QDialog>
#include <QEventLoop>
#include <QPointer>

#include "mainwindow/frmMain.h"
#include "services/ui.h"
#include "tagmodel/MP3.h"
#include "tagmodel/MP3s.h"

ListView* MainFileList() {
  frmMain* f = frmMain::Instance();
  return f ? f->FileList : nullptr;
}

QWidget* MainWindowForEditors() { return frmMain::Instance(); }

ListItem CurrentRow() {
  ListView* list = MainFileList();
  return list ? list->SelectedItem() : ListItem();
}

int CurrentPosition() {
  const ListItem row = CurrentRow();
  if (!row.IsValid()) return 0;
  bool ok = false;
  const int pos = row.Tag().toInt(&ok);
  return ok ? pos : 0;
}

MP3* ObjectAt(int position) {
  if (position < 1 || position > MP3List().Count()) return nullptr;
  return &MP3List().Item(position);
}

void SelectAsCurrent(int index) {
  ListView* list = MainFileList();
  if (!list || index < 1 || index > list->Count()) return;
  list->Model()->SetSelected(index, true);
  list->Model()->SetCurrent(index);
}

void Deselect(int index) {
  ListView* list = MainFileList();
  if (!list) return;
  list->Model()->SetSelected(index, false);
}

ListItem StepCurrentRow(int step) {
  ListView* list = MainFileList();
  if (!list) return ListItem();
  const ListItem row = list->SelectedItem();
  if (!row.IsValid()) return ListItem();
  const int p = row.Index();
  const int target = p + step;
  // Example: at row 5 of 5, step 1 targets 6, which is past Count, so an invalid row comes back
  // and the selection is untouched.
  if (target < 1 || target > list->Count()) return ListItem();
  // Selecting the new row before deselecting the old one keeps some row selected throughout the
  // move.
  SelectAsCurrent(target);
  Deselect(p);
  return list->ListItems(target);
}

void UpdateCurrentRow(MP3& m, TagChange change) {
  const ListItem row = CurrentRow();
  if (!row.IsValid()) return;
  UpdateListRow(row, m, change);
}

MainWindowLock::MainWindowLock() { SetMainWindowEnabled(false); }
MainWindowLock::~MainWindowLock() { SetMainWindowEnabled(true); }

void RunWindowModal(QDialog* dialog) {
  if (!dialog) return;
  QPointer<QDialog> guard(dialog);
  QEventLoop loop;
  // Records a finish or destruction that happens during show(). A quit() issued before exec() is
  // lost, so exec would otherwise never return.
  bool ended = false;
  auto end = [&ended, &loop] {
    ended = true;
    loop.quit();
  };
  // With the loop as context, both connections drop when the loop leaves scope.
  QObject::connect(dialog, &QDialog::finished, &loop, end);
  QObject::connect(dialog, &QObject::destroyed, &loop, end);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->show();
  // A window may end while it is being shown (its load closed it).
  if (!ended && guard) loop.exec(QEventLoop::DialogExec);
}
