// The unattended mass update end to end: the real program started with
// "/I=<data file>" /A=TRUE, headless, on real MP3 files; every result is read
// back with mutagen.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <vector>

#include "platform/trace.h"
#include "services/clsRegistry.h"
#include "tagmodel/SaveBatch.h"
#include "tests/batch/mp3fixture.h"
#include "tests/batch/unattended_support.h"
#include "tests/support/testsupport.h"

using namespace mp3fixture;
using namespace unattended;
using testsupport::run;

namespace {

class MassUpdateE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // A blank in the folder name: the "/I=" value must pass whole.
    dir_ = testsupport::makeTempDir(QStringLiteral("mass update"));
    StartFromPlainV23();
  }
  QString Path(const char* name) const { return dir_ + u'/' + QLatin1String(name); }

  // Writes the data file and runs the program on it unattended.
  testsupport::RunResult RunData(const QByteArray& data, const QString& dataPath = QString()) {
    const QString p = dataPath.isEmpty() ? Path("update.ini") : dataPath;
    if (!data.isNull()) EXPECT_TRUE(testsupport::writeFile(p, data));
    const QStringList program = Program(p);
    return run(program.front(), program.mid(1), QByteArray(), 60000,
               {QStringLiteral("QT_QPA_PLATFORM=offscreen")});
  }
  // `files` copies of `model` in `folder` (f1.mp3, f2.mp3, ...) and a data
  // file there whose section i gives copy i the lines `keys(i)`; its path.
  QString CopiesWithDataFile(const QString& model, const QString& folder, int files,
                             const std::function<QList<QByteArray>(int)>& keys) {
    QDir().mkpath(folder);
    QList<QByteArray> lines{"[Files]", "Count=" + QByteArray::number(files)};
    for (int i = 1; i <= files; ++i) {
      const QString f = folder + QStringLiteral("/f%1.mp3").arg(i);
      EXPECT_TRUE(QFile::copy(model, f));
      lines << "[File" + QByteArray::number(i) + "]" << "Path=" + f.toUtf8() << keys(i);
    }
    const QString data = folder + QStringLiteral("/update.ini");
    EXPECT_TRUE(testsupport::writeFile(data, DataFile(lines)));
    return data;
  }
  // The unattended run over `data` under strace with `options`, which writes to `out`.
  testsupport::RunResult RunUnderStrace(const QStringList& options, const QString& data, const QString& out) {
    return run(QStringLiteral("strace"),
               QStringList{QStringLiteral("-f")} + options +
                   QStringList{QStringLiteral("-o"), out} + Program(data),
               QByteArray(), 120000, {QStringLiteral("QT_QPA_PLATFORM=offscreen")});
  }
  QString dir_;
};

bool HasFrame(const QJsonObject& dump, const char* key) {
  return dump[QStringLiteral("frames")].toObject().contains(QLatin1String(key));
}

TEST_F(MassUpdateE2E, ValuesLanguagesDescriptorsAndGenresReadBackInMutagen) {
  const QString a = Make(Path("a.mp3"), R"({"v2":3,"frames":[["T","TIT2","Old"],["COMM","eng","","keep me"],
      ["COMM","deu","","bleib"]],"v1":{"title":"old v1","track":2,"genre":17}})");
  const QString b = Make(Path("b.mp3"), R"({})");
  const QJsonObject before = Dump(a);

  const auto r = RunData(DataFile({
      "[Files]", "Count=2",
      "[File1]", "Path=\"" + a.toUtf8() + "\"",
      "TIT2=  T\xedtulo  ",  // Latin-1 bytes, blanks around
      "TPE1=Band",
      "TCON=Rock\x01Pop\x01",
      "COMD=Notes", "COMM=Hello",
      "USLT=lyr\x01la la\x01",
      "WOAR=http://example.org/band",
      "POPM=fan@example.org\x01" "200",
      "ID3V1-Title=New v1 title that is longer than thirty chars",
      "ID3V1-Year=2001-05-03", "ID3V1-TrackNum=7", "ID3V1-Genre=",
      "[File2]", "Path=" + b.toUtf8(), "ID3V2Version=4", "TIT2=Fresh", "TYER=1999", "TXXX=ignored",
      "ID3V1-Artist=Artist",
  }));
  ASSERT_EQ(r.exitCode, 0) << r.err.constData();
  EXPECT_FALSE(QFileInfo::exists(Path("update.ini"))) << "the data file is deleted";

  const QJsonObject da = Dump(a);
  EXPECT_EQ(da["v2version"].toInt(), 3);
  EXPECT_EQ(Texts(da, "TIT2"), QStringList{QString::fromUtf8("Título")});
  EXPECT_EQ(Texts(da, "TPE1"), QStringList{"Band"});
  EXPECT_EQ(Texts(da, "TCON"), (QStringList{"Rock", "Pop"}));
  EXPECT_EQ(Texts(da, "COMM:Notes:eng"), QStringList{"Hello"});
  EXPECT_EQ(Texts(da, "COMM::eng"), QStringList{"keep me"}) << "other comments stay";
  EXPECT_EQ(Texts(da, "COMM::deu"), QStringList{"bleib"});
  EXPECT_EQ(Texts(da, "USLT:lyr:eng"), QStringList{"la la"});
  EXPECT_EQ(Texts(da, "WOAR:http://example.org/band"), QStringList{"http://example.org/band"});
  EXPECT_EQ(da["frames"].toObject()["POPM:fan@example.org"].toInt(), 200);
  EXPECT_FALSE(HasFrame(da, "TXXX"));
  const QJsonObject v1 = da["v1"].toObject();
  EXPECT_EQ(v1["title"].toString(), "New v1 title that is longer th");
  EXPECT_EQ(v1["year"].toString(), "2001");
  EXPECT_EQ(v1["track"].toInt(), 7);
  EXPECT_EQ(v1["genre"].toInt(), 255);
  EXPECT_EQ(da["audio_md5"], before["audio_md5"]) << "audio bytes unchanged";

  const QJsonObject db = Dump(b);
  EXPECT_EQ(db["v2version"].toInt(), 4);
  EXPECT_EQ(Texts(db, "TIT2"), QStringList{"Fresh"});
  EXPECT_EQ(Texts(db, "TDRC"), QStringList{"1999"}) << "TYER becomes TDRC in a new 2.4 tag";
  EXPECT_FALSE(HasFrame(db, "TYER"));
  EXPECT_EQ(db["v1"].toObject()["artist"].toString(), "Artist");
  EXPECT_EQ(db["v1"].toObject()["genre"].toInt(), 255);
  EXPECT_EQ(db["audio_md5"], before["audio_md5"]);
}

TEST_F(MassUpdateE2E, DateFrameFollowsTheVersionThatDecides) {
  // Setting for new tags: 4, used when the data file gives no usable version.
  ASSERT_TRUE(clsRegistry::Set(kSettingsRoot + QStringLiteral("Settings\\ID3V2Ver"), QStringLiteral("4"), 4));
  struct Case {
    const char* name;
    QByteArray spec, versionKey;
    int version;
    const char* frame;
  } cases[] = {
      {"none3.mp3", "{}", "ID3V2Version=3", 3, "TYER"},
      {"none4.mp3", "{}", "ID3V2Version=4", 4, "TDRC"},
      {"nonekey.mp3", "{}", "", 4, "TDRC"},
      {"none7.mp3", "{}", "ID3V2Version=7", 4, "TDRC"},  // not writable: the setting decides
      {"has3.mp3", R"({"v2":3,"frames":[["T","TIT2","x"]]})", "ID3V2Version=4", 3, "TYER"},
      {"has4.mp3", R"({"v2":4,"frames":[["T","TIT2","x"]]})", "ID3V2Version=3", 4, "TDRC"},
  };
  QList<QByteArray> lines{"[Files]", "Count=" + QByteArray::number(int(std::size(cases)))};
  int n = 0;
  for (const Case& c : cases) {
    Make(Path(c.name), c.spec);
    lines << "[File" + QByteArray::number(++n) + "]" << "Path=" + Path(c.name).toUtf8() << c.versionKey
          << "TYER=1999";
  }
  const auto r = RunData(DataFile(lines));
  ASSERT_EQ(r.exitCode, 0) << r.err.constData();
  for (const Case& c : cases) {
    const QJsonObject d = Dump(Path(c.name));
    EXPECT_EQ(d["v2version"].toInt(), c.version) << c.name;
    EXPECT_EQ(Texts(d, c.frame), QStringList{"1999"}) << c.name;
  }
}

TEST_F(MassUpdateE2E, EmptyPairsAndValuesRemoveFramesAndUntagRemovesTags) {
  const QString a = Make(Path("a.mp3"), R"({"v2":4,"frames":[["T","TIT2","Title"],["T","TPE1","Artist"],
      ["COMM","eng","","plain"],["COMM","eng","d2","second"],["POPM","u@x",128],["POPM","v@x",5],
      ["T","TCON","Rock"]],"v1":{"title":"t"}})");
  const QString b = Make(Path("b.mp3"), R"({"v2":3,"frames":[["T","TIT2","Gone"]],"v1":{"title":"gone"}})");
  const QString c = Make(Path("c.mp3"), R"({"v2":3,"frames":[["T","TIT2","Old"]],"v1":{"title":"keep"}})");
  const QString d = Make(Path("d.mp3"), R"({"v1":{"title":"old","artist":"old artist","genre":17,"track":4}})");
  const QByteArray audio = Dump(a)["audio_md5"].toString().toLatin1();
  const auto r = RunData(DataFile({
      "[Files]", "Count=4",
      // The old ID3v1 tag goes first; the new one holds only the fields given.
      "[File4]", "Path=" + d.toUtf8(), "UntagID3V1=1", "ID3V1-Album=New",
      "[File1]", "Path=" + a.toUtf8(), "TPE1=", "COMM=", "POPM=u@x\x01" "0.4", "TCON=", "COMM2=ignored",
      "[File2]", "Path=" + b.toUtf8(), "UntagID3V1= 1 ", "UntagID3V2=1",
      // The old tag goes first; the new one holds only this section's frames.
      "[File3]", "Path=" + c.toUtf8(), "UntagID3V2=1", "ID3V2Version=4", "TALB=Album",
  }));
  ASSERT_EQ(r.exitCode, 0) << r.err.constData();

  const QJsonObject da = Dump(a);
  EXPECT_EQ(Texts(da, "TIT2"), QStringList{"Title"});
  EXPECT_FALSE(HasFrame(da, "TPE1"));
  EXPECT_FALSE(HasFrame(da, "TCON"));
  // "COMM2" acts as the key COMM, read again: the same empty pair.
  EXPECT_FALSE(HasFrame(da, "COMM::eng")) << "the empty pair removes the eng comment without descriptor";
  EXPECT_EQ(Texts(da, "COMM:d2:eng"), QStringList{"second"});
  EXPECT_FALSE(HasFrame(da, "POPM:u@x")) << "rating 0.4 becomes 0, which removes";
  EXPECT_EQ(da["frames"].toObject()["POPM:v@x"].toInt(), 5);
  EXPECT_EQ(da["audio_md5"].toString().toLatin1(), audio);

  const QJsonObject db = Dump(b);
  EXPECT_TRUE(db["v2version"].isNull());
  EXPECT_TRUE(db["v1"].isNull());
  EXPECT_EQ(db["size"].toInt(), QFileInfo(mp3fixture::BaseAudio()).size()) << "only the audio is left";
  EXPECT_EQ(db["audio_md5"].toString().toLatin1(), audio);

  const QJsonObject v1 = Dump(d)["v1"].toObject();
  EXPECT_EQ(v1["title"].toString(), "");
  EXPECT_EQ(v1["artist"].toString(), "");
  EXPECT_EQ(v1["album"].toString(), "New");
  EXPECT_EQ(v1["genre"].toInt(), 255);
  EXPECT_EQ(v1["track"].toInt(), 0);

  const QJsonObject dc = Dump(c);
  EXPECT_EQ(dc["v2version"].toInt(), 4);
  EXPECT_FALSE(HasFrame(dc, "TIT2"));
  EXPECT_EQ(Texts(dc, "TALB"), QStringList{"Album"});
  EXPECT_EQ(dc["v1"].toObject()["title"].toString(), "keep");
}

TEST_F(MassUpdateE2E, SectionThatChangesNothingLeavesTheFileByteIdentical) {
  const QString a = Make(Path("a.mp3"), R"({"v2":3,"frames":[["T","TIT2","Same"],["COMM","eng","d","c"]],
      "v1":{"title":"Same","track":3,"genre":255}})");
  const QString b = Make(Path("b.mp3"), R"({"v2":3,"frames":[["T","TIT2","x"]],"padding":2048})");
  const QByteArray hashA = Md5(a);
  const qint64 sizeB = QFileInfo(b).size();
  const auto r = RunData(DataFile({
      "[Files]", "Count=2",
      "[File1]", "Path=" + a.toUtf8(), "TIT2=Same", "COMD=d", "COMM=c", "ID3V1-Title=Same",
      "ID3V1-TrackNum=3", "ID3V1-Genre=", "TPE2=", "UntagID3V1=0",
      // A tag with room is rewritten in place: the file keeps its length.
      "[File2]", "Path=" + b.toUtf8(), "TIT2=A longer title than before",
  }));
  ASSERT_EQ(r.exitCode, 0) << r.err.constData();
  EXPECT_EQ(Md5(a), hashA);
  EXPECT_EQ(QFileInfo(b).size(), sizeB);
  EXPECT_EQ(Texts(Dump(b), "TIT2"), QStringList{"A longer title than before"});
}

TEST_F(MassUpdateE2E, PathsInUtf8AndUnsynchronisedTags) {
  // Written unsynchronised when the setting asks for it; mutagen undoes it.
  ASSERT_TRUE(clsRegistry::Set(kSettingsRoot + QStringLiteral("Settings\\UnSync"), QStringLiteral("1"), 4));
  const QString utf8 = Make(dir_ + QString::fromUtf8("/caf\xc3\xa9 utf8.mp3"), "{}");
  // A 2.3 tag stored unsynchronised is read through a copy and can be updated.
  const QString unsync = Make(Path("unsync.mp3"), R"({"v2":3,"frames":[["T","TIT2","\u00ff\u00e5"],["T","TPE1","Keep"]],
      "unsync":true})");
  ASSERT_EQ(Dump(unsync)["v2flags"].toInt() & 0x80, 0x80);
  const auto r = RunData(DataFile({
      "[Files]", "Count=2",
      "[File1]", "Path=" + utf8.toUtf8(), "TIT2=\xff\xe0 utf8", "ID3V2Version=3",
      "[File2]", "Path=" + unsync.toUtf8(), "TIT2=\xffnew",
  }));
  ASSERT_EQ(r.exitCode, 0) << r.err.constData();
  const QJsonObject a = Dump(utf8);
  EXPECT_EQ(Texts(a, "TIT2"), QStringList{QString::fromLatin1("\xff\xe0 utf8")});
  EXPECT_EQ(a["v2flags"].toInt() & 0x80, 0x80) << "unsynchronised as the setting asks";
  const QJsonObject c = Dump(unsync);
  EXPECT_EQ(Texts(c, "TIT2"), QStringList{QString::fromLatin1("\xffnew")});
  EXPECT_EQ(Texts(c, "TPE1"), QStringList{"Keep"});
}

TEST_F(MassUpdateE2E, ReadOnlyFileAmongWritableOnesKeepsTheProgramOpen) {
  const QString a = Make(Path("a.mp3"), "{}");
  const QString b = Make(Path("b.mp3"), R"({"v2":3,"frames":[["T","TIT2","old"]]})");
  const QString c = Make(Path("c.mp3"), "{}");
  QFile::setPermissions(b, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
  const QByteArray hashB = Md5(b);
  ASSERT_TRUE(testsupport::writeFile(Path("update.ini"), DataFile({
      "[Files]", "Count=3",
      "[File1]", "Path=" + a.toUtf8(), "TIT2=one",
      "[File2]", "Path=" + b.toUtf8(), "TIT2=two",
      "[File3]", "Path=" + c.toUtf8(), "TIT2=three"})));
  // Message boxes are answered with their default button and shown on stderr.
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("ORVELLE_AUTO_ANSWER"), QStringLiteral("1"));
  p.setProcessEnvironment(env);
  const QStringList program = Program(Path("update.ini"));
  p.start(program.front(), program.mid(1));
  QByteArray err;
  QElapsedTimer t;
  t.start();
  while (!err.contains("Number of errors: 1") && t.elapsed() < 30000 && p.state() != QProcess::NotRunning) {
    p.waitForReadyRead(100);
    err += p.readAllStandardError();
  }
  EXPECT_TRUE(err.contains("[Summery] Summery of tag updating:")) << err.constData();
  EXPECT_TRUE(err.contains("Updated files: 3")) << err.constData();
  // The window waits for its user: the program runs on and the data file stays.
  EXPECT_FALSE(p.waitForFinished(300));
  EXPECT_TRUE(QFileInfo::exists(Path("update.ini")));
  p.kill();
  p.waitForFinished();
  EXPECT_EQ(Md5(b), hashB);
  EXPECT_EQ(Texts(Dump(a), "TIT2"), QStringList{"one"});
  EXPECT_EQ(Texts(Dump(c), "TIT2"), QStringList{"three"});
}

TEST_F(MassUpdateE2E, DataFileBehindASymbolicLinkLosesTheLinkOnly) {
  const QString a = Make(Path("a.mp3"), "{}");
  const QString target = Path("real.ini");
  ASSERT_TRUE(testsupport::writeFile(
      target, DataFile({"[Files]", "Count=1", "[File1]", "Path=" + a.toUtf8(), "TIT2=Linked"})));
  ASSERT_TRUE(QFile::link(target, Path("link.ini")));
  const auto r = RunData(QByteArray(), Path("link.ini"));
  ASSERT_EQ(r.exitCode, 0) << r.err.constData();
  EXPECT_FALSE(QFileInfo(Path("link.ini")).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(target));
  EXPECT_EQ(Texts(Dump(a), "TIT2"), QStringList{"Linked"});
}

// A trace viewer that has stopped accepting (its queue full) costs the
// editor one wait of at most two seconds, not a hang: the unattended run of
// 30 files, each traced, ends within seconds.
TEST_F(MassUpdateE2E, AStoppedTraceViewerDoesNotHoldTheEditor) {
  const QByteArray socketPath = QFile::encodeName(platform::trace::socketPath());
  const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socketPath.constData(), size_t(socketPath.size()));
  ::unlink(socketPath.constData());
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(server, 0), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int f = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(f);
  }
  QList<QByteArray> lines{"[Files]", "Count=30"};
  for (int i = 1; i <= 30; ++i) {
    const QString f = dir_ + QStringLiteral("/t%1.mp3").arg(i);
    ASSERT_TRUE(QFile::copy(BaseAudio(), f));
    QFile::setPermissions(f, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    lines << "[File" + QByteArray::number(i) + "]" << "Path=" + f.toUtf8() << "TIT2=t" + QByteArray::number(i);
  }
  QElapsedTimer timer;
  timer.start();
  const auto r = RunData(DataFile(lines));
  const qint64 ms = timer.elapsed();
  for (int f : fillers) ::close(f);
  ::close(server);
  ::unlink(socketPath.constData());
  ASSERT_EQ(r.exitCode, 0) << r.err.constData();
  EXPECT_LT(ms, 15000);
  EXPECT_EQ(Texts(Dump(dir_ + QStringLiteral("/t30.mp3")), "TIT2"), QStringList{"t30"});
}

// The system calls the run makes for each file, counted by strace over two
// runs of different sizes (their difference leaves out the start and the
// end): one open of the file, and at most three looks at it (the look-up
// of its name that sends every section of one file to the same thread, the
// one that measures it at the read, the one that finds it unchanged before
// the save). Every file of the larger run reads back in mutagen.
TEST_F(MassUpdateE2E, EachFileIsOpenedOnceAndLookedAtThreeTimesAtMost) {
  if (run(QStringLiteral("strace"), {QStringLiteral("-V")}).exitCode != 0) GTEST_SKIP() << "strace is not installed";
  const QString model = Make(Path("model.mp3"), R"({"v2":3,"frames":[["T","TIT2","Old"],["T","TPE1","Band"],
      ["COMM","eng","","a comment"]],"v1":{"title":"old v1"}})");
  struct Counts {
    double opens = 0, looks = 0, seconds = 0;
  };
  const auto runOver = [&](int files) {
    const QString folder = dir_ + QStringLiteral("/run of %1").arg(files);
    const QString data = CopiesWithDataFile(model, folder, files, [](int i) {
      return QList<QByteArray>{"TIT2=New " + QByteArray::number(i), "ID3V1-Title=v1 " + QByteArray::number(i)};
    });
    const QString out = folder + QStringLiteral("/strace.txt");
    QElapsedTimer took;
    took.start();
    const auto r = RunUnderStrace({QStringLiteral("-c")}, data, out);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    Counts c;
    c.seconds = took.elapsed() / 1000.0;
    // Lines of "% time seconds usecs/call calls [errors] syscall".
    for (const QByteArray& line : testsupport::straceCalls(out)) {
      const QList<QByteArray> cols = line.simplified().split(' ');
      if (cols.size() < 5) continue;
      const QByteArray name = cols.last();
      const double calls = cols.at(3).toDouble();
      if (name == "openat" || name == "open") c.opens += calls;
      if (name == "newfstatat" || name == "fstat" || name == "stat" || name == "lstat" || name == "statx" ||
          name == "fstatat64")
        c.looks += calls;
    }
    for (int i : {1, files / 2, files}) {
      const QJsonObject dump = Dump(folder + QStringLiteral("/f%1.mp3").arg(i));
      EXPECT_EQ(Texts(dump, "TIT2"), QStringList{QStringLiteral("New %1").arg(i)});
      EXPECT_EQ(Texts(dump, "TPE1"), QStringList{QStringLiteral("Band")});
      EXPECT_EQ(dump[QStringLiteral("v1")].toObject()[QStringLiteral("title")].toString(), QStringLiteral("v1 %1").arg(i));
    }
    return c;
  };
  const Counts small = runOver(40), large = runOver(240);
  const double opens = (large.opens - small.opens) / 200, looks = (large.looks - small.looks) / 200;
  std::cout << "per file: " << opens << " opens, " << looks << " stats\n";
  EXPECT_GT(opens, 0.9) << "strace counted nothing";
  EXPECT_LE(opens, 1.02);
  // A folder is looked at for leftovers at most once a second, however many
  // files it holds: on a loaded machine the longer run takes seconds more,
  // and those looks are no cost of a file.
  const double bySeconds = (std::max(0.0, large.seconds - small.seconds) + 1) / 200;
  EXPECT_LE(looks, 3.02 + bySeconds) << "runs of " << small.seconds << " s and " << large.seconds << " s";
}

// A run ends on the disk. Its saves go through copies (titles that outgrow
// the room of their tags) or are written in place with undo records (longer
// titles that still fit, so each file's cover moves). Where the file system
// fails a write at the write itself (ext4, xfs, btrfs, tmpfs) no copy is
// flushed on its own; elsewhere each copy is flushed before it replaces its
// file. A record reaches the disk with its folder before its file is
// written: there, the saves of a group share one record, flushed with its
// folder by the thread that saves them before the first of their files is
// written; elsewhere each save has a record of its own, flushed just before
// its file. No file is flushed on its own. After the last save the file
// system is synced once, the records go, the folder is flushed, and only
// then does the run delete its data file, which tells the caller that all is done. Every file
// holds its new title and its cover, read back in mutagen, and no copy or
// record is left.
TEST_F(MassUpdateE2E, ARunIsOnTheDiskBeforeItDeletesItsDataFile) {
  if (run(QStringLiteral("strace"), {QStringLiteral("-V")}).exitCode != 0) GTEST_SKIP() << "strace is not installed";
  struct statfs fs {};
  ASSERT_EQ(::statfs(QFile::encodeName(dir_).constData(), &fs), 0);
  const unsigned long type = static_cast<unsigned long>(fs.f_type);
  const bool unflushed = type == 0xEF53UL || type == 0x58465342UL || type == 0x9123683EUL || type == 0x01021994UL;
  const QString model =
      Make(Path("model.mp3"), R"({"v2":3,"frames":[["T","TIT2","Old"],["APIC",20000]],"v1":{"title":"old"}})");
  const QString cover = Texts(Dump(model), "APIC:").value(0);
  ASSERT_FALSE(cover.isEmpty());
  const struct {
    const char* name;
    QByteArray title;
    bool copies;
  } cases[] = {{"through copies", "A title too long for the room of the tag " + QByteArray(400, 'x'), true},
               {"in place with undo records", "A much longer title", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString folder = dir_ + QStringLiteral("/covers ") + QLatin1String(c.name);
    // More saves that need records than one group takes.
    const int kFiles = c.copies ? 40 : int(SaveGroup<int>::kSize) + 8;
    const QByteArray title = c.title;
    const QString data = CopiesWithDataFile(model, folder, kFiles, [&](int i) {
      return QList<QByteArray>{"TIT2=" + title + " " + QByteArray::number(i)};
    });
    struct stat first {};
    ASSERT_EQ(::stat(QFile::encodeName(folder + QStringLiteral("/f1.mp3")).constData(), &first), 0);
    const QString out = dir_ + QStringLiteral("/strace.txt");
    const auto r = RunUnderStrace({QStringLiteral("-y"), QStringLiteral("-e"),
                                   QStringLiteral("trace=fsync,fdatasync,syncfs,sync,rename,renameat,renameat2,"
                                                  "unlink,unlinkat,pwrite64,write")},
                                  data, out);
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    // In the order they were made.
    int replaced = 0, copiesFlushed = 0, recordsFlushed = 0, recordsRemoved = 0, filesFlushed = 0;
    int lastSave = -1, lastSync = -1, folderFlushAfterSync = -1, dataDeleted = -1, n = 0;
    const QByteArray folderName = QFile::encodeName(folder);
    const QByteArray dataName = QFile::encodeName(data);
    int firstRecordRemoved = -1;
    bool recordBeforeEachWrite = true, firstWritesAfterOneFlush = true;
    // What each thread has done since its last record: the saves of a
    // thread wait for the records that thread wrote.
    struct Thread {
      int recordFlushedAt = -1, flushesBeforeFirstWrite = -1;
      bool pagesBeforeFlush = false, folderAfterRecord = false;
    };
    QHash<QByteArray, Thread> threads;
    for (const QByteArray& line : testsupport::straceCalls(out)) {
      ++n;
      Thread& t = threads[line.left(line.indexOf(' '))];
      int& recordFlushedAt = t.recordFlushedAt;
      int& flushesBeforeFirstWrite = t.flushesBeforeFirstWrite;
      bool& pagesBeforeFlush = t.pagesBeforeFlush;
      bool& folderAfterRecord = t.folderAfterRecord;
      const bool ok = line.contains(" = 0");
      if (line.contains("rename") && line.contains("/.orvelle-") && ok) {
        ++replaced;
        lastSave = n;
      } else if (line.contains("pwrite64(") && line.contains("/f") && line.contains(".mp3>")) {
        if (!c.copies && (recordFlushedAt < 0 || pagesBeforeFlush || !folderAfterRecord)) recordBeforeEachWrite = false;
        if (flushesBeforeFirstWrite < 0) {
          flushesBeforeFirstWrite = 0;
          if (!c.copies && recordFlushedAt < 0) firstWritesAfterOneFlush = false;
        }
        lastSave = n;
      } else if (line.contains("pwrite64(") || (line.contains("write(") && line.contains("/.orvelle-undo-"))) {
        if (line.contains("/.orvelle-undo-")) {
          pagesBeforeFlush = true;
          folderAfterRecord = false;
        }
      } else if (line.contains("unlink") && line.contains("/.orvelle-undo-") && ok) {
        ++recordsRemoved;
        firstRecordRemoved = firstRecordRemoved < 0 ? n : firstRecordRemoved;
      } else if (line.contains("unlink") && line.contains(dataName) && ok) {
        dataDeleted = n;
      } else if (line.contains("syncfs(") || line.startsWith("sync(") || line.contains(" sync(")) {
        lastSync = n;
        folderFlushAfterSync = -1;
      } else if (line.contains("fsync(") || line.contains("fdatasync(")) {
        if (line.contains("/.orvelle-undo-")) {
          ++recordsFlushed;
          if (flushesBeforeFirstWrite < 0 && recordFlushedAt >= 0) firstWritesAfterOneFlush = false;
          recordFlushedAt = n;
          pagesBeforeFlush = false;
          folderAfterRecord = false;
        } else if (line.contains("/.orvelle-")) {
          ++copiesFlushed;
        } else if (line.contains(".mp3>")) {
          ++filesFlushed;
        } else if (line.contains("<" + folderName + ">")) {
          // The folder names the records flushed before it.
          if (!pagesBeforeFlush) folderAfterRecord = true;
          if (lastSync > 0) folderFlushAfterSync = n;
        }
      }
    }
    if (c.copies) {
      EXPECT_EQ(replaced, kFiles) << "every save goes through a copy here";
      EXPECT_EQ(copiesFlushed, unflushed ? 0 : kFiles);
    } else {
      EXPECT_EQ(replaced, 0) << "no save goes through a copy here";
      // Where a failed write shows at the write, each group's saves share
      // one record, which reaches the disk with its folder before the first
      // of their files is written; elsewhere each save has its own, flushed
      // before its file.
      if (unflushed) {
        EXPECT_GE(recordsFlushed, 1);
        EXPECT_LE(recordsFlushed, kFiles / 8) << "the saves do not share their records";
      } else {
        EXPECT_EQ(recordsFlushed, kFiles);
      }
      EXPECT_TRUE(firstWritesAfterOneFlush) << "a thread wrote its first file before its record, or after two";
      // The files reach the disk with the run's sync, and the records go after it.
      EXPECT_EQ(recordsRemoved, recordsFlushed);
      EXPECT_EQ(filesFlushed, 0);
      EXPECT_GT(firstRecordRemoved, lastSync);
      EXPECT_TRUE(recordBeforeEachWrite) << "a file was written before its record and its folder were on the disk";
      struct stat now {};
      ASSERT_EQ(::stat(QFile::encodeName(folder + QStringLiteral("/f1.mp3")).constData(), &now), 0);
      EXPECT_EQ(now.st_ino, first.st_ino);
    }
    EXPECT_GT(lastSync, lastSave) << "the file system was not synced after the last save";
    EXPECT_GT(folderFlushAfterSync, lastSync) << "the folder was not flushed after the sync";
    EXPECT_GT(dataDeleted, folderFlushAfterSync) << "the data file went before the run was on the disk";
    EXPECT_FALSE(QFile::exists(data));
    for (int i = 1; i <= kFiles; ++i) {
      const QJsonObject dump = Dump(folder + QStringLiteral("/f%1.mp3").arg(i));
      EXPECT_EQ(Texts(dump, "TIT2"), QStringList{QString::fromLatin1(title + " " + QByteArray::number(i))});
      EXPECT_EQ(Texts(dump, "APIC:"), QStringList{cover});
    }
    EXPECT_TRUE(QDir(folder).entryList({QStringLiteral(".orvelle-*")}, QDir::Files | QDir::Hidden).isEmpty());
  }
}

}  // namespace

namespace {

// A file with two names (music/song.mp3 and elsewhere/twin.mp3) given a
// title by the run: one that fits the room of the tag (its cover moves) is
// written in place and both names show it in mutagen; one that outgrows the
// room goes through a copy, and the other name keeps the file as it was.
TEST_F(MassUpdateE2E, ASecondNameFollowsATagThatFitsAndIsPartedByACopy) {
  const QString model =
      Make(Path("model.mp3"), R"({"v2":3,"frames":[["T","TIT2","Old"],["APIC",20000]],"v1":{"title":"old"}})");
  const QString cover = Texts(Dump(model), "APIC:").value(0);
  for (const bool fits : {true, false}) {
    SCOPED_TRACE(fits ? "fits" : "outgrows");
    const QString base = dir_ + (fits ? QStringLiteral("/fits") : QStringLiteral("/outgrows"));
    QDir().mkpath(base + QStringLiteral("/music"));
    QDir().mkpath(base + QStringLiteral("/elsewhere"));
    const QString song = base + QStringLiteral("/music/song.mp3"), twin = base + QStringLiteral("/elsewhere/twin.mp3");
    ASSERT_TRUE(QFile::copy(model, song));
    ASSERT_EQ(::link(QFile::encodeName(song).constData(), QFile::encodeName(twin).constData()), 0);
    const QByteArray title = fits ? QByteArray("A much longer title") : QByteArray(400, 't');
    const auto r = RunData(DataFile({"[Files]", "Count=1", "[File1]", "Path=" + song.toUtf8(), "TIT2=" + title}));
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(OneFile(song, twin), fits);
    EXPECT_EQ(Texts(Dump(song), "TIT2"), QStringList{QString::fromLatin1(title)});
    EXPECT_EQ(Texts(Dump(twin), "TIT2"), QStringList{fits ? QString::fromLatin1(title) : QStringLiteral("Old")});
    for (const QString& name : {song, twin}) EXPECT_EQ(Texts(Dump(name), "APIC:"), QStringList{cover});
  }
}

// A run writes the files of saves that needed an undo record a group at a
// time, after one sync of their records. A data file that names one file
// again, by the same name or by its second name, while its first save
// still waits in the group gets each section applied in turn: the later
// sections read what the earlier ones wrote, and every row succeeds.
TEST_F(MassUpdateE2E, AFileNamedAgainWhileItsSaveWaitsTakesEverySectionInTurn) {
  const QString model =
      Make(Path("model.mp3"), R"({"v2":3,"frames":[["T","TIT2","Old"],["APIC",20000]],"v1":{"title":"old"}})");
  const QString cover = Texts(Dump(model), "APIC:").value(0);
  QDir().mkpath(dir_ + QStringLiteral("/twice/music"));
  QDir().mkpath(dir_ + QStringLiteral("/twice/другая"));
  const QString song = dir_ + QStringLiteral("/twice/music/song.mp3");
  const QString twin = dir_ + QStringLiteral("/twice/другая/twin.mp3");
  const QString other = dir_ + QStringLiteral("/twice/music/other.mp3");
  ASSERT_TRUE(QFile::copy(model, song));
  ASSERT_TRUE(QFile::copy(model, other));
  ASSERT_EQ(::link(QFile::encodeName(song).constData(), QFile::encodeName(twin).constData()), 0);
  const QString data = Path("twice.ini");
  const auto r = RunData(DataFile({"[Files]", "Count=4",
                                   "[File1]", "Path=" + song.toUtf8(), "TIT2=A much longer title than before",
                                   "[File2]", "Path=" + other.toUtf8(), "TIT2=Another much longer title",
                                   "[File3]", "Path=" + twin.toUtf8(), "TPE1=The Band",
                                   "[File4]", "Path=" + song.toUtf8(), "TALB=The Album", "ID3V1-Title=new v1"}),
                         data);
  ASSERT_EQ(r.exitCode, 0) << r.err.constData();
  EXPECT_FALSE(QFile::exists(data)) << "a row failed: the data file was kept";
  EXPECT_TRUE(OneFile(song, twin));
  for (const QString& name : {song, twin}) {
    const QJsonObject dump = Dump(name);
    EXPECT_EQ(Texts(dump, "TIT2"), QStringList{QStringLiteral("A much longer title than before")});
    EXPECT_EQ(Texts(dump, "TPE1"), QStringList{QStringLiteral("The Band")});
    EXPECT_EQ(Texts(dump, "TALB"), QStringList{QStringLiteral("The Album")});
    EXPECT_EQ(Texts(dump, "APIC:"), QStringList{cover});
  }
  EXPECT_EQ(Texts(Dump(other), "TIT2"), QStringList{QStringLiteral("Another much longer title")});
  EXPECT_EQ(Texts(Dump(other), "APIC:"), QStringList{cover});
  for (const QString& folder : {dir_ + QStringLiteral("/twice/music"), dir_ + QStringLiteral("/twice/другая")})
    EXPECT_TRUE(QDir(folder).entryList({QStringLiteral(".orvelle-*")}, QDir::Files | QDir::Hidden).isEmpty());
}

// A file with two names (a.mp3 and fav/b.mp3) whose v2.3 tag has no
// padding: the first section, by the second name, adds a frame, which parts
// the names through a copy; the second section, by the first name, is then
// applied to the file that name keeps (the first save has let go of it, and
// nothing else holds it). Every row succeeds, the run ends, and each name
// holds its own section's frame over the tag and audio it had.
TEST_F(MassUpdateE2E, ASectionAfterTheOtherNameWasPartedByACopyIsApplied) {
  QDir().mkpath(dir_ + QStringLiteral("/parted/fav"));
  const QString a = dir_ + QStringLiteral("/parted/a.mp3"), b = dir_ + QStringLiteral("/parted/fav/b.mp3");
  Make(a, R"({"v2":3,"frames":[["T","TIT2","Old"],["T","TPE1","Band"]],"padding":0,"v1":{"title":"old"}})");
  ASSERT_EQ(::link(QFile::encodeName(a).constData(), QFile::encodeName(b).constData()), 0);
  const QJsonObject before = Dump(a);
  const QString data = Path("parted.ini");
  const auto r = RunData(DataFile({"[Files]", "Count=2",
                                   "[File1]", "Path=" + b.toUtf8(), "TPUB=first via link",
                                   "[File2]", "Path=" + a.toUtf8(), "TCOP=second via album name"}),
                         data);
  ASSERT_EQ(r.exitCode, 0) << r.err.constData();
  EXPECT_FALSE(QFile::exists(data)) << "a row failed: the data file was kept";
  EXPECT_FALSE(OneFile(a, b));
  const QJsonObject da = Dump(a), db = Dump(b);
  EXPECT_EQ(Texts(db, "TPUB"), QStringList{QStringLiteral("first via link")});
  EXPECT_FALSE(HasFrame(db, "TCOP"));
  EXPECT_EQ(Texts(da, "TCOP"), QStringList{QStringLiteral("second via album name")});
  EXPECT_FALSE(HasFrame(da, "TPUB"));
  for (const QJsonObject& d : {da, db}) {
    EXPECT_EQ(Texts(d, "TIT2"), QStringList{QStringLiteral("Old")});
    EXPECT_EQ(Texts(d, "TPE1"), QStringList{QStringLiteral("Band")});
    EXPECT_EQ(d[QStringLiteral("audio_md5")], before[QStringLiteral("audio_md5")]);
    EXPECT_EQ(d[QStringLiteral("v1")], before[QStringLiteral("v1")]);
  }
}

// Forty files, each with a second name in links/, and a data file that
// removes the ID3v2 tag of all eighty names, each file's two sections
// apart: by a tag that fits and by one with a 6,000-byte title. Each save
// goes through a copy that parts the names; the second name's save comes
// after the first's, on the file that name keeps, which the first save let
// go of. Every row succeeds, the run ends, no name keeps an ID3v2 tag, and
// every name keeps its audio and its ID3v1 tag.
TEST_F(MassUpdateE2E, RemovingTheTagOfBothNamesOfLinkedFilesSucceedsForEveryName) {
  constexpr int kFiles = 40;
  for (const bool large : {false, true}) {
    SCOPED_TRACE(large ? "a 6,000-byte title" : "a small tag");
    const QString base = dir_ + (large ? QStringLiteral("/untag large") : QStringLiteral("/untag small"));
    QDir().mkpath(base + QStringLiteral("/album"));
    QDir().mkpath(base + QStringLiteral("/links"));
    const QByteArray title = large ? QByteArray(6000, 'l') : QByteArray("Song");
    const QString model = Make(base + QStringLiteral("/model.mp3.tmp"),
                               R"({"v2":3,"frames":[["T","TIT2",")" + title + R"("],["T","TPE1","Band"]],"v1":{"title":"old"}})");
    // What every name must hold: the model's bytes after its ID3v2 tag
    // (the audio and the ID3v1 tag), by the tag's own header.
    QFile m(model);
    ASSERT_TRUE(m.open(QIODevice::ReadOnly));
    const QByteArray bytes = m.readAll();
    m.close();
    ASSERT_TRUE(bytes.startsWith("ID3"));
    const qsizetype tagEnd = 10 + ((qsizetype(bytes[6] & 0x7f) << 21) | (qsizetype(bytes[7] & 0x7f) << 14) |
                                   (qsizetype(bytes[8] & 0x7f) << 7) | qsizetype(bytes[9] & 0x7f));
    const QByteArray rest = bytes.mid(tagEnd);
    ASSERT_TRUE(rest.right(128).startsWith("TAGold"));
    QStringList firsts, seconds;
    QList<QByteArray> lines{"[Files]", "Count=" + QByteArray::number(2 * kFiles)};
    for (int i = 1; i <= kFiles; ++i) {
      firsts << base + QStringLiteral("/album/L%1 Song %1.mp3").arg(i, 3, 10, QLatin1Char('0'));
      seconds << base + QStringLiteral("/links/L%1 Song %1.mp3").arg(i, 3, 10, QLatin1Char('0'));
      ASSERT_TRUE(QFile::copy(model, firsts.back()));
      ASSERT_EQ(::link(QFile::encodeName(firsts.back()).constData(), QFile::encodeName(seconds.back()).constData()), 0);
    }
    QFile::remove(model);
    int section = 0;
    for (const QStringList* names : {&firsts, &seconds})
      for (const QString& name : *names)
        lines << "[File" + QByteArray::number(++section) + "]" << "Path=" + name.toUtf8() << "UntagID3V2=1";
    const QString data = base + QStringLiteral("/untag.ini");
    const auto r = RunData(DataFile(lines), data);
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_FALSE(QFile::exists(data)) << "a row failed: the data file was kept";
    int kept = 0;
    for (const QString& name : firsts + seconds) {
      QFile f(name);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
      const QByteArray now = f.readAll();
      kept += now.startsWith("ID3");
      EXPECT_EQ(now, rest) << name.toStdString() << (now.startsWith("ID3") ? " keeps its ID3v2 tag" : " changed");
    }
    EXPECT_EQ(kept, 0) << "names that keep their ID3v2 tag";
    EXPECT_TRUE(Dump(seconds.back())[QStringLiteral("v2version")].isNull());
  }
}

// The run saves on several threads, but the sections of one file apply in
// the data file's order whatever name they use: a file named by its path,
// a second name (a hard link) and a symbolic link, with many other files
// between its sections (few, so that they wait together to be taken, or
// many, so that its first save waits in a group or is long done), gets the
// last section's title and what every section set; a file whose first
// section outgrows the room of its tag (a copy takes its name, so later
// look-ups name another file) gets its later sections too. Every row
// succeeds, every other file reads its own title, and nothing is left.
TEST_F(MassUpdateE2E, SectionsOfOneFileApplyInOrderAmongManyOthers) {
  const QString model =
      Make(Path("model.mp3"), R"({"v2":3,"frames":[["T","TIT2","Old"],["APIC",20000]],"v1":{"title":"old"}})");
  const QString cover = Texts(Dump(model), "APIC:").value(0);
  for (const int gap : {1, 9, 150}) {
    SCOPED_TRACE(gap);
    const QString base = dir_ + QStringLiteral("/gap %1").arg(gap);
    QDir().mkpath(base + QStringLiteral("/music"));
    QDir().mkpath(base + QStringLiteral("/другая"));
    const QString song = base + QStringLiteral("/music/song.mp3"), twin = base + QStringLiteral("/другая/twin.mp3");
    const QString link = base + QStringLiteral("/music/link.mp3"), grow = base + QStringLiteral("/music/grow.mp3");
    ASSERT_TRUE(QFile::copy(model, song));
    ASSERT_TRUE(QFile::copy(model, grow));
    ASSERT_EQ(::link(QFile::encodeName(song).constData(), QFile::encodeName(twin).constData()), 0);
    ASSERT_EQ(::symlink("song.mp3", QFile::encodeName(link).constData()), 0);
    QList<QByteArray> sections;
    int others = 0;
    const auto fill = [&] {
      for (int i = 0; i < gap; ++i) {
        const QString f = base + QStringLiteral("/music/f%1.mp3").arg(++others);
        EXPECT_TRUE(QFile::copy(model, f));
        sections << "Path=" + f.toUtf8() + "\nTIT2=A much longer title " + QByteArray::number(others);
      }
    };
    const QByteArray longTitle(400, 'g');
    sections << "Path=" + song.toUtf8() + "\nTIT2=A much longer first title\nTPE1=The Band";
    sections << "Path=" + grow.toUtf8() + "\nTIT2=" + longTitle;
    fill();
    sections << "Path=" + twin.toUtf8() + "\nTIT2=The second\nTALB=The Album";
    sections << "Path=" + grow.toUtf8() + "\nTPE1=Grown";
    fill();
    sections << "Path=" + link.toUtf8() + "\nTIT2=The third title\nID3V1-Title=new v1";
    sections << "Path=" + grow.toUtf8() + "\nTALB=Grown album";
    fill();
    QList<QByteArray> lines{"[Files]", "Count=" + QByteArray::number(sections.size())};
    for (int i = 0; i < sections.size(); ++i)
      lines << "[File" + QByteArray::number(i + 1) + "]" << sections[i].split('\n');
    const QString data = base + QStringLiteral("/update.ini");
    const auto r = RunData(DataFile(lines), data);
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_FALSE(QFile::exists(data)) << "a row failed: the data file was kept";
    EXPECT_TRUE(OneFile(song, twin));
    for (const QString& name : {song, twin, link}) {
      const QJsonObject dump = Dump(name);
      EXPECT_EQ(Texts(dump, "TIT2"), QStringList{QStringLiteral("The third title")}) << name.toStdString();
      EXPECT_EQ(Texts(dump, "TPE1"), QStringList{QStringLiteral("The Band")});
      EXPECT_EQ(Texts(dump, "TALB"), QStringList{QStringLiteral("The Album")});
      EXPECT_EQ(dump[QStringLiteral("v1")].toObject()[QStringLiteral("title")].toString(), QStringLiteral("new v1"));
      EXPECT_EQ(Texts(dump, "APIC:"), QStringList{cover});
    }
    const QJsonObject grown = Dump(grow);
    EXPECT_EQ(Texts(grown, "TIT2"), QStringList{QString::fromLatin1(longTitle)});
    EXPECT_EQ(Texts(grown, "TPE1"), QStringList{QStringLiteral("Grown")});
    EXPECT_EQ(Texts(grown, "TALB"), QStringList{QStringLiteral("Grown album")});
    EXPECT_EQ(Texts(grown, "APIC:"), QStringList{cover});
    for (int i = 1; i <= others; i += std::max(1, others / 12))
      EXPECT_EQ(Texts(Dump(base + QStringLiteral("/music/f%1.mp3").arg(i)), "TIT2"),
                QStringList{QStringLiteral("A much longer title %1").arg(i)});
    for (const QString& folder : {base + QStringLiteral("/music"), base + QStringLiteral("/другая")})
      EXPECT_TRUE(QDir(folder).entryList({QStringLiteral(".orvelle-*")}, QDir::Files | QDir::Hidden).isEmpty());
  }
}

// A picture left in the file is moved by a copy when a title of another
// length comes before it: the save lays the tag out more than once, and the
// header before the picture's body is looked at once for the save, under its
// lock, not once per layout; the tag read whole under that lock serves it,
// so a 10-byte read of it from the file is no more than one per save.
// Counted by strace over two runs of different sizes; every picture reads
// back in mutagen as it was, behind the new title.
TEST_F(MassUpdateE2E, HeaderBeforeAPictureLeftInTheFileIsReadAtMostOncePerSave) {
  if (run(QStringLiteral("strace"), {QStringLiteral("-V")}).exitCode != 0) GTEST_SKIP() << "strace is not installed";
  const QString model = Make(Path("cover.mp3"), R"({"v2":3,"frames":[["T","TIT2","Old"],["APIC",20000],
      ["T","TPE1","Band"]]})");
  const QJsonValue cover = Dump(model)[QStringLiteral("frames")].toObject()[QStringLiteral("APIC:")];
  ASSERT_TRUE(cover.isArray()) << "the model holds its picture";
  const auto headerReads = [&](int files) {
    const QString folder = dir_ + QStringLiteral("/covers %1").arg(files);
    const QString data = CopiesWithDataFile(model, folder, files, [](int i) {
      return QList<QByteArray>{"TIT2=A much longer title than before " + QByteArray::number(i)};
    });
    const QString out = folder + QStringLiteral("/strace.txt");
    const auto r = RunUnderStrace({QStringLiteral("-e"), QStringLiteral("trace=pread64")}, data, out);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    int reads = 0;
    for (const QByteArray& line : testsupport::straceCalls(out))
      if (line.contains("pread64(") && line.contains("\"APIC") && line.contains(", 10, ")) ++reads;
    for (int i : {1, files}) {
      const QJsonObject frames = Dump(folder + QStringLiteral("/f%1.mp3").arg(i))[QStringLiteral("frames")].toObject();
      EXPECT_EQ(frames[QStringLiteral("TIT2")].toArray().first().toString(),
                QStringLiteral("A much longer title than before %1").arg(i));
      EXPECT_EQ(frames[QStringLiteral("APIC:")], cover) << i;
    }
    return reads;
  };
  const int small = headerReads(5), large = headerReads(25);
  const double perFile = double(large - small) / 20;
  std::cout << "per file: " << perFile << " reads of the header before the picture\n";
  EXPECT_LE(perFile, 1.05) << "the header is read again for every layout of the tag";
}

}  // namespace

// A save through a second name (a hard link in another folder) killed at its
// first write into the file, after its undo record and the file's mark were
// on the disk; the file then torn as a kill in the middle of the writes
// leaves it (every other page new). A run through the first name that sets
// only the artist finds that record from the file, puts the old bytes back
// before it reads, and applies its change to a whole file: mutagen reads
// every frame, the cover and the audio as they were, the new artist, and
// the killed save's title undone; no record is left, and both names are
// still one file.
TEST_F(MassUpdateE2E, ARecordBesideAnotherNameIsFinishedBeforeARunReadsTheFile) {
  if (run(QStringLiteral("strace"), {QStringLiteral("-V")}).exitCode != 0) GTEST_SKIP() << "strace is not installed";
  // Real size: a minute of audio and a 300 KB cover after the title.
  const QString audio = Path("long.mp3");
  ASSERT_EQ(run(Python(), {Tool(), QStringLiteral("audio"), audio, QStringLiteral("60")}).exitCode, 0);
  const QByteArray spec = R"({"v2":3,"frames":[["T","TIT2","Old"],["T","TPE1","Band"],["COMM","eng","","a comment"],
      ["APIC",300000]],"v1":{"title":"old"},"padding":4096})";
  const auto make = [&](const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    EXPECT_TRUE(QFile::copy(audio, path));
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    EXPECT_EQ(run(Python(), {Tool(), QStringLiteral("tag"), path, QString::fromUtf8(spec)}).exitCode, 0);
  };
  const QByteArray title = "A much longer title than the old one";
  // The save whole, on a copy of its own: the bytes the killed one wanted.
  const QString ref = dir_ + QStringLiteral("/reference/ref.mp3");
  make(ref);
  const QJsonObject before = Dump(ref);
  ASSERT_EQ(Texts(before, "COMM::eng"), QStringList{QStringLiteral("a comment")});
  ASSERT_EQ(Texts(before, "APIC:").size(), 1);
  const QByteArray original = testsupport::readFile(ref);
  ASSERT_EQ(RunData(DataFile({"[Files]", "Count=1", "[File1]", "Path=" + ref.toUtf8(), "TIT2=" + title}),
                    Path("reference.ini"))
                .exitCode,
            0);
  const QByteArray saved = testsupport::readFile(ref);
  ASSERT_EQ(saved.size(), original.size()) << "the save was not in place";

  const QString song = dir_ + QStringLiteral("/music/song.mp3"), twin = dir_ + QStringLiteral("/другая папка/twin.mp3");
  make(song);
  QDir().mkpath(QFileInfo(twin).path());
  ASSERT_EQ(::link(QFile::encodeName(song).constData(), QFile::encodeName(twin).constData()), 0);
  ASSERT_EQ(testsupport::readFile(song), original);
  const QString killedData = Path("killed.ini");
  testsupport::writeFile(killedData, DataFile({"[Files]", "Count=1", "[File1]", "Path=" + twin.toUtf8(), "TIT2=" + title}));
  RunUnderStrace({QStringLiteral("-e"), QStringLiteral("trace=pwrite64"), QStringLiteral("-e"),
                  QStringLiteral("inject=pwrite64:signal=KILL:when=1")},
                 killedData, Path("strace.txt"));
  ASSERT_TRUE(QFile::exists(killedData)) << "the run was not killed";
  const QStringList records =
      QDir(QFileInfo(twin).path()).entryList({QStringLiteral(".orvelle-undo-*")}, QDir::Files | QDir::Hidden);
  ASSERT_EQ(records.size(), 1) << "the kill came before the record or after the save";
  ASSERT_EQ(testsupport::readFile(song), original) << "the kill came after the first write";
  // Torn in the middle of its writes: every other page of the file new.
  QByteArray torn = original;
  for (qsizetype at = 0; at < torn.size(); at += 8192) torn.replace(at, std::min<qsizetype>(4096, torn.size() - at), saved.mid(at, 4096));
  ASSERT_NE(torn, original);
  {
    QFile f(song);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_EQ(f.write(torn), torn.size());
  }

  const QString data = Path("update.ini");
  const auto r = RunData(DataFile({"[Files]", "Count=1", "[File1]", "Path=" + song.toUtf8(), "TPE1=New band"}), data);
  ASSERT_EQ(r.exitCode, 0) << r.err.constData();
  EXPECT_FALSE(QFile::exists(data)) << "the row failed";
  EXPECT_TRUE(OneFile(song, twin));
  EXPECT_TRUE(QDir(QFileInfo(twin).path()).entryList({QStringLiteral(".orvelle-*")}, QDir::Files | QDir::Hidden).isEmpty());
  for (const QString& name : {song, twin}) {
    const QJsonObject dump = Dump(name);
    EXPECT_EQ(Texts(dump, "TIT2"), QStringList{QStringLiteral("Old")});
    EXPECT_EQ(Texts(dump, "TPE1"), QStringList{QStringLiteral("New band")});
    EXPECT_EQ(Texts(dump, "COMM::eng"), Texts(before, "COMM::eng"));
    EXPECT_EQ(Texts(dump, "APIC:"), Texts(before, "APIC:"));
    EXPECT_EQ(dump[QStringLiteral("audio_md5")], before[QStringLiteral("audio_md5")]);
    EXPECT_EQ(dump[QStringLiteral("v1")], before[QStringLiteral("v1")]);
  }
}
