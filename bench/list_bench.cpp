// One side of the list benchmark (list_bench.py), as a whole process:
//   bench_mainwindow_list list FOLDER     the main window starts on FOLDER
//                                         and fills its list, then the
//                                         process ends at once
//   bench_mainwindow_list explore FOLDER  the same files read by ExploreMP3
//                                         alone and kept, then the end
//   bench_mainwindow_list readagain FOLDER  the same, then every row taken
//                                         as saved and the rows to read
//                                         again after that save found
//                                         (RowsToReadAgain) and read again,
//                                         each step timed
// The driver times the process from spawn to exit and takes its peak memory,
// so start-up and first-touch page faults count; the exit skips the
// teardown, which a user never waits for. Offscreen.
#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "mainwindow/FilesListedTwice.h"
#include "mainwindow/frmMain.h"
#include "platform/pathbytes.h"
#include "services/clsCommandLine.h"
#include "services/modBase.h"
#include "services/startup.h"
#include "tagmodel/MP3.h"
#include "tagmodel/MP3s.h"

int main(int argc, char** argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  const bool readAgain = argc >= 2 && std::strcmp(argv[1], "readagain") == 0;
  if (argc < 3 || (std::strcmp(argv[1], "list") != 0 && std::strcmp(argv[1], "explore") != 0 && !readAgain)) {
    std::fprintf(stderr, "usage: %s list|explore|readagain FOLDER\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  const QString folder = platform::pathFromBytes(QByteArray(argv[2]));
  WriteDefaultSettings();
  BuildLookupTables();

  int rows = 0;
  if (std::strcmp(argv[1], "explore") == 0 || readAgain) {
    // The names in the list's order, each file read and its object kept.
    FileListBox names;
    names.SetPath(folder);
    std::vector<std::shared_ptr<MP3>> kept;
    kept.reserve(size_t(names.ListCount()));
    for (int i = 0; i < names.ListCount(); ++i) {
      auto m = std::make_shared<MP3>();
      if (MP3::Usable(m->ExploreMP3(JoinPath(folder, names.List(i))), *m)) kept.push_back(m);
    }
    rows = int(kept.size());
    if (readAgain) {
      std::vector<MP3*> objects;
      for (auto& m : kept) objects.push_back(m.get());
      const std::vector<bool> saved(objects.size(), true);
      QElapsedTimer t;
      t.start();
      const std::vector<size_t> again = RowsToReadAgain(objects, saved);
      const double found = double(t.nsecsElapsed()) / 1e6;
      // Those rows read again, as the window does.
      t.start();
      size_t read = 0;
      for (const size_t i : again) {
        auto fresh = std::make_shared<MP3>();
        read += MP3::Usable(fresh->ExploreMP3(objects[i]->MP3File_FileName()), *fresh);
      }
      std::printf("readagain: found in %.3f ms, %zu rows to read again, %zu read again in %.1f ms\n", found,
                  again.size(), read, double(t.nsecsElapsed()) / 1e6);
    }
  } else {
    CmdLine().ResolveText(QStringLiteral("/P=") + folder + QStringLiteral(" /S=NO"));
    frmMain* form = frmMain::Load();
    QApplication::processEvents();
    rows = form->FileList->Count();
  }
  std::printf("rows %d\n", rows);
  std::fflush(stdout);
  std::_Exit(0);
}
