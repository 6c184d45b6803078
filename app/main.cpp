// The program's entry point: the application object, the real dialogs, and the
// first windows the start procedure may open.
#include <QApplication>

#include "services/firstwindow.h"
#include "services/modBase.h"
#include "services/ui.h"
#include "services/vberror.h"

#ifdef ORVELLE_HAVE_MAINWINDOW
#include "mainwindow/frmMain.h"
#endif
#ifdef ORVELLE_HAVE_MASSUPDATE
#include "batch/frmMassUpdate.h"
#endif

namespace {

// Qt cannot carry an exception through its event loop: one that a window's
// handler let escape would end the program. It ends here instead, told to
// the user, and the program goes on.
class Application : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      tell(CauseOfCaughtException());
    }
    return false;
  }

 private:
  static void tell(const QString& cause) {
    const QString text = QStringLiteral("The command could not be completed.\r\rCause: ") + cause;
    try {
      ShowMsg(text, 16, QStringLiteral("Orvelle"));
    } catch (...) {
    }
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  Application app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Orvelle"));
  // Tests of the whole program answer every message box with its default
  // button (the prompt goes to stderr) instead of waiting for a person.
  if (qgetenv("ORVELLE_AUTO_ANSWER").isEmpty()) InstallQtDialogHandler();

  FirstWindows windows;
#ifdef ORVELLE_HAVE_MAINWINDOW
  windows.loadMainWindow = [] { frmMain::Load(); };
#endif
#ifdef ORVELLE_HAVE_MASSUPDATE
  windows.loadMassUpdate = [] { frmMassUpdate::Load(); };
#endif
  SetFirstWindows(std::move(windows));

  try {
    if (!Main()) return 0;
  } catch (const VBError&) {
    return 1;  // already reported to the user
  }
  return QApplication::exec();
}
