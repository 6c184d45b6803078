// The main window under misuse: close requests, refreshes, view switches and
// other commands arriving at the moments the window yields; the quick rename
// and its chain through the real list view (keys, Escape, clicks, a warning
// shown while the editor closes); numeric columns; names that are not UTF-8;
// stored column orders; linked folders; a settings store that cannot be
// written at exit.
#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <numeric>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "mainwindow/ListRows.h"
#include "mainwindow/ListView.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/frmSearch.h"
#include "mainwindow_support.h"
#include "platform/pathbytes.h"
#include "services/clsRegistry.h"
#include "services/frmErrors.h"
#include "services/modBase.h"
#include "tagmodel/MP3.h"
#include "tagmodel/MP3s.h"
#include "keyboard.h"
#include "testsupport.h"

namespace {

class RobustnessTest : public mwtest::MainWindowFixture {
 protected:
  frmMain* Start() { return MainWindowFixture::Start(QStringLiteral("/P=") + folder_); }
  void AddCopies(int n) {
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(QFile::copy(mwtest::BaseMp3(), folder_ + QStringLiteral("/n%1.mp3").arg(i, 4, 10, QLatin1Char('0'))));
  }
  // Runs `action`; whenever the window yields while it is busy, `atYield` runs
  // (as a key press or a click would). Returns how often it ran.
  static int DuringYields(frmMain* f, const std::function<void()>& atYield, const std::function<void()>& action) {
    int calls = 0;
    QPointer<frmMain> form(f);
    QTimer t;
    t.setInterval(0);
    QObject::connect(&t, &QTimer::timeout, [&] {
      if (form && form->IsBusy()) {
        ++calls;
        atYield();
      }
    });
    t.start();
    action();
    t.stop();
    return calls;
  }
  // Lets waiting commands run until the window is idle.
  static void Settle(frmMain* f) {
    QPointer<frmMain> form(f);
    for (int i = 0; i < 200; ++i) {
      QApplication::processEvents();
      if (form && !form->IsBusy()) QApplication::processEvents();
    }
  }
  // Every row names its own object, and every object has one row.
  static void ExpectRowsNameTheirFiles(frmMain* f, int expected) {
    ASSERT_EQ(f->FileList->Count(), expected);
    std::set<QString> names;
    for (int i = 1; i <= f->FileList->Count(); ++i) {
      ListItem row = f->FileList->ListItems(i);
      MP3* m = RowObject(row);
      ASSERT_NE(m, nullptr) << i;
      EXPECT_TRUE(m->MP3File_FileName().endsWith(QLatin1Char('/') + row.Text() + QStringLiteral(".mp3"))) << row.Text().toStdString();
      names.insert(m->MP3File_FileName());
    }
    EXPECT_EQ(int(names.size()), expected);
    EXPECT_EQ(MP3List().Count(), expected);
  }
  static void SelectOnly(frmMain* f, int index) {
    f->FileList->Model()->ClearSelection();
    f->FileList->ListItems(index).SetSelected(true);
    f->FileList->Model()->SetCurrent(index);
  }
  static void MarkAllChanged(frmMain* f) {
    for (int i = 1; i <= f->FileList->Count(); ++i) {
      RowObject(f->FileList->ListItems(i))->Changed(true);
      f->FileList->ListItems(i).SetSubItems(col::Changed, QStringLiteral("Y"));
    }
  }
  size_t SaveQuestions() const {
    return size_t(std::count_if(dialogs_.messages.begin(), dialogs_.messages.end(),
                                [](const platform::MessageBoxRequest& r) { return r.title == QStringLiteral("Save changes?"); }));
  }
};

// A close request while the window gathers, saves, removes tags or deletes is
// refused without a question; the work finishes and the window stays whole.
TEST_F(RobustnessTest, CloseWhileBusyIsRefusedAndTheWorkFinishes) {
  AddCopies(40);
  frmMain* f = Start();
  QPointer<frmMain> form(f);
  const int rows = f->FileList->Count();
  ASSERT_EQ(rows, 43);
  f->submnuSearch_Click();
  ASSERT_NE(frmSearch::Instance(), nullptr);
  frmSearch::Instance()->Search->setText(QStringLiteral("*"));

  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<void()> action;
    int rowsAfter;
  } cases[] = {
      {"gathering (F5)", [] {}, [&] { f->submnuRefresh_Click(); }, rows},
      {"saving (Ctrl+S)", [&] { MarkAllChanged(f); }, [&] { f->submnuSave_Click(); }, rows},
      {"removing tags",
       [&] {
         f->submnuSelAll_Click();
         dialogs_.answerMessage(platform::kIdOk);
       },
       [&] { f->submnuUNTAGV2_Click(); }, rows},
      {"deleting",
       [&] {
         SelectOnly(f, RowOf(f, QStringLiteral("n0001")));
         dialogs_.answerMessage(platform::kIdOk);
       },
       [&] { f->submnuDelete_Click(); }, rows - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    const size_t questionsBefore = SaveQuestions();
    bool searchSelected = false;
    const int yields = DuringYields(f, [&] {
      f->close();
      // The search window starts nothing on the list meanwhile.
      const int before = f->FileList->Model()->SelectedCount();
      frmSearch::Instance()->btnSearch_Click();
      if (f->FileList->Model()->SelectedCount() != before) searchSelected = true;
    }, c.action);
    EXPECT_GT(yields, 0);
    ASSERT_TRUE(form) << "the window closed while it worked";
    EXPECT_EQ(frmMain::Instance(), f);
    EXPECT_FALSE(searchSelected);
    EXPECT_EQ(SaveQuestions(), questionsBefore);  // no question asked inside the work
    Settle(f);
    ASSERT_TRUE(form);
    ExpectRowsNameTheirFiles(f, c.rowsAfter);
  }
  // The saved files were written once each: nothing is left unsaved but the removed tags.
  f->submnuSave_Click();
  EXPECT_FALSE(f->HasUnsavedChanges());
  EXPECT_FALSE(QFile::exists(folder_ + QStringLiteral("/n0001.mp3")));
}

// Refreshes, view switches, sorting, grouping and saving asked for while a
// fill yields (every tenth row, the window enabled) wait until it has ended:
// the list holds each file once, with its own row.
TEST_F(RobustnessTest, CommandsDuringAFillWaitForItsEnd) {
  AddCopies(247);
  frmMain* f = Start();
  ASSERT_EQ(f->FileList->Count(), 250);
  const std::function<void()> commands[] = {
      [f] { f->submnuRefresh_Click(); },       // F5 held down
      [f] { f->Toolbar_ButtonClick(24); },     // the view switch
      [f] { f->FileList_ColumnClick(1); },
      [f] { f->submnuGroup_Click(); },
      [f] { f->submnuSave_Click(); },
      [f] { f->submnuRefresh->trigger(); },
  };
  int k = 0;
  const int yields = DuringYields(f, [&] {
    if (k < 60) commands[k++ % std::size(commands)]();
  }, [f] { f->SwitchView(); });
  EXPECT_GT(yields, 10);
  EXPECT_FALSE(f->IsBusy());
  Settle(f);
  ExpectRowsNameTheirFiles(f, 250);
  // F5 asked for during the first refresh of a run still comes after it.
  const int before = f->FileList->Count();
  DuringYields(f, [f] { f->submnuRefresh_Click(); }, [f] { f->submnuRefresh_Click(); });
  Settle(f);
  ExpectRowsNameTheirFiles(f, before);
}

// Answers messages as a real modal box would: while it is up, the focus
// leaves the list and pending events (the editor's focus-out, deletions) run.
class ModalLikeDialogs : public platform::DialogHandler {
 public:
  explicit ModalLikeDialogs(testsupport::ScriptedDialogs& inner) : inner_(inner) { platform::setDialogHandler(this); }
  ~ModalLikeDialogs() override { platform::setDialogHandler(&inner_); }
  int messageBox(const platform::MessageBoxRequest& r) override {
    QWidget box;
    box.show();
    box.activateWindow();
    box.setFocus();
    for (int i = 0; i < 5; ++i) {
      QApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return inner_.messageBox(r);
  }
  std::optional<QString> inputBox(const platform::InputBoxRequest& r) override { return inner_.inputBox(r); }
  QString fileDialog(const platform::FileDialogRequest& r) override { return inner_.fileDialog(r); }

 private:
  testsupport::ScriptedDialogs& inner_;
};

QLineEdit* OpenEditor(frmMain* f) {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  for (QLineEdit* e : f->FileList->findChildren<QLineEdit*>())
    if (e->isVisible()) return e;
  return nullptr;
}

void Key(QWidget* w, int key, QEvent::Type type = QEvent::KeyPress) {
  QKeyEvent e(type, key, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

void PressF2(frmMain* f) {
  Key(f->FileList, Qt::Key_F2, QEvent::KeyRelease);  // F2 reaches FileList_KeyUp
}

// Gives a row a new name the way a user does: the row alone selected, F2,
// the name typed over the old one, Return.
void RenameByF2(frmMain* f, int row, const QString& to) {
  f->FileList->Model()->ClearSelection();
  f->FileList->ListItems(row).SetSelected(true);
  f->FileList->Model()->SetCurrent(row);
  PressF2(f);
  QLineEdit* editor = OpenEditor(f);
  ASSERT_NE(editor, nullptr);
  testsupport::FocusOn(editor);
  testsupport::KeyClick(Qt::Key_A, Qt::ControlModifier);
  testsupport::TypeKeys(to);
  testsupport::KeyClick(Qt::Key_Return);
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
}

void ClickRow(frmMain* f, int index) {
  const QRect r = f->FileList->visualRect(f->FileList->Model()->index(index - 1, 1));
  const QPoint p = r.center();
  QMouseEvent press(QEvent::MouseButtonPress, p, f->FileList->viewport()->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(f->FileList->viewport(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, p, f->FileList->viewport()->mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(f->FileList->viewport(), &release);
}

// F2 with a name holding characters that get replaced: the warning comes
// while focus moves away from the closing editor; nothing crashes, the row
// shows the cleaned name and the rename is saved.
TEST_F(RobustnessTest, RenameWarningWhileTheEditorClosesKeepsTheRename) {
  frmMain* f = Start();
  f->activateWindow();
  ModalLikeDialogs modal(dialogs_);
  const int row = RowOf(f, QStringLiteral("b"));
  SelectOnly(f, row);
  for (const QString& typed : {QStringLiteral("b: \"live\"?"), QStringLiteral("b2")}) {
    SCOPED_TRACE(typed.toStdString());
    PressF2(f);
    QLineEdit* editor = OpenEditor(f);
    ASSERT_NE(editor, nullptr);
    editor->setText(typed);
    Key(editor, Qt::Key_Return);
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    EXPECT_FALSE(f->FileList->IsEditing());
  }
  ASSERT_GE(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral("Wrong character"));
  EXPECT_EQ(f->FileList->ListItems(row).Text(), QStringLiteral("b2"));
  f->submnuSave_Click();
  EXPECT_TRUE(QFile::exists(folder_ + QStringLiteral("/b2.mp3")));
  EXPECT_FALSE(QFile::exists(folder_ + QStringLiteral("/b.mp3")));
  EXPECT_FALSE(f->HasUnsavedChanges());
}

// The quick editing chain through the real list: Enter moves on, Escape ends
// the chain, a click ends an edit with the label on its own row, files nobody
// renamed stay unmarked, and a save that fails names the file and the cause.
TEST_F(RobustnessTest, QuickEditingChainEscapeClicksAndAFailingSave) {
  frmMain* f = Start();
  f->activateWindow();
  f->submnuQuickEdit->trigger();
  ASSERT_EQ(f->FileList->Count(), 3);
  SelectOnly(f, 1);
  PressF2(f);
  QLineEdit* editor = OpenEditor(f);
  ASSERT_NE(editor, nullptr);
  editor->setText(QStringLiteral("Slow Tide"));
  Key(editor, Qt::Key_Return);
  editor = OpenEditor(f);  // the chain goes on at row 2
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(f->FileList->SelectedItem().Index(), 2);
  Key(editor, Qt::Key_Escape);  // ends the chain
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  EXPECT_FALSE(f->FileList->IsEditing());
  EXPECT_EQ(OpenEditor(f), nullptr);

  // An edit ended by a click on another row: the label stays on its own row.
  f->submnuQuickEdit->trigger();
  ASSERT_FALSE(f->submnuQuickEdit->isChecked());
  SelectOnly(f, 2);
  PressF2(f);
  editor = OpenEditor(f);
  ASSERT_NE(editor, nullptr);
  editor->setText(QStringLiteral("voice memo (mono, 16kHz)"));
  ClickRow(f, 3);
  editor->clearFocus();
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  EXPECT_EQ(f->FileList->ListItems(1).Text(), QStringLiteral("Slow Tide"));
  EXPECT_EQ(f->FileList->ListItems(3).Text(), QStringLiteral("c"));
  EXPECT_EQ(f->FileList->ListItems(3).SubItems(col::Changed), QString());
  EXPECT_FALSE(RowObject(f->FileList->ListItems(3))->Changed());

  // F2 and Enter without a change marks nothing.
  SelectOnly(f, 3);
  PressF2(f);
  editor = OpenEditor(f);
  ASSERT_NE(editor, nullptr);
  Key(editor, Qt::Key_Return);
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  EXPECT_FALSE(RowObject(f->FileList->ListItems(3))->Changed());

  // Row 2's new name is taken on disk by now: its save fails and says so.
  const QString row2Target = RowObject(f->FileList->ListItems(2))->MP3File_FileName();
  const bool row2Renamed = !RowObject(f->FileList->ListItems(2))->MP3File_OrigFileName().isEmpty();
  if (row2Renamed) testsupport::writeFile(row2Target, QByteArray(500, 'z'));
  f->submnuSave_Click();
  EXPECT_TRUE(QFile::exists(folder_ + QStringLiteral("/Slow Tide.mp3")));
  EXPECT_TRUE(QFile::exists(folder_ + QStringLiteral("/c.mp3")));
  ASSERT_TRUE(row2Renamed) << "the clicked-away edit was not kept for its own row";
  EXPECT_EQ(f->FileList->ListItems(2).SubItems(col::Changed), QStringLiteral("Y"));
  frmErrors* errors = frmErrors::Instance();
  ASSERT_NE(errors, nullptr);
  EXPECT_TRUE(errors->isVisible());
  EXPECT_TRUE(errors->ContentText().contains(row2Target)) << errors->ContentText().toStdString();
  EXPECT_TRUE(errors->ContentText().contains(QStringLiteral("*** Could not be saved ("))) << errors->ContentText().toStdString();
}

// A file given a new name that its save cannot write (read-only, or
// immutable where the machine lets a test set that) keeps its old name on
// disk: the box and the error list name it by that name, the one a user
// finds it under, and may say the new name after it.
TEST_F(RobustnessTest, RefusedSaveNamesTheFileByItsNameOnDisk) {
  struct Case {
    const char* name;
    std::function<bool(const QString&, bool)> protect;  // false: the machine does not allow it
  } cases[] = {
      {"read-only",
       [](const QString& path, bool on) {
         return ::chmod(platform::pathToBytes(path).constData(), on ? 0444 : 0644) == 0;
       }},
      {"immutable",
       [](const QString& path, bool on) {
         return testsupport::run(QStringLiteral("chattr"), {on ? QStringLiteral("+i") : QStringLiteral("-i"), path})
                    .exitCode == 0;
       }},
  };
  const QString newName = QStringLiteral("02 - Le mistral (1996)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (frmMain* open = frmMain::Instance()) {
      dialogs_.answerMessage(platform::kIdNo);
      open->close();
      QApplication::processEvents();
    }
    folder_ = mwtest::MakeFixtureFolder();
    const QString onDisk = folder_ + QStringLiteral("/b.mp3");
    const QString pending = folder_ + QLatin1Char('/') + newName + QStringLiteral(".mp3");
    const QByteArray bytes = testsupport::readFile(onDisk);
    frmMain* f = Start();
    f->activateWindow();
    const int row = RowOf(f, QStringLiteral("b"));
    ASSERT_GT(row, 0);
    ASSERT_NO_FATAL_FAILURE(RenameByF2(f, row, newName));
    ASSERT_EQ(f->FileList->ListItems(row).Text(), newName);
    ASSERT_EQ(RowObject(f->FileList->ListItems(row))->MP3File_OrigFileName(), onDisk);

    if (!c.protect(onDisk, true)) {
      std::printf("[ SKIPPED  ] %s: not allowed here\n", c.name);
      continue;
    }
    struct Unprotect {
      std::function<bool(const QString&, bool)> protect;
      QString path;
      ~Unprotect() { protect(path, false); }
    } unprotect{c.protect, onDisk};

    const size_t before = dialogs_.messages.size();
    testsupport::FocusOn(f->FileList);
    testsupport::KeyClick(Qt::Key_S, Qt::ControlModifier);
    for (int i = 0; i < 10; ++i) QApplication::processEvents();

    // Nothing happened on disk.
    EXPECT_EQ(testsupport::readFile(onDisk), bytes);
    EXPECT_FALSE(QFile::exists(pending));
    EXPECT_EQ(f->FileList->ListItems(row).SubItems(col::Changed), QStringLiteral("Y"));
    // The box: the file by its name on disk, where the file's line is.
    ASSERT_EQ(dialogs_.messages.size(), before + 1);
    const platform::MessageBoxRequest& box = dialogs_.messages.back();
    EXPECT_EQ(box.title, QStringLiteral("Access denied!"));
    const QStringList lines = box.prompt.split(QChar(13));
    ASSERT_GE(lines.size(), 3) << box.prompt.toStdString();
    EXPECT_EQ(lines[0].toStdString(), "Error while writing to file! Perhaps the file");
    EXPECT_EQ(lines[1].toStdString(), platform::pathForDisplay(onDisk).toStdString());
    EXPECT_EQ(lines[2].toStdString(), "is write protected or used.");
    // The new name it was to get follows, said as not given; the cause ends the text.
    ASSERT_GE(lines.size(), 6) << box.prompt.toStdString();
    EXPECT_EQ(lines[3].toStdString(), "Not renamed to: " + platform::pathForDisplay(pending).toStdString());
    EXPECT_EQ(lines[4].toStdString(), "");
    EXPECT_TRUE(lines.back().startsWith(QStringLiteral("Cause: "))) << box.prompt.toStdString();
    // The error list: its line begins with the name on disk.
    frmErrors* errors = frmErrors::Instance();
    ASSERT_NE(errors, nullptr);
    const QString listed = errors->ContentText();
    EXPECT_TRUE(listed.startsWith(platform::pathForDisplay(onDisk) + QStringLiteral(" -> ") +
                                  platform::pathForDisplay(pending) + QLatin1Char(' ')))
        << listed.toStdString();
    EXPECT_TRUE(listed.contains(QStringLiteral("*** Could not be saved ("))) << listed.toStdString();
    errors->btnOK_Click();
  }
}

// Bit rate and frequency sort by number, after a click and after a refill.
TEST_F(RobustnessTest, NumericColumnsSortByNumber) {
  AddCopies(1);
  frmMain* f = Start();
  ASSERT_EQ(f->FileList->Count(), 4);
  struct Case {
    int column;  // 1-based header
    QStringList cells, ascending;
  } cases[] = {
      {11, {"320000", "64000", "96000", "128000"}, {"64000", "96000", "128000", "320000"}},
      {12, {"48000", "8000", "44100", "22050"}, {"8000", "22050", "44100", "48000"}},
      {9, {"10", "2", "1/12", "-3"}, {"-3", "1/12", "2", "10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    for (int i = 1; i <= 4; ++i) f->FileList->ListItems(i).SetSubItems(c.column - 1, c.cells[i - 1]);
    if (f->FileList->SortKey() == c.column - 1) f->FileList_ColumnClick(c.column);  // back to ascending below
    f->FileList->SetSortKey(0);
    f->FileList_ColumnClick(c.column);
    QStringList shown;
    for (int i = 1; i <= 4; ++i) shown << f->FileList->ListItems(i).SubItems(c.column - 1);
    EXPECT_EQ(shown, c.ascending);
    // The list's own sort (a refill) keeps the numeric order.
    f->FileList->Model()->ApplyOrder({3, 2, 1, 0});
    f->FileList->Sort();
    shown.clear();
    for (int i = 1; i <= 4; ++i) shown << f->FileList->ListItems(i).SubItems(c.column - 1);
    EXPECT_EQ(shown, c.ascending);
  }
}

QString RawName(const QString& folder, const char* bytes) {
  return folder + QLatin1Char('/') + platform::pathFromBytes(QByteArray(bytes));
}

// Names that are not UTF-8 are listed, shown as ISO-8859-1, saved, renamed
// and deleted; a folder of such a name is walked and shown in the tree.
TEST_F(RobustnessTest, NamesThatAreNotUtf8) {
  const QString cafe = RawName(folder_, "caf\xE9.mp3");
  const QString live = RawName(folder_, "Live\xE9");
  ASSERT_EQ(::mkdir(platform::pathToBytes(live).constData(), 0755), 0);
  const QString inLive = live + QStringLiteral("/d\xF1.mp3");  // a valid name in a raw folder
  const QString raw2 = RawName(folder_, "x\xFF\xFE.mp3");
  for (const QString& p : {cafe, inLive, raw2}) {
    const QByteArray data = testsupport::readFile(mwtest::BaseMp3());
    const int fd = ::open(platform::pathToBytes(p).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << platform::pathToBytes(p).constData();
    ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
    ::close(fd);
  }
  {
    MP3 probe;
    ASSERT_TRUE(MP3::Usable(probe.ExploreMP3(cafe), probe)) << probe.LastError().toStdString();
  }
  clsRegistry::Set(SettingPath(QStringLiteral("Settings\\SubDir")), QStringLiteral("1"), 4);
  frmMain* f = Start();
  ASSERT_EQ(f->FileList->Count(), 7);  // a b c Live/d, café, Livé/dñ, x..
  const int rowCafe = RowOf(f, QStringLiteral("café"));
  ASSERT_GT(rowCafe, 0);
  EXPECT_EQ(RowObject(f->FileList->ListItems(rowCafe))->MP3File_FileName(), cafe);
  const int rowLive = RowOf(f, QStringLiteral("d\xF1"));
  ASSERT_GT(rowLive, 0);
  EXPECT_EQ(f->FileList->ListItems(rowLive).SubItems(col::Subdirectory), QStringLiteral("/Liveé"));
  EXPECT_EQ(f->FileList->ListItems(RowOf(f, QString::fromLatin1("x\xFF\xFE"))).SubItems(col::ID3V2), QStringLiteral("No"));

  // Saving edits in place, then renaming through the list.
  MP3* m = RowObject(f->FileList->ListItems(rowCafe));
  m->RemoveID3V1();
  m->Changed(true);
  f->submnuSave_Click();
  EXPECT_FALSE(f->HasUnsavedChanges());
  SelectOnly(f, rowLive);
  bool cancel = false;
  QString typed = QStringLiteral("renamed");
  f->FileList_AfterLabelEdit(cancel, typed);
  f->submnuSave_Click();
  EXPECT_FALSE(f->HasUnsavedChanges());
  struct stat st {};
  EXPECT_EQ(::stat(platform::pathToBytes(live + QStringLiteral("/renamed.mp3")).constData(), &st), 0);
  EXPECT_NE(::stat(platform::pathToBytes(inLive).constData(), &st), 0);

  // Deleting a raw name.
  f->submnuRefresh_Click();
  SelectOnly(f, RowOf(f, QString::fromLatin1("x\xFF\xFE")));
  dialogs_.answerMessage(platform::kIdOk);
  f->submnuDelete_Click();
  EXPECT_NE(::stat(platform::pathToBytes(raw2).constData(), &st), 0);
  EXPECT_EQ(f->FileList->Count(), 6);

  // The folder opens from the tree, shown by its ISO-8859-1 name.
  EXPECT_TRUE(f->TreeView->SelectPath(live));
  QTreeWidget* tree = f->TreeView->findChild<QTreeWidget*>();
  ASSERT_NE(tree, nullptr);
  ASSERT_NE(tree->currentItem(), nullptr);
  EXPECT_EQ(tree->currentItem()->text(0), QStringLiteral("Liveé"));
  f->TreeView_FolderSelected(live);
  EXPECT_EQ(f->FileList->Count(), 1);
  EXPECT_EQ(f->FileList->ListItems(1).Text(), QStringLiteral("renamed"));
}

// Linked folders open from the tree; gathering with subfolders still walks
// none of them, so every file is listed once.
TEST_F(RobustnessTest, LinkedFoldersOpenButAreNotWalked) {
  ASSERT_TRUE(QFile::link(folder_ + QStringLiteral("/Live"), folder_ + QStringLiteral("/alias")));
  ASSERT_TRUE(QFile::link(folder_, folder_ + QStringLiteral("/Live/up")));
  clsRegistry::Set(SettingPath(QStringLiteral("Settings\\SubDir")), QStringLiteral("1"), 4);
  frmMain* f = Start();
  ExpectRowsNameTheirFiles(f, 4);
  EXPECT_TRUE(f->TreeView->SelectPath(folder_ + QStringLiteral("/alias")));
  f->TreeView_FolderSelected(folder_ + QStringLiteral("/alias"));
  ASSERT_EQ(f->FileList->Count(), 1);
  EXPECT_EQ(f->FileList->ListItems(1).Text(), QStringLiteral("d"));
}

// A layout is restored exactly: every single drag from the default layout,
// and every order of four columns.
TEST(ColumnOrderTest, StoredPositionsComeBackExactly) {
  auto positions = [](ListView& v) {
    std::array<int, kListColumns> p{};
    for (int n = 1; n <= kListColumns; ++n) p[n - 1] = v.ColumnHeaders(n).Position();
    return p;
  };
  const std::array<int, kListColumns> defaults = {1, 4, 6, 7, 8, 11, 10, 12, 9, 13, 14, 15, 16, 5, 2, 3};
  int checked = 0;
  for (int from = 0; from < kListColumns; ++from) {
    for (int to = 0; to < kListColumns; ++to) {
      ListView dragged;
      ApplyColumnPositions(&dragged, defaults);
      ASSERT_EQ(positions(dragged), defaults);
      dragged.header()->moveSection(from, to);
      const auto stored = positions(dragged);
      ListView restored;
      ApplyColumnPositions(&restored, stored);
      ASSERT_EQ(positions(restored), stored) << from << " -> " << to;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 256);
  std::array<int, 4> order = {1, 2, 3, 4};
  do {
    std::array<int, kListColumns> wanted{};
    std::iota(wanted.begin(), wanted.end(), 1);
    for (int i = 0; i < 4; ++i) wanted[i] = order[i];
    ListView v;
    ApplyColumnPositions(&v, defaults);
    ApplyColumnPositions(&v, wanted);
    EXPECT_EQ(positions(v), wanted);
  } while (std::next_permutation(order.begin(), order.end()));
}

// Through the window: the order stored at closing is the order at the next start.
TEST_F(RobustnessTest, ColumnOrderSurvivesARestart) {
  frmMain* f = Start();
  f->FileList->header()->moveSection(15, 2);
  f->FileList->header()->moveSection(0, 9);
  std::array<int, kListColumns> stored{};
  for (int n = 1; n <= kListColumns; ++n) stored[n - 1] = f->FileList->ColumnHeaders(n).Position();
  f->close();
  QApplication::processEvents();
  ASSERT_EQ(frmMain::Instance(), nullptr);
  f = Start();
  for (int n = 1; n <= kListColumns; ++n) EXPECT_EQ(f->FileList->ColumnHeaders(n).Position(), stored[n - 1]) << n;
}

// A settings store that cannot be written while the windows unload at exit:
// its message is shown and the window closes.
TEST_F(RobustnessTest, FailingSettingsWriteAtExitShowsItsMessage) {
  frmMain* f = Start();
  const QString home = QString::fromLocal8Bit(qgetenv("ORVELLE_HOME"));
  ASSERT_FALSE(home.isEmpty());
  const QString reg = home + QStringLiteral("/registry");
  ASSERT_TRUE(QDir().rename(reg, reg + QStringLiteral(".away")));
  ASSERT_TRUE(testsupport::writeFile(reg, "not a folder"));
  QPointer<frmMain> form(f);
  f->close();
  QApplication::processEvents();
  QFile::remove(reg);
  QDir().rename(reg + QStringLiteral(".away"), reg);
  EXPECT_TRUE(form.isNull() || !form->isVisible());
  EXPECT_EQ(frmMain::Instance(), nullptr);
  bool shown = false;
  for (const auto& m : dialogs_.messages)
    if (m.title == QStringLiteral("Settings not saved")) shown = true;
  EXPECT_TRUE(shown);
}

// Thousands of failures append to the error list line by line, in order.
TEST_F(RobustnessTest, ErrorListAppendsLines) {
  frmErrors* e = frmErrors::Instance() ? frmErrors::Instance() : frmErrors::Load();
  e->btnOK_Click();
  QString expected;
  for (int i = 0; i < 3000; ++i) {
    const QString p = QStringLiteral("/m/%1.mp3").arg(i);
    e->AddLine(p, QStringLiteral("   *** Could not be opened for tagging ***"));
    expected += p + QStringLiteral("   *** Could not be opened for tagging ***\r\n");
  }
  EXPECT_EQ(e->ContentText(), expected);
  e->btnOK_Click();
  e->AddLine(platform::pathFromBytes(QByteArray("/m/caf\xE9.mp3")), QStringLiteral("   *** Wrong format ***"));
  EXPECT_EQ(e->ContentText(), QStringLiteral("/m/café.mp3   *** Wrong format ***\r\n"));
  frmErrors::Unload();
}

}  // namespace

namespace {

// ID3v2 text in every encoding is shown, searched and exported decoded; a
// genre that names the ID3v1 table shows its name.
TEST_F(RobustnessTest, TagTextIsShownSearchedAndExportedDecoded) {
  ASSERT_TRUE(QFile::copy(mwtest::BaseMp3(), folder_ + QStringLiteral("/e.mp3")));
  mwtest::RunPython(QStringLiteral(R"py(
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, COMM, TCON
t = ID3()
t.add(TIT2(encoding=1, text=["Caf\u00e9 \u65e5\u672c"]))
t.add(TPE1(encoding=3, text=["\u041c\u0438\u0440"]))
t.add(TALB(encoding=2, text=["\u0395\u03bb\u03bb\u03ac\u03b4\u03b1"]))
t.add(COMM(encoding=1, lang="deu", desc="", text=["Gr\u00fc\u00dfe"]))
t.add(TCON(encoding=0, text=["(17)"]))
t.add(TRCK(encoding=3, text=["7"]))
t.save(sys.argv[1], v2_version=4, v1=0)
)py"), {folder_ + QStringLiteral("/e.mp3")});
  frmMain* f = Start();
  const int row = RowOf(f, QStringLiteral("e"));
  ASSERT_GT(row, 0);
  ListItem r = f->FileList->ListItems(row);
  EXPECT_EQ(r.SubItems(col::Title), QStringLiteral("Café 日本"));
  EXPECT_EQ(r.SubItems(col::Artist), QStringLiteral("Мир"));
  EXPECT_EQ(r.SubItems(col::Album), QStringLiteral("Ελλάδα"));
  EXPECT_EQ(r.SubItems(col::Comment), QStringLiteral("Grüße"));
  EXPECT_EQ(r.SubItems(col::Genre), QStringLiteral("Rock"));
  EXPECT_EQ(r.SubItems(col::Track), QStringLiteral("7"));

  // The tag search finds decoded text.
  f->submnuSearch->trigger();
  frmSearch* s = frmSearch::Instance();
  ASSERT_NE(s, nullptr);
  s->optTag->setChecked(true);
  s->chkFrags->setChecked(true);
  s->Search->setText(QStringLiteral("日本"));
  s->btnSearch->click();
  EXPECT_EQ(GetSelectedCount(f->FileList), 1);
  EXPECT_TRUE(f->FileList->ListItems(RowOf(f, QStringLiteral("e"))).Selected());

  // Sorting by title compares the decoded texts.
  f->FileList_ColumnClick(4);
  QStringList titles;
  for (int i = 1; i <= f->FileList->Count(); ++i) titles << f->FileList->ListItems(i).SubItems(col::Title);
  EXPECT_EQ(titles, (QStringList{"", "Alpha", "Beta", "Café 日本"}));

  // The HTML list holds the decoded text (as character references), no raw bytes.
  const QString out = testsupport::makeTempDir(QStringLiteral("html"));
  dialogs_.answerFile(out);
  f->submnuCreateHTML->trigger();
  const QByteArray html = testsupport::readFile(out + QStringLiteral("/Orvelle-List.htm"));
  ASSERT_FALSE(html.isEmpty());
  EXPECT_FALSE(html.contains('\0'));
  const QByteArray text = mwtest::RunPython(QStringLiteral(R"py(
import sys, html
page = open(sys.argv[1], encoding="latin-1").read()
print(html.unescape(page))
)py"), {out + QStringLiteral("/Orvelle-List.htm")});
  const QString decoded = QString::fromUtf8(text);
  for (const char* want : {"Café 日本", "Мир", "Ελλάδα", "Grüße", "Rock"})
    EXPECT_TRUE(decoded.contains(QString::fromUtf8(want))) << want;
}

}  // namespace

namespace {

// A current folder whose name is not UTF-8 is shown readable and comes back
// at the next start, byte for byte.
TEST_F(RobustnessTest, FolderNotUtf8IsRememberedAcrossAStart) {
  const QString live = RawName(folder_, "Live\xE9");
  ASSERT_EQ(::mkdir(platform::pathToBytes(live).constData(), 0755), 0);
  frmMain* f = MainWindowFixture::Start(QStringLiteral("/P=") + live);
  EXPECT_EQ(CurrentFolder, live);
  EXPECT_EQ(f->PanelText(3), QStringLiteral("Current Path: ") + platform::pathForDisplay(live) + QLatin1Char('/'));
  EXPECT_TRUE(f->PanelText(3).contains(QStringLiteral("Liveé/")));
  f->close();
  QApplication::processEvents();
  ASSERT_EQ(frmMain::Instance(), nullptr);
  CurrentFolder.clear();
  MainWindowFixture::Start(QString());
  EXPECT_EQ(CurrentFolder, live);
  EXPECT_EQ(platform::pathToBytes(CurrentFolder), platform::pathToBytes(folder_) + QByteArray("/Live\xE9"));
}

}  // namespace

namespace {

// Two rows renamed by F2, the second to the name the first gives up, amid
// forty other changed rows that the save hands to its workers: the renames
// are done in the list's order, so the first row's file moves away before
// the second takes its name. Both files keep their bytes under their new
// names, no row stays marked and the error list names no save.
TEST_F(RobustnessTest, RenamesAreSavedInListOrder) {
  AddCopies(40);
  frmMain* f = Start();
  f->activateWindow();
  ASSERT_EQ(f->FileList->Count(), 43);
  MarkAllChanged(f);
  const QString b = folder_ + QStringLiteral("/b.mp3"), c = folder_ + QStringLiteral("/c.mp3");
  const QString same = folder_ + QStringLiteral("/Same.mp3");
  const QByteArray bBytes = testsupport::readFile(b), cBytes = testsupport::readFile(c);
  ASSERT_NE(bBytes, cBytes);
  const std::pair<const char*, const char*> renames[] = {{"b", "Same"}, {"c", "b"}};
  for (const auto& [from, to] : renames) {
    const int row = RowOf(f, QLatin1String(from));
    ASSERT_GT(row, 0);
    ASSERT_NO_FATAL_FAILURE(RenameByF2(f, row, QLatin1String(to)));
    ASSERT_EQ(f->FileList->ListItems(row).Text(), QLatin1String(to)) << from;
  }
  testsupport::FocusOn(f->FileList);
  testsupport::KeyClick(Qt::Key_S, Qt::ControlModifier);
  Settle(f);
  EXPECT_EQ(testsupport::readFile(same), bBytes);
  EXPECT_EQ(testsupport::readFile(b), cBytes);
  EXPECT_FALSE(QFile::exists(c));
  EXPECT_FALSE(f->HasUnsavedChanges());
  frmErrors* errors = frmErrors::Instance();
  EXPECT_TRUE(!errors || !errors->ContentText().contains(QStringLiteral("Could not be saved")))
      << errors->ContentText().toStdString();
}

}  // namespace
