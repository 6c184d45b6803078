// The ID3v1 multi-file editor on real files: the window driven offscreen,
// the main window's save, the bytes read back by Python's struct.
#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "batch/ID3V1MultiWork.h"
#include "batch/frmID3V1Multi.h"
#include "widgets/ComboBoxes.h"
#include "mainwindow/MainWindowHooks.h"
#include "services/ui.h"
#include "tests/batch/batchwin_support.h"

namespace {

using ID3V1MultiWindow = batchtest::BatchWindowFixture;
using batchtest::Py;

// The ID3v1 block of a file as struct unpacks it.
QJsonObject V1Bytes(const QString& path) {
  const QByteArray out = Py(QStringLiteral(R"(
import json, struct, sys
data = open(sys.argv[1], 'rb').read()
blk = data[-128:]
if blk[:3] != b'TAG':
    print(json.dumps({'tag': False})); sys.exit(0)
tag, title, artist, album, year, comment, zero, track, genre = struct.unpack('3s30s30s30s4s28sBBB', blk)
h = lambda b: b.hex()
print(json.dumps({'tag': True, 'title': h(title), 'artist': h(artist), 'album': h(album), 'year': h(year),
                  'comment': h(comment), 'zero': zero, 'track': track, 'genre': genre}))
)"),
                          {path});
  return QJsonDocument::fromJson(out).object();
}

QString Field(const QByteArray& text, int size) { return QString::fromLatin1(text.leftJustified(size, '\0').toHex()); }

frmID3V1Multi* OpenWindow() {
  auto* w = new frmID3V1Multi(MainWindowWidget());
  w->Form_Load();
  w->show();
  return w;
}

// Artist, genre 62 and track 7 on three selected files (one with an ID3v1
// tag, one without any tag, one with only ID3v2); struct reads exactly those
// bytes, the other fields as they were, and the audio is unchanged.
TEST_F(ID3V1MultiWindow, SetsMarkedFieldsOnTheSelection) {
  Make(QStringLiteral("one.mp3"),
       R"({"v1": {"title": "Title One", "artist": "Old", "album": "Album One", "year": "1999", "comment": "keep me", "track": 3, "genre": 17}})");
  Make(QStringLiteral("two.mp3"));
  Make(QStringLiteral("three.mp3"), R"({"v2": 3, "frames": [["T", "TIT2", "V2 only"]]})");
  Make(QStringLiteral("four.mp3"), R"({"v1": {"title": "Untouched", "artist": "Other", "genre": 1}})");
  QMap<QString, QByteArray> audio;
  for (const char* n : {"one", "two", "three", "four"})
    audio[QLatin1String(n)] = mp3fixture::Dump(Path(QLatin1String(n) + QStringLiteral(".mp3")))[QStringLiteral("audio_md5")].toString().toLatin1();
  const QByteArray fourBefore = testsupport::readFile(Path(QStringLiteral("four.mp3")));

  frmMain* f = Start();
  ViewMode = 1;
  Select(f, {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
  frmID3V1Multi* w = OpenWindow();
  EXPECT_FALSE(f->Enabled());
  for (QCheckBox* c : {w->CheckArtist, w->CheckTitle, w->CheckAlbum, w->CheckTrack, w->CheckGenre, w->CheckYear, w->CheckComment})
    EXPECT_FALSE(c->isChecked()) << c->objectName().toStdString();
  w->Artist->setText(QStringLiteral("  New Artist "));
  SelectV1GenreByName(w->Genre, QStringLiteral("Pop/Funk"));
  w->Track->setText(QStringLiteral("07"));
  EXPECT_TRUE(w->CheckArtist->isChecked());
  EXPECT_TRUE(w->CheckGenre->isChecked());
  EXPECT_TRUE(w->CheckTrack->isChecked());
  EXPECT_FALSE(w->CheckTitle->isChecked());
  w->btnOK->click();
  EXPECT_TRUE(w->IsUnloaded());
  delete w;
  ExpectUsable(f);

  const int one = RowOf(f, QStringLiteral("one"));
  EXPECT_EQ(f->FileList->ListItems(one).SubItems(col::Artist), QStringLiteral("New Artist"));
  EXPECT_EQ(f->FileList->ListItems(one).SubItems(col::Genre),
            QString::fromLatin1(RowObject(f->FileList->ListItems(one))->ID3V1_GenreText().c_str()));
  EXPECT_EQ(f->FileList->ListItems(one).SubItems(col::Track), QStringLiteral("7"));
  EXPECT_EQ(f->FileList->ListItems(one).SubItems(col::Changed), QStringLiteral("Y"));
  EXPECT_EQ(f->FileList->ListItems(RowOf(f, QStringLiteral("four"))).SubItems(col::Changed), QString());
  ASSERT_TRUE(f->SaveChangedFiles());

  const QJsonObject a = V1Bytes(Path(QStringLiteral("one.mp3")));
  EXPECT_EQ(a[QStringLiteral("artist")].toString(), Field("New Artist", 30));
  EXPECT_EQ(a[QStringLiteral("title")].toString(), Field("Title One", 30));
  EXPECT_EQ(a[QStringLiteral("album")].toString(), Field("Album One", 30));
  EXPECT_EQ(a[QStringLiteral("year")].toString(), Field("1999", 4));
  EXPECT_EQ(a[QStringLiteral("comment")].toString(), Field("keep me", 28));
  EXPECT_EQ(a[QStringLiteral("zero")].toInt(), 0);
  EXPECT_EQ(a[QStringLiteral("track")].toInt(), 7);
  EXPECT_EQ(a[QStringLiteral("genre")].toInt(), 62);
  for (const char* n : {"two", "three"}) {
    const QJsonObject b = V1Bytes(Path(QLatin1String(n) + QStringLiteral(".mp3")));
    ASSERT_TRUE(b[QStringLiteral("tag")].toBool()) << n;
    EXPECT_EQ(b[QStringLiteral("artist")].toString(), Field("New Artist", 30)) << n;
    EXPECT_EQ(b[QStringLiteral("title")].toString(), Field("", 30)) << n;
    EXPECT_EQ(b[QStringLiteral("track")].toInt(), 7) << n;
    EXPECT_EQ(b[QStringLiteral("genre")].toInt(), 62) << n;
  }
  // The ID3v2 tag of three.mp3 and every audio byte stay as they were.
  EXPECT_EQ(mp3fixture::Dump(Path(QStringLiteral("three.mp3")))[QStringLiteral("frames")].toObject()[QStringLiteral("TIT2")].toArray().at(0).toString(),
            QStringLiteral("V2 only"));
  for (auto it = audio.begin(); it != audio.end(); ++it)
    EXPECT_EQ(mp3fixture::Dump(Path(it.key() + QStringLiteral(".mp3")))[QStringLiteral("audio_md5")].toString().toLatin1(), it.value())
        << it.key().toStdString();
  EXPECT_EQ(testsupport::readFile(Path(QStringLiteral("four.mp3"))), fourBefore);
}

// Marked but empty fields on a file without tags change nothing: it is not
// marked and the save leaves it byte-identical. Unmarked OK changes nothing.
TEST_F(ID3V1MultiWindow, EmptyMarkedFieldsLeaveATaglessFileAlone) {
  Make(QStringLiteral("bare.mp3"));
  const QByteArray before = testsupport::readFile(Path(QStringLiteral("bare.mp3")));
  frmMain* f = Start();
  Select(f, {QStringLiteral("bare")});
  for (int pass = 0; pass < 2; ++pass) {
    frmID3V1Multi* w = OpenWindow();
    if (pass == 1) {
      for (QCheckBox* c : {w->CheckArtist, w->CheckTitle, w->CheckAlbum, w->CheckTrack, w->CheckGenre, w->CheckYear, w->CheckComment})
        c->setChecked(true);
      w->Track->setText(QStringLiteral("00"));
    }
    w->btnOK_Click();
    delete w;
    EXPECT_FALSE(MP3List().Item(1).Changed()) << pass;
    EXPECT_FALSE(MP3List().Item(1).ID3V1_Present()) << pass;
    EXPECT_EQ(f->FileList->ListItems(1).SubItems(col::Changed), QString());
  }
  EXPECT_TRUE(f->SaveChangedFiles());
  EXPECT_EQ(testsupport::readFile(Path(QStringLiteral("bare.mp3"))), before);
}

// Cancel pressed while the run yields after the second file: the third is
// untouched, and the main window is usable again. Close requests to both
// windows at that moment are refused and change nothing.
TEST_F(ID3V1MultiWindow, CancelAfterTheSecondFile) {
  for (const char* n : {"a1", "a2", "a3"}) Make(QLatin1String(n) + QStringLiteral(".mp3"), R"({"v1": {"artist": "Before"}})");
  frmMain* f = Start();
  Select(f, {QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("a3")});
  frmID3V1Multi* w = OpenWindow();
  w->Artist->setText(QStringLiteral("After"));
  int closesTried = 0;
  AtEachYield([&] {
    int done = 0;
    for (int i = 1; i <= 3; ++i) done += f->FileList->ListItems(i).SubItems(col::Changed) == QLatin1String("Y");
    if (done < 2) return false;
    EXPECT_NE(frmProgress::Instance(), nullptr);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(f->close());  // refused while the run holds the list's objects
    w->close();
    w->reject();
    ++closesTried;
    frmProgress::Instance()->btnCancel->click();
    return true;
  });
  w->btnOK_Click();
  EXPECT_EQ(closesTried, 1);
  EXPECT_TRUE(w->IsUnloaded());
  delete w;
  ExpectUsable(f);
  EXPECT_EQ(MP3List().Count(), 3);
  int changed = 0;
  for (int i = 1; i <= 3; ++i) {
    const bool c = f->FileList->ListItems(i).SubItems(col::Changed) == QLatin1String("Y");
    changed += c;
    EXPECT_EQ(QString::fromLatin1(RowObject(f->FileList->ListItems(i))->ID3V1_Artist().c_str()),
              c ? QStringLiteral("After") : QStringLiteral("Before"));
  }
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(f->FileList->ListItems(3).SubItems(col::Changed), QString());
  // The window opens again and works on the same selection.
  frmID3V1Multi* again = OpenWindow();
  again->Artist->setText(QStringLiteral("After"));
  again->btnOK_Click();
  delete again;
  EXPECT_EQ(f->FileList->ListItems(3).SubItems(col::Changed), QStringLiteral("Y"));
}

// The per-file rule without windows: exact, case-sensitive comparison;
// "< undefined >" writes 255; Track "0", "00", "" are 0 and "07" equals 7.
TEST(ID3V1MultiWork, ComparisonRules) {
  EXPECT_EQ(V1TrackValue(QString()), 0);
  EXPECT_EQ(V1TrackValue(QStringLiteral("00")), 0);
  EXPECT_EQ(V1TrackValue(QStringLiteral("07")), 7);
  EXPECT_EQ(V1TrackValue(QStringLiteral("1a")), 1);
  EXPECT_EQ(V1TrackValue(QStringLiteral("x")), 0);
  MP3 m;
  m.ID3V1_Present(true);
  m.ID3V1_Artist("the band");
  m.ID3V1_Track(7);
  m.ID3V1_Genre(17);
  V1MultiValues v;
  v.track = true;
  v.trackValue = V1TrackValue(QStringLiteral("07"));
  EXPECT_FALSE(ApplyV1Multi(m, v));
  v.artist = true;
  v.artistText = QStringLiteral("the band");
  EXPECT_FALSE(ApplyV1Multi(m, v));
  v.artistText = QStringLiteral("The Band");
  EXPECT_TRUE(ApplyV1Multi(m, v));
  EXPECT_EQ(m.ID3V1_Artist(), "The Band");
  V1MultiValues g;
  g.genre = true;
  g.genreValue = 255;
  EXPECT_TRUE(ApplyV1Multi(m, g));
  EXPECT_EQ(m.ID3V1_Genre(), 255);
  // A character outside ISO-8859-1 is stored as "?".
  V1MultiValues u;
  u.comment = true;
  u.commentText = QStringLiteral("Ölçü");
  EXPECT_TRUE(ApplyV1Multi(m, u));
  EXPECT_EQ(m.ID3V1_Comment(), "\xD6l\xE7\xFC");
}

}  // namespace

namespace {

// The window opened from the main window's menu: registered (the entries are
// enabled), window-modal, and still waited for while it hides itself during
// its run; the menu command returns once it has unloaded.
TEST_F(ID3V1MultiWindow, OpenedFromTheMenu) {
  for (const char* n : {"frmID3V1Multi", "frmCaseConv", "frmTransfer"}) EXPECT_TRUE(HasFormOpener(QLatin1String(n))) << n;
  Make(QStringLiteral("m1.mp3"));
  Make(QStringLiteral("m2.mp3"));
  frmMain* f = Start();
  EXPECT_TRUE(f->submnuMultiTAGV1->isEnabled());
  EXPECT_TRUE(f->submnuCaseConv->isEnabled());
  EXPECT_TRUE(f->submnuTransfer->isEnabled());
  Select(f, {QStringLiteral("m1"), QStringLiteral("m2")});
  bool sawHidden = false, driven = false;
  QPointer<QTimer> hook;  // ends with this test, whether or not a yield came after the run
  QTimer::singleShot(0, [&] {
    frmID3V1Multi* w = nullptr;
    for (QWidget* t : QApplication::topLevelWidgets())
      if (auto* m = qobject_cast<frmID3V1Multi*>(t); m && m->isVisible()) w = m;
    ASSERT_NE(w, nullptr);
    driven = true;
    EXPECT_EQ(w->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(f->Enabled());
    w->Artist->setText(QStringLiteral("From Menu"));
    hook = AtEachYield([&, w] {
      if (frmProgress::Instance()) sawHidden = sawHidden || !w->isVisible();
      return frmProgress::Instance() == nullptr && sawHidden;
    });
    w->btnOK->click();
  });
  f->submnuMultiTAGV1_Click();
  delete hook;
  EXPECT_TRUE(driven);
  EXPECT_TRUE(sawHidden);
  ExpectUsable(f);
  for (int i = 1; i <= 2; ++i)
    EXPECT_EQ(QString::fromLatin1(RowObject(f->FileList->ListItems(i))->ID3V1_Artist().c_str()), QStringLiteral("From Menu"));
  for (QWidget* t : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<frmID3V1Multi*>(t), nullptr);
}

}  // namespace

namespace {

// The main window closing while the window waits for input takes the window
// with it; the menu command that opened it returns safely.
TEST_F(ID3V1MultiWindow, MainWindowClosingWhileOpen) {
  Make(QStringLiteral("c1.mp3"));
  frmMain* f = Start();
  Select(f, {QStringLiteral("c1")});
  QPointer<frmMain> main(f);
  bool closed = false;
  QTimer::singleShot(0, [&] {
    closed = f->close();
  });
  f->submnuCaseConv_Click();
  EXPECT_TRUE(closed);
  QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(main.isNull());
  for (QWidget* t : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<BatchDialog*>(t), nullptr);
}

}  // namespace
