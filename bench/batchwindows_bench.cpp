// One side of the selection windows' benchmark (batch_bench.py), as a whole
// process: the main window lists FOLDER, every row is selected, one window
// runs over all of them (OK pressed until the list shows the changes) and
// the main window saves. The phases are printed apart; the driver times the
// whole process and compares the files with the other side's in mutagen.
// Offscreen.
//   bench_batchwindows FOLDER v1multi|caseconv|convert34
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRadioButton>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "batch/frmCaseConv.h"
#include "batch/frmID3V1Multi.h"
#include "batch/frmTransfer.h"
#include "widgets/ComboBoxes.h"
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
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FOLDER v1multi|caseconv|convert34\n", argv[0]);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const std::string op = argv[2];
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
  f->submnuSelAll_Click();
  CheckSelection();
  const int rows = f->FileList->Count();
  const double list = t.nsecsElapsed() / 1e6;

  t.restart();
  if (op == "v1multi") {
    auto* w = new frmID3V1Multi(MainWindowWidget());
    w->Form_Load();
    w->Artist->setText(QStringLiteral("Bench Artist"));
    SelectV1GenreByName(w->Genre, QStringLiteral("Pop/Funk"));
    w->Track->setText(QStringLiteral("7"));
    w->btnOK_Click();
    QApplication::processEvents();
    delete w;
  } else if (op == "caseconv") {
    // First letter of every word up, after lowercasing; no other rule.
    auto* w = new frmCaseConv(MainWindowWidget());
    w->Form_Load();
    w->optAllfirstup->setChecked(true);
    w->chkLowOnStart->setChecked(true);
    w->chkI->setChecked(false);
    w->chkSeparator->setChecked(false);
    for (QCheckBox* c : {w->chkFilename, w->chkArtist1, w->chkTitle1, w->chkAlbum1, w->chkArtist2, w->chkTitle2, w->chkAlbum2})
      c->setChecked(true);
    w->btnOK_Click();
    QApplication::processEvents();
    delete w;
  } else if (op == "convert34") {
    auto* w = new frmTransfer(MainWindowWidget());
    w->Form_Load();
    w->optConvert34->setChecked(true);
    w->btnOK_Click();
    QApplication::processEvents();
    delete w;
  } else {
    std::fprintf(stderr, "unknown operation\n");
    return 2;
  }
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
