// The ID3v1 editor on real files: what it shows, what OK writes (read back
// by Python's struct), Previous/Next, Cancel, the keys, the lock of the main
// window, and texts longer than a field's limit.
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

#include "editors/frmID3V1.h"
#include "editors_support.h"
#include "keyboard.h"
#include "tagmodel/MP3.h"
#include "tagmodel/MP3s.h"

namespace {

using edtest::EditorFixture;

class ID3V1Editor : public EditorFixture {
 protected:
  frmMain* f = nullptr;
  int r1 = 0, r2 = 0, r3 = 0, r4 = 0;
  void StartList() {
    f = StartOnV1Folder();
    r1 = RowOf(f, QStringLiteral("01 first"));
    r2 = RowOf(f, QStringLiteral("02 second"));
    r3 = RowOf(f, QStringLiteral("03 none"));
    r4 = RowOf(f, QStringLiteral("04 high"));
    ASSERT_TRUE(r1 && r2 && r3 && r4);
    // Previous and Next follow the display order; the tests expect the names' order.
    ASSERT_TRUE(r1 < r2 && r2 < r3 && r3 < r4);
  }
  MP3& Object(int row) { return *RowObject(f->FileList->ListItems(row)); }
};

TEST_F(ID3V1Editor, ShowsTheTagAndOKWritesWhatOtherToolsRead) {
  StartList();
  SelectOnly(f, r1);
  frmID3V1 w(f);
  w.Form_Load();
  EXPECT_FALSE(f->Enabled());
  EXPECT_EQ(w.Artist->text(), QStringLiteral("Artist One"));
  EXPECT_EQ(w.Title->text(), QStringLiteral("Title One"));
  EXPECT_EQ(w.Album->text(), QStringLiteral("Album One"));
  EXPECT_EQ(w.Year->text(), QStringLiteral("1999"));
  EXPECT_EQ(w.Comment->text(), QStringLiteral("Comment one"));
  EXPECT_EQ(w.Track->text(), QStringLiteral("5"));
  EXPECT_EQ(w.Genre->currentText(), QStringLiteral("Rock"));
  EXPECT_EQ(w.btnBack->text(), QStringLiteral("Previous MP3 (Strg + B)"));
  EXPECT_EQ(w.btnOK->text(), QStringLiteral("OK    "));
  EXPECT_EQ(w.windowTitle(), QStringLiteral("ID3 Version 1"));

  const QString artist = QStringLiteral("Ärtist with thirty characters!");  // 30, ISO-8859-1
  ASSERT_EQ(artist.size(), 30);
  w.Artist->setText(artist);
  w.Title->setText(QStringLiteral("New Title"));
  w.Comment->setText(QString(28, QLatin1Char('c')));
  w.Track->setText(QStringLiteral("12"));
  w.Year->setText(QStringLiteral("2024"));
  w.Genre->setCurrentIndex(w.Genre->findText(QStringLiteral("Pop/Funk")));
  w.btnOK_Click();
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(f->Enabled());

  const ListItem row = f->FileList->ListItems(r1);
  EXPECT_EQ(row.SubItems(col::Changed), QStringLiteral("Y"));
  EXPECT_EQ(row.SubItems(col::ID3V1), QStringLiteral("Yes"));
  EXPECT_EQ(row.SubItems(col::Artist), artist);
  EXPECT_EQ(row.SubItems(col::Track), QStringLiteral("12"));
  EXPECT_EQ(row.SubItems(col::Genre), QStringLiteral("Pop & Funk"));
  EXPECT_TRUE(Object(r1).Changed());

  ASSERT_TRUE(f->SaveChangedFiles());
  const QJsonObject v1 = edtest::ReadV1(File("01 first.mp3"));
  EXPECT_TRUE(v1.value(QStringLiteral("present")).toBool());
  EXPECT_EQ(v1.value(QStringLiteral("artist")).toString(), artist);
  EXPECT_EQ(v1.value(QStringLiteral("title")).toString(), QStringLiteral("New Title"));
  EXPECT_EQ(v1.value(QStringLiteral("album")).toString(), QStringLiteral("Album One"));
  EXPECT_EQ(v1.value(QStringLiteral("year")).toString(), QStringLiteral("2024"));
  EXPECT_EQ(v1.value(QStringLiteral("comment")).toString(), QString(28, QLatin1Char('c')));
  EXPECT_EQ(v1.value(QStringLiteral("zero")).toInt(), 0);
  EXPECT_EQ(v1.value(QStringLiteral("track")).toInt(), 12);
  EXPECT_EQ(v1.value(QStringLiteral("genre")).toInt(), 62);
}

TEST_F(ID3V1Editor, MutagenGenreShowsPopFunkAndUneditedFilesStayUnchanged) {
  StartList();
  for (int row : {r2, r3, r4}) {
    SelectOnly(f, row);
    frmID3V1 w(f);
    w.Form_Load();
    if (row == r2) EXPECT_EQ(w.Genre->currentText(), QStringLiteral("Pop/Funk"));
    if (row == r2) EXPECT_EQ(w.Title->text(), QStringLiteral("Second"));
    if (row == r3) {
      // No tag: empty fields and no genre; OK creates no tag.
      for (QLineEdit* e : {w.Artist, w.Title, w.Album, w.Year, w.Comment, w.Track}) EXPECT_TRUE(e->text().isEmpty());
      EXPECT_EQ(w.Genre->currentText(), QStringLiteral("< undefined >"));
    }
    // A track above the field's two digits is shown whole, not cut.
    if (row == r4) EXPECT_EQ(w.Track->text(), QStringLiteral("200"));
    w.btnOK_Click();
    EXPECT_FALSE(Object(row).Changed()) << row;
    EXPECT_TRUE(f->FileList->ListItems(row).SubItems(col::Changed).isEmpty());
  }
  EXPECT_FALSE(Object(r3).ID3V1_Present());

  // A text longer than its field, set by another window, is kept whole too.
  const std::string longArtist(40, 'a');
  Object(r4).ID3V1_Artist(longArtist);
  SelectOnly(f, r4);
  frmID3V1 w(f);
  w.Form_Load();
  EXPECT_EQ(w.Artist->text().size(), 40);
  w.btnOK_Click();
  EXPECT_FALSE(Object(r4).Changed());
  EXPECT_EQ(Object(r4).ID3V1_Artist(), longArtist);
}

TEST_F(ID3V1Editor, ChangesThatCountAndThatDoNot) {
  StartList();
  SelectOnly(f, r1);
  {
    // Blanks around a text are no change; an empty Track, "0" and "00" all mean track 0.
    frmID3V1 w(f);
    w.Form_Load();
    w.Artist->setText(QStringLiteral(" Artist One  "));
    w.btnOK_Click();
    EXPECT_FALSE(Object(r1).Changed());
  }
  for (const char* track : {"0", "00", ""}) {
    frmID3V1 w(f);
    w.Form_Load();
    w.Track->setText(QString::fromLatin1(track));
    w.btnOK_Click();
    EXPECT_EQ(Object(r1).ID3V1_Track(), 0) << track;
  }
  {
    // Only the letter case differs: a change. Clearing everything keeps a present, empty tag.
    frmID3V1 w(f);
    w.Form_Load();
    for (QLineEdit* e : {w.Artist, w.Title, w.Album, w.Year, w.Comment, w.Track}) e->clear();
    w.Genre->setCurrentIndex(0);
    w.btnOK_Click();
  }
  MP3& m = Object(r1);
  EXPECT_TRUE(m.ID3V1_Present());
  EXPECT_EQ(m.ID3V1_Artist(), "");
  EXPECT_EQ(m.ID3V1_Genre(), 255);
  EXPECT_EQ(m.ID3V1_Track(), 0);
  ASSERT_TRUE(f->SaveChangedFiles());
  const QJsonObject v1 = edtest::ReadV1(File("01 first.mp3"));
  EXPECT_TRUE(v1.value(QStringLiteral("present")).toBool());
  EXPECT_EQ(v1.value(QStringLiteral("title")).toString(), QString());
  EXPECT_EQ(v1.value(QStringLiteral("genre")).toInt(), 255);
  {
    frmID3V1 w(f);
    w.Form_Load();
    w.Artist->setText(QStringLiteral("case"));
    w.btnOK_Click();
    frmID3V1 w2(f);
    w2.Form_Load();
    w2.Artist->setText(QStringLiteral("Case"));
    w2.btnOK_Click();
    EXPECT_EQ(Object(r1).ID3V1_Artist(), "Case");
  }
}

TEST_F(ID3V1Editor, PreviousAndNextKeepEditsAndCancelDropsOnlyTheCurrentOne) {
  StartList();
  SelectOnly(f, r1);
  f->FileList->ListItems(r4).SetSelected(true);  // another selected row keeps its selection
  SelectAsCurrent(r1);
  frmID3V1 w(f);
  w.Form_Load();

  w.btnBack_Click();  // first row: nothing at all, not even a store
  EXPECT_EQ(f->FileList->SelectedItem().Index(), r1);

  using testsupport::LetGo;
  w.Artist->setText(QStringLiteral("Edited 1"));
  testsupport::FocusOn(w.Artist);
  // Ctrl+N from any field: Next, at the press (N let go after Ctrl here).
  testsupport::KeyPress(Qt::Key_N, Qt::ControlModifier);
  EXPECT_EQ(f->FileList->SelectedItem().Index(), r2);
  testsupport::LetGoOf(Qt::Key_N, Qt::ControlModifier, LetGo::ModifiersFirst);
  EXPECT_EQ(f->FileList->SelectedItem().Index(), r2);
  EXPECT_FALSE(f->FileList->ListItems(r1).Selected());
  EXPECT_TRUE(f->FileList->ListItems(r4).Selected());
  EXPECT_EQ(w.Title->text(), QStringLiteral("Second"));
  EXPECT_EQ(Object(r1).ID3V1_Artist(), "Edited 1");
  EXPECT_EQ(f->FileList->ListItems(r1).SubItems(col::Artist), QStringLiteral("Edited 1"));

  w.Artist->setText(QStringLiteral("Edited 2"));
  testsupport::FocusOn(w.Title);
  testsupport::Chord(Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier, LetGo::KeyFirst);  // not Back
  testsupport::Chord(Qt::Key_B, Qt::AltModifier, LetGo::KeyFirst);                          // not Back
  EXPECT_EQ(f->FileList->SelectedItem().Index(), r2);
  testsupport::Chord(Qt::Key_B, Qt::ControlModifier, LetGo::KeyFirst);  // Back
  EXPECT_EQ(f->FileList->SelectedItem().Index(), r1);
  EXPECT_EQ(w.Artist->text(), QStringLiteral("Edited 1"));
  EXPECT_EQ(Object(r2).ID3V1_Artist(), "Edited 2");

  // The buttons answer Space: Next twice, to the file without tag.
  for (int i = 0; i < 2; ++i) {
    testsupport::PressByKey(w.btnNext);
  }
  EXPECT_EQ(f->FileList->SelectedItem().Index(), r3);
  EXPECT_EQ(w.CurrentPosition(), f->FileList->ListItems(r3).Tag().toInt());
  EXPECT_TRUE(w.Artist->text().isEmpty());
  w.Artist->setText(QStringLiteral("Dropped"));
  testsupport::PressByKey(w.btnCancel);
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(f->Enabled());
  EXPECT_FALSE(Object(r3).ID3V1_Present());
  EXPECT_FALSE(Object(r3).Changed());
  EXPECT_EQ(Object(r2).ID3V1_Artist(), "Edited 2");
  // The last edited row stays the current one.
  EXPECT_EQ(f->FileList->SelectedItem().Index(), r3);

  ASSERT_TRUE(f->SaveChangedFiles());
  EXPECT_EQ(edtest::ReadV1(File("02 second.mp3")).value(QStringLiteral("artist")).toString(), QStringLiteral("Edited 2"));
  EXPECT_FALSE(edtest::ReadV1(File("03 none.mp3")).value(QStringLiteral("present")).toBool());

  // Next on the last row does nothing, not even store.
  SelectOnly(f, r4);
  frmID3V1 last(f);
  last.Form_Load();
  last.Artist->setText(QStringLiteral("not stored"));
  last.btnNext_Click();
  EXPECT_EQ(Object(r4).ID3V1_Artist(), "High");
  last.btnCancel_Click();
}

TEST_F(ID3V1Editor, CancelChangesNothing) {
  StartList();
  const QByteArray before = testsupport::readFile(File("01 first.mp3"));
  SelectOnly(f, r1);
  frmID3V1 w(f);
  w.Form_Load();
  w.Artist->setText(QStringLiteral("Not kept"));
  w.Genre->setCurrentIndex(5);
  w.show();
  w.close();  // the close box cancels as well
  EXPECT_TRUE(f->Enabled());
  EXPECT_FALSE(Object(r1).Changed());
  EXPECT_EQ(Object(r1).ID3V1_Artist(), "Artist One");
  EXPECT_TRUE(f->FileList->ListItems(r1).SubItems(col::Changed).isEmpty());
  ASSERT_TRUE(f->SaveChangedFiles());
  EXPECT_EQ(testsupport::readFile(File("01 first.mp3")), before);
}

TEST_F(ID3V1Editor, DigitFieldsTakeDigitsOnly) {
  StartList();
  SelectOnly(f, r3);
  frmID3V1 w(f);
  w.Form_Load();
  auto typeText = [](QWidget* e, const QString& text) {
    testsupport::FocusOn(e);
    testsupport::TypeKeys(text);
  };
  typeText(w.Track, QStringLiteral("a1/2x3"));
  typeText(w.Year, QStringLiteral("19-99y7"));
  typeText(w.Artist, QString(35, QLatin1Char('z')));
  EXPECT_EQ(w.Track->text(), QStringLiteral("12"));
  EXPECT_EQ(w.Year->text(), QStringLiteral("1999"));
  EXPECT_EQ(w.Artist->text().size(), 30);
  EXPECT_EQ(w.Comment->maxLength(), 28);
  // No button is a default button: Enter in a field neither stores nor closes.
  testsupport::FocusOn(w.Artist);
  testsupport::KeyClick(Qt::Key_Return);
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(Object(r3).ID3V1_Present());
  w.btnCancel_Click();
}

TEST_F(ID3V1Editor, OpenedFromTheMainWindowWhileItWaits) {
  StartList();
  EXPECT_TRUE(f->submnuEditV1->isEnabled());
  SelectOnly(f, r1);
  bool seen = false, lockedWhileOpen = false;
  QTimer::singleShot(0, [&] {
    auto* w = f->findChild<frmID3V1*>(QStringLiteral("frmID3V1"));
    if (!w) return;
    seen = w->isVisible() && w->windowModality() != Qt::NonModal;
    lockedWhileOpen = !f->Enabled();
    w->Title->setText(QStringLiteral("From the menu"));
    w->btnOK_Click();
  });
  f->submnuEditV1_Click();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(lockedWhileOpen);
  EXPECT_TRUE(f->Enabled());
  EXPECT_EQ(Object(r1).ID3V1_Title(), "From the menu");
  EXPECT_EQ(f->findChild<frmID3V1*>(), nullptr);
}

// The main window closing while the editor waits takes the editor with it;
// the opener returns without touching the gone window.
TEST_F(ID3V1Editor, MainWindowClosingWhileTheEditorWaits) {
  StartList();
  SelectOnly(f, r1);
  bool closed = false;
  QTimer::singleShot(0, [&] {
    dialogs_.answerMessage(platform::kIdNo);
    closed = f->close();
  });
  f->submnuEditV1_Click();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(closed);
  EXPECT_EQ(frmMain::Instance(), nullptr);
}

}  // namespace
