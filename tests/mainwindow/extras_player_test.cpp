// Playing through a configured player or a desktop association, and delete.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include "mainwindow/Player.h"
#include "platform/files.h"
#include "services/clsRegistry.h"
#include "services/modBase.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::ScriptedDialogs;

// The same awkward names as the export tests, without the one beyond Latin-1.
const QStringList kNames = {
    QStringLiteral("with blank.mp3"),
    QStringLiteral("it's \"quoted\".mp3"),
    QStringLiteral("$(touch PWNED) `id`.mp3"),
};

// Writes one value under kSettingsRoot's Parameter key, passing the type straight to
// clsRegistry::Set. The ASSERT returns only from this helper, so the calling test goes on.
void setParameter(const char* name, const QString& value, long type = 1) {
  ASSERT_TRUE(clsRegistry::Set(kSettingsRoot + "Parameter\\" + name, value, type));
}

// A fake player that writes its arguments, NUL-separated, to a new file per start.
QString makeFakePlayer(const QString& folder, const QString& logDir) {
  // Each start writes its arguments to <pid>.tmp, then renames the file to <pid>.log. The process
  // id keeps the names of separate starts distinct, and the rename means a .log file is only ever
  // seen complete.
  QDir().mkpath(folder);
  QDir().mkpath(logDir);
  const QString script = folder + "/player";
  testsupport::writeFile(script, "#!/bin/sh\n"
                                 "out=\"" + logDir.toUtf8() + "/$$\"\n"
                                 "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.tmp\"\n"
                                 "mv \"$out.tmp\" \"$out.log\"\n");
  QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return script;
}

// The argument lists of `count` starts (waits for the detached players).
QList<QStringList> waitForStarts(const QString& logDir, int count) {
  // Polls every 20 ms for up to 20 s until `count` .log files exist. After the timeout it returns
  // whatever has arrived, so a missing start fails the comparison instead of hanging. The lists
  // are sorted because detached players finish in any order.
  QElapsedTimer t;
  t.start();
  while (QDir(logDir).entryList({"*.log"}).size() < count && t.elapsed() < 20000) QThread::msleep(20);
  QList<QStringList> out;
  for (const QString& f : QDir(logDir).entryList({"*.log"})) {
    QStringList args;
    for (const QByteArray& a : testsupport::readFile(logDir + "/" + f).split('\0')) args << QString::fromUtf8(a);
    // Every argument ends in a NUL, so the split leaves one empty piece at the end.
    args.removeLast();  // after the last NUL
    out << args;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// BuildPlayerArguments splits the parameter text into arguments, with double or single quotes
// grouping words. %P or %p becomes the path, either as a whole argument or inside one, as in
// --file=%P. Any other text keeps its case.
TEST(PlayerArguments, PathIsOneArgumentAndTheRestKeepsItsCase) {
  const QString path = "/m/it's a \"song\" $(x).mp3";
  EXPECT_EQ(BuildPlayerArguments("%P", path), QStringList{path});
  EXPECT_EQ(BuildPlayerArguments("/play %p", path), (QStringList{"/play", path}));
  EXPECT_EQ(BuildPlayerArguments("--title \"My Show\" --file=%P -q", path),
            (QStringList{"--title", "My Show", "--file=" + path, "-q"}));
  // The replaced path contains "%P" itself but is not replaced again. The single quotes only group
  // and are removed.
  EXPECT_EQ(BuildPlayerArguments("'%P'", "/a%Pb"), QStringList{"/a%Pb"});  // the path is not searched again
  EXPECT_EQ(BuildPlayerArguments("--Enqueue", path), QStringList{"--Enqueue"});
}

// A "0" for DefaultPlayer selects the configured PlayerPath. PlayFiles then starts the player once
// per file, each time with the expanded parameter list.
TEST(Player, ConfiguredPlayerGetsEachFileAsOneArgument) {
  const QString work = testsupport::makeTempDir("play");
  const QString logs = work + "/logs";
  const QString player = makeFakePlayer(work + "/My Player $(y)", logs);
  QStringList files;
  for (const QString& n : kNames) files << work + "/" + n;
  setParameter("DefaultPlayer", "0", 4);
  setParameter("PlayerPath", player);
  setParameter("PlayerParameter", "--Title \"It's me\" %p");
  PlayFiles(files);
  QList<QStringList> expected;
  // The expected lists are sorted the same way waitForStarts sorts its results, so start order
  // does not matter.
  for (const QString& f : files) expected << QStringList{"--Title", "It's me", f};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(waitForStarts(logs, 3), expected);
  EXPECT_FALSE(QFile::exists(work + "/PWNED"));
  EXPECT_FALSE(QFile::exists(QDir::currentPath() + "/PWNED"));
}

// Points every XDG search variable at a temporary tree, so association lookups see only the files
// each test writes. XDG_CURRENT_DESKTOP is unset, so no desktop-prefixed lists are chosen.
class XdgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = testsupport::makeTempDir("xdg");
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP"})
      saved.append({v, qgetenv(v)});
    qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
    qputenv("XDG_CONFIG_DIRS", (root + "/etcxdg").toUtf8());
    qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
    qputenv("XDG_DATA_DIRS", (root + "/share").toUtf8());
    qunsetenv("XDG_CURRENT_DESKTOP");
    apps = root + "/data/applications";
    QDir().mkpath(apps + "/kde");
    QDir().mkpath(root + "/config");
    QDir().mkpath(root + "/share/applications");
  }
  void TearDown() override {
    for (const auto& [k, v] : saved) v.isNull() ? qunsetenv(k) : qputenv(k, v);
  }
  void entry(const QString& path, const QByteArray& exec, const QByteArray& extra = {}) {
    // Name=Fake is the value that the %c field code expands to in ExecLineFieldCodes.
    testsupport::writeFile(path, "[Desktop Entry]\nType=Application\nName=Fake\nExec=" + exec + "\n" + extra);
  }
  QString root, apps;
  QList<std::pair<const char*, QByteArray>> saved;
};

TEST_F(XdgTest, VerbsFromTheAssociationFiles) {
  entry(apps + "/fakeplay.desktop", "true %U");
  entry(apps + "/kde/sub.desktop", "true %f");
  entry(apps + "/hidden.desktop", "true %f", "Hidden=true\n");
  entry(apps + "/removed.desktop", "true %f");
  entry(root + "/share/applications/cached.desktop", "true %f");
  testsupport::writeFile(root + "/config/mimeapps.list",
                         "[Default Applications]\naudio/mpeg=fakeplay.desktop\n"
                         "[Added Associations]\naudio/mpeg=kde-sub.desktop;hidden.desktop;gone.desktop;\n"
                         "audio/ogg=other.desktop\n"
                         "[Removed Associations]\naudio/mpeg=removed.desktop\n");
  testsupport::writeFile(root + "/share/applications/mimeinfo.cache",
                         "[MIME Cache]\naudio/mpeg=removed.desktop;cached.desktop;fakeplay.desktop;\n");
  EXPECT_EQ(Mp3AssociationIds(), (QStringList{"fakeplay.desktop", "kde-sub.desktop", "cached.desktop"}));
  // ShellVerbs puts "open" before the association ids.
  EXPECT_EQ(ShellVerbs(), (QStringList{"open", "fakeplay.desktop", "kde-sub.desktop", "cached.desktop"}));
  EXPECT_EQ(DesktopEntryPath("kde-sub.desktop"), apps + "/kde/sub.desktop");
}

// With no association files at all, not even "open" is offered.
TEST_F(XdgTest, NoAssociationNoVerbs) { EXPECT_TRUE(ShellVerbs().isEmpty()); }

// The Exec text in the file is a\\$b. The first unescaping gives a\$b, and inside quotes \$ gives
// a literal $, hence a$b. %c becomes the Name, %i becomes --icon plus the Icon value, and %U
// receives the single file.
TEST_F(XdgTest, ExecLineFieldCodes) {
  entry(apps + "/a.desktop", "\"/opt/my player\" --name %c --x \"a\\\\$b\" %i %U", "Icon=ic\n");
  entry(apps + "/b.desktop", "play --enqueue");
  entry(apps + "/c.desktop", "play --file=%f %%");
  QString program;
  QStringList args;
  const QString f = "/m/it's $(x).mp3";
  ASSERT_TRUE(DesktopEntryCommand(apps + "/a.desktop", f, &program, &args));
  EXPECT_EQ(program, "/opt/my player");
  EXPECT_EQ(args, (QStringList{"--name", "Fake", "--x", "a$b", "--icon", "ic", f}));
  ASSERT_TRUE(DesktopEntryCommand(apps + "/b.desktop", f, &program, &args));
  EXPECT_EQ(args, (QStringList{"--enqueue", f}));  // no field code: the file goes last
  ASSERT_TRUE(DesktopEntryCommand(apps + "/c.desktop", f, &program, &args));
  // %% becomes a single literal %.
  EXPECT_EQ(args, (QStringList{"--file=" + f, "%"}));
}

// PlayerShell is stored with a capital F, yet it selects fakeplay.desktop, so the id is matched
// without regard to case. Even with %U, each file gets its own start.
TEST_F(XdgTest, PlayThroughAnAssociatedEntry) {
  const QString logs = root + "/logs";
  const QString player = makeFakePlayer(root + "/bin dir", logs);
  entry(apps + "/fakeplay.desktop", "\"" + player.toUtf8() + "\" --enqueue %U");
  testsupport::writeFile(root + "/config/mimeapps.list", "[Default Applications]\naudio/mpeg=fakeplay.desktop\n");
  setParameter("DefaultPlayer", "1", 4);
  setParameter("PlayerShell", "Fakeplay.desktop");  // as the options window stores it
  const QStringList files = {root + "/" + kNames[0], root + "/" + kNames[2]};
  PlayFiles(files);
  QList<QStringList> expected = {{"--enqueue", files[0]}, {"--enqueue", files[1]}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(waitForStarts(logs, 2), expected);
}

// The helper builds rows named f0, f1, … selected where the flag is non-zero. ChooseKeptRow
// returns the first unselected row after the given index. If there is none, it searches from the
// top, and it returns -1 when every row is selected.
TEST(Delete, KeptRow) {
  auto rows = [](std::initializer_list<int> sel) {
    std::vector<DeleteRow> r;
    for (int s : sel) r.push_back({"f" + QString::number(r.size()), "", s != 0});
    return r;
  };
  EXPECT_EQ(ChooseKeptRow(rows({0, 1, 1, 0}), 1), 3);
  EXPECT_EQ(ChooseKeptRow(rows({0, 1, 1, 1}), 1), 0);  // nothing below: from the top
  EXPECT_EQ(ChooseKeptRow(rows({1, 1, 1}), 0), -1);
}

// The first run answers Cancel and must delete nothing. The second answers OK twice, once for the
// question and once for the access-denied message. Row 2 is read-only and stays, so only rows 1
// and 3 reach the removal hook. Row 3 has a pending rename, so its origFileName is the file
// deleted. The unselected row with the same name in sub is untouched.
TEST(Delete, DiskNamesReadOnlyRefusedOnlySelectedRows) {
  const QString dir = testsupport::makeTempDir("del");
  QDir().mkpath(dir + "/sub");
  auto make = [&](const QString& p) { testsupport::writeFile(p, "ID3"); return p; };
  std::vector<DeleteRow> rows = {
      {make(dir + "/keep.mp3"), "", false},
      {make(dir + "/a.mp3"), "", true},
      {make(dir + "/readonly.mp3"), "", true},
      {dir + "/new name.mp3", make(dir + "/old name.mp3"), true},  // rename pending
      {make(dir + "/sub/a.mp3"), "", false},                        // same name elsewhere, unselected
  };
  ASSERT_TRUE(platform::files::setReadOnly(rows[2].fileName, true));

  ScriptedDialogs dialogs;
  dialogs.answerMessage(platform::kIdCancel);
  std::vector<int> removed;
  // The second hook receives the index of each row whose file was removed.
  DeleteHooks hooks{[](bool) {}, [&](int i) { removed.push_back(i); }};
  QString kept;
  EXPECT_FALSE(MenuDeleteFiles(nullptr, rows, 0, 3, hooks, &kept));
  EXPECT_TRUE(QFile::exists(rows[1].fileName));

  dialogs.answerMessage(platform::kIdOk);
  dialogs.answerMessage(platform::kIdOk);
  ASSERT_TRUE(MenuDeleteFiles(nullptr, rows, 1, 3, hooks, &kept));
  // Row 4 is the first unselected row after row 1, matching ChooseKeptRow.
  EXPECT_EQ(kept, rows[4].fileName);
  EXPECT_EQ(removed, (std::vector<int>{1, 3}));
  EXPECT_TRUE(QFile::exists(rows[0].fileName));
  EXPECT_FALSE(QFile::exists(rows[1].fileName));
  EXPECT_TRUE(QFile::exists(rows[2].fileName));
  EXPECT_FALSE(QFile::exists(rows[3].origFileName));
  EXPECT_TRUE(QFile::exists(rows[4].fileName));
  ASSERT_EQ(dialogs.messages.size(), 3u);
  EXPECT_EQ(dialogs.messages[1].style, 33);
  EXPECT_EQ(dialogs.messages[2].title, "Access denied!");
  EXPECT_TRUE(dialogs.messages[2].prompt.contains(rows[2].fileName));
}

}  // namespace
