#include "services/clsBrowse.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <tuple>

#include "platform/files.h"
#include "platform/dialogs.h"
#include "platform/pathbytes.h"

namespace {
// The dialog's instruction text above the tree and its status line below it.
constexpr const char* kInstruction = "Instruction";
constexpr const char* kStatus = "StatusText";

QLabel* dialogLabel(QWidget* dialog, const char* name) {
  return dialog ? dialog->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
}
}  // namespace

void clsBrowse::setStatusText(const QString& t) {
  statusText_ = t;
  if (!dialog_) {
    if (t.isEmpty()) options_ &= ~BIF_STATUSTEXT;
    else options_ |= BIF_STATUSTEXT;
  } else if (options_ & BIF_STATUSTEXT) {
    if (QLabel* status = dialogLabel(dialog_, kStatus)) status->setText(t);
  }
}

QString clsBrowse::Title() const {
  if (QLabel* label = dialogLabel(dialog_, kInstruction)) const_cast<clsBrowse*>(this)->title_ = label->text().left(512);
  return title_;
}

void clsBrowse::setTitle(const QString& t) {
  title_ = t;
  if (QLabel* label = dialogLabel(dialog_, kInstruction)) label->setText(t);
}

void clsBrowse::EnableOK(bool enabled) {
  if (!dialog_) return;
  for (QDialogButtonBox* box : dialog_->findChildren<QDialogButtonBox*>()) {
    for (QAbstractButton* b : box->buttons()) {
      if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) b->setEnabled(enabled);
    }
  }
}

// The instruction goes above everything the dialog shows, the status line
// (shown when the options ask for it) below; both are plain labels, found
// again by their names while the dialog is open.
void clsBrowse::buildDialogLabels() {
  if (!dialog_ || dialogLabel(dialog_, kInstruction)) return;
  auto* instruction = new QLabel(title_, dialog_);
  instruction->setObjectName(QString::fromLatin1(kInstruction));
  instruction->setWordWrap(true);
  auto* status = new QLabel(statusText_, dialog_);
  status->setObjectName(QString::fromLatin1(kStatus));
  status->setVisible(options_ & BIF_STATUSTEXT);
  auto* grid = qobject_cast<QGridLayout*>(dialog_->layout());
  if (!grid) {
    if (QLayout* l = dialog_->layout()) {
      l->addWidget(instruction);
      l->addWidget(status);
    }
    return;
  }
  // Every item moves down one row to make room for the instruction.
  std::vector<std::tuple<QLayoutItem*, int, int, int, int>> items;
  int lastRow = 0, columns = std::max(1, grid->columnCount());
  while (grid->count() > 0) {
    int r = 0, c = 0, rs = 1, cs = 1;
    grid->getItemPosition(0, &r, &c, &rs, &cs);
    lastRow = std::max(lastRow, r + rs);
    items.emplace_back(grid->takeAt(0), r, c, rs, cs);
  }
  for (auto& [item, r, c, rs, cs] : items) grid->addItem(item, r + 1, c, rs, cs);
  grid->addWidget(instruction, 0, 0, 1, columns);
  grid->addWidget(status, lastRow + 1, 0, 1, columns);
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

// After every notification of the dialog: the status text is sent again
// (whether or not the status line is shown) and a requested caption set.
void clsBrowse::applyToDialog() {
  if (!dialog_) return;
  if (QLabel* status = dialogLabel(dialog_, kStatus)) status->setText(statusText_);
  if (!userCaption_.isEmpty()) dialog_->setWindowTitle(userCaption_);
}

QString clsBrowse::BrowseForFolder() {
  platform::FileDialogRequest req;
  req.kind = platform::FileDialogRequest::Folder;
  req.title = userCaption_.isEmpty() ? title_ : userCaption_;
  req.startPath = StartFolderText(startPath_);
  req.owner = parent_.data();
  req.onInit = [this](QObject* dlg) {
    dialog_ = qobject_cast<QWidget*>(dlg);
    buildDialogLabels();
    Q_EMIT DialogInit();
    SetDialogPosition();
    applyToDialog();
  };
  req.onSelectionChanged = [this](const QString& p) {
    Q_EMIT SelectionChanged(platform::files::isDirectory(p) ? p : QString());
    applyToDialog();
  };
  QString chosen = platform::dialogs().fileDialog(req);
  dialog_ = nullptr;
  // Only a folder of the file system is a choice (BIF_RETURNONLYFSDIRS);
  // without that option any existing item is.
  if (!chosen.isEmpty()) {
    const bool folder = platform::files::isDirectory(chosen);
    const bool usable = (options_ & BIF_RETURNONLYFSDIRS) ? folder : folder || platform::files::isRegularFile(chosen);
    if (!usable) chosen.clear();
  }
  if (chosen.size() > 1 && chosen.endsWith(QLatin1Char('/'))) chosen.chop(1);
  if (!chosen.isEmpty())
    Q_EMIT PathSelected(chosen, platform::pathForDisplay(chosen.mid(chosen.lastIndexOf(QLatin1Char('/')) + 1)));
  else Q_EMIT DialogCancel();
  return chosen;
}
