#pragma once
// The one loop in which every multi-file window (the multi-file editors,
// case conversion, transfer and conversion, the naming and organise windows)
// applies its per-file work to the rows the user selected in the main
// window's file list.
//
// The loop itself holds no widget: what it needs of windows (hiding the
// batch window, the list's redraw switch, the progress window, the error
// list, the main window's enabled state, the message loop) goes through a
// SelectionBatchHost. MainWindowBatchHost (batch/BatchWindow.h) is the host
// of the running program; tests give their own.
//
// Whatever happens in a step (an exception, Cancel, a message box), a run
// always ends the same way: the total bar at 0, redrawing on, the progress
// window gone, the window's steps after the run, the error list shown when
// it holds lines, the batch window unloaded and the main window enabled.
#include <QString>
#include <QStringList>
#include <functional>

class ListItem;
class ListModel;
class MP3;

// The number in the selection panel of the status bar ("Selected MP3s: 12"),
// read from its 16th character on the way the original's number rule reads
// a text: blanks skipped, an optional sign, then digits up to the first
// character that is none ("12 files" gives 12, "x" gives 0).
int SelectedCountFromPanel(const QString& panelText);

// done × 100 / n as the total bar shows it, kept within 0 to 100.
// Callers never ask for n = 0 (the bar is then left alone).
float BatchPercent(int done, int n);

// What the loop needs of the windows around it.
class SelectionBatchHost {
 public:
  virtual ~SelectionBatchHost() = default;
  // The rows of the main window's file list (display order); nullptr: none.
  virtual ListModel* Rows() = 0;
  // Text of the status bar's second panel.
  virtual QString SelectedCountText() = 0;
  // The file list's redraw switch.
  virtual void SetRedraw(bool on) = 0;
  // Loads and shows the progress window without modality (it disables the
  // main window); UnloadProgress takes it away (and enables the main window).
  virtual void LoadProgress() = 0;
  virtual void UnloadProgress() = 0;
  // Total bar of the progress window, 0 to 100.
  virtual void SetProgress(float percent) = 0;
  // Serves pending window messages (the progress window's Cancel among them).
  virtual void Yield() = 0;
  // Error list: its explanation text set and its lines emptied; one line
  // added ("<path>   *** reason ***"); shown when it holds lines.
  virtual void PrepareErrors(const QString& message) = 0;
  virtual void AddError(const QString& path, const QString& reason) = 0;
  virtual void ShowErrorsIfAny() = 0;
  // Windows without an error list: files a step could not handle (each line
  // "<path>   *** reason ***"), told to the user once after the run.
  virtual void ReportFailures(const QStringList& lines) = 0;
  // The main window enabled again (the last step of every run).
  virtual void EnableMainWindow() = 0;
};

// Where the total bar moves (the value is the same: done changes only at
// selected rows).
enum class BatchProgressRows {
  Selected,   // after every selected row
  Processed,  // after every row the filter lets through
  Every,      // after every row, selected or not
};

// One window's share of a run.
struct SelectionBatchJob {
  // Step before the run (while the window is still shown).
  std::function<void()> before;
  // Hides the batch window.
  std::function<void()> hide;
  // Optional: false passes a selected row over (it still counts in done).
  std::function<bool(const ListItem& row)> filter;
  // The work for one row: i its 1-based display position, mp3 its object.
  std::function<void(int i, const ListItem& row, MP3& mp3)> work;
  // Steps after the run (also after Cancel).
  std::function<void()> after;
  // Unloads the batch window (its unload handler saves its position).
  std::function<void()> unload;
  // Windows that collect failures: the explanation heading the error list.
  // Empty: the window has no error list; failures are reported once after the run.
  QString errorMessage;
  // Windows that build names reset InvalidCharsReplaced before each row.
  bool resetInvalidChars = false;
  BatchProgressRows progressRows = BatchProgressRows::Processed;
};

struct SelectionBatchResult {
  int rows = 0;        // rows in the list when the loop began
  int selected = 0;    // n, as read from the status bar
  int done = 0;        // selected rows met
  int processed = 0;   // rows whose work ran
  bool cancelled = false;
  QStringList failures;  // "<path>   *** reason ***", in the order they came
};

// One run, steps 1 to 13: before, hide, redraw off, progress window, yield,
// error list prepared, n read, CancelProcess cleared, the walk, bar 0, redraw
// on, progress window unloaded, after, error list shown, unload, main window
// enabled. Never throws: an exception in a step becomes a failure of the row
// (or of the run) and the rest of the run goes on.
SelectionBatchResult RunSelectionBatch(SelectionBatchHost& host, const SelectionBatchJob& job);

// True while a run is between its first and last step. Batch windows refuse
// to close meanwhile, and the main window refuses its close box.
bool SelectionBatchRunning();

// The per-row work of a window that fails on one file reports it here:
// "<path>   *** reason ***" in the error list (or in the report after the
// run). `reason` is the bare reason ("Doublicated Tag"). Outside a run it
// does nothing.
void SelectionBatchFailure(const QString& path, const QString& reason);
