// save_loop FILE...: saves every file again and again, each round with an
// ID3v2 tag longer by more than the padding a save leaves (up to 1 KiB), so
// that every save goes through a copy, and an ID3v1 title naming the same
// round, until it is killed. Prints "round N" after each whole round. The
// kill test stops it at random moments and then checks that every file is
// wholly old or wholly new: its ID3v2 round and its ID3v1 round agree, and
// its audio is untouched.
#include "services/modBase.h"
#include "tagmodel/MP3.h"
#include "tagmodel/TextCodec.h"

#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <string>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  BuildLookupTables();
  UnSyncSetting = false;
  for (int round = 1;; ++round) {
    for (int i = 1; i < argc; ++i) {
      const QString path = QString::fromLocal8Bit(argv[i]);
      MP3 m;
      if (!MP3::Usable(m.ExploreMP3(path), m)) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[i], qPrintable(m.LastError()));
        return 2;
      }
      m.TagHeader_Present(true);
      auto gen = std::make_shared<V2UserTexWebFrame>();
      gen->FrameHeader_FrameID("TXXX");
      id3text::SetFrameText(*gen, QStringLiteral("round"),
                            QString::number(round) + QLatin1Char(':') + QString(round * 1100, QLatin1Char('x')),
                            m.TagHeader_Version());
      m.V2Tag.Add(gen);
      m.ID3V1_Present(true);
      m.ID3V1_Title("round " + std::to_string(round));
      if (!m.WriteTags(false, false)) {
        std::fprintf(stderr, "cannot save %s: %s\n", argv[i], qPrintable(m.LastError()));
        return 3;
      }
    }
    std::printf("round %d\n", round);
    std::fflush(stdout);
  }
}
