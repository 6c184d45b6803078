// The undo records of the unattended mass update against other programs:
// the real program started with "/I=<data file>" /A=TRUE, killed under
// strace or looked at by a second process while it runs; every result is
// read back with mutagen.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <iostream>
#include <unistd.h>

#include "services/clsRegistry.h"
#include "tests/batch/mp3fixture.h"
#include "tests/batch/unattended_support.h"
#include "tests/support/testsupport.h"

using namespace mp3fixture;
using namespace unattended;
using testsupport::run;

namespace {

class MassUpdateRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::makeTempDir(QStringLiteral("records of a run"));
    StartFromPlainV23();
  }
  QString dir_;
};

QString V1Title(const QJsonObject& dump) {
  return dump[QStringLiteral("v1")].toObject()[QStringLiteral("title")].toString();
}

QStringList Records(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral(".orvelle-*")}, QDir::Files | QDir::Hidden);
}

}  // namespace

// A file with a 20 KB picture after its title, 1 KB of padding and no ID3v1
// tag gets a longer title and an ID3v1 title; the run is killed at its first
// write into the file, after its undo record reached the disk. id3v2 then
// appends its own ID3v1 block; the next look (tagdump) leaves that block and
// the file as they are and removes the record: mutagen reads the old ID3v2
// tag and id3v2's ID3v1 title under both names of the file.
TEST_F(MassUpdateRecords, ARepairLeavesTheBlockAnotherProgramAppendedAfterTheKill) {
  QDir().mkpath(dir_ + QStringLiteral("/music"));
  QDir().mkpath(dir_ + QStringLiteral("/второе имя"));
  const QString song = Make(dir_ + QStringLiteral("/music/song.mp3"),
                            R"({"v2":3,"frames":[["T","TIT2","Old title"],["APIC",20000]]})");
  const QString twin = dir_ + QStringLiteral("/второе имя/song.mp3");
  ASSERT_EQ(::link(QFile::encodeName(song).constData(), QFile::encodeName(twin).constData()), 0);
  const QJsonObject before = Dump(song);
  ASSERT_TRUE(V1Title(before).isEmpty()) << "the file has no ID3v1 tag before the run";
  const QByteArray md5 = Md5(song);
  const QString data = dir_ + QStringLiteral("/update.ini");
  ASSERT_TRUE(testsupport::writeFile(
      data, DataFile({"[Files]", "Count=1", "[File1]", "Path=" + song.toUtf8(),
                      "TIT2=A title much longer than the old one", "ID3V1-Title=New"})));
  const QStringList program = Program(data);
  const auto killed = run(QStringLiteral("strace"),
                          QStringList{QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                      QStringLiteral("-e"), QStringLiteral("inject=pwrite64:signal=KILL:when=1")} +
                              program,
                          QByteArray(), 60000, {QStringLiteral("QT_QPA_PLATFORM=offscreen")});
  ASSERT_NE(killed.exitCode, 0) << "the run was not killed";
  ASSERT_EQ(Md5(song), md5) << "the kill came after a write into the file";
  ASSERT_EQ(Records(dir_ + QStringLiteral("/music")).size(), 1) << "the kill left no record";

  const auto id3v2 = run(QStringLiteral("id3v2"), {QStringLiteral("-1"), QStringLiteral("-t"),
                                                   QStringLiteral("Written by id3v2"), song});
  ASSERT_EQ(id3v2.exitCode, 0) << id3v2.err.constData();
  const QByteArray appended = testsupport::readFile(song);
  ASSERT_TRUE(appended.right(128).startsWith("TAG"));

  EXPECT_EQ(run(testsupport::binDir() + QStringLiteral("/tagdump"), {song}).exitCode, 0);
  EXPECT_TRUE(Records(dir_ + QStringLiteral("/music")).isEmpty());
  EXPECT_EQ(testsupport::readFile(song), appended) << "the look changed the file";
  EXPECT_TRUE(OneFile(song, twin));
  for (const QString& name : {song, twin}) {
    const QJsonObject dump = Dump(name);
    EXPECT_EQ(V1Title(dump), QStringLiteral("Written by id3v2")) << name.toStdString();
    EXPECT_EQ(Texts(dump, "TIT2"), QStringList{QStringLiteral("Old title")});
    EXPECT_EQ(Texts(dump, "APIC:"), Texts(before, "APIC:"));
    EXPECT_EQ(dump[QStringLiteral("audio_md5")], before[QStringLiteral("audio_md5")]);
  }
}

// Section 1 gives F a longer title (its picture moves: a record, kept until
// the run's end), section 2 puts its ID3v1 title back (a save within one
// page); 600 other files follow. A second process looks at the folder again
// and again meanwhile (tagdump, which finishes what killed saves left). The
// run reports success and deletes its data file; F has the new title and its
// old ID3v1 title under both names, and no record is left.
TEST_F(MassUpdateRecords, AnotherProcessLookingDuringARunUndoesNoneOfItsSaves) {
  const QString music = dir_ + QStringLiteral("/music"), other = dir_ + QStringLiteral("/other name");
  QDir().mkpath(music);
  QDir().mkpath(other);
  const QString song = Make(music + QStringLiteral("/F.mp3"),
                            R"({"v2":3,"frames":[["T","TIT2","Old title"],["APIC",20000]],"v1":{"title":"old v1"}})");
  const QString twin = other + QStringLiteral("/F.mp3");
  ASSERT_EQ(::link(QFile::encodeName(song).constData(), QFile::encodeName(twin).constData()), 0);
  const QJsonObject before = Dump(song);
  QList<QByteArray> lines{"[Files]", "Count=602",
                          "[File1]", "Path=" + song.toUtf8(), "TIT2=A title much longer than the old one",
                          "ID3V1-Title=New",
                          "[File2]", "Path=" + song.toUtf8(), "ID3V1-Title=old v1"};
  const QString model = Make(dir_ + QStringLiteral("/model.mp3"),
                             R"({"v2":3,"frames":[["T","TIT2","Old"],["APIC",20000]]})");
  for (int i = 1; i <= 600; ++i) {
    const QString f = music + QStringLiteral("/f%1.mp3").arg(i);
    ASSERT_TRUE(QFile::copy(model, f));
    lines << "[File" + QByteArray::number(i + 2) + "]" << "Path=" + f.toUtf8()
          << "TIT2=A much longer title " + QByteArray::number(i);
  }
  const QString data = dir_ + QStringLiteral("/update.ini");
  ASSERT_TRUE(testsupport::writeFile(data, DataFile(lines)));

  QProcess orvelle;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  orvelle.setProcessEnvironment(env);
  const QStringList program = Program(data);
  orvelle.start(program.front(), program.mid(1));
  ASSERT_TRUE(orvelle.waitForStarted());
  int looks = 0;
  while (!orvelle.waitForFinished(1)) {
    // A look may meet a save under way: it then says the file changed while
    // it read, which is all a reader can say; it must never fail otherwise.
    const auto look = run(testsupport::binDir() + QStringLiteral("/tagdump"), {song});
    if (look.exitCode != 0)
      EXPECT_TRUE(look.exitCode == 1 && look.out.contains("changed on disk since it was read"))
          << look.exitCode << " " << look.out.constData() << look.err.constData();
    ++looks;
    ASSERT_LT(looks, 5000) << "the run does not end";
  }
  ASSERT_EQ(orvelle.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(orvelle.exitCode(), 0) << orvelle.readAllStandardError().constData();
  EXPECT_FALSE(QFile::exists(data)) << "a row failed: the data file was kept";
  std::cout << looks << " looks during the run\n";
  EXPECT_GT(looks, 1) << "no look came during the run";
  EXPECT_TRUE(Records(music).isEmpty()) << Records(music).join(' ').toStdString();
  EXPECT_TRUE(OneFile(song, twin));
  for (const QString& name : {song, twin}) {
    const QJsonObject dump = Dump(name);
    EXPECT_EQ(Texts(dump, "TIT2"), QStringList{QStringLiteral("A title much longer than the old one")})
        << name.toStdString();
    EXPECT_EQ(V1Title(dump), QStringLiteral("old v1"));
    EXPECT_EQ(Texts(dump, "APIC:"), Texts(before, "APIC:"));
    EXPECT_EQ(dump[QStringLiteral("audio_md5")], before[QStringLiteral("audio_md5")]);
  }
  for (int i = 1; i <= 600; i += 61)
    EXPECT_EQ(Texts(Dump(music + QStringLiteral("/f%1.mp3").arg(i)), "TIT2"),
              QStringList{QStringLiteral("A much longer title %1").arg(i)});
}
