// The settings store against its contract: paths, types, error numbers and texts.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/registry.h"
#include "services/clsRegistry.h"
#include "testsupport.h"

namespace reg = platform::reg;

namespace {

// Holds the error number, source and description taken from a VBError; a default Failure, with
// number 0 and empty texts, means the call threw nothing.
struct Failure {
  long number = 0;
  QString source, description;
};

// Runs f and catches only VBError, so any other exception escapes and fails the test; when nothing
// is thrown it returns the zeroed Failure, and a case that expects an error then fails on its
// number.
template <typename F>
Failure failureOf(F&& f) {
  try {
    f();
  } catch (const VBError& e) {
    return Failure{e.Number(), e.Source(), e.Description()};
  }
  return Failure{};
}

// Each test starts from a hive for HKEY_CURRENT_USER that holds only the empty key T.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hive is removed before the key is created, so values written by earlier tests are gone
    // and createKey writes a fresh file.
    QFile::remove(reg::hiveFile(QStringLiteral("HKEY_CURRENT_USER")));
    reg::createKey(QStringLiteral("HKEY_CURRENT_USER"), QStringLiteral("T"));
  }
  // Writes raw bytes with an explicit type through the platform layer, past clsRegistry's text
  // conversion; as a gtest ASSERT in a void helper, a failure ends only this helper, not the test.
  static void raw(const QString& name, uint32_t type, const QByteArray& data) {
    ASSERT_EQ(reg::setValue(QStringLiteral("HKEY_CURRENT_USER"), QStringLiteral("T"), name, type, data), reg::kOk);
  }
};

// Get turns every stored type into text: binary 0a ff becomes "0A FF", upper-case hex pairs with
// one blank between them; the dword bytes ff ff ff ff read as -1 and 05 00 00 00 as 5, so dwords
// are read little-endian and signed.
TEST_F(Registry, ReadsEveryTypeAsText) {
  raw(QStringLiteral("bin"), reg::kBinary, QByteArray::fromHex("0aff"));
  raw(QStringLiteral("dw"), reg::kDword, QByteArray::fromHex("ffffffff"));
  raw(QStringLiteral("five"), reg::kDword, QByteArray::fromHex("05000000"));
  // A string holding only its terminating NUL reads as empty, and the text value gets its NUL
  // appended by hand so that Get must strip it.
  raw(QStringLiteral("empty"), reg::kSz, QByteArray(1, '\0'));
  // The explicit length keeps exactly the 12 bytes: "Caf", the two UTF-8 bytes of é, then space,
  // quote, q, quote, space, backslash and x.
  raw(QStringLiteral("text"), reg::kSz, QByteArray("Caf\xc3\xa9 \"q\" \\x", 12) + QByteArray(1, '\0'));
  // A multi-string with no data reads as empty, while the one with data in the next test fails.
  raw(QStringLiteral("nodata"), reg::kMultiSz, QByteArray());
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"HKCU\\T\\bin", "0A FF"},   {"hkcu\\T\\dw", "-1"},       {"HKEY_CURRENT_USER\\t\\FIVE", "5"},
      {"HKCU\\T\\empty", ""},      {"HKCU\\T\\text", "Café \"q\" \\x"}, {"HKCU\\T\\nodata", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(clsRegistry::Get(QString::fromUtf8(c.path)), QString::fromUtf8(c.expected));
    EXPECT_TRUE(clsRegistry::Exists(QString::fromUtf8(c.path)));
  }
}

// Each failing call must raise exactly the listed number, source and description; most texts are
// German, and descriptions are compared as QString because they hold non-ASCII letters.
TEST_F(Registry, FailuresCarryNumberSourceAndGermanText) {
  // A multi-string with data exists, yet Get refuses it with the same number and text as a missing
  // value.
  raw(QStringLiteral("multi"), reg::kMultiSz, QByteArray("a\0\0", 3));
  const struct {
    const char* what;
    std::function<void()> call;
    long number;
    const char* source;
    // An empty description, as for assigning KeyExists, means the error carries no text.
    QString description;
  } cases[] = {
      {"unknown root", [] { clsRegistry::Get(QStringLiteral("HkXx\\T\\v")); }, 0x80040203, "getRoot",
       QStringLiteral("Unbekannter Hauptschlüssel: \"HkXx\"")},
      {"missing value", [] { clsRegistry::Get(QStringLiteral("HKCU\\T\\none")); }, 0x80040208, "getValue",
       QStringLiteral("Kann Schlüssel nicht lesen \"HKCU\\T\\none\"")},
      {"multi-string", [] { clsRegistry::Get(QStringLiteral("HKCU\\T\\multi")); }, 0x80040208, "getValue",
       QStringLiteral("Kann Schlüssel nicht lesen \"HKCU\\T\\multi\"")},
      {"missing key", [] { clsRegistry::Get(QStringLiteral("HKCU\\Nope\\v")); }, 0x80040204, "OpenKey",
       QStringLiteral("Kann Schlüssel nicht öffnen \"HKCU\\Nope\", Error # 2")},
      {"no backslash", [] { clsRegistry::Get(QStringLiteral("HKCU")); }, 0x80040202, "getValue",
       QStringLiteral("Ungültiger Schlüssel: \"HKCU\"")},
      {"empty key", [] { clsRegistry r; r.setKey(QString()); }, 0x80040202, "Let Key",
       QStringLiteral("Ungültiger Schlüssel")},
      {"single backslash", [] { clsRegistry r; r.setKey(QStringLiteral("\\")); }, 0x80040202, "Let Key",
       QStringLiteral("Ungültiger Schlüssel")},
      {"never set", [] { clsRegistry r; r.getValue(); }, 0x80040202, "Let Key", QStringLiteral("Ungültiger Schlüssel")},
      {"binary above 255", [] { clsRegistry::Set(QStringLiteral("HKCU\\T\\b"), QStringLiteral("100"), 3); },
       0x8004020C, "setValue", QStringLiteral("Ungültige Binärzahl (größer als 255): \"100 \"")},
      {"binary not hex", [] { clsRegistry::Set(QStringLiteral("HKCU\\T\\b"), QStringLiteral("zz"), 3); }, 13,
       "setValue", QStringLiteral("Type mismatch")},
      {"binary two blanks", [] { clsRegistry::Set(QStringLiteral("HKCU\\T\\b"), QStringLiteral("0a  ff"), 3); }, 13,
       "setValue", QStringLiteral("Type mismatch")},
      {"dword not a number", [] { clsRegistry::Set(QStringLiteral("HKCU\\T\\d"), QStringLiteral("abc"), 4); }, 13,
       "setValue", QStringLiteral("Type mismatch")},
      {"dword overflow", [] { clsRegistry::Set(QStringLiteral("HKCU\\T\\d"), QStringLiteral("4294967296"), 4); }, 6,
       "setValue", QStringLiteral("Overflow")},
      {"delete root", [] { clsRegistry r; r.setKey(QStringLiteral("HKCU\\")); r.delKey(); }, 0x80040202, "delKey",
       QStringLiteral("Ungültiger Schlüssel!")},
      {"assign KeyExists", [] { clsRegistry r; r.setKeyExists(true); }, 0x80040207, "keyExists", QString()},
      {"no autoCreate", [] {
         // With autoCreate off, a value under missing keys fails instead of creating New and
         // Deeper; the trailing check shows New was not made.
         clsRegistry r; r.setAutoCreate(false); r.setKey(QStringLiteral("HKCU\\New\\Deeper\\v")); r.setValue("x");
       }, 0x80040205, "setValue", QStringLiteral("Schlüssel wird nicht angelegt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The description of "binary above 255" quotes the item followed by a blank ("100 "), while
    // "dword overflow" uses 4294967296, one more than the largest 32-bit unsigned value.
    const Failure f = failureOf(c.call);
    EXPECT_EQ(f.number, c.number);
    EXPECT_EQ(f.source, QLatin1String(c.source));
    EXPECT_EQ(f.description, c.description);
  }
  // Nothing of a failing write was stored.
  EXPECT_FALSE(clsRegistry::Exists(QStringLiteral("HKCU\\T\\b")));
  // Three failed Sets of b and the refused write under New stored nothing.
  EXPECT_FALSE(clsRegistry::Exists(QStringLiteral("HKCU\\New\\")));
}

TEST_F(Registry, WritesKeysValuesAndTypes) {
  EXPECT_TRUE(clsRegistry::Set(QStringLiteral("HKCU\\T\\n"), QStringLiteral("5"), 4));
  EXPECT_EQ(clsRegistry::Get(QStringLiteral("HKCU\\T\\n")), QStringLiteral("5"));
  // Single blanks around the hex pairs are dropped and the case is normalised ("0a" to "0A"),
  // though two blanks between pairs were a type mismatch above.
  EXPECT_TRUE(clsRegistry::Set(QStringLiteral("HKCU\\T\\b"), QStringLiteral(" 0a FF "), 3));
  EXPECT_EQ(clsRegistry::Get(QStringLiteral("HKCU\\T\\b")), QStringLiteral("0A FF"));
  // Type 0 on a key path creates the missing keys and writes no value.
  EXPECT_TRUE(clsRegistry::Set(QStringLiteral("HKCU\\A\\B\\"), QString(), 0));
  EXPECT_TRUE(clsRegistry::Exists(QStringLiteral("HKCU\\A\\B\\")));
  QStringList names;
  // The platform layer takes the full root name and the key without a trailing backslash; an empty
  // list shows the type-0 Set wrote no value.
  ASSERT_EQ(reg::enumValues(QStringLiteral("HKEY_CURRENT_USER"), QStringLiteral("A\\B"), &names), reg::kOk);
  EXPECT_TRUE(names.isEmpty());
  // Names match without regard to case and keep the case they were created with.
  EXPECT_TRUE(clsRegistry::Set(QStringLiteral("HKCU\\t\\FRMcommEDITTop"), QStringLiteral("7"), 4));
  EXPECT_EQ(clsRegistry::Get(QStringLiteral("HKCU\\T\\frmCOMMEditTop")), QStringLiteral("7"));
  clsRegistry r;
  // "HKCU\" names the root itself, which always exists.
  r.setKey(QStringLiteral("HKCU\\"));
  EXPECT_TRUE(r.KeyExists());
  clsRegistry never;
  // A never-set object answers KeyExists with false, while getValue on such an object throws "Let
  // Key" above.
  EXPECT_FALSE(never.KeyExists());
}

TEST_F(Registry, DeletesAndEnumerates) {
  // Builds E with an empty subkey One and a subkey Two that holds value v; the second Set passes
  // no type.
  clsRegistry::Set(QStringLiteral("HKCU\\E\\One\\"), QString(), 0);
  clsRegistry::Set(QStringLiteral("HKCU\\E\\Two\\v"), QStringLiteral("x"));
  clsRegistry r;
  r.setKey(QStringLiteral("HKCU\\E\\"));
  // On a key path with a trailing backslash regEnum lists the subkeys, here in the order One, Two.
  EXPECT_EQ(r.regEnum(), (QStringList{QStringLiteral("One"), QStringLiteral("Two")}));
  r.setKey(QStringLiteral("HKCU\\E\\Two"));
  // Without the trailing backslash, Two yields its value v.
  EXPECT_EQ(r.regEnum(), QStringList{QStringLiteral("v")});
  r.setKey(QStringLiteral("HKCU\\E\\One\\"));
  EXPECT_TRUE(r.regEnum().isEmpty());
  // A key path loses its trailing backslash and the key goes.
  EXPECT_EQ(r.delKey(), 0);
  // Key() now reports the path without its trailing backslash.
  EXPECT_EQ(r.Key(), QStringLiteral("HKCU\\E\\One"));
  EXPECT_FALSE(clsRegistry::Exists(QStringLiteral("HKCU\\E\\One\\")));
  // A key with subkeys is not deleted; the result code tells.
  r.setKey(QStringLiteral("HKCU\\E\\"));
  EXPECT_NE(r.delKey(), 0);
  // A path that ends in a value name deletes just that value, with result 0.
  r.setKey(QStringLiteral("HKCU\\E\\Two\\v"));
  EXPECT_EQ(r.delKey(), 0);
  EXPECT_FALSE(clsRegistry::Exists(QStringLiteral("HKCU\\E\\Two\\v")));
}

TEST_F(Registry, DamagedHiveIsKeptAsideAndReported) {
  const QString hive = reg::hiveFile(QStringLiteral("HKEY_CURRENT_USER"));
  // "dword:zz" is no hex number, so the hive cannot be read.
  const QByteArray junk("REGEDIT4\n\n[HKEY_CURRENT_USER\\X]\n\"v\"=dword:zz\n");
  ASSERT_TRUE(testsupport::writeFile(hive, junk));
  QStringList reports;
  // The reporter collects damage messages; it is reset to nullptr before the test ends so no later
  // call reaches this lambda and its dead local list.
  reg::setDamageReporter([&](const QString& m) { reports << m; });
  // Reading the damaged hive finds no value rather than throwing.
  EXPECT_FALSE(clsRegistry::Exists(QStringLiteral("HKCU\\X\\v")));
  EXPECT_TRUE(clsRegistry::Set(QStringLiteral("HKCU\\X\\v"), QStringLiteral("1"), 4));
  reg::setDamageReporter(nullptr);
  // Only one report across the failed read and the following write.
  ASSERT_EQ(reports.size(), 1);
  // The damaged bytes are kept unchanged beside the hive under the suffix .bad, and the new value
  // is still stored.
  EXPECT_EQ(testsupport::readFile(hive + QStringLiteral(".bad")), junk);
  EXPECT_EQ(clsRegistry::Get(QStringLiteral("HKCU\\X\\v")), QStringLiteral("1"));
}

TEST_F(Registry, HiveFileIsRegeditText) {
  // 20011127 written as type 4 appears in the file as dword:01315877, its eight-digit hex form.
  clsRegistry::Set(QStringLiteral("HKCU\\SOFTWARE\\Orvelle\\Version"), QStringLiteral("20011127"), 4);
  // Type 1 stores %A\%B as text, and the file doubles the backslash inside the quotes; the value's
  // keys become a section named with the full root.
  clsRegistry::Set(QStringLiteral("HKCU\\SOFTWARE\\Orvelle\\Parameter\\Organize"), QStringLiteral("%A\\%B"), 1);
  const QByteArray text = testsupport::readFile(reg::hiveFile(QStringLiteral("HKEY_CURRENT_USER")));
  EXPECT_TRUE(text.startsWith("REGEDIT4\n"));
  EXPECT_TRUE(text.contains("[HKEY_CURRENT_USER\\SOFTWARE\\Orvelle]\n\"Version\"=dword:01315877\n"));
  EXPECT_TRUE(text.contains("[HKEY_CURRENT_USER\\SOFTWARE\\Orvelle\\Parameter]\n\"Organize\"=\"%A\\\\%B\"\n"));
}

// What a writer killed before its rename leaves beside the hive goes with the
// next write; whatever only looks like it, a user's copy of the settings
// above all, stays as it was.
TEST_F(Registry, LeftoversOfKilledWritersGoWhenTheHiveIsWritten) {
  const QString hive = reg::hiveFile(QStringLiteral("HKEY_CURRENT_USER"));
  const QString dir = QFileInfo(hive).path();
  // The hive exists already because SetUp's createKey wrote it.
  const QByteArray whole = testsupport::readFile(hive);
  ASSERT_TRUE(whole.startsWith("REGEDIT4"));
  const QByteArray usersText = "my own notes on the settings\n";
  // Each entry has a name, its contents, and whether the next write must remove it; only the
  // orvelle-tmp- names holding nothing or a leading part of the hive text go.
  const struct {
    const char* name;
    QByteArray text;
    bool removed;
  } files[] = {
      // Killed right after the temporary file was made, during the write, before the rename.
      {".HKEY_CURRENT_USER.reg.orvelle-tmp-Ab12Cd", QByteArray(), true},
      {".HKEY_CURRENT_USER.reg.orvelle-tmp-REG000", "REGE", true},
      {".HKEY_CURRENT_USER.reg.orvelle-tmp-x9Y8z7", whole.left(whole.size() / 2), true},
      {".HKEY_CURRENT_USER.reg.orvelle-tmp-Whole9", whole, true},
      // A user's own file with such a name holds something else.
      {".HKEY_CURRENT_USER.reg.orvelle-tmp-backup", usersText, false},
      // A user's copies of the settings, and files of the older pattern:
      // nothing tells them from each other.
      {".HKEY_CURRENT_USER.reg.backup", whole, false},
      {".HKEY_CURRENT_USER.reg.Ab12Cd", whole, false},
      {".HKEY_CURRENT_USER.reg.REG000", "REGE", false},
      // Names beside the pattern, each holding a whole hive so that only the name keeps it.
      {".HKEY_CURRENT_USER.reg.notes", whole, false},
      {".HKEY_CURRENT_USER.reg.ABCDEFG", whole, false},
      {".HKEY_CURRENT_USER.reg.Ab_12C", whole, false},
      {".HKEY_CURRENT_USER.reg.Ab12C.", whole, false},
      {"HKEY_CURRENT_USER.reg.Ab12Cd", whole, false},
      {".hkey_current_user.reg.Ab12Cd", whole, false},
      {".HKEY_CURRENT_USER.Ab12Cd", whole, false},
      {".HKEY_LOCAL_MACHINE.reg.Ab12Cd", whole, false},
      {"x.HKEY_CURRENT_USER.reg.Ab12Cd", whole, false},
  };
  for (const auto& f : files) ASSERT_TRUE(testsupport::writeFile(dir + QLatin1Char('/') + QLatin1String(f.name), f.text));
  // A link, a second name of a file, a folder, a FIFO: never a temporary file of ours.
  const QByteArray d = QFile::encodeName(dir);
  ASSERT_TRUE(testsupport::writeFile(dir + QStringLiteral("/target.reg"), whole));
  ASSERT_EQ(::symlink("target.reg", (d + "/.HKEY_CURRENT_USER.reg.orvelle-tmp-Link12").constData()), 0);
  // The hard link gives the target a second name that matches the pattern.
  ASSERT_EQ(::link((d + "/target.reg").constData(), (d + "/.HKEY_CURRENT_USER.reg.orvelle-tmp-Hard01").constData()), 0);
  ASSERT_EQ(::mkdir((d + "/.HKEY_CURRENT_USER.reg.orvelle-tmp-Dir123").constData(), 0700), 0);
  ASSERT_EQ(::mkfifo((d + "/.HKEY_CURRENT_USER.reg.orvelle-tmp-Fifo12").constData(), 0600), 0);
  // Another user's file (only root can give one away).
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_TRUE(testsupport::writeFile(dir + QStringLiteral("/.HKEY_CURRENT_USER.reg.orvelle-tmp-nobdy1"), QByteArray()));
    ASSERT_EQ(::chown((d + "/.HKEY_CURRENT_USER.reg.orvelle-tmp-nobdy1").constData(), 65534, 65534), 0);
  }

  // A single write of the hive must do all the clearing.
  EXPECT_TRUE(clsRegistry::Set(QStringLiteral("HKCU\\T\\after"), QStringLiteral("1"), 4));

  // Hidden and System are needed to list the dot files and the FIFO.
  const QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    // Removed entries must be gone; kept ones must still hold their exact contents.
    EXPECT_EQ(names.contains(QLatin1String(f.name)), !f.removed);
    if (!f.removed) {
      EXPECT_EQ(testsupport::readFile(dir + QLatin1Char('/') + QLatin1String(f.name)), f.text);
    }
  }
  for (const char* kept : {".HKEY_CURRENT_USER.reg.orvelle-tmp-Link12", ".HKEY_CURRENT_USER.reg.orvelle-tmp-Hard01",
                           ".HKEY_CURRENT_USER.reg.orvelle-tmp-Dir123", ".HKEY_CURRENT_USER.reg.orvelle-tmp-Fifo12", "target.reg"})
    EXPECT_TRUE(names.contains(QLatin1String(kept))) << kept;
  // The link still points at target.reg and the target is unchanged, so the clearing never
  // followed the link.
  EXPECT_EQ(QFileInfo(dir + QStringLiteral("/.HKEY_CURRENT_USER.reg.orvelle-tmp-Link12")).symLinkTarget(),
            QFileInfo(dir + QStringLiteral("/target.reg")).absoluteFilePath());
  EXPECT_EQ(testsupport::readFile(dir + QStringLiteral("/target.reg")), whole);
  EXPECT_EQ(names.contains(QStringLiteral(".HKEY_CURRENT_USER.reg.orvelle-tmp-nobdy1")), root);
  EXPECT_EQ(clsRegistry::Get(QStringLiteral("HKCU\\T\\after")), QStringLiteral("1"));
  // Removes everything except the hive and its lock file, since SetUp removes only the hive; rmdir
  // handles the folder, which QFile::remove cannot delete.
  for (const QString& name : names) {
    if (name == QLatin1String("HKEY_CURRENT_USER.reg") || name == QLatin1String("HKEY_CURRENT_USER.reg.lock")) continue;
    if (!QFile::remove(dir + QLatin1Char('/') + name)) QDir(dir).rmdir(name);
  }
}

// A writer in another process holds the hive's lock while its temporary file
// exists: that file is not taken for a leftover, and neither write is lost.
TEST_F(Registry, LiveWritersTemporaryFileIsLeftAlone) {
  const QString hive = reg::hiveFile(QStringLiteral("HKEY_CURRENT_USER"));
  QProcess writer;
  // The child takes an exclusive flock on hive plus ".lock", writes a temporary file with our name
  // pattern holding the hive plus key Other, prints ready, waits half a second, then renames it
  // over the hive.
  writer.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"), QStringLiteral(R"PY(
import fcntl, os, sys, time
hive = sys.argv[1]
lock = open(hive + '.lock', 'a')
fcntl.flock(lock, fcntl.LOCK_EX)
temp = os.path.join(os.path.dirname(hive), '.HKEY_CURRENT_USER.reg.orvelle-tmp-Live01')
with open(temp, 'w') as f:
    f.write(open(hive).read() + '\n[HKEY_CURRENT_USER\\Other]\n"v"=dword:00000007\n')
print('ready', flush=True)
time.sleep(0.5)
os.rename(temp, hive)
)PY"), hive});
  ASSERT_TRUE(writer.waitForStarted());
  // Waits for "ready", or for the child to end, so the Set below runs while the lock is held and
  // the temporary file exists.
  while (!writer.readAllStandardOutput().contains("ready") && writer.state() == QProcess::Running)
    writer.waitForReadyRead(5000);
  EXPECT_TRUE(clsRegistry::Set(QStringLiteral("HKCU\\T\\mine"), QStringLiteral("3"), 4));
  ASSERT_TRUE(writer.waitForFinished());
  EXPECT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().constData();
  // Both values present show neither write was lost; the temporary file went by the child's
  // rename, not the leftover clearing.
  EXPECT_EQ(clsRegistry::Get(QStringLiteral("HKCU\\Other\\v")), QStringLiteral("7"));
  EXPECT_EQ(clsRegistry::Get(QStringLiteral("HKCU\\T\\mine")), QStringLiteral("3"));
  EXPECT_FALSE(QFile::exists(QFileInfo(hive).path() + QStringLiteral("/.HKEY_CURRENT_USER.reg.orvelle-tmp-Live01")));
}

}  // namespace
