#pragma once
// The mass-update window: the program's second start mode. It shows the
// number of file sections, a progress bar and one result row per file, and
// runs the update from its data file (by itself with "/A=TRUE").
#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QWidget>
#include <functional>
#include <vector>

#include "batch/MassUpdateRun.h"

class QFrame;
class QLabel;
class QProgressBar;
class QTableView;
class QToolButton;

// The rows of UpdatedFiles: file and result, failed rows in bold. Sorting is
// ours: by the texts of one column, letter case ignored, kept for new rows.
class MassUpdateRows : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;
  struct Row {
    QString file, result;
    bool bold = false;
    int id = 0;
  };
  // Adds a row (at its place when sorted); returns its id. Unsorted rows are
  // shown to the view in batches (Flush), which keeps long runs fast.
  int Add(const QString& file);
  void Flush();
  void SetResult(int id, const QString& text, bool bold);
  void Clear();
  int Count() const { return int(rows_.size()); }
  const Row& At(int position) const { return rows_[size_t(position)]; }
  int PositionOf(int id) const;
  // Sorted by column 0 or 1; descending when `descending`.
  void SortBy(int column, bool descending);
  bool Sorted() const { return sorted_; }
  int SortKey() const { return sortKey_; }
  bool Descending() const { return descending_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  bool less(const Row& a, const Row& b) const;
  void place(int position);  // moves a row to its sorted place
  std::vector<Row> rows_;
  int shown_ = 0;  // rows the view knows of (the first shown_ of rows_)
  int nextId_ = 1;
  bool sorted_ = false;
  int sortKey_ = 0;
  bool descending_ = true;  // the first click sorts ascending
};

class frmMassUpdate : public QWidget, private massupdate::RunView {
  Q_OBJECT
 public:
  // Loads the window; its Form_Load does the rest (and, with "/A=TRUE", the
  // whole update).
  static void Load();
  // How the program ends once the window is gone (exit code 0). Tests replace it.
  static std::function<void()> EndProgram;

  explicit frmMassUpdate(QWidget* parent = nullptr);
  ~frmMassUpdate() override;

  // Public variables of the window.
  bool vbooStop = false;
  long vlngTotalNr = 0;
  long vlngErrorCount = 0;
  // Where the key that proves undo records was refused during the run:
  // what the summary tells (records were neither kept nor followed).
  QString keyProblem_;

  QFrame* Frame[2] = {nullptr, nullptr};
  QLabel* Warning = nullptr;
  QLabel* Total = nullptr;
  QLabel* TNr = nullptr;
  QLabel* Finished = nullptr;
  QLabel* FNr = nullptr;
  QProgressBar* ProgressBar = nullptr;
  QToolButton* btnStart = nullptr;
  QToolButton* btnStop = nullptr;
  QToolButton* btnClose = nullptr;
  QTableView* UpdatedFiles = nullptr;
  MassUpdateRows* Rows = nullptr;
  // During a run the window is redrawn at most once in this many milliseconds.
  int DrawInterval = 100;
  // Pending input is handled between sections at most this often (milliseconds).
  int YieldInterval = 5;

  void Form_Load();
  void AutoModus();
  void btnStart_Click();
  void btnStop_Click();
  void btnClose_Click();
  // Cancel is set when the window may not close now.
  void Form_QueryUnload(bool& Cancel, int UnloadMode);
  void Form_Unload(bool& Cancel);
  void Form_Resize();
  void UpdatedFiles_ColumnClick(int column);

  // Unloads the window: deletes the data file and ends the program.
  void Unload();
  bool Unloaded() const { return unloaded_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // RunView
  void BeginRun(long total) override;
  int AddRow(const QString& path) override;
  void SetResult(int row, const QString& text, bool bold) override;
  void Step(long i, int row) override;
  bool StopRequested() override { return vbooStop; }
  void EndRun() override;

  void ShowProgress();  // bar, counter and row of the last section

  bool unloaded_ = false;
  bool resizing_ = false;
  long lastStep_ = 0;
  int lastRow_ = 0;
  QElapsedTimer sinceDrawn_;
  QElapsedTimer sinceYielded_;
};
