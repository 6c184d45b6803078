// The search window, the player options window, the folder tree and the
// window-modal run of the editors, driven offscreen.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <set>

#include "mainwindow/EditorSupport.h"
#include "mainwindow/FolderTree.h"
#include "mainwindow/frmOptions.h"
#include "mainwindow/frmSearch.h"
#include "services/clsRegistry.h"
#include "services/modBase.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::ScriptedDialogs;

// Implements SearchHost over plain vectors with 1-based row numbers, as CellText subtracts one. It
// records the selection, the count shown and the number of GroupSelection calls.
class FakeList : public SearchHost {
 public:
  std::vector<std::vector<QString>> rows;
  std::set<int> selected;
  int shown = -1, grouped = 0;
  int RowCount() const override { return int(rows.size()); }
  QString CellText(int r, int c) const override { return rows[size_t(r - 1)][size_t(c)]; }
  void ClearSelection() override { selected.clear(); }
  void SetRowSelected(int r) override { selected.insert(r); }
  int SelectedCount() const override { return int(selected.size()); }
  void ShowSelectedCount(int n) override { shown = n; }
  void GroupSelection() override { ++grouped; }
};

// With fragments on, "live" is wrapped in stars and matches rows 1 and 3. Turned off, only the
// whole text "live" in row 3 matches. Choosing both filename and tags keeps the count at 2 even
// though row 1 matches three cells. "19##" under tags hits the year cells, and "[1]" with brackets
// literal finds only row 2.
TEST(SearchWindow, SearchCountsRowsOnceAndKeepsItsSettings) {
  FakeList list;
  list.rows = {
      {"Live at home", "Yes", "live", "Live", "x", "x", "x", "1984", "1"},
      {"Studio [1]", "Yes", "x", "x", "x", "x", "x", "1999", "2"},
      {"live", "Yes", "x", "x", "x", "x", "x", "2001", "3"},
  };
  frmSearch* w = frmSearch::ShowSearch(nullptr, &list);
  EXPECT_TRUE(w->chkFrags->isChecked());   // defaults
  EXPECT_FALSE(w->chkEckig->isChecked());
  EXPECT_TRUE(w->optFilename->isChecked());

  w->Search->setText("live");
  w->btnSearch->click();
  EXPECT_EQ(list.selected, (std::set<int>{1, 3}));
  EXPECT_EQ(w->Found->text(), "Matches found:  2");
  EXPECT_EQ(list.shown, 2);

  w->chkFrags->setChecked(false);
  w->btnSearch->click();
  EXPECT_EQ(list.selected, (std::set<int>{3}));

  w->chkFrags->setChecked(true);
  w->optBoth->setChecked(true);  // name and two tag columns match: counted once
  w->btnSearch->click();
  EXPECT_EQ(list.selected, (std::set<int>{1, 3}));
  EXPECT_EQ(list.shown, 2);

  w->optTag->setChecked(true);
  w->Search->setText("19##");
  w->btnSearch->click();
  EXPECT_EQ(list.selected, (std::set<int>{1, 2}));

  w->optFilename->setChecked(true);
  w->Search->setText("[1]");
  w->btnSearch->click();
  EXPECT_EQ(list.selected, (std::set<int>{2}));

  // An empty search clears the selection, and the found label reads differently than for 2
  // matches.
  w->Search->setText("");
  w->btnSearch->click();
  EXPECT_TRUE(list.selected.empty());
  EXPECT_EQ(w->Found->text(), "Matches found: 0");
  EXPECT_EQ(list.shown, 0);

  w->btnGroup->click();
  EXPECT_EQ(list.grouped, 1);
  EXPECT_EQ(frmSearch::ShowSearch(nullptr, &list), w);  // an open window stays

  w->chkEckig->setChecked(true);
  w->optTag->setChecked(true);
  // Closing clears Instance and stores the bracket setting and the chosen item, here "2" for the
  // tag option.
  w->btnClose->click();
  EXPECT_EQ(frmSearch::Instance(), nullptr);
  EXPECT_EQ(clsRegistry::Get(kSettingsRoot + "Settings\\SearchEck"), "1");
  EXPECT_EQ(clsRegistry::Get(kSettingsRoot + "Settings\\SearchItem"), "2");
  // Runs events queued by the close before the next test starts.
  QCoreApplication::processEvents();
}

// The window loads the three parameters. Cancelling the picker keeps the path text. Checking
// default player disables the parameter field. On OK, an emptied path leaves the stored path
// unchanged, while the parameter, the default-player flag and an empty PlayerShell are written. A
// second window closed with Cancel writes nothing.
TEST(OptionsWindow, LoadsAndStoresTheParameters) {
  const QString base = kSettingsRoot + "Parameter\\";
  clsRegistry::Set(base + "PlayerPath", "/usr/bin/player");
  clsRegistry::Set(base + "PlayerParameter", "--Play %P");
  clsRegistry::Set(base + "DefaultPlayer", "0", 4);
  {
    frmOptions dlg;
    EXPECT_EQ(dlg.PlayerPfad->text(), "/usr/bin/player");
    EXPECT_FALSE(dlg.chkDefaultPlayer->isChecked());
    EXPECT_TRUE(dlg.PlayerParameter->isEnabled());
    ScriptedDialogs dialogs;
    dialogs.answerFile(QString());  // cancelled: the name stays
    dlg.btnPlayerPfad->click();
    EXPECT_EQ(dlg.PlayerPfad->text(), "/usr/bin/player");
    EXPECT_EQ(dialogs.files.at(0).title, "Select Player-Folder");
    dlg.PlayerPfad->clear();  // an empty path is not stored
    dlg.PlayerParameter->setText("-x %P");
    dlg.chkDefaultPlayer->setChecked(true);
    EXPECT_FALSE(dlg.PlayerParameter->isEnabled());
    dlg.btnOK->click();
  }
  EXPECT_EQ(clsRegistry::Get(base + "PlayerPath"), "/usr/bin/player");
  EXPECT_EQ(clsRegistry::Get(base + "PlayerParameter"), "-x %P");
  EXPECT_EQ(clsRegistry::Get(base + "DefaultPlayer"), "1");
  EXPECT_EQ(clsRegistry::Get(base + "PlayerShell"), "");
  {
    frmOptions dlg;
    dlg.PlayerParameter->setText("changed");
    dlg.btnCancel->click();
  }
  EXPECT_EQ(clsRegistry::Get(base + "PlayerParameter"), "-x %P");
}

TEST(FolderRename, NameChecks) {
  QString n;
  EXPECT_EQ(CheckFolderName("  new name  ", &n), FolderNameCheck::Ok);
  EXPECT_EQ(n, "new name");
  // CheckFolderName trims blanks and rejects each of these eight characters. A name that is "." or
  // ".." after trimming is Reserved, and one left empty is Empty.
  for (const char* bad : {"a?b", "a:b", "a/b", "a\\b", "a|b", "a\"b", "a*b", "a<b"})
    EXPECT_EQ(CheckFolderName(bad, &n), FolderNameCheck::WrongCharacter) << bad;
  EXPECT_EQ(CheckFolderName(".", &n), FolderNameCheck::Reserved);
  EXPECT_EQ(CheckFolderName(" .. ", &n), FolderNameCheck::Reserved);
  EXPECT_EQ(CheckFolderName("   ", &n), FolderNameCheck::Empty);
  EXPECT_TRUE(IsSameOrBelow("/a/b/c", "/a/b"));
  // The test is by path component, so /a/bc is not below /a/b.
  EXPECT_FALSE(IsSameOrBelow("/a/bc", "/a/b"));
  EXPECT_EQ(RebasePath("/a/b/c", "/a/b", "/a/x"), "/a/x/c");
}

// None of the refused renames asks the save question. These are an existing sibling, "..", a bad
// character and the root folder, and asked stays 0. A cancelled save keeps the folder. Renaming a
// folder above CurrentFolder asks first, then moves CurrentFolder with RebasePath and regathers
// it. An unlisted folder is renamed without asking.
TEST(FolderRename, NeverReplacesAndFollowsTheListedFolder) {
  const QString root = testsupport::makeTempDir("ren");
  QDir().mkpath(root + "/music/album");
  QDir().mkpath(root + "/other");
  testsupport::writeFile(root + "/other/keep.txt", "x");
  ScriptedDialogs dialogs;
  int asked = 0;
  QString regathered;
  // The first callback is the save question, the second receives the folder to gather again, and
  // the third is left empty.
  FolderRenameHost host{[&] { ++asked; return true; }, [&](const QString& p) { regathered = p; }, {}};
  CurrentFolder = root + "/music/album";

  QString np;
  // An existing sibling is never replaced.
  dialogs.answerMessage(platform::kIdOk);
  EXPECT_FALSE(RenameFolder(root + "/music", "other", host, &np));
  EXPECT_EQ(dialogs.messages.back().title, "Error during renaming");
  EXPECT_TRUE(QFile::exists(root + "/other/keep.txt"));
  EXPECT_TRUE(QDir(root + "/music/album").exists());
  EXPECT_FALSE(RenameFolder(root + "/music", "..", host, &np));
  EXPECT_FALSE(RenameFolder(root + "/music", "a?b", host, &np));
  EXPECT_EQ(dialogs.messages.back().title, "Wrong character");
  EXPECT_FALSE(RenameFolder("/", "x", host, &np));
  EXPECT_EQ(asked, 0);

  // Cancel in "Save changes?" keeps everything.
  FolderRenameHost cancelling{[&] { ++asked; return false; }, host.regather, {}};
  EXPECT_FALSE(RenameFolder(root + "/music", "songs", cancelling, &np));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(QDir(root + "/music").exists());

  // A folder above the listed one: asked first, then listed again under the new path.
  EXPECT_TRUE(RenameFolder(root + "/music", " songs ", host, &np));
  EXPECT_EQ(np, root + "/songs");
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(CurrentFolder, root + "/songs/album");
  EXPECT_EQ(regathered, root + "/songs/album");
  EXPECT_TRUE(QDir(root + "/songs/album").exists());

  // A folder that is not listed: no question, no gathering.
  regathered.clear();
  EXPECT_TRUE(RenameFolder(root + "/other", "other2", host, &np));
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(regathered.isEmpty());
}

// Only folders appear in the tree: hidden ones and the file are skipped. The children come in
// case-insensitive order, and a symlink to a folder is listed. BeforeFolderChange can refuse a
// change, which keeps the old selection. CommitRename shows the trimmed name. RefreshTree picks up
// folders created since.
TEST(FolderTreeWidget, LazyLinksShownNoHiddenAndRefusedChange) {
  const QString root = testsupport::makeTempDir("tree");
  QDir().mkpath(root + "/b");
  QDir().mkpath(root + "/A/inner");
  QDir().mkpath(root + "/.hidden");
  QFile::link(root + "/A", root + "/link");  // a symlinked folder is listed and can be opened
  testsupport::writeFile(root + "/file.mp3", "");

  FolderTree tree;
  ASSERT_TRUE(tree.SelectPath(root));
  EXPECT_EQ(tree.SelectedPath(), root);
  QTreeWidgetItem* item = tree.Tree()->currentItem();
  item->setExpanded(true);
  QStringList names;
  for (int i = 0; i < item->childCount(); ++i) names << item->child(i)->text(0);
  EXPECT_EQ(names, (QStringList{"A", "b", "link"}));
  EXPECT_EQ(FolderTree::ItemPath(item->child(2)), root + "/link");

  QStringList selected;
  bool refuse = true;
  tree.BeforeFolderChange = [&](const QString&, bool& cancel) { cancel = refuse; };
  tree.FolderSelected = [&](const QString& p) { selected << p; };
  tree.Tree()->setCurrentItem(item->child(0));
  // The refused change leaves the old path selected and FolderSelected is never called.
  EXPECT_EQ(tree.SelectedPath(), root);  // refused: the old folder stays selected
  EXPECT_TRUE(selected.isEmpty());
  refuse = false;
  tree.Tree()->setCurrentItem(item->child(1));
  EXPECT_EQ(selected, QStringList{root + "/b"});

  // Rename through the tree: the handler decides, the tree shows the trimmed name.
  tree.FolderRenamed = [&](const QString& path, const QString& name, bool& cancel) {
    QString np;
    // The empty host has no callbacks; the handler cancels the tree rename whenever RenameFolder
    // fails.
    cancel = !RenameFolder(path, name, {}, &np);
  };
  tree.CommitRename(item->child(1), " c ");
  EXPECT_EQ(item->child(1)->text(0), "c");
  EXPECT_EQ(FolderTree::ItemPath(item->child(1)), root + "/c");
  EXPECT_TRUE(QDir(root + "/c").exists());

  QDir().mkpath(root + "/d");
  tree.RefreshTree();
  names.clear();
  for (int i = 0; i < item->childCount(); ++i) names << item->child(i)->text(0);
  EXPECT_EQ(names, (QStringList{"A", "c", "d", "link"}));

  // The linked folder opens like any other.
  selected.clear();
  tree.Tree()->setCurrentItem(item->child(3));
  EXPECT_EQ(selected, QStringList{root + "/link"});
}

}  // namespace

namespace {

// A window that hides itself while a dialog of its own is up must not end
// its run; only finishing it does.
TEST(WindowModalRun, HidingDoesNotEndTheWaitFinishingDoes) {
  // Zero-delay timers run inside RunWindowModal's wait. The first confirms the dialog is shown
  // window-modal, then hides it. Ten milliseconds later the run must still be waiting, and only
  // accept() ends it.
  QDialog dialog;
  std::vector<std::string> steps;
  QTimer::singleShot(0, [&] {
    steps.push_back(dialog.isVisible() && dialog.windowModality() == Qt::WindowModal ? "shown" : "not shown");
    dialog.hide();
    QTimer::singleShot(10, [&] {
      steps.push_back("still waiting while hidden");
      dialog.show();
      QTimer::singleShot(0, [&] { dialog.accept(); });
    });
  });
  RunWindowModal(&dialog);
  steps.push_back("returned");
  EXPECT_EQ(steps, (std::vector<std::string>{"shown", "still waiting while hidden", "returned"}));
  EXPECT_EQ(dialog.result(), QDialog::Accepted);

  // The close box ends it too; so does a window deleted while it runs.
  QDialog closed;
  // The close box ends the run and leaves the dialog hidden.
  QTimer::singleShot(0, [&] { closed.close(); });
  RunWindowModal(&closed);
  EXPECT_FALSE(closed.isVisible());
  // Allocated with new because the timer deletes it. RunWindowModal must return once the window is
  // gone, and the test never touches the pointer afterwards.
  auto* deleted = new QDialog;
  QTimer::singleShot(0, [deleted] { delete deleted; });
  RunWindowModal(deleted);
}

}  // namespace
