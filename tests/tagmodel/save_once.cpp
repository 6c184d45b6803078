// save_once FILE TITLE: reads FILE as the unattended mass update does, gives
// it the ID3v2 title TITLE (a new TIT2 frame) and the ID3v1 title TITLE, and
// saves it once. Exit code 0 when saved. The kill tests kill it at chosen
// moments of that save and then read the file back.
#include "services/modBase.h"
#include "tagmodel/MP3.h"

#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <string>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) return 1;
  BuildLookupTables();
  UnSyncSetting = false;
  const QString path = QString::fromLocal8Bit(argv[1]);
  const std::string title = argv[2];
  MP3 m;
  if (!MP3::Usable(m.ExploreMP3(path, kExploreKeepOpen | kExploreTagsOnly), m)) {
    std::fprintf(stderr, "cannot read %s: %s\n", argv[1], qPrintable(m.LastError()));
    return 2;
  }
  auto t = std::make_shared<V2TextFrame>();
  t->FrameHeader_FrameID("TIT2");
  t->Content(title);
  m.V2Tag.Add(t);
  m.ID3V1_Present(true);
  m.ID3V1_Title(title.substr(0, 30));
  if (!m.WriteTags(false, false)) {
    std::fprintf(stderr, "cannot save %s: %s\n", argv[1], qPrintable(m.LastError()));
    return 3;
  }
  return 0;
}
