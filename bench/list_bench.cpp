// Gathering and filling the main window's list for a folder of files, side by
// side with reading the same files through ExploreMP3 alone. Offscreen.
//   bench_mainwindow_list FOLDER [rounds]
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "mainwindow/frmMain.h"
#include "platform/pathbytes.h"
#include "services/clsCommandLine.h"
#include "services/modBase.h"
#include "services/startup.h"
#include "tagmodel/MP3.h"
#include "tagmodel/MP3s.h"

namespace {
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
long peakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}
}  // namespace

int main(int argc, char** argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [rounds]\n", argv[0]);
    return 2;
  }
  const QString folder = platform::pathFromBytes(QByteArray(argv[1]));
  const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
  WriteDefaultSettings();
  BuildLookupTables();

  // ExploreMP3 alone over the same names, in the same order, kept in a list.
  FileListBox names;
  names.SetPath(folder);
  std::vector<double> explore;
  for (int r = 0; r <= rounds; ++r) {  // round 0 warms the cache
    QElapsedTimer t;
    t.start();
    std::vector<std::shared_ptr<MP3>> kept;
    kept.reserve(names.ListCount());
    for (int i = 0; i < names.ListCount(); ++i) {
      auto m = std::make_shared<MP3>();
      if (MP3::Usable(m->ExploreMP3(JoinPath(folder, names.List(i))), *m)) kept.push_back(m);
    }
    if (r > 0) explore.push_back(t.nsecsElapsed() / 1e6);
  }
  const long peakExplore = peakKiB();

  CmdLine().ResolveText(QStringLiteral("/P=") + folder + QStringLiteral(" /S=NO"));
  frmMain* form = frmMain::Load();
  // Counts turns of the event loop while the list is gathered and filled.
  int turns = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
  std::vector<double> gather, fill;
  std::vector<int> turnsPerRound;
  // The last round only counts turns: the counting timer itself costs time.
  for (int r = 0; r <= rounds; ++r) {
    if (r == rounds) ticker.start(0);
    turns = 0;
    QElapsedTimer t;
    t.start();
    form->FileListRefresh();
    if (r == rounds) {
      turnsPerRound.push_back(turns);
      break;
    }
    gather.push_back(t.nsecsElapsed() / 1e6);
    t.restart();
    form->FillListView(QString());
    fill.push_back(t.nsecsElapsed() / 1e6);
  }
  ticker.stop();
  const int rows = form->FileList->Count();
  const double e = median(explore), g = median(gather), fl = median(fill);
  std::printf("files listed            %d\n", rows);
  std::printf("ExploreMP3 alone        %8.1f ms (median of %d)\n", e, rounds);
  std::printf("gather + fill (list)    %8.1f ms  = %.0f%% of reading, %.0f%% on top\n", g, 100.0 * g / e,
              100.0 * (g - e) / e);
  std::printf("fill alone (refill)     %8.1f ms  = %.0f%% of reading\n", fl, 100.0 * fl / e);
  std::printf("event-loop turns during one gathering: %d\n", turnsPerRound.front());
  std::printf("peak memory: %ld KiB after ExploreMP3 alone, %ld KiB with the window\n", peakExplore, peakKiB());
  form->close();
  return 0;
}
