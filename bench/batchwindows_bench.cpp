// The selection windows over a whole folder of files selected at once,
// offscreen: the run in memory (OK pressed until the list shows the changes)
// and the main window's save after it, each timed; then the unattended mass
// update writing the same tag changes to a fresh copy of the same files, for
// comparison. One operation per process:
//   bench_batchwindows CORPUS WORKDIR v1multi|caseconv|convert34
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRadioButton>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "batch/MassUpdateData.h"
#include "batch/MassUpdateRun.h"
#include "batch/frmCaseConv.h"
#include "batch/frmID3V1Multi.h"
#include "batch/frmTransfer.h"
#include "editors/EditorHelpers.h"
#include "mainwindow/frmMain.h"
#include "platform/dialogs.h"
#include "services/clsCommandLine.h"
#include "services/modBase.h"
#include "services/startup.h"
#include "services/ui.h"
#include "tagmodel/MP3s.h"
#include "tagmodel/TextCodec.h"

namespace fs = std::filesystem;

namespace {

// Answers every question with Yes (the conversion's question about frames).
class YesDialogs : public platform::DialogHandler {
 public:
  int messageBox(const platform::MessageBoxRequest&) override { return 6; }
  std::optional<QString> inputBox(const platform::InputBoxRequest&) override { return std::nullopt; }
  QString fileDialog(const platform::FileDialogRequest&) override { return QString(); }
};

void FreshCopy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::remove_all(to, ec);
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(from))
    if (e.path().extension() == ".mp3") fs::copy_file(e.path(), to / e.path().filename());
}

QString Text(MP3& m, const char* id) {
  for (const V2Frame& f : m.V2Tag)
    if (f.FrameHeader_FrameID() == id) return id3text::FrameText(f);
  return QString();
}

}  // namespace

int main(int argc, char** argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s CORPUS WORKDIR v1multi|caseconv|convert34\n", argv[0]);
    return 2;
  }
  const fs::path corpus = argv[1], work = argv[2];
  const std::string op = argv[3];
  fs::create_directories(work / "home");
  qputenv("ORVELLE_HOME", QByteArray((work / "home").c_str()));
  QApplication app(argc, argv);
  YesDialogs yes;
  platform::setDialogHandler(&yes);
  WriteDefaultSettings();
  BuildLookupTables();

  const fs::path run = work / "run", base = work / "baseline";
  FreshCopy(corpus, run);
  CmdLine().ResolveText(QStringLiteral("/P=") + QString::fromStdString(run.string()) + QStringLiteral(" /S=NO"));
  frmMain* f = frmMain::Load();
  QApplication::processEvents();
  f->submnuSelAll_Click();
  CheckSelection();
  const int rows = f->FileList->Count();

  QElapsedTimer t;
  double inMemory = 0;
  if (op == "v1multi") {
    auto* w = new frmID3V1Multi(MainWindowWidget());
    w->Form_Load();
    w->Artist->setText(QStringLiteral("Bench Artist"));
    SelectV1GenreByName(w->Genre, QStringLiteral("Pop/Funk"));
    w->Track->setText(QStringLiteral("7"));
    t.start();
    w->btnOK_Click();
    QApplication::processEvents();
    inMemory = t.nsecsElapsed() / 1e6;
    delete w;
  } else if (op == "caseconv") {
    auto* w = new frmCaseConv(MainWindowWidget());
    w->Form_Load();
    w->optAllfirstup->setChecked(true);
    w->chkLowOnStart->setChecked(true);
    for (QCheckBox* c : {w->chkFilename, w->chkArtist1, w->chkTitle1, w->chkAlbum1, w->chkArtist2, w->chkTitle2, w->chkAlbum2})
      c->setChecked(true);
    t.start();
    w->btnOK_Click();
    QApplication::processEvents();
    inMemory = t.nsecsElapsed() / 1e6;
    delete w;
  } else if (op == "convert34") {
    auto* w = new frmTransfer(MainWindowWidget());
    w->Form_Load();
    w->optConvert34->setChecked(true);
    t.start();
    w->btnOK_Click();
    QApplication::processEvents();
    inMemory = t.nsecsElapsed() / 1e6;
    delete w;
  } else {
    std::fprintf(stderr, "unknown operation\n");
    return 2;
  }

  // The same tag changes as mass-update sections, taken from the objects
  // before the save (the mass update cannot rename or change a version:
  // it writes the same files' tags instead).
  std::vector<massupdate::SectionPlan> plans;
  int changed = 0;
  for (int i = 1; i <= rows; ++i) {
    MP3* m = RowObject(f->FileList->ListItems(i));
    if (!m || !m->Changed()) continue;
    ++changed;
    massupdate::SectionPlan p;
    p.skipped = false;
    const QString onDisk = m->MP3File_OrigFileName().isEmpty() ? m->MP3File_FileName() : m->MP3File_OrigFileName();
    p.path = QString::fromStdString((base / fs::path(onDisk.toStdString()).filename()).string());
    if (op == "v1multi") {
      p.artist = QStringLiteral("Bench Artist");
      p.genre = 62;
      p.hasGenre = true;
      p.trackNum = 7;
      p.anyID3V1Key = true;
    } else if (op == "caseconv") {
      p.artist = id3text::FromLatin1(m->ID3V1_Artist());
      p.title = id3text::FromLatin1(m->ID3V1_Title());
      p.album = id3text::FromLatin1(m->ID3V1_Album());
      p.anyID3V1Key = true;
      for (const char* id : {"TPE1", "TIT2", "TALB"}) {
        massupdate::FrameOp fo;
        fo.id = QLatin1String(id);
        fo.content = Text(*m, id);
        p.frames.push_back(fo);
      }
    } else {
      massupdate::FrameOp fo;
      fo.id = QStringLiteral("TIT2");
      fo.content = Text(*m, "TIT2") + QStringLiteral(" (2.4)");
      p.frames.push_back(fo);
    }
    plans.push_back(p);
  }

  t.restart();
  const bool saved = f->SaveChangedFiles();
  const double save = t.nsecsElapsed() / 1e6;

  FreshCopy(corpus, base);
  t.restart();
  int failed = 0;
  for (const auto& p : plans) failed += massupdate::ApplySection(p, 3).failed;
  const double mass = t.nsecsElapsed() / 1e6;

  std::printf("%-10s files %d, changed %d\n", op.c_str(), rows, changed);
  std::printf("  run in memory (OK until the list shows it)  %8.1f ms\n", inMemory);
  std::printf("  save of the main window                     %8.1f ms%s\n", save, saved ? "" : "  (files left unsaved!)");
  std::printf("  mass update writing the same tag changes    %8.1f ms%s\n", mass, failed ? "  (failures!)" : "");
  std::printf("  save / mass update                          %8.2f\n", save / mass);
  f->close();
  std::error_code ec;
  fs::remove_all(run, ec);
  fs::remove_all(base, ec);
  return 0;
}
