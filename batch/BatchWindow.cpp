/*
 * Connects the selection batch to the running program's windows. MainWindowBatchHost passes the
 * batch's host calls on to frmMain, frmProgress, frmErrors and the main window's enabled state,
 * and while it exists a filter on the main window refuses that window's close box during a run.
 * BatchDialog builds one host per RunBatch, fills in any hide or unload step the job lacks with
 * its own, and ignores its close box and Escape while a batch runs. RunBatchWindow shows such a
 * dialog window-modal, waits in a local loop until it unloads or is destroyed, then deletes it.
 */
#include "batch/BatchWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <cmath>

#include "mainwindow/frmMain.h"
#include "services/frmErrors.h"
#include "services/frmProgress.h"
#include "services/modBase.h"
#include "services/progress.h"
#include "services/ui.h"

namespace {

// Refuses the main window's close box while a run holds objects of its list.
class CloseGuard : public QObject {
 public:
  using QObject::QObject;
  // Returning true after ignore() keeps the close from reaching the main window; any other event,
  // or a close with no run under way, goes on as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close && SelectionBatchRunning()) {
      event->ignore();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

// The guard is a child of the main window and goes with it; with no main window no filter is
// installed and closeGuard_ stays null.
MainWindowBatchHost::MainWindowBatchHost(QWidget* batchWindow) : window_(batchWindow) {
  if (QWidget* main = MainWindowWidget()) {
    closeGuard_ = new CloseGuard(main);
    main->installEventFilter(closeGuard_);
  }
}

MainWindowBatchHost::~MainWindowBatchHost() {
  // The guard is a child of the main window: gone already if that is.
  if (QWidget* main = MainWindowWidget(); main && closeGuard_ && closeGuard_->parent() == main) {
    main->removeEventFilter(closeGuard_);
    delete closeGuard_;
  }
}

ListModel* MainWindowBatchHost::Rows() {
  frmMain* f = frmMain::Instance();
  // Null when there is no main window or no file list.
  return f && f->FileList ? f->FileList->Model() : nullptr;
}

QString MainWindowBatchHost::SelectedCountText() {
  frmMain* f = frmMain::Instance();
  return f ? f->PanelText(2) : QString();
}

void MainWindowBatchHost::SetRedraw(bool on) {
  frmMain* f = frmMain::Instance();
  if (!f || !f->FileListContainer) return;
  f->FileListContainer->setUpdatesEnabled(on);
  // Turning updates back on does not repaint what changed while they were off; update() asks for
  // that repaint.
  if (on) f->FileListContainer->update();
}

// window_ is a QPointer and reads null once the batch window is gone, so the progress window then
// goes to the main window.
void MainWindowBatchHost::LoadProgress() { frmProgress::Load(window_ ? window_.data() : MainWindowWidget()); }

void MainWindowBatchHost::UnloadProgress() { frmProgress::Unload(); }

void MainWindowBatchHost::SetProgress(float percent) {
  if (frmProgress* p = frmProgress::Instance()) {
    // Clamped, then rounded: 37.6 gives 38, 120 gives 100, -5 gives 0.
    const int v = static_cast<int>(std::lround(std::clamp(percent, 0.0f, 100.0f)));
    p->SetTotalMax(100);
    p->SetTotalValue(v);
  }
}

void MainWindowBatchHost::Yield() { YieldToMessages(); }

void MainWindowBatchHost::PrepareErrors(const QString& message) {
  frmErrors* e = frmErrors::Instance();
  if (!e) return;
  e->Message->setText(message);
  // Clears the list left by an earlier run before new errors are added.
  e->SetContentText(QString());
}

void MainWindowBatchHost::AddError(const QString& path, const QString& reason) {
  if (frmErrors* e = frmErrors::Instance()) e->AddLine(path, QStringLiteral("   *** ") + reason + QStringLiteral(" ***"));
}

void MainWindowBatchHost::ShowErrorsIfAny() {
  if (frmErrors* e = frmErrors::Instance()) e->ShowIfAny();
}

void MainWindowBatchHost::ReportFailures(const QStringList& lines) {
  QString text = failureHeading_.isEmpty()
                     ? QStringLiteral("These files could not be processed and were left unchanged:")
                     : failureHeading_;
  // At most 20 lines are listed: 25 failures give 20 lines and "... and 5 more".
  const int shown = std::min<int>(lines.size(), 20);
  for (int k = 0; k < shown; ++k) text += QStringLiteral("\r\n") + lines[k];
  if (lines.size() > shown)
    text += QStringLiteral("\r\n... and ") + QString::number(lines.size() - shown) + QStringLiteral(" more");
  Answer = ShowMsg(text, 48, QStringLiteral("Some files were not processed"));
}

void MainWindowBatchHost::EnableMainWindow() { SetMainWindowEnabled(true); }

// ------------------------------------------------------------ BatchDialog

BatchDialog::BatchDialog(QWidget* parent) : QDialog(parent) {}

void BatchDialog::Unload() {
  // Cancel followed by the close box would otherwise run Form_Unload twice.
  if (unloaded_) return;
  unloaded_ = true;
  Form_Unload();
  hide();
  // Ends the local loop RunBatchWindow waits in.
  Q_EMIT Unloaded();
}

SelectionBatchResult BatchDialog::RunBatch(const SelectionBatchJob& job) {
  MainWindowBatchHost host(this);
  host.SetFailureHeading(failureHeading_);
  // A copy, so the caller's job stays as it was; only hide and unload steps it left empty are
  // filled in.
  SelectionBatchJob j = job;
  if (!j.hide) j.hide = [this] { hide(); };
  if (!j.unload) j.unload = [this] { Unload(); };
  return RunSelectionBatch(host, j);
}

void BatchDialog::closeEvent(QCloseEvent* event) {
  if (SelectionBatchRunning()) {
    event->ignore();
    return;
  }
  Unload();
  event->accept();
}

void BatchDialog::reject() {
  if (SelectionBatchRunning()) return;
  Unload();
}

void RunBatchWindow(BatchDialog* window) {
  if (!window) return;
  // Deleting the window ends the loop through destroyed, and the QPointer then reads null.
  QPointer<BatchDialog> w(window);
  if (!w->IsUnloaded()) {
    QEventLoop loop;
    QObject::connect(w, &BatchDialog::Unloaded, &loop, &QEventLoop::quit);
    QObject::connect(w, &QObject::destroyed, &loop, &QEventLoop::quit);
    w->setWindowModality(Qt::WindowModal);
    w->show();
    // A window that unloaded while being shown has already emitted Unloaded, so the loop would
    // never be told to quit.
    if (!w->IsUnloaded()) loop.exec();
  }
  // Null when the window was already destroyed; deleting null does nothing.
  delete w.data();
}
