// The organise window on real files (lame audio, mutagen tags): folders made
// from tags compared with a tree an independent script computes from
// mutagen's values; moves within and across file systems; copies; clashes.
// Nothing may be lost, replaced unasked or land outside the chosen root.
#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>
#include <QtTest/QTest>

#include <sys/stat.h>

#include "keyboard.h"
#include "mainwindow/ListRows.h"
#include "mainwindow/TreeViewControl.h"
#include "naming/frmMoveCopy.h"
#include "services/clsRegistry.h"
#include "naming_support.h"
#include "platform/pathbytes.h"
#include "tagmodel/MP3.h"
#include "tagmodel/MP3s.h"

using namespace namingtest;

namespace {

const char* kFiles = R"([
 {"path": "a.mp3", "v2": 4, "frames": [["TPE1", 3, "AC\\DC"], ["TALB", 3, "Live"], ["TRCK", 0, "7/12"],
   ["TCON", 3, "Rock", "Pop"]]},
 {"path": "b.mp3", "v2": 3, "frames": [["TPE1", 0, "Anna"], ["TALB", 0, "Live: Part 1"], ["TRCK", 0, "3"],
   ["TCON", 0, "Jazz"]]},
 {"path": "c.mp3", "v2": 3, "frames": [["TPE1", 0, ".."], ["TALB", 0, "Blue"]]},
 {"path": "d.mp3", "v2": 3, "frames": [["TIT2", 0, "No folder tags"]]},
 {"path": "e.mp3", "v2": 3, "frames": [["TPE1", 1, "Ünïcødé 日本"], ["TALB", 1, "Альбом"], ["TRCK", 0, "12"]]},
 {"path": "f.mp3", "v2": 4, "frames": [["TALB", 3, "Only Album"]], "v1": {"title": "T", "artist": "V1", "album": "One"}},
 {"path": "g.mp3", "v2": 3, "frames": [["TPE1", 0, ".hidden"], ["TALB", 0, "...."], ["TRCK", 0, "1"]]},
 {"path": "h.mp3", "v2": 4, "frames": [["TPE1", 3, "Tab\tBand"], ["TALB", 3, "x\u0001y\u007f"], ["TCON", 3, ".Dot"]]},
 {"path": "i.mp3", "v1": {"title": "T", "artist": "V1only"}},
 {"path": "j.mp3", "v2": 4, "frames": [["TPE1", 3, "Num"], ["TRCK", 0, "-3/1e2"], ["TCON", 3, "7.5"]]}
])";

QString Fixture() { return MadeOnce(QStringLiteral("organise-fixture"), kFiles); }

// Two albums of a library: the first in a folder its tags do not name, the
// second in its place already.
const char* kLibrary = R"([
 {"path": "old name/2000 - Alb/01 a1.mp3", "seconds": 2, "v2": 3, "frames": [["TPE1", 0, "New Name"],
   ["TYER", 0, "2000"], ["TALB", 0, "Alb"], ["TRCK", 0, "1"], ["TIT2", 0, "a1"]]},
 {"path": "old name/2000 - Alb/02 a2.mp3", "seconds": 2, "v2": 3, "frames": [["TPE1", 0, "New Name"],
   ["TYER", 0, "2000"], ["TALB", 0, "Alb"], ["TRCK", 0, "2"], ["TIT2", 0, "a2"]]},
 {"path": "Other/1999 - Two/01 b1.mp3", "seconds": 2, "v2": 4, "frames": [["TPE1", 3, "Other"],
   ["TDRC", 3, "1999"], ["TALB", 3, "Two"], ["TRCK", 0, "1"], ["TIT2", 3, "b1"]]},
 {"path": "Other/1999 - Two/02 b2.mp3", "seconds": 2, "v2": 4, "frames": [["TPE1", 3, "Other"],
   ["TDRC", 3, "1999"], ["TALB", 3, "Two"], ["TRCK", 0, "2"], ["TIT2", 3, "b2"]]}
])";

// The tree the format gives, computed from mutagen's values without any of
// the program's code: relative path below the root of every file moved.
QStringList ExpectedTree(const QString& dir, const QString& format, int digits) {
  const auto r = testsupport::python(QStringLiteral(R"PY(
import os, sys
from mutagen.id3 import ID3
d, fmt, m = sys.argv[1], sys.argv[2], int(sys.argv[3])
def pad(s): return s if len(s) > m else s.rjust(m, '0')
out = []
for name in sorted(os.listdir(d)):
    try: t = ID3(os.path.join(d, name), load_v1=False)
    except Exception: continue
    def first(fid):
        f = t.get(fid)
        return str(f.text[0]).strip(' ') if f and f.text else None
    def val(c):
        if c == 'A': return first('TPE1')
        if c == 'B': return first('TALB')
        if c == 'G': return first('TCON')
        if c == 'K':
            v = first('TRCK')
            return None if v is None else pad(v.split('/')[0].strip(' '))
        return ''
    rel, i = '', 0
    f = fmt[1:] if fmt.startswith('\\') else fmt
    while i < len(f):
        if f[i] == '%':
            v = val(f[i + 1]); i += 2
            if v is not None: rel += v.replace('\\', '_')
        else:
            rel += f[i]; i += 1
    rel = ''.join('_' if c in '"|><?*:/' or ord(c) < 0x20 or ord(c) == 0x7f else c for c in rel)
    levels = ['_' if p in ('.', '..') else p for p in rel.split('\\') if p]
    levels = ['_' + p[1:] if p.startswith('.') else p for p in levels]
    if levels: out.append('/'.join(levels + [name]))
print('\n'.join(sorted(out)))
)PY"),
                                      {dir, format, QString::number(digits)});
  EXPECT_EQ(r.exitCode, 0) << r.err.constData();
  return QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// What find lists below `root` (relative paths, sorted): files, or with
// `what` "-mindepth 1" every entry, folders included.
QStringList FindBelow(const QString& root, const QStringList& what) {
  const auto r = testsupport::run(QStringLiteral("find"), QStringList{root} + what);
  QStringList out;
  for (const QByteArray& line : r.out.split('\n'))
    if (!line.isEmpty()) out << platform::pathFromBytes(line).mid(root.size() + 1);
  out.sort();
  return out;
}

QByteArray Hash(const QString& path) {
  return QCryptographicHash::hash(testsupport::readFile(path), QCryptographicHash::Sha256).toHex();
}

// A tmpfs of its own, for a full or read-only destination; unmounted when
// the test ends. Mounting needs privileges a test run may not have.
struct TmpfsMount {
  QString dir;
  bool mounted = false;
  QString why;
  explicit TmpfsMount(const QString& options, const QString& at = QString())
      : dir(at.isEmpty() ? testsupport::makeTempDir(QStringLiteral("tmpfs")) : at) {
    const auto r = testsupport::run(QStringLiteral("mount"),
                                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), options,
                                     QStringLiteral("tmpfs"), dir});
    mounted = r.exitCode == 0;
    why = QString::fromLocal8Bit(r.err).trimmed();
  }
  ~TmpfsMount() {
    if (mounted) testsupport::run(QStringLiteral("umount"), {QStringLiteral("-l"), dir});
  }
};

// Files the file system refuses to move, rename or write (chattr +i, which
// needs privileges a test run may not have); made changeable again at the end.
struct Immutable {
  QStringList paths;
  bool set = false;
  QString why;
  explicit Immutable(QStringList files) : paths(std::move(files)) {
    const auto r = testsupport::run(QStringLiteral("chattr"), QStringList{QStringLiteral("+i")} + paths);
    set = r.exitCode == 0;
    why = QString::fromLocal8Bit(r.err).trimmed();
  }
  ~Immutable() {
    if (set) testsupport::run(QStringLiteral("chattr"), QStringList{QStringLiteral("-i")} + paths);
  }
};

struct stat StatOf(const QString& path) {
  struct stat st {};
  EXPECT_EQ(::stat(platform::pathToBytes(path).constData(), &st), 0) << path.toStdString();
  return st;
}

QStringList FilesBelow(const QString& root) { return FindBelow(root, {QStringLiteral("-type"), QStringLiteral("f")}); }
QStringList EntriesBelow(const QString& root) {
  return FindBelow(root, {QStringLiteral("-mindepth"), QStringLiteral("1")});
}

// The window as the main window opens it, pointed at `destination`.
frmMoveCopy* OpenWindow(const QString& destination) {
  auto* w = new frmMoveCopy(frmMain::Instance());
  w->Form_Load();
  EXPECT_TRUE(w->TreeView->SelectPath(destination));
  return w;
}

}  // namespace

class OrganiseTest : public NamingFixture {
 protected:
  // Changes the ID3v1 title of the row `text` as an editor does: the object
  // and its row, marked unsaved.
  static void EditTitle(frmMain* f, const QString& text, const char* title) {
    const int r = RowOf(f, text);
    ASSERT_GT(r, 0) << text.toStdString();
    ListItem row = f->FileList->ListItems(r);
    MP3* m = RowObject(row);
    ASSERT_NE(m, nullptr);
    m->ID3V1_Present(true);
    m->ID3V1_Title(title);
    UpdateListRow(row, *m, TagChange::ID3V1);
  }
};

TEST_F(OrganiseTest, FoldersFromTagsAgainstTheScript) {
  struct Case { const char* format; int digits; bool v1; };
  const Case cases[] = {{"%A\\%B", 2, false}, {"\\%G\\%K", 2, false}, {"Mine: %A - %B", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const QString dir = CopyTree(Fixture(), QStringLiteral("organise"));
    const QString root = testsupport::makeTempDir(QStringLiteral("root"));
    QMap<QString, QByteArray> hashes;
    for (const QString& n : QDir(dir).entryList(QDir::Files)) hashes.insert(n, Hash(dir + "/" + n));
    frmMain* f = Start(dir);
    ASSERT_TRUE(f);
    SelectAll(f);

    frmMoveCopy* w = OpenWindow(root);
    w->SetFormatText(QString::fromUtf8(c.format));
    w->TrackSteats->setText(QString::number(c.digits));
    w->btnOrganize_Click();
    ASSERT_TRUE(w->IsUnloaded());
    delete w;

    QString format = QString::fromUtf8(c.format);
    if (format.contains(QLatin1Char(':'))) format = format.mid(format.indexOf(QLatin1Char(':')) + 1).trimmed();
    const QStringList expected = ExpectedTree(Fixture(), format, c.digits);
    EXPECT_EQ(FilesBelow(root), expected);
    for (const QString& rel : FilesBelow(root))  // nothing hidden below the root
      EXPECT_FALSE(rel.startsWith(QLatin1Char('.')) || rel.contains(QStringLiteral("/."))) << rel.toStdString();
    for (const QString& rel : expected) {
      const QString name = rel.mid(rel.lastIndexOf(QLatin1Char('/')) + 1);
      EXPECT_EQ(Hash(root + "/" + rel), hashes.value(name)) << rel.toStdString();
      const QFileInfo fi(root + "/" + rel);
      EXPECT_TRUE(fi.canonicalFilePath().startsWith(QFileInfo(root).canonicalFilePath() + "/"));
      EXPECT_FALSE(QFile::exists(dir + "/" + name));
    }
    if (QString::fromUtf8(c.format) == QLatin1String("%A\\%B")) {
      const QString errors = ErrorText();
      EXPECT_TRUE(errors.contains(dir + QStringLiteral("/d.mp3   *** Not enough tag information ***")))
          << errors.toStdString();
      EXPECT_TRUE(errors.contains(dir + QStringLiteral("/a.mp3   *** Wrong Character ***")));
      EXPECT_TRUE(errors.contains(dir + QStringLiteral("/c.mp3   *** Wrong Character ***")));
      EXPECT_TRUE(errors.contains(dir + QStringLiteral("/g.mp3   *** Wrong Character ***")));
      EXPECT_TRUE(errors.contains(dir + QStringLiteral("/h.mp3   *** Wrong Character ***")));
      EXPECT_TRUE(QFile::exists(dir + "/d.mp3"));
      // Without an ID3v2 tag the file stays, and the list says so.
      EXPECT_TRUE(errors.contains(dir + QStringLiteral("/i.mp3   *** Not moved: no ID3v2 tag ***")));
      EXPECT_TRUE(QFile::exists(dir + "/i.mp3"));
    }
    Close();
  }
}

TEST_F(OrganiseTest, ID3v1AndUnknownLetters) {
  const QString dir = CopyTree(Fixture(), QStringLiteral("organise-v1"));
  const QString root = testsupport::makeTempDir(QStringLiteral("root-v1"));
  frmMain* f = Start(dir);
  SelectAll(f);
  frmMoveCopy* w = OpenWindow(root);
  w->optID3V1->setChecked(true);
  w->SetFormatText(QStringLiteral("%A\\%G\\%B"));
  w->btnOrganize_Click();
  delete w;
  // Only f.mp3 and i.mp3 have an ID3v1 tag; %G is unknown there and told
  // once per file; every other file stays with its line.
  EXPECT_EQ(FilesBelow(root), (QStringList{QStringLiteral("V1/One/f.mp3"), QStringLiteral("V1only/i.mp3")}));
  int told = 0;
  for (const auto& m : dialogs_.messages) told += m.prompt == QLatin1String("Wrong parameter: %G !");
  EXPECT_EQ(told, 2);
  const QString errors = ErrorText();
  for (const char* stays : {"a", "b", "c", "d", "e", "g", "h", "j"}) {
    const QString path = dir + QLatin1Char('/') + QString::fromLatin1(stays) + QStringLiteral(".mp3");
    EXPECT_TRUE(errors.contains(path + QStringLiteral("   *** Not moved: no ID3v1 tag ***"))) << errors.toStdString();
    EXPECT_TRUE(QFile::exists(path));
  }
}

TEST_F(OrganiseTest, AClashKeepsBothFilesAndIsTold) {
  const QString dir = CopyTree(Fixture(), QStringLiteral("organise-clash"));
  const QString root = testsupport::makeTempDir(QStringLiteral("root-clash"));
  QDir().mkpath(root + "/Anna/Live_ Part 1");
  ASSERT_TRUE(testsupport::writeFile(root + "/Anna/Live_ Part 1/b.mp3", "theirs"));
  const QByteArray mine = testsupport::readFile(dir + "/b.mp3");
  frmMain* f = Start(dir);
  SelectAll(f);
  frmMoveCopy* w = OpenWindow(root);
  w->SetFormatText(QStringLiteral("%A\\%B"));
  w->btnOrganize_Click();
  delete w;
  EXPECT_EQ(testsupport::readFile(root + "/Anna/Live_ Part 1/b.mp3"), QByteArray("theirs"));
  EXPECT_EQ(testsupport::readFile(dir + "/b.mp3"), mine);
  EXPECT_TRUE(ErrorText().contains(dir + QStringLiteral("/b.mp3   *** Not moved: file already exists ***")))
      << ErrorText().toStdString();
}

// Each file that is not moved, or moved under a cleaned name, gets its own
// line, and only those. A file already in the folder its tags name
// (organised before) is no error: it stays, and nothing is listed for it.
TEST_F(OrganiseTest, TheErrorListHoldsALineForEachFileWithAProblemOnly) {
  struct Case {
    const char* name;
    QStringList rows;
    bool clash;            // the destination holds another b.mp3
    bool organisedBefore;  // b.mp3 lies in its folder already, and is listed there
    QStringList lines;
  } cases[] = {
      {"a clash alone", {"b"}, true, false, {"b.mp3   *** Not moved: file already exists ***"}},
      {"no ID3v2 tag alone", {"i"}, false, false, {"i.mp3   *** Not moved: no ID3v2 tag ***"}},
      {"too few tags", {"d"}, false, false, {"d.mp3   *** Not enough tag information ***"}},
      {"a replaced character", {"a"}, false, false, {"a.mp3   *** Wrong Character ***"}},
      {"a replaced character and a clash", {"a", "b"}, true, false,
       {"a.mp3   *** Wrong Character ***", "b.mp3   *** Not moved: file already exists ***"}},
      {"organised where it lies already", {"b"}, false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString dir = CopyTree(Fixture(), QStringLiteral("organise-lines"));
    const QString root = testsupport::makeTempDir(QStringLiteral("root-lines"));
    const QString album = root + QStringLiteral("/Anna/Live_ Part 1");
    QString listed = dir;
    if (c.clash) {
      QDir().mkpath(album);
      ASSERT_TRUE(testsupport::writeFile(album + QStringLiteral("/b.mp3"), "theirs"));
    }
    if (c.organisedBefore) {
      QDir().mkpath(album);
      ASSERT_TRUE(QFile::rename(dir + QStringLiteral("/b.mp3"), album + QStringLiteral("/b.mp3")));
      listed = album;
    }
    const QMap<QString, QByteArray> before = Snapshot(root);
    frmMain* f = Start(listed);
    ASSERT_TRUE(f);
    f->FileList->Model()->ClearSelection();
    for (const QString& r : c.rows) {
      ASSERT_GT(RowOf(f, r), 0) << r.toStdString();
      f->FileList->Model()->SetSelected(RowOf(f, r), true);
    }
    CheckSelection();
    frmMoveCopy* w = OpenWindow(root);
    w->SetFormatText(QStringLiteral("%A\\%B"));
    w->btnOrganize_Click();
    ASSERT_TRUE(w->IsUnloaded());
    delete w;
    frmErrors* errors = frmErrors::Instance();
    ASSERT_NE(errors, nullptr);
    EXPECT_EQ(errors->isVisible(), !c.lines.isEmpty());
    QStringList lines;
    for (const QString& line : ErrorText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
      lines << line.mid(listed.size() + 1);
    EXPECT_EQ(lines.join(u'\n').toStdString(), c.lines.join(u'\n').toStdString());
    if (c.organisedBefore) {
      EXPECT_EQ(Snapshot(root), before) << "the file stays as it lay";
    }
    Close();
  }
}

// Moved to another file system, the files leave the list with their rows;
// an edit not saved of one of them is never written into the file at its
// new place.
TEST_F(OrganiseTest, MoveAcrossFileSystemsTakesTheRowsAlong) {
  const QString shm = QStringLiteral("/dev/shm");
  struct stat a {}, b {};
  const QString local = testsupport::makeTempDir(QStringLiteral("dest"));
  if (::stat("/dev/shm", &a) != 0 || ::stat(platform::pathToBytes(local).constData(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  const QString src = shm + QStringLiteral("/orvelle-move-%1").arg(::getpid());
  QDir(src).removeRecursively();
  QDir().mkpath(src);
  testsupport::run(QStringLiteral("cp"), {QStringLiteral("-a"), Fixture() + "/.", src});
  QMap<QString, QByteArray> hashes;
  for (const QString& n : QDir(src).entryList(QDir::Files)) hashes.insert(n, Hash(src + "/" + n));

  frmMain* f = Start(src);
  ASSERT_TRUE(f);
  SelectAll(f);
  EditTitle(f, QStringLiteral("b"), "Never written");

  frmMoveCopy* w = OpenWindow(local);
  w->btnMove_Click();
  ASSERT_TRUE(w->IsUnloaded());
  delete w;
  EXPECT_EQ(f->FileList->Count(), 0);
  EXPECT_EQ(f->PanelText(1), QStringLiteral("MP3s counted: 0"));
  EXPECT_TRUE(f->SaveChangedFiles());
  for (auto it = hashes.begin(); it != hashes.end(); ++it) {
    EXPECT_FALSE(QFile::exists(src + "/" + it.key()));
    EXPECT_EQ(Hash(local + "/" + it.key()), it.value()) << it.key().toStdString();
  }
  QDir(src).removeRecursively();
}

// Organise and move take the rows of the files they moved out of the list
// and its count; a file that lands in a listed folder is listed there as a
// gathering lists it; every other row keeps its unsaved edit. Edits saved
// afterwards reach the right files (read back by mutagen).
TEST_F(OrganiseTest, MovedFilesLeaveTheListAndEditsReachTheRightFiles) {
  const QString dir = CopyTree(Fixture(), QStringLiteral("organise-rows"));
  const QString dest = testsupport::makeTempDir(QStringLiteral("organise-rows-dest"));
  clsRegistry::Set(SettingPath(QStringLiteral("Settings\\SubDir")), QStringLiteral("1"), 4);
  frmMain* f = Start(dir);
  ASSERT_TRUE(f);
  const int all = f->FileList->Count();
  ASSERT_EQ(all, 10);
  const QByteArray bBefore = testsupport::readFile(dir + "/b.mp3");
  EditTitle(f, QStringLiteral("j"), "Kept edit");
  EditTitle(f, QStringLiteral("b"), "Dropped with its row");

  struct Step {
    const char* what;
    QStringList rows;          // selected
    bool organise;             // else a move
    QString destination;       // root or folder
    QString format;
    QStringList gone;          // rows no longer listed
    QMap<QString, QString> at;  // row -> its Subdirectory cell afterwards
  } steps[] = {
      // Out of the listed folders: the rows leave.
      {"organise out", {"a", "b"}, true, dest, QStringLiteral("%A\\%B"), {"a", "b"}, {}},
      // Into a subfolder of the listed folder: listed there.
      {"organise in", {"e"}, true, dir, QStringLiteral("Sorted\\%A"), {"a", "b"}, {{"e", "/Sorted/Ünïcødé 日本"}}},
      {"move out", {"c"}, false, dest, QString(), {"a", "b", "c"}, {{"e", "/Sorted/Ünïcødé 日本"}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    for (int i = 1; i <= f->FileList->Count(); ++i)
      f->FileList->ListItems(i).SetSelected(step.rows.contains(f->FileList->ListItems(i).Text()));
    CheckSelection();
    frmMoveCopy* w = OpenWindow(step.destination);
    if (step.organise) {
      w->SetFormatText(step.format);
      w->btnOrganize_Click();
    } else {
      w->btnMove_Click();
    }
    ASSERT_TRUE(w->IsUnloaded());
    delete w;
    QStringList listed;
    for (int i = 1; i <= f->FileList->Count(); ++i) listed << f->FileList->ListItems(i).Text();
    for (const QString& gone : step.gone) EXPECT_FALSE(listed.contains(gone)) << gone.toStdString();
    EXPECT_EQ(listed.size(), all - step.gone.size());
    EXPECT_EQ(f->PanelText(1), QStringLiteral("MP3s counted: ") + QString::number(all - step.gone.size()));
    for (auto it = step.at.begin(); it != step.at.end(); ++it) {
      const int r = RowOf(f, it.key());
      ASSERT_GT(r, 0) << it.key().toStdString();
      EXPECT_EQ(f->FileList->ListItems(r).SubItems(col::Subdirectory), it.value());
      EXPECT_EQ(f->FileList->ListItems(r).SubItems(col::Changed), QString());
    }
    // The edit of a file that stayed is still there, unsaved.
    const int j = RowOf(f, QStringLiteral("j"));
    ASSERT_GT(j, 0);
    EXPECT_EQ(f->FileList->ListItems(j).SubItems(col::Changed), QStringLiteral("Y"));
  }
  // The file listed at its new place takes an edit there.
  EditTitle(f, QStringLiteral("e"), "At its new place");
  ASSERT_TRUE(f->SaveChangedFiles());
  const auto v1Title = [](const QString& path) {
    return Dump(path).value(QStringLiteral("v1")).toObject().value(QStringLiteral("title")).toString();
  };
  EXPECT_EQ(v1Title(dir + "/j.mp3"), QStringLiteral("Kept edit"));
  EXPECT_EQ(v1Title(dir + QStringLiteral("/Sorted/Ünïcødé 日本/e.mp3")), QStringLiteral("At its new place"));
  // The moved file's edit went with its row: the file is as it was.
  EXPECT_EQ(testsupport::readFile(dest + QStringLiteral("/Anna/Live_ Part 1/b.mp3")), bBefore);
  EXPECT_TRUE(QFile::exists(dest + "/c.mp3"));
}

// Each operation that reports writes its own heading over its own lines: a
// second operation starts a new list, shown in the window already open.
// Gatherings add up under their one heading. The failures: three immutable
// files a move cannot take, a folder with a damaged file, a save refused
// by an immutable file.
TEST_F(OrganiseTest, ErrorListShowsEachOperationUnderItsOwnHeading) {
  const QString src = testsupport::makeTempDir(QStringLiteral("errors-src"));
  const QString dest = testsupport::makeTempDir(QStringLiteral("errors-dest"));
  QDir().mkpath(src + "/locked");
  QDir().mkpath(src + "/damaged");
  QDir().mkpath(src + "/damaged2");
  for (const char* n : {"locked/a.mp3", "locked/b.mp3", "locked/c.mp3", "damaged/good.mp3"})
    ASSERT_TRUE(QFile::copy(Fixture() + "/b.mp3", src + "/" + QLatin1String(n)));
  ASSERT_TRUE(testsupport::writeFile(src + "/damaged/short.mp3", QByteArray(300, 'x')));
  ASSERT_TRUE(testsupport::writeFile(src + "/damaged2/short.mp3", QByteArray(200, 'y')));
  Immutable immutable({src + "/locked/a.mp3", src + "/locked/b.mp3", src + "/locked/c.mp3"});
  if (!immutable.set) GTEST_SKIP() << "cannot make files immutable here: " << immutable.why.toStdString();

  const QString moved = QStringLiteral("The following files could not be moved.");
  const QString read = QStringLiteral("The following errors accurried during reading tag information.");
  const QString saved = QStringLiteral("The following files could not be saved.");
  const QString notMoved = QStringLiteral("   *** Not moved: write protected (Operation not permitted) ***\r\n");
  const QString unreadable = QStringLiteral("   *** Could not be opened for tagging ***\r\n");
  const QString notSaved = QStringLiteral("   *** Could not be saved (");
  frmMain* f = nullptr;
  auto moveLocked = [&] {
    f->TreeView_FolderSelected(src + "/locked");
    SelectAll(f);
    frmMoveCopy* w = OpenWindow(dest);
    w->btnMove_Click();
    delete w;
  };
  auto open = [&](const char* folder) { return [&, folder] { f->TreeView_FolderSelected(src + "/" + folder); }; };
  auto refusedSave = [&] {
    f->TreeView_FolderSelected(src + "/locked");
    EditTitle(f, QStringLiteral("a"), "Refused");
    ASSERT_EQ(testsupport::FocusOn(f->FileList), f->FileList);
    testsupport::KeyClick(Qt::Key_S, Qt::ControlModifier);
  };
  struct Op {
    std::function<void()> run;
    QString heading;
    QStringList lines;  // each a start of a line, in order
  };
  const QString locked = src + "/locked/";
  const Op move{moveLocked, moved,
                {locked + "a.mp3" + notMoved, locked + "b.mp3" + notMoved, locked + "c.mp3" + notMoved}};
  const Op damaged{open("damaged"), read, {src + "/damaged/short.mp3" + unreadable}};
  const Op damagedAgain{open("damaged2"), read,
                        {src + "/damaged/short.mp3" + unreadable, src + "/damaged2/short.mp3" + unreadable}};
  const Op save{refusedSave, saved, {locked + "a.mp3" + notSaved}};
  struct Case {
    const char* what;
    std::vector<Op> ops;
  } cases[] = {{"move, then a damaged file", {move, damaged}},
               {"a damaged file, then a refused save", {damaged, save}},
               {"a refused save, then a damaged file", {save, damaged}},
               {"two gatherings add up", {damaged, damagedAgain}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f = Start(src);
    ASSERT_TRUE(f);
    frmErrors* errors = frmErrors::Instance();
    ASSERT_NE(errors, nullptr);
    for (const Op& op : c.ops) {
      op.run();
      EXPECT_TRUE(errors->isVisible());
      EXPECT_EQ(errors->Message->text(), op.heading);
      const QStringList lines = errors->ContentText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
      ASSERT_EQ(lines.size(), op.lines.size()) << errors->ContentText().toStdString();
      for (int i = 0; i < lines.size(); ++i)
        EXPECT_TRUE((lines[i] + QStringLiteral("\r\n")).startsWith(op.lines[i]))
            << lines[i].toStdString() << "\n" << op.lines[i].toStdString();
    }
    errors->btnOK_Click();
    Close();
  }
}

TEST_F(OrganiseTest, CopyIsExactAndAClashAnsweredNoKeepsBoth) {
  const QString dir = CopyTree(Fixture(), QStringLiteral("copy-src"));
  const QString dest = testsupport::makeTempDir(QStringLiteral("copy-dest"));
  ASSERT_TRUE(testsupport::writeFile(dest + "/a.mp3", "theirs"));
  frmMain* f = Start(dir);
  SelectAll(f);
  frmMoveCopy* w = OpenWindow(dest);
  dialogs_.answerMessage(platform::kIdNo);  // "Replace the existing file?" for a.mp3
  w->btnCopy_Click();
  delete w;
  EXPECT_EQ(testsupport::readFile(dest + "/a.mp3"), QByteArray("theirs"));
  for (const QString& n : QDir(dir).entryList(QDir::Files)) {
    if (n == QLatin1String("a.mp3")) continue;
    EXPECT_EQ(testsupport::run(QStringLiteral("cmp"), {dir + "/" + n, dest + "/" + n}).exitCode, 0) << n.toStdString();
    EXPECT_EQ(QFileInfo(dir + "/" + n).lastModified(), QFileInfo(dest + "/" + n).lastModified());
  }
  bool asked = false;
  for (const auto& m : dialogs_.messages) asked |= m.title == QLatin1String("File already exsists!");
  EXPECT_TRUE(asked);

  // Yes onto the file's own folder never deletes it.
  const QByteArray own = testsupport::readFile(dir + "/b.mp3");
  w = OpenWindow(dir);
  dialogs_.answerMessage(platform::kIdYes);
  w->btnMove_Click();
  delete w;
  EXPECT_EQ(testsupport::readFile(dir + "/b.mp3"), own);
}

TEST_F(OrganiseTest, NewFolderAndNoDestination) {
  const QString dir = CopyTree(Fixture(), QStringLiteral("newdir"));
  frmMain* f = Start(dir);
  SelectAll(f);
  frmMoveCopy* w = OpenWindow(dir);
  dialogs_.answerInput(QStringLiteral("Live: 1"));
  w->btnCreate_Click();
  EXPECT_TRUE(QFileInfo(dir + "/Live_ 1").isDir());
  EXPECT_TRUE(w->FolderCreated);
  EXPECT_EQ(w->SelectedFolder().chopped(w->SelectedFolder().endsWith('/') ? 1 : 0), dir + "/Live_ 1");
  dialogs_.answerInput(QStringLiteral(".."));
  w->btnCreate_Click();
  bool failed = false;
  for (const auto& m : dialogs_.messages) failed |= m.title == QLatin1String("Error while creating directory");
  EXPECT_TRUE(failed);
  // A destination that is gone is refused with a message; the window stays.
  QDir(dir + "/Live_ 1").removeRecursively();
  for (bool organise : {false, true}) {
    organise ? w->btnOrganize_Click() : w->btnMove_Click();
    EXPECT_FALSE(w->IsUnloaded());
    EXPECT_TRUE(QFile::exists(dir + "/a.mp3"));
  }
  int refused = 0;
  for (const auto& m : dialogs_.messages) refused += m.prompt == QLatin1String("Please select the destination folder!");
  EXPECT_EQ(refused, 2);
  w->Unload();
  delete w;
}

// A file that cannot arrive takes the folders made for it away again: a
// format too long for the file system, or a full disk. Folders that were
// there before stay.
TEST_F(OrganiseTest, AFailedMoveLeavesNoFolderItMade) {
  QString tenThousand = QStringLiteral("%A\\");
  while (tenThousand.size() < 10000) tenThousand += QStringLiteral("ab\\");
  const QString longLevel = QStringLiteral("%A\\") + QString(300, QLatin1Char('y'));
  for (const QString& format : {tenThousand, longLevel}) {
    SCOPED_TRACE(format.left(20).toStdString());
    const QString dir = CopyTree(Fixture(), QStringLiteral("organise-long"));
    const QMap<QString, QByteArray> before = Snapshot(dir);
    const QString root = testsupport::makeTempDir(QStringLiteral("root-long"));
    QDir().mkpath(root + "/Anna");  // there before: stays
    frmMain* f = Start(dir);
    // One file is enough (thousands of folders are made and removed for each).
    for (int i = 1; i <= f->FileList->Count(); ++i)
      f->FileList->ListItems(i).SetSelected(f->FileList->ListItems(i).Text() == QLatin1String("b"));
    CheckSelection();
    frmMoveCopy* w = OpenWindow(root);
    w->SetFormatText(format);
    w->btnOrganize_Click();
    delete w;
    EXPECT_EQ(EntriesBelow(root), QStringList{QStringLiteral("Anna")});
    EXPECT_EQ(Snapshot(dir), before);
    const QString errors = ErrorText();
    EXPECT_TRUE(errors.contains(dir + QStringLiteral("/b.mp3   *** Not moved: File name too long ***")))
        << errors.left(500).toStdString();
    Close();
  }

  TmpfsMount full(QStringLiteral("size=256k"));
  if (!full.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << full.why.toStdString();
  {
    QFile filler(full.dir + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
  }
  const QString dir = CopyTree(Fixture(), QStringLiteral("organise-full"));
  const QMap<QString, QByteArray> before = Snapshot(dir);
  frmMain* f = Start(dir);
  SelectAll(f);
  frmMoveCopy* w = OpenWindow(full.dir);
  w->SetFormatText(QStringLiteral("%A\\%B"));
  w->btnOrganize_Click();
  delete w;
  EXPECT_EQ(EntriesBelow(full.dir), QStringList{QStringLiteral("filler")});
  EXPECT_EQ(Snapshot(dir), before);
  EXPECT_TRUE(ErrorText().contains(dir + QStringLiteral("/b.mp3   *** Not moved: disk full ***")))
      << ErrorText().toStdString();
}

// Move and copy tell what they could not do: a source that vanished since
// the list was read, and a destination that refuses (a read-only file
// system, which refuses root too) named with the file system's reason.
TEST_F(OrganiseTest, MoveTellsAVanishedSourceAndARefusingDestination) {
  const QString dir = CopyTree(Fixture(), QStringLiteral("move-report"));
  const QString dest = testsupport::makeTempDir(QStringLiteral("move-dest"));
  frmMain* f = Start(dir);
  SelectAll(f);
  ASSERT_TRUE(QFile::remove(dir + "/a.mp3"));
  frmMoveCopy* w = OpenWindow(dest);
  dialogs_.messages.clear();
  w->btnMove_Click();
  ASSERT_TRUE(w->IsUnloaded());
  delete w;
  EXPECT_TRUE(ErrorText().contains(dir + QStringLiteral("/a.mp3   *** Not moved: file not found ***")))
      << ErrorText().toStdString();
  EXPECT_TRUE(QFile::exists(dest + "/b.mp3"));

  TmpfsMount readOnly(QStringLiteral("ro,size=64k"));
  if (!readOnly.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << readOnly.why.toStdString();
  const QString src = CopyTree(Fixture(), QStringLiteral("move-ro"));
  const QMap<QString, QByteArray> before = Snapshot(src);
  f = Start(src);
  SelectAll(f);
  for (bool move : {true, false}) {
    SCOPED_TRACE(move ? "move" : "copy");
    w = OpenWindow(readOnly.dir);
    dialogs_.messages.clear();
    move ? w->btnMove_Click() : w->btnCopy_Click();
    delete w;
    int denied = 0;
    for (const auto& m : dialogs_.messages) {
      if (m.title != QLatin1String("Access denied!")) continue;
      ++denied;
      EXPECT_TRUE(m.prompt.contains(readOnly.dir + QStringLiteral("/"))) << m.prompt.toStdString();
      EXPECT_TRUE(m.prompt.contains(QStringLiteral("Read-only file system"))) << m.prompt.toStdString();
      EXPECT_FALSE(m.prompt.contains(QStringLiteral("write protected")));
    }
    // One cause, one message; the error list names every file.
    EXPECT_EQ(denied, 1);
    const QString errors = ErrorText();
    for (auto it = before.begin(); it != before.end(); ++it)
      EXPECT_TRUE(errors.contains(src + QLatin1Char('/') + it.key() +
                                  (move ? QStringLiteral("   *** Not moved: ") : QStringLiteral("   *** Not copied: ")) +
                                  QStringLiteral("the destination folder refused it (Read-only file system) ***")))
          << it.key().toStdString() << "\n" << errors.toStdString();
    EXPECT_EQ(Snapshot(src), before);
  }
}

// Files of a subfolder view refused for two causes: those on a read-only
// file system (their folder cannot let them go) and immutable ones. One
// "Access denied!" message per cause, clicked through by the mouse; every
// refused file with its cause in the error list; the free file arrives.
TEST_F(OrganiseTest, MoveRefusedForTwoCausesShowsOneMessagePerCause) {
  const QString src = testsupport::makeTempDir(QStringLiteral("move-causes"));
  const QString dest = testsupport::makeTempDir(QStringLiteral("move-causes-dest"));
  QDir().mkpath(src + "/locked");
  QDir().mkpath(src + "/free");
  for (const char* n : {"locked/c.mp3", "locked/d.mp3", "free/e.mp3"})
    ASSERT_TRUE(QFile::copy(Fixture() + "/b.mp3", src + "/" + QLatin1String(n)));
  Immutable immutable({src + "/locked/c.mp3", src + "/locked/d.mp3"});
  if (!immutable.set) GTEST_SKIP() << "cannot make files immutable here: " << immutable.why.toStdString();
  // A read-only file system as a subfolder of the source, holding two files.
  QDir().mkpath(src + "/ro");
  TmpfsMount ro(QStringLiteral("size=1m"), src + "/ro");
  if (!ro.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << ro.why.toStdString();
  for (const char* n : {"a.mp3", "b.mp3"}) ASSERT_TRUE(QFile::copy(Fixture() + "/b.mp3", ro.dir + "/" + QLatin1String(n)));
  ASSERT_EQ(testsupport::run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), ro.dir}).exitCode, 0);
  const QMap<QString, QByteArray> before = Snapshot(src);

  clsRegistry::Set(SettingPath(QStringLiteral("Settings\\SubDir")), QStringLiteral("1"), 4);
  frmMain* f = Start(src);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->FileList->Count(), 5);
  SelectAll(f);
  frmMoveCopy* w = OpenWindow(dest);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  dialogs_.messages.clear();
  QTest::mouseClick(w->btnMove, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([w] { return w->IsUnloaded(); }));
  delete w;

  QStringList causes;
  for (const auto& m : dialogs_.messages) {
    EXPECT_EQ(m.title, QStringLiteral("Access denied!")) << m.prompt.toStdString();
    causes << m.prompt.mid(m.prompt.lastIndexOf(QLatin1Char('(')));
  }
  causes.sort();
  EXPECT_EQ(causes, (QStringList{QStringLiteral("(Operation not permitted)."), QStringLiteral("(Permission denied).")}));
  const QString errors = ErrorText();
  struct Line {
    QString path;
    const char* cause;
  } lines[] = {{src + "/ro/a.mp3", "Permission denied"},
               {src + "/ro/b.mp3", "Permission denied"},
               {src + "/locked/c.mp3", "Operation not permitted"},
               {src + "/locked/d.mp3", "Operation not permitted"}};
  for (const Line& l : lines)
    EXPECT_TRUE(errors.contains(l.path + QStringLiteral("   *** Not moved: write protected (") + QLatin1String(l.cause) +
                                QStringLiteral(") ***\r\n")))
        << l.path.toStdString() << "\n" << errors.toStdString();
  EXPECT_EQ(errors.count(QStringLiteral("\r\n")), 4) << errors.toStdString();
  // The refused files stay where they were; the free one arrived.
  QMap<QString, QByteArray> after = Snapshot(src);
  QMap<QString, QByteArray> expected = before;
  expected.remove(QStringLiteral("free/e.mp3"));
  EXPECT_EQ(after.keys(), expected.keys());
  EXPECT_EQ(testsupport::readFile(dest + "/e.mp3"), before.value(QStringLiteral("free/e.mp3")));
  EXPECT_EQ(QDir(dest).entryList(QDir::Files), QStringList{QStringLiteral("e.mp3")});
  Close();
}

// Ctrl+A, Ctrl+Y, "%A\%Y - %B" into the library itself, with a folder of
// favourites holding hard links to a track of each album. A favourite that
// keeps the track's name would take the same new name as the track: the
// album's own name goes with its album, the favourite stays a second name
// of the file and is listed, whichever of the two the list shows first. A
// favourite under a name of its own goes along with the album.
TEST_F(OrganiseTest, TwoNamesOfOneFileSelected) {
  const QString albumA = QStringLiteral("old name/2000 - Alb/"), placedA = QStringLiteral("New Name/2000 - Alb/");
  const QString albumB = QStringLiteral("Other/1999 - Two/");
  struct Case {
    const char* what;
    const char* fav;    // the favourites' folder
    const char* favA1;  // the favourite's name for the first album's track 1
    bool favFirst;      // the list shows the favourite before the track
    QStringList files;  // below the library afterwards
    QStringList lines;  // of the error list, in list order: file, the name that moved
  } cases[] = {
      {"favourites listed first", "Fav", "01 a1.mp3", true,
       {"Fav/01 a1.mp3", "Fav/01 b1.mp3", placedA + "01 a1.mp3", placedA + "02 a2.mp3", albumB + "01 b1.mp3",
        albumB + "02 b2.mp3"},
       {"Fav/01 a1.mp3", albumA + "01 a1.mp3", "Fav/01 b1.mp3", albumB + "01 b1.mp3"}},
      {"favourites listed last", "Zz Fav", "01 a1.mp3", false,
       {"Zz Fav/01 a1.mp3", "Zz Fav/01 b1.mp3", albumB + "01 b1.mp3", albumB + "02 b2.mp3", placedA + "01 a1.mp3",
        placedA + "02 a2.mp3"},
       {"Zz Fav/01 a1.mp3", albumA + "01 a1.mp3", "Zz Fav/01 b1.mp3", albumB + "01 b1.mp3"}},
      {"a favourite under a name of its own", "Fav", "F01 a1.mp3", false,
       {"Fav/01 b1.mp3", placedA + "01 a1.mp3", placedA + "02 a2.mp3", placedA + "F01 a1.mp3", albumB + "01 b1.mp3",
        albumB + "02 b2.mp3"},
       {"Fav/01 b1.mp3", albumB + "01 b1.mp3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString lib = testsupport::makeTempDir(QStringLiteral("organise links ü")) + QStringLiteral("/Lib");
    ASSERT_EQ(testsupport::run(QStringLiteral("cp"),
                               {QStringLiteral("-a"), MadeOnce(QStringLiteral("organise-library"), kLibrary), lib})
                  .exitCode,
              0);
    const QString fav = lib + QLatin1Char('/') + QString::fromUtf8(c.fav) + QLatin1Char('/');
    ASSERT_TRUE(QDir().mkpath(fav));
    const QString favA1 = fav + QString::fromUtf8(c.favA1);
    ASSERT_EQ(::link(platform::pathToBytes(lib + "/" + albumA + "01 a1.mp3").constData(),
                     platform::pathToBytes(favA1).constData()), 0);
    ASSERT_EQ(::link(platform::pathToBytes(lib + "/" + albumB + "01 b1.mp3").constData(),
                     platform::pathToBytes(fav + "01 b1.mp3").constData()), 0);
    const QMap<QString, QByteArray> before = Snapshot(lib);

    clsRegistry::Set(SettingPath(QStringLiteral("Settings\\SubDir")), QStringLiteral("1"), 4);
    clsRegistry::Set(kSettingsRoot + QStringLiteral("Parameter\\MoveCopyPath"), lib, 1);
    frmMain* f = Start(lib);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->FileList->Count(), 6);
    int favRow = 0, albumRow = 0;
    for (int i = 1; i <= f->FileList->Count(); ++i) {
      const QString path = DiskName(*RowObject(f->FileList->ListItems(i)));
      if (path == favA1) favRow = i;
      if (path == lib + "/" + albumA + "01 a1.mp3") albumRow = i;
    }
    ASSERT_TRUE(favRow && albumRow);
    EXPECT_EQ(favRow < albumRow, c.favFirst);
    SelectAllByKey();
    InWindow(Qt::Key_Y, QStringLiteral("frmMoveCopy"), [&](NamingDialog* window) {
      auto* w = static_cast<frmMoveCopy*>(window);
      EXPECT_EQ(w->SelectedFolder(), lib);
      TypeFormatAndStart(w, QStringLiteral("%A\\%Y - %B"), w->btnOrganize);
    });

    const QMap<QString, QByteArray> after = Snapshot(lib);
    QStringList files = c.files;
    files.sort();
    EXPECT_EQ(QStringList(after.keys()).join(u'\n').toStdString(), files.join(u'\n').toStdString());
    // Every file is the one it was, and each link still joins the two names.
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
      const QString name = it.key().mid(it.key().lastIndexOf(QLatin1Char('/')) + 1);
      const QString was = name.endsWith(QStringLiteral("b1.mp3")) || name.endsWith(QStringLiteral("b2.mp3"))
                              ? albumB + name
                              : albumA + (name.startsWith(QLatin1Char('F')) ? name.mid(1) : name);
      EXPECT_EQ(it.value(), before.value(was)) << it.key().toStdString();
    }
    const QString a1 = lib + "/" + placedA + "01 a1.mp3", b1 = lib + "/" + albumB + "01 b1.mp3";
    const QString a1Twin = lib + "/" + (c.files.contains(placedA + "F01 a1.mp3") ? placedA + "F01 a1.mp3"
                                                                                  : QString::fromUtf8(c.fav) + "/01 a1.mp3");
    EXPECT_EQ(StatOf(a1).st_nlink, 2u);
    EXPECT_EQ(StatOf(a1).st_ino, StatOf(a1Twin).st_ino);
    EXPECT_EQ(StatOf(b1).st_nlink, 2u);
    EXPECT_EQ(StatOf(b1).st_ino, StatOf(fav + "01 b1.mp3").st_ino);

    QStringList expected;
    for (int i = 0; i + 1 < c.lines.size(); i += 2)
      expected << lib + "/" + c.lines[i] + QStringLiteral("   *** Not moved: another name (hard link) of ") + lib +
                      "/" + c.lines[i + 1] + QStringLiteral(", which goes to the same folder ***");
    EXPECT_EQ(ErrorText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).join(u'\n').toStdString(),
              expected.join(u'\n').toStdString());
    if (frmErrors* e = frmErrors::Instance()) e->btnOK_Click();
    Close();
  }
}
