// Names to ID3v2 tags over a whole folder selected at once, offscreen: the
// run in memory (until the list shows the changes) and the save after it,
// each timed. Driven by naming_bench.py, which compares the save with the
// unattended mass update writing the same changes.
//   bench_naming FOLDER FORMAT
#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

#include "mainwindow/frmMain.h"
#include "naming/frmFNameToTAG.h"
#include "services/clsCommandLine.h"
#include "services/modBase.h"
#include "services/startup.h"
#include "tagmodel/MP3.h"

int main(int argc, char** argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FOLDER FORMAT\n", argv[0]);
    return 2;
  }
  WriteDefaultSettings();
  BuildLookupTables();
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const QString format = QString::fromLocal8Bit(argv[2]);

  QElapsedTimer t;
  t.start();
  CmdLine().ResolveText(QStringLiteral("/P=") + folder);
  frmMain* f = frmMain::Load();
  QApplication::processEvents();
  const double listMs = t.nsecsElapsed() / 1e6;
  f->FileList->Model()->SelectAll();
  CheckSelection();

  t.restart();
  auto* w = new frmFNameToTAG2(f);
  w->Form_Load();
  w->SetFormatText(format);
  w->btnOK_Click();
  QApplication::processEvents();  // the list paints the changed rows
  const double runMs = t.nsecsElapsed() / 1e6;
  delete w;

  int changed = 0;
  for (int i = 1; i <= f->FileList->Count(); ++i)
    if (f->FileList->ListItems(i).SubItems(col::Changed) == QLatin1String("Y")) ++changed;

  t.restart();
  const bool saved = f->SaveChangedFiles();
  const double saveMs = t.nsecsElapsed() / 1e6;

  std::printf("files listed %d, changed by the run %d, saved all: %s\n", f->FileList->Count(), changed,
              saved ? "yes" : "no");
  std::printf("list %.1f ms\nrun %.1f ms\nsave %.1f ms\n", listMs, runMs, saveMs);
  std::fflush(stdout);
  std::_Exit(saved ? 0 : 1);
}
