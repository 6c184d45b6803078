#pragma once
// Fixtures of the main window tests: real MP3 files tagged by mutagen, a
// listener on the trace channel, fresh settings per test.
#include <QApplication>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>


#include "mainwindow/frmMain.h"
#include "services/clsCommandLine.h"
#include "testsupport.h"

namespace mwtest {

// The system's python with mutagen (the test tools' python may lack it).
QString Python();
// Runs a python script with arguments; fails the test on a non-zero exit.
QByteArray RunPython(const QString& script, const QStringList& args = {});

// A second of real MPEG-1 Layer III audio (lame), made once per process.
QString BaseMp3();

// A fresh folder holding the fixture files:
//   a.mp3        ID3v2.4 (two TPE1 texts joined, TRCK " 3/12 ", an empty and a
//                non-empty COMM, TDRC 2004-05-01) and an ID3v1.1 tag of its own
//   b.mp3        ID3v2.3 with TYER, no ID3v1
//   c.mp3        no tags
//   short.mp3    300 bytes (unusable)
//   Live/d.mp3   ID3v2.3 in a subfolder
QString MakeFixtureFolder();

// Removes every setting and writes the first-start defaults.
void FreshSettings();

// Receives the trace lines the program sends while it lives.
using TraceListener = testsupport::TraceListener;

// Fresh settings, a fresh fixture folder and scripted dialogs per test; the
// main window, if a test left it open, closes without saving.
class MainWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshSettings();
    CmdLine() = clsCommandLine();
    folder_ = MakeFixtureFolder();
  }
  void TearDown() override {
    if (frmMain* f = frmMain::Instance()) {
      dialogs_.answerMessage(platform::kIdNo);
      f->close();
    }
    QApplication::processEvents();
  }
  frmMain* Start(const QString& args) {
    CmdLine().ResolveText(args);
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
  QString folder_;
  testsupport::ScriptedDialogs dialogs_;
};

}  // namespace mwtest
