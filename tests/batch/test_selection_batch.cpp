// The selection batch without windows: a host that records what the loop
// asks of the windows around it, over a real list model and MP3List.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "batch/SelectionBatch.h"
#include "mainwindow/ListRows.h"
#include "mainwindow/ListView.h"
#include "services/modBase.h"
#include "services/vberror.h"
#include "tagmodel/MP3s.h"

namespace {

class RecordingHost : public SelectionBatchHost {
 public:
  ListModel model;
  QString panel = QStringLiteral("Selected MP3s:  0");
  QStringList events;       // every call but Yield, in order
  QList<float> bars;        // every SetProgress
  int yields = 0;
  std::function<void(int)> onYield;  // called with the yield's number
  bool redrawOn = true, progressShown = false, mainEnabled = false;
  QStringList errors, reported;

  ListModel* Rows() override { return &model; }
  QString SelectedCountText() override { return panel; }
  void SetRedraw(bool on) override { redrawOn = on; events << (on ? "redraw on" : "redraw off"); }
  void LoadProgress() override { progressShown = true; mainEnabled = false; events << "progress"; }
  void UnloadProgress() override { progressShown = false; mainEnabled = true; events << "progress gone"; }
  void SetProgress(float p) override { bars << p; }
  void Yield() override {
    ++yields;
    if (onYield) onYield(yields);
  }
  void PrepareErrors(const QString& m) override { events << "errors: " + m; }
  void AddError(const QString& path, const QString& reason) override { errors << path + "|" + reason; }
  void ShowErrorsIfAny() override { events << "show errors"; }
  void ReportFailures(const QStringList& lines) override { reported = lines; events << "report"; }
  void EnableMainWindow() override { mainEnabled = true; events << "main enabled"; }
};

class SelectionBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MP3List().Clear();
  }
  void TearDown() override { MP3List().Clear(); }
  // Rows named r1..rN, each with its own object; `selected` by 1-based row.
  void Fill(int n, const QList<int>& selected) {
    for (int k = 1; k <= n; ++k) {
      auto m = std::make_shared<MP3>();
      m->MP3File_FileName(QStringLiteral("/music/r%1.mp3").arg(k));
      MP3List().Add(m);
      std::array<QString, kListColumns> cells;
      cells[0] = QStringLiteral("r%1").arg(k);
      host.model.AppendRow(cells, QString::number(k));
    }
    for (int i : selected) host.model.SetSelected(i, true);
    host.panel = QStringLiteral("Selected MP3s:  ") + QString::number(selected.size());
  }
  SelectionBatchJob Job(QStringList* seen) {
    SelectionBatchJob job;
    job.before = [this] { host.events << "before"; };
    job.hide = [this] { host.events << "hide"; };
    job.work = [seen](int i, const ListItem& row, MP3& m) { *seen << QString::number(i) + ":" + row.Text(); };
    job.after = [this] { host.events << "after"; };
    job.unload = [this] { host.events << "unload"; };
    return job;
  }
  RecordingHost host;
};

TEST(SelectionBatchCount, PanelNumberRule) {
  struct Case { const char* text; int n; };
  const Case cases[] = {
      {"Selected MP3s: 12", 12},  {"Selected MP3s:  7", 7},   {"Selected MP3s: 3 files", 3},
      {"Selected MP3s: 1 2", 12}, {"Selected MP3s: x", 0},    {"Selected MP3s: ", 0},
      {"", 0},                    {"Selected MP3s: -4", -4},  {"Selected MP3s: 99999999999", 2147483647},
  };
  for (const Case& c : cases) EXPECT_EQ(SelectedCountFromPanel(QString::fromLatin1(c.text)), c.n) << c.text;
}

TEST(SelectionBatchCount, BarStaysWithinRange) {
  EXPECT_FLOAT_EQ(BatchPercent(1, 3), 100.0f / 3.0f);
  EXPECT_FLOAT_EQ(BatchPercent(5, 2), 100.0f);   // a count smaller than the selection
  EXPECT_FLOAT_EQ(BatchPercent(3, -4), 0.0f);    // a negative count
  EXPECT_FLOAT_EQ(BatchPercent(0, 0), 0.0f);
}

// Display order, unselected rows passed over, the filter's rows still counted,
// the bar after processed rows only, and the run's frame of steps in order.
TEST_F(SelectionBatchTest, WalksSelectedRowsInDisplayOrder) {
  Fill(5, {1, 2, 4, 5});
  // Display order differs from MP3List order: reverse the rows.
  host.model.ApplyOrder({4, 3, 2, 1, 0});
  QStringList seen;
  SelectionBatchJob job = Job(&seen);
  job.filter = [](const ListItem& row) { return row.Text() != QLatin1String("r4"); };
  const SelectionBatchResult r = RunSelectionBatch(host, job);
  EXPECT_EQ(seen, (QStringList{"1:r5", "4:r2", "5:r1"}));
  EXPECT_EQ(r.done, 4);
  EXPECT_EQ(r.processed, 3);
  EXPECT_EQ(r.selected, 4);
  EXPECT_FALSE(r.cancelled);
  // r4 (row 2) was filtered out: no bar after it, so 25 never shows.
  EXPECT_EQ(host.bars, (QList<float>{25.0f, 75.0f, 100.0f, 0.0f}));
  EXPECT_EQ(host.events, (QStringList{"before", "hide", "redraw off", "progress", "redraw on", "progress gone",
                                      "after", "unload", "main enabled"}));
  EXPECT_EQ(host.yields, 1 + 5);
  EXPECT_FALSE(SelectionBatchRunning());
}

TEST_F(SelectionBatchTest, ProgressRowsChoiceAndZeroOrWrongCount) {
  Fill(4, {2, 3});
  QStringList seen;
  SelectionBatchJob job = Job(&seen);
  job.progressRows = BatchProgressRows::Every;
  RunSelectionBatch(host, job);
  EXPECT_EQ(host.bars, (QList<float>{0.0f, 50.0f, 100.0f, 100.0f, 0.0f}));

  // A count of 0 never moves the bar, yet every selected row is processed.
  host.bars.clear();
  seen.clear();
  host.panel = QStringLiteral("Selected MP3s: 0");
  RunSelectionBatch(host, Job(&seen));
  EXPECT_EQ(seen.size(), 2);
  EXPECT_EQ(host.bars, (QList<float>{0.0f}));

  // A count smaller than the selection keeps the bar at 100.
  host.bars.clear();
  host.panel = QStringLiteral("Selected MP3s: 1");
  RunSelectionBatch(host, Job(&seen));
  EXPECT_EQ(host.bars, (QList<float>{100.0f, 100.0f, 0.0f}));
}

TEST_F(SelectionBatchTest, NoSelectionStillRunsTheFrame) {
  Fill(3, {});
  QStringList seen;
  const SelectionBatchResult r = RunSelectionBatch(host, Job(&seen));
  EXPECT_TRUE(seen.isEmpty());
  EXPECT_EQ(r.done, 0);
  EXPECT_EQ(host.events, (QStringList{"before", "hide", "redraw off", "progress", "redraw on", "progress gone",
                                      "after", "unload", "main enabled"}));
}

// Cancel pressed while the loop yields after the second file: the third
// file is never touched, and the run still ends the same way.
TEST_F(SelectionBatchTest, CancelStopsBeforeTheNextRow) {
  Fill(3, {1, 2, 3});
  QStringList seen;
  // Yield 1 follows the progress window; yield k + 1 comes before row k.
  host.onYield = [](int n) {
    if (n == 4) CancelProcess = true;
  };
  const SelectionBatchResult r = RunSelectionBatch(host, Job(&seen));
  EXPECT_EQ(seen, (QStringList{"1:r1", "2:r2"}));
  EXPECT_TRUE(r.cancelled);
  EXPECT_TRUE(host.redrawOn);
  EXPECT_FALSE(host.progressShown);
  EXPECT_TRUE(host.mainEnabled);
  EXPECT_TRUE(host.events.mid(host.events.size() - 5) == QStringList({"redraw on", "progress gone", "after", "unload", "main enabled"}));
  // A new run clears the flag.
  seen.clear();
  host.onYield = nullptr;
  RunSelectionBatch(host, Job(&seen));
  EXPECT_EQ(seen.size(), 3);
}

// An exception in the work of one file: that file is reported, the others
// are done, the run ends the same way. An exception in a step before or
// after the run also ends it the same way (the walk does not run after a
// failed step before).
TEST_F(SelectionBatchTest, ExceptionsInStepsEndTheRunTheSameWay) {
  Fill(3, {1, 2, 3});
  QStringList seen;
  SelectionBatchJob job = Job(&seen);
  job.work = [&seen](int i, const ListItem& row, MP3&) {
    if (i == 2) throw VBError(58, QStringLiteral("MP3"), QStringLiteral("File already exists"));
    if (i == 3) throw std::runtime_error("broken");
    seen << row.Text();
  };
  RunSelectionBatch(host, job);
  EXPECT_EQ(seen, QStringList{"r1"});
  EXPECT_EQ(host.reported, (QStringList{"/music/r2.mp3   *** File already exists ***",
                                        "/music/r3.mp3   *** broken ***"}));
  EXPECT_TRUE(host.events.mid(host.events.size() - 6) == QStringList({"redraw on", "progress gone", "after", "report", "unload", "main enabled"}));

  for (int which = 0; which < 3; ++which) {
    host.events.clear();
    seen.clear();
    SelectionBatchJob j = Job(&seen);
    if (which == 0) j.before = [] { throw std::runtime_error("before"); };
    if (which == 1) j.after = [] { throw std::runtime_error("after"); };
    if (which == 2) j.hide = [] { throw 42; };
    RunSelectionBatch(host, j);
    EXPECT_EQ(seen.size(), which == 0 ? 0 : 3) << which;
    EXPECT_TRUE(host.redrawOn) << which;
    EXPECT_FALSE(host.progressShown) << which;
    EXPECT_TRUE(host.events.contains("unload")) << which;
    EXPECT_EQ(host.events.last(), "main enabled") << which;
    EXPECT_FALSE(SelectionBatchRunning());
  }
}

// A window with an error list: failures go there, are shown after the run,
// and no extra report appears.
TEST_F(SelectionBatchTest, CollectedFailuresGoToTheErrorList) {
  Fill(2, {1, 2});
  QStringList seen;
  SelectionBatchJob job = Job(&seen);
  job.errorMessage = QStringLiteral("Files not renamed:");
  job.resetInvalidChars = true;
  job.work = [](int i, const ListItem&, MP3& m) {
    EXPECT_TRUE(SelectionBatchRunning());
    EXPECT_FALSE(InvalidCharsReplaced);
    InvalidCharsReplaced = true;
    if (i == 1) SelectionBatchFailure(m.MP3File_FileName(), QStringLiteral("Doublicated Tag"));
  };
  const SelectionBatchResult r = RunSelectionBatch(host, job);
  EXPECT_EQ(host.errors, QStringList{"/music/r1.mp3|Doublicated Tag"});
  EXPECT_EQ(r.failures, QStringList{"/music/r1.mp3   *** Doublicated Tag ***"});
  EXPECT_TRUE(host.events.contains("errors: Files not renamed:"));
  EXPECT_TRUE(host.events.contains("show errors"));
  EXPECT_FALSE(host.events.contains("report"));
  SelectionBatchFailure(QStringLiteral("/x"), QStringLiteral("outside a run"));  // does nothing
  EXPECT_EQ(host.errors.size(), 1);
}

// A row whose tag names no object is passed over (counted, not worked on).
TEST_F(SelectionBatchTest, RowWithoutObjectIsPassedOver) {
  Fill(2, {1, 2});
  host.model.SetTag(1, QStringLiteral("99"));
  QStringList seen;
  const SelectionBatchResult r = RunSelectionBatch(host, Job(&seen));
  EXPECT_EQ(seen, QStringList{"2:r2"});
  EXPECT_EQ(r.done, 2);
}

}  // namespace
