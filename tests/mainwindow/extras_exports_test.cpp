// The HTML list, the M3U playlist and the hand-over to the partner scanner.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "mainwindow/Exports.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "services/clsRegistry.h"
#include "services/modBase.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::ScriptedDialogs;

// Awkward names: blanks, quotes, a command substitution, characters beyond Latin-1.
const QStringList kNames = {
    QStringLiteral("with blank.mp3"),
    QStringLiteral("it's \"quoted\".mp3"),
    QStringLiteral("$(touch PWNED) `id`.mp3"),
    QStringLiteral("Ünïcødé € 日本.mp3"),
};

// Builds a real MP3 for tests that hand files to a decoder. Python writes a mono 16-bit WAV of
// 4410 frames at 22050 Hz (0.2 s of a sine tone), then the lame encoder turns it into tone.mp3 in
// the same folder. Both steps use EXPECT, so the path is returned even when a tool fails, and the
// later ffprobe checks report the problem.
QString makeMp3(const QString& folder) {
  const QString wav = folder + QStringLiteral("/tone.wav");
  const auto py = testsupport::python(QStringLiteral(
      "import sys, wave, struct, math\n"
      "w = wave.open(sys.argv[1], 'wb'); w.setnchannels(1); w.setsampwidth(2); w.setframerate(22050)\n"
      "w.writeframes(b''.join(struct.pack('<h', int(8000*math.sin(i/10))) for i in range(4410))); w.close()\n"),
      {wav});
  EXPECT_EQ(py.exitCode, 0) << py.err.constData();
  const QString mp3 = folder + QStringLiteral("/tone.mp3");
  const auto r = testsupport::run(QStringLiteral("lame"), {QStringLiteral("--quiet"), wav, mp3});
  EXPECT_EQ(r.exitCode, 0) << r.err.constData();
  return mp3;
}

// The exported file is parsed back by Python's HTML parser, so any escaping must decode to the
// original texts. Columns come out ordered by their number, not by their place in the list:
// Filename 2, Title 1 and Artist 3 give the header Title, Filename, Artist. Each data row is
// reordered the same way.
TEST(HtmlList, ParsesBackToTheSameTextsInDisplayOrder) {
  const QString folder = testsupport::makeTempDir(QStringLiteral("html"));
  // CurrentFolder is a shared global that the export puts into the h1 heading. The < & > in it
  // check that the heading is escaped like the cells.
  CurrentFolder = QStringLiteral("/music/Ünïcødé € 日本 <&>");
  QList<ExportColumn> cols = {{"Filename", 2}, {"Title", 1}, {"Artist", 3}};
  const QList<QStringList> rows = {
      {kNames[3], "Rock & <Roll>", "Beyoncé"},
      {kNames[2], "a > b", "😀 emoji"},
  };
  ScriptedDialogs dialogs;
  dialogs.answerFile(folder);
  // Because the old file is overwritten without a question, the messages list must stay empty.
  testsupport::writeFile(folder + "/Orvelle-List.htm", "old content");  // replaced without asking
  CreateHtmlList(nullptr, cols, rows);
  EXPECT_TRUE(dialogs.messages.empty());
  ASSERT_EQ(dialogs.files.size(), 1u);

  const QByteArray html = testsupport::readFile(folder + "/Orvelle-List.htm");
  // A wide encoding such as UTF-16 would put NUL bytes into the file, so their absence rules it
  // out.
  for (char c : html) ASSERT_TRUE(c != '\0');
  EXPECT_TRUE(html.startsWith("<html>\r\n<head>\r\n"));
  // The file is decoded as ISO-8859-1, so the emoji and CJK texts can only come back intact if the
  // writer emitted them as character references. convert_charrefs=True turns those back into text,
  // and handle_data gathers the cell and heading texts.
  const auto r = testsupport::python(QStringLiteral(
      "import sys, json\n"
      "from html.parser import HTMLParser\n"
      "class P(HTMLParser):\n"
      "    def __init__(s):\n"
      "        super().__init__(convert_charrefs=True); s.rows=[]; s.cell=None; s.h1=None; s.inh1=False\n"
      "    def handle_starttag(s, t, a):\n"
      "        if t=='tr': s.rows.append([])\n"
      "        if t=='td': s.cell=''\n"
      "        if t=='h1': s.inh1=True; s.h1=''\n"
      "    def handle_endtag(s, t):\n"
      "        if t=='td': s.rows[-1].append(s.cell); s.cell=None\n"
      "        if t=='h1': s.inh1=False\n"
      "    def handle_data(s, d):\n"
      "        if s.cell is not None: s.cell+=d\n"
      "        if s.inh1: s.h1+=d\n"
      "p=P(); p.feed(open(sys.argv[1], encoding='iso-8859-1', newline='').read())\n"
      "print(json.dumps({'h1': p.h1, 'rows': p.rows}))\n"),
      {folder + "/Orvelle-List.htm"});
  ASSERT_EQ(r.exitCode, 0) << r.err.constData();
  const QJsonObject parsed = QJsonDocument::fromJson(r.out).object();
  EXPECT_EQ(parsed["h1"].toString(), "MP3-Files in '" + CurrentFolder + "'");
  const QJsonArray prow = parsed["rows"].toArray();
  // One tr for the header plus one for each of the two data rows.
  ASSERT_EQ(prow.size(), 3);
  EXPECT_EQ(prow[0].toArray(), (QJsonArray{"Title", "Filename", "Artist"}));
  EXPECT_EQ(prow[1].toArray(), (QJsonArray{"Rock & <Roll>", kNames[3], "Beyoncé"}));
  EXPECT_EQ(prow[2].toArray(), (QJsonArray{"a > b", kNames[2], "😀 emoji"}));
}

// An empty answer from the picker means Cancel and ends silently. A folder where the file cannot
// be created gives exactly one message.
TEST(HtmlList, CancelAndUnwritableFolder) {
  ScriptedDialogs dialogs;
  dialogs.answerFile(QString());  // cancel in the picker
  CreateHtmlList(nullptr, {{"Filename", 1}}, {});
  EXPECT_TRUE(dialogs.messages.empty());
  dialogs.answerFile(QStringLiteral("/proc"));  // a folder nobody can write to, root included
  CreateHtmlList(nullptr, {{"Filename", 1}}, {});
  // Only the second call may add a message, so a count of 1 also shows that the cancelled call
  // added none.
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].prompt, "List could not be created");
  EXPECT_EQ(dialogs.messages[0].style, 48);
}

// Four copies of one real MP3 carry the awkward names. Each playlist line is passed to ffprobe as
// a single argument, so every line must be the exact path bytes, with no quoting added.
TEST(M3U, EveryLineOpensInFfprobe) {
  const QString folder = testsupport::makeTempDir(QStringLiteral("m3u"));
  const QString tone = makeMp3(folder);
  QStringList paths;
  for (const QString& n : kNames) {
    const QString p = folder + "/" + n;
    ASSERT_TRUE(QFile::copy(tone, p));
    paths << p;
  }
  ScriptedDialogs dialogs;
  dialogs.answerFile(folder);
  // The name typed into the input box gets ".m3u" appended even though it already ends in it,
  // which is why the file read below is party.m3u.m3u.
  dialogs.answerInput(QStringLiteral("party.m3u"));
  CreateM3UList(nullptr, paths);
  EXPECT_TRUE(dialogs.messages.empty());
  const QByteArray m3u = testsupport::readFile(folder + "/party.m3u.m3u");
  ASSERT_TRUE(m3u.endsWith("\r\n"));
  // chopped(2) drops the final CRLF before splitting on LF, and each line's trailing CR is removed
  // in the loop. The line count must equal the path count, so no header or blank lines are
  // written.
  const QList<QByteArray> lines = m3u.chopped(2).split('\n');
  ASSERT_EQ(lines.size(), paths.size());
  for (QByteArray l : lines) {
    if (l.endsWith('\r')) l.chop(1);
    // decodeName reverses the local 8-bit encoding that Qt uses for file names, giving back the
    // QString path.
    const QString path = QFile::decodeName(l);
    const auto r = testsupport::run(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=format_name", "-of", "csv=p=0", path});
    EXPECT_EQ(r.exitCode, 0) << path.toStdString() << r.err.constData();
    EXPECT_EQ(r.out.trimmed(), "mp3");
  }
  // The third name holds a command substitution. PWNED would appear in the working folder only if
  // a shell had evaluated that name at some point.
  EXPECT_FALSE(QFile::exists(QDir::currentPath() + "/PWNED"));

  // A name that would leave the chosen folder is refused; Cancel writes nothing.
  dialogs.answerFile(folder);
  // A relative name that climbs out of the chosen folder is refused with the same message as a
  // failed write.
  dialogs.answerInput(QStringLiteral("../escape"));
  CreateM3UList(nullptr, paths);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].prompt, "List could not be created");
  dialogs.answerFile(folder);
  dialogs.answerInput(std::nullopt);
  CreateM3UList(nullptr, paths);
  // A single .m3u file in the folder shows that neither the refused name nor the cancelled input
  // (nullopt) wrote a file.
  EXPECT_EQ(QDir(folder).entryList({"*.m3u"}).size(), 1);
}

// Fixture around the scanner hand-over. It points TMPDIR at a private folder so the list file
// written by the hand-over can be found and checked for removal afterwards. It installs a fake
// scanner script in a folder whose name has a blank and a substitution, and it prepares the paths
// of the four awkward names.
class ScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work = testsupport::makeTempDir(QStringLiteral("scan"));
    tmp = work + "/tmp";
    QDir().mkpath(tmp);
    oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp.toLocal8Bit());
    // The scanner itself lives in a folder with a blank and a substitution in its name.
    QDir().mkpath(work + "/Scan ner $(x)");
    scanner = work + "/Scan ner $(x)/KvScan";
    log = work + "/args.log";
    // The script writes each argument followed by a NUL into args.log, so arguments with blanks or
    // quotes stay separable. It copies the file named by its first argument to args.log.list
    // before the caller can delete it.
    testsupport::writeFile(scanner,
        "#!/bin/sh\n"
        "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"" + log.toUtf8() + "\"\n"
        "cat \"$1\" > \"" + log.toUtf8() + ".list\"\n");
    QFile::setPermissions(scanner, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const QString& n : kNames) files << work + "/" + n;
    // Each test registers its own scanner; the registry outlives a test.
    platform::reg::deleteValue("HKEY_LOCAL_MACHINE", "SOFTWARE\\Tovrik\\Cantora\\1.0\\Applications\\KvScan", "Path");
    platform::reg::deleteValue("HKEY_LOCAL_MACHINE", "Software\\Quenmark\\Brivella\\2.0\\Applications\\KvScan", "Path");
  }
  void TearDown() override { qputenv("TMPDIR", oldTmp); }
  // Splits the log on NUL and drops empty pieces; this removes the piece after the final NUL.
  QStringList loggedArgs() const {
    QStringList out;
    for (const QByteArray& a : testsupport::readFile(log).split('\0'))
      if (!a.isEmpty()) out << QString::fromUtf8(a);
    return out;
  }
  QString work, tmp, scanner, log;
  QByteArray oldTmp;
  QStringList files;
};

// The scanner must get exactly two arguments: a list file in TMPDIR whose name starts with "ID3",
// then "/dialog". The list's content must equal BuildPathList(files), and the list file must be
// gone once HandOverToScanner returns 0.
TEST_F(ScannerTest, ThreeArgumentsNoShellListFileDeleted) {
  ASSERT_TRUE(clsRegistry::Set("HKLM\\SOFTWARE\\Tovrik\\Cantora\\1.0\\Applications\\KvScan\\Path", scanner));
  bool found = false;
  EXPECT_EQ(FindScannerPath(&found), scanner);
  EXPECT_TRUE(found);
  EXPECT_EQ(HandOverToScanner(scanner, files), 0);
  const QStringList args = loggedArgs();
  ASSERT_EQ(args.size(), 2);
  EXPECT_TRUE(QFileInfo(args[0]).fileName().startsWith("ID3"));
  EXPECT_EQ(QFileInfo(args[0]).absolutePath(), tmp);
  EXPECT_EQ(args[1], "/dialog");
  EXPECT_EQ(testsupport::readFile(log + ".list"), BuildPathList(files));
  EXPECT_FALSE(QFile::exists(args[0]));
  EXPECT_TRUE(QDir(tmp).entryList(QDir::Files).isEmpty());
  EXPECT_FALSE(QFile::exists(work + "/PWNED"));
  EXPECT_FALSE(QFile::exists(QDir::currentPath() + "/PWNED"));
}

TEST_F(ScannerTest, StopsWhenAskedToAndFallsBackToTheSecondPartnerValue) {
  // The second partner value is used when the first is missing.
  ASSERT_TRUE(clsRegistry::Set("HKLM\\Software\\Quenmark\\Brivella\\2.0\\Applications\\KvScan\\Path", scanner));
  int asked = 0;
  // The first callback is the save question. Returning false stops the hand-over before the
  // scanner runs, so no log file exists.
  AddToDatabase([&] { ++asked; return false; }, [&] { return files; });
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(QFile::exists(log));
  // The paths are taken after the question (a save may have renamed files).
  QStringList current = files;
  // The question callback changes `current`, and the scanner receives the changed list. This shows
  // the paths callback runs only after the question has been answered.
  AddToDatabase([&] { current = {work + "/renamed.mp3"}; return true; }, [&] { return current; });
  EXPECT_EQ(testsupport::readFile(log + ".list"), BuildPathList({work + "/renamed.mp3"}));
  EXPECT_TRUE(ScannerSaveQuestion().startsWith("Changes have not been saved yet! You have to save them first,\r\n"));
  // No scanner: nothing starts, the list file is still removed.
  EXPECT_EQ(HandOverToScanner(QString(), files), -1);
  EXPECT_TRUE(QDir(tmp).entryList(QDir::Files).isEmpty());
}

}  // namespace
