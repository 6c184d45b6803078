#pragma once
// The frame of a window benchmark run as a whole process: the main window
// lists a folder, every row is selected, one window runs over them, and the
// main window saves. The phases are timed apart and printed for the driver.
#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "mainwindow/frmMain.h"
#include "platform/dialogs.h"
#include "services/clsCommandLine.h"
#include "services/modBase.h"
#include "services/startup.h"
#include "services/ui.h"
#include "tagmodel/MP3s.h"

namespace windowbench {

// Answers every question with Yes (the conversion's question about frames).
class YesDialogs : public platform::DialogHandler {
 public:
  int messageBox(const platform::MessageBoxRequest&) override { return 6; }
  std::optional<QString> inputBox(const platform::InputBoxRequest&) override { return std::nullopt; }
  QString fileDialog(const platform::FileDialogRequest&) override { return QString(); }
};

// Settings and tables as the program's start makes them; every question is
// answered Yes. Call once the application exists.
inline void Prepare() {
  static YesDialogs yes;
  platform::setDialogHandler(&yes);
  WriteDefaultSettings();
  BuildLookupTables();
}

struct Listed {
  frmMain* main;
  int rows;
  double ms;
};

// The main window on `folder` (with its subfolders, where `subfolders`),
// every row selected.
inline Listed ListAndSelectAll(const QString& folder, bool subfolders) {
  QElapsedTimer t;
  t.start();
  CmdLine().ResolveText(QStringLiteral("/P=") + folder + QStringLiteral(" /S=NO"));
  frmMain* f = frmMain::Load();
  QApplication::processEvents();
  if (subfolders) {
    // The folder of a library holds only artist folders: the first listing
    // finds nothing, the one with subfolders every file.
    if (!f->submnuSubDir->isChecked()) f->submnuSubDir_Click();
    f->FileListRefresh();
    QApplication::processEvents();
  }
  f->submnuSelAll_Click();
  CheckSelection();
  return {f, f->FileList->Count(), t.nsecsElapsed() / 1e6};
}

// How many of the listed files the run changed.
inline int ChangedRows(const Listed& l) {
  int changed = 0;
  for (int i = 1; i <= l.rows; ++i) {
    MP3* m = RowObject(l.main->FileList->ListItems(i));
    changed += m && m->Changed();
  }
  return changed;
}

// Saves what the run changed, prints the phases, and ends the process at once.
[[noreturn]] inline void SaveAndReport(const Listed& l, const std::string& op, double runMs) {
  const int changed = ChangedRows(l);
  QElapsedTimer t;
  t.start();
  const bool saved = l.main->SaveChangedFiles();
  const double save = t.nsecsElapsed() / 1e6;
  std::printf("%s: files %d, changed %d, saved all: %s\n", op.c_str(), l.rows, changed, saved ? "yes" : "no");
  std::printf("list %.1f ms\nrun %.1f ms\nsave %.1f ms\n", l.ms, runMs, save);
  std::fflush(stdout);
  std::_Exit(saved ? 0 : 1);
}

}  // namespace windowbench
