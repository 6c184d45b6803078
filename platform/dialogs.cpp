/*
 * Routes every message box, input box and file dialog through one global handler pointer.
 * dialogs() returns the installed handler, or a file-local quiet handler while none is installed.
 * The quiet handler prints each prompt to stderr and answers with defaultButton, which the Qt
 * handler also uses.
 */
#include "platform/dialogs.h"

#include <cstdio>

namespace platform {

namespace {
// Answers without a screen: the default button, cancel for everything else.
class QuietHandler : public DialogHandler {
 public:
  int messageBox(const MessageBoxRequest& r) override {
    std::fprintf(stderr, "[%s] %s\n", r.title.toLocal8Bit().constData(),
                 QString(r.prompt).replace(QLatin1Char('\r'), QLatin1Char('\n')).toLocal8Bit().constData());
    return defaultButton(r.style);
  }
  std::optional<QString> inputBox(const InputBoxRequest&) override { return std::nullopt; }
  QString fileDialog(const FileDialogRequest&) override { return QString(); }
};

QuietHandler quiet;
DialogHandler* current = nullptr;
}  // namespace

DialogHandler& dialogs() { return current ? *current : static_cast<DialogHandler&>(quiet); }

void setDialogHandler(DialogHandler* handler) { current = handler; }

int defaultButton(int style) {
  static const int sets[6][3] = {{kIdOk, kIdOk, kIdOk},         {kIdOk, kIdCancel, kIdCancel},
                                 {kIdAbort, kIdRetry, kIdIgnore}, {kIdYes, kIdNo, kIdCancel},
                                 {kIdYes, kIdNo, kIdNo},          {kIdRetry, kIdCancel, kIdCancel}};
  const int set = style & 0xF;
  // The low four bits pick the button set, 0x100 picks its second button and 0x200 its third, with
  // 0x200 winning when both are set; for example, style 0x103 gives set 3, column 1, kIdNo.
  const int which = (style & 0x200) ? 2 : (style & 0x100) ? 1 : 0;
  if (set > 5) return kIdOk;
  return sets[set][which];
}

}  // namespace platform
