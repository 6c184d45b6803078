// The multi-file ID3v2 editor and its comment dialog, offscreen over the real
// main window: marks ticked by typing, the genre, URL and comment lists, the
// dialog's modes, the window hiding while the dialog is up, and a run over a
// selection saved and read back by mutagen.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QGroupBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "batch/frmCOMMEditMulti.h"
#include "batch/frmID3V2Multi.h"
#include "tagfields/Languages.h"
#include "mainwindow/MainWindowHooks.h"
#include "mainwindow/frmMain.h"
#include "mp3fixture.h"
#include "services/clsRegistry.h"
#include "services/frmProgress.h"
#include "services/modBase.h"
#include "services/ui.h"
#include "tests/mainwindow/mainwindow_support.h"
#include "tests/support/clicks.h"
#include "tests/support/keyboard.h"

namespace {

// A key pressed and released as the keyboard delivers it: `w` gets the focus
// in its active window and the key goes to the focus widget (for a combo box
// the box itself), through the window's shortcuts first.
void Key(QWidget* w, int key, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  if (QWidget* focus = testsupport::FocusOn(w))
    QTest::sendKeyEvent(QTest::Click, focus, static_cast<Qt::Key>(key), text, mods);
}

void Type(QWidget* w, const QString& text) {
  for (QChar c : text) Key(w, c.isDigit() ? Qt::Key_0 + (c.unicode() - '0') : Qt::Key_A, QString(c));
}

bool Ticked(const frmID3V2Multi& w, int i) { return w.Check[static_cast<size_t>(i)]->checkState() == Qt::Checked; }

QStringList Rows(const QTreeWidget* t) {
  QStringList out;
  for (int i = 0; i < t->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* it = t->topLevelItem(i);
    out << it->text(0) + "|" + it->text(1) + "|" + it->text(2);
  }
  return out;
}

QStringList Entries(const QListWidget* l) {
  QStringList out;
  for (int i = 0; i < l->count(); ++i) out << l->item(i)->text();
  return out;
}

class ID3V2MultiWindowTest : public mwtest::MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    SingleCOMMSetting = false;
  }
  void TearDown() override {
    delete window_;
    MainWindowFixture::TearDown();
  }
  // A loaded window over the main window (not run modally: the test drives it).
  frmID3V2Multi* Load() {
    window_ = new frmID3V2Multi(MainWindowWidget());
    window_->Form_Load();
    window_->show();
    return window_;
  }
  // The editor hides itself and opens the dialog with `open`.
  frmCOMMEditMulti* Dialog(void (frmID3V2Multi::*open)()) {
    (window_->*open)();
    EXPECT_FALSE(window_->isVisible());
    return window_->CommentDialog.data();
  }
  frmID3V2Multi* window_ = nullptr;
};

TEST_F(ID3V2MultiWindowTest, MarksTickedByTypingNotByPastingOrPicking) {
  Start("/P=" + folder_);
  frmID3V2Multi* w = Load();
  EXPECT_EQ(w->windowTitle(), "Multiple Edit ID3 Version 2");
  for (int i = 0; i < 38; ++i) EXPECT_FALSE(Ticked(*w, i)) << i;
  EXPECT_FALSE(frmMain::Instance()->Enabled());
  EXPECT_EQ(w->Language->currentText(), "eng - English");

  Key(w->TRCK, Qt::Key_A, "a");  // discarded, but it ticks
  EXPECT_EQ(w->TRCK->text(), "");
  EXPECT_TRUE(Ticked(*w, 8));
  Key(w->TYER, Qt::Key_Backspace, "\b");
  EXPECT_FALSE(Ticked(*w, 10));
  Type(w->TYER, "199867");
  EXPECT_EQ(w->TYER->text(), "1998");
  EXPECT_TRUE(Ticked(*w, 10));
  w->TPOS->setText("12");  // pasted
  EXPECT_FALSE(Ticked(*w, 9));
  for (QLineEdit* e : {w->TBPM, w->TDAT, w->TIME, w->TORY}) {
    Key(e, Qt::Key_A, "a");
    EXPECT_EQ(e->text(), "") << e->objectName().toStdString();
  }
  EXPECT_FALSE(Ticked(*w, 29) || Ticked(*w, 19) || Ticked(*w, 20) || Ticked(*w, 26));
  Type(w->TDAT, "17051");
  EXPECT_EQ(w->TDAT->text(), "1705");
  EXPECT_TRUE(Ticked(*w, 19));

  w->TCONSingle->setCurrentIndex(3);  // picked from the list
  EXPECT_FALSE(Ticked(*w, 36));
  Key(w->TCONSingle, Qt::Key_R, "r");
  EXPECT_TRUE(Ticked(*w, 36));
  w->Descriptor->setText("d");
  w->Language->setCurrentIndex(3);
  EXPECT_FALSE(Ticked(*w, 37));
  w->Comment->setText("c");
  EXPECT_TRUE(Ticked(*w, 37));
  w->TPE1->setText("x");
  EXPECT_TRUE(Ticked(*w, 0));
  w->TMED->setCurrentIndex(1);  // not by the user: no pick, no typing
  EXPECT_FALSE(Ticked(*w, 11));
  w->TMED->activated(1);
  EXPECT_TRUE(Ticked(*w, 11));

  w->btnCancel_Click();
  EXPECT_TRUE(w->IsUnloaded());
  EXPECT_TRUE(frmMain::Instance()->Enabled());
}

// Typing into either genre box completes from its list. In single mode the
// typed genre ticks its mark, so it reaches every selected file.
TEST_F(ID3V2MultiWindowTest, TypedGenresCompleteAndTheSingleGenreIsApplied) {
  const QString dir = testsupport::makeTempDir("genre");
  const QString a = mp3fixture::Make(dir + "/a.mp3", R"({"v2": 3, "frames": [["T", "TCON", "Pop"]]})");
  const QString b = mp3fixture::Make(dir + "/b.mp3", R"({})");
  frmMain* f = Start("/P=" + dir);
  f->submnuSelAll_Click();
  frmID3V2Multi* w = Load();
  testsupport::FocusOn(w->TCON);
  testsupport::TypeKeys("roc");
  EXPECT_EQ(w->TCON->currentText(), "Rock");
  EXPECT_EQ(w->TCON->lineEdit()->selectedText(), "k");
  w->btnCancel_Click();
  delete window_;
  window_ = nullptr;

  SingleCOMMSetting = true;
  w = Load();
  testsupport::FocusOn(w->TCONSingle);
  testsupport::TypeKeys("jazz+");
  EXPECT_EQ(w->TCONSingle->currentText(), "Jazz+Funk");
  EXPECT_EQ(w->TCONSingle->lineEdit()->selectedText(), "Funk");
  EXPECT_TRUE(Ticked(*w, 36));
  w->btnOK_Click();
  EXPECT_TRUE(w->IsUnloaded());
  ASSERT_TRUE(f->SaveChangedFiles());
  for (const QString& file : {a, b})
    EXPECT_EQ(mp3fixture::Dump(file)["frames"].toObject().value("TCON").toArray(), QJsonArray{"Jazz+Funk"})
        << file.toStdString();
}

// Own genres join both genre boxes at their sorted place; with "own genres
// only" the standard names go; single mode shows the single panel.
TEST_F(ID3V2MultiWindowTest, LoadingOwnGenresAndSingleMode) {
  Start("/P=" + folder_);
  WriteINI("Genre", "1", "Zydeco Punk", ProgramIniFile());
  WriteINI("Genre", "2", "EndOfGenreDefinition", ProgramIniFile());
  frmID3V2Multi* w = Load();
  EXPECT_EQ(w->TCON->count(), 128);
  EXPECT_EQ(w->TCON->itemText(0), "");
  EXPECT_EQ(w->TCONSingle->itemText(w->TCONSingle->count() - 1), "Zydeco Punk");
  EXPECT_TRUE(w->Frame[3]->isVisibleTo(w) && w->Frame[5]->isVisibleTo(w));
  EXPECT_FALSE(w->Frame[6]->isVisibleTo(w));
  delete window_;
  window_ = nullptr;

  clsRegistry::Set(SettingPath("Settings\\OwnGenreOnly"), "1");
  DeleteINISection("Genre", ProgramIniFile());
  clsRegistry::Set(SettingPath("Settings\\Language"), "999", 4);
  SingleCOMMSetting = true;
  w = Load();
  EXPECT_EQ(w->TCON->count(), 0);
  EXPECT_EQ(w->TCONSingle->count(), 0);
  EXPECT_EQ(w->Language->currentIndex(), -1);
  EXPECT_TRUE(w->Frame[6]->isVisibleTo(w));
  EXPECT_FALSE(w->Frame[3]->isVisibleTo(w) || w->Frame[5]->isVisibleTo(w));
}

TEST_F(ID3V2MultiWindowTest, GenreAndUrlLists) {
  Start("/P=" + folder_);
  frmID3V2Multi* w = Load();
  w->TCON->setEditText("  Rock ");
  w->btnAddGL_Click();
  EXPECT_EQ(Entries(w->GenreList), QStringList{"Rock"});
  EXPECT_EQ(w->TCON->currentText(), "");
  EXPECT_TRUE(Ticked(*w, 34));
  w->Check[34]->setCheckState(Qt::Unchecked);
  w->TCON->setEditText("Rock");
  w->btnAddGL_Click();  // a duplicate: nothing, the mark stays as it is
  EXPECT_EQ(w->TCON->currentText(), "Rock");
  EXPECT_FALSE(Ticked(*w, 34));
  w->TCON->setEditText("rock");
  w->btnAddGL_Click();
  w->TCON->setEditText("Pop");
  w->btnAddGL_Click();
  EXPECT_EQ(Entries(w->GenreList), (QStringList{"Rock", "rock", "Pop"}));
  w->btnStandard_Click();  // nothing selected
  EXPECT_EQ(Entries(w->GenreList), (QStringList{"Rock", "rock", "Pop"}));
  w->GenreList->setCurrentRow(2);
  w->btnStandard_Click();
  EXPECT_EQ(Entries(w->GenreList), (QStringList{"Pop", "Rock", "rock"}));
  EXPECT_TRUE(w->GenreList->selectedItems().isEmpty());
  w->GenreList->setCurrentRow(1);
  w->GenreList_Click();
  EXPECT_EQ(w->TCON->currentText(), "Rock");
  w->Check[34]->setCheckState(Qt::Unchecked);
  for (int i = 0; i < 3; ++i) {
    w->GenreList->setCurrentRow(0);
    w->btnRemoveGL_Click();
  }
  EXPECT_EQ(w->GenreList->count(), 0);
  EXPECT_FALSE(Ticked(*w, 34));  // removing leaves the mark as it was

  w->WCOM->setText(" http://a ");
  w->btnAddCL_Click();
  w->WCOM->setText("http://a");
  w->btnAddCL_Click();
  EXPECT_EQ(Entries(w->CommInfoList), QStringList{"http://a"});
  EXPECT_TRUE(Ticked(*w, 35));
  w->WCOM->setText("typed");
  w->btnRemoveCL_Click();  // none selected: the box is emptied anyway
  EXPECT_EQ(w->WCOM->text(), "");
  EXPECT_EQ(w->CommInfoList->count(), 1);
}

TEST_F(ID3V2MultiWindowTest, CommentDialogAddEditRemoveOnly) {
  Start("/P=" + folder_);
  frmID3V2Multi* w = Load();

  // A new comment with no language chosen gets "eng"; a comment of blanks is refused.
  frmCOMMEditMulti* d = Dialog(&frmID3V2Multi::btnAddCOMM_Click);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->windowTitle(), "Edit Comment");
  EXPECT_EQ(d->Language->currentText(), "eng - English");
  d->Language->setCurrentIndex(-1);
  d->Descriptor->setText("  Notes ");
  d->Comment->setPlainText("   ");
  d->btnOK_Click();
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].prompt, "Please enter a comment");
  EXPECT_EQ(dialogs_.messages[0].title, "No comment");
  EXPECT_FALSE(d->IsUnloaded());
  EXPECT_FALSE(w->isVisible());
  d->Comment->setPlainText("line 1\r\nline 2");
  d->btnOK_Click();
  EXPECT_TRUE(d->IsUnloaded());
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(Rows(w->COMMList), QStringList{"Notes|eng|line 1\nline 2"});
  // Drawn on one line, as high as a row of one line of text.
  EXPECT_LT(w->COMMList->visualRect(w->COMMList->model()->index(0, 2)).height(),
            2 * w->COMMList->fontMetrics().lineSpacing());

  // Alt+O acts as OK; Ctrl+Alt+O does nothing.
  d = Dialog(&frmID3V2Multi::btnAddCOMM_Click);
  d->Language->setCurrentIndex(languages::IndexOfCode("deu"));
  d->Descriptor->setText("Notes");
  d->Comment->setPlainText("deutsch");
  Key(d->Comment, Qt::Key_O, "", Qt::AltModifier | Qt::ControlModifier);
  EXPECT_FALSE(d->IsUnloaded());
  Key(d->Descriptor, Qt::Key_O, "o", Qt::AltModifier);
  EXPECT_TRUE(d->IsUnloaded());
  EXPECT_EQ(Rows(w->COMMList), (QStringList{"Notes|eng|line 1\nline 2", "Notes|deu|deutsch"}));
  EXPECT_EQ(clsRegistry::Get(SettingPath("Settings\\Language")), QString::number(languages::IndexOfCode("deu")));

  // Rows but none selected: Edit and Move to top do nothing, the window stays.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the closed dialogs go
  EXPECT_FALSE(w->CommentDialog);
  w->COMMList->clearSelection();
  w->COMMList->setCurrentItem(nullptr);
  w->btnEditCOMM_Click();
  w->btnCOMMStandard_Click();
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->CommentDialog);
  EXPECT_EQ(Rows(w->COMMList), (QStringList{"Notes|eng|line 1\nline 2", "Notes|deu|deutsch"}));

  // Edit shows both lines and the row's language; OK stores LF again.
  w->COMMList->setCurrentItem(w->COMMList->topLevelItem(0));
  d = Dialog(&frmID3V2Multi::btnEditCOMM_Click);
  EXPECT_EQ(d->Descriptor->text(), "Notes");
  EXPECT_EQ(d->Comment->toPlainText(), "line 1\nline 2");
  EXPECT_EQ(d->Language->currentText(), "eng - English");
  d->btnOK_Click();
  EXPECT_EQ(Rows(w->COMMList), (QStringList{"Notes|eng|line 1\nline 2", "Notes|deu|deutsch"}));

  // Move to top.
  w->COMMList->setCurrentItem(w->COMMList->topLevelItem(1));
  w->btnCOMMStandard_Click();
  EXPECT_EQ(Rows(w->COMMList), (QStringList{"Notes|deu|deutsch", "Notes|eng|line 1\nline 2"}));
  EXPECT_EQ(w->COMMList->currentItem(), w->COMMList->topLevelItem(0));

  // Remove-only: the comment box is hidden, OK is the default button, the
  // row with that descriptor and language gets an empty comment.
  d = Dialog(&frmID3V2Multi::btnKill_Click);
  EXPECT_TRUE(d->Comment->isHidden());
  EXPECT_TRUE(d->Label[2]->isHidden());
  EXPECT_TRUE(d->btnOK->isDefault());
  d->Language->setCurrentIndex(languages::IndexOfCode("deu"));
  d->Descriptor->setText("Notes");
  // That key has a row: it becomes the removal request once the user agrees.
  dialogs_.answerMessage(platform::kIdYes);
  d->btnOK_Click();
  EXPECT_EQ(dialogs_.messages.back().title, "Replace comment?");
  EXPECT_EQ(dialogs_.messages.back().prompt,
            "There is already a comment with the descriptor \"Notes\" and the language \"deu\":\rdeutsch\rReplace it?");
  EXPECT_EQ(Rows(w->COMMList), (QStringList{"Notes|deu|", "Notes|eng|line 1\nline 2"}));

  // Cancel and the close box change nothing and show the window again.
  d = Dialog(&frmID3V2Multi::btnAddCOMM_Click);
  d->Descriptor->setText("X");
  d->Comment->setPlainText("x");
  d->btnCancel_Click();
  EXPECT_TRUE(w->isVisible());
  d = Dialog(&frmID3V2Multi::btnAddCOMM_Click);
  d->close();
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->COMMList->topLevelItemCount(), 2);

  // Remove the selected row only.
  w->COMMList->setCurrentItem(w->COMMList->topLevelItem(0));
  w->btnRemoveCOMM_Click();
  EXPECT_EQ(Rows(w->COMMList), QStringList{"Notes|eng|line 1\nline 2"});
}

// Editing a row changes that row: a new descriptor or language never adds a
// row. The key of another row replaces that row only when the user agrees;
// otherwise the dialog stays open and the list is as it was.
TEST_F(ID3V2MultiWindowTest, EditedRowStaysItsOwnRow) {
  Start("/P=" + folder_);
  frmID3V2Multi* w = Load();
  auto add = [&](const QString& desc, const QString& text) {
    frmCOMMEditMulti* d = Dialog(&frmID3V2Multi::btnAddCOMM_Click);
    d->Language->setCurrentIndex(languages::IndexOfCode("eng"));
    d->Descriptor->setText(desc);
    d->Comment->setPlainText(text);
    d->btnOK_Click();
  };
  add("Notes", "a");
  add("Other", "b");
  const struct {
    int row;
    const char* descriptor;
    const char* language;
    const char* comment;
    int answer;  // to the question before another row is replaced; 0: none asked
    QStringList rows;
  } cases[] = {
      {1, "Notes", nullptr, "b2", platform::kIdNo, {"Notes|eng|a", "Other|eng|b"}},
      {1, "Notes", nullptr, "b2", platform::kIdYes, {"Notes|eng|b2"}},
      {0, "Notes", "deu", "a", 0, {"Notes|deu|a"}},
      {0, "Notes", nullptr, "a3", 0, {"Notes|deu|a3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    w->COMMList->setCurrentItem(w->COMMList->topLevelItem(c.row));
    frmCOMMEditMulti* d = Dialog(&frmID3V2Multi::btnEditCOMM_Click);
    ASSERT_TRUE(d);
    d->Descriptor->setText(c.descriptor);
    if (c.language) d->Language->setCurrentIndex(languages::IndexOfCode(c.language));
    d->Comment->setPlainText(c.comment);
    const size_t asked = dialogs_.messages.size();
    if (c.answer) dialogs_.answerMessage(c.answer);
    d->btnOK_Click();
    ASSERT_EQ(dialogs_.messages.size(), asked + (c.answer ? 1 : 0));
    if (c.answer) {
      EXPECT_EQ(dialogs_.messages.back().title, "Replace comment?");
    }
    EXPECT_EQ(d->IsUnloaded(), c.answer != platform::kIdNo);
    EXPECT_EQ(w->isVisible(), c.answer != platform::kIdNo);
    if (!d->IsUnloaded()) d->btnCancel_Click();
    EXPECT_EQ(Rows(w->COMMList), c.rows) << c.row << " " << c.comment;
  }
}

// The comment dialog from the keyboard: Alt+O and Alt with the keypad's
// divide key act as OK from any field and type nothing into it (an "o" would
// change the row's descriptor); the buttons answer Space.
TEST_F(ID3V2MultiWindowTest, CommentDialogKeys) {
  Start("/P=" + folder_);
  frmID3V2Multi* w = Load();
  const struct {
    const char* descriptor;
    QWidget* (*focus)(frmCOMMEditMulti*);
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    bool stored;
  } cases[] = {
      {"Alt+O", [](frmCOMMEditMulti* d) -> QWidget* { return d->Descriptor; }, Qt::Key_O, Qt::AltModifier, true},
      {"Keypad", [](frmCOMMEditMulti* d) -> QWidget* { return d->Descriptor; }, Qt::Key_Slash,
       Qt::AltModifier | Qt::KeypadModifier, true},
      {"Alt+O in the comment", [](frmCOMMEditMulti* d) -> QWidget* { return d->Comment; }, Qt::Key_O, Qt::AltModifier,
       true},
      {"Cancel", [](frmCOMMEditMulti* d) -> QWidget* { return d->btnCancel; }, Qt::Key_Space, Qt::NoModifier, false},
      {"OK", [](frmCOMMEditMulti* d) -> QWidget* { return d->btnOK; }, Qt::Key_Space, Qt::NoModifier, true}};
  QStringList rows;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.descriptor);
    frmCOMMEditMulti* d = Dialog(&frmID3V2Multi::btnAddCOMM_Click);
    ASSERT_TRUE(d);
    d->Descriptor->setText(c.descriptor);
    d->Comment->setPlainText("text");
    testsupport::FocusOn(c.focus(d));
    testsupport::KeyClick(c.key, c.mods);
    EXPECT_TRUE(d->IsUnloaded());
    EXPECT_TRUE(w->isVisible());
    if (c.stored) rows << QString::fromLatin1(c.descriptor) + "|eng|text";
    EXPECT_EQ(Rows(w->COMMList), rows);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The comments of a file as mutagen's getall("COMM") gives them, sorted:
// "language|descriptor|text".
QStringList AllComments(const QString& path) {
  const auto r = testsupport::run(mp3fixture::Python(),
                                  {"-c",
                                   "import sys, json\n"
                                   "from mutagen.id3 import ID3\n"
                                   "print(json.dumps([[c.lang, c.desc, '/'.join(c.text)] for c in "
                                   "ID3(sys.argv[1]).getall('COMM')]))",
                                   path});
  EXPECT_EQ(r.exitCode, 0) << r.err.constData();
  QStringList out;
  for (const QJsonValue& v : QJsonDocument::fromJson(r.out).array()) {
    QStringList parts;
    for (const QJsonValue& p : v.toArray()) parts << p.toString();
    out << parts.join('|');
  }
  out.sort();
  return out;
}

// The list holds one row per descriptor and language. Add eng "xcomment",
// add deu "ycomment", edit the second to eng: the dialog asks before the
// first row is replaced. Yes: it leaves the list at once and every file gets
// "ycomment" alone; No: the dialog stays open, Escape leaves the list as it
// was and every file gets both. Ctrl+N over files clicked in the main window,
// keys and clicks throughout, Ctrl+S, read back with mutagen.
TEST_F(ID3V2MultiWindowTest, CommentTakingAnotherRowsKeyAsksFirst) {
  const QString dir = testsupport::makeTempDir("clash");
  const struct {
    const char* kept;   // a file with a comment of its own
    const char* fresh;  // a file without tags
    int answer;
    QStringList rows;
    QStringList keptComments, freshComments;
  } cases[] = {
      {"yes kept", "yes fresh", platform::kIdYes, {"|eng|ycomment"}, {"eng|keep|kept", "eng||ycomment"},
       {"eng||ycomment"}},
      {"no kept", "no fresh", platform::kIdNo, {"|eng|xcomment", "|deu|ycomment"},
       {"eng|keep|kept", "eng||xcomment", "deu||ycomment"}, {"eng||xcomment", "deu||ycomment"}},
  };
  for (const auto& c : cases) {
    mp3fixture::Make(dir + "/" + c.kept + ".mp3", R"({"v2": 3, "frames": [["COMM", "eng", "keep", "kept"]]})");
    mp3fixture::Make(dir + "/" + c.fresh + ".mp3", "{}");
  }
  frmMain* f = Start("/P=" + dir);
  const QString question =
      "There is already a comment with the descriptor \"\" and the language \"eng\":\rxcomment\rReplace it?";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept);
    testsupport::FocusOn(f->FileList);
    testsupport::ClickCell(f->FileList, RowOf(f, c.kept) - 1, 1);
    testsupport::ClickCell(f->FileList, RowOf(f, c.fresh) - 1, 1, Qt::ControlModifier);
    const size_t asked = dialogs_.messages.size();
    bool reached = false;
    QTimer::singleShot(0, [&] {
      frmID3V2Multi* w = nullptr;
      for (QWidget* t : QApplication::topLevelWidgets())
        if (auto* x = qobject_cast<frmID3V2Multi*>(t); x && x->isVisible()) w = x;
      auto steps = [&] {
        ASSERT_TRUE(w);
        ASSERT_TRUE(testsupport::WaitActive(w));
        // A new comment: a click into the descriptor, Tab to the language,
        // its code typed, Tab to the comment, the text, Alt+O.
        auto add = [&](const char* code, const char* text) {
          testsupport::Click(w->btnAddCOMM);
          frmCOMMEditMulti* d = w->CommentDialog.data();
          ASSERT_TRUE(d);
          ASSERT_TRUE(testsupport::WaitActive(d));
          testsupport::Click(d->Descriptor);
          testsupport::KeyClick(Qt::Key_Tab);
          ASSERT_EQ(testsupport::KeyTarget(), d->Language);
          testsupport::TypeKeys(code);
          EXPECT_EQ(d->Language->currentText().left(3), code);
          testsupport::KeyClick(Qt::Key_Tab);
          ASSERT_EQ(testsupport::KeyTarget(), d->Comment);
          testsupport::TypeKeys(text);
          testsupport::Chord(Qt::Key_O, Qt::AltModifier, testsupport::LetGo::KeyFirst);
          EXPECT_TRUE(d->IsUnloaded());
          ASSERT_TRUE(testsupport::WaitActive(w));
        };
        add("eng", "xcomment");
        add("deu", "ycomment");
        ASSERT_EQ(Rows(w->COMMList), (QStringList{"|eng|xcomment", "|deu|ycomment"}));
        // The second row's descriptor clicked, "Edit Comment", Tab, eng, Alt+O.
        testsupport::ClickCell(w->COMMList, 1, 0);
        testsupport::Click(w->btnEditCOMM);
        frmCOMMEditMulti* d = w->CommentDialog.data();
        ASSERT_TRUE(d);
        ASSERT_TRUE(testsupport::WaitActive(d));
        ASSERT_EQ(testsupport::KeyTarget(), d->Descriptor);
        testsupport::KeyClick(Qt::Key_Tab);
        testsupport::TypeKeys("eng");
        EXPECT_EQ(d->Language->currentText(), "eng - English");
        dialogs_.answerMessage(c.answer);
        testsupport::Chord(Qt::Key_O, Qt::AltModifier, testsupport::LetGo::KeyFirst);
        ASSERT_EQ(dialogs_.messages.size(), asked + 1);
        EXPECT_EQ(dialogs_.messages.back().prompt, question);
        EXPECT_EQ(dialogs_.messages.back().title, "Replace comment?");
        EXPECT_EQ(dialogs_.messages.back().style, 4 + 32 + 256);
        if (c.answer == platform::kIdNo) {
          EXPECT_FALSE(d->IsUnloaded());
          EXPECT_TRUE(d->isVisible());
          EXPECT_EQ(Rows(w->COMMList), (QStringList{"|eng|xcomment", "|deu|ycomment"}));
          testsupport::KeyClick(Qt::Key_Escape);
        }
        EXPECT_TRUE(d->IsUnloaded());
        ASSERT_TRUE(testsupport::WaitActive(w));
        EXPECT_EQ(Rows(w->COMMList), c.rows);
        testsupport::Click(w->btnOK);  // applies the list to both files
        reached = true;
      };
      steps();
      // A failed step must not leave the window waiting for the user.
      if (w && w->CommentDialog) w->CommentDialog->btnCancel_Click();
      if (w && !w->IsUnloaded()) w->btnCancel_Click();
    });
    testsupport::KeyClick(Qt::Key_N, Qt::ControlModifier);  // the window runs until it closes
    EXPECT_TRUE(reached);
    testsupport::FocusOn(f->FileList);
    testsupport::KeyClick(Qt::Key_S, Qt::ControlModifier);
    QStringList keptComments = c.keptComments, freshComments = c.freshComments;
    keptComments.sort();
    freshComments.sort();
    EXPECT_EQ(AllComments(dir + "/" + c.kept + ".mp3"), keptComments);
    EXPECT_EQ(AllComments(dir + "/" + c.fresh + ".mp3"), freshComments);
  }
}

// Opened from the main window: the window waits in a local loop of its own, so
// hiding itself for the comment dialog does not end it.
TEST_F(ID3V2MultiWindowTest, OpenedWindowSurvivesHidingForTheDialog) {
  frmMain* f = Start("/P=" + folder_);
  f->submnuSelAll_Click();
  ASSERT_TRUE(HasFormOpener("frmID3V2Multi"));
  bool checked = false;
  QTimer::singleShot(0, [&] {
    frmID3V2Multi* w = nullptr;
    for (QWidget* t : QApplication::topLevelWidgets())
      if (auto* x = qobject_cast<frmID3V2Multi*>(t)) w = x;
    ASSERT_TRUE(w);
    w->btnAddCOMM_Click();
    QTimer::singleShot(20, [&, w] {
      ASSERT_TRUE(w->CommentDialog);
      EXPECT_FALSE(w->isVisible());
      w->CommentDialog->Descriptor->setText("");
      w->CommentDialog->Comment->setPlainText("from the loop");
      w->CommentDialog->btnOK_Click();
      QTimer::singleShot(20, [&, w] {
        EXPECT_TRUE(w->isVisible());
        checked = true;
        w->btnOK_Click();
      });
    });
  });
  EXPECT_TRUE(OpenForm("frmID3V2Multi"));
  EXPECT_TRUE(checked);
  EXPECT_TRUE(f->Enabled());
  for (int i = 1; i <= f->FileList->Count(); ++i)
    EXPECT_EQ(f->FileList->ListItems(i).SubItems(15), "Y") << i;
}

// While the editor hides for the comment dialog the main window's close box
// is within reach: closing it takes the editor and the dialog along.
TEST_F(ID3V2MultiWindowTest, MainWindowClosingWhileTheCommentDialogIsOpen) {
  frmMain* f = Start("/P=" + folder_);
  f->submnuSelAll_Click();
  bool closed = false;
  QTimer::singleShot(0, [&] {
    for (QWidget* t : QApplication::topLevelWidgets())
      if (auto* w = qobject_cast<frmID3V2Multi*>(t)) w->btnAddCOMM_Click();
    QTimer::singleShot(0, [&] {
      dialogs_.answerMessage(platform::kIdNo);
      closed = f->close();
    });
  });
  EXPECT_TRUE(OpenForm("frmID3V2Multi"));
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(closed);
  EXPECT_EQ(frmMain::Instance(), nullptr);
  for (QWidget* t : QApplication::topLevelWidgets()) {
    EXPECT_FALSE(qobject_cast<frmID3V2Multi*>(t));
    EXPECT_FALSE(qobject_cast<frmCOMMEditMulti*>(t));
  }
}

// What can arrive while the run yields: close requests, OK, Cancel and the
// comment buttons do nothing; the progress window's Cancel stops before the
// next file and the files done keep their changes.
TEST_F(ID3V2MultiWindowTest, RequestsDuringTheRun) {
  const QString dir = testsupport::makeTempDir("run");
  for (const char* n : {"r1", "r2", "r3"})
    mp3fixture::Make(dir + "/" + n + ".mp3", R"({"v2": 3, "frames": [["T", "TIT2", "Before"]]})");
  frmMain* f = Start("/P=" + dir);
  f->submnuSelAll_Click();
  frmID3V2Multi* w = Load();
  w->TIT2->setText("After");
  int tries = 0;
  // The timer is the test's own: it ends with the test even when the run never yields.
  QTimer t;
  t.setInterval(0);
  QObject::connect(&t, &QTimer::timeout, &t, [&] {
    int done = 0;
    for (int i = 1; i <= 3; ++i) done += f->FileList->ListItems(i).SubItems(15) == "Y";
    if (done < 1) return;
    t.stop();
    ++tries;
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(f->close());
    w->close();
    w->btnCancel_Click();
    w->btnOK_Click();
    w->btnAddCOMM_Click();
    w->btnKill_Click();
    EXPECT_FALSE(w->CommentDialog);
    EXPECT_FALSE(w->IsUnloaded());
    frmProgress::Instance()->btnCancel->click();
  });
  t.start();
  w->btnOK_Click();
  EXPECT_EQ(tries, 1);
  EXPECT_TRUE(w->IsUnloaded());
  EXPECT_TRUE(f->Enabled());
  EXPECT_EQ(frmProgress::Instance(), nullptr);
  int changed = 0;
  for (int i = 1; i <= 3; ++i) changed += f->FileList->ListItems(i).SubItems(15) == "Y";
  EXPECT_EQ(changed, 1);
}

// A selection edited at once and saved: mutagen reads the marked fields, the
// frames nobody marked stay, and a version 2.2 file is left alone and reported.
// One comment and one genre per tag: Comment marked and left empty leaves
// every selected file without any comment, whatever encodings its comments'
// descriptors have (UTF-16 with BOM, UTF-16BE, UTF-8, ISO-8859-1).
TEST_F(ID3V2MultiWindowTest, SingleModeEmptyCommentLeavesNoComment) {
  const QString dir = testsupport::makeTempDir("single");
  for (const char* name : {"x", "y", "z"})
    ASSERT_TRUE(QFile::copy(mp3fixture::BaseAudio(), dir + "/" + name + ".mp3"));
  const auto made = testsupport::python(QStringLiteral(R"(
import sys
from mutagen.id3 import ID3, COMM, TIT2
d = sys.argv[1]
def make(name, version, comments):
    t = ID3()
    t.add(TIT2(encoding=0, text=[name]))
    for c in comments: t.add(c)
    t.save(d + '/' + name + '.mp3', v2_version=version, v1=0)
make('x', 3, [COMM(encoding=1, lang='eng', desc='', text=['first']), COMM(encoding=0, lang='eng', desc='other', text=['second'])])
make('y', 4, [COMM(encoding=3, lang='deu', desc='Notiz', text=['n']), COMM(encoding=1, lang='eng', desc='', text=['u16']),
              COMM(encoding=2, lang='XXX', desc='be', text=['x'])])
make('z', 3, [COMM(encoding=0, lang='eng', desc='', text=['plain'])])
)"), {dir});
  ASSERT_EQ(made.exitCode, 0) << made.err.constData();
  frmMain* f = Start("/P=" + dir);
  ASSERT_EQ(f->FileList->Count(), 3);
  SingleCOMMSetting = true;
  f->submnuSelAll_Click();
  frmID3V2Multi* w = Load();
  ASSERT_TRUE(w->Comment->isVisibleTo(w));
  // Typed and taken back: the mark stays, the comment is empty.
  Type(w->Comment, "a");
  Key(w->Comment, Qt::Key_Backspace, "\b");
  EXPECT_EQ(w->Comment->text(), "");
  EXPECT_TRUE(Ticked(*w, 37));
  w->btnOK_Click();
  EXPECT_TRUE(w->IsUnloaded());
  ASSERT_TRUE(f->SaveChangedFiles());
  const auto read = testsupport::python(QStringLiteral(R"(
import sys, json
from mutagen.id3 import ID3
d = sys.argv[1]
print(json.dumps({n: [len(ID3(d + '/' + n + '.mp3').getall('COMM')), str(ID3(d + '/' + n + '.mp3')['TIT2'])]
                  for n in ('x', 'y', 'z')}))
)"), {dir});
  ASSERT_EQ(read.exitCode, 0) << read.err.constData();
  const QJsonObject r = QJsonDocument::fromJson(read.out).object();
  for (const char* n : {"x", "y", "z"}) {
    EXPECT_EQ(r[n].toArray().at(0).toInt(), 0) << n;
    EXPECT_EQ(r[n].toArray().at(1).toString(), n) << n;
  }
}

TEST_F(ID3V2MultiWindowTest, RunOverSelectionSavedAndReadBack) {
  const QString dir = testsupport::makeTempDir("sel");
  const QString a = mp3fixture::Make(dir + "/a.mp3",
                                     R"({"v2": 3, "frames": [["T", "TPE1", "Keep A"], ["T", "TIT2", "Old"],
                                         ["T", "TRCK", "5/12"], ["COMM", "eng", "Rip", "old"],
                                         ["COMM", "eng", "Gone", "x"]]})");
  const QString b = mp3fixture::Make(dir + "/b.mp3", R"({"v2": 4, "frames": [["T", "TPE1", "Keep B"], ["T", "TRCK", "5"]]})");
  const QString c = mp3fixture::Make(dir + "/c.mp3", R"({})");
  const QString old = mp3fixture::Make(dir + "/d.mp3", R"({"v22": true})");
  const QByteArray oldBefore = mp3fixture::Md5(old);

  frmMain* f = Start("/P=" + dir);
  ASSERT_EQ(f->FileList->Count(), 4);
  f->submnuSelAll_Click();
  frmID3V2Multi* w = Load();
  w->TIT2->setText(" New title ");
  w->TALB->setText("Album");
  Type(w->TRCK, "7");
  w->TCON->setEditText("Rock");
  w->btnAddGL_Click();
  w->TCON->setEditText("Pop");
  w->btnAddGL_Click();
  Type(w->TYER, "98");
  w->TPE1->setText("typed, then unmarked");
  w->Check[0]->setCheckState(Qt::Unchecked);
  auto addRow = [&](void (frmID3V2Multi::*open)(), const QString& desc, const QString& text) {
    frmCOMMEditMulti* d = Dialog(open);
    d->Descriptor->setText(desc);
    if (!d->Comment->isHidden()) d->Comment->setPlainText(text);
    d->btnOK_Click();
  };
  addRow(&frmID3V2Multi::btnAddCOMM_Click, "Rip", "new");
  addRow(&frmID3V2Multi::btnKill_Click, "Gone", "");
  w->btnOK_Click();
  EXPECT_TRUE(w->IsUnloaded());
  EXPECT_TRUE(f->Enabled());
  EXPECT_EQ(clsRegistry::Get(SettingPath("Settings\\Language")), "104");

  // The v2.2 file is reported at the end, its row unchanged.
  ASSERT_FALSE(dialogs_.messages.empty());
  EXPECT_TRUE(dialogs_.messages.back().prompt.contains(old)) << dialogs_.messages.back().prompt.toStdString();
  EXPECT_TRUE(dialogs_.messages.back().prompt.contains("2.2"));
  QMap<QString, ListItem> rows;
  for (int i = 1; i <= f->FileList->Count(); ++i) rows.insert(f->FileList->ListItems(i).Text(), f->FileList->ListItems(i));
  EXPECT_EQ(rows["d"].SubItems(15), "");
  for (const char* n : {"a", "b", "c"}) {
    EXPECT_EQ(rows[n].SubItems(15), "Y") << n;
    EXPECT_EQ(rows[n].SubItems(3), "New title") << n;  // the ID3v2 view shows the change
    EXPECT_TRUE(rows[n].SubItems(6).startsWith("Rock")) << n;
  }
  EXPECT_EQ(rows["c"].SubItems(13), "Ver. 2.3");

  ASSERT_TRUE(f->SaveChangedFiles());
  const QJsonObject da = mp3fixture::Dump(a), db = mp3fixture::Dump(b), dc = mp3fixture::Dump(c);
  auto texts = [](const QJsonObject& d, const char* key) {
    QStringList out;
    for (const auto& v : d["frames"].toObject().value(key).toArray()) out << v.toString();
    return out;
  };
  for (const QJsonObject* d : {&da, &db, &dc}) {
    EXPECT_EQ(texts(*d, "TIT2"), QStringList{"New title"});
    EXPECT_EQ(texts(*d, "TALB"), QStringList{"Album"});
    // Several genres: apart at NUL in 2.4, joined by "/" in 2.3 (b is the 2.4 file).
    EXPECT_EQ(texts(*d, "TCON"), (d == &db ? QStringList{"Rock", "Pop"} : QStringList{"Rock/Pop"}));
    EXPECT_EQ(texts(*d, "COMM:Rip:eng"), QStringList{"new"});
    EXPECT_FALSE((*d)["frames"].toObject().contains("COMM:Gone:eng"));
  }
  EXPECT_EQ(texts(da, "TRCK"), QStringList{"7/12"});
  EXPECT_EQ(texts(db, "TRCK"), QStringList{"7"});
  EXPECT_EQ(texts(dc, "TRCK"), QStringList{"7"});
  EXPECT_EQ(texts(da, "TYER"), QStringList{"0098"});
  EXPECT_EQ(texts(db, "TDRC"), QStringList{"0098"});
  EXPECT_EQ(texts(da, "TPE1"), QStringList{"Keep A"});
  EXPECT_EQ(texts(db, "TPE1"), QStringList{"Keep B"});
  EXPECT_FALSE(dc["frames"].toObject().contains("TPE1"));
  EXPECT_EQ(mp3fixture::Md5(old), oldBefore);
}

}  // namespace
