// The window part of the selection batch with the real main window: the
// error list of the windows that collect failures, the report of those that
// do not, the status bar's count and the list's display order.
#include <QLabel>
#include <QPlainTextEdit>

#include "batch/BatchWindow.h"
#include "services/frmErrors.h"
#include "tests/batch/batchwin_support.h"

namespace {

using SelectionWindow = batchtest::BatchWindowFixture;

TEST_F(SelectionWindow, ErrorListAndReport) {
  for (const char* n : {"e1", "e2", "e3"}) Make(QLatin1String(n) + QStringLiteral(".mp3"));
  frmMain* f = Start();
  Select(f, {QStringLiteral("e1"), QStringLiteral("e3")});
  // Sorted the other way round: the walk follows the display.
  f->FileList->Model()->ApplyOrder({2, 1, 0});
  frmErrors* errors = frmErrors::Instance();
  ASSERT_NE(errors, nullptr);

  BatchDialog w(f);
  QStringList seen;
  SelectionBatchJob job;
  job.errorMessage = QStringLiteral("These files were not renamed:");
  job.resetInvalidChars = true;
  job.work = [&](int i, const ListItem& row, MP3& m) {
    EXPECT_FALSE(f->Enabled());
    EXPECT_FALSE(f->FileListContainer->updatesEnabled());
    seen << row.Text();
    SelectionBatchFailure(m.MP3File_FileName(), QStringLiteral("Doublicated Tag"));
  };
  const SelectionBatchResult r = w.RunBatch(job);
  EXPECT_EQ(seen, (QStringList{QStringLiteral("e3"), QStringLiteral("e1")}));
  EXPECT_EQ(r.selected, 2);
  EXPECT_TRUE(w.IsUnloaded());
  ExpectUsable(f);
  EXPECT_EQ(errors->Message->text(), QStringLiteral("These files were not renamed:"));
  EXPECT_EQ(errors->ContentText(), Path(QStringLiteral("e3.mp3")) + QStringLiteral("   *** Doublicated Tag ***\r\n") +
                                       Path(QStringLiteral("e1.mp3")) + QStringLiteral("   *** Doublicated Tag ***\r\n"));
  EXPECT_TRUE(errors->isVisible());
  EXPECT_TRUE(dialogs_.messages.empty());

  // A window without an error list: one message after the run names the file.
  BatchDialog w2(f);
  SelectionBatchJob plain;
  plain.work = [](int i, const ListItem&, MP3& m) {
    if (i == 1) throw std::runtime_error("broken here");
  };
  dialogs_.answerMessage(platform::kIdOk);
  w2.RunBatch(plain);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_TRUE(dialogs_.messages[0].prompt.contains(Path(QStringLiteral("e3.mp3")) + QStringLiteral("   *** broken here ***")));
  ExpectUsable(f);
}

}  // namespace
