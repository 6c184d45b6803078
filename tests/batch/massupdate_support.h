#pragma once
// The mass-update window loaded on a data file, as the start procedure loads it.
#include <QApplication>
#include <QString>
#include <gtest/gtest.h>

#include <utility>

#include "batch/frmMassUpdate.h"
#include "platform/ini.h"
#include "services/clsCommandLine.h"
#include "services/modBase.h"
#include "tests/support/testsupport.h"

namespace batchtest {

// `automatic`: the data file's run starts at once, as with "/A=TRUE".
inline frmMassUpdate* LoadMassUpdate(const QString& dataFile, bool automatic = false) {
  platform::ini::clearCache();
  CmdLine() = clsCommandLine();
  CmdLine().ResolveText(QStringLiteral("/I=") + dataFile + (automatic ? QStringLiteral(" /A=TRUE") : QString()));
  auto* w = new frmMassUpdate();
  w->Form_Load();
  return w;
}

// The mass-update window tested in process: a fresh folder (named `folder`)
// with the data file's place in it, the program's end counted instead of
// carried out, and the message boxes answered by the test.
class MassUpdateWindowTest : public ::testing::Test {
 protected:
  explicit MassUpdateWindowTest(QString folder) : folder_(std::move(folder)) {}
  void SetUp() override {
    // The MPEG header search that tells an MP3 file needs the tables the
    // program builds at its start.
    BuildLookupTables();
    dir_ = testsupport::makeTempDir(folder_);
    data_ = dir_ + QStringLiteral("/update.ini");
    frmMassUpdate::EndProgram = [this] { ++ended_; };
  }
  void TearDown() override {
    frmMassUpdate::EndProgram = nullptr;
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QString dir_, data_;
  int ended_ = 0;
  testsupport::ScriptedDialogs dialogs_;

 private:
  QString folder_;
};

}  // namespace batchtest
