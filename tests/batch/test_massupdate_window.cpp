// The mass-update window and its run in process, on real MP3 files, with the
// message boxes answered by the test: failed files, refused input, the
// faults of the data file, and the window's own behaviour.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/frmMassUpdate.h"
#include "platform/ini.h"
#include "platform/pathbytes.h"
#include "services/clsCommandLine.h"
#include "services/modBase.h"
#include "tagmodel/MP3.h"
#include "tests/batch/massupdate_support.h"
#include "tests/batch/mp3fixture.h"
#include "testsupport.h"
#include "tests/support/testsupport.h"

using namespace mp3fixture;

namespace {

class MassUpdateWindow : public batchtest::MassUpdateWindowTest {
 protected:
  MassUpdateWindow() : MassUpdateWindowTest(QStringLiteral("window")) {}
  QString Path(const char* name) const { return dir_ + u'/' + QLatin1String(name); }

  // Loads the window on a data file, as the start procedure does.
  frmMassUpdate* Load(const QList<QByteArray>& lines, bool automatic) {
    EXPECT_TRUE(testsupport::writeFile(data_, DataFile(lines)));
    return batchtest::LoadMassUpdate(data_, automatic);
  }
  // The rows: file and result, with bold marks.
  static std::vector<std::tuple<QString, QString, bool>> Rows(frmMassUpdate* w) {
    std::vector<std::tuple<QString, QString, bool>> out;
    for (int i = 0; i < w->Rows->Count(); ++i)
      out.emplace_back(w->Rows->At(i).file, w->Rows->At(i).result, w->Rows->At(i).bold);
    return out;
  }
};

// The run reads each file under the lock it then saves under: a file another
// program holds locked is read all the same, never written, and says why.
TEST_F(MassUpdateWindow, FileLockedByAnotherProgramIsNotWritten) {
  const QString a = Make(Path("a.mp3"), R"({"v2":3,"frames":[["T","TIT2","old"]]})");
  const QString b = Make(Path("b.mp3"), R"({"v2":4,"frames":[["T","TIT2","old"]]})");
  const QByteArray hashB = Md5(b);
  const int held = ::open(QFile::encodeName(b).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  frmMassUpdate* w = Load({"[Files]", "Count=2",
                           "[File1]", "Path=" + b.toUtf8(), "TIT2=one", "ID3V1-Title=one",
                           "[File2]", "Path=" + a.toUtf8(), "TIT2=two"},
                          true);
  ::close(held);
  EXPECT_EQ(w->vlngErrorCount, 1);
  const auto rows = Rows(w);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], std::make_tuple(b, QString("Error occured (file in use)"), true));
  EXPECT_EQ(rows[1], std::make_tuple(a, QString("ID3V1 (Not updated) - ID3V2 (OK)"), false));
  EXPECT_EQ(Md5(b), hashB) << "the locked file is untouched";
  EXPECT_EQ(Dump(a)["frames"].toObject()["TIT2"].toArray().at(0).toString(), "two");
  w->btnClose->click();
}

TEST_F(MassUpdateWindow, ReadOnlyFileAmongWritableOnesFailsAloneAndKeepsTheWindowOpen) {
  const QString a = Make(Path("a.mp3"), "{}");
  const QString b = Make(Path("b.mp3"), R"({"v2":3,"frames":[["T","TIT2","old"]]})");
  const QString c = Make(Path("c.mp3"), "{}");
  ::chmod(QFile::encodeName(b).constData(), 0444);
  const QByteArray hashB = Md5(b);
  testsupport::TraceListener trace;
  frmMassUpdate* w = Load({"[Files]", "Count=3",
                           "[File1]", "Path=" + a.toUtf8(), "TIT2=one",
                           "[File2]", "Path=" + b.toUtf8(), "TIT2=two",
                           "[File3]", "Path=" + c.toUtf8(), "TIT2=three"},
                          true);
  EXPECT_EQ(w->vlngErrorCount, 1);
  const auto rows = Rows(w);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], std::make_tuple(a, QString("ID3V1 (Not updated) - ID3V2 (OK)"), false));
  EXPECT_EQ(std::get<0>(rows[1]), b);
  EXPECT_TRUE(std::get<2>(rows[1]));
  // The reason is the tag model's where it gives one, else the file system's.
  const QString why = std::get<1>(rows[1]);
  EXPECT_TRUE(why == "Error occured (access denied)" || why == "Error occured (read-only file)") << why.toStdString();
  EXPECT_EQ(rows[2], std::make_tuple(c, QString("ID3V1 (Not updated) - ID3V2 (OK)"), false));
  EXPECT_EQ(Md5(b), hashB) << "the read-only file is untouched";
  EXPECT_EQ(trace.Lines().count(QStringLiteral("frmMassUpdate: btnStart: Error: 0")), 1);
  EXPECT_EQ(Dump(c)["frames"].toObject()["TIT2"].toArray().at(0).toString(), "three");

  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].title, "Summery");
  EXPECT_EQ(dialogs_.messages[0].prompt,
            "Summery of tag updating:\r\rUpdated files: 3\rNumber of errors: 1");
  EXPECT_FALSE(w->isMinimized()) << "restored for the user";
  EXPECT_FALSE(w->Unloaded());
  EXPECT_TRUE(QFileInfo::exists(data_)) << "the data file stays until the window closes";
  EXPECT_EQ(ended_, 0);
  EXPECT_EQ(w->windowTitle(), "Orvelle - Finished updating");

  w->btnClose->click();
  EXPECT_TRUE(w->Unloaded());
  EXPECT_FALSE(QFileInfo::exists(data_));
  EXPECT_EQ(ended_, 1);
}

TEST_F(MassUpdateWindow, FaultsOfTheDataFileGiveBoldRowsAndWriteNothing) {
  const QString v22 = Make(Path("v22.mp3"), R"({"v22":true,"v1":{"title":"old"}})");
  const QString v22b = Make(Path("v22b.mp3"), R"({"v22":true})");
  const QString v22c = Make(Path("v22c.mp3"), R"({"v22":true})");
  const QString ok = Make(Path("ok.mp3"), R"({"v2":3,"frames":[["T","TIT2","t"]],"v1":{"title":"t"}})");
  const QString fifo = Path("fifo.mp3");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
  const QByteArray v22Head = testsupport::readFile(v22).left(100);
  const QByteArray okHash = Md5(ok);

  frmMassUpdate* w = Load({"[Files]", "Count=9",
                           // Frame keys cannot go into a 2.2 tag; ID3v1 keys still apply.
                           "[File1]", "Path=" + v22.toUtf8(), "TIT2=new", "ID3V1-Title=new v1",
                           "[File2]", "Path=" + v22b.toUtf8(), "TIT2=new",
                           // Removing a 2.2 tag works, and the new tag then takes frames.
                           "[File3]", "Path=" + v22c.toUtf8(), "UntagID3V2=1", "TIT2=fresh",
                           "[File4]", "Path=" + ok.toUtf8(), "ID3V1-TrackNum=256", "TIT2=x",
                           "[File5]", "Path=" + ok.toUtf8(), "ID3V1-Genre=-1",
                           "[File6]", "Path=" + ok.toUtf8(), "POPM=me\x01" "1000",
                           "[File7]", "Path=" + dir_.toUtf8(), "TIT2=x",
                           "[File8]", "Path=" + fifo.toUtf8(), "ID3V1-Title=x",
                           "[File9]", "Path=" + Path("missing.mp3").toUtf8(), "ID3V1-Title=x"},
                          false);
  w->btnStart_Click();
  const auto rows = Rows(w);
  ASSERT_EQ(rows.size(), 9u);
  const std::pair<QString, bool> want[] = {
      {"ID3V1 updated - ID3V2 (Error: Version 2.2 not supported.)", true},
      {"ID3V1 (No changes) - ID3V2 (Error: Version 2.2 not supported.)", true},
      {"ID3V1 (Not updated) - ID3V2 (OK)", false},
      {"Error occured (invalid value of ID3V1-TrackNum)", true},
      {"Error occured (invalid value of ID3V1-Genre)", true},
      {"Error occured (invalid value of POPM)", true},
      {"Error occured (not a regular file)", true},
      {"Error occured (not a regular file)", true},
      {"Error occured (file not found)", true},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(std::get<1>(rows[i]), want[i].first) << i;
    EXPECT_EQ(std::get<2>(rows[i]), want[i].second) << i;
  }
  EXPECT_EQ(w->vlngErrorCount, 8);
  EXPECT_EQ(testsupport::readFile(v22).left(100), v22Head) << "the 2.2 tag is kept as it was";
  EXPECT_EQ(Dump(v22)["v1"].toObject()["title"].toString(), "new v1");
  const QJsonObject c = Dump(v22c);
  EXPECT_EQ(c["v2version"].toInt(), 3);
  EXPECT_EQ(c["frames"].toObject()["TIT2"].toArray().at(0).toString(), "fresh");
  EXPECT_EQ(Md5(ok), okHash);
  EXPECT_TRUE(QFileInfo(fifo).exists());
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].prompt,
            "Summery of tag updating:\r\rUpdated files: 9\rNumber of errors: 8");
  w->btnClose_Click();
}

// A file that was not read (missing, or 400 bytes and shorter) takes no key:
// a section that asks anything of it fails with the reason in its row, so an
// unattended caller finds the window open and its data file kept. A section
// that asks nothing fails nothing. The short file stays as it was.
TEST_F(MassUpdateWindow, FilesThatWereNotReadFailWithTheReason) {
  const QString shortFile = Path("short.mp3");
  ASSERT_TRUE(testsupport::writeFile(shortFile, QByteArray(300, 'x')));
  const QString missing = Path("missing.mp3");
  testsupport::TraceListener trace;
  frmMassUpdate* w = Load({"[Files]", "Count=7",
                           "[File1]", "Path=" + missing.toUtf8(), "TIT2=x", "COMM=c",
                           "[File2]", "Path=" + shortFile.toUtf8(), "TIT2=x", "POPM=me\x01" "5",
                           "[File3]", "Path=" + missing.toUtf8(), "ID3V1-Title=x", "TIT2=x",
                           "[File4]", "Path=" + shortFile.toUtf8(), "ID3V1-Genre=3",
                           "[File5]", "Path=" + missing.toUtf8(), "UntagID3V2=1",
                           "[File6]", "Path=" + shortFile.toUtf8(), "UntagID3V2=1",
                           // Only the path: nothing is asked, nothing fails.
                           "[File7]", "Path=" + missing.toUtf8()},
                          true);
  const auto rows = Rows(w);
  const std::pair<QString, bool> want[] = {
      {"Error occured (file not found)", true},
      {"Error occured (not an MP3 file)", true},
      {"Error occured (file not found)", true},
      {"Error occured (not an MP3 file)", true},
      {"Error occured (file not found)", true},
      {"Error occured (not an MP3 file)", true},
      {"ID3V1 (No changes) - ID3V2 (No changes)", false},
  };
  ASSERT_EQ(rows.size(), std::size(want));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(std::get<1>(rows[i]), want[i].first) << i;
    EXPECT_EQ(std::get<2>(rows[i]), want[i].second) << i;
  }
  EXPECT_EQ(w->vlngErrorCount, 6);
  EXPECT_FALSE(w->Unloaded()) << "the unattended run keeps its window for the user";
  EXPECT_TRUE(QFileInfo::exists(data_)) << "and the data file";
  EXPECT_EQ(ended_, 0);
  EXPECT_EQ(testsupport::readFile(shortFile), QByteArray(300, 'x'));
  EXPECT_FALSE(QFileInfo::exists(missing));
  EXPECT_EQ(trace.Lines().count(QStringLiteral("frmMassUpdate: btnStart: Error: 0")), 6) << trace.Lines().join(u'|').toStdString();
  w->btnClose_Click();
}

// Tags go only into MP3 files: one with an ID3 tag or with MPEG audio. A
// text file, a binary file or a link to one keeps every byte; a link to an
// MP3 is followed, and stays a link.
TEST_F(MassUpdateWindow, OnlyFilesWithATagOrMpegAudioAreWritten) {
  const QString text = Path("notes.txt");
  QByteArray lines;
  for (int i = 0; i < 100; ++i) lines += "A line of plain text, long enough to pass for a file.\n";
  ASSERT_TRUE(testsupport::writeFile(text, lines));
  // Bytes of a fixed pseudo-random sequence: frame-like bytes but no frames.
  QByteArray noise(20000, '\0');
  uint32_t x = 12345;
  for (char& c : noise) c = char((x = x * 1103515245u + 12345u) >> 23);
  const QString binary = Path("noise.bin");
  ASSERT_TRUE(testsupport::writeFile(binary, noise));
  const QString untagged = Make(Path("untagged.mp3"), "{}");  // lame audio, no tag at all
  const QString target = Make(Path("target.mp3"), R"({"v2":3,"frames":[["T","TIT2","old"]]})");
  ASSERT_TRUE(QFile::link(target, Path("link.mp3")));
  ASSERT_TRUE(QFile::link(text, Path("textlink.mp3")));

  frmMassUpdate* w = Load({"[Files]", "Count=7",
                           "[File1]", "Path=" + text.toUtf8(), "TIT2=x", "ID3V1-Title=x",
                           "[File2]", "Path=" + text.toUtf8(), "ID3V1-Title=x",
                           "[File3]", "Path=" + binary.toUtf8(), "TIT2=x",
                           "[File4]", "Path=" + Path("textlink.mp3").toUtf8(), "UntagID3V1=1", "TIT2=x",
                           "[File5]", "Path=" + untagged.toUtf8(), "TIT2=fresh",
                           "[File6]", "Path=" + Path("link.mp3").toUtf8(), "TIT2=through the link",
                           "[File7]", "Path=" + text.toUtf8()},
                          false);
  w->btnStart_Click();
  const auto rows = Rows(w);
  const std::pair<QString, bool> want[] = {
      {"Error occured (not an MP3 file)", true},
      {"Error occured (not an MP3 file)", true},
      {"Error occured (not an MP3 file)", true},
      {"Error occured (not an MP3 file)", true},
      {"ID3V1 (Not updated) - ID3V2 (OK)", false},
      {"ID3V1 (Not updated) - ID3V2 (OK)", false},
      {"ID3V1 (No changes) - ID3V2 (No changes)", false},
  };
  ASSERT_EQ(rows.size(), std::size(want));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(std::get<1>(rows[i]), want[i].first) << i;
    EXPECT_EQ(std::get<2>(rows[i]), want[i].second) << i;
  }
  EXPECT_EQ(testsupport::readFile(text), lines);
  EXPECT_EQ(testsupport::readFile(binary), noise);
  EXPECT_EQ(Dump(untagged)["frames"].toObject()["TIT2"].toArray().at(0).toString(), "fresh");
  EXPECT_TRUE(QFileInfo(Path("link.mp3")).isSymLink());
  EXPECT_EQ(Dump(target)["frames"].toObject()["TIT2"].toArray().at(0).toString(), "through the link");
  EXPECT_EQ(w->vlngErrorCount, 4);
  w->btnClose_Click();
}

// A CR without an LF behind it is a byte of its value: it never starts a
// key or a section, whatever follows it.
TEST_F(MassUpdateWindow, ALoneCRInAValueStartsNoKeyAndNoSection) {
  const QString a = Make(Path("a.mp3"), R"({"v2":3,"frames":[["T","TIT2","old"],["T","TPE1","Band"]],"v1":{"title":"v1"}})");
  const QString b = Make(Path("b.mp3"), R"({"v2":3,"frames":[["T","TIT2","victim"]]})");
  const QByteArray hashB = Md5(b);
  QByteArray data = "[Files]\r\nCount=2\r\n[File1]\r\nPath=" + a.toUtf8() +
                    "\r\nTALB=Album\rUntagID3V2=1\rUntagID3V1=1\r\n"
                    "TIT2=Song\r[File2]\rPath=" + b.toUtf8() + "\rTIT2=overwritten\r\n";
  ASSERT_TRUE(testsupport::writeFile(data_, data));
  frmMassUpdate* w = batchtest::LoadMassUpdate(data_);
  w->btnStart_Click();
  const auto rows = Rows(w);
  ASSERT_EQ(rows.size(), 1u) << "no section File2";
  EXPECT_EQ(std::get<1>(rows[0]), "ID3V1 (Not updated) - ID3V2 (OK)");
  const QJsonObject d = Dump(a);
  EXPECT_EQ(d["v2version"].toInt(), 3) << "the tag is kept";
  EXPECT_EQ(d["v1"].toObject()["title"].toString(), "v1");
  const QJsonObject frames = d["frames"].toObject();
  EXPECT_EQ(frames["TPE1"].toArray().at(0).toString(), "Band");
  EXPECT_EQ(frames["TALB"].toArray().at(0).toString(), "Album\rUntagID3V2=1\rUntagID3V1=1");
  EXPECT_EQ(frames["TIT2"].toArray().at(0).toString(), "Song\r[File2]\rPath=" + b + "\rTIT2=overwritten");
  EXPECT_EQ(Md5(b), hashB);
  w->btnClose_Click();
}

// A name is bytes: a Path holding bytes that are not UTF-8 names exactly the
// file of those bytes, beside a file whose name is the same text in UTF-8;
// the data file's own name may hold such bytes too.
TEST_F(MassUpdateWindow, PathsWithBytesThatAreNotUtf8) {
  const QByteArray dir = platform::pathToBytes(dir_);
  const QByteArray raw = dir + "/caf\xe9.mp3", utf8 = dir + "/caf\xc3\xa9.mp3";
  Make(Path("one.mp3"), "{}");
  Make(Path("two.mp3"), R"({"v2":3,"frames":[["T","TIT2","utf8"]]})");
  ASSERT_EQ(::rename(QFile::encodeName(Path("one.mp3")).constData(), raw.constData()), 0);
  ASSERT_EQ(::rename(QFile::encodeName(Path("two.mp3")).constData(), utf8.constData()), 0);
  const QByteArray dataRaw = dir + "/upd\xe4te.ini";
  ASSERT_TRUE(testsupport::writeFile(data_, DataFile({"[Files]", "Count=1", "[File1]", "Path=" + raw, "TIT2=raw"})));
  ASSERT_EQ(::rename(QFile::encodeName(data_).constData(), dataRaw.constData()), 0);
  frmMassUpdate* w = batchtest::LoadMassUpdate(platform::pathFromBytes(dataRaw));
  EXPECT_EQ(w->vlngTotalNr, 1);
  w->btnStart_Click();
  const auto rows = Rows(w);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<0>(rows[0]), dir_ + QString::fromLatin1("/caf\xe9.mp3")) << "shown as ISO-8859-1";
  const massupdate::SectionPlan plan = massupdate::ReadSection(platform::pathFromBytes(dataRaw), 1);
  EXPECT_EQ(platform::pathToBytes(plan.path), raw) << "the value's bytes are the name's bytes";
  w->btnClose_Click();
  struct stat st {};
  EXPECT_NE(::lstat(dataRaw.constData(), &st), 0) << "the data file is deleted by its own name";
  ASSERT_EQ(::rename(utf8.constData(), QFile::encodeName(Path("two.mp3")).constData()), 0);
  EXPECT_EQ(Dump(Path("two.mp3"))["frames"].toObject()["TIT2"].toArray().at(0).toString(), "utf8")
      << "the file whose name is the same text in UTF-8 is never touched";
}

// 80,000 keys in one section: each key is found in its section's index, so
// the section is read in time proportional to its keys (a look-up that
// walked the keys for every key would take minutes here).
TEST_F(MassUpdateWindow, SectionOfEightyThousandKeys) {
  const QString a = Make(Path("a.mp3"), R"({"v2":3,"frames":[["T","TIT2","old"]]})");
  QList<QByteArray> lines{"[Files]", "Count=1", "[File1]"};
  for (int i = 0; i < 80000; ++i) lines << "Key" + QByteArray::number(i) + "=value " + QByteArray::number(i);
  lines << "TIT2X=ignored" << "Path=" + a.toUtf8() << "TIT2=last" << "ID3V1-Title=v1";
  frmMassUpdate* w = Load(lines, true);
  EXPECT_TRUE(w->Unloaded());
  const QJsonObject d = Dump(a);
  EXPECT_EQ(d["frames"].toObject()["TIT2"].toArray().at(0).toString(), "last");
  EXPECT_EQ(d["v1"].toObject()["title"].toString(), "v1");
}

TEST_F(MassUpdateWindow, NothingToDoShowsTheBoxDeletesTheDataFileAndEnds) {
  for (const QList<QByteArray>& lines : {QList<QByteArray>{"[Files]", "Count=0"}, QList<QByteArray>{"junk"},
                                         QList<QByteArray>{"[Files]", "Count=abc"}}) {
    ended_ = 0;
    dialogs_.messages.clear();
    frmMassUpdate* w = Load(lines, true);
    EXPECT_TRUE(w->Unloaded());
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(QFileInfo::exists(data_));
    EXPECT_EQ(ended_, 1);
    ASSERT_EQ(dialogs_.messages.size(), 1u);
    EXPECT_EQ(dialogs_.messages[0].title, "No files!");
    EXPECT_EQ(dialogs_.messages[0].style, 48);
    EXPECT_EQ(dialogs_.messages[0].prompt, "No files to update or wrong file format.\rUpdating tags finished!");
  }
}

// Only a file (or a link, which goes itself) is deleted as the data file: a
// FIFO or device named by "/I=" is not read and stays where it is.
TEST_F(MassUpdateWindow, DataFileThatIsNoFileStays) {
  const QString fifo = Path("update.fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
  CmdLine() = clsCommandLine();
  CmdLine().ResolveText(QStringLiteral("/I=") + fifo + QStringLiteral(" /A=TRUE"));
  auto* w = new frmMassUpdate();
  w->Form_Load();
  EXPECT_TRUE(w->Unloaded());
  EXPECT_EQ(ended_, 1);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].title, "No files!");
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0) << "the FIFO was removed";
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Stop pressed in the middle of a long run, while sections are being saved
// on several threads and saves wait in their groups: every file that has a
// row is saved and its row says so, every other file is left byte for
// byte, no record or copy is left and no file stays locked.
TEST_F(MassUpdateWindow, StopInALongRunFinishesTheRowsItShowsAndNothingElse) {
  constexpr int kFiles = 300;
  const QString model = Make(Path("model.mp3"), R"({"v2":3,"frames":[["T","TIT2","Old"],["APIC",20000]]})");
  const QString folder = dir_ + QStringLiteral("/covers");
  QDir().mkpath(folder);
  QList<QByteArray> lines{"[Files]", "Count=" + QByteArray::number(kFiles)};
  std::vector<QString> files;
  for (int i = 1; i <= kFiles; ++i) {
    files.push_back(folder + QStringLiteral("/f%1.mp3").arg(i));
    ASSERT_TRUE(QFile::copy(model, files.back()));
    lines << "[File" + QByteArray::number(i) + "]" << "Path=" + files.back().toUtf8()
          << "TIT2=A much longer title " + QByteArray::number(i);
  }
  const QByteArray before = Md5(model);
  frmMassUpdate* w = Load(lines, false);
  w->DrawInterval = 0;
  QObject::connect(w->Rows, &QAbstractItemModel::rowsInserted, w, [w] {
    if (w->Rows->Count() == 40) w->btnStop->click();
  });
  w->btnStart_Click();
  const int shown = w->Rows->Count();
  EXPECT_GE(shown, 40);
  EXPECT_LT(shown, kFiles) << "Stop did not end the run";
  for (int i = 0; i < shown; ++i) {
    EXPECT_EQ(w->Rows->At(i).file, files[size_t(i)]);
    EXPECT_EQ(w->Rows->At(i).result, QStringLiteral("ID3V1 (Not updated) - ID3V2 (OK)")) << i;
    EXPECT_FALSE(w->Rows->At(i).bold);
  }
  for (int i : {0, shown / 3, shown / 2, shown - 1})
    EXPECT_EQ(Dump(files[size_t(i)])["frames"].toObject()["TIT2"].toArray().at(0).toString(),
              QStringLiteral("A much longer title %1").arg(i + 1));
  for (const QString& f : files) {
    const int fd = ::open(QFile::encodeName(f).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "still locked: " << f.toStdString();
    ::close(fd);
  }
  for (int i = shown; i < kFiles; ++i) EXPECT_EQ(Md5(files[size_t(i)]), before) << i + 1;
  EXPECT_TRUE(QDir(folder).entryList({QStringLiteral(".orvelle-*")}, QDir::Files | QDir::Hidden).isEmpty());
  w->btnClose_Click();
}

TEST_F(MassUpdateWindow, SkippedSectionsAndStopBetweenSections) {
  const QString a = Make(Path("a.mp3"), "{}");
  QList<QByteArray> lines{"[Files]", "Count=6"};
  for (int i = 1; i <= 6; ++i) {
    lines << "[File" + QByteArray::number(i) + "]";
    if (i != 2 && i != 5) lines << "Path=" + a.toUtf8();
    lines << "TIT2=t" + QByteArray::number(i);
  }
  frmMassUpdate* w = Load(lines, false);
  w->DrawInterval = 0;  // every row reaches the view at once
  // Stop pressed while section 3 runs: it is finished, the rest gets no row.
  QObject::connect(w->Rows, &QAbstractItemModel::rowsInserted, w, [w] {
    if (w->Rows->Count() == 2) w->btnStop->click();
  });
  w->btnStart_Click();
  EXPECT_EQ(w->Rows->Count(), 2);
  EXPECT_EQ(w->FNr->text(), "3");
  EXPECT_EQ(Dump(a)["frames"].toObject()["TIT2"].toArray().at(0).toString(), "t3");
  EXPECT_EQ(dialogs_.messages.back().prompt, "Summery of tag updating:\r\rUpdated files: 6\rNumber of errors: 0");

  // A second run reads the file again from the first section.
  QObject::disconnect(w->Rows, nullptr, w, nullptr);
  w->btnStart_Click();
  EXPECT_EQ(w->Rows->Count(), 4);
  EXPECT_EQ(w->FNr->text(), "6");
  EXPECT_EQ(w->ProgressBar->value(), w->ProgressBar->minimum());
  EXPECT_EQ(Dump(a)["frames"].toObject()["TIT2"].toArray().at(0).toString(), "t6");
  w->btnClose_Click();
}

TEST_F(MassUpdateWindow, HugeCountWithFewSectionsEndsAtTheLastSection) {
  const QString a = Make(Path("a.mp3"), "{}");
  frmMassUpdate* w = Load({"[Files]", "Count=2147483647", "[File1]", "Path=" + a.toUtf8(), "TIT2=x"}, true);
  EXPECT_TRUE(w->Unloaded()) << "no failure: the program ends";
  EXPECT_EQ(ended_, 1);
  EXPECT_EQ(w->TNr->text(), "2147483647");
  EXPECT_TRUE(dialogs_.messages.empty());
}

TEST_F(MassUpdateWindow, CloseIsRefusedDuringARunOnly) {
  const QString a = Make(Path("a.mp3"), "{}");
  frmMassUpdate* w = Load({"[Files]", "Count=1", "[File1]", "Path=" + a.toUtf8(), "TIT2=x"}, false);
  w->DrawInterval = 0;
  bool closedDuringRun = true;
  QObject::connect(w->Rows, &QAbstractItemModel::rowsInserted, w, [&] { closedDuringRun = w->close(); });
  w->btnStart_Click();
  EXPECT_FALSE(closedDuringRun);
  EXPECT_FALSE(w->Unloaded());
  EXPECT_TRUE(QFileInfo::exists(data_));
  EXPECT_TRUE(w->close() || w->Unloaded());
  EXPECT_TRUE(w->Unloaded());
  EXPECT_FALSE(QFileInfo::exists(data_));
}

TEST_F(MassUpdateWindow, ResizeSnapsToTheMinimumAndSizesTheList) {
  const QString a = Make(Path("a.mp3"), "{}");
  frmMassUpdate* w = Load({"[Files]", "Count=1", "[File1]", "Path=" + a.toUtf8()}, false);
  w->resize(5000 / 15, 3000 / 15);
  EXPECT_EQ(w->width() * 15, 10575);
  EXPECT_EQ(w->height() * 15, 7020);
  EXPECT_EQ(w->UpdatedFiles->width() * 15, 10215);
  EXPECT_NEAR(w->UpdatedFiles->height() * 15, 4435, 15);
  w->resize(900, 600);
  EXPECT_EQ(w->UpdatedFiles->width(), 900 - 24);
  w->btnClose_Click();
  EXPECT_FALSE(QFileInfo::exists(data_));
  EXPECT_TRUE(QFileInfo::exists(a));
}

TEST_F(MassUpdateWindow, ColumnClicksFlipTheOrderAndNewRowsTakeTheirPlace) {
  const QString a = Make(Path("a.mp3"), "{}");
  frmMassUpdate* w = Load({"[Files]", "Count=1", "[File1]", "Path=" + a.toUtf8()}, false);
  const int b = w->Rows->Add("b");
  const int a2 = w->Rows->Add("A");
  w->Rows->Add("c");
  w->Rows->SetResult(b, "z", false);
  w->Rows->SetResult(a2, "y", false);
  auto files = [w] {
    QString s;
    for (int i = 0; i < w->Rows->Count(); ++i) s += w->Rows->At(i).file;
    return s;
  };
  w->UpdatedFiles_ColumnClick(1);
  EXPECT_EQ(files(), "Abc") << "letter case ignored";
  w->UpdatedFiles_ColumnClick(1);
  EXPECT_EQ(files(), "cbA");
  w->UpdatedFiles_ColumnClick(2);  // the order flips on any column
  EXPECT_EQ(files(), "cAb") << "results \"\", y, z ascending";
  const int b2 = w->Rows->Add("B2");
  EXPECT_EQ(files(), "cB2Ab");
  w->Rows->SetResult(b2, "yy", true);
  EXPECT_EQ(files(), "cAB2b");
  w->btnClose_Click();
}

// Saves of the run that need undo records wait for their group while the
// window handles events between sections. A save made there by something
// else (of a file the run does not name, also needing a record) is done
// there and then, not left in the run's group; every file of the run and
// every file saved between its sections holds its new title, and no record
// is left.
TEST_F(MassUpdateWindow, ASaveBetweenSectionsIsNotLeftInTheRunsGroup) {
  const QString model = Make(Path("model.mp3.tmp"), R"({"v2":3,"frames":[["T","TIT2","Old"],["APIC",20000]]})");
  constexpr int kFiles = 8;
  QList<QByteArray> lines{"[Files]", "Count=" + QByteArray::number(kFiles)};
  QStringList named, outside;
  for (int i = 1; i <= kFiles; ++i) {
    named << dir_ + QStringLiteral("/run%1.mp3").arg(i);
    outside << dir_ + QStringLiteral("/outside%1.mp3").arg(i);
    ASSERT_TRUE(QFile::copy(model, named.back()) && QFile::copy(model, outside.back()));
    lines << "[File" + QByteArray::number(i) + "]" << "Path=" + named.back().toUtf8() << "TIT2=A much longer title";
  }
  frmMassUpdate* w = Load(lines, false);
  w->DrawInterval = 0;  // events are handled after every section
  int saved = 0;
  QTimer between;
  between.setInterval(0);
  QObject::connect(&between, &QTimer::timeout, &between, [&] {
    if (w->Rows->Count() == 0 || saved >= outside.size()) return;
    MP3 m;
    ASSERT_TRUE(MP3::Usable(m.ExploreMP3(outside[saved]), m));
    auto title = std::make_shared<V2TextFrame>();
    title->FrameHeader_FrameID("TIT2");
    title->Content("Saved between sections");
    m.V2Tag.Add(title);
    EXPECT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
    EXPECT_FALSE(m.SavePending()) << "a save between sections waits in the run's group";
    ++saved;
  });
  between.start();
  w->btnStart_Click();
  between.stop();
  EXPECT_GT(saved, 0) << "no events were handled between sections";
  EXPECT_EQ(w->vlngErrorCount, 0);
  for (const QString& f : named)
    EXPECT_EQ(Dump(f)["frames"].toObject()["TIT2"].toArray().at(0).toString(), "A much longer title") << f.toStdString();
  for (int i = 0; i < saved; ++i)
    EXPECT_EQ(Dump(outside[i])["frames"].toObject()["TIT2"].toArray().at(0).toString(), "Saved between sections");
  EXPECT_TRUE(QDir(dir_).entryList({QStringLiteral(".orvelle-*")}, QDir::Files | QDir::Hidden).isEmpty());
  w->btnClose_Click();
}

}  // namespace
