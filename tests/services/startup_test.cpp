// The settings part of the start: first start, upgrade, stray key, stamp rules.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/registry.h"
#include "services/clsRegistry.h"
#include "services/modBase.h"
#include "services/startup.h"
#include "testsupport.h"

namespace reg = platform::reg;

namespace {

// An independent reader of the hive: every value below the settings key as
// "relative\name|type|value" lines.
QByteArray hiveDump() {
  // Runs a separate Python parser over the REGEDIT4 hive text and prints each value under the
  // settings root, with its key path relative to that root. Dwords are printed in decimal as type
  // 4, strings unescaped as type 1, and anything else as "?". A value in the root key itself has
  // an empty relative path, so a dword stamp there prints as "\Version|4|20011127", with a leading
  // backslash.
  const auto r = testsupport::python(QStringLiteral(R"PY(
import re, sys
text = open(sys.argv[1], encoding='utf-8').read()
assert text.startswith('REGEDIT4')
key = None
root = 'HKEY_CURRENT_USER\\SOFTWARE\\Orvelle'
for line in text.splitlines():
    if line.startswith('['):
        key = line[1:-1]
        continue
    m = re.match(r'^"((?:[^"\\]|\\.)*)"=(.*)$', line)
    if not m or not key.startswith(root):
        continue
    name = m.group(1).replace('\\\\', '\\')
    data = m.group(2)
    rel = key[len(root):].lstrip('\\')
    if data.startswith('dword:'):
        print('%s\\%s|4|%d' % (rel, name, int(data[6:], 16)))
    elif data.startswith('"'):
        print('%s\\%s|1|%s' % (rel, name, data[1:-1].replace('\\\\', '\\').replace('\\"', '"')))
    else:
        print('%s\\%s|?|%s' % (rel, name, data))
)PY"), {reg::hiveFile(QStringLiteral("HKEY_CURRENT_USER"))});
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions returning
  // void and this one returns the dump.
  EXPECT_EQ(r.exitCode, 0) << r.err.constData();
  return r.out;
}

class Startup : public ::testing::Test {
 protected:
  // Deleting the hive before each test makes every test begin as a first start with no stored
  // settings.
  void SetUp() override { QFile::remove(reg::hiveFile(QStringLiteral("HKEY_CURRENT_USER"))); }
};

TEST_F(Startup, FirstStartWritesEveryDefault) {
  ASSERT_TRUE(SettingsNeedRewrite());
  WriteDefaultSettings();
  WriteAppPath();
  const QList<QByteArray> lines = hiveDump().trimmed().split('\n');
  // The 124 lines are 12 Parameter, 78 Settings and 32 Dialogs values, plus the Version stamp and
  // AppPath, which both sit in the root key.
  EXPECT_EQ(lines.size(), 124);
  int parameter = 0, settings = 0, dialogs = 0;
  for (const QByteArray& l : lines) {
    // Dialogs is tested before the plain Settings prefix, because every Settings\Dialogs line also
    // starts with "Settings\" and would otherwise be counted there.
    if (l.startsWith("Parameter\\")) ++parameter;
    else if (l.startsWith("Settings\\Dialogs\\")) ++dialogs;
    else if (l.startsWith("Settings\\")) ++settings;
  }
  EXPECT_EQ(parameter, 12);
  EXPECT_EQ(settings, 78);
  EXPECT_EQ(dialogs, 32);
  const QByteArray dump = hiveDump();
  // StartPath and MoveCopyPath are expected to default to the process's current directory.
  const QByteArray cwd = QDir::currentPath().toUtf8();
  for (const QByteArray& expected : QList<QByteArray>{
           "\\Version|4|20011127", "Parameter\\StartPath|1|" + cwd, "Parameter\\MoveCopyPath|1|" + cwd,
           "Parameter\\PlayerParameter|1|%P", "Parameter\\DefaultPlayer|1|1",
           "Parameter\\FilenameToTAG2|1|Example: %A\\%B\\%K - %T", "Parameter\\Organize|1|%A\\%B",
           "Settings\\VerShow|4|2", "Settings\\WindowWidth|4|12015", "Settings\\DoubleClick|1|1",
           "Settings\\ColPos02|4|4", "Settings\\ColPos16|4|3", "Settings\\ColWidth01|4|4000",
           "Settings\\ColWidth16|4|1000", "Settings\\TransferCOMD|1|ID3V1-Comment", "Settings\\CCSeparator|1| - ",
           "Settings\\SearchItem|1|1", "Settings\\ID3V2Ver|4|3", "Settings\\Language|4|104",
           "Settings\\Dialogs\\frmCommEditMultiLeft|4|500", "Settings\\Dialogs\\frmTransferTop|4|500"}) {
    // The appended newline pins each expected value to a whole line, so a shorter value cannot
    // match the prefix of a longer one.
    EXPECT_TRUE(dump.contains(expected + '\n')) << expected.constData();
  }
  // Once the defaults are written, the stamp is current, so a second start would not rewrite.
  EXPECT_FALSE(SettingsNeedRewrite());
  // The dialogs address their positions by their own spelling.
  EXPECT_EQ(clsRegistry::Get(SettingPath(QStringLiteral("Settings\\Dialogs\\frmCOMMEditTop"))), QStringLiteral("500"));
}

TEST_F(Startup, UpgradeKeepsValuesAndTypes) {
  // Sets up an older stamp plus two user values stored with the opposite type to the one that
  // appears under their names in the first-start dump. The rewrite must keep both the value and
  // the type of each, and only raise the stamp.
  clsRegistry::Set(SettingPath(QStringLiteral("Version")), QStringLiteral("20000101"), 4);
  clsRegistry::Set(SettingPath(QStringLiteral("Parameter\\DefaultPlayer")), QStringLiteral("0"), 4);
  clsRegistry::Set(SettingPath(QStringLiteral("Settings\\VerShow")), QStringLiteral("1"), 1);
  ASSERT_TRUE(SettingsNeedRewrite());
  WriteDefaultSettings();
  const QByteArray dump = hiveDump();
  EXPECT_TRUE(dump.contains("\\Version|4|20011127\n"));
  EXPECT_TRUE(dump.contains("Parameter\\DefaultPlayer|4|0\n"));
  EXPECT_TRUE(dump.contains("Settings\\VerShow|1|1\n"));
  EXPECT_TRUE(dump.contains("Settings\\VerShow|1|1\n"));
  // The count is 123 rather than 124, because only WriteAppPath adds the AppPath value.
  EXPECT_EQ(dump.trimmed().split('\n').size(), 123);  // everything but AppPath
}

// A rewrite is needed whenever the stamp is missing, older, not a dword or string, or text that is
// not a number. A current or newer stamp is accepted even when it is stored as text.
TEST_F(Startup, StampRules) {
  const struct {
    const char* what;
    std::function<void()> prepare;
    bool rewrite;
  } cases[] = {
      {"no key", [] {}, true},
      {"key without stamp", [] { clsRegistry::Set(SettingPath(QStringLiteral("Settings\\VerShow")), "1", 4); }, true},
      {"older stamp", [] { clsRegistry::Set(SettingPath(QStringLiteral("Version")), "20011126", 4); }, true},
      {"current stamp as text", [] { clsRegistry::Set(SettingPath(QStringLiteral("Version")), "20011127", 1); }, false},
      {"newer stamp", [] { clsRegistry::Set(SettingPath(QStringLiteral("Version")), "20250101", 4); }, false},
      {"binary stamp", [] { clsRegistry::Set(SettingPath(QStringLiteral("Version")), "01 31 58 77", 3); }, true},
      {"text stamp that is no number", [] { clsRegistry::Set(SettingPath(QStringLiteral("Version")), "new", 1); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty hive, so no case sees values left by the one before it.
    QFile::remove(reg::hiveFile(QStringLiteral("HKEY_CURRENT_USER")));
    c.prepare();
    EXPECT_EQ(SettingsNeedRewrite(), c.rewrite);
  }
  // A binary stamp is replaced by the number, and the start goes on.
  WriteDefaultSettings();
  // The last case left the non-numeric text stamp "new", and writing the defaults replaces it with
  // the current number.
  EXPECT_EQ(clsRegistry::Get(SettingPath(QStringLiteral("Version"))), QStringLiteral("20011127"));
}

TEST_F(Startup, CurrentStampWritesNothingButAppPath) {
  WriteDefaultSettings();
  clsRegistry r;
  r.setKey(SettingPath(QStringLiteral("Settings\\SubDir")));
  // Deleting a key that the defaults create shows whether the start rewrites them: with a current
  // stamp it must not, so the key stays gone.
  r.delKey();
  const QByteArray before = hiveDump();
  PrepareSettingsAndTables();
  const QByteArray after = hiveDump();
  // The only growth allowed is one dump line, "\AppPath|1|<path>", plus its newline; that newline
  // is the +1.
  EXPECT_EQ(after.size() - before.size(), ("\\AppPath|1|" + platform::appPath().toUtf8()).size() + 1);
  EXPECT_FALSE(clsRegistry::Exists(SettingPath(QStringLiteral("Settings\\SubDir"))));
}

TEST_F(Startup, StrayKeyTreeIsRemoved) {
  // A key literally named HKEY_CURRENT_USER under HKCU, holding no Orvelle subtree. RemoveStrayKey
  // must leave it alone.
  clsRegistry::Set(QStringLiteral("HKCU\\HKEY_CURRENT_USER\\Other\\v"), "1", 4);
  RemoveStrayKey();  // no stray Orvelle key: nothing is deleted
  EXPECT_TRUE(clsRegistry::Exists(QStringLiteral("HKCU\\HKEY_CURRENT_USER\\Other\\v")));

  QFile::remove(reg::hiveFile(QStringLiteral("HKEY_CURRENT_USER")));
  clsRegistry::Set(QStringLiteral("HKCU\\HKEY_CURRENT_USER\\SOFTWARE\\Orvelle\\Version"), "1", 4);
  clsRegistry::Set(SettingPath(QStringLiteral("Version")), "20011127", 4);
  RemoveStrayKey();
  // With a stray SOFTWARE\Orvelle inside it, the whole nested HKEY_CURRENT_USER tree goes, while
  // the real settings stamp stays.
  EXPECT_FALSE(clsRegistry::Exists(QStringLiteral("HKCU\\HKEY_CURRENT_USER\\")));
  EXPECT_TRUE(clsRegistry::Exists(SettingPath(QStringLiteral("Version"))));
}

// How often the hive file gets replaced while `body` runs, seen by the kernel.
int hiveWrites(const std::function<void()>& body) {
  const QString hive = reg::hiveFile(QStringLiteral("HKEY_CURRENT_USER"));
  // The directory must exist before inotify can watch it.
  QDir().mkpath(QFileInfo(hive).path());
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(fd, 0);
  // IN_MOVED_TO fires when a file is renamed into the directory. Counting these events counts how
  // often the hive is replaced by a rename.
  EXPECT_GE(::inotify_add_watch(fd, QFile::encodeName(QFileInfo(hive).path()).constData(), IN_MOVED_TO), 0);
  body();
  int writes = 0;
  // The buffer is aligned for inotify_event because each record is read in place through
  // reinterpret_cast.
  alignas(struct inotify_event) char buf[65536];
  ssize_t n;
  // The descriptor is non-blocking, so once the kernel's queue of events from body is drained,
  // read returns -1 and the loop ends.
  while ((n = ::read(fd, buf, sizeof buf)) > 0) {
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(p);
      if (e->len && QByteArray(e->name) == "HKEY_CURRENT_USER.reg") ++writes;
      // Each record is its fixed header followed by len bytes of NUL-padded name.
      p += sizeof(struct inotify_event) + e->len;
    }
  }
  ::close(fd);
  return writes;
}

// A first start, an upgrade and a start with current settings replace the
// hive once, once and not at all, and write what one write per value writes.
TEST_F(Startup, SettingsStepsWriteTheHiveOnce) {
  const QString hive = reg::hiveFile(QStringLiteral("HKEY_CURRENT_USER"));
  // The separate steps in the order a start takes them. Their final hive is the reference that the
  // combined start must match byte for byte.
  const auto oneByOne = [] {
    RemoveStrayKey();
    if (SettingsNeedRewrite()) WriteDefaultSettings();
    WriteAppPath();
  };
  const struct {
    const char* what;
    std::function<void()> prepare;
    int writes;
  } cases[] = {
      {"first start", [] {}, 1},
      {"older stamp, a value of the user's, a stray key",
       [] {
         clsRegistry::Set(SettingPath(QStringLiteral("Version")), QStringLiteral("20000101"), 4);
         clsRegistry::Set(SettingPath(QStringLiteral("Settings\\VerShow")), QStringLiteral("1"), 1);
         clsRegistry::Set(QStringLiteral("HKCU\\HKEY_CURRENT_USER\\SOFTWARE\\Orvelle\\Version"), "1", 4);
       },
       1},
      {"current settings", [&] { oneByOne(); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(hive);
    c.prepare();
    oneByOne();
    // The expected bytes come from the separate steps. The hive is then reset and prepared again,
    // so the combined start begins from the same state.
    const QByteArray expected = testsupport::readFile(hive);
    QFile::remove(hive);
    c.prepare();
    EXPECT_EQ(hiveWrites([] { PrepareSettingsAndTables(); }), c.writes);
    EXPECT_EQ(testsupport::readFile(hive), expected);
  }
}

// Another process changes settings while a first start writes its defaults:
// both keep everything they wrote, whichever comes first.
TEST_F(Startup, ConcurrentWritersLoseNothing) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    QFile::remove(reg::hiveFile(QStringLiteral("HKEY_CURRENT_USER")));
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    // The child blocks on the pipe until the parent writes, so both processes start writing the
    // hive at about the same moment.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      char c;
      ::close(go[1]);
      // _exit skips the forked copy's gtest and atexit handlers. Exit code 2 means the start
      // signal never came, and 1 means a Set failed.
      if (::read(go[0], &c, 1) != 1) ::_exit(2);
      // Every other round the other process is a start of its own.
      if (round % 2) PrepareSettingsAndTables();
      for (int i = 0; i < 30; ++i)
        if (!clsRegistry::Set(QStringLiteral("HKCU\\Other\\v%1").arg(i), QString::number(i), 4)) ::_exit(1);
      ::_exit(0);
    }
    ::close(go[0]);
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    ::close(go[1]);
    PrepareSettingsAndTables();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // hiveDump reads only the settings root, so the 30 values under HKCU\Other do not count toward
    // the 124.
    EXPECT_EQ(hiveDump().trimmed().split('\n').size(), 124);
    clsRegistry r;
    r.setKey(QStringLiteral("HKCU\\Other"));
    EXPECT_EQ(r.regEnum().size(), 30);
  }
}

// A hand-edited settings file that cannot be read, met by the start: kept
// aside and reported once, and the start writes its defaults anew.
TEST_F(Startup, DamagedSettingsAreKeptAsideAtTheStart) {
  const QString hive = reg::hiveFile(QStringLiteral("HKEY_CURRENT_USER"));
  // Any earlier .bad copy is removed so the comparison below sees only this run's copy.
  QFile::remove(hive + QStringLiteral(".bad"));
  const QByteArray junk("REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Orvelle]\n\"Version\"=dword:0131587\n\"x\"=qq\n");
  ASSERT_TRUE(testsupport::writeFile(hive, junk));
  QStringList reports;
  reg::setDamageReporter([&](const QString& m) { reports << m; });
  // The damaged hive is kept aside and the defaults are written with a single replacement of the
  // hive.
  EXPECT_EQ(hiveWrites([] { PrepareSettingsAndTables(); }), 1);
  // The reporter is cleared before the captured reports list goes out of scope.
  reg::setDamageReporter(nullptr);
  EXPECT_EQ(reports.size(), 1);
  EXPECT_EQ(testsupport::readFile(hive + QStringLiteral(".bad")), junk);
  EXPECT_EQ(hiveDump().trimmed().split('\n').size(), 124);
  QFile::remove(hive + QStringLiteral(".bad"));
}

TEST(LookupTables, Contents) {
  BuildLookupTables();
  EXPECT_EQ(BitRateTable[7][9], 288);
  EXPECT_EQ(BitRateTable[6][9], 160);
  EXPECT_EQ(BitRateTable[5][9], 128);
  EXPECT_EQ(BitRateTable[3][9], 144);
  EXPECT_EQ(BitRateTable[2][9], 80);
  EXPECT_EQ(BitRateTable[1][9], 80);
  EXPECT_EQ(BitRateTable[5][14], 320);
  EXPECT_EQ(BitRateTable[1][1], 8);
  for (int kind = 0; kind < 8; ++kind) {
    EXPECT_EQ(BitRateTable[kind][0], 0);
    EXPECT_EQ(BitRateTable[kind][15], 0);
  }
  // Rows 0 and 4 sum to zero at every index.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(BitRateTable[0][i] + BitRateTable[4][i], 0);
  EXPECT_EQ(SampleRateTable[3][0], 44100);
  EXPECT_EQ(SampleRateTable[2][1], 24000);
  EXPECT_EQ(SampleRateTable[0][2], 8000);
  EXPECT_EQ(SampleRateTable[3][3], 99999);
  EXPECT_EQ(SampleRateTable[1][0], 0);
  EXPECT_EQ(GenreNames.size(), 127);
  EXPECT_EQ(GenreNames[62], QStringLiteral("Pop & Funk"));
  EXPECT_EQ(GenreNames[67], QStringLiteral("Psychadelic"));
  EXPECT_EQ(GenreNames[125], QStringLiteral("Dance Hall"));
  EXPECT_EQ(GenreNames[126], QString());
  // KnownFrameIDs is packed as 92 entries of five bytes, each four characters and a NUL. The
  // checks look at the first entry and search for one more.
  EXPECT_EQ(KnownFrameIDs.size(), 92u * 5);
  EXPECT_EQ(KnownFrameIDs.substr(0, 5), std::string("TPE1\0", 5));
  EXPECT_NE(KnownFrameIDs.find(std::string("TSST\0", 5)), std::string::npos);
}

}  // namespace
