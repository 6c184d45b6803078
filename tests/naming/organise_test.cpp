// The organise window on real files (lame audio, mutagen tags): folders made
// from tags compared with a tree an independent script computes from
// mutagen's values; moves within and across file systems; copies; clashes.
// Nothing may be lost, replaced unasked or land outside the chosen root.
#include <QCryptographicHash>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>
#include <QtTest/QTest>

#include <sys/stat.h>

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

class OrganiseTest : public NamingFixture {};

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

TEST_F(OrganiseTest, MoveAcrossFileSystemsKeepsPendingEdits) {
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
  // An edit not saved yet follows its file.
  const int row = RowOf(f, QStringLiteral("b"));
  ASSERT_GT(row, 0);
  MP3* m = RowObject(f->FileList->ListItems(row));
  m->ID3V1_Present(true);
  m->ID3V1_Title("Moved title");
  m->Changed(true);

  frmMoveCopy* w = OpenWindow(local);
  w->btnMove_Click();
  ASSERT_TRUE(w->IsUnloaded());
  delete w;
  for (auto it = hashes.begin(); it != hashes.end(); ++it) {
    EXPECT_FALSE(QFile::exists(src + "/" + it.key()));
    EXPECT_EQ(Hash(local + "/" + it.key()), it.value());
  }
  EXPECT_TRUE(f->SaveChangedFiles());
  const QJsonObject tags = Dump(local + "/b.mp3");
  EXPECT_EQ(tags.value(QStringLiteral("v1")).toObject().value(QStringLiteral("title")).toString(),
            QStringLiteral("Moved title"))
      << QJsonDocument(tags).toJson().constData();
  QDir(src).removeRecursively();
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
  struct Immutable {
    QStringList paths;
    bool set = false;
    ~Immutable() {
      if (set) testsupport::run(QStringLiteral("chattr"), QStringList{QStringLiteral("-i")} + paths);
    }
  } immutable;
  immutable.paths = {src + "/locked/c.mp3", src + "/locked/d.mp3"};
  const auto chattr = testsupport::run(QStringLiteral("chattr"), QStringList{QStringLiteral("+i")} + immutable.paths);
  if (chattr.exitCode != 0) GTEST_SKIP() << "cannot make files immutable here: " << chattr.err.constData();
  immutable.set = true;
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
