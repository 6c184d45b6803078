// The settings part of the start: first start, upgrade, stray key, stamp rules.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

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
  EXPECT_EQ(r.exitCode, 0) << r.err.constData();
  return r.out;
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override { QFile::remove(reg::hiveFile(QStringLiteral("HKEY_CURRENT_USER"))); }
};

TEST_F(Startup, FirstStartWritesEveryDefault) {
  ASSERT_TRUE(SettingsNeedRewrite());
  WriteDefaultSettings();
  WriteAppPath();
  const QList<QByteArray> lines = hiveDump().trimmed().split('\n');
  EXPECT_EQ(lines.size(), 124);
  int parameter = 0, settings = 0, dialogs = 0;
  for (const QByteArray& l : lines) {
    if (l.startsWith("Parameter\\")) ++parameter;
    else if (l.startsWith("Settings\\Dialogs\\")) ++dialogs;
    else if (l.startsWith("Settings\\")) ++settings;
  }
  EXPECT_EQ(parameter, 12);
  EXPECT_EQ(settings, 78);
  EXPECT_EQ(dialogs, 32);
  const QByteArray dump = hiveDump();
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
    EXPECT_TRUE(dump.contains(expected + '\n')) << expected.constData();
  }
  EXPECT_FALSE(SettingsNeedRewrite());
  // The dialogs address their positions by their own spelling.
  EXPECT_EQ(clsRegistry::Get(SettingPath(QStringLiteral("Settings\\Dialogs\\frmCOMMEditTop"))), QStringLiteral("500"));
}

TEST_F(Startup, UpgradeKeepsValuesAndTypes) {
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
  EXPECT_EQ(dump.trimmed().split('\n').size(), 123);  // everything but AppPath
}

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
    QFile::remove(reg::hiveFile(QStringLiteral("HKEY_CURRENT_USER")));
    c.prepare();
    EXPECT_EQ(SettingsNeedRewrite(), c.rewrite);
  }
  // A binary stamp is replaced by the number, and the start goes on.
  WriteDefaultSettings();
  EXPECT_EQ(clsRegistry::Get(SettingPath(QStringLiteral("Version"))), QStringLiteral("20011127"));
}

TEST_F(Startup, CurrentStampWritesNothingButAppPath) {
  WriteDefaultSettings();
  clsRegistry r;
  r.setKey(SettingPath(QStringLiteral("Settings\\SubDir")));
  r.delKey();
  const QByteArray before = hiveDump();
  PrepareSettingsAndTables();
  const QByteArray after = hiveDump();
  EXPECT_EQ(after.size() - before.size(), ("\\AppPath|1|" + platform::appPath().toUtf8()).size() + 1);
  EXPECT_FALSE(clsRegistry::Exists(SettingPath(QStringLiteral("Settings\\SubDir"))));
}

TEST_F(Startup, StrayKeyTreeIsRemoved) {
  clsRegistry::Set(QStringLiteral("HKCU\\HKEY_CURRENT_USER\\Other\\v"), "1", 4);
  RemoveStrayKey();  // no stray Orvelle key: nothing is deleted
  EXPECT_TRUE(clsRegistry::Exists(QStringLiteral("HKCU\\HKEY_CURRENT_USER\\Other\\v")));

  QFile::remove(reg::hiveFile(QStringLiteral("HKEY_CURRENT_USER")));
  clsRegistry::Set(QStringLiteral("HKCU\\HKEY_CURRENT_USER\\SOFTWARE\\Orvelle\\Version"), "1", 4);
  clsRegistry::Set(SettingPath(QStringLiteral("Version")), "20011127", 4);
  RemoveStrayKey();
  EXPECT_FALSE(clsRegistry::Exists(QStringLiteral("HKCU\\HKEY_CURRENT_USER\\")));
  EXPECT_TRUE(clsRegistry::Exists(SettingPath(QStringLiteral("Version"))));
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
  EXPECT_EQ(KnownFrameIDs.size(), 92u * 5);
  EXPECT_EQ(KnownFrameIDs.substr(0, 5), std::string("TPE1\0", 5));
  EXPECT_NE(KnownFrameIDs.find(std::string("TSST\0", 5)), std::string::npos);
}

}  // namespace
