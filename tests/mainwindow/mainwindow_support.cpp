/*
 * Builds the inputs of the main window tests: it finds a python, runs scripts through it, makes
 * one base MP3 with ffmpeg and lame, copies it into a fixture folder tagged by a mutagen script,
 * and resets the settings. BaseMp3 keeps its path in a static, so every later call in the process
 * reuses the same file. FreshSettings removes the folder of the settings hive before writing the
 * defaults, and builds the lookup tables on its first call only.
 */
#include "mainwindow_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "platform/registry.h"
#include "services/modBase.h"
#include "services/startup.h"
#include "testsupport.h"

namespace mwtest {

QString Python() {
  // Prefers the fixed system path; otherwise the PATH search finds python3.
  return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                               : QStringLiteral("python3");
}

QByteArray RunPython(const QString& script, const QStringList& args) {
  // The script goes after -c, so the script sees args as sys.argv[1] onward.
  const testsupport::RunResult r = testsupport::run(Python(), QStringList{QStringLiteral("-c"), script} + args);
  EXPECT_EQ(r.exitCode, 0) << r.err.constData();
  return r.out;
}

QString BaseMp3() {
  static QString path;
  // The path is set before the tools run, so a first run that failed is not tried again.
  if (!path.isEmpty()) return path;
  const QString dir = testsupport::makeTempDir(QStringLiteral("base"));
  const QString wav = dir + QStringLiteral("/a.wav");
  path = dir + QStringLiteral("/base.mp3");
  // One second of a 440 Hz stereo sine at 44100 Hz goes into a WAV, which lame then encodes at 128
  // kbit/s.
  testsupport::run(QStringLiteral("ffmpeg"), {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
                                              QStringLiteral("lavfi"), QStringLiteral("-i"),
                                              QStringLiteral("sine=frequency=440:duration=1"), QStringLiteral("-ac"),
                                              QStringLiteral("2"), QStringLiteral("-ar"), QStringLiteral("44100"),
                                              QStringLiteral("-y"), wav});
  testsupport::run(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("128"), wav, path});
  // A file above 1000 bytes is taken as a finished encode.
  EXPECT_TRUE(QFileInfo(path).size() > 1000) << "lame did not make the base file";
  return path;
}

QString MakeFixtureFolder() {
  const QString dir = testsupport::makeTempDir(QStringLiteral("music"));
  QDir().mkpath(dir + QStringLiteral("/Live"));
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "Live/d.mp3"})
    QFile::copy(BaseMp3(), dir + QLatin1Char('/') + QLatin1String(name));
  testsupport::writeFile(dir + QStringLiteral("/short.mp3"), QByteArray(300, 'x'));
  // The helper v1 builds 3+30+30+30+4+28+1+1+1 = 128 bytes; the zero byte before the track byte
  // marks ID3v1.1.
  RunPython(QStringLiteral(R"(
import sys, struct
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, COMM, TCON, TDRC, TYER
d = sys.argv[1]
t = ID3()
t.add(TPE1(encoding=0, text=["Artist A"]))
t.add(TIT2(encoding=0, text=["Alpha"]))
t.add(TALB(encoding=0, text=["Album One"]))
t.add(TRCK(encoding=0, text=[" 3/12 "]))
t.add(COMM(encoding=0, lang="eng", desc="a", text=[""]))
t.add(COMM(encoding=0, lang="eng", desc="b", text=["second comment"]))
t.add(TCON(encoding=0, text=["Rock"]))
t.add(TDRC(encoding=0, text=["2004-05-01"]))
t.save(d + "/a.mp3", v2_version=4, v1=0)
def v1(title, artist, album, year, comment, track, genre):
    f = lambda s, n: s.encode("latin-1")[:n].ljust(n, b"\0")
    return b"TAG" + f(title, 30) + f(artist, 30) + f(album, 30) + f(year, 4) + f(comment, 28) + b"\0" + bytes([track, genre])
with open(d + "/a.mp3", "ab") as fh:
    fh.write(v1("AlphaV1", "ArtV1", "AlbV1", "1998", "c1", 0, 17))
t = ID3()
t.add(TPE1(encoding=0, text=["Bee"]))
t.add(TIT2(encoding=0, text=["Beta"]))
t.add(TYER(encoding=0, text=["1999"]))
t.add(TRCK(encoding=0, text=["10"]))
t.save(d + "/b.mp3", v2_version=3, v1=0)
t = ID3()
t.add(TIT2(encoding=0, text=["Delta"]))
t.save(d + "/Live/d.mp3", v2_version=3, v1=0)
)"),
            {dir});
  return dir;
}

void FreshSettings() {
  const QString folder = QFileInfo(platform::reg::hiveFile(QStringLiteral("HKEY_CURRENT_USER"))).absolutePath();
  // Removing the whole folder drops every stored value, not just the known ones.
  QDir(folder).removeRecursively();
  WriteDefaultSettings();
  static bool tables = false;
  if (!tables) {
    BuildLookupTables();
    tables = true;
  }
}

}  // namespace mwtest
