// The dialog handler that shows real Qt dialogs, for both programs.
#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

#include "platform/dialogs.h"

namespace {

// Parents the dialog to the topmost open modal dialog, so a box raised from inside a dialog stacks
// above it; otherwise it uses the active window, which may be null.
QWidget* ownerWindow() {
  if (QWidget* w = QApplication::activeModalWidget()) return w;
  return QApplication::activeWindow();
}

class QtDialogHandler : public platform::DialogHandler {
 public:
  int messageBox(const platform::MessageBoxRequest& r) override {
    QMessageBox box(ownerWindow());
    box.setWindowTitle(r.title);
    QString text = r.prompt;
    // CR LF is replaced before a lone CR, else each CR LF would become two line breaks.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    box.setText(text);
    // Bits 0x70 hold the icon; any value other than 16, 32, 48 or 64 leaves the box without one.
    switch (r.style & 0x70) {
      case 16: box.setIcon(QMessageBox::Critical); break;
      case 32: box.setIcon(QMessageBox::Question); break;
      case 48: box.setIcon(QMessageBox::Warning); break;
      case 64: box.setIcon(QMessageBox::Information); break;
      default: break;
    }
    struct B { QMessageBox::StandardButton qt; int id; };
    QList<B> set;
    // Sets 1 to 5 list the same buttons, in the same order, as defaultButton's table; any other
    // set, including 0, shows a lone OK.
    switch (r.style & 0xF) {
      case 1: set = {{QMessageBox::Ok, platform::kIdOk}, {QMessageBox::Cancel, platform::kIdCancel}}; break;
      case 2: set = {{QMessageBox::Abort, platform::kIdAbort}, {QMessageBox::Retry, platform::kIdRetry}, {QMessageBox::Ignore, platform::kIdIgnore}}; break;
      case 3: set = {{QMessageBox::Yes, platform::kIdYes}, {QMessageBox::No, platform::kIdNo}, {QMessageBox::Cancel, platform::kIdCancel}}; break;
      case 4: set = {{QMessageBox::Yes, platform::kIdYes}, {QMessageBox::No, platform::kIdNo}}; break;
      case 5: set = {{QMessageBox::Retry, platform::kIdRetry}, {QMessageBox::Cancel, platform::kIdCancel}}; break;
      default: set = {{QMessageBox::Ok, platform::kIdOk}}; break;
    }
    QMessageBox::StandardButtons buttons;
    for (const B& b : set) buttons |= b.qt;
    box.setStandardButtons(buttons);
    // The shared defaultButton picks the default, so this handler and the quiet one agree on the
    // answer for the same style.
    const int def = platform::defaultButton(r.style);
    for (const B& b : set)
      if (b.id == def) box.setDefaultButton(b.qt);
    // exec returns the value of the StandardButton pressed, which is mapped back to its
    // Windows-style id.
    const int pressed = box.exec();
    for (const B& b : set)
      if (b.qt == pressed) return b.id;
    // Closed by its close box: Cancel where there is one, else the default.
    for (const B& b : set)
      if (b.id == platform::kIdCancel) return b.id;
    return def;
  }

  std::optional<QString> inputBox(const platform::InputBoxRequest& r) override {
    bool ok = false;
    const QString text = QInputDialog::getText(ownerWindow(), r.title, r.prompt, QLineEdit::Normal, r.defaultText, &ok);
    if (!ok) return std::nullopt;
    return text;
  }

  QString fileDialog(const platform::FileDialogRequest& r) override {
    // An owner that is not a widget casts to null and falls back to ownerWindow.
    QWidget* owner = qobject_cast<QWidget*>(r.owner);
    QFileDialog dlg(owner ? owner : ownerWindow(), r.title, r.startPath, r.filter);
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    switch (r.kind) {
      case platform::FileDialogRequest::OpenFile:
        // A typed name that does not exist may be wanted: the caller reports it.
        dlg.setFileMode(r.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        break;
      case platform::FileDialogRequest::SaveFile:
        dlg.setFileMode(QFileDialog::AnyFile);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setOption(QFileDialog::DontConfirmOverwrite, !r.confirmOverwrite);
        break;
      case platform::FileDialogRequest::Folder:
        dlg.setFileMode(QFileDialog::Directory);
        dlg.setOption(QFileDialog::ShowDirsOnly, true);
        break;
    }
    if (r.onSelectionChanged)
      QObject::connect(&dlg, &QFileDialog::currentChanged, &dlg, [&](const QString& p) { r.onSelectionChanged(p); });
    if (r.onInit) r.onInit(&dlg);
    // A rejected or closed dialog gives an empty string, as does an accepted one with nothing
    // selected.
    if (dlg.exec() != QDialog::Accepted) return QString();
    const QStringList files = dlg.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
  }
};

// One static instance; installQtDialogHandler only points the global handler at it, so it is never
// deleted.
QtDialogHandler handler;

}  // namespace

void platform::installQtDialogHandler() { platform::setDialogHandler(&handler); }
