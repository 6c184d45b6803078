// The main window from the keyboard: the folder tree keeps the focus while
// folders are chosen by arrow keys and type-ahead and the list fills, the
// error list comes up without taking the keyboard, a save or a closed dialog
// gives the focus back to the control that had it, and the tree's name
// editor renames a folder on disk only when the user ends the edit.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <algorithm>

#include "keyboard.h"
#include "mainwindow/FolderTree.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/frmOptions.h"
#include "mainwindow_support.h"
#include "services/frmErrors.h"
#include "services/modBase.h"
#include "tagmodel/MP3.h"
#include "testsupport.h"

namespace {

using testsupport::FocusOn;
using testsupport::KeyClick;
using testsupport::TypeKeys;

class KeyboardFocusTest : public mwtest::MainWindowFixture {
 protected:
  // A library of folders, each with one file named after it in lower case;
  // "Broken" also holds a file that cannot be read. It lies seven levels
  // below folders of long names, as in a deep music collection: the tree's
  // rows of its folders are wider than the tree's column, whatever folder
  // the test runs in.
  QString MakeLibrary() {
    QString root = testsupport::makeTempDir(QStringLiteral("library"));
    for (int level = 1; level <= 7; ++level)
      root += QStringLiteral("/Collected recordings of a long name, shelf %1").arg(level);
    for (const char* name : {"Alpha", "Broken", "V", "V1", "V2", "lib"}) {
      const QString dir = root + QLatin1Char('/') + QLatin1String(name);
      EXPECT_TRUE(QDir().mkpath(dir));
      EXPECT_TRUE(QFile::copy(mwtest::BaseMp3(), dir + QLatin1Char('/') + QString::fromLatin1(name).toLower() + ".mp3"));
    }
    EXPECT_TRUE(testsupport::writeFile(root + QStringLiteral("/Broken/short.mp3"), QByteArray(300, 'x')));
    EXPECT_TRUE(QFile::copy(mwtest::BaseMp3(), root + QStringLiteral("/top.mp3")));
    return root;
  }
  static QTreeWidget* Tree(frmMain* f) {
    auto* tree = qobject_cast<FolderTree*>(f->TreeView);
    return tree ? tree->Tree() : nullptr;
  }
  // The rows below the current folder begin beyond the tree's column: their
  // names are cut to nothing.
  static bool RowsCutToNothing(QTreeWidget* tree) {
    QTreeWidgetItem* item = tree->currentItem();
    if (!item || item->childCount() == 0) return false;
    const QRect row = tree->visualItemRect(item->child(0));
    return row.left() >= tree->header()->sectionSize(0) || row.width() <= 0;
  }
  static QStringList RowTexts(frmMain* f) {
    QStringList out;
    for (int i = 1; i <= f->FileList->Count(); ++i) out << f->FileList->ListItems(i).Text();
    return out;
  }
  static QString Focus() {
    QWidget* w = QApplication::focusWidget();
    return w ? QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName()
             : QStringLiteral("(nothing)");
  }
  static QStringList Folders(const QString& root) {
    return QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  }
};

// Down, Down, Down and then "V1" typed: each key reaches the tree, which
// shows the folder reached while the list shows its files. The folder with
// an unreadable file brings up the error list beside the main window, which
// keeps the keyboard.
TEST_F(KeyboardFocusTest, ArrowKeysAndTypeAheadStayInTheTree) {
  const QString root = MakeLibrary();
  frmMain* f = Start(QStringLiteral("/P=") + root);
  ASSERT_TRUE(f);
  QTreeWidget* tree = Tree(f);
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(FocusOn(tree), tree);
  ASSERT_EQ(FolderTree::ItemPath(tree->currentItem()), root);
  EXPECT_EQ(RowTexts(f), QStringList{QStringLiteral("top")});
  KeyClick(Qt::Key_Right);  // opens the folder
  ASSERT_TRUE(tree->currentItem()->isExpanded());
  ASSERT_TRUE(RowsCutToNothing(tree));

  struct Step {
    Qt::Key key;
    const char* folder;
    const char* rows;
  } steps[] = {{Qt::Key_Down, "Alpha", "alpha"}, {Qt::Key_Down, "Broken", "broken"}, {Qt::Key_Down, "lib", "lib"},
               {Qt::Key_Up, "Broken", "broken"}, {Qt::Key_Down, "lib", "lib"},       {Qt::Key_Down, "V", "v"}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.folder);
    KeyClick(s.key);
    EXPECT_EQ(QApplication::focusWidget(), tree) << Focus().toStdString();
    EXPECT_EQ(QApplication::activeWindow(), f);
    EXPECT_EQ(CurrentFolder, root + QLatin1Char('/') + QLatin1String(s.folder));
    EXPECT_EQ(FolderTree::ItemPath(tree->currentItem()), CurrentFolder);
    EXPECT_TRUE(tree->currentItem() && tree->currentItem()->isSelected());
    EXPECT_EQ(f->PanelText(3), QStringLiteral("Current Path: ") + CurrentFolder + QLatin1Char('/'));
    EXPECT_EQ(RowTexts(f), QStringList{QLatin1String(s.rows)});
    if (QLatin1String(s.folder) == QLatin1String("Broken")) {
      frmErrors* errors = frmErrors::Instance();
      ASSERT_NE(errors, nullptr);
      EXPECT_TRUE(errors->isVisible());
      EXPECT_TRUE(errors->ContentText().contains(root + QStringLiteral("/Broken/short.mp3")));
    }
  }
  // Type-ahead over V, V1, V2: the second letter goes on with the search.
  KeyClick(Qt::Key_Up);
  KeyClick(Qt::Key_Up);
  ASSERT_EQ(CurrentFolder, root + QStringLiteral("/Broken"));
  TypeKeys(QStringLiteral("V1"));
  EXPECT_EQ(QApplication::focusWidget(), tree) << Focus().toStdString();
  EXPECT_EQ(CurrentFolder, root + QStringLiteral("/V1"));
  EXPECT_EQ(RowTexts(f), QStringList{QStringLiteral("v1")});
  // A quick hand: the "1" comes while the list of "V" is still being read.
  KeyClick(Qt::Key_Up);
  KeyClick(Qt::Key_Up);
  ASSERT_EQ(CurrentFolder, root + QStringLiteral("/lib"));
  QTest::qWait(QApplication::keyboardInputInterval() + 100);  // a new search
  bool duringFill = false;
  QTimer::singleShot(0, [&] {
    duringFill = f->IsBusy();
    // Where the keyboard delivers it: the focus control, else the active window.
    QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    ASSERT_NE(to, nullptr);
    QTest::keyClick(to, Qt::Key_1);
  });
  TypeKeys(QStringLiteral("V"));
  EXPECT_TRUE(duringFill);
  EXPECT_TRUE(QTest::qWaitFor([&] { return CurrentFolder == root + QStringLiteral("/V1"); }))
      << CurrentFolder.toStdString();
  EXPECT_EQ(RowTexts(f), QStringList{QStringLiteral("v1")});
  EXPECT_EQ(QApplication::focusWidget(), tree) << Focus().toStdString();
  // The error list is still up, untouched by the keys.
  ASSERT_NE(frmErrors::Instance(), nullptr);
  EXPECT_TRUE(frmErrors::Instance()->isVisible());
  frmErrors::Instance()->btnOK_Click();
}

// Ctrl+S saves and gives the focus back to the control that had it, the tree
// or the list; so does a dialog closed with Escape.
TEST_F(KeyboardFocusTest, SaveAndClosedDialogGiveTheFocusBack) {
  const QString root = MakeLibrary();
  frmMain* f = Start(QStringLiteral("/P=") + root + QStringLiteral("/Alpha"));
  ASSERT_TRUE(f);
  QTreeWidget* tree = Tree(f);
  ASSERT_NE(tree, nullptr);
  QWidget* controls[] = {tree, f->FileList};
  int n = 0;
  for (QWidget* control : controls) {
    SCOPED_TRACE(control->metaObject()->className());
    ASSERT_EQ(FocusOn(control), control);
    MP3* m = RowObject(f->FileList->ListItems(1));
    ASSERT_NE(m, nullptr);
    const QString title = QStringLiteral("Saved %1").arg(++n);
    m->ID3V1_Present(true);
    m->ID3V1_Title(title.toStdString());
    m->Changed(true);
    KeyClick(Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(m->Changed());
    EXPECT_EQ(QApplication::activeWindow(), f);
    EXPECT_EQ(QApplication::focusWidget(), control) << Focus().toStdString();
    const QByteArray read = mwtest::RunPython(
        QStringLiteral("import sys\nd=open(sys.argv[1],'rb').read()[-128:]\nprint(d[3:33].rstrip(b'\\0').decode('latin-1'))"),
        {root + QStringLiteral("/Alpha/alpha.mp3")});
    EXPECT_EQ(QString::fromLatin1(read).trimmed(), title);

    // Ctrl+O opens the player options; Escape closes them.
    bool seen = false;
    QTimer::singleShot(0, [&] {
      seen = QTest::qWaitFor([] { return qobject_cast<frmOptions*>(QApplication::activeWindow()) != nullptr; });
      KeyClick(Qt::Key_Escape);
      // A dialog the keys never reached must not hold the test up.
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* options = qobject_cast<frmOptions*>(w); options && options->isVisible()) options->reject();
    });
    KeyClick(Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(f->Enabled());
    // The window manager activates the window under the closed dialog (the
    // offscreen platform has none to do it); Qt then gives the focus to
    // the control the window kept as its own.
    if (QApplication::activeWindow() != f) f->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([f] { return QApplication::activeWindow() == f; }));
    EXPECT_EQ(QApplication::focusWidget(), control) << Focus().toStdString();
  }
}

// A second click on the selected folder edits its name. Arrow keys move the
// caret and never end the edit; Escape keeps the old name, Enter renames,
// and so does a click elsewhere. The names on disk are checked after each.
TEST_F(KeyboardFocusTest, FolderNameEditorEndsOnlyByEnterEscapeOrAClick) {
  const QString root = MakeLibrary();
  frmMain* f = Start(QStringLiteral("/P=") + root + QStringLiteral("/Broken"));
  ASSERT_TRUE(f);
  QTreeWidget* tree = Tree(f);
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(FocusOn(tree), tree);
  frmErrors::Instance()->btnOK_Click();
  // The folder to rename is reached by the keyboard, as a user walks the tree.
  KeyClick(Qt::Key_Down);
  ASSERT_EQ(CurrentFolder, root + QStringLiteral("/lib"));
  ASSERT_EQ(FolderTree::ItemPath(tree->currentItem()), root + QStringLiteral("/lib"));
  ASSERT_TRUE(tree->currentItem()->isSelected());
  const QStringList before = Folders(root);

  auto startEditing = [&]() -> QLineEdit* {
    // A click on the folder selected already (the user's second click), a
    // moment after the last key or click; the editor opens once no double
    // click can follow.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTreeWidgetItem* item = tree->currentItem();
    tree->scrollToItem(item);
    // On its name, or where the name is cut off, left of its branch mark
    // (a click there would open or close the folder instead).
    const QRect rect = tree->visualItemRect(item);
    const int width = tree->viewport()->width();
    int x = rect.left() + 8;
    if (x >= width - 4) x = std::min(rect.left() - tree->indentation() - 8, width - 4);
    const QPoint at(x, rect.center().y());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QLineEdit* line = nullptr;
    const bool editing = QTest::qWaitFor([&] {
      line = qobject_cast<QLineEdit*>(QApplication::focusWidget());
      return line != nullptr;
    });
    EXPECT_TRUE(editing);
    EXPECT_NE(line, nullptr) << Focus().toStdString();
    return line;
  };

  // Typing, then every arrow key: still editing, nothing renamed.
  QLineEdit* line = startEditing();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), QStringLiteral("lib"));
  KeyClick(Qt::Key_End);
  TypeKeys(QStringLiteral("Mixed"));
  struct Move {
    Qt::Key key;
    int caret;
  } moves[] = {{Qt::Key_Left, 7}, {Qt::Key_Left, 6}, {Qt::Key_Right, 7}, {Qt::Key_Right, 8}, {Qt::Key_Right, 8},
               {Qt::Key_Down, 8}, {Qt::Key_Up, 7},   {Qt::Key_Up, 6},     {Qt::Key_Down, 7},  {Qt::Key_PageDown, 7},
               {Qt::Key_PageUp, 7}, {Qt::Key_Home, 0}, {Qt::Key_End, 8}};
  for (const Move& m : moves) {
    SCOPED_TRACE(QTest::toString(m.key));
    KeyClick(m.key);
    ASSERT_EQ(QApplication::focusWidget(), line) << Focus().toStdString();
    EXPECT_EQ(line->cursorPosition(), m.caret);
    EXPECT_EQ(line->text(), QStringLiteral("libMixed"));
    EXPECT_EQ(Folders(root), before);
    EXPECT_EQ(CurrentFolder, root + QStringLiteral("/lib"));
  }
  // Left then a letter: the caret moved, the letter lands inside.
  KeyClick(Qt::Key_Left);
  TypeKeys(QStringLiteral("X"));
  EXPECT_EQ(line->text(), QStringLiteral("libMixeXd"));
  // Escape keeps the name.
  KeyClick(Qt::Key_Escape);
  QTest::qWait(50);
  EXPECT_EQ(QApplication::focusWidget(), tree) << Focus().toStdString();
  EXPECT_EQ(Folders(root), before);
  EXPECT_EQ(tree->currentItem()->text(0), QStringLiteral("lib"));

  // Enter renames (the listed folder: it is listed again under its new name).
  line = startEditing();
  ASSERT_NE(line, nullptr);
  KeyClick(Qt::Key_End);
  TypeKeys(QStringLiteral("Mixed"));
  KeyClick(Qt::Key_Down);
  EXPECT_TRUE(QFileInfo(root + QStringLiteral("/lib")).isDir());
  KeyClick(Qt::Key_Return);
  // The edit ends once the key has been handled.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo(root + QStringLiteral("/lib")).exists(); }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(QFileInfo(root + QStringLiteral("/libMixed/lib.mp3")).isFile());
  EXPECT_EQ(tree->currentItem()->text(0), QStringLiteral("libMixed"));
  EXPECT_EQ(CurrentFolder, root + QStringLiteral("/libMixed"));
  EXPECT_EQ(RowTexts(f), QStringList{QStringLiteral("lib")});
  EXPECT_EQ(QApplication::focusWidget(), tree) << Focus().toStdString();

  // A click elsewhere (into the file list) ends the edit as Enter does.
  line = startEditing();
  ASSERT_NE(line, nullptr);
  KeyClick(Qt::Key_Home);
  TypeKeys(QStringLiteral("A "));
  KeyClick(Qt::Key_Up);
  EXPECT_TRUE(QFileInfo(root + QStringLiteral("/libMixed")).isDir());
  const QRect row = f->FileList->visualRect(f->FileList->model()->index(0, 0));
  QTest::mouseClick(f->FileList->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
  EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo(root + QStringLiteral("/A libMixed")).isDir(); }));
  EXPECT_TRUE(QFileInfo(root + QStringLiteral("/A libMixed/lib.mp3")).isFile());
  EXPECT_FALSE(QFileInfo(root + QStringLiteral("/libMixed")).exists());
  QStringList expected = before;
  expected.removeAll(QStringLiteral("lib"));
  expected << QStringLiteral("A libMixed");
  expected.sort();
  QStringList now = Folders(root);
  now.sort();
  EXPECT_EQ(now, expected);
}

}  // namespace
