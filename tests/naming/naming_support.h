#pragma once
// Fixtures of the naming window tests: files made by lame and tagged by
// mutagen (tests/naming/namingtool.py), the main window listing them, and
// the independent reading of the results (mutagen, struct).
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMap>
#include <gtest/gtest.h>

#include "mainwindow/frmMain.h"
#include "naming/NamingDialog.h"
#include "services/clsCommandLine.h"
#include "services/frmErrors.h"
#include "keyboard.h"
#include "services/modBase.h"
#include "testsupport.h"

namespace mwtest {
QString Python();
void FreshSettings();
}  // namespace mwtest

namespace namingtest {

inline QString Tool() { return testsupport::sourceDir() + QStringLiteral("/tests/naming/namingtool.py"); }

inline QByteArray RunTool(const QStringList& args) {
  const auto r = testsupport::run(mwtest::Python(), QStringList{Tool()} + args, QByteArray(), 120000);
  EXPECT_EQ(r.exitCode, 0) << r.err.constData();
  return r.out;
}

inline void Make(const QString& root, const QByteArray& json) { RunTool({QStringLiteral("make"), root, QString::fromUtf8(json)}); }

// Files made from `json` once per process, in a folder of their own.
inline QString MadeOnce(const QString& name, const char* json) {
  static QMap<const char*, QString> made;
  QString& dir = made[json];
  if (dir.isEmpty()) {
    dir = testsupport::makeTempDir(name);
    Make(dir, json);
  }
  return dir;
}

inline QJsonObject Dump(const QString& path) {
  return QJsonDocument::fromJson(RunTool({QStringLiteral("dump"), path})).object();
}

// Every file below `root` (relative path -> bytes).
inline QMap<QString, QByteArray> Snapshot(const QString& root) {
  QMap<QString, QByteArray> out;
  QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString p = it.next();
    out.insert(QDir(root).relativeFilePath(p), testsupport::readFile(p));
  }
  return out;
}

// A copy of a folder tree made once per test.
inline QString CopyTree(const QString& from, const QString& name) {
  const QString to = testsupport::makeTempDir(name);
  const auto r = testsupport::run(QStringLiteral("cp"), {QStringLiteral("-a"), from + QStringLiteral("/."), to});
  EXPECT_EQ(r.exitCode, 0);
  return to;
}

class NamingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    mwtest::FreshSettings();
    CmdLine() = clsCommandLine();
  }
  void TearDown() override { Close(); }
  frmMain* Start(const QString& folder) {
    Close();
    CmdLine().ResolveText(QStringLiteral("/P=") + folder);
    frmMain* f = frmMain::Load();
    QApplication::processEvents();
    return f;
  }
  void Close() {
    if (frmMain* f = frmMain::Instance()) {
      dialogs_.answerMessage(7);  // "Save changes?" No
      f->close();
    }
    QApplication::processEvents();
  }
  static void SelectAll(frmMain* f) {
    f->FileList->Model()->SelectAll();
    CheckSelection();
  }
  // Row of the file with this own text, 0 if none.
  static int RowOf(frmMain* f, const QString& text) {
    for (int i = 1; i <= f->FileList->Count(); ++i)
      if (f->FileList->ListItems(i).Text() == text) return i;
    return 0;
  }
  // Opens a naming window as the main window does (its Form_Load), lets
  // `setup` fill it and presses OK. True when the window unloaded (a run).
  template <typename W>
  bool RunWindow(const QString& format, const std::function<void(W&)>& setup = {}) {
    auto* w = new W(frmMain::Instance());
    w->Form_Load();
    w->SetFormatText(format);
    if (setup) setup(*w);
    w->btnOK_Click();
    const bool ran = w->IsUnloaded();
    if (!ran) w->Unload();
    delete w;
    return ran;
  }
  // Opens the window `name` by `key` (with Ctrl) in the file list, as the
  // user does, and runs `body` while it is open and active; returns when it
  // has closed.
  void InWindow(Qt::Key key, const QString& name, const std::function<void(NamingDialog*)>& body) {
    testsupport::OpenByKeyAndRun(
        frmMain::Instance()->FileList, key, name, [&](QWidget* w) { body(static_cast<NamingDialog*>(w)); }, true,
        Qt::ControlModifier);
  }
  // The format typed over the one the window shows, then `start` pressed by key.
  static void TypeFormatAndStart(NamingDialog* w, const QString& format, QWidget* start) {
    testsupport::FocusOn(w->Format);
    w->Format->lineEdit()->selectAll();
    testsupport::TypeKeys(format);
    EXPECT_EQ(w->FormatText(), format);
    testsupport::PressByKey(start);
  }
  void SelectAllByKey() {
    testsupport::FocusOn(frmMain::Instance()->FileList);
    testsupport::KeyClick(Qt::Key_A, Qt::ControlModifier);
    CheckSelection();
  }
  static QString ErrorText() {
    frmErrors* e = frmErrors::Instance();
    return e ? e->ContentText() : QString();
  }
  testsupport::ScriptedDialogs dialogs_;
};

}  // namespace namingtest
