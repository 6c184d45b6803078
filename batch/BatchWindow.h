#pragma once
// The window part of the selection batch: the host that reaches the main
// window, the progress window and the error list, and the way a batch window
// is opened (window-modal, waiting in a local event loop: the window hides
// itself while its batch runs, which would end QDialog::exec()).
#include <QDialog>
#include <QPointer>

#include "batch/SelectionBatch.h"

// The running program's host: the main window's list, status bar, redraw
// switch and enabled state, frmProgress owned by the batch window, frmErrors.
// While a run is under way it keeps the main window from closing.
class MainWindowBatchHost : public SelectionBatchHost {
 public:
  // `batchWindow` owns the progress window.
  explicit MainWindowBatchHost(QWidget* batchWindow);
  ~MainWindowBatchHost() override;

  ListModel* Rows() override;
  QString SelectedCountText() override;
  void SetRedraw(bool on) override;
  void LoadProgress() override;
  void UnloadProgress() override;
  void SetProgress(float percent) override;
  void Yield() override;
  void PrepareErrors(const QString& message) override;
  void AddError(const QString& path, const QString& reason) override;
  void ShowErrorsIfAny() override;
  void ReportFailures(const QStringList& lines) override;
  void EnableMainWindow() override;
  // The first line of the failure report ("" keeps the general one).
  void SetFailureHeading(const QString& heading) { failureHeading_ = heading; }

 private:
  QPointer<QWidget> window_;
  QString failureHeading_;
  QObject* closeGuard_ = nullptr;
};

// Base of the windows that run a selection batch: Form_Unload runs once
// (from Cancel, the close box, Escape or the end of a run), then the window
// hides and reports Unloaded. While its batch runs the close box and Escape
// do nothing.
class BatchDialog : public QDialog {
  Q_OBJECT
 public:
  explicit BatchDialog(QWidget* parent = nullptr);
  // Runs Form_Unload once and hides the window.
  void Unload();
  bool IsUnloaded() const { return unloaded_; }

  // The run with this window's job and the main window's host.
  SelectionBatchResult RunBatch(const SelectionBatchJob& job);
  // A window whose failed files were not left unchanged says so in the
  // first line of its failure report.
  void SetFailureHeading(const QString& heading) { failureHeading_ = heading; }

  // Escape: unloads, except while the batch runs.
  void reject() override;

 Q_SIGNALS:
  void Unloaded();

 protected:
  virtual void Form_Unload() {}
  void closeEvent(QCloseEvent* event) override;

 private:
  bool unloaded_ = false;
  QString failureHeading_;
};

// Gives a control its name (objectName) as it is made.
template <typename W>
W* Named(W* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

// Shows `window` (after its Form_Load) window-modal over the main window and
// waits in a local event loop until it unloads; then deletes it.
void RunBatchWindow(BatchDialog* window);
