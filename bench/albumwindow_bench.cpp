// The window side of the album benchmark (album_bench.py), as a whole
// process: the main window lists FOLDER with its subfolders ("Scan
// Subdirectories" on, as a user lists a library of artist/album folders),
// every row is selected, F4's window converts the tags (OK pressed until the
// list shows the changes) and the main window saves, ending synced as it
// does by itself. The phases are printed apart; the driver times the whole
// process and checks the files in mutagen. Offscreen.
//   bench_albumwindow FOLDER convert43|convert34
#include <QApplication>
#include <QElapsedTimer>
#include <QRadioButton>

#include <cstdio>
#include <string>

#include "batch/frmTransfer.h"
#include "bench/windowbench.h"

int main(int argc, char** argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::string op = argc > 2 ? argv[2] : "";
  if (op != "convert43" && op != "convert34") {
    std::fprintf(stderr, "usage: %s FOLDER convert43|convert34\n", argv[0]);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QApplication app(argc, argv);
  windowbench::Prepare();
  const windowbench::Listed listed = windowbench::ListAndSelectAll(folder, true);

  QElapsedTimer t;
  t.start();
  auto* w = new frmTransfer(MainWindowWidget());
  w->Form_Load();
  (op == "convert43" ? w->optConvert43 : w->optConvert34)->setChecked(true);
  w->btnOK_Click();
  QApplication::processEvents();
  delete w;
  windowbench::SaveAndReport(listed, op, t.nsecsElapsed() / 1e6);
}
