// Case conversion: the text rules without windows, and the window on real
// files whose names and tags are read back with ls and mutagen.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "batch/CaseConvWork.h"
#include "batch/frmCaseConv.h"
#include "platform/pathbytes.h"
#include "services/clsRegistry.h"
#include "services/ui.h"
#include "tests/batch/batchwin_support.h"

namespace {

using CaseConvWindow = batchtest::BatchWindowFixture;
using batchtest::Py;

CaseOptions Opt(int option, bool low, bool englishI, bool sep, const QString& separator = QStringLiteral(" - ")) {
  CaseOptions o;
  o.option = option;
  o.lowOnStart = low;
  o.englishI = englishI;
  o.useSeparator = sep;
  o.separator = separator;
  return o;
}

TEST(CaseConvert, RulesOfTheFourOptions) {
  struct Case {
    const char* in;
    CaseOptions o;
    const char* out;
  };
  const Case cases[] = {
      {"the rolling stones", Opt(4, false, false, false), "The Rolling Stones"},
      {"ac/dc - back in black", Opt(4, false, false, false), "Ac/dc - Back In Black"},
      {"rock'n'roll", Opt(4, false, false, false), "Rock'n'roll"},
      {"ROCK", Opt(3, false, false, false), "ROCK"},
      {"ROCK", Opt(3, true, false, false), "Rock"},
      {"rem - hello", Opt(3, false, false, true), "Rem - Hello"},
      {"rem - hello", Opt(3, false, false, false), "Rem - hello"},
      {"1999 - best of", Opt(3, false, false, true), "1999 - Best of"},
      {"i think i'm right", Opt(3, false, true, false), "I think I'm right"},
      {"i", Opt(3, false, true, false), "I"},
      {"mini", Opt(3, false, true, false), "Mini"},
      {"i think i'm right", Opt(4, false, true, false), "I Think I'm Right"},
      {"a X b", Opt(3, false, false, true, QStringLiteral(" x ")), "A X B"},
      {"MiXeD", Opt(1, false, false, false), "mixed"},
      {"MiXeD", Opt(2, false, false, false), "MIXED"},
      {"", Opt(4, true, true, true), ""},
      // An empty separator counts as none (and the conversion ends).
      {"rem - hello", Opt(3, false, false, true, QString()), "Rem - hello"},
      // No option chosen: nothing changes.
      {"rem - hello", Opt(0, true, true, true), "rem - hello"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CaseConvert(QString::fromUtf8(c.in), c.o), QString::fromUtf8(c.out)) << c.in << " option " << c.o.option;
  for (const Case& c : cases) EXPECT_EQ(CaseConvert(QString(), c.o), QString());
}

// Whole characters: accented and Greek letters change, the number of
// characters never does, characters outside the BMP stay whole, a raw byte
// of a file name stays as it is, and ID3v1 fields take only ISO-8859-1 forms.
TEST(CaseConvert, WholeCharacters) {
  const CaseOptions every = Opt(4, true, false, false);
  EXPECT_EQ(CaseConvert(QStringLiteral("éric müller"), every), QStringLiteral("Éric Müller"));
  EXPECT_EQ(CaseConvert(QStringLiteral("στο σπίτι"), every), QStringLiteral("Στο Σπίτι"));
  EXPECT_EQ(CaseConvert(QStringLiteral("straße"), Opt(2, false, false, false)), QStringLiteral("STRAßE"));
  // A capital sigma at the end of a word lower-cases to the final form.
  EXPECT_EQ(CaseConvert(QStringLiteral("ΚΟΣΜΟΣ"), Opt(3, true, false, false)), QStringLiteral("Κοσμος"));
  EXPECT_EQ(CaseConvert(QStringLiteral("ΣΟΦΙΑ ΟΔΥΣΣΕΑΣ, ΑΣ. Σ"), Opt(1, false, false, false)),
            QStringLiteral("σοφια οδυσσεας, ας. σ"));
  EXPECT_EQ(CaseConvert(QStringLiteral("κοσμος"), Opt(2, false, false, false)), QStringLiteral("ΚΟΣΜΟΣ"));
  const QString deseret = QString::fromUcs4(U"\U00010428abc");  // a small Deseret letter
  const QString up = CaseConvert(deseret, Opt(2, false, false, false));
  EXPECT_EQ(up, QString::fromUcs4(U"\U00010400ABC"));
  const QString raw = QStringLiteral("caf") + QChar(0xDCE9) + QStringLiteral(" noir");
  EXPECT_EQ(CaseConvert(raw, every), QStringLiteral("Caf") + QChar(0xDCE9) + QStringLiteral(" Noir"));
  EXPECT_EQ(platform::pathToBytes(CaseConvert(raw, every)), QByteArray("Caf\xE9 Noir"));
  // ÿ has no upper-case form in ISO-8859-1; µ neither.
  EXPECT_EQ(CaseConvert(QStringLiteral("ÿµé"), Opt(2, false, false, false), CaseTarget::Latin1), QStringLiteral("ÿµÉ"));
  EXPECT_EQ(CaseConvert(QStringLiteral("ÿ"), Opt(2, false, false, false)), QStringLiteral("Ÿ"));
}

// Names and tags of real files: pending renames only, the save renames,
// ls shows the new names; a name another file already has is reported and
// both files stay; tags are converted by their encoding; the audio is unchanged.
TEST_F(CaseConvWindow, NamesAndTagsReadBack) {
  Make(QStringLiteral("the band - song.mp3"),
       R"({"v2": 3, "frames": [["T", "TIT2", "song"]], "v1": {"artist": "the band", "title": "song", "album": "caf\u00e9"}})");
  Make(QStringLiteral("ölçü ünal.mp3"));
  Make(QStringLiteral("abc.mp3"), R"({"v2": 3, "frames": [["T", "TIT2", "abc title"]]})");
  Make(QStringLiteral("Abc.mp3"));
  // Unicode frames written by mutagen: UTF-8 in 2.4, UTF-16 in 2.3.
  Py(QStringLiteral(R"(
import sys, os
from mutagen.id3 import ID3, TPE1, TALB, TIT2
d = sys.argv[1]
t = ID3(); t.add(TPE1(encoding=3, text=['éric müller'])); t.add(TALB(encoding=3, text=['στο σπίτι']))
t.save(d + '/ölçü ünal.mp3', v2_version=4, v1=0)
)"),
     {dir_});
  QMap<QString, QString> audio;

  frmMain* f = Start();
  Select(f, {QStringLiteral("the band - song"), QStringLiteral("ölçü ünal"), QStringLiteral("abc"), QStringLiteral("Abc")});
  for (int i = 1; i <= f->FileList->Count(); ++i) {
    MP3* m = RowObject(f->FileList->ListItems(i));
    audio[m->MP3File_FileName()] = mp3fixture::Dump(m->MP3File_FileName())[QStringLiteral("audio_md5")].toString();
  }
  ViewMode = 2;
  auto* w = new frmCaseConv(MainWindowWidget());
  w->Form_Load();
  w->optAllfirstup->setChecked(true);
  w->chkLowOnStart->setChecked(true);
  EXPECT_TRUE(w->btnOK->isEnabled());
  dialogs_.answerMessage(platform::kIdOk);  // the report of the clash
  w->btnOK->click();
  EXPECT_TRUE(w->IsUnloaded());
  delete w;
  ExpectUsable(f);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  const QString report = dialogs_.messages.back().prompt;
  EXPECT_TRUE(report.contains(Path(QStringLiteral("abc.mp3")))) << report.toStdString();
  EXPECT_TRUE(report.contains(QStringLiteral("already exists"))) << report.toStdString();
  // What was done: the name stays, the tag fields were converted.
  EXPECT_FALSE(report.contains(QStringLiteral("left unchanged"))) << report.toStdString();
  EXPECT_TRUE(report.contains(QStringLiteral("its tag fields were converted"))) << report.toStdString();

  // Pending: the disk still has the old names.
  const int band = RowOf(f, QStringLiteral("The Band - Song"));
  ASSERT_NE(band, 0);
  MP3* m = RowObject(f->FileList->ListItems(band));
  EXPECT_EQ(m->MP3File_OrigFileName(), Path(QStringLiteral("the band - song.mp3")));
  EXPECT_EQ(m->MP3File_FileName(), Path(QStringLiteral("The Band - Song.mp3")));
  EXPECT_TRUE(QFile::exists(Path(QStringLiteral("the band - song.mp3"))));
  EXPECT_EQ(f->FileList->ListItems(band).SubItems(col::Title), QStringLiteral("Song"));
  EXPECT_NE(RowOf(f, QStringLiteral("abc")), 0);  // kept its name

  ASSERT_TRUE(f->SaveChangedFiles());
  const QByteArray after = testsupport::run(QStringLiteral("ls"), {QStringLiteral("-1"), dir_}).out;
  QList<QByteArray> names = after.split('\n');
  names.removeAll(QByteArray());
  std::sort(names.begin(), names.end());
  QList<QByteArray> expected = {"Abc.mp3", "The Band - Song.mp3", "abc.mp3",
                                QStringLiteral("Ölçü Ünal.mp3").toUtf8()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);

  auto frames = [](const QString& path) { return mp3fixture::Dump(path)[QStringLiteral("frames")].toObject(); };
  const QJsonObject uni = frames(Path(QStringLiteral("Ölçü Ünal.mp3")));
  EXPECT_EQ(uni[QStringLiteral("TPE1")].toArray().at(0).toString(), QStringLiteral("Éric Müller"));
  EXPECT_EQ(uni[QStringLiteral("TALB")].toArray().at(0).toString(), QStringLiteral("Στο Σπίτι"));
  const QJsonObject band2 = mp3fixture::Dump(Path(QStringLiteral("The Band - Song.mp3")));
  EXPECT_EQ(band2[QStringLiteral("frames")].toObject()[QStringLiteral("TIT2")].toArray().at(0).toString(), QStringLiteral("Song"));
  EXPECT_EQ(band2[QStringLiteral("v1")].toObject()[QStringLiteral("artist")].toString(), QStringLiteral("The Band"));
  EXPECT_EQ(band2[QStringLiteral("v1")].toObject()[QStringLiteral("album")].toString(), QStringLiteral("Café"));
  EXPECT_EQ(frames(Path(QStringLiteral("abc.mp3")))[QStringLiteral("TIT2")].toArray().at(0).toString(),
            QStringLiteral("Abc Title"));

  // Every audio byte as it was.
  for (int i = 1; i <= f->FileList->Count(); ++i) {
    MP3* o = RowObject(f->FileList->ListItems(i));
    const QString now = o->MP3File_FileName();
    QString before;
    for (auto it = audio.begin(); it != audio.end(); ++it)
      if (it.key().compare(now, Qt::CaseInsensitive) == 0) before = it.value();
    EXPECT_EQ(mp3fixture::Dump(now)[QStringLiteral("audio_md5")].toString(), before) << now.toStdString();
  }
}

// A name with a byte that is not UTF-8 keeps that byte: only whole
// characters change, and the pending name is exactly the new bytes.
TEST(CaseConvertFile, RawByteNameStaysValid) {
  const QByteArray dirBytes("/music/x");
  const QString path = platform::pathFromBytes(dirBytes + QByteArray("/caf\xe9 noir \xc3\xa9t\xc3\xa9.mp3"));
  MP3 m;
  m.MP3File_FileName(path);
  ListModel model;
  model.AppendRow({}, QStringLiteral("1"));
  CaseRunState state;
  CaseOptions o = Opt(2, false, false, false);
  o.filename = true;
  EXPECT_TRUE(CaseConvertFile(m, ListItem(&model, 1), o, 1, state));
  EXPECT_EQ(m.MP3File_OrigFileName(), path);
  EXPECT_EQ(platform::pathToBytes(m.MP3File_FileName()), dirBytes + QByteArray("/CAF\xe9 NOIR \xc3\x89T\xc3\x89.mp3"));
  // The row shows the byte as its ISO-8859-1 character, as the list does.
  EXPECT_EQ(model.Cell(1, 0), QStringLiteral("CAF\u00e9 NOIR \u00c9T\u00c9"));
  // Converted again: the name on disk stays the first one.
  o.option = 3;
  o.lowOnStart = true;
  EXPECT_TRUE(CaseConvertFile(m, ListItem(&model, 1), o, 1, state));
  EXPECT_EQ(m.MP3File_OrigFileName(), path);
  EXPECT_EQ(platform::pathToBytes(m.MP3File_FileName()), dirBytes + QByteArray("/Caf\xe9 noir \xc3\xa9t\xc3\xa9.mp3"));
  // Back to the name on disk: nothing is left to rename.
  o.option = 1;
  EXPECT_TRUE(CaseConvertFile(m, ListItem(&model, 1), o, 1, state));
  EXPECT_EQ(m.MP3File_OrigFileName(), QString());
  EXPECT_EQ(platform::pathToBytes(m.MP3File_FileName()), dirBytes + QByteArray("/caf\xe9 noir \xc3\xa9t\xc3\xa9.mp3"));
}

// The window: stored settings applied at load; OK disabled while no option
// is chosen (a stored option outside 1-4 chooses none); Cancel stores nothing.
TEST_F(CaseConvWindow, SettingsAndOK) {
  Make(QStringLiteral("x.mp3"));
  frmMain* f = Start();
  Select(f, {QStringLiteral("x")});
  clsRegistry::Set(SettingPath(QStringLiteral("Settings\\CCOption")), QStringLiteral("9"), 4);
  clsRegistry::Set(SettingPath(QStringLiteral("Settings\\CCchkSeparator")), QStringLiteral("0"), 4);
  auto* w = new frmCaseConv(MainWindowWidget());
  w->Form_Load();
  EXPECT_FALSE(w->btnOK->isEnabled());
  EXPECT_FALSE(w->Separator->isEnabled());
  w->chkSeparator->setChecked(true);
  EXPECT_TRUE(w->Separator->isEnabled());
  w->optFirstup->setChecked(true);
  EXPECT_TRUE(w->btnOK->isEnabled());
  w->btnCancel->click();
  EXPECT_TRUE(w->IsUnloaded());
  delete w;
  EXPECT_EQ(clsRegistry::Get(SettingPath(QStringLiteral("Settings\\CCOption"))), QStringLiteral("9"));
  EXPECT_TRUE(f->Enabled());

  w = new frmCaseConv(MainWindowWidget());
  w->Form_Load();
  w->optAllup->setChecked(true);
  w->Separator->setText(QString());
  w->btnOK_Click();
  delete w;
  EXPECT_EQ(clsRegistry::Get(SettingPath(QStringLiteral("Settings\\CCOption"))), QStringLiteral("2"));
  EXPECT_EQ(clsRegistry::Get(SettingPath(QStringLiteral("Settings\\CCSeparator"))), QString());
  EXPECT_EQ(MP3List().Item(1).MP3File_FileName(), Path(QStringLiteral("X.mp3")));
}

// Opened as the menu opens it, the window reopens where it was closed, every
// time: no creep by its frame (the offscreen windows are framed too).
TEST_F(CaseConvWindow, ReopensWhereItWasClosed) {
  Make(QStringLiteral("x.mp3"));
  frmMain* f = Start();
  Select(f, {QStringLiteral("x")});
  std::function<void(frmCaseConv*)> atShow;
  QList<QPoint> shownAt;
  QTimer poll;  // ends with the test
  QElapsedTimer framedFor;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* w = qobject_cast<frmCaseConv*>(QApplication::activeModalWidget());
    if (!w || !w->isVisible() || w->frameGeometry() == w->geometry()) return;
    // The user looks at the framed window a moment before closing it.
    if (!framedFor.isValid()) framedFor.start();
    if (framedFor.elapsed() < 300) return;
    framedFor.invalidate();
    shownAt << w->frameGeometry().topLeft();
    if (atShow) atShow(w);
    w->btnCancel->click();
  });
  poll.start();
  atShow = [](frmCaseConv* w) { w->move(150, 100); };
  frmCaseConv::Open();
  atShow = nullptr;
  for (int i = 0; i < 3; ++i) frmCaseConv::Open();
  poll.stop();
  ASSERT_EQ(shownAt.size(), 4);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(shownAt[i], QPoint(150, 100)) << "opening " << i + 1;
  ExpectUsable(f);
}

}  // namespace
