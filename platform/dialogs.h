#pragma once
// The one seam through which message boxes, input boxes and file dialogs go.
// The program installs a handler that shows real dialogs; tests install one
// that answers from a script. Nothing here includes a widget header.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QObject;

namespace platform {

// Windows button codes.
enum MsgResult : int { kIdOk = 1, kIdCancel = 2, kIdAbort = 3, kIdRetry = 4, kIdIgnore = 5, kIdYes = 6, kIdNo = 7 };

struct MessageBoxRequest {
  QString prompt;  // lines may break with CR or CR LF
  int style = 0;   // buttons (0 OK, 1 OK/Cancel, 3 Yes/No/Cancel, 4 Yes/No) + icon (16,32,48,64) + default (256,512)
  QString title;
};

struct InputBoxRequest {
  QString prompt;
  QString title;
  QString defaultText;
};

struct FileDialogRequest {
  enum Kind { OpenFile, SaveFile, Folder } kind = OpenFile;
  QString title;
  QString startPath;   // folder or file to start at
  QString filter;      // "Programs (*)" style, may be empty
  bool mustExist = true;         // OpenFile: only an existing file may be chosen
  bool confirmOverwrite = true;  // SaveFile: ask before naming an existing file
  // The window the dialog is modal to (a QWidget); nullptr: the active window.
  QObject* owner = nullptr;
  // For Folder: optional observer the real dialog reports to (the folder picker).
  std::function<void(QObject* dialog)> onInit;
  std::function<void(const QString& path)> onSelectionChanged;
};

class DialogHandler {
 public:
  virtual ~DialogHandler() = default;
  virtual int messageBox(const MessageBoxRequest& request) = 0;
  // nullopt when cancelled.
  virtual std::optional<QString> inputBox(const InputBoxRequest& request) = 0;
  // "" when cancelled.
  virtual QString fileDialog(const FileDialogRequest& request) = 0;
};

// The installed handler. Before one is installed, a quiet handler answers
// every message box with its default button, cancels input boxes and dialogs,
// and writes each prompt to stderr.
DialogHandler& dialogs();
// Installs `handler` (not owned); nullptr restores the quiet handler.
void setDialogHandler(DialogHandler* handler);

// The button a style selects by default (1st, 2nd or 3rd of its set).
int defaultButton(int style);

// Installs the handler that shows real Qt dialogs (needs the widgets library,
// orvelle_platform_ui).
void installQtDialogHandler();

}  // namespace platform
