// The main window's list interaction, search, exports, scanner hand-over,
// play, delete, folder rename and options, driven through its own handlers
// and menu entries offscreen, on files whose names hold blanks, quotes and
// command substitutions.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "mainwindow/frmMain.h"
#include "mainwindow/frmOptions.h"
#include "mainwindow/frmSearch.h"
#include "mainwindow_support.h"
#include "platform/registry.h"
#include "services/clsCommandLine.h"
#include "services/clsRegistry.h"
#include "services/modBase.h"
#include "tagmodel/MP3.h"
#include "tagmodel/MP3s.h"
#include "testsupport.h"

namespace {

// Names that break anything that goes through a shell or quotes by hand.
const QStringList kAwkward = {
    QStringLiteral("with blank"),
    QStringLiteral("it's \"quoted\""),
    QStringLiteral("$(touch PWNED) `touch PWNED2`"),
    QStringLiteral("Ünï € 日本 <&>"),
};

// Fails the current test at once when chmod returns nonzero, so a later step never runs against a
// file whose mode was not changed. ASSERT only leaves this helper, not its caller.
void chmodFile(const QString& path, mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0); }

// Works on the fixture's folder_, which holds a.mp3, b.mp3 and c.mp3. Start() lists that folder
// through the /P= command-line switch, so every test sees its rows from the first call on.
class InteractionTest : public mwtest::MainWindowFixture {
 protected:
  // Copies of a plain MP3 under the awkward names.
  QStringList AddAwkwardFiles() {
    // Returns the full paths in kAwkward order, so an index into the result and into kAwkward
    // names the same file.
    QStringList paths;
    for (const QString& n : kAwkward) {
      const QString p = folder_ + QLatin1Char('/') + n + QStringLiteral(".mp3");
      // Uses EXPECT rather than ASSERT so that a failed copy is reported and the path is still
      // returned.
      EXPECT_TRUE(QFile::copy(mwtest::BaseMp3(), p));
      paths << p;
    }
    return paths;
  }
  // The folder follows /P= with no quoting, even when it contains blanks.
  frmMain* Start() { return MainWindowFixture::Start(QStringLiteral("/P=") + folder_); }
  static QStringList RowTexts(frmMain* f) {
    QStringList out;
    // List rows are 1-based, running from 1 through Count().
    for (int i = 1; i <= f->FileList->Count(); ++i) out << f->FileList->ListItems(i).Text();
    return out;
  }
  // The selected row `index` becomes the one being edited.
  static void SelectOnly(frmMain* f, int index) {
    // Clearing first matters: without it, rows selected earlier would stay selected next to the
    // new one.
    f->FileList->Model()->ClearSelection();
    f->FileList->ListItems(index).SetSelected(true);
    // Makes the row current as well as selected, so SelectedItem() and the label-edit handlers
    // work on it.
    f->FileList->Model()->SetCurrent(index);
  }
  // The name of each selected row's file on disk, in list order.
  static QStringList SelectedDiskNames(frmMain* f) {
    QStringList out;
    for (int i = 1; i <= f->FileList->Count(); ++i) {
      ListItem row = f->FileList->ListItems(i);
      if (!row.Selected()) continue;
      // A pending rename leaves MP3File_OrigFileName set to the name still on disk. Without one it
      // is empty, and MP3File_FileName is the disk name. For example, a row renamed from a to "new
      // b" but not saved yields folder_/a.mp3.
      MP3* m = RowObject(row);
      out << (m->MP3File_OrigFileName().isEmpty() ? m->MP3File_FileName() : m->MP3File_OrigFileName());
    }
    return out;
  }
};

// A program that writes its arguments, NUL-separated, into a new file of `logDir` per start.
QString MakeLoggingProgram(const QString& folder, const QString& logDir, bool copyFirstArgument = false) {
  // Creates both folders so the script can be written and its log files created, even when the
  // folder name holds quotes or $(...).
  QDir().mkpath(folder);
  QDir().mkpath(logDir);
  const QString script = folder + QStringLiteral("/prog");
  // $$ is the shell's process id, so each start writes its own file and parallel starts do not
  // overwrite each other. Each argument is written verbatim, followed by a NUL byte, so blanks and
  // quotes survive unchanged.
  QByteArray body = "#!/bin/sh\nout=\"" + QFile::encodeName(logDir) + "/$$\"\n"
                    "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.tmp\"\n";
  // With copyFirstArgument, the file named by the first argument is copied while the program runs.
  // This keeps its contents even if the caller deletes that file once the program ends.
  if (copyFirstArgument) body += "cat \"$1\" > \"$out.list\"\n";
  // The log appears under its .log name only through the final mv, so a reader that finds a .log
  // file sees it complete.
  body += "mv \"$out.tmp\" \"$out.log\"\n";
  testsupport::writeFile(script, body);
  // Without the owner's execute bit the program could not be started.
  QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return script;
}

// The argument lists of the starts logged so far (waits for `count` of them).
QList<QStringList> LoggedStarts(const QString& logDir, int count) {
  QElapsedTimer t;
  t.start();
  while (QDir(logDir).entryList({QStringLiteral("*.log")}).size() < count && t.elapsed() < 20000) QThread::msleep(20);
  QList<QStringList> out;
  for (const QString& f : QDir(logDir).entryList({QStringLiteral("*.log")})) {
    QStringList args;
    // Each argument ends in a NUL, so the split leaves one empty trailing element. For example,
    // "--Enqueue\0/x.mp3\0" splits into "--Enqueue", "/x.mp3" and "".
    for (const QByteArray& a : testsupport::readFile(logDir + QLatin1Char('/') + f).split('\0')) args << QString::fromUtf8(a);
    // Drops that trailing empty element. A start with no arguments gives an empty file, which
    // splits into a single "" and so becomes an empty list.
    args.removeLast();
    out << args;
  }
  return out;
}

// Five rows, with track texts chosen so that a plain text sort and a numeric sort give different
// orders.
TEST_F(InteractionTest, HeaderClicksSortTracksNumericallyAndMoveTheArrow) {
  for (const char* n : {"e", "f"}) QFile::copy(mwtest::BaseMp3(), folder_ + QLatin1Char('/') + QLatin1String(n) + QStringLiteral(".mp3"));
  frmMain* f = Start();
  ASSERT_EQ(RowTexts(f), QStringList({"a", "b", "c", "e", "f"}));
  // Track values in row order a, b, c, e, f.
  const QStringList tracks = {"10", "2", "1/12", "-3", ""};
  for (int i = 1; i <= 5; ++i) f->FileList->ListItems(i).SetSubItems(col::Track, tracks[i - 1]);
  f->FileList->ListItems(RowOf(f, QStringLiteral("b"))).SetSelected(true);
  auto trackColumn = [&] {
    QStringList out;
    for (int i = 1; i <= 5; ++i) out << f->FileList->ListItems(i).SubItems(col::Track);
    return out;
  };
  ListModel* model = f->FileList->Model();

  Q_EMIT f->FileList->ColumnClick(9);  // the header click reaches FileList_ColumnClick
  // Expected ascending numeric order: the empty track first, then -3, then 1/12 counted as 1, then
  // 2, then 10. As text, "10" would come before "2".
  EXPECT_EQ(trackColumn(), QStringList({"", "-3", "1/12", "2", "10"}));
  EXPECT_EQ(RowTexts(f), QStringList({"f", "e", "c", "b", "a"}));
  // Only the sorted column shows an arrow image, 0 after the first click. Another column reads -1.
  EXPECT_EQ(model->HeaderImage(9), 0);
  EXPECT_EQ(model->HeaderImage(1), -1);
  EXPECT_TRUE(model->HeaderTextRightAligned(9));
  // b moved from row 2 to row 4; checking it through RowOf shows the selection followed the row
  // rather than the position.
  EXPECT_TRUE(f->FileList->ListItems(RowOf(f, QStringLiteral("b"))).Selected());  // the selection stays with its row
  for (int i = 1; i <= 5; ++i) {  // every row still names its own file
    ListItem row = f->FileList->ListItems(i);
    // Checks that sorting moved each MP3 object together with its row text, not only the cells.
    EXPECT_EQ(RowObject(row)->MP3File_FileName(), folder_ + QLatin1Char('/') + row.Text() + QStringLiteral(".mp3"));
  }

  Q_EMIT f->FileList->ColumnClick(9);
  // A second click on the same column reverses the order and switches the image to 1.
  EXPECT_EQ(trackColumn(), QStringList({"10", "2", "1/12", "-3", ""}));
  EXPECT_EQ(model->HeaderImage(9), 1);

  // Calls the handler directly instead of emitting the signal. Switching to column 1 moves the
  // arrow there and clears it from column 9.
  f->FileList_ColumnClick(1);
  EXPECT_EQ(RowTexts(f), QStringList({"a", "b", "c", "e", "f"}));
  EXPECT_EQ(model->HeaderImage(1), 0);
  EXPECT_EQ(model->HeaderImage(9), -1);
}

TEST_F(InteractionTest, QuickRenameRefusesDuplicatesCleansNamesAndSavesTheRename) {
  frmMain* f = Start();
  const QString a = folder_ + QStringLiteral("/a.mp3");
  SelectOnly(f, RowOf(f, QStringLiteral("a")));
  MP3* m = RowObject(f->FileList->SelectedItem());

  struct Case {
    QString typed;
    bool cancel;
    QString shown;    // what the row shows afterwards
    QString newName;  // MP3File_FileName afterwards, relative to the folder
    QString title;    // message shown, "" for none
  } cases[] = {
      {"B", true, "a", "a.mp3", "Could not rename"},  // another listed file, other case
      {"", true, "a", "a.mp3", ""},                   // empty or cancelled: nothing
      {"x?y", false, "x_y", "x_y.mp3", "Wrong character"},
      {"z", false, "z", "z.mp3", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    const size_t before = dialogs_.messages.size();
    bool cancel = false;
    QString text = c.typed;
    // The handler may set cancel or rewrite text. The row text is then set only when the edit was
    // not cancelled and the text is not empty.
    f->FileList_AfterLabelEdit(cancel, text);
    if (!cancel && !text.isEmpty()) f->FileList->SelectedItem().SetText(text);  // as the list does
    EXPECT_EQ(cancel, c.cancel);
    EXPECT_EQ(f->FileList->SelectedItem().Text(), c.shown);
    EXPECT_EQ(m->MP3File_FileName(), folder_ + QLatin1Char('/') + c.newName);
    if (c.title.isEmpty()) {
      EXPECT_EQ(dialogs_.messages.size(), before);
    } else {
      ASSERT_EQ(dialogs_.messages.size(), before + 1);
      EXPECT_EQ(dialogs_.messages.back().title, c.title);
      EXPECT_EQ(dialogs_.messages.back().style, 48);
    }
  }
  // The first message belongs to the refused "B" and names the file being renamed, a.mp3, with
  // bare CR line breaks.
  EXPECT_EQ(dialogs_.messages[0].prompt, QStringLiteral("File: ") + a + QStringLiteral("\rcould not be renamed. Filename is already used."));
  // Panel 4 reflects the last accepted name, "z", which is one character long.
  EXPECT_EQ(f->PanelText(4), QStringLiteral("Length of filename: 1 char."));
  // Renamed twice before saving: the name on disk is still the first one.
  EXPECT_EQ(m->MP3File_OrigFileName(), a);
  EXPECT_EQ(f->FileList->SelectedItem().SubItems(col::Changed), QStringLiteral("Y"));
  // Saving renames the file on disk and clears the row's changed mark.
  f->submnuSave_Click();
  EXPECT_FALSE(QFile::exists(a));
  EXPECT_TRUE(QFile::exists(folder_ + QStringLiteral("/z.mp3")));
  EXPECT_FALSE(f->HasUnsavedChanges());
}

TEST_F(InteractionTest, QuickEditingChainsDownToTheLastRow) {
  frmMain* f = Start();
  // Triggering the menu entry toggles quick edit on. A later trigger toggles it off again.
  f->submnuQuickEdit->trigger();
  ASSERT_TRUE(f->submnuQuickEdit->isChecked());
  SelectOnly(f, 1);
  bool cancel = false;
  QString empty;
  // Finishing an edit on row 1, even an empty one, opens the editor on row 2 once the queued event
  // has run.
  f->FileList_AfterLabelEdit(cancel, empty);  // also a cancelled edit goes on
  QApplication::processEvents();
  EXPECT_TRUE(f->FileList->IsEditing());
  EXPECT_EQ(f->FileList->SelectedItem().Index(), 2);
  // Leave the chain: switch it off and press Escape in the editor.
  f->submnuQuickEdit->trigger();
  // The row's editor, found as the list's open line editor (under a window
  // system the focus may be elsewhere).
  QLineEdit* editor = nullptr;
  // The last visible QLineEdit under the list is taken as the open row editor.
  for (QLineEdit* e : f->FileList->findChildren<QLineEdit*>())
    if (e->isVisible()) editor = e;
  ASSERT_NE(editor, nullptr);
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(editor, &esc);
  QApplication::processEvents();
  EXPECT_FALSE(f->FileList->IsEditing());
  // Escape cancels the edit, so no rename is pending.
  EXPECT_FALSE(f->HasUnsavedChanges());
  // The last row starts no further edit.
  f->submnuQuickEdit->trigger();
  // On the last row there is no following row, so the chain stops there.
  SelectOnly(f, f->FileList->Count());
  f->FileList_AfterLabelEdit(cancel, empty);
  QApplication::processEvents();
  EXPECT_FALSE(f->FileList->IsEditing());
}

TEST_F(InteractionTest, SearchSelectsAndGroupsRowsOfTheMainList) {
  frmMain* f = Start();
  f->submnuSearch->trigger();
  frmSearch* s = frmSearch::Instance();
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->isVisible());
  EXPECT_TRUE(f->Enabled());  // the search leaves the main window usable
  // With fragment matching off and the filename option chosen, "C" is expected to match only
  // c.mp3, the one row counted in both the main window's panel and the search window.
  s->chkFrags->setChecked(false);
  s->optFilename->setChecked(true);
  s->Search->setText(QStringLiteral("C"));
  s->btnSearch->click();
  EXPECT_EQ(GetSelectedCount(f->FileList), 1);
  EXPECT_TRUE(f->FileList->ListItems(RowOf(f, QStringLiteral("c"))).Selected());
  EXPECT_EQ(f->PanelText(2), QStringLiteral("Selected MP3s:  1"));
  EXPECT_EQ(s->Found->text(), QStringLiteral("Matches found:  1"));
  // Grouping moves the selected rows to the top, keeping the other rows in their previous order:
  // c, then a, b.
  s->btnGroup->click();
  EXPECT_EQ(RowTexts(f), QStringList({"c", "a", "b"}));
  EXPECT_EQ(f->FileList->ListItems(1).Selected(), true);
  // The main window's closing unloads the search window.
  EXPECT_TRUE(f->close());
  QApplication::processEvents();
  // frmSearch::Instance() returns null after the close, which shows the search window was
  // destroyed along with the main window.
  EXPECT_EQ(frmSearch::Instance(), nullptr);
}

TEST_F(InteractionTest, HtmlListOfTheSelectionReadsBackInPython) {
  AddAwkwardFiles();
  frmMain* f = Start();
  // Moves header 4 to visual position 1, so the export has to follow the visual column order
  // rather than the model's column order.
  f->FileList->ColumnHeaders(4).SetPosition(1);  // "Title" dragged to the left edge
  for (const QString& n : kAwkward) f->FileList->ListItems(RowOf(f, n)).SetSelected(true);
  // a is selected in addition to the four awkward names, so six rows are expected: one header row
  // and five data rows.
  f->FileList->ListItems(RowOf(f, QStringLiteral("a"))).SetSelected(true);
  const QString out = testsupport::makeTempDir(QStringLiteral("html out"));
  // Queues the folder that the next file dialog will return. The dialog's recorded start path is
  // checked afterwards.
  dialogs_.answerFile(out);
  f->submnuCreateHTML->trigger();
  ASSERT_EQ(dialogs_.files.size(), 1u);
  EXPECT_EQ(dialogs_.files[0].startPath, folder_);
  EXPECT_TRUE(dialogs_.messages.empty());

  // What the list shows, in display order.
  QList<int> order;  // 0-based columns left to right
  // logicalIndex maps each visual position to a 0-based model column. HeaderText and Cell use the
  // same index, with HeaderText taking it 1-based.
  for (int v = 0; v < kListColumns; ++v) order << f->FileList->header()->logicalIndex(v);
  ASSERT_EQ(order[0], col::Title);
  QJsonArray expected;
  QJsonArray head;
  for (int c : order) head.append(f->FileList->Model()->HeaderText(c + 1));
  expected.append(head);
  for (int i = 1; i <= f->FileList->Count(); ++i) {
    ListItem row = f->FileList->ListItems(i);
    if (!row.Selected()) continue;
    QJsonArray cells;
    // Expected cells come straight from the model in visual order, only for selected rows, in list
    // order.
    for (int c : order) cells.append(f->FileList->Model()->Cell(i, c));
    expected.append(cells);
  }
  ASSERT_EQ(expected.size(), 1 + kAwkward.size() + 1);

  // Python's HTML parser reads the export as ISO-8859-1 and turns character references back into
  // text, so escaped <, & and quotes must compare equal to the raw cell text. Only the h1 text and
  // the text inside td cells are kept. The parsed rows are then compared with `expected`.
  const testsupport::RunResult r = testsupport::run(mwtest::Python(), {QStringLiteral("-c"), QStringLiteral(R"(
import sys, json
from html.parser import HTMLParser
class P(HTMLParser):
    def __init__(s):
        super().__init__(convert_charrefs=True); s.rows=[]; s.cell=None; s.h1=""; s.inh1=False
    def handle_starttag(s, t, a):
        if t == "tr": s.rows.append([])
        if t == "td": s.cell = ""
        if t == "h1": s.inh1 = True
    def handle_endtag(s, t):
        if t == "td": s.rows[-1].append(s.cell); s.cell = None
        if t == "h1": s.inh1 = False
    def handle_data(s, d):
        if s.cell is not None: s.cell += d
        if s.inh1: s.h1 += d
p = P(); p.feed(open(sys.argv[1], encoding="iso-8859-1", newline="").read())
print(json.dumps({"h1": p.h1, "rows": p.rows}))
)"), out + QStringLiteral("/Orvelle-List.htm")});
  ASSERT_EQ(r.exitCode, 0) << r.err.constData();
  const QJsonObject parsed = QJsonDocument::fromJson(r.out).object();
  EXPECT_EQ(parsed[QStringLiteral("h1")].toString(), QStringLiteral("MP3-Files in '") + folder_ + QStringLiteral("'"));
  EXPECT_EQ(parsed[QStringLiteral("rows")].toArray(), expected);
}

TEST_F(InteractionTest, PlaylistLinesOpenInFfprobeAndNameAPendingRename) {
  const QStringList awkward = AddAwkwardFiles();
  frmMain* f = Start();
  // Selects every row: a, b, c and the four awkward files.
  f->submnuSelAll->trigger();
  const QString out = testsupport::makeTempDir(QStringLiteral("m3u out"));
  dialogs_.answerFile(out);
  // The playlist name holds double quotes, and the file is expected under exactly that name.
  dialogs_.answerInput(QStringLiteral("party \"mix\""));
  f->submnuCreateM3U->trigger();
  ASSERT_EQ(dialogs_.inputs.size(), 1u);
  EXPECT_EQ(dialogs_.inputs[0].prompt, QStringLiteral("Enter the name the playlist should have."));
  EXPECT_EQ(dialogs_.inputs[0].title, QStringLiteral("Playlist name"));
  const QByteArray m3u = testsupport::readFile(out + QStringLiteral("/party \"mix\".m3u"));
  QStringList lines;
  for (const QByteArray& l : m3u.split('\n'))
    if (!l.isEmpty()) lines << QFile::decodeName(l.endsWith('\r') ? l.chopped(1) : l);
  EXPECT_EQ(lines, SelectedDiskNames(f));
  EXPECT_EQ(lines.size(), 3 + awkward.size());
  for (const QString& path : lines) {
    // Each line is passed to ffprobe as a single argument, with no shell involved. Exit code 0 and
    // the "mp3" format show that the line names an existing MP3 file exactly.
    const auto p = testsupport::run(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=format_name", "-of", "csv=p=0", path});
    EXPECT_EQ(p.exitCode, 0) << path.toStdString() << p.err.constData();
    EXPECT_EQ(p.out.trimmed(), "mp3") << path.toStdString();
  }
  // No PWNED file in the working directory shows that no shell expanded a $(...) or backtick part
  // of a name.
  EXPECT_FALSE(QFile::exists(QDir::currentPath() + QStringLiteral("/PWNED")));

  // A rename not yet saved: the playlist names the new path.
  SelectOnly(f, RowOf(f, QStringLiteral("b")));
  bool cancel = false;
  QString typed = QStringLiteral("new b");
  // b now has a rename to "new b" pending, not saved. Unlike the play and scanner tests, the
  // playlist is expected to use the new name.
  f->FileList_AfterLabelEdit(cancel, typed);
  dialogs_.answerFile(out);
  dialogs_.answerInput(QStringLiteral("one"));
  f->submnuCreateM3U->trigger();
  // A single selected row gives one line, ended with CRLF.
  EXPECT_EQ(testsupport::readFile(out + QStringLiteral("/one.m3u")), QFile::encodeName(folder_ + QStringLiteral("/new b.mp3")) + "\r\n");
}

// The scanner registered machine-wide, as an administrator would: a REGEDIT4 hive file.
class ScannerHandOverTest : public InteractionTest {
 protected:
  void SetUp() override {
    // The base fixture's SetUp runs first, so folder_ and dialogs_ exist before anything here
    // depends on them.
    InteractionTest::SetUp();
    work_ = testsupport::makeTempDir(QStringLiteral("scan"));
    tmp_ = work_ + QStringLiteral("/tmp dir");
    QDir().mkpath(tmp_);
    oldTmp_ = qgetenv("TMPDIR");
    // TMPDIR points to a directory whose name has a blank, so the list file handed to the scanner
    // has a blank in its path. The previous value is kept for TearDown.
    qputenv("TMPDIR", QFile::encodeName(tmp_));
    logs_ = work_ + QStringLiteral("/logs");
    // The scanner lives in a folder named with quotes and $(...), and copies its list file as it
    // runs, because that file is deleted once the scanner ends.
    scanner_ = MakeLoggingProgram(work_ + QStringLiteral("/Cantora \"scan\" $(touch PWNED)"), logs_, true);
    // The machine-wide hive is written next to the current user's hive file, in the same
    // directory.
    const QString registryDir = QFileInfo(platform::reg::hiveFile(QStringLiteral("HKEY_CURRENT_USER"))).absolutePath();
    hive_ = registryDir + QStringLiteral("/HKEY_LOCAL_MACHINE.reg");
    QString escaped = scanner_;
    // A REGEDIT4 string value needs its backslashes and double quotes escaped. Backslashes are
    // doubled first, so the backslash added before each quote is not doubled again.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    testsupport::writeFile(hive_, "REGEDIT4\r\n\r\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tovrik\\Cantora\\1.0\\Applications\\KvScan]\r\n"
                                  "\"Path\"=\"" + escaped.toUtf8() + "\"\r\n");
  }
  void TearDown() override {
    // The base TearDown runs before the hive file is removed and TMPDIR is restored.
    InteractionTest::TearDown();
    QFile::remove(hive_);
    qputenv("TMPDIR", oldTmp_);
  }
  // Runs the menu entry and returns what the scanner got: its arguments and the list file's lines.
  std::pair<QStringList, QStringList> HandOver(frmMain* f) {
    // Clears the logs of earlier calls, so a single .log means exactly one start for this trigger.
    QDir(logs_).removeRecursively();
    QDir().mkpath(logs_);
    f->submnuAddDB->trigger();  // waits for the scanner
    const QStringList logs = QDir(logs_).entryList({QStringLiteral("*.log")});
    // Returns an empty pair when no .log exists, meaning the scanner was not started. Callers
    // check this through .first.isEmpty().
    if (logs.isEmpty()) return {};
    EXPECT_EQ(logs.size(), 1);
    QStringList args;
    for (const QByteArray& a : testsupport::readFile(logs_ + QLatin1Char('/') + logs[0]).split('\0')) args << QString::fromUtf8(a);
    args.removeLast();
    QString listName = logs[0];
    // The .list copy shares the .log file's base name, since both are built from the same $out
    // value.
    listName.replace(QStringLiteral(".log"), QStringLiteral(".list"));
    const QByteArray list = testsupport::readFile(logs_ + QLatin1Char('/') + listName);
    // A non-empty list must end with CRLF.
    EXPECT_TRUE(list.isEmpty() || list.endsWith("\r\n"));
    QStringList lines;
    for (const QByteArray& l : list.split('\n'))
      if (!l.isEmpty()) lines << QFile::decodeName(l.endsWith('\r') ? l.chopped(1) : l);
    return {args, lines};
  }
  QString work_, tmp_, logs_, scanner_, hive_;
  QByteArray oldTmp_;
};

TEST_F(ScannerHandOverTest, SelectionGoesToTheScannerAsThreeArgumentsAndUnsavedChangesComeFirst) {
  AddAwkwardFiles();
  frmMain* f = Start();
  EXPECT_TRUE(f->mnuKv->menuAction()->isVisible());
  EXPECT_EQ(f->mnuKv->title(), QStringLiteral("MP3-Cantora"));

  // Nothing selected: the selection check, nothing else.
  EXPECT_TRUE(HandOver(f).first.isEmpty());
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].prompt, QStringLiteral("Please select files to tag!"));

  f->submnuSelAll->trigger();
  auto [args, lines] = HandOver(f);
  EXPECT_EQ(dialogs_.messages.size(), 1u);  // nothing unsaved: no question
  ASSERT_EQ(args.size(), 2);
  // The first argument is the list file, created in the TMPDIR set in SetUp, with a name starting
  // with "ID3".
  EXPECT_EQ(QFileInfo(args[0]).absolutePath(), tmp_);
  EXPECT_TRUE(QFileInfo(args[0]).fileName().startsWith(QStringLiteral("ID3")));
  EXPECT_EQ(args[1], QStringLiteral("/dialog"));
  EXPECT_EQ(lines, SelectedDiskNames(f));
  EXPECT_EQ(lines.size(), 3 + kAwkward.size());
  // The list file no longer exists once the scanner has ended. Hidden files are included in this
  // check.
  EXPECT_TRUE(QDir(tmp_).entryList(QDir::Files | QDir::Hidden).isEmpty());  // the list file is gone
  EXPECT_FALSE(QFile::exists(QDir::currentPath() + QStringLiteral("/PWNED")));
  EXPECT_FALSE(QFile::exists(work_ + QStringLiteral("/PWNED")));

  // An unsaved rename of a, on a file that cannot be written.
  const QString a = folder_ + QStringLiteral("/a.mp3");
  SelectOnly(f, RowOf(f, QStringLiteral("a")));
  bool cancel = false;
  QString typed = QStringLiteral("renamed a");
  f->FileList_AfterLabelEdit(cancel, typed);
  f->FileList->SelectedItem().SetText(typed);
  f->submnuSelAll->trigger();
  // a.mp3 is made read-only so that saving the pending rename fails. The next steps rely on that
  // failure.
  chmodFile(a, 0444);
  const QString renamed = folder_ + QStringLiteral("/renamed a.mp3");

  // Each queued answer is used by the save question of the next HandOver.
  dialogs_.answerMessage(platform::kIdCancel);
  EXPECT_TRUE(HandOver(f).first.isEmpty());
  EXPECT_EQ(dialogs_.messages.back().title, QStringLiteral("Save changes?"));
  EXPECT_EQ(dialogs_.messages.back().style, 35);
  EXPECT_TRUE(dialogs_.messages.back().prompt.startsWith(QStringLiteral("Changes have not been saved yet! You have to save them first,\r\n")));

  // Yes, but the file still cannot be saved: the scanner does not start.
  dialogs_.answerMessage(platform::kIdYes);
  EXPECT_TRUE(HandOver(f).first.isEmpty());
  EXPECT_TRUE(f->HasUnsavedChanges());

  // No: the scanner gets the names on disk, the change stays.
  dialogs_.answerMessage(platform::kIdNo);
  lines = HandOver(f).second;
  EXPECT_TRUE(lines.contains(a));
  EXPECT_FALSE(lines.contains(renamed));
  EXPECT_TRUE(f->HasUnsavedChanges());

  // Yes with a writable file: saved first, the scanner reads the new name.
  chmodFile(a, 0644);
  dialogs_.answerMessage(platform::kIdYes);
  lines = HandOver(f).second;
  EXPECT_TRUE(lines.contains(renamed));
  EXPECT_FALSE(lines.contains(a));
  EXPECT_FALSE(f->HasUnsavedChanges());
  EXPECT_TRUE(QFile::exists(renamed));
  EXPECT_TRUE(QDir(tmp_).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(InteractionTest, SelectAllAndPlayStartsTheConfiguredPlayerOncePerFile) {
  AddAwkwardFiles();
  const QString work = testsupport::makeTempDir(QStringLiteral("play"));
  const QString logs = work + QStringLiteral("/logs");
  const QString player = MakeLoggingProgram(work + QStringLiteral("/My \"Player\" $(touch PWNED)"), logs);
  // The player settings are written before Start, so the window reads them when it opens.
  const QString base = kSettingsRoot + QStringLiteral("Parameter\\");
  clsRegistry::Set(base + QStringLiteral("DefaultPlayer"), QStringLiteral("0"), 4);
  clsRegistry::Set(base + QStringLiteral("PlayerPath"), player);
  // %p stands for the file's path. The path is expected to arrive as one argument, even when it
  // holds blanks, quotes or $(...).
  clsRegistry::Set(base + QStringLiteral("PlayerParameter"), QStringLiteral("--Enqueue %p"));
  frmMain* f = Start();
  // A rename not yet saved is played under the name the file has on disk.
  SelectOnly(f, RowOf(f, QStringLiteral("b")));
  bool cancel = false;
  QString typed = QStringLiteral("new b");
  // A rename of b is pending. Because the row text is not set here, b's row is still found under
  // "b".
  f->FileList_AfterLabelEdit(cancel, typed);

  f->submnuSelAll->trigger();
  // ToolbarButtons is indexed by the 1-based toolbar position; position 1 is the play button, as
  // the toolbar test below also checks.
  f->ToolbarButtons[1]->trigger();  // the toolbar's play button
  QList<QStringList> expected;
  for (const QString& disk : SelectedDiskNames(f)) expected << QStringList{QStringLiteral("--Enqueue"), disk};
  ASSERT_EQ(expected.size(), 3 + kAwkward.size());
  // The player runs once per selected file, each run logging its own file.
  QList<QStringList> started = LoggedStarts(logs, int(expected.size()));
  std::sort(expected.begin(), expected.end());
  // Starts do not finish in a fixed order, so both lists are sorted before comparing.
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, expected);
  // b is played as b.mp3, its name on disk, not the pending "new b".
  EXPECT_TRUE(expected.contains(QStringList{QStringLiteral("--Enqueue"), folder_ + QStringLiteral("/b.mp3")}));
  EXPECT_FALSE(QFile::exists(QDir::currentPath() + QStringLiteral("/PWNED")));
  EXPECT_FALSE(QFile::exists(work + QStringLiteral("/PWNED")));
  EXPECT_FALSE(QFile::exists(folder_ + QStringLiteral("/PWNED")));
}

TEST_F(InteractionTest, DeleteRefusesAReadOnlyFileAndDeletesOnlyTheSelectedRowsFiles) {
  // A file also named a.mp3 in the Live subfolder. With the subfolder setting on, it gets its own
  // row, which shows the text "a" too.
  QFile::copy(mwtest::BaseMp3(), folder_ + QStringLiteral("/Live/a.mp3"));  // same name in a subfolder
  const QStringList awkward = AddAwkwardFiles();
  clsRegistry::Set(SettingPath(QStringLiteral("Settings\\SubDir")), QStringLiteral("1"), 4);
  frmMain* f = Start();
  const int rows = f->FileList->Count();
  ASSERT_EQ(rows, 5 + awkward.size());
  const QString a = folder_ + QStringLiteral("/a.mp3"), b = folder_ + QStringLiteral("/b.mp3");
  // a has a rename pending; b is read-only.
  int rowA = 0;
  for (int i = 1; i <= rows; ++i)
    if (RowObject(f->FileList->ListItems(i))->MP3File_FileName() == a) rowA = i;
  ASSERT_GT(rowA, 0);
  // The pending rename ensures deletion has to go by the name on disk.
  SelectOnly(f, rowA);
  bool cancel = false;
  QString typed = QStringLiteral("pending");
  f->FileList_AfterLabelEdit(cancel, typed);
  chmodFile(b, 0444);
  f->FileList->ListItems(RowOf(f, QStringLiteral("b"))).SetSelected(true);
  f->FileList->ListItems(RowOf(f, kAwkward[2])).SetSelected(true);

  // The first answer is used by the delete confirmation. Cancel leaves every file and row in
  // place.
  dialogs_.answerMessage(platform::kIdCancel);
  f->submnuDelete->trigger();
  EXPECT_TRUE(QFile::exists(a));
  EXPECT_EQ(f->FileList->Count(), rows);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].prompt,
            QStringLiteral("Sure you want to delete all selected files?\rThey will NOT appear in the recycle bin after that!"));
  EXPECT_EQ(dialogs_.messages[0].style, 33);

  // Two answers are queued: one for the confirmation, one for the access-denied message about b.
  dialogs_.answerMessage(platform::kIdOk);
  dialogs_.answerMessage(platform::kIdOk);
  f->submnuDelete->trigger();
  // The messages are the cancelled confirmation, the second confirmation and the error for b.
  ASSERT_EQ(dialogs_.messages.size(), 3u);
  EXPECT_EQ(dialogs_.messages[2].title, QStringLiteral("Access denied!"));
  EXPECT_EQ(dialogs_.messages[2].style, 48);
  EXPECT_EQ(dialogs_.messages[2].prompt, QStringLiteral("Error while deleting file! Perhaps the file\r") + b +
                                             QStringLiteral("\ris write protected or used by another application."));
  EXPECT_FALSE(QFile::exists(a));                       // its name on disk, not the pending one
  EXPECT_FALSE(QFile::exists(awkward[2]));
  EXPECT_TRUE(QFile::exists(b));                        // refused
  EXPECT_TRUE(QFile::exists(folder_ + QStringLiteral("/Live/a.mp3")));  // not the row's file
  EXPECT_FALSE(QFile::exists(QDir::currentPath() + QStringLiteral("/PWNED")));
  // The list is filled again: b's row is back, every tag names its own file.
  EXPECT_EQ(f->FileList->Count(), rows - 2);
  EXPECT_GT(RowOf(f, QStringLiteral("b")), 0);
  for (int i = 1; i <= f->FileList->Count(); ++i) {
    ListItem row = f->FileList->ListItems(i);
    MP3* m = RowObject(row);
    ASSERT_NE(m, nullptr);
    // Every row's object names a file that still exists under the row's own text.
    EXPECT_TRUE(m->MP3File_FileName().endsWith(QLatin1Char('/') + row.Text() + QStringLiteral(".mp3"))) << row.Text().toStdString();
    EXPECT_TRUE(QFile::exists(m->MP3File_FileName()));
  }
  // b is made writable again, so the fixture can remove it later.
  chmodFile(b, 0644);
}

TEST_F(InteractionTest, RenamingTheListedFolderAsksFirstAndListsItAgain) {
  QDir().mkpath(folder_ + QStringLiteral("/taken"));
  frmMain* f = Start();
  const QString b = folder_ + QStringLiteral("/b.mp3");
  SelectOnly(f, RowOf(f, QStringLiteral("b")));
  // The queued OK is used by a message from the tag removal. That removal leaves an unsaved
  // change, which the later folder renames have to deal with.
  dialogs_.answerMessage(platform::kIdOk);
  f->submnuUNTAGV2_Click();
  ASSERT_TRUE(f->HasUnsavedChanges());
  // The number of messages so far. The two refusals below each add one, with no save question in
  // between.
  const size_t asked = dialogs_.messages.size();
  bool cancel = false;

  // A name in use is refused before anyone is asked to save.
  f->TreeView_FolderRenamed(folder_ + QStringLiteral("/Live"), QStringLiteral("taken"), cancel);
  EXPECT_TRUE(cancel);
  EXPECT_EQ(dialogs_.messages.back().title, QStringLiteral("Error during renaming"));
  EXPECT_TRUE(QDir(folder_ + QStringLiteral("/Live")).exists());

  // A double quote is no character of a folder name: refused, nothing asked.
  f->TreeView_FolderRenamed(folder_, QStringLiteral("renamed \"dir\""), cancel);
  EXPECT_TRUE(cancel);
  EXPECT_EQ(dialogs_.messages.back().title, QStringLiteral("Wrong character"));
  EXPECT_EQ(dialogs_.messages.back().style, 16);
  EXPECT_EQ(dialogs_.messages.size(), asked + 2);

  const QString parent = QFileInfo(folder_).absolutePath();
  // Cancel, and Yes with a file that still cannot be saved: the folder keeps its name.
  chmodFile(b, 0444);
  for (int answer : {platform::kIdCancel, platform::kIdYes}) {
    dialogs_.answerMessage(answer);
    cancel = false;
    // The same name is tried with each answer; its blanks at either end are expected to be
    // trimmed.
    f->TreeView_FolderRenamed(folder_, QStringLiteral(" renamed $(x) dir "), cancel);
    EXPECT_TRUE(cancel) << answer;
    EXPECT_TRUE(QDir(folder_).exists()) << answer;
    EXPECT_TRUE(f->HasUnsavedChanges()) << answer;
  }
  // The message right after the two refusals is the first save question.
  EXPECT_EQ(dialogs_.messages[asked + 2].title, QStringLiteral("Save changes?"));
  chmodFile(b, 0644);
  // Yes with a writable file: saved, renamed, listed again under the new path.
  dialogs_.answerMessage(platform::kIdYes);
  cancel = false;
  f->TreeView_FolderRenamed(folder_, QStringLiteral(" renamed $(x) dir "), cancel);
  EXPECT_FALSE(cancel);
  // The new name has its leading and trailing blanks removed, while "$(x)" stays as literal text.
  const QString renamed = parent + QStringLiteral("/renamed $(x) dir");
  EXPECT_TRUE(QDir(renamed).exists());
  EXPECT_FALSE(QDir(folder_).exists());
  EXPECT_EQ(CurrentFolder, renamed);
  // The path in the panel ends with a slash.
  EXPECT_EQ(f->PanelText(3), QStringLiteral("Current Path: ") + renamed + QLatin1Char('/'));
  EXPECT_FALSE(f->HasUnsavedChanges());
  ASSERT_EQ(f->FileList->Count(), 3);
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(QFile::exists(RowObject(f->FileList->ListItems(i))->MP3File_FileName()));
  // folder_ follows the rename, so the fixture's later steps use the folder's new path.
  folder_ = renamed;
}

TEST_F(InteractionTest, PlayerOptionsDisableTheMainWindowWhileOpen) {
  frmMain* f = Start();
  bool sawDisabled = false;
  // The trigger below does not return while the options dialog is open. This zero-delay timer
  // therefore runs inside the dialog's event loop, records whether the main window was disabled,
  // fills in the player fields and presses OK.
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dlg = qobject_cast<frmOptions*>(w);
      if (!dlg || !dlg->isVisible()) continue;
      sawDisabled = !f->Enabled();
      dlg->PlayerPfad->setText(QStringLiteral("/opt/my player/play"));
      dlg->PlayerParameter->setText(QStringLiteral("--Queue %P"));
      dlg->btnOK->click();
    }
  });
  f->submnuOptions->trigger();
  // sawDisabled set to true shows the timer found the dialog open while the main window was
  // disabled. Once the trigger returns, the window is enabled again.
  EXPECT_TRUE(sawDisabled);
  EXPECT_TRUE(f->Enabled());
  const QString base = kSettingsRoot + QStringLiteral("Parameter\\");
  // The settings are read back from the registry, which shows that OK stored the values typed into
  // both player fields.
  EXPECT_EQ(clsRegistry::Get(base + QStringLiteral("PlayerPath")), QStringLiteral("/opt/my player/play"));
  EXPECT_EQ(clsRegistry::Get(base + QStringLiteral("PlayerParameter")), QStringLiteral("--Queue %P"));
}

TEST_F(InteractionTest, ToolbarButtonsAndAbout) {
  frmMain* f = Start();
  struct Button {
    int index;
    const char* key;
    const char* tip;
    const char* caption;
  } buttons[] = {
      {1, "Play", "Play selected MP3", ""},          {2, "MoveCopy", "Move / Copy selected files", ""},
      {4, "Save", "Save", ""},                       {6, "Edit1", "Edit ID3V1", ""},
      {7, "MultiEdit1", "Multiple edit ID3V1", ""},  {8, "Untag1", "Remove ID3V1", ""},
      {9, "TagFile1", "ID3V1 to filename", ""},      {10, "FileTag1", "Filename to ID3V1", ""},
      {12, "Refresh", "Refresh filelist", "Refresh  "}, {13, "CLSDFOLD", "Show/Hide Folders", "Folders "},
      {15, "Edit2", "Edit ID3V2", ""},               {16, "MultiEdit2", "Multiple edit ID3V2", ""},
      {17, "Untag2", "Remove ID3V2", ""},            {18, "TagFile2", "ID3V2 to filename", ""},
      {19, "FileTag2", "Filename to ID3V2", ""},     {21, "CaseConvert", "Case conversion", ""},
      {22, "1221", "Transfer tags", ""},             {24, "View", "Change view mode", "Current view: ID3V2"},
  };
  for (const Button& b : buttons) {
    QAction* a = f->ToolbarButtons[b.index];
    ASSERT_NE(a, nullptr) << b.index;
    EXPECT_EQ(a->objectName(), QLatin1String(b.key));
    EXPECT_EQ(a->toolTip(), QLatin1String(b.tip));
    EXPECT_EQ(a->text(), QLatin1String(b.caption));
  }
  // The positions missing from the table above are separators.
  for (int sep : {3, 5, 11, 14, 20, 23}) EXPECT_TRUE(f->ToolbarButtons[sep]->isSeparator()) << sep;
  // Button 13 hides the tree and brings it back at its width.
  const int width = f->SplitterPosition();
  f->ToolbarButtons[13]->trigger();
  // While the tree is hidden, the splitter sits at 0 with a bar one pixel wide.
  EXPECT_EQ(f->SplitterPosition(), 0);
  EXPECT_EQ(f->SplitterBarWidth(), 1);
  f->ToolbarButtons[13]->trigger();
  // Pressing the button again restores the width the tree had before hiding. The bar width is then
  // expected to be 60.
  EXPECT_EQ(f->SplitterPosition(), width);
  EXPECT_EQ(f->SplitterBarWidth(), 60);

  f->submnuAbout->trigger();
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral("About ..."));
  EXPECT_EQ(dialogs_.messages[0].style, 64);
  // The About text must contain a three-part version number, a homepage with no blanks and more
  // text after it, separated by pairs of CR characters.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Orvelle - Version: \\d+\\.\\d+\\.\\d+\r\rHomepage: \\S+\r\r.+"))
                  .match(dialogs_.messages[0].prompt)
                  .hasMatch())
      << dialogs_.messages[0].prompt.toStdString();
}

}  // namespace
