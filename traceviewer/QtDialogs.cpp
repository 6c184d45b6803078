/*
 * Shows message boxes, input boxes and file dialogs with Qt widgets, each parented to the active
 * window. A message box reads its icon, its buttons and its default button from bit fields of a
 * style number, and maps the button clicked back to a result code.
 */
#include "traceviewer/QtDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace {

// CR LF must go first: replacing lone CRs before it would turn each CR LF into two breaks.
QString withLineBreaks(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

}  // namespace

int ViewerDialogHandler::messageBox(const platform::MessageBoxRequest& request) {
  QMessageBox box(QApplication::activeWindow());
  box.setWindowTitle(request.title);
  box.setText(withLineBreaks(request.prompt));
  // The upper nibble picks the icon; for example 16, the style of the report window's error box,
  // gives the stop icon, and any other value gives none.
  switch (request.style & 0xF0) {
    case 16: box.setIcon(QMessageBox::Critical); break;
    case 32: box.setIcon(QMessageBox::Question); break;
    case 48: box.setIcon(QMessageBox::Warning); break;
    case 64: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  struct Button { QMessageBox::StandardButton button; int code; };
  QList<Button> buttons;
  // The lower nibble picks the button set; the order in each list sets the index that the
  // default-button bits refer to.
  switch (request.style & 0x0F) {
    case 1: buttons = {{QMessageBox::Ok, platform::kIdOk}, {QMessageBox::Cancel, platform::kIdCancel}}; break;
    case 3:
      buttons = {{QMessageBox::Yes, platform::kIdYes}, {QMessageBox::No, platform::kIdNo},
                 {QMessageBox::Cancel, platform::kIdCancel}};
      break;
    case 4: buttons = {{QMessageBox::Yes, platform::kIdYes}, {QMessageBox::No, platform::kIdNo}}; break;
    default: buttons = {{QMessageBox::Ok, platform::kIdOk}}; break;
  }
  QMessageBox::StandardButtons set;
  for (const Button& b : buttons) set |= b.button;
  box.setStandardButtons(set);
  // Bits 8 and 9 pick the default by position; for example 0x103 makes No the default of
  // Yes/No/Cancel. An index past the list leaves Qt's own default.
  const int defaultIndex = (request.style & 0x300) >> 8;
  if (defaultIndex < buttons.size()) box.setDefaultButton(buttons[defaultIndex].button);
  const int clicked = box.exec();
  for (const Button& b : buttons)
    if (b.button == clicked) return b.code;
  // A result matching no listed button counts as Cancel when there is a choice, and as OK for a
  // lone OK.
  return buttons.size() > 1 ? platform::kIdCancel : platform::kIdOk;
}

std::optional<QString> ViewerDialogHandler::inputBox(const platform::InputBoxRequest& request) {
  bool ok = false;
  const QString text = QInputDialog::getText(QApplication::activeWindow(), request.title,
                                             withLineBreaks(request.prompt), QLineEdit::Normal,
                                             request.defaultText, &ok);
  // No value tells a cancelled dialog apart from an accepted empty text.
  if (!ok) return std::nullopt;
  return text;
}

QString ViewerDialogHandler::fileDialog(const platform::FileDialogRequest& request) {
  QWidget* parent = QApplication::activeWindow();
  switch (request.kind) {
    case platform::FileDialogRequest::OpenFile: {
      // A typed name of a file that does not exist is accepted: the caller reports it.
      QFileDialog dialog(parent, request.title, request.startPath, request.filter);
      dialog.setAcceptMode(QFileDialog::AcceptOpen);
      dialog.setFileMode(QFileDialog::AnyFile);
      dialog.setOption(QFileDialog::ReadOnly, false);
      if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
      return dialog.selectedFiles().first();
    }
    case platform::FileDialogRequest::SaveFile:
      return QFileDialog::getSaveFileName(parent, request.title, request.startPath, request.filter, nullptr,
                                          QFileDialog::DontConfirmOverwrite);
    case platform::FileDialogRequest::Folder:
      return QFileDialog::getExistingDirectory(parent, request.title, request.startPath);
  }
  // A kind outside the three cases gives the same empty result as a cancelled dialog.
  return QString();
}
