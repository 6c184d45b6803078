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
#include <cstdlib>
#include <string>

#include "batch/frmTransfer.h"
#include "mainwindow/frmMain.h"
#include "platform/dialogs.h"
#include "services/clsCommandLine.h"
#include "services/modBase.h"
#include "services/startup.h"
#include "services/ui.h"
#include "tagmodel/MP3s.h"

namespace {

// Answers every question with Yes (the conversion's question about frames).
class YesDialogs : public platform::DialogHandler {
 public:
  int messageBox(const platform::MessageBoxRequest&) override { return 6; }
  std::optional<QString> inputBox(const platform::InputBoxRequest&) override { return std::nullopt; }
  QString fileDialog(const platform::FileDialogRequest&) override { return QString(); }
};

}  // namespace

int main(int argc, char** argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::string op = argc > 2 ? argv[2] : "";
  if (op != "convert43" && op != "convert34") {
    std::fprintf(stderr, "usage: %s FOLDER convert43|convert34\n", argv[0]);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QApplication app(argc, argv);
  YesDialogs yes;
  platform::setDialogHandler(&yes);
  WriteDefaultSettings();
  BuildLookupTables();

  QElapsedTimer t;
  t.start();
  CmdLine().ResolveText(QStringLiteral("/P=") + folder + QStringLiteral(" /S=NO"));
  frmMain* f = frmMain::Load();
  QApplication::processEvents();
  // The folder of a library holds only artist folders: the first listing
  // finds nothing, the one with subfolders every file.
  if (!f->submnuSubDir->isChecked()) f->submnuSubDir_Click();
  f->FileListRefresh();
  QApplication::processEvents();
  f->submnuSelAll_Click();
  CheckSelection();
  const int rows = f->FileList->Count();
  const double list = t.nsecsElapsed() / 1e6;

  t.restart();
  auto* w = new frmTransfer(MainWindowWidget());
  w->Form_Load();
  (op == "convert43" ? w->optConvert43 : w->optConvert34)->setChecked(true);
  w->btnOK_Click();
  QApplication::processEvents();
  delete w;
  const double run = t.nsecsElapsed() / 1e6;
  int changed = 0;
  for (int i = 1; i <= rows; ++i) {
    MP3* m = RowObject(f->FileList->ListItems(i));
    changed += m && m->Changed();
  }

  t.restart();
  const bool saved = f->SaveChangedFiles();
  const double save = t.nsecsElapsed() / 1e6;

  std::printf("%s: files %d, changed %d, saved all: %s\n", op.c_str(), rows, changed, saved ? "yes" : "no");
  std::printf("list %.1f ms\nrun %.1f ms\nsave %.1f ms\n", list, run, save);
  std::fflush(stdout);
  std::_Exit(saved ? 0 : 1);
}
