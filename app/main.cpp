// The program's entry point: the application object, the real dialogs, and the
// first windows the start procedure may open.
#include <QApplication>

#include "services/firstwindow.h"
#include "services/ui.h"
#include "services/vberror.h"

#ifdef ORVELLE_HAVE_MAINWINDOW
#include "mainwindow/frmMain.h"
#endif
#ifdef ORVELLE_HAVE_MASSUPDATE
#include "batch/frmMassUpdate.h"
#endif

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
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
