// One side of the selection windows' benchmark (batch_bench.py), as a whole
// process: the main window lists FOLDER, every row is selected, one window
// runs over all of them (OK pressed until the list shows the changes) and
// the main window saves. The phases are printed apart; the driver times the
// whole process and compares the files with the other side's in mutagen.
// Offscreen.
//   bench_batchwindows FOLDER v1multi|caseconv|convert34|uppernames
// (uppernames: every file name in upper case, nothing else, as Ctrl+F2 does
// it for sticks_bench.py)
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRadioButton>

#include <cstdio>
#include <string>

#include "batch/frmCaseConv.h"
#include "batch/frmID3V1Multi.h"
#include "batch/frmTransfer.h"
#include "bench/windowbench.h"
#include "widgets/ComboBoxes.h"

int main(int argc, char** argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FOLDER v1multi|caseconv|convert34|uppernames\n", argv[0]);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const std::string op = argv[2];
  QApplication app(argc, argv);
  windowbench::Prepare();
  const windowbench::Listed listed = windowbench::ListAndSelectAll(folder, false);

  QElapsedTimer t;
  t.start();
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
  } else if (op == "uppernames") {
    auto* w = new frmCaseConv(MainWindowWidget());
    w->Form_Load();
    w->optAllup->setChecked(true);
    w->chkLowOnStart->setChecked(false);
    for (QCheckBox* c : {w->chkArtist1, w->chkTitle1, w->chkAlbum1, w->chkArtist2, w->chkTitle2, w->chkAlbum2})
      c->setChecked(false);
    w->chkFilename->setChecked(true);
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
  windowbench::SaveAndReport(listed, op, t.nsecsElapsed() / 1e6);
}
