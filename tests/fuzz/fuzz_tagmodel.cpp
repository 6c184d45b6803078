// libFuzzer target: any byte sequence as an audio file, read, then saved and read again.
#include "services/modBase.h"
#include "tagmodel/MP3.h"
#include "tests/fuzz/roundtrip.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {
// Builds the path once per process; the process id in the directory name keeps parallel fuzzing
// processes from writing the same file.
QString workFile() {
  static const QString path = [] {
    const QString dir = QDir::tempPath() + QStringLiteral("/orvelle-fuzz-%1").arg(::getpid());
    QDir().mkpath(dir);
    return dir + QStringLiteral("/input.mp3");
  }();
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Set before the lookup tables are built, so every run uses the same fixed home directory.
  qputenv("ORVELLE_HOME", QByteArray("/tmp/orvelle-fuzz-home"));
  BuildLookupTables();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString path = workFile();
  {
    QFile f(path);
    // An input that cannot be written is skipped, not reported.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  }
  // The first byte chooses the save settings, so both serialisers run.
  UnSyncSetting = size > 0 && (data[0] & 1);
  MP3 m;
  const uint8_t status = m.ExploreMP3(path);
  if (!MP3::Usable(status, m)) return 0;
  for (V2Frame& fr : m.V2Tag) (void)fr.FrameHeader_FrameID();
  if (SaveWithATitle(m)) {
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
      const QByteArray now = f.readAll();
      // Traps when the save left the input's own ID3v2 header standing behind a new tag.
      if (TagBehindNewTag(std::string(reinterpret_cast<const char*>(data), size), now.toStdString())) __builtin_trap();
    }
    MP3 again;
    const uint8_t st = again.ExploreMP3(path);
    if (!(st & kExploreOpened)) __builtin_trap();
    // The reread must find the ID3v1 title that SaveWithATitle wrote.
    if (again.ID3V1_Title() != "fuzz") __builtin_trap();
  }
  return 0;
}
