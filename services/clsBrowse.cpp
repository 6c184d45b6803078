#include "services/clsBrowse.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>

#include "platform/dialogs.h"

void clsBrowse::setStatusText(const QString& t) {
  statusText_ = t;
  if (!dialog_) {
    if (t.isEmpty()) options_ &= ~BIF_STATUSTEXT;
    else options_ |= BIF_STATUSTEXT;
  }
}

QString clsBrowse::Title() const { return title_; }

void clsBrowse::setTitle(const QString& t) {
  title_ = t;
  if (auto* dlg = qobject_cast<QFileDialog*>(dialog_.data())) dlg->setLabelText(QFileDialog::LookIn, t);
}

QString clsBrowse::Caption() const {
  if (dialog_) const_cast<clsBrowse*>(this)->caption_ = dialog_->windowTitle();
  return caption_;
}

void clsBrowse::setCaption(const QString& c) {
  caption_ = c;
  userCaption_ = c;
  if (dialog_) dialog_->setWindowTitle(c);
}

int clsBrowse::x() const {
  if (dialog_) x_ = dialog_->x();
  return x_;
}

int clsBrowse::y() const {
  if (dialog_) y_ = dialog_->y();
  return y_;
}

void clsBrowse::setX(int v) {
  x_ = v;
  SetDialogPosition();
}

void clsBrowse::setY(int v) {
  y_ = v;
  SetDialogPosition();
}

void clsBrowse::SetDialogPosition() {
  if (!dialog_) return;
  QPoint p = dialog_->pos();
  if (x_ > -1) p.setX(x_);
  if (y_ > -1) p.setY(y_);
  dialog_->move(p);
}

QString clsBrowse::StartFolderText(const QString& startPath) {
  QString s = startPath;
  if (s.endsWith(QLatin1Char('/')) && s.size() > 1) s.chop(1);
  if (s.isEmpty()) s = QStringLiteral("/");
  return s;
}

void clsBrowse::applyToDialog() {
  if (!dialog_) return;
  if (!userCaption_.isEmpty()) dialog_->setWindowTitle(userCaption_);
}

QString clsBrowse::BrowseForFolder() {
  platform::FileDialogRequest req;
  req.kind = platform::FileDialogRequest::Folder;
  req.title = userCaption_.isEmpty() ? title_ : userCaption_;
  req.startPath = StartFolderText(startPath_);
  req.onInit = [this](QObject* dlg) {
    dialog_ = qobject_cast<QWidget*>(dlg);
    Q_EMIT DialogInit();
    SetDialogPosition();
    applyToDialog();
  };
  req.onSelectionChanged = [this](const QString& p) {
    Q_EMIT SelectionChanged(QFileInfo(p).isDir() ? p : QString());
    applyToDialog();
  };
  QString chosen = platform::dialogs().fileDialog(req);
  dialog_ = nullptr;
  if (!chosen.isEmpty() && !QFileInfo(chosen).isDir()) chosen.clear();
  if (chosen.size() > 1 && chosen.endsWith(QLatin1Char('/'))) chosen.chop(1);
  if (!chosen.isEmpty()) Q_EMIT PathSelected(chosen, QFileInfo(chosen).fileName());
  else Q_EMIT DialogCancel();
  return chosen;
}
