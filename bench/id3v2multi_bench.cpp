// The multi-file ID3v2 editor over a whole folder selected at once, offscreen:
// title, album, year, one genre and one comment set on every file. Timed: the
// run in memory (OK pressed until the list shows the changes) and the main
// window's save after it; beside them the unattended mass update writing the
// same changes (in this process, read, apply and write per file). Each save
// and each run is followed by sync(), inside its time: every build is timed
// durable at its end, whether it synced itself or left its bytes in the cache.
//   bench_id3v2multi CORPUS WORKDIR [rounds]
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "batch/MassUpdateRun.h"
#include "batch/frmID3V2Multi.h"
#include "widgets/TreeCommentList.h"
#include "mainwindow/frmMain.h"
#include "platform/dialogs.h"
#include "services/clsCommandLine.h"
#include "services/modBase.h"
#include "services/startup.h"
#include "services/ui.h"

namespace fs = std::filesystem;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<fs::path> mp3s(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".mp3") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

void copyFresh(const std::vector<fs::path>& sources, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  for (const fs::path& p : sources) fs::copy_file(p, to / p.filename());
  // The copies are on the disk before anything is timed: a save that syncs
  // at its end must not be charged with writing out the bench's own copies.
  ::sync();
}

int tagVersion(const fs::path& p) {
  QFile f(QString::fromStdString(p.string()));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray h = f.read(4);
  return h.startsWith("ID3") ? h.at(3) : 0;
}

class QuietView : public massupdate::RunView {
 public:
  void BeginRun(long) override {}
  int AddRow(const QString&) override { return 0; }
  void SetResult(int, const QString&, bool bold) override { failed += bold ? 1 : 0; }
  void Step(long, int) override {}
  bool StopRequested() override { return false; }
  void EndRun() override {}
  int failed = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CORPUS WORKDIR [rounds]\n", argv[0]);
    return 2;
  }
  const fs::path corpus = argv[1], work = argv[2];
  const int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 3;
  const std::vector<fs::path> sources = mp3s(corpus);
  WriteDefaultSettings();
  BuildLookupTables();
  platform::setDialogHandler(nullptr);  // the quiet handler: no message box blocks

  const fs::path ours = work / "editor", mass = work / "massupdate";
  copyFresh(sources, ours);
  CmdLine().ResolveText(QStringLiteral("/P=") + QString::fromStdString(ours.string()) + QStringLiteral(" /S=NO"));
  frmMain* form = frmMain::Load();
  QApplication::processEvents();

  std::vector<double> runMs, saveMs, massMs;
  int changedRows = 0;
  for (int r = 0; r < rounds; ++r) {
    if (r > 0) {
      copyFresh(sources, ours);
      form->FileListRefresh();
    }
    form->submnuSelAll_Click();
    QApplication::processEvents();

    auto* w = new frmID3V2Multi(MainWindowWidget());
    w->Form_Load();
    w->TIT2->setText(QStringLiteral("New title"));
    w->TALB->setText(QStringLiteral("New album"));
    w->TYER->setText(QStringLiteral("1999"));
    w->Check[10]->setCheckState(Qt::Checked);
    w->TCON->setEditText(QStringLiteral("Rock"));
    w->btnAddGL_Click();
    commentrows::TreeCommentList(w->COMMList).AppendRow({QStringLiteral("Bench"), QStringLiteral("eng"),
                                                         QStringLiteral("Comment")});
    QElapsedTimer t;
    t.start();
    w->btnOK_Click();
    QApplication::processEvents();  // the list repaints with the changes
    runMs.push_back(t.nsecsElapsed() / 1e6);
    delete w;
    changedRows = 0;
    for (int i = 1; i <= form->FileList->Count(); ++i)
      if (form->FileList->ListItems(i).SubItems(15) == QLatin1String("Y")) ++changedRows;

    t.restart();
    const bool saved = form->SaveChangedFiles();
    // Each side durable at its end: a build whose save leaves its bytes in
    // the cache pays for writing them here, one that synced pays little.
    ::sync();
    saveMs.push_back(t.nsecsElapsed() / 1e6);
    if (!saved) std::fprintf(stderr, "round %d: some files were not saved\n", r + 1);

    // The same changes by the unattended mass update, on a copy of its own.
    copyFresh(sources, mass);
    const std::vector<fs::path> files = mp3s(mass);
    const fs::path data = work / "update.ini";
    {
      QFile f(QString::fromStdString(data.string()));
      f.open(QIODevice::WriteOnly | QIODevice::Truncate);
      f.write("[Files]\r\nCount=" + QByteArray::number(qsizetype(files.size())) + "\r\n");
      for (size_t i = 0; i < files.size(); ++i) {
        const QByteArray year = tagVersion(files[i]) == 4 ? "TDRC=1999\r\n" : "TYER=1999\r\n";
        f.write("[File" + QByteArray::number(qsizetype(i + 1)) + "]\r\nPath=" + QByteArray::fromStdString(files[i].string()) +
                "\r\nTIT2=New title\r\nTALB=New album\r\n" + year + "TCON=Rock\r\nCOMD=Bench\r\nCOMM=Comment\r\n");
      }
    }
    QuietView view;
    t.restart();
    massupdate::Run(QString::fromStdString(data.string()), static_cast<long>(files.size()), view);
    ::sync();
    massMs.push_back(t.nsecsElapsed() / 1e6);
  }

  const double run = median(runMs), save = median(saveMs), mu = median(massMs);
  std::printf("files selected                 %d (rows marked changed: %d)\n", form->FileList->Count(), changedRows);
  std::printf("run in memory (OK to list)     %8.1f ms  (median of %d; goal < 500 ms)\n", run, rounds);
  std::printf("save after it, then sync       %8.1f ms\n", save);
  std::printf("mass update, same changes      %8.1f ms  (read, apply and write per file)\n", mu);
  std::printf("save / mass update             %8.2f     (goal <= 1.5)\n", save / mu);
  form->close();
  return 0;
}
