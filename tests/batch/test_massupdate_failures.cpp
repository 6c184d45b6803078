// A mass update whose save meets an exception on one of its threads: the
// file's row says why, every other row has its result, the run ends and the
// window stays usable; nothing reaches the event loop.
#include <QApplication>
#include <QFile>
#include <QScopeGuard>
#include <QToolButton>
#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>

#include "batch/MassUpdateRun.h"
#include "batch/frmMassUpdate.h"
#include "platform/userkey.h"
#include "services/modBase.h"
#include "services/vberror.h"
#include "tests/batch/massupdate_support.h"
#include "tests/batch/mp3fixture.h"
#include "testsupport.h"

using namespace mp3fixture;

namespace {

class MassUpdateFailures : public batchtest::MassUpdateWindowTest {
 protected:
  MassUpdateFailures() : MassUpdateWindowTest(QStringLiteral("failures ü")) {}
  void TearDown() override {
    massupdate::testing::afterSave = nullptr;
    MassUpdateWindowTest::TearDown();
  }
};

// The save of one file in a group of saves throws: on a worker (no viewer
// listens, so the run saves on its threads), unattended.
TEST_F(MassUpdateFailures, ASaveThatThrowsOnAWorkerFailsItsRowAndTheRunEnds) {
  constexpr int kFiles = 12;
  QList<QByteArray> lines{"[Files]", "Count=" + QByteArray::number(kFiles)};
  QStringList files;
  for (int i = 1; i <= kFiles; ++i) {
    // A longer title moves the picture: a save with an undo record, finished with its group.
    files << Make(dir_ + QStringLiteral("/song %1.mp3").arg(i), R"({"v2":3,"frames":[["T","TIT2","Old"],["APIC",20000]]})");
    lines << "[File" + QByteArray::number(i) + "]" << "Path=" + files.back().toUtf8() << "TIT2=A much longer title";
  }
  const QString broken = files[4];
  std::atomic<int> thrown{0};
  massupdate::testing::afterSave = [&](const QString& path) {
    if (path != broken) return;
    ++thrown;
    throw VBError(kErrPathFileAccess, QStringLiteral("test"), QStringLiteral("replaced while it was saved"));
  };
  ASSERT_TRUE(testsupport::writeFile(data_, DataFile(lines)));
  frmMassUpdate* w = batchtest::LoadMassUpdate(data_, true);
  EXPECT_EQ(thrown.load(), 1);

  ASSERT_EQ(w->Rows->Count(), kFiles);
  int failed = 0;
  for (int i = 0; i < w->Rows->Count(); ++i) {
    const auto& row = w->Rows->At(i);
    SCOPED_TRACE(row.file.toStdString());
    EXPECT_EQ(row.file, files[i]);
    ASSERT_FALSE(row.result.isEmpty()) << "every row has its result";
    if (row.file == broken) {
      EXPECT_EQ(row.result, QStringLiteral("Error occured (replaced while it was saved)"));
      EXPECT_TRUE(row.bold);
    }
    if (row.bold) {
      ++failed;
      EXPECT_TRUE(row.result.startsWith(QStringLiteral("Error occured ("))) << row.result.toStdString();
    } else {
      EXPECT_EQ(row.result, QStringLiteral("ID3V1 (Not updated) - ID3V2 (OK)"));
      EXPECT_EQ(Dump(row.file)["frames"].toObject()["TIT2"].toArray().at(0).toString(), "A much longer title");
    }
  }
  EXPECT_GE(failed, 1);
  EXPECT_EQ(w->vlngErrorCount, failed);
  // The run ended: the window is usable, the summary told, the data file kept.
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Orvelle - Finished updating"));
  EXPECT_TRUE(w->btnStart->isEnabled());
  EXPECT_TRUE(w->btnClose->isEnabled());
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].prompt, QStringLiteral("Summery of tag updating:\r\rUpdated files: %1\rNumber of errors: %2")
                                             .arg(kFiles)
                                             .arg(failed));
  EXPECT_FALSE(w->Unloaded());
  EXPECT_TRUE(QFile::exists(data_));
  EXPECT_EQ(ended_, 0);

  // A second run in the same window works as any: nothing throws now.
  massupdate::testing::afterSave = nullptr;
  w->btnStart->click();
  EXPECT_EQ(w->vlngErrorCount, 0);
  for (int i = 0; i < w->Rows->Count(); ++i) EXPECT_FALSE(w->Rows->At(i).bold) << w->Rows->At(i).result.toStdString();
  w->btnClose->click();
  EXPECT_TRUE(w->Unloaded());
}

}  // namespace

namespace {

// A key that others can read proves nothing: an unattended mass update whose
// saves need undo records fails each of them, its row naming the key's file
// and the fix, its file as it was; the summary says it once for the run and
// the window stays open. Made private, the same run saves every file.
TEST_F(MassUpdateFailures, AKeyOthersCanReadFailsEverySaveThatNeedsARecordAndTheSummarySaysSo) {
  const QByteArray key = platform::userkey::keyPath();
  ASSERT_EQ(platform::userkey::proofOf("made").size(), platform::userkey::kProofSize);
  ASSERT_EQ(::chmod(key.constData(), 0644), 0);
  const auto mend = qScopeGuard([&] { ::chmod(key.constData(), 0600); });
  constexpr int kFiles = 6;
  QList<QByteArray> lines{"[Files]", "Count=" + QByteArray::number(kFiles)};
  QStringList files;
  QList<QByteArray> before;
  for (int i = 1; i <= kFiles; ++i) {
    files << Make(dir_ + QStringLiteral("/song %1.mp3").arg(i), R"({"v2":3,"frames":[["T","TIT2","Old"],["APIC",20000]]})");
    before << testsupport::readFile(files.back());
    lines << "[File" + QByteArray::number(i) + "]" << "Path=" + files.back().toUtf8() << "TIT2=A much longer title";
  }
  ASSERT_TRUE(testsupport::writeFile(data_, DataFile(lines)));
  frmMassUpdate* w = batchtest::LoadMassUpdate(data_, true);
  const QString path = QFile::decodeName(key);
  ASSERT_EQ(w->Rows->Count(), kFiles);
  for (int i = 0; i < kFiles; ++i) {
    const auto& row = w->Rows->At(i);
    SCOPED_TRACE(row.file.toStdString());
    EXPECT_TRUE(row.bold);
    EXPECT_TRUE(row.result.contains(path) && row.result.contains(QStringLiteral("chmod 600"))) << row.result.toStdString();
    EXPECT_EQ(testsupport::readFile(files[i]), before[i]) << "its file as it was";
  }
  EXPECT_EQ(w->vlngErrorCount, kFiles);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  const QString summary = dialogs_.messages[0].prompt;
  EXPECT_TRUE(summary.startsWith(QStringLiteral("Summery of tag updating:\r\rUpdated files: %1\rNumber of errors: %1\r\r")
                                     .arg(kFiles)))
      << summary.toStdString();
  EXPECT_EQ(summary.count(QStringLiteral("chmod 600 ") + path), 1) << summary.toStdString();
  EXPECT_FALSE(w->Unloaded());
  struct stat st {};
  ASSERT_EQ(::lstat(key.constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "the key is the user's to mend, not made anew";

  ASSERT_EQ(::chmod(key.constData(), 0600), 0);
  w->btnStart->click();
  EXPECT_EQ(w->vlngErrorCount, 0);
  for (int i = 0; i < kFiles; ++i)
    EXPECT_EQ(Dump(files[i])["frames"].toObject()["TIT2"].toArray().at(0).toString(), "A much longer title");
  EXPECT_EQ(dialogs_.messages.size(), 1u) << "an unattended run without errors has nothing to say";
  w->btnClose->click();
}

}  // namespace
