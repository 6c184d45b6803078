// The trace viewer: one window that shows the trace lines of the tag editor.
#include <QApplication>
#include <memory>

#include "platform/dialogs.h"
#include "traceviewer/ProtoKvInfo.h"
#include "traceviewer/QtDialogs.h"
#include "traceviewer/UAbout.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("OrvelleReport"));
  ViewerDialogHandler dialogHandler;
  platform::setDialogHandler(&dialogHandler);

  int result;
  {
    TFormKvReport form;
    std::unique_ptr<TAboutBox> aboutBox(AboutBox = new TAboutBox);
    form.show();
    result = QApplication::exec();
    AboutBox = nullptr;
  }
  platform::setDialogHandler(nullptr);
  return result;
}
