#pragma once
// Fixtures of the editor window tests: a folder of real MP3 files whose
// ID3v1 tags were written by id3v2 and mutagen, the main window listing it,
// and the ID3v1 block read back with Python's struct.
#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "mainwindow/EditorSupport.h"
#include "mainwindow_support.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "services/modBase.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace edtest {

// "01 first.mp3"  ID3v1 only, by id3v2 -1: artist, title, album, year 1999,
//                 comment, track 5, genre 17 (Rock)
// "02 second.mp3" ID3v2.3 and ID3v1 by mutagen: title "Second", genre 62
// "03 none.mp3"   no tags
// "04 high.mp3"   ID3v1 by id3v2 -1 with track 200
inline QString MakeV1Folder() {
  const QString dir = testsupport::makeTempDir(QStringLiteral("v1"));
  const QString base = mwtest::BaseMp3();
  for (const char* name : {"01 first.mp3", "02 second.mp3", "03 none.mp3", "04 high.mp3"})
    EXPECT_TRUE(QFile::copy(base, dir + QLatin1Char('/') + QLatin1String(name)));
  auto id3v2 = [](const QStringList& args) {
    const testsupport::RunResult r = testsupport::run(QStringLiteral("id3v2"), args);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
  };
  id3v2({QStringLiteral("-1"), QStringLiteral("-a"), QStringLiteral("Artist One"), QStringLiteral("-t"),
         QStringLiteral("Title One"), QStringLiteral("-A"), QStringLiteral("Album One"), QStringLiteral("-y"),
         QStringLiteral("1999"), QStringLiteral("-c"), QStringLiteral("Comment one"), QStringLiteral("-T"),
         QStringLiteral("5"), QStringLiteral("-g"), QStringLiteral("17"), dir + QStringLiteral("/01 first.mp3")});
  id3v2({QStringLiteral("-1"), QStringLiteral("-a"), QStringLiteral("High"), QStringLiteral("-T"),
         QStringLiteral("200"), dir + QStringLiteral("/04 high.mp3")});
  mwtest::RunPython(QStringLiteral(R"PY(
import sys
from mutagen.id3 import ID3, TIT2, TCON
t = ID3()
t.add(TIT2(encoding=0, text=["Second"]))
t.add(TCON(encoding=0, text=["(62)"]))
t.save(sys.argv[1], v2_version=3, v1=2)
)PY"),
                    {dir + QStringLiteral("/02 second.mp3")});
  return dir;
}

// The last 128 bytes of a file as Python's struct reads them: present, and
// title, artist, album, year, comment (ISO-8859-1, up to the first NUL),
// zero, track and genre bytes.
inline QJsonObject ReadV1(const QString& path) {
  const QByteArray out = mwtest::RunPython(QStringLiteral(R"PY(
import sys, struct, json
d = open(sys.argv[1], "rb").read()[-128:]
if d[:3] != b"TAG":
    print(json.dumps({"present": False}))
else:
    tag, title, artist, album, year, comment, zero, track, genre = struct.unpack("3s30s30s30s4s28sBBB", d)
    s = lambda b: b.split(b"\0")[0].decode("latin-1")
    print(json.dumps({"present": True, "title": s(title), "artist": s(artist), "album": s(album),
                      "year": s(year), "comment": s(comment), "zero": zero, "track": track, "genre": genre}))
)PY"),
                                          {path});
  return QJsonDocument::fromJson(out).object();
}

// The main window over the folder of MakeV1Folder.
class EditorFixture : public mwtest::MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    QFile::remove(platform::programIniPath());
    platform::ini::clearCache();
    v1folder_ = MakeV1Folder();
  }
  frmMain* StartOnV1Folder() {
    frmMain* f = Start(QStringLiteral("/P=") + v1folder_);
    if (ViewMode != 1) f->SwitchView();
    return f;
  }
  // Makes `row` the only selected row and the current one.
  static void SelectOnly(frmMain* f, int row) {
    f->FileList->Model()->ClearSelection();
    SelectAsCurrent(row);
  }
  QString File(const char* name) const { return v1folder_ + QLatin1Char('/') + QLatin1String(name); }
  QString v1folder_;
};

}  // namespace edtest
