#include "services/frmProgress.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "services/modBase.h"
#include "services/ui.h"

namespace {
QPointer<frmProgress> instance;

// Bars take int; byte counts of large files are scaled down.
int scaled(int64_t v, int64_t max) {
  if (max <= 0x7FFFFFFF) return int(v);
  return int(v / (max / 0x7FFFFFFF + 1));
}
}  // namespace

frmProgress::frmProgress(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("frmProgress"));
  setWindowTitle(QStringLiteral("Process running ..."));
  setWindowFlag(Qt::WindowCloseButtonHint, false);
  auto* lay = new QVBoxLayout(this);
  Label0 = new QLabel(QStringLiteral("Total process progress"), this);
  Label0->setObjectName(QStringLiteral("Label0"));
  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  Label1 = new QLabel(QStringLiteral("Process progress on current file"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  WriteBar = new QProgressBar(this);
  WriteBar->setObjectName(QStringLiteral("WriteBar"));
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  lay->addWidget(Label0);
  lay->addWidget(ProgressBar);
  lay->addWidget(Label1);
  lay->addWidget(WriteBar);
  lay->addWidget(btnCancel, 0, Qt::AlignRight);
  resize(420, 170);
  total_.bar = ProgressBar;
  write_.bar = WriteBar;
  clock_.start();
  catchUp_.setSingleShot(true);
  connect(&catchUp_, &QTimer::timeout, this, &frmProgress::showHeld);
  connect(btnCancel, &QPushButton::clicked, this, &frmProgress::btnCancel_Click);
}

frmProgress::~frmProgress() {
  if (ActiveProgress() == this) SetActiveProgress(nullptr);
}

frmProgress* frmProgress::Load(QWidget* owner) {
  if (instance) return instance;
  if (!owner) owner = MainWindowWidget();
  instance = new frmProgress(owner);
  SetActiveProgress(instance);
  SetMainWindowEnabled(false);
  instance->setModal(false);
  // The bars come and go with every folder chosen in the tree: the keyboard
  // stays with the window the user works in.
  ShowWithoutActivating(instance);
  return instance;
}

void frmProgress::Unload() {
  if (!instance) return;
  instance->unloading_ = true;
  SetActiveProgress(nullptr);
  instance->close();
  delete instance.data();
  SetMainWindowEnabled(true);
}

frmProgress* frmProgress::Instance() { return instance.data(); }

void frmProgress::btnCancel_Click() { CancelProcess = true; }

void frmProgress::closeEvent(QCloseEvent* event) {
  if (unloading_) event->accept();
  else event->ignore();
}

void frmProgress::reject() {
  if (unloading_) QDialog::reject();
}

void frmProgress::SetCaption(const QString& caption) { setWindowTitle(caption); }

// A bar draws itself at once on every change of its value, and callers
// report per file: a value is shown when it differs from the one shown, at
// most ten times a second over both bars. One that comes sooner is held and
// shown when its tenth of a second is over, unless a later one replaced it;
// 0 and the end are shown at once, so that the bar reaches them.
void frmProgress::showValue(Held& held, int64_t value, int64_t max) {
  const int v = scaled(std::clamp<int64_t>(value, 0, std::max<int64_t>(max, 0)), max);
  if (v == held.bar->value()) {
    held.value = -1;
    return;
  }
  const qint64 now = clock_.elapsed();
  const qint64 wait = lastShownMs_ + kShowProgressEveryMs - now;
  if (v != 0 && v != held.bar->maximum() && wait > 0) {
    held.value = v;
    if (!catchUp_.isActive()) catchUp_.start(int(wait));
    return;
  }
  held.value = -1;
  lastShownMs_ = now;
  held.bar->setValue(v);
}

void frmProgress::showHeld() {
  // A value shown at once since the timer was set (its tenth was over
  // before the timer came) starts a tenth of its own: what is held waits
  // for it, or the bar would be drawn twice in a moment.
  const qint64 wait = lastShownMs_ + kShowProgressEveryMs - clock_.elapsed();
  if (wait > 0) {
    catchUp_.start(int(wait));
    return;
  }
  lastShownMs_ = clock_.elapsed();
  for (Held* held : {&total_, &write_}) {
    if (held->value >= 0) held->bar->setValue(held->value);
    held->value = -1;
  }
}

void frmProgress::SetTotalMax(int64_t max) {
  totalMax_ = max;
  total_.value = -1;
  ProgressBar->setMaximum(scaled(max, max));
}

void frmProgress::SetTotalValue(int64_t value) { showValue(total_, value, totalMax_); }

void frmProgress::SetWriteMax(int64_t max) {
  writeMax_ = max;
  write_.value = -1;
  WriteBar->setMaximum(scaled(max, max));
}

void frmProgress::SetWriteValue(int64_t value) { showValue(write_, value, writeMax_); }

void frmProgress::SetCancelEnabled(bool enabled) { btnCancel->setEnabled(enabled); }
