#pragma once
// Fixture of the selection windows' tests: fresh settings, real MP3 files
// (lame audio, tags by mutagen), the main window listing them, scripted
// dialog answers.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "mainwindow/ListRows.h"
#include "mainwindow/frmMain.h"
#include "services/clsCommandLine.h"
#include "services/frmProgress.h"
#include "services/modBase.h"
#include "tagmodel/MP3s.h"
#include "tests/batch/mp3fixture.h"
#include "tests/mainwindow/mainwindow_support.h"
#include "tests/support/keyboard.h"

namespace batchtest {

// Runs python with mutagen on a script; the test fails on a non-zero exit.
inline QByteArray Py(const QString& script, const QStringList& args = {}) {
  const auto r = testsupport::run(mp3fixture::Python(), QStringList{QStringLiteral("-c"), script} + args);
  EXPECT_EQ(r.exitCode, 0) << r.err.constData();
  return r.out;
}

class BatchWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    mwtest::FreshSettings();
    CmdLine() = clsCommandLine();
    dir_ = testsupport::makeTempDir(QStringLiteral("music"));
  }
  void TearDown() override {
    for (const QPointer<QTimer>& t : yieldTimers_) delete t.data();
    yieldTimers_.clear();
    if (frmMain* f = frmMain::Instance()) {
      dialogs_.answerMessage(platform::kIdNo);
      f->close();
    }
    QApplication::processEvents();
  }
  QString Path(const QString& name) const { return dir_ + QLatin1Char('/') + name; }
  // A copy of the lame audio named `name`, tagged after `spec` (mp3tool JSON).
  QString Make(const QString& name, const QByteArray& spec = "{}") { return mp3fixture::Make(Path(name), spec); }
  frmMain* Start() {
    CmdLine().ResolveText(QStringLiteral("/P=") + dir_);
    frmMain* f = frmMain::Load();
    QApplication::processEvents();
    return f;
  }
  // Row of the file with this own text, 0 if none.
  static int RowOf(frmMain* f, const QString& text) {
    for (int i = 1; i <= f->FileList->Count(); ++i)
      if (f->FileList->ListItems(i).Text() == text) return i;
    return 0;
  }
  // Selects exactly the rows with these texts and updates the status bar as a click does.
  static void Select(frmMain* f, const QStringList& texts) {
    f->FileList->Model()->ClearSelection();
    for (const QString& t : texts) {
      const int i = RowOf(f, t);
      ASSERT_NE(i, 0) << t.toStdString();
      f->FileList->Model()->SetSelected(i, true);
    }
    ASSERT_TRUE(CheckSelection());
  }
  // F2 on the row (its text: the name without its extension) alone, the
  // name typed over the old one, Return.
  void RenameByF2(const QString& row, const QString& to) {
    frmMain* f = frmMain::Instance();
    ASSERT_NE(f, nullptr);
    const int i = RowOf(f, row);
    ASSERT_GT(i, 0) << row.toStdString();
    f->FileList->Model()->ClearSelection();
    f->FileList->ListItems(i).SetSelected(true);
    f->FileList->Model()->SetCurrent(i);
    testsupport::FocusOn(f->FileList);
    testsupport::KeyClick(Qt::Key_F2);
    QLineEdit* editor = nullptr;
    for (int n = 0; n < 5 && !editor; ++n) {
      QApplication::processEvents();
      for (QLineEdit* e : f->FileList->findChildren<QLineEdit*>())
        if (e->isVisible()) editor = e;
    }
    ASSERT_NE(editor, nullptr) << "F2 opened no editor";
    testsupport::FocusOn(editor);
    testsupport::KeyClick(Qt::Key_A, Qt::ControlModifier);
    testsupport::TypeKeys(to);
    testsupport::KeyClick(Qt::Key_Return);
    for (int n = 0; n < 10; ++n) QApplication::processEvents();
  }
  // Calls `act` at each yield of a run (a zero timer fires once per yield)
  // until it returns true. The timer ends with the test at the latest: `act`
  // usually holds the test's locals by reference.
  QTimer* AtEachYield(std::function<bool()> act) {
    auto* t = new QTimer;
    t->setInterval(0);
    QObject::connect(t, &QTimer::timeout, t, [t, act] {
      if (act()) {
        t->stop();
        t->deleteLater();
      }
    });
    t->start();
    yieldTimers_.emplace_back(t);
    return t;
  }
  // The main window as every run leaves it.
  static void ExpectUsable(frmMain* f) {
    EXPECT_TRUE(f->Enabled());
    EXPECT_TRUE(f->FileListContainer->updatesEnabled());
    EXPECT_EQ(frmProgress::Instance(), nullptr);
    EXPECT_TRUE(f->isVisible());
  }
  QString dir_;
  testsupport::ScriptedDialogs dialogs_;
  std::vector<QPointer<QTimer>> yieldTimers_;
};

// Opens a window by `key` in the file list of `f`, as the user does, and runs
// `body` while it is open and active; returns when the window has closed. A
// body that leaves the window open has it closed (so the test goes on), and
// fails the test when `mustClose`.
inline void OpenByKeyAndRun(frmMain* f, Qt::Key key, const QString& name, const std::function<void(QWidget*)>& body,
                            bool mustClose, Qt::KeyboardModifiers mods) {
  testsupport::OpenByKeyAndRun(f->FileList, key, name, body, mustClose, mods);
  EXPECT_TRUE(f->Enabled()) << name.toStdString();
}

}  // namespace batchtest
