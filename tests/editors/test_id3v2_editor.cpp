// The ID3v2 editor window, driven offscreen on real MP3 files whose tags
// mutagen wrote; what it stores is saved by the main window and read back by
// mutagen.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "tagfields/Languages.h"
#include "editors/frmCOMMEdit.h"
#include "editors/frmID3V2.h"
#include "mainwindow/EditorSupport.h"
#include "mainwindow/ListRows.h"
#include "mainwindow/frmMain.h"
#include "mainwindow_support.h"
#include "platform/pathbytes.h"
#include "services/clsCommandLine.h"
#include "services/clsRegistry.h"
#include "services/modBase.h"
#include "services/vberror.h"
#include "tagmodel/MP3.h"
#include "tagmodel/MP3s.h"
#include "clicks.h"
#include "keyboard.h"
#include "testsupport.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Tags written by mutagen:
//   1 full.mp3   v2.4: UTF-8, UTF-16 and multi-value texts, TRCK 3/12, two
//                genres, TDRC with seconds, TDOR, three comments (one with
//                the language "XXX" no list entry has), a picture, a URL, a
//                rating, a TXXX; and an ID3v1 tag with track 7
//   2 plain.mp3  v2.3: Latin-1 title and TYER
//   3 none.mp3   no tags
const char* const kMakeScript = R"(
import sys
from mutagen.id3 import (ID3, TIT2, TPE1, TALB, TRCK, TCON, TDRC, TDOR, COMM, APIC, WOAR, POPM, TXXX, TYER)
d = sys.argv[1]
t = ID3()
t.add(TIT2(encoding=3, text=["Gr\u00fc\u00dfe \u2603"]))
t.add(TPE1(encoding=3, text=["Bj\u00f6rk", "Guest"]))
t.add(TALB(encoding=1, text=["Album \u2713"]))
t.add(TRCK(encoding=3, text=["3/12"]))
t.add(TCON(encoding=3, text=["Rock", "Pop"]))
t.add(TDRC(encoding=3, text=["2001-05-21T13:45:30"]))
t.add(TDOR(encoding=3, text=["1999-03-02"]))
t.add(COMM(encoding=3, lang="eng", desc="", text=["first \u2713"]))
t.add(COMM(encoding=1, lang="deu", desc="Notiz", text=["zweite\nZeile"]))
t.add(COMM(encoding=0, lang="XXX", desc="other", text=["unknown language"]))
t.add(APIC(encoding=3, mime="image/png", type=3, desc="cover", data=bytes(range(256)) * 4))
t.add(WOAR(url="http://example.com/artist"))
t.add(POPM(email="me@example.com", rating=200, count=5))
t.add(TXXX(encoding=3, desc="custom", text=["value"]))
t.save(d + "/1 full.mp3", v2_version=4, v1=0)
def v1(title, track):
    f = lambda s, n: s.encode("latin-1")[:n].ljust(n, b"\0")
    return b"TAG" + f(title, 30) + f("", 30) + f("", 30) + f("", 4) + f("", 28) + b"\0" + bytes([track, 255])
with open(d + "/1 full.mp3", "ab") as fh:
    fh.write(v1("Old", 7))
t = ID3()
t.add(TIT2(encoding=0, text=["Plain"]))
t.add(TYER(encoding=0, text=["1999"]))
t.save(d + "/2 plain.mp3", v2_version=3, v1=0)
)";

// Every frame as mutagen reads it, as comparable text.
const char* const kDumpScript = R"(
import sys, json, hashlib
from mutagen.id3 import ID3
d = open(sys.argv[1], "rb").read()
out = {"v2version": d[3] if d[:3] == b"ID3" else 0, "frames": {}}
if d[:3] == b"ID3":
    t = ID3(sys.argv[1], translate=False, load_v1=False)
    for key, fr in t.items():
        if fr.FrameID == "APIC":
            v = "%s %s %s" % (fr.mime, fr.desc, hashlib.md5(fr.data).hexdigest())
        elif fr.FrameID == "POPM":
            v = "%s %d %d" % (fr.email, fr.rating, fr.count)
        elif fr.FrameID == "COMM":
            v = "%s|%s|%s" % (fr.lang, fr.desc, "/".join(fr.text))
        elif hasattr(fr, "url"):
            v = fr.url
        else:
            v = "/".join(str(x) for x in fr.text)
        out["frames"][key] = v
print(json.dumps(out))
)";

QJsonObject Dump(const QString& path) {
  return QJsonDocument::fromJson(mwtest::RunPython(QString::fromLatin1(kDumpScript), {path})).object();
}
QJsonObject Frames(const QString& path) { return Dump(path).value(QStringLiteral("frames")).toObject(); }

// A copy of the base audio at `path` with a v2.3 tag (no ID3v1) that mutagen
// writes: `adds` are the Python lines, each ended, that add frames (of the
// kinds imported here) to the tag `t`. False where the copy could not be made.
bool TaggedByMutagen(const QString& path, const QString& adds) {
  if (!QFile::copy(mwtest::BaseMp3(), path)) return false;
  mwtest::RunPython(QStringLiteral("import sys\nfrom mutagen.id3 import ID3, COMM, POPM, TCON, TIT2\nt = ID3()\n") + adds +
                        QStringLiteral("t.save(sys.argv[1], v2_version=3, v1=0)\n"),
                    {path});
  return true;
}

// The comments as mutagen's getall("COMM") gives them, in stored order:
// "language|descriptor|text".
const char* const kAllCommentsScript = R"(
import sys, json
from mutagen.id3 import ID3
print(json.dumps([[c.lang, c.desc, "/".join(c.text)] for c in ID3(sys.argv[1]).getall("COMM")]))
)";

QStringList AllComments(const QString& path) {
  QStringList out;
  for (const QJsonValue& v : QJsonDocument::fromJson(mwtest::RunPython(QString::fromLatin1(kAllCommentsScript), {path})).array()) {
    QStringList parts;
    for (const QJsonValue& p : v.toArray()) parts << p.toString();
    out << parts.join(QLatin1Char('|'));
  }
  return out;
}

class Id3v2EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mwtest::FreshSettings();
    CmdLine() = clsCommandLine();
    SingleCOMMSetting = false;
    folder_ = testsupport::makeTempDir(QStringLiteral("v2"));
    for (const char* name : {"1 full.mp3", "2 plain.mp3", "3 none.mp3"})
      EXPECT_TRUE(QFile::copy(mwtest::BaseMp3(), folder_ + QLatin1Char('/') + QLatin1String(name)));
    mwtest::RunPython(QString::fromLatin1(kMakeScript), {folder_});
  }
  void TearDown() override {
    delete editor_;
    editor_ = nullptr;
    if (frmMain* f = frmMain::Instance()) {
      dialogs_.answerMessage(platform::kIdNo);
      f->close();
    }
    QApplication::processEvents();
    SingleCOMMSetting = false;
  }

  QString Path(const char* name) const { return folder_ + QLatin1Char('/') + QLatin1String(name); }

  frmMain* Start() {
    CmdLine().ResolveText(QStringLiteral("/P=") + folder_);
    frmMain* f = frmMain::Load();
    QApplication::processEvents();
    return f;
  }
  int RowOf(const QString& text) {
    ListView* list = MainFileList();
    for (int i = 1; i <= list->Count(); ++i)
      if (list->ListItems(i).Text() == text) return i;
    return 0;
  }
  // The editor on the file's row, loaded and shown (not waited for).
  frmID3V2* OpenOn(const QString& rowText) {
    if (!frmMain::Instance()) Start();
    MainFileList()->Model()->ClearSelection();
    const int row = RowOf(rowText);
    EXPECT_GT(row, 0) << rowText.toStdString();
    SelectAsCurrent(row);
    delete editor_;
    editor_ = new frmID3V2(MainWindowForEditors());
    editor_->Form_Load();
    editor_->show();
    return editor_;
  }
  MP3* Object(const QString& rowText) { return RowObject(MainFileList()->ListItems(RowOf(rowText))); }
  void Save() { ASSERT_TRUE(frmMain::Instance()->SaveChangedFiles()); }
  QTreeWidgetItem* CommentRow(frmID3V2* ed, const QString& descriptor) {
    for (int i = 0; i < ed->COMMList->topLevelItemCount(); ++i)
      if (ed->COMMList->topLevelItem(i)->text(0) == descriptor) return ed->COMMList->topLevelItem(i);
    return nullptr;
  }

  QString folder_;
  testsupport::ScriptedDialogs dialogs_;
  frmID3V2* editor_ = nullptr;
};

TEST_F(Id3v2EditorTest, ShowsEveryFieldDecoded) {
  frmID3V2* ed = OpenOn(QStringLiteral("1 full"));
  EXPECT_EQ(ed->windowTitle(), "ID3 Version 2");
  EXPECT_EQ(ed->TIT2->text(), QString::fromUtf8("Grüße ☃"));
  EXPECT_EQ(ed->TPE1->text(), QString::fromUtf8("Björk/Guest"));
  EXPECT_EQ(ed->TALB->text(), QString::fromUtf8("Album ✓"));
  EXPECT_EQ(ed->TRCK->text(), "3");
  EXPECT_EQ(ed->TRCKTotal->text(), "12");
  EXPECT_EQ(ed->TYER->text(), "2001");
  EXPECT_EQ(ed->TDAT->text(), "2105");
  EXPECT_EQ(ed->TIME->text(), "1345");
  EXPECT_EQ(ed->TORY->text(), "1999");
  EXPECT_EQ(ed->WOAR->text(), "http://example.com/artist");
  ASSERT_EQ(ed->GenreList->count(), 2);
  EXPECT_EQ(ed->GenreList->item(0)->text(), "Rock");
  EXPECT_EQ(ed->GenreList->item(1)->text(), "Pop");
  ASSERT_EQ(ed->COMMList->topLevelItemCount(), 3);
  QTreeWidgetItem* notiz = CommentRow(ed, QStringLiteral("Notiz"));
  ASSERT_TRUE(notiz);
  EXPECT_EQ(notiz->text(1), "deu");
  EXPECT_EQ(notiz->text(2), "zweite\nZeile");
  // A language the list does not know shows as it is stored.
  EXPECT_EQ(CommentRow(ed, QStringLiteral("other"))->text(1), "XXX");
  ASSERT_EQ(ed->POPMList->topLevelItemCount(), 1);
  EXPECT_EQ(ed->POPMList->topLevelItem(0)->text(0), "me@example.com");
  EXPECT_EQ(ed->POPMList->topLevelItem(0)->text(1), "200");
  EXPECT_EQ(ed->POPMList->topLevelItem(0)->text(2), "5");  // the play counter as a number
  QStringList support;
  for (int i = 0; i < ed->SupportList->topLevelItemCount(); ++i)
    support << ed->SupportList->topLevelItem(i)->text(0);
  EXPECT_TRUE(support.contains("APIC"));
  EXPECT_TRUE(support.contains("TXXX"));
  // Genre combos: an empty first entry and the 126 names.
  EXPECT_EQ(ed->TCON->count(), 127);
  EXPECT_EQ(ed->TCON->itemText(0), "");
  EXPECT_EQ(ed->TMED->count(), 16);
  EXPECT_EQ(ed->TMED->itemText(0), "(ANA) - Other analog media");
  EXPECT_EQ(ed->TMED->itemText(12), "(TT) - Turntable Records");
  EXPECT_EQ(ed->TMED->itemText(15), "< undefined >");
  EXPECT_EQ(ed->Language->count(), 422);
  EXPECT_EQ(ed->Language->currentIndex(), 104);
}

// OK, Next and Back without an edit change nothing: no mark, no "Y", and
// the save leaves every file byte for byte as it was.
TEST_F(Id3v2EditorTest, NoEditLeavesEveryFileUnchanged) {
  const QByteArray full = testsupport::readFile(Path("1 full.mp3"));
  const QByteArray plain = testsupport::readFile(Path("2 plain.mp3"));
  const QByteArray none = testsupport::readFile(Path("3 none.mp3"));
  frmID3V2* ed = OpenOn(QStringLiteral("1 full"));
  ed->btnNext_Click();
  ed->btnNext_Click();
  ed->btnBack_Click();
  ed->btnBack_Click();
  ed->btnOK_Click();
  for (const char* name : {"1 full", "2 plain", "3 none"}) {
    EXPECT_FALSE(Object(QString::fromLatin1(name))->Changed()) << name;
    EXPECT_EQ(MainFileList()->ListItems(RowOf(QString::fromLatin1(name))).SubItems(15), "") << name;
  }
  Save();
  EXPECT_EQ(testsupport::readFile(Path("1 full.mp3")), full);
  EXPECT_EQ(testsupport::readFile(Path("2 plain.mp3")), plain);
  EXPECT_EQ(testsupport::readFile(Path("3 none.mp3")), none);
}

TEST_F(Id3v2EditorTest, OneTitleEditedKeepsEveryOtherFrame) {
  const QJsonObject before = Frames(Path("1 full.mp3"));
  frmID3V2* ed = OpenOn(QStringLiteral("1 full"));
  ed->TIT2->setText(QString::fromUtf8("Neuer Titel ✓"));
  ed->btnOK_Click();
  EXPECT_TRUE(Object(QStringLiteral("1 full"))->Changed());
  Save();
  const QJsonObject after = Frames(Path("1 full.mp3"));
  EXPECT_EQ(after.value("TIT2").toString(), QString::fromUtf8("Neuer Titel ✓"));
  QJsonObject rest = after, restBefore = before;
  rest.remove("TIT2");
  restBefore.remove("TIT2");
  EXPECT_EQ(rest, restBefore) << QJsonDocument(rest).toJson().constData();
  // mutagen shows a timestamp with a blank for the "T".
  EXPECT_EQ(after.value("TDRC").toString(), "2001-05-21 13:45:30");
  EXPECT_TRUE(testsupport::readFile(Path("1 full.mp3")).contains("2001-05-21T13:45:30"));
  EXPECT_EQ(after.value("TDOR").toString(), "1999-03-02");
}

TEST_F(Id3v2EditorTest, NewVersion4TagGetsTheRecordingTime) {
  clsRegistry::Set(kSettingsRoot + QStringLiteral("Settings\\ID3V2Ver"), QStringLiteral("4"));
  frmID3V2* ed = OpenOn(QStringLiteral("3 none"));
  ed->TIT2->setText(QStringLiteral("Title"));
  ed->TYER->setText(QStringLiteral("2001"));
  ed->TDAT->setText(QStringLiteral("0307"));
  ed->TIME->setText(QStringLiteral("945"));
  ed->btnOK_Click();
  EXPECT_EQ(MainFileList()->ListItems(RowOf(QStringLiteral("3 none"))).SubItems(13), "Ver. 2.4");
  Save();
  const QJsonObject d = Dump(Path("3 none.mp3"));
  EXPECT_EQ(d.value("v2version").toInt(), 4);
  const QJsonObject f = d.value("frames").toObject();
  EXPECT_EQ(f.value("TIT2").toString(), "Title");
  EXPECT_EQ(f.value("TDRC").toString(), "2001-07-03 09:45");
  EXPECT_TRUE(testsupport::readFile(Path("3 none.mp3")).contains("2001-07-03T09:45"));
  for (const char* id : {"TYER", "TDAT", "TIME"}) EXPECT_FALSE(f.contains(QLatin1String(id))) << id;
}

// A comment removed from the list goes only with OK; Cancel and the close box
// take the removal back, so a later store of another edit keeps it.
TEST_F(Id3v2EditorTest, RemovedCommentGoesOnlyWithOk) {
  enum class End { Cancel, CloseBox, OK };
  const struct {
    End end;
    bool kept;
  } cases[] = {{End::Cancel, true}, {End::CloseBox, true}, {End::OK, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.end));
    frmID3V2* ed = OpenOn(QStringLiteral("1 full"));
    QTreeWidgetItem* row = CommentRow(ed, QStringLiteral("Notiz"));
    ASSERT_TRUE(row);
    ed->COMMList->setCurrentItem(row);
    ed->btnRemoveCOMM_Click();
    EXPECT_FALSE(CommentRow(ed, QStringLiteral("Notiz")));
    if (c.end == End::Cancel) ed->btnCancel_Click();
    else if (c.end == End::CloseBox) ed->close();
    else ed->btnOK_Click();
    EXPECT_FALSE(ed->isVisible());
    // Another file edited and stored afterwards must not carry the mark along.
    ed = OpenOn(QStringLiteral("1 full"));
    ed->TALB->setText(QStringLiteral("Other album"));
    ed->btnOK_Click();
    Save();
    const QJsonObject f = Frames(Path("1 full.mp3"));
    EXPECT_EQ(f.contains("COMM:Notiz:deu"), c.kept);
    EXPECT_TRUE(f.contains("COMM::eng"));
  }
}

TEST_F(Id3v2EditorTest, CommentDialogHidesTheEditorAndStoresLfAndEng) {
  frmID3V2* ed = OpenOn(QStringLiteral("2 plain"));
  // Closing the dialog by its close box shows the editor again and adds nothing.
  ed->btnAddCOMM_Click();
  ASSERT_TRUE(ed->CommentDialog());
  EXPECT_FALSE(ed->isVisible());
  ed->CommentDialog()->close();
  QApplication::processEvents();
  EXPECT_TRUE(ed->isVisible());
  EXPECT_EQ(ed->COMMList->topLevelItemCount(), 0);

  ed->btnAddCOMM_Click();
  frmCOMMEdit* dlg = ed->CommentDialog();
  ASSERT_TRUE(dlg);
  EXPECT_EQ(dlg->windowTitle(), "Edit Comment");
  dlg->Descriptor->setText(QStringLiteral("  two lines "));
  dlg->Language->setCurrentIndex(-1);
  dlg->Comment->setPlainText(QStringLiteral("line 1\nline 2"));
  dlg->btnOK_Click();
  QApplication::processEvents();
  EXPECT_FALSE(ed->CommentDialog());
  EXPECT_TRUE(ed->isVisible());
  ASSERT_EQ(ed->COMMList->topLevelItemCount(), 1);
  EXPECT_EQ(ed->COMMList->topLevelItem(0)->text(0), "two lines");
  EXPECT_EQ(ed->COMMList->topLevelItem(0)->text(1), "eng");

  // An empty comment is refused and the dialog stays.
  ed->COMMList->setCurrentItem(ed->COMMList->topLevelItem(0));
  ed->btnEditCOMM_Click();
  dlg = ed->CommentDialog();
  ASSERT_TRUE(dlg);
  EXPECT_EQ(dlg->Comment->toPlainText(), "line 1\nline 2");
  dlg->Comment->setPlainText(QStringLiteral("   "));
  dlg->btnOK_Click();
  ASSERT_FALSE(dialogs_.messages.empty());
  EXPECT_EQ(dialogs_.messages.back().title, "No comment");
  EXPECT_EQ(ed->CommentDialog(), dlg);
  // Alt+O acts as OK at its press wherever the focus is, and types nothing
  // (an "o" in the descriptor would add a row); Ctrl+O, Alt+Shift+O and Alt
  // with the main keyboard's "/" do nothing.
  dlg->Comment->setPlainText(QStringLiteral("line 1\nline 2"));
  testsupport::FocusOn(dlg->Language);
  testsupport::KeyClick(Qt::Key_Slash, Qt::AltModifier);
  testsupport::KeyClick(Qt::Key_O, Qt::AltModifier | Qt::ShiftModifier);
  testsupport::FocusOn(dlg->Descriptor);
  testsupport::KeyClick(Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(ed->CommentDialog(), dlg);
  testsupport::KeyClick(Qt::Key_O, Qt::AltModifier);
  QApplication::processEvents();
  EXPECT_FALSE(ed->CommentDialog());
  EXPECT_TRUE(ed->isVisible());
  ASSERT_EQ(ed->COMMList->topLevelItemCount(), 1);
  EXPECT_EQ(ed->COMMList->topLevelItem(0)->text(0), "two lines");

  ed->btnOK_Click();
  Save();
  const QJsonObject f = Frames(Path("2 plain.mp3"));
  EXPECT_EQ(f.value("COMM:two lines:eng").toString(), "eng|two lines|line 1\nline 2");
  EXPECT_FALSE(testsupport::readFile(Path("2 plain.mp3")).contains("line 1\r"));
}

// The comment dialog from the keyboard: Alt+O and Alt with the keypad's
// divide key act as OK from any field and type nothing into it; the buttons
// answer Space.
TEST_F(Id3v2EditorTest, CommentDialogKeys) {
  frmID3V2* ed = OpenOn(QStringLiteral("1 full"));
  QTreeWidgetItem* row = ed->COMMList->topLevelItem(0);
  ASSERT_TRUE(row);
  const int rows = ed->COMMList->topLevelItemCount();
  const QString descriptor = row->text(0);
  const struct {
    const char* text;
    QWidget* (*focus)(frmCOMMEdit*);
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    bool stored;
  } cases[] = {
      {"Alt+O in the comment", [](frmCOMMEdit* d) -> QWidget* { return d->Comment; }, Qt::Key_O, Qt::AltModifier, true},
      {"Alt+keypad divide", [](frmCOMMEdit* d) -> QWidget* { return d->Comment; }, Qt::Key_Slash,
       Qt::AltModifier | Qt::KeypadModifier, true},
      {"Alt+O on the language", [](frmCOMMEdit* d) -> QWidget* { return d->Language; }, Qt::Key_O, Qt::AltModifier, true},
      {"Space on Cancel", [](frmCOMMEdit* d) -> QWidget* { return d->btnCancel; }, Qt::Key_Space, Qt::NoModifier, false},
      {"Space on OK", [](frmCOMMEdit* d) -> QWidget* { return d->btnOK; }, Qt::Key_Space, Qt::NoModifier, true}};
  QString stored = row->text(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ed->COMMList->setCurrentItem(row);
    ed->btnEditCOMM_Click();
    frmCOMMEdit* dlg = ed->CommentDialog();
    ASSERT_TRUE(dlg);
    dlg->Comment->setPlainText(QString::fromLatin1(c.text));
    testsupport::FocusOn(c.focus(dlg));
    testsupport::KeyClick(c.key, c.mods);
    QApplication::processEvents();
    EXPECT_FALSE(ed->CommentDialog());
    if (c.stored) stored = QString::fromLatin1(c.text);
    EXPECT_EQ(ed->COMMList->topLevelItemCount(), rows);
    EXPECT_EQ(row->text(0), descriptor);
    EXPECT_EQ(row->text(2), stored);
  }
  const QString key = QStringLiteral("COMM:%1:%2").arg(descriptor, row->text(1));
  const QString value = QStringLiteral("%1|%2|Space on OK").arg(row->text(1), descriptor);
  ed->btnOK_Click();
  Save();
  EXPECT_EQ(Frames(Path("1 full.mp3")).value(key).toString(), value);
}

// Opened by the main window, the editor waits in a loop of its own: hiding
// itself for the comment dialog does not end it.
TEST_F(Id3v2EditorTest, OpenedWindowModalSurvivesHidingForTheCommentDialog) {
  Start();
  MainFileList()->Model()->ClearSelection();
  SelectAsCurrent(RowOf(QStringLiteral("2 plain")));
  bool sawHidden = false, sawBack = false;
  QTimer::singleShot(0, [&] {
    frmID3V2* ed = frmID3V2::Instance();
    ASSERT_TRUE(ed);
    EXPECT_TRUE(ed->isModal() || ed->windowModality() != Qt::NonModal);
    ed->btnAddCOMM_Click();
    QTimer::singleShot(0, [&, ed] {
      sawHidden = !ed->isVisible() && frmID3V2::Instance() == ed;
      frmCOMMEdit* dlg = ed->CommentDialog();
      dlg->Comment->setPlainText(QStringLiteral("via loop"));
      dlg->btnOK_Click();
      QTimer::singleShot(0, [&, ed] {
        sawBack = ed->isVisible();
        ed->btnOK_Click();
      });
    });
  });
  ASSERT_TRUE(OpenForm(QStringLiteral("frmID3V2")));
  EXPECT_TRUE(sawHidden);
  EXPECT_TRUE(sawBack);
  EXPECT_FALSE(frmID3V2::Instance());
  EXPECT_TRUE(frmMain::Instance()->Enabled());
  Save();
  EXPECT_TRUE(Frames(Path("2 plain.mp3")).contains("COMM::eng"));
}

TEST_F(Id3v2EditorTest, StepsKeepEachFilesEdits) {
  frmID3V2* ed = OpenOn(QStringLiteral("1 full"));
  ed->TIT2->setText(QStringLiteral("E1"));
  ed->btnNext_Click();
  EXPECT_EQ(ed->SelectedFile->text(), Path("2 plain.mp3"));
  EXPECT_EQ(ed->TIT2->text(), "Plain");
  ed->TIT2->setText(QStringLiteral("E2"));
  ed->btnNext_Click();
  ed->TIT2->setText(QStringLiteral("E3"));
  ed->btnNext_Click();  // the last row: nothing happens, not even a store
  EXPECT_EQ(ed->TIT2->text(), "E3");
  ed->btnBack_Click();
  EXPECT_EQ(ed->TIT2->text(), "E2");
  EXPECT_EQ(MainFileList()->SelectedItem().Text(), "2 plain");
  EXPECT_EQ(GetSelectedCount(MainFileList()), 1);
  ed->btnOK_Click();
  Save();
  EXPECT_EQ(Frames(Path("1 full.mp3")).value("TIT2").toString(), "E1");
  EXPECT_EQ(Frames(Path("2 plain.mp3")).value("TIT2").toString(), "E2");
  EXPECT_EQ(Frames(Path("3 none.mp3")).value("TIT2").toString(), "E3");
}

TEST_F(Id3v2EditorTest, Version22TagOpensReadOnlyWithAMessage) {
  // A hand-made version 2.2 tag before the audio.
  mwtest::RunPython(QStringLiteral(R"(
import sys
p = sys.argv[1]
audio = open(p, "rb").read()
payload = b"\0Old title"
frame = b"TT2" + len(payload).to_bytes(3, "big") + payload
body = frame + b"\0" * 64
n = len(body)
size = bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
open(p, "wb").write(b"ID3\x02\x00\x00" + size + body + audio)
)"),
                    {Path("3 none.mp3")});
  const QByteArray before = testsupport::readFile(Path("3 none.mp3"));
  frmID3V2* ed = OpenOn(QStringLiteral("3 none"));
  EXPECT_TRUE(ed->ReadOnlyTag());
  ASSERT_FALSE(dialogs_.messages.empty());
  EXPECT_EQ(dialogs_.messages.back().title, "ID3V2-TAG read-only");
  EXPECT_TRUE(ed->TIT2->isReadOnly());
  EXPECT_FALSE(ed->btnAddCOMM->isEnabled());
  ed->TIT2->setText(QStringLiteral("lost?"));
  ed->btnOK_Click();
  EXPECT_FALSE(Object(QStringLiteral("3 none"))->Changed());
  Save();
  EXPECT_EQ(testsupport::readFile(Path("3 none.mp3")), before);
  // The next file is editable again.
  ed = OpenOn(QStringLiteral("2 plain"));
  EXPECT_FALSE(ed->ReadOnlyTag());
  EXPECT_FALSE(ed->TIT2->isReadOnly());
}

// A tag whose artist runs past its end: the title was read, the track
// after the artist never was. The editor shows it read-only with the way
// out, and Export to ID3V1 (Alt+E) copies nothing from it: the ID3v1 tag
// would take the part that was read, and its save would succeed.
TEST_F(Id3v2EditorTest, TagReadInPartOpensReadOnlyAndExportsNothing) {
  mwtest::RunPython(QStringLiteral(R"(
import sys, struct
p = sys.argv[1]
audio = open(p, "rb").read()
def frame(fid, text, claimed=None):
    body = b"\0" + text
    return fid + struct.pack(">I", claimed or len(body)) + b"\0\0" + body
body = frame(b"TIT2", b"Read title") + frame(b"TPE1", b"Runs on", 4000) + frame(b"TRCK", b"7") + b"\0" * 64
n = len(body)
size = bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
open(p, "wb").write(b"ID3\x03\x00\x00" + size + body + audio)
)"),
                    {Path("3 none.mp3")});
  const QByteArray before = testsupport::readFile(Path("3 none.mp3"));
  frmID3V2* ed = OpenOn(QStringLiteral("3 none"));
  EXPECT_TRUE(ed->ReadOnlyTag());
  EXPECT_EQ(ed->TIT2->text(), QStringLiteral("Read title"));
  ASSERT_FALSE(dialogs_.messages.empty());
  EXPECT_EQ(dialogs_.messages.back().title, "ID3V2-TAG read-only");
  EXPECT_TRUE(dialogs_.messages.back().prompt.contains(
      QStringLiteral("damaged ID3v2 tag: remove the ID3v2 tag, then write it anew")))
      << dialogs_.messages.back().prompt.toStdString();
  EXPECT_FALSE(ed->btnExport->isEnabled());
  testsupport::FocusOn(ed->TIT2);
  testsupport::KeyClick(Qt::Key_E, Qt::AltModifier);
  MP3* m = Object(QStringLiteral("3 none"));
  EXPECT_FALSE(m->ID3V1_Present());
  EXPECT_FALSE(m->Changed());
  ed->btnOK_Click();
  Save();
  EXPECT_EQ(testsupport::readFile(Path("3 none.mp3")), before);
}

TEST_F(Id3v2EditorTest, ExportAndImportWithID3v1) {
  frmID3V2* ed = OpenOn(QStringLiteral("1 full"));
  ViewMode = 1;
  MP3* m = Object(QStringLiteral("1 full"));
  ASSERT_EQ(m->ID3V1_Track(), 7);
  // The ID3v1 track byte cannot hold 300: no track.
  ed->TRCK->setText(QStringLiteral("300"));
  ed->btnExport_Click();
  EXPECT_EQ(m->ID3V1_Track(), 0);
  EXPECT_EQ(m->ID3V1_Title(), "Gr\xFC\xDF" "e ?");
  EXPECT_EQ(m->ID3V1_Genre(), GenreNumber("Rock"));
  const ListItem row = MainFileList()->ListItems(RowOf(QStringLiteral("1 full")));
  EXPECT_EQ(row.SubItems(8), "00");
  EXPECT_EQ(row.SubItems(15), "Y");
  // Exporting the same again changes nothing more.
  m->Changed(false);
  ed->btnExport_Click();
  EXPECT_FALSE(m->Changed());

  // Import: the year zero-filled, the comment as "ID3V1-Comment" with the chosen language.
  m->ID3V1_Year("98");
  m->ID3V1_Comment("from v1");
  m->ID3V1_Track(9);
  ed->Language->setCurrentIndex(languages::IndexOfCode(QStringLiteral("deu")));
  ed->btnImport_Click();
  EXPECT_EQ(ed->TYER->text(), "0098");
  EXPECT_EQ(ed->TRCK->text(), "9");
  QTreeWidgetItem* c = CommentRow(ed, QStringLiteral("ID3V1-Comment"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->text(1), "deu");
  EXPECT_EQ(c->text(2), "from v1");
  ed->btnImport_Click();
  int n = 0;
  for (int i = 0; i < ed->COMMList->topLevelItemCount(); ++i)
    n += ed->COMMList->topLevelItem(i)->text(0) == "ID3V1-Comment";
  EXPECT_EQ(n, 1);
  ed->btnCancel_Click();
  ViewMode = 2;
}

// Single genre/comment mode with no language chosen: the comment is stored
// with "eng", never with an empty language.
TEST_F(Id3v2EditorTest, SingleModeCommentWithoutLanguageGetsEng) {
  Start();
  SingleCOMMSetting = true;
  clsRegistry r;
  r.setKey(kSettingsRoot + QStringLiteral("Settings\\Language"));
  r.delKey();
  frmID3V2* ed = OpenOn(QStringLiteral("2 plain"));
  EXPECT_TRUE(ed->SinglePanel->isVisible());
  EXPECT_FALSE(ed->CommentListPanel->isVisible());
  EXPECT_EQ(ed->Language->currentIndex(), -1);
  ed->Comment->setText(QStringLiteral("single"));
  ed->TCONSingle->setEditText(QStringLiteral("  Jazz "));
  ed->btnOK_Click();
  EXPECT_EQ(clsRegistry::Get(kSettingsRoot + QStringLiteral("Settings\\Language")).toInt(), -1);
  Save();
  const QJsonObject f = Frames(Path("2 plain.mp3"));
  EXPECT_EQ(f.value("COMM::eng").toString(), "eng||single");
  EXPECT_EQ(f.value("TCON").toString(), "Jazz");
}

// Single mode: a comment in a language no list entry has shows no language;
// an edited text keeps that language, a picked language replaces it. The
// comment stays the only one either way.
TEST_F(Id3v2EditorTest, SingleModeCommentKeepsItsUnknownLanguage) {
  mwtest::RunPython(QStringLiteral(R"(
import sys
from mutagen.id3 import ID3, COMM
t = ID3()
t.add(COMM(encoding=1, lang="XXX", desc="d", text=["old"]))
t.save(sys.argv[1], v2_version=3, v1=0)
)"),
                    {Path("2 plain.mp3")});
  Start();
  SingleCOMMSetting = true;
  const struct {
    const char* pick;  // nullptr: no language picked
    const char* text;
    const char* want;
  } cases[] = {{nullptr, "edited", "XXX|d|edited"}, {"deu", "German", "deu|d|German"}};
  for (const auto& c : cases) {
    frmID3V2* ed = OpenOn(QStringLiteral("2 plain"));
    if (!c.pick) {
      EXPECT_EQ(ed->Language->currentIndex(), -1);
    } else {
      ed->Language->setCurrentIndex(languages::IndexOfCode(QString::fromLatin1(c.pick)));
    }
    ed->Comment->setText(QString::fromLatin1(c.text));
    ed->btnOK_Click();
    Save();
    EXPECT_EQ(AllComments(Path("2 plain.mp3")), QStringList{QString::fromLatin1(c.want)});
  }
}

// A frame that cannot be read stops the showing with the message; a store
// afterwards touches only the fields that were shown or edited.
namespace {
class DamagedFrame : public V2TextFrame {
 public:
  std::string Content() const override {
    throw VBError(5, QStringLiteral("Mid"), QStringLiteral("Invalid procedure call or argument"));
  }
  using V2TextFrame::Content;
};
}  // namespace

TEST_F(Id3v2EditorTest, UnreadableFrameStopsShowingAndTheStoreKeepsTheRest) {
  Start();
  MP3* m = Object(QStringLiteral("1 full"));
  std::vector<std::shared_ptr<V2Frame>> frames;
  for (int i = 1; i <= m->V2Tag.Count(); ++i) frames.push_back(m->V2Tag.ItemPtr(i));
  m->V2Tag = ID3V2();
  m->V2Tag.Add(frames[0], QString(), true);  // TIT2
  auto bad = std::make_shared<DamagedFrame>();
  bad->FrameHeader_FrameID("TSSE");
  m->V2Tag.Add(bad, QString(), true);
  for (size_t i = 1; i < frames.size(); ++i) m->V2Tag.Add(frames[i], QString(), true);
  const int count = m->V2Tag.Count();

  frmID3V2* ed = OpenOn(QStringLiteral("1 full"));
  ASSERT_FALSE(dialogs_.messages.empty());
  EXPECT_EQ(dialogs_.messages.front().title, "ID3V2-TAG Error!");
  EXPECT_EQ(ed->TIT2->text(), QString::fromUtf8("Grüße ☃"));
  EXPECT_EQ(ed->TALB->text(), "");
  EXPECT_EQ(ed->COMMList->topLevelItemCount(), 0);
  ed->TIT2->setText(QStringLiteral("Edited"));
  ed->btnOK_Click();
  EXPECT_EQ(m->V2Tag.Count(), count);
  QStringList ids;
  for (const V2Frame& f : m->V2Tag) ids << QString::fromStdString(f.FrameHeader_FrameID());
  for (const char* id : {"TPE1", "TALB", "TRCK", "TCON", "TDRC", "TDOR", "COMM", "APIC", "WOAR", "POPM"})
    EXPECT_TRUE(ids.contains(QLatin1String(id))) << id;
  EXPECT_EQ(ids.count("COMM"), 3);
}

TEST_F(Id3v2EditorTest, CtrlBAndNStepAndDigitBoxesLimitOnlyTyping) {
  using testsupport::LetGo;
  frmID3V2* ed = OpenOn(QStringLiteral("2 plain"));
  testsupport::FocusOn(ed->TIT2);
  testsupport::Chord(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier, LetGo::KeyFirst);
  EXPECT_EQ(ed->SelectedFile->text(), Path("2 plain.mp3"));
  // Each stroke steps once, at its press, whichever key is let go first.
  const struct {
    Qt::Key key;
    LetGo order;
    const char* file;
  } strokes[] = {{Qt::Key_N, LetGo::KeyFirst, "3 none.mp3"},
                 {Qt::Key_B, LetGo::ModifiersFirst, "2 plain.mp3"},
                 {Qt::Key_B, LetGo::KeyFirst, "1 full.mp3"},
                 {Qt::Key_N, LetGo::ModifiersFirst, "2 plain.mp3"}};
  for (const auto& k : strokes) {
    testsupport::FocusOn(ed->TIT2);
    testsupport::KeyPress(k.key, Qt::ControlModifier);
    EXPECT_EQ(ed->SelectedFile->text(), Path(k.file)) << k.file;
    testsupport::LetGoOf(k.key, Qt::ControlModifier, k.order);  // nothing more
    EXPECT_EQ(ed->SelectedFile->text(), Path(k.file)) << k.file;
  }
  EXPECT_EQ(ed->TIT2->text(), "Plain");  // nothing typed into the field

  ed->ID3V2->setCurrentIndex(1);  // Detail: a step puts the focus into TPE2
  EXPECT_TRUE(ed->Detail->isVisible());
  EXPECT_FALSE(ed->Main->isVisible());
  testsupport::FocusOn(ed->btnNext);
  testsupport::Chord(Qt::Key_N, Qt::ControlModifier, LetGo::ModifiersFirst);
  EXPECT_EQ(ed->SelectedFile->text(), Path("3 none.mp3"));
  EXPECT_EQ(QApplication::focusWidget(), ed->TPE2);
  // The buttons answer Space.
  testsupport::PressByKey(ed->btnBack);
  EXPECT_EQ(ed->SelectedFile->text(), Path("2 plain.mp3"));
  EXPECT_EQ(QApplication::focusWidget(), ed->TPE2);

  auto type = [](QWidget* w, const QString& text) {
    testsupport::FocusOn(w);
    testsupport::TypeKeys(text);
  };
  ed->TYER->clear();
  type(ed->TYER, QStringLiteral("19a9/99"));
  EXPECT_EQ(ed->TYER->text(), "1999");
  type(ed->TPOS, QStringLiteral("1/2x"));
  EXPECT_EQ(ed->TPOS->text(), "1/2");
  type(ed->TRCK, QStringLiteral("1/2"));
  EXPECT_EQ(ed->TRCK->text(), "12");
  // A longer stored text is shown whole: the limit is for typing only.
  MP3* m = Object(QStringLiteral("2 plain"));
  ed->btnCancel_Click();
  for (V2Frame& f : m->V2Tag)
    if (f.FrameHeader_FrameID() == "TYER") f.Content("1999-12");
  ed = OpenOn(QStringLiteral("2 plain"));
  EXPECT_EQ(ed->TYER->text(), "1999-12");
}

// Typing into either genre box completes from its list: the keys go to the
// box that has the focus. The single genre typed so is what is stored.
TEST_F(Id3v2EditorTest, GenreBoxesCompleteWhatIsTyped) {
  frmID3V2* ed = OpenOn(QStringLiteral("2 plain"));
  testsupport::FocusOn(ed->TCON);
  testsupport::TypeKeys(QStringLiteral("roc"));
  EXPECT_EQ(ed->TCON->currentText(), "Rock");
  EXPECT_EQ(ed->TCON->lineEdit()->selectedText(), "k");
  ed->btnCancel_Click();

  SingleCOMMSetting = true;
  ed = OpenOn(QStringLiteral("2 plain"));
  testsupport::FocusOn(ed->TCONSingle);
  testsupport::TypeKeys(QStringLiteral("jazz+"));
  EXPECT_EQ(ed->TCONSingle->currentText(), "Jazz+Funk");
  EXPECT_EQ(ed->TCONSingle->lineEdit()->selectedText(), "Funk");
  ed->btnOK_Click();
  Save();
  EXPECT_EQ(Frames(Path("2 plain.mp3")).value("TCON").toString(), "Jazz+Funk");
}

TEST_F(Id3v2EditorTest, GetFillsFieldsFromTheFileName) {
  frmID3V2* ed = OpenOn(QStringLiteral("2 plain"));
  ed->Format->setEditText(QStringLiteral("Test: %K %T"));
  ed->btnGet_Click();
  EXPECT_EQ(ed->TRCK->text(), "2");
  EXPECT_EQ(ed->TIT2->text(), "plain");
  ed->Format->setEditText(QStringLiteral("%C"));
  ed->btnGet_Click();
  ASSERT_EQ(ed->COMMList->topLevelItemCount(), 1);
  EXPECT_EQ(ed->COMMList->topLevelItem(0)->text(0), "Orvelle AutoDescriptor1");
  EXPECT_EQ(ed->COMMList->topLevelItem(0)->text(1), "eng");
  EXPECT_EQ(ed->COMMList->topLevelItem(0)->text(2), "2 plain");
  ed->btnOK_Click();
  Save();
  const QJsonObject f = Frames(Path("2 plain.mp3"));
  EXPECT_EQ(f.value("TRCK").toString(), "2");
  EXPECT_EQ(f.value("COMM:Orvelle AutoDescriptor1:eng").toString(), "eng|Orvelle AutoDescriptor1|2 plain");
}


// An edited comment replaces the frame it was shown from, even where the new
// frame's bytes differ (another encoding); a language the list does not know
// is shown as "eng" and still stored with its own bytes.
TEST_F(Id3v2EditorTest, EditedCommentReplacesItsFrame) {
  frmID3V2* ed = OpenOn(QStringLiteral("1 full"));
  for (const char* descriptor : {"Notiz", "other"}) {
    ed->COMMList->setCurrentItem(CommentRow(ed, QString::fromLatin1(descriptor)));
    ed->btnEditCOMM_Click();
    frmCOMMEdit* dlg = ed->CommentDialog();
    ASSERT_TRUE(dlg);
    EXPECT_EQ(dlg->Descriptor->text(), descriptor);
    dlg->Comment->setPlainText(QStringLiteral("neu ") + QString::fromLatin1(descriptor));
    dlg->btnOK_Click();
    QApplication::processEvents();
  }
  EXPECT_EQ(ed->COMMList->topLevelItemCount(), 3);
  ed->btnOK_Click();
  Save();
  const QJsonObject f = Frames(Path("1 full.mp3"));
  EXPECT_EQ(f.value("COMM:Notiz:deu").toString(), "deu|Notiz|neu Notiz");
  EXPECT_EQ(f.value("COMM:other:XXX").toString(), "XXX|other|neu other");
  EXPECT_FALSE(f.contains("COMM:other:eng"));
  int comments = 0;
  for (const QString& k : f.keys()) comments += k.startsWith("COMM:");
  EXPECT_EQ(comments, 3);
}


// Comments as other programs store them: a language no list entry has
// (mutagen's default "XXX") beside the same
// descriptor in "eng", and a descriptor in UTF-16. Each row edited through
// the dialog replaces exactly the frame it was shown from and keeps that
// frame's language bytes unless another language is picked; no row folds
// into another. Read back with mutagen's getall("COMM").
const char* const kCommentsScript = R"(
import sys
from mutagen.id3 import ID3, COMM
t = ID3()
t.add(COMM(encoding=3, lang="eng", desc="", text=["Plain comment"]))
t.add(COMM(encoding=0, lang="XXX", desc="", text=["unknown language"]))
t.add(COMM(encoding=1, lang="eng", desc="wide \u2713", text=["utf-16"]))
t.add(COMM(encoding=0, lang="XXX", desc="pick", text=["to be German"]))
t.save(sys.argv[1], v2_version=int(sys.argv[2]), v1=0)
)";

TEST_F(Id3v2EditorTest, EditedCommentRowsReplaceOnlyTheirOwnFrame) {
  mwtest::RunPython(QString::fromLatin1(kCommentsScript), {Path("2 plain.mp3"), QStringLiteral("4")});
  mwtest::RunPython(QString::fromLatin1(kCommentsScript), {Path("3 none.mp3"), QStringLiteral("3")});
  for (const char* name : {"2 plain", "3 none"}) {
    SCOPED_TRACE(name);
    frmID3V2* ed = OpenOn(QString::fromLatin1(name));
    ASSERT_EQ(ed->COMMList->topLevelItemCount(), 4);
    auto rowWith = [ed](const QString& comment) -> QTreeWidgetItem* {
      for (int i = 0; i < ed->COMMList->topLevelItemCount(); ++i)
        if (ed->COMMList->topLevelItem(i)->text(2) == comment) return ed->COMMList->topLevelItem(i);
      return nullptr;
    };
    // The unknown code shows as it is, not as a language of the list.
    ASSERT_TRUE(rowWith(QStringLiteral("unknown language")));
    EXPECT_EQ(rowWith(QStringLiteral("unknown language"))->text(1), "XXX");
    const struct {
      const char* shown;
      const char* comment;   // nullptr: left as it is
      const char* language;  // nullptr: left as the dialog shows it
    } edits[] = {{"unknown language", "unknown language EDITED", nullptr},
                 {"utf-16", "utf-16 EDITED", nullptr},
                 {"to be German", nullptr, "deu"}};
    ASSERT_TRUE(testsupport::WaitActive(ed));
    for (const auto& e : edits) {
      QTreeWidgetItem* item = rowWith(QString::fromLatin1(e.shown));
      ASSERT_TRUE(item) << e.shown;
      // A click on the row's comment, then on "Edit Comment": the dialog
      // opens with the caret in its comment box.
      testsupport::ClickCell(ed->COMMList, ed->COMMList->indexOfTopLevelItem(item), 2);
      EXPECT_EQ(ed->COMMList->currentItem(), item) << e.shown;
      testsupport::Click(ed->btnEditCOMM);
      frmCOMMEdit* dlg = ed->CommentDialog();
      ASSERT_TRUE(dlg) << e.shown;
      ASSERT_TRUE(testsupport::WaitActive(dlg));
      EXPECT_EQ(testsupport::KeyTarget(), dlg->Comment);
      // No entry of the list is that code: none is shown, so any pick is one.
      const bool unlisted = item->text(1) == QLatin1String("XXX");
      if (unlisted) {
        EXPECT_EQ(dlg->Language->currentIndex(), -1);
      }
      const QString lastUsed = clsRegistry::Get(kSettingsRoot + QStringLiteral("Settings\\Language"));
      if (e.comment) {
        testsupport::KeyClick(Qt::Key_A, Qt::ControlModifier);  // the whole text, typed over
        testsupport::TypeKeys(QString::fromLatin1(e.comment));
        EXPECT_EQ(dlg->Comment->toPlainText(), e.comment);
      }
      if (e.language) {
        testsupport::KeyClick(Qt::Key_Tab, Qt::ShiftModifier);  // back to the language list
        EXPECT_EQ(testsupport::KeyTarget(), dlg->Language);
        testsupport::TypeKeys(QString::fromLatin1(e.language));  // type-ahead picks the entry
        EXPECT_EQ(dlg->Language->currentText().left(3), e.language);
      }
      testsupport::Chord(Qt::Key_O, Qt::AltModifier, testsupport::LetGo::KeyFirst);
      QApplication::processEvents();
      ASSERT_FALSE(ed->CommentDialog()) << e.shown;
      // Keeping a code the list lacks picks nothing: the last used language stays.
      if (unlisted && !e.language) {
        EXPECT_EQ(clsRegistry::Get(kSettingsRoot + QStringLiteral("Settings\\Language")), lastUsed);
      }
    }
    // Each edit stayed in its own row.
    ASSERT_EQ(ed->COMMList->topLevelItemCount(), 4);
    EXPECT_TRUE(rowWith(QStringLiteral("Plain comment")));
    ASSERT_TRUE(rowWith(QStringLiteral("to be German")));
    EXPECT_EQ(rowWith(QStringLiteral("to be German"))->text(1), "deu");
    testsupport::Click(ed->btnOK);
    EXPECT_FALSE(ed->isVisible());
    Save();
    QStringList got = AllComments(folder_ + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".mp3"));
    got.sort();
    QStringList want{QStringLiteral("eng||Plain comment"), QStringLiteral("XXX||unknown language EDITED"),
                     QString::fromUtf8("eng|wide ✓|utf-16 EDITED"), QStringLiteral("deu|pick|to be German")};
    want.sort();
    EXPECT_EQ(got, want);
  }
}

// "Move entry to top": the stored order follows the list, the file is marked
// changed and the list's Comment column shows the new first comment.
TEST_F(Id3v2EditorTest, CommentMovedToTopIsStoredFirst) {
  mwtest::RunPython(QString::fromLatin1(kCommentsScript), {Path("2 plain.mp3"), QStringLiteral("3")});
  Start();
  ViewMode = 2;
  frmID3V2* ed = OpenOn(QStringLiteral("2 plain"));
  const QStringList before = AllComments(Path("2 plain.mp3"));
  ASSERT_EQ(before.size(), 4);
  ASSERT_EQ(ed->COMMList->topLevelItemCount(), 4);
  const QString last = ed->COMMList->topLevelItem(3)->text(2);
  ASSERT_TRUE(before.last().endsWith(QLatin1Char('|') + last));
  ASSERT_TRUE(testsupport::WaitActive(ed));
  testsupport::ClickCell(ed->COMMList, 3, 0);
  EXPECT_EQ(ed->COMMList->currentItem(), ed->COMMList->topLevelItem(3));
  testsupport::Click(ed->btnCOMMStandard);
  EXPECT_EQ(ed->COMMList->topLevelItem(0)->text(2), last);
  testsupport::Click(ed->btnOK);
  EXPECT_FALSE(ed->isVisible());
  const ListItem row = MainFileList()->ListItems(RowOf(QStringLiteral("2 plain")));
  EXPECT_EQ(row.SubItems(col::Changed), "Y");
  EXPECT_EQ(row.SubItems(col::Comment), last);
  EXPECT_TRUE(Object(QStringLiteral("2 plain"))->Changed());
  Save();
  QStringList moved = before;
  moved.move(3, 0);
  EXPECT_EQ(AllComments(Path("2 plain.mp3")), moved);
  // Opened again, the list shows that order; OK without an edit changes nothing.
  const QByteArray saved = testsupport::readFile(Path("2 plain.mp3"));
  ed = OpenOn(QStringLiteral("2 plain"));
  EXPECT_EQ(ed->COMMList->topLevelItem(0)->text(2), last);
  ASSERT_TRUE(testsupport::WaitActive(ed));
  testsupport::Click(ed->btnOK);
  EXPECT_FALSE(ed->isVisible());
  EXPECT_FALSE(Object(QStringLiteral("2 plain"))->Changed());
  Save();
  EXPECT_EQ(testsupport::readFile(Path("2 plain.mp3")), saved);
}

// The list never holds two comments of one descriptor and language, and the
// save stores what it shows. A row given the key of another row, by an edit
// or as a new comment, asks first: Yes replaces that row (it leaves the list
// at once and its frame goes with the save), No keeps the dialog open with
// nothing changed. Opened with Ctrl+W on a clicked file, driven by keys and
// clicks, saved with Ctrl+S and read back with mutagen's getall("COMM").
const char* const kKeyClashScript = R"(
import sys
from mutagen.id3 import ID3, COMM
t = ID3()
t.add(COMM(encoding=3, lang="eng", desc="", text=["Plain comment"]))
t.add(COMM(encoding=0, lang="XXX", desc="", text=["unknown language"]))
t.add(COMM(encoding=0, lang="deu", desc="d2", text=["second"]))
t.save(sys.argv[1], v2_version=3, v1=0)
)";

// Opens the editor with Ctrl+W from the main window's list and runs `steps`
// in it; a failed step must not leave the editor waiting for the user, so it
// is closed after them. Once it is gone, Ctrl+S from the list saves.
void EditWithCtrlWAndSave(frmMain* f, const std::function<void(frmID3V2*)>& steps) {
  QTimer::singleShot(0, [steps] {
    frmID3V2* ed = frmID3V2::Instance();
    steps(ed);
    if (ed && ed->CommentDialog()) ed->CommentDialog()->btnCancel_Click();
    if (ed && ed->isVisible()) ed->close();
  });
  testsupport::KeyClick(Qt::Key_W, Qt::ControlModifier);  // the editor runs until it closes
  EXPECT_FALSE(frmID3V2::Instance());
  testsupport::FocusOn(f->FileList);
  testsupport::KeyClick(Qt::Key_S, Qt::ControlModifier);
}

// The comment list as "language|descriptor|comment", as AllComments gives a file's.
QStringList ListedComments(const QTreeWidget* list) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* it = list->topLevelItem(i);
    out << it->text(1) + QLatin1Char('|') + it->text(0) + QLatin1Char('|') + it->text(2);
  }
  return out;
}

TEST_F(Id3v2EditorTest, CommentTakingAnotherRowsKeyAsksFirst) {
  // In the order mutagen stores them.
  const QStringList untouched{QStringLiteral("deu|d2|second"), QStringLiteral("XXX||unknown language"),
                              QStringLiteral("eng||Plain comment")};
  const struct {
    const char* file;
    bool edit;  // edit the d2 row to eng and no descriptor; else add an eng comment without descriptor
    int answer;
    QStringList rows;  // the list after OK, and the file after the save
  } cases[] = {
      {"clash edit yes", true, platform::kIdYes, {"eng||second", "XXX||unknown language"}},
      {"clash edit no", true, platform::kIdNo, untouched},
      {"clash add yes", false, platform::kIdYes, {"deu|d2|second", "XXX||unknown language", "eng||third"}},
      {"clash add no", false, platform::kIdNo, untouched},
  };
  for (const auto& c : cases) {
    const QString path = folder_ + QLatin1Char('/') + QLatin1String(c.file) + QStringLiteral(".mp3");
    ASSERT_TRUE(QFile::copy(mwtest::BaseMp3(), path));
    mwtest::RunPython(QString::fromLatin1(kKeyClashScript), {path});
  }
  frmMain* f = Start();
  const QString question = QStringLiteral(
      "There is already a comment with the descriptor \"\" and the language \"eng\":\rPlain comment\rReplace it?");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const QString path = folder_ + QLatin1Char('/') + QLatin1String(c.file) + QStringLiteral(".mp3");
    testsupport::FocusOn(f->FileList);
    testsupport::ClickCell(f->FileList, RowOf(QString::fromLatin1(c.file)) - 1, 1);
    const size_t asked = dialogs_.messages.size();
    bool reached = false;
    EditWithCtrlWAndSave(f, [&](frmID3V2* ed) {
      ASSERT_TRUE(ed);
      ASSERT_TRUE(testsupport::WaitActive(ed));
      ASSERT_EQ(ListedComments(ed->COMMList), untouched);
      if (c.edit) {
        // A click on the d2 row's descriptor, then "Edit Comment": the
        // caret starts in the descriptor, which is emptied; then eng.
        testsupport::ClickCell(ed->COMMList, untouched.indexOf(QStringLiteral("deu|d2|second")), 0);
        testsupport::Click(ed->btnEditCOMM);
      } else {
        testsupport::Click(ed->btnAddCOMM);
      }
      frmCOMMEdit* dlg = ed->CommentDialog();
      ASSERT_TRUE(dlg);
      ASSERT_TRUE(testsupport::WaitActive(dlg));
      ASSERT_EQ(testsupport::KeyTarget(), dlg->Descriptor);
      if (c.edit) {
        testsupport::KeyClick(Qt::Key_A, Qt::ControlModifier);
        testsupport::KeyClick(Qt::Key_Backspace);
        testsupport::KeyClick(Qt::Key_Tab);
        ASSERT_EQ(testsupport::KeyTarget(), dlg->Language);
        testsupport::TypeKeys(QStringLiteral("eng"));
      } else {
        testsupport::KeyClick(Qt::Key_Tab);
        testsupport::KeyClick(Qt::Key_Tab);
        ASSERT_EQ(testsupport::KeyTarget(), dlg->Comment);
        testsupport::TypeKeys(QStringLiteral("third"));
      }
      EXPECT_EQ(dlg->Descriptor->text(), "");
      EXPECT_EQ(dlg->Language->currentText(), "eng - English");
      dialogs_.answerMessage(c.answer);
      testsupport::Chord(Qt::Key_O, Qt::AltModifier, testsupport::LetGo::KeyFirst);
      QApplication::processEvents();
      ASSERT_EQ(dialogs_.messages.size(), asked + 1);
      EXPECT_EQ(dialogs_.messages.back().prompt, question);
      EXPECT_EQ(dialogs_.messages.back().title, "Replace comment?");
      EXPECT_EQ(dialogs_.messages.back().style, 4 + 32 + 256);
      if (c.answer == platform::kIdNo) {
        // Nothing changed and the dialog is still there; Escape leaves it.
        ASSERT_EQ(ed->CommentDialog(), dlg);
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_EQ(ListedComments(ed->COMMList), untouched);
        testsupport::KeyClick(Qt::Key_Escape);
        QApplication::processEvents();
      }
      EXPECT_FALSE(ed->CommentDialog());
      ASSERT_TRUE(testsupport::WaitActive(ed));
      EXPECT_EQ(ListedComments(ed->COMMList), c.rows);
      testsupport::Click(ed->btnOK);
      reached = true;
    });
    EXPECT_TRUE(reached);
    EXPECT_EQ(AllComments(path), c.rows);
  }
}

// Genres by reference show their names, in the editor's list and in the main
// window's row; a huge play counter shows as its number. A tag whose genres
// are not edited keeps its genre and counter bytes through a save.
TEST_F(Id3v2EditorTest, GenreReferencesShowByNameAndStayUnlessEdited) {
  const QString refs = Path("4 refs.mp3");
  ASSERT_TRUE(TaggedByMutagen(refs, QStringLiteral(R"PY(
t.add(TIT2(encoding=0, text=["Refs"]))
t.add(TCON(encoding=0, text=["(13)(17)\x00(80)(RX)"]))
t.add(POPM(email="a@b", rating=1, count=10**20))
)PY")));
  frmID3V2* ed = OpenOn(QStringLiteral("4 refs"));
  QStringList shown;
  for (int i = 0; i < ed->GenreList->count(); ++i) shown << ed->GenreList->item(i)->text();
  EXPECT_EQ(shown, (QStringList{"Pop", "Rock", "Folk", "Remix"}));
  ASSERT_EQ(ed->POPMList->topLevelItemCount(), 1);
  EXPECT_EQ(ed->POPMList->topLevelItem(0)->text(2), "100000000000000000000");
  ed->TIT2->setText(QStringLiteral("Edited"));
  ed->btnOK_Click();
  EXPECT_EQ(MainFileList()->ListItems(RowOf(QStringLiteral("4 refs"))).SubItems(6), "Pop/Rock/Folk/Remix");
  Save();
  const QJsonObject f = Frames(refs);
  EXPECT_EQ(f.value("TIT2").toString(), "Edited");
  EXPECT_EQ(f.value("TCON").toString(), QStringLiteral("(13)(17)/(80)(RX)"));
  EXPECT_EQ(f.value("POPM:a@b").toString(), "a@b 1 100000000000000000000");
}

// A play counter of 65,536 bytes of FF: the editor, opened with Ctrl+W on the
// clicked file, shows the counter bounded (a number of 157,826 digits is no
// text for a list cell, and working it out took the window most of a
// minute); a title typed and saved with Ctrl+S leaves the rating frame's
// bytes as they were.
TEST_F(Id3v2EditorTest, HugePlayCounterShowsBoundedAndKeepsItsBytes) {
  const QString path = Path("5 counter.mp3");
  ASSERT_TRUE(TaggedByMutagen(path, QStringLiteral(R"PY(
t.add(TIT2(encoding=0, text=["Counted"]))
t.add(POPM(email="a@b", rating=7, count=(1 << (8 * 65536)) - 1))
)PY")));
  const QByteArray frame = QByteArray("POPM\x00\x01\x00\x05\x00\x00" "a@b\x00\x07", 15) + QByteArray(65536, '\xff');
  ASSERT_TRUE(testsupport::readFile(path).contains(frame));

  frmMain* f = Start();
  testsupport::FocusOn(f->FileList);
  testsupport::ClickCell(f->FileList, RowOf(QStringLiteral("5 counter")) - 1, 1);
  bool reached = false;
  EditWithCtrlWAndSave(f, [&](frmID3V2* ed) {
    ASSERT_TRUE(ed);
    ASSERT_TRUE(testsupport::WaitActive(ed));
    ASSERT_EQ(ed->POPMList->topLevelItemCount(), 1);
    const QTreeWidgetItem* row = ed->POPMList->topLevelItem(0);
    EXPECT_EQ(row->text(0), "a@b");
    EXPECT_EQ(row->text(1), "7");
    EXPECT_EQ(row->text(2).left(80), "too large to show (65536 bytes)");
    EXPECT_EQ(row->text(2).size(), 31);
    EXPECT_EQ(row->checkState(0), Qt::Checked);
    testsupport::FocusOn(ed->TIT2);
    testsupport::KeyClick(Qt::Key_A, Qt::ControlModifier);
    testsupport::TypeKeys(QStringLiteral("Counted twice"));
    testsupport::Click(ed->btnOK);
    reached = true;
  });
  EXPECT_TRUE(reached);
  EXPECT_FALSE(Object(QStringLiteral("5 counter"))->Changed());
  EXPECT_TRUE(testsupport::readFile(path).contains(frame));
  const QByteArray check = mwtest::RunPython(QStringLiteral(R"PY(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
p = t.getall("POPM")
print(t["TIT2"].text[0], len(p), p[0].email, p[0].rating, p[0].count == (1 << (8 * 65536)) - 1)
)PY"),
                                             {path});
  EXPECT_EQ(check.trimmed(), "Counted twice 1 a@b 7 True");
}

// The genre list is stored as one TCON, its values joined in list order;
// a URL list entry as one WCOM each; text that does not fit ISO-8859-1 as
// UTF-16 in a v2.3 tag.
TEST_F(Id3v2EditorTest, GenreAndUrlListsAreStoredInListOrder) {
  frmID3V2* ed = OpenOn(QStringLiteral("2 plain"));
  for (const QString& g : {QStringLiteral("Rock"), QString::fromUtf8("P\xC3\xB6p \xE2\x98\x83"), QStringLiteral(" Jazz ")}) {
    ed->TCON->setEditText(g);
    ed->btnAddGL_Click();
  }
  ed->TCON->setEditText(QStringLiteral("Rock"));
  ed->btnAddGL_Click();  // already listed: nothing, the box keeps its text
  EXPECT_EQ(ed->TCON->currentText(), "Rock");
  ASSERT_EQ(ed->GenreList->count(), 3);
  ed->GenreList->setCurrentRow(2);
  ed->btnStandard_Click();
  EXPECT_EQ(ed->GenreList->item(0)->text(), "Jazz");
  EXPECT_TRUE(ed->GenreList->selectedItems().isEmpty());
  ed->WCOM->setText(QStringLiteral("http://shop.example/1"));
  ed->btnAddCL_Click();
  ed->WCOM->setText(QStringLiteral("http://shop.example/2"));
  ed->btnAddCL_Click();
  ed->btnOK_Click();
  Save();
  const QJsonObject d = Dump(Path("2 plain.mp3"));
  EXPECT_EQ(d.value("v2version").toInt(), 3);
  const QJsonObject f = d.value("frames").toObject();
  EXPECT_EQ(f.value("TCON").toString(), QString::fromUtf8("Jazz/Rock/P\xC3\xB6p \xE2\x98\x83"));
  // One value: v2.3 readers show a text only up to its first NUL.
  EXPECT_EQ(mwtest::RunPython(QStringLiteral("import sys\nfrom mutagen.id3 import ID3\nprint(len(ID3(sys.argv[1])['TCON'].text))"),
                              {Path("2 plain.mp3")})
                .trimmed(),
            "1");
  EXPECT_EQ(f.value("WCOM:http://shop.example/1").toString(), "http://shop.example/1");
  EXPECT_EQ(f.value("WCOM:http://shop.example/2").toString(), "http://shop.example/2");

  // Removing a URL and the last genre goes with OK.
  ed = OpenOn(QStringLiteral("2 plain"));
  ASSERT_EQ(ed->CommInfoList->count(), 2);
  ed->CommInfoList->setCurrentRow(0);
  ed->btnRemoveCL_Click();
  ed->GenreList->clear();
  ed->btnOK_Click();
  Save();
  const QJsonObject g = Frames(Path("2 plain.mp3"));
  EXPECT_FALSE(g.contains("WCOM:http://shop.example/1"));
  EXPECT_TRUE(g.contains("WCOM:http://shop.example/2"));
  EXPECT_FALSE(g.contains("TCON"));
  EXPECT_EQ(g.value("TIT2").toString(), "Plain");
}


TEST_F(Id3v2EditorTest, UncheckedRatingAndOtherFramesAreRemoved) {
  frmID3V2* ed = OpenOn(QStringLiteral("1 full"));
  ed->POPMList->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  for (int i = 0; i < ed->SupportList->topLevelItemCount(); ++i)
    if (ed->SupportList->topLevelItem(i)->text(0) == "APIC")
      ed->SupportList->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
  ed->btnOK_Click();
  EXPECT_EQ(MainFileList()->ListItems(RowOf(QStringLiteral("1 full"))).SubItems(15), "Y");
  Save();
  const QJsonObject f = Frames(Path("1 full.mp3"));
  for (const QString& k : f.keys()) {
    EXPECT_FALSE(k.startsWith("APIC")) << k.toStdString();
    EXPECT_FALSE(k.startsWith("POPM")) << k.toStdString();
  }
  EXPECT_TRUE(f.contains("TXXX:custom"));
  EXPECT_EQ(f.value("TIT2").toString(), QString::fromUtf8("Grüße ☃"));
}


// A frame's text with line breaks in it is drawn one line a row, in every
// report list: the cover's raw bytes in "Not supported" (a photo's size, a
// line break every 15 bytes), an unsupported text frame, a comment typed over
// many lines, a rating's e-mail field. Each row is one line high and its ID
// cell and check box lie within the list's view, so Space on the clicked
// cover row unticks a box the user sees; OK and Ctrl+S then remove the cover
// alone, and every other frame keeps its text with its line breaks.
// The tag is written as another program may order it: the cover first, so
// its row sets the height of every row of the list.
const char* const kLineBreaksScript = R"(
import sys
def size(n): return bytes([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f])
def frame(fid, body): return fid.encode() + size(len(body)) + b"\0\0" + body
cover = b"\xff\xd8\xff\xe0" + (bytes(range(0x10, 0x1e)) + b"\n") * 15800
notes = "one\ntwo\r\nthree\rfour\u2028five\u0085six\x0bseven\x7f"
tag = b"".join([
    frame("APIC", b"\0image/jpeg\0\x03cover\0" + cover),
    frame("TXXX", b"\x03notes\0" + notes.encode()),
    frame("TIT2", b"\x03Lines"),
    frame("COMM", b"\x03eng" + b"long\0" + ("a line\n" * 40).encode()),
    frame("POPM", b"me\nat\nhome@example.com\0\x05\0\0\0\x01"),
]) + bytes(256)
audio = open(sys.argv[1], "rb").read()
open(sys.argv[1], "wb").write(b"ID3\x04\0\0" + size(len(tag)) + tag + audio)
)";

// Shows the editor's tab of `caption` by a click on it.
void ClickTab(frmID3V2* ed, const QString& caption) {
  for (int i = 0; i < ed->ID3V2->count(); ++i)
    if (ed->ID3V2->tabText(i) == caption) {
      QTest::mouseClick(ed->ID3V2, Qt::LeftButton, Qt::NoModifier, ed->ID3V2->tabRect(i).center());
      QApplication::processEvents();
      return;
    }
  ADD_FAILURE() << "no tab " << caption.toStdString();
}

// Each row of `list` is one line high once scrolled to, and its first cell
// (with the check box a checkable row has) lies within the list's view.
void ExpectOneLineRows(QTreeWidget* list) {
  ASSERT_TRUE(list->isVisible()) << list->objectName().toStdString();
  const int line = list->fontMetrics().lineSpacing();
  const QRect view = list->viewport()->rect();
  ASSERT_GT(list->topLevelItemCount(), 0) << list->objectName().toStdString();
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    SCOPED_TRACE(list->objectName().toStdString() + " row " + std::to_string(i));
    const QModelIndex id = list->model()->index(i, 0);
    list->scrollTo(id);
    const QRect cell = list->visualRect(id);
    EXPECT_LT(cell.height(), 2 * line);
    EXPECT_TRUE(view.contains(cell)) << "cell " << cell.y() << "+" << cell.height() << " in " << view.height();
    if (!list->topLevelItem(i)->data(0, Qt::CheckStateRole).isValid()) continue;
    QStyleOptionViewItem opt;
    opt.initFrom(list->viewport());
    opt.rect = cell;
    opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    opt.text = list->topLevelItem(i)->text(0);
    opt.checkState = list->topLevelItem(i)->checkState(0);
    const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, list);
    EXPECT_FALSE(box.isEmpty());
    EXPECT_TRUE(view.contains(box)) << "check box " << box.y() << "+" << box.height() << " in " << view.height();
  }
}

TEST_F(Id3v2EditorTest, RowsWithLineBreaksAreOneLineAndSpaceUnticksAVisibleCover) {
  const QString path = Path("6 lines.mp3");
  ASSERT_TRUE(QFile::copy(mwtest::BaseMp3(), path));
  mwtest::RunPython(QString::fromLatin1(kLineBreaksScript), {path});
  const QString notes = QString::fromUtf8("one\ntwo\r\nthree\rfour\u2028five\xc2\x85six\x0bseven\x7f");
  const QString lines = QStringLiteral("a line\n").repeated(40);
  const QJsonObject before = Frames(path);
  ASSERT_EQ(before.value("TXXX:notes").toString(), notes);

  frmMain* f = Start();
  testsupport::FocusOn(f->FileList);
  testsupport::ClickCell(f->FileList, RowOf(QStringLiteral("6 lines")) - 1, 1);
  bool reached = false;
  EditWithCtrlWAndSave(f, [&](frmID3V2* ed) {
    ASSERT_TRUE(ed);
    ASSERT_TRUE(testsupport::WaitActive(ed));
    ExpectOneLineRows(ed->COMMList);
    ASSERT_EQ(ed->COMMList->topLevelItemCount(), 1);
    EXPECT_EQ(ed->COMMList->topLevelItem(0)->text(2), lines);

    ClickTab(ed, QStringLiteral("&Other"));
    ExpectOneLineRows(ed->POPMList);
    ASSERT_EQ(ed->POPMList->topLevelItemCount(), 1);
    EXPECT_EQ(ed->POPMList->topLevelItem(0)->text(0), "me\nat\nhome@example.com");

    ClickTab(ed, QStringLiteral("Not &supported"));
    ExpectOneLineRows(ed->SupportList);
    int cover = -1;
    for (int i = 0; i < ed->SupportList->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = ed->SupportList->topLevelItem(i);
      if (item->text(0) == "APIC") cover = i;
      if (item->text(0) == "TXXX") EXPECT_TRUE(item->text(1).contains(notes)) << item->text(1).toStdString();
    }
    ASSERT_GE(cover, 0);
    QTreeWidgetItem* coverRow = ed->SupportList->topLevelItem(cover);
    EXPECT_GE(coverRow->text(1).count(QLatin1Char('\n')), 65);  // the row holds the bytes as they are

    testsupport::ClickCell(ed->SupportList, cover, 0);  // on its ID, beside the box
    ASSERT_EQ(testsupport::KeyTarget(), ed->SupportList);
    ASSERT_EQ(ed->SupportList->currentItem(), coverRow);
    testsupport::KeyClick(Qt::Key_Space);
    EXPECT_EQ(coverRow->checkState(0), Qt::Unchecked);
    ExpectOneLineRows(ed->SupportList);  // the box unticked is one the user sees
    for (int i = 0; i < ed->SupportList->topLevelItemCount(); ++i)
      if (i != cover) EXPECT_EQ(ed->SupportList->topLevelItem(i)->checkState(0), Qt::Checked) << i;
    testsupport::Click(ed->btnOK);
    reached = true;
  });
  EXPECT_TRUE(reached);
  QJsonObject expected = before;
  for (const QString& k : before.keys())
    if (k.startsWith("APIC")) expected.remove(k);
  ASSERT_NE(expected.size(), before.size());
  EXPECT_EQ(QJsonDocument(Frames(path)).toJson(), QJsonDocument(expected).toJson());
}

// While the editor hides for the comment dialog the main window's close box
// is within reach: closing it takes the editor and the dialog along, and the
// opener returns without touching them.
TEST_F(Id3v2EditorTest, MainWindowClosingWhileTheCommentDialogIsOpen) {
  frmMain* f = Start();
  MainFileList()->Model()->ClearSelection();
  SelectAsCurrent(RowOf(QStringLiteral("2 plain")));
  bool closed = false;
  QTimer::singleShot(0, [&] {
    frmID3V2::Instance()->btnAddCOMM_Click();
    QTimer::singleShot(0, [&] {
      dialogs_.answerMessage(platform::kIdNo);
      closed = f->close();
    });
  });
  f->submnuEditV2_Click();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(closed);
  EXPECT_EQ(frmMain::Instance(), nullptr);
  EXPECT_EQ(frmID3V2::Instance(), nullptr);
}


TEST_F(Id3v2EditorTest, Version23DatesAreZeroFilledFrames) {
  frmID3V2* ed = OpenOn(QStringLiteral("2 plain"));
  ed->TYER->setText(QStringLiteral("7"));
  ed->TDAT->setText(QStringLiteral("103"));
  ed->TIME->setText(QStringLiteral("945"));
  ed->TRDA->setText(QStringLiteral("June 1st"));
  ed->TORY->setText(QStringLiteral("98"));
  ed->btnOK_Click();
  Save();
  const QJsonObject f = Frames(Path("2 plain.mp3"));
  EXPECT_EQ(f.value("TYER").toString(), "0007");
  EXPECT_EQ(f.value("TDAT").toString(), "0103");
  EXPECT_EQ(f.value("TIME").toString(), "0945");
  EXPECT_EQ(f.value("TRDA").toString(), "June 1st");
  EXPECT_EQ(f.value("TORY").toString(), "0098");
  EXPECT_FALSE(f.contains("TDRC"));
}


}  // namespace

// A file name that is not valid UTF-8: the editor names it as the list does,
// and Get fills the fields with the shown characters, which are what is stored.
TEST_F(Id3v2EditorTest, RawByteFileNameIsShownAndFilledDecoded) {
  const QByteArray dir = platform::pathToBytes(folder_);
  ASSERT_EQ(::rename((dir + "/3 none.mp3").constData(), (dir + "/3 caf\xE9.mp3").constData()), 0);
  frmID3V2* ed = OpenOn(QStringLiteral("3 caf\u00e9"));
  EXPECT_EQ(ed->SelectedFile->text(), folder_ + QStringLiteral("/3 caf\u00e9.mp3"));
  EXPECT_FALSE(platform::pathHasRawBytes(ed->SelectedFile->text()));
  ed->Format->setEditText(QStringLiteral("Test: %K %T"));
  ed->btnGet_Click();
  EXPECT_EQ(ed->TIT2->text(), QStringLiteral("caf\u00e9"));
  ed->btnOK_Click();
  Save();
  ASSERT_EQ(::rename((dir + "/3 caf\xE9.mp3").constData(), (dir + "/3 back.mp3").constData()), 0);
  EXPECT_EQ(Frames(Path("3 back.mp3")).value("TIT2").toString(), QStringLiteral("caf\u00e9"));
}

// While the editor is hidden behind its comment dialog, the dialog keeps the
// main window from being closed by the user; and should the main window go
// all the same, the waiting editor ends with it instead of being freed twice.
TEST_F(Id3v2EditorTest, MainWindowClosingDuringTheCommentDialog) {
  Start();
  MainFileList()->Model()->ClearSelection();
  SelectAsCurrent(RowOf(QStringLiteral("2 plain")));
  bool blocked = false;
  QTimer::singleShot(0, [&] {
    frmID3V2* ed = frmID3V2::Instance();
    ASSERT_TRUE(ed);
    ed->btnAddCOMM_Click();
    QTimer::singleShot(0, [&, ed] {
      frmCOMMEdit* dlg = ed->CommentDialog();
      ASSERT_TRUE(dlg);
      blocked = dlg->isVisible() && QApplication::activeModalWidget() == dlg;
      dialogs_.answerMessage(platform::kIdNo);
      frmMain::Instance()->close();
    });
  });
  OpenForm(QStringLiteral("frmID3V2"));
  EXPECT_TRUE(blocked);
  EXPECT_FALSE(frmID3V2::Instance());
  QApplication::processEvents();
}
