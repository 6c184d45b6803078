// The start procedure.
#include <QCoreApplication>
#include <QLabel>

#include "platform/registry.h"
#include "services/clsCommandLine.h"
#include "services/firstwindow.h"
#include "services/frmWelcome.h"
#include "platform/process.h"
#include "services/modBase.h"
#include "services/modReport.h"
#include "services/startup.h"
#include "services/vberror.h"

namespace {
FirstWindows firstWindows;
}

void SetFirstWindows(FirstWindows windows) { firstWindows = std::move(windows); }

bool Main() {
  // A damaged settings file is kept aside; the user hears of it once.
  platform::reg::setDamageReporter([](const QString& msg) {
    SendReport(msg);
    ShowMsg(msg, 48, QStringLiteral("Settings"));
  });
  try {
    frmWelcome* splash = frmWelcome::Load();
    splash->show();
    splash->Version->setText(frmWelcome::VersionText());
    splash->Status->setText(QStringLiteral("Getting parameters and settings"));
    QCoreApplication::processEvents();

    PrepareSettingsAndTables();

    SendReport(QStringLiteral("modBase.main: Checking Command Line"));
    // Paths on the command line keep their bytes.
    QStringList args = platform::process::programArguments();
    if (!args.isEmpty()) args.removeFirst();
    CmdLine().Resolve(args);

    if (!CmdLine().DataFilePath().isEmpty()) {
      frmWelcome::Unload();
      if (!firstWindows.loadMassUpdate) return false;
      firstWindows.loadMassUpdate();
      return true;
    }
    SendReport(QStringLiteral("modBase.main: Loading Form"));
    if (!firstWindows.loadMainWindow) {
      frmWelcome::Unload();
      return false;
    }
    firstWindows.loadMainWindow();
    // The main window unloads the splash; make sure it is gone either way.
    frmWelcome::Unload();
    return true;
  } catch (const VBError& e) {
    frmWelcome::Unload();
    ShowMsg(e.Description() + QStringLiteral(" (") + e.Source() + QStringLiteral(")"), 16,
            QStringLiteral("Orvelle"));
    throw;
  }
}
