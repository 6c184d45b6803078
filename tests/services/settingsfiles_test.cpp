// The temporary files of the settings files: a user's copies beside the
// settings survive every start and every change of a setting; only the
// temporary files of killed writes go, and each replacement reaches the disk
// with its folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "services/clsRegistry.h"
#include "services/modBase.h"
#include "services/startup.h"
#include "testsupport.h"

namespace reg = platform::reg;

namespace {

QStringList namesIn(const QString& dir) {
  QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  names.sort();
  return names;
}

struct Named {
  QString name;
  QByteArray text;
  bool removed;
};

// What a settings file's folder holds beside it: the user's copies under
// names a temporary file might have had, our own leftovers, and names that
// only look like them. `whole` is a whole settings file, `ours` the marker
// the temporary files carry.
std::vector<Named> table(const QString& file, const QByteArray& whole, const QByteArray& users) {
  const QString dot = QLatin1Char('.') + file + QLatin1Char('.');
  const QString ours = dot + QStringLiteral("orvelle-tmp-");
  return {
      // A user's copies: any six letters, whole settings in them.
      {dot + QStringLiteral("backup"), whole, false},
      {dot + QStringLiteral("before"), whole, false},
      {dot + QStringLiteral("oldreg"), whole, false},
      {dot + QStringLiteral("Ab12Cd"), whole, false},  // the older pattern: nobody can tell it from a copy
      {dot + QStringLiteral("notes"), users, false},
      // Ours, killed right after the file was made, during the write, before the rename.
      {ours + QStringLiteral("Ab12Cd"), QByteArray(), true},
      {ours + QStringLiteral("x9Y8z7"), whole.left(whole.size() / 2), true},
      {ours + QStringLiteral("Whole9"), whole, true},
      // Beside the pattern.
      {ours + QStringLiteral("Ab12C"), whole, false},
      {ours + QStringLiteral("Ab12Cd7"), whole, false},
      {ours + QStringLiteral("Ab_12C"), whole, false},
      {QStringLiteral("x") + ours + QStringLiteral("Ab12Cd"), whole, false},
      {dot.mid(1) + QStringLiteral("orvelle-tmp-Ab12Cd"), whole, false},
  };
}

void lay(const QString& dir, const std::vector<Named>& files) {
  for (const Named& f : files) ASSERT_TRUE(testsupport::writeFile(dir + QLatin1Char('/') + f.name, f.text));
}

void check(const QString& dir, const std::vector<Named>& files, const char* when) {
  SCOPED_TRACE(when);
  const QStringList names = namesIn(dir);
  for (const Named& f : files) {
    SCOPED_TRACE(f.name.toStdString());
    if (f.removed) {
      EXPECT_FALSE(names.contains(f.name));
    } else {
      EXPECT_TRUE(names.contains(f.name));
      EXPECT_EQ(testsupport::readFile(dir + QLatin1Char('/') + f.name), f.text);
    }
  }
}

// A link, a second name of a file, a folder: never a temporary file of ours,
// though under our exact pattern.
void layOthers(const QString& dir, const QString& file) {
  const QByteArray d = QFile::encodeName(dir);
  const QByteArray ours = '.' + QFile::encodeName(file) + ".orvelle-tmp-";
  ASSERT_TRUE(testsupport::writeFile(dir + QStringLiteral("/target"), "REGEDIT4\n"));
  ASSERT_EQ(::symlink("target", (d + '/' + ours + "Link12").constData()), 0);
  ASSERT_EQ(::link((d + "/target").constData(), (d + '/' + ours + "Hard01").constData()), 0);
  ASSERT_EQ(::mkdir((d + '/' + ours + "Dir123").constData(), 0700), 0);
}

void checkOthers(const QString& dir, const QString& file) {
  const QString ours = QLatin1Char('.') + file + QStringLiteral(".orvelle-tmp-");
  const QStringList names = namesIn(dir);
  for (const char* kept : {"Link12", "Hard01", "Dir123"}) EXPECT_TRUE(names.contains(ours + QLatin1String(kept))) << kept;
  EXPECT_EQ(testsupport::readFile(dir + QStringLiteral("/target")), "REGEDIT4\n");
}

TEST(SettingsFiles, UsersCopiesOfTheRegistrySurviveAStartAndAChange) {
  const QString hive = reg::hiveFile(QStringLiteral("HKEY_CURRENT_USER"));
  const QString dir = QFileInfo(hive).path();
  QDir(dir).removeRecursively();
  PrepareSettingsAndTables();
  const QByteArray whole = testsupport::readFile(hive);
  ASSERT_TRUE(whole.startsWith("REGEDIT4"));
  const auto files = table(QStringLiteral("HKEY_CURRENT_USER.reg"), whole, "my own notes on the settings\n");
  lay(dir, files);
  layOthers(dir, QStringLiteral("HKEY_CURRENT_USER.reg"));
  // A user's file under our very pattern that holds no hive is no leftover of ours.
  const QString foreign = dir + QStringLiteral("/.HKEY_CURRENT_USER.reg.orvelle-tmp-notes1");
  ASSERT_TRUE(testsupport::writeFile(foreign, "not a hive\n"));

  PrepareSettingsAndTables();
  check(dir, files, "after a start");
  for (const Named& f : files)
    if (f.removed) ASSERT_TRUE(testsupport::writeFile(dir + QLatin1Char('/') + f.name, f.text));

  EXPECT_TRUE(clsRegistry::Set(QStringLiteral("HKCU\\SOFTWARE\\Orvelle\\Settings\\VerShow"), QStringLiteral("1"), 4));
  check(dir, files, "after a change of a setting");
  checkOthers(dir, QStringLiteral("HKEY_CURRENT_USER.reg"));
  EXPECT_EQ(testsupport::readFile(foreign), "not a hive\n");
  EXPECT_EQ(clsRegistry::Get(QStringLiteral("HKCU\\SOFTWARE\\Orvelle\\Settings\\VerShow")), QStringLiteral("1"));
  QDir(dir).removeRecursively();
}

TEST(SettingsFiles, UsersCopiesOfTheIniFileSurviveAStartAndAChange) {
  const QString ini = platform::programIniPath();
  const QString dir = QFileInfo(ini).path();
  ASSERT_TRUE(QDir().mkpath(dir));
  QFile::remove(ini);
  ASSERT_EQ(WriteINI(QStringLiteral("Genre"), QStringLiteral("0"), QStringLiteral("Own"), ini), 1);
  const QByteArray whole = testsupport::readFile(ini);
  const auto files = table(QStringLiteral("Orvelle.ini"), whole, "my own notes\n");
  lay(dir, files);
  layOthers(dir, QStringLiteral("Orvelle.ini"));

  PrepareSettingsAndTables();
  check(dir, files, "after a start");
  for (const Named& f : files)
    if (f.removed) ASSERT_TRUE(testsupport::writeFile(dir + QLatin1Char('/') + f.name, f.text));

  ASSERT_EQ(WriteINI(QStringLiteral("Genre"), QStringLiteral("1"), QStringLiteral("More"), ini), 1);
  check(dir, files, "after a change of a setting");
  checkOthers(dir, QStringLiteral("Orvelle.ini"));
  EXPECT_EQ(ReadINI(QStringLiteral("Genre"), QStringLiteral("1"), QString(), ini), QStringLiteral("More"));
  for (const QString& n : namesIn(dir))
    if (n.contains(QStringLiteral("Orvelle.ini")) || n == QStringLiteral("target")) {
      if (!QFile::remove(dir + QLatin1Char('/') + n)) QDir(dir).rmdir(n);
    }
}

// A writer in another process holds its temporary file while it writes:
// a change of the same INI file meanwhile leaves it, and the writer's
// rename still lands.
TEST(SettingsFiles, LiveIniWritersTemporaryFileIsLeftAlone) {
  const QString ini = testsupport::makeTempDir(QStringLiteral("live ini")) + QStringLiteral("/Orvelle.ini");
  ASSERT_EQ(WriteINI(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("1"), ini), 1);
  QProcess writer;
  writer.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"PY(
import fcntl, os, sys
ini = sys.argv[1]
temp = os.path.join(os.path.dirname(ini), '.Orvelle.ini.orvelle-tmp-Live01')
f = open(temp, 'w')
fcntl.flock(f, fcntl.LOCK_EX)
f.write('[B]\nk=2\n')
f.flush()
print('ready', flush=True)
sys.stdin.readline()
os.rename(temp, ini)
)PY"), ini});
  ASSERT_TRUE(writer.waitForStarted());
  while (!writer.readAllStandardOutput().contains("ready") && writer.state() == QProcess::Running)
    writer.waitForReadyRead(5000);
  ASSERT_EQ(WriteINI(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("3"), ini), 1);
  EXPECT_TRUE(QFile::exists(QFileInfo(ini).path() + QStringLiteral("/.Orvelle.ini.orvelle-tmp-Live01")));
  writer.write("go\n");
  writer.closeWriteChannel();
  ASSERT_TRUE(writer.waitForFinished());
  EXPECT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().constData();
  platform::ini::clearCache();
  EXPECT_EQ(ReadINI(QStringLiteral("B"), QStringLiteral("k"), QString(), ini), QStringLiteral("2"));
}

// The writer of the next test: run in a child process of this program.
TEST(SettingsFilesChild, DISABLED_WriteIni) {
  const QString ini = qEnvironmentVariable("ORVELLE_TEST_INI");
  ASSERT_FALSE(ini.isEmpty());
  WriteINI(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("killed"), ini);
}

// A write killed at its rename leaves its temporary file, whole; the next
// write of the file removes it. The rename is followed by a flush of the
// folder, so that the new name is on the disk when the write returns.
TEST(SettingsFiles, KilledIniWritesLeftoverGoesAndTheFolderIsFlushed) {
  if (testsupport::run(QStringLiteral("strace"), {QStringLiteral("-V")}).exitCode != 0) GTEST_SKIP() << "no strace";
  const QString dir = testsupport::makeTempDir(QStringLiteral("killed ini"));
  const QString ini = dir + QStringLiteral("/Orvelle.ini");
  ASSERT_EQ(WriteINI(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("1"), ini), 1);
  const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
  const QStringList child = {exe, QStringLiteral("--gtest_also_run_disabled_tests"),
                             QStringLiteral("--gtest_filter=SettingsFilesChild.DISABLED_WriteIni")};
  const QString env = QStringLiteral("ORVELLE_TEST_INI=") + ini;

  // Killed at the rename: the temporary file stays, holding the new text.
  const auto killed = testsupport::run(
      QStringLiteral("strace"),
      QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                  QStringLiteral("-e"), QStringLiteral("trace=rename,renameat,renameat2"), QStringLiteral("-e"),
                  QStringLiteral("inject=rename,renameat,renameat2:signal=KILL")} +
          child,
      QByteArray(), 60000, {env});
  EXPECT_NE(killed.exitCode, 0);
  QStringList left;
  for (const QString& n : namesIn(dir))
    if (n.startsWith(QStringLiteral(".Orvelle.ini.orvelle-tmp-"))) left << n;
  ASSERT_EQ(left.size(), 1) << namesIn(dir).join(QLatin1Char(' ')).toStdString();
  EXPECT_TRUE(testsupport::readFile(dir + QLatin1Char('/') + left[0]).contains("k=killed"));
  platform::ini::clearCache();
  EXPECT_EQ(ReadINI(QStringLiteral("A"), QStringLiteral("k"), QString(), ini), QStringLiteral("1"));

  // The next write, traced: it removes the leftover, and flushes the folder after its rename.
  const QString log = dir + QStringLiteral("/../strace-ini.log");
  const auto traced = testsupport::run(
      QStringLiteral("strace"),
      QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-y"), QStringLiteral("-o"), log,
                  QStringLiteral("-e"), QStringLiteral("trace=rename,renameat,renameat2,fsync,fdatasync")} +
          child,
      QByteArray(), 60000, {env});
  EXPECT_EQ(traced.exitCode, 0) << traced.out.constData();
  EXPECT_TRUE(namesIn(dir) == QStringList{QStringLiteral("Orvelle.ini")}) << namesIn(dir).join(QLatin1Char(' ')).toStdString();
  platform::ini::clearCache();
  EXPECT_EQ(ReadINI(QStringLiteral("A"), QStringLiteral("k"), QString(), ini), QStringLiteral("killed"));
  const QList<QByteArray> calls = testsupport::straceCalls(log);
  // strace shows other bytes than ASCII escaped: the folder is known by its own name.
  const QByteArray folder = '/' + QFile::encodeName(QFileInfo(dir).fileName());
  int renamed = -1, folderFlushed = -1;
  for (int i = 0; i < calls.size(); ++i) {
    const QByteArray& c = calls[i];
    if (c.contains("rename") && c.contains("Orvelle.ini.orvelle-tmp-") && c.contains(" = 0")) renamed = i;
    if (renamed >= 0 && folderFlushed < 0 && c.contains("fsync(") && c.contains(folder + ">)") && c.contains(" = 0"))
      folderFlushed = i;
  }
  EXPECT_GE(renamed, 0) << calls.join('\n').constData();
  EXPECT_GT(folderFlushed, renamed) << calls.join('\n').constData();
}

}  // namespace
