// The trace viewer: one window that shows the trace lines of the tag editor.
#include <QApplication>
#include <QSocketNotifier>
#include <memory>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "platform/dialogs.h"
#include "traceviewer/ProtoKvInfo.h"
#include "traceviewer/UAbout.h"

namespace {

int signalPipe[2] = {-1, -1};

void onTerminate(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("OrvelleReport"));
  platform::installQtDialogHandler();

  // Ended by the session or a signal: close the window as the user would,
  // so the placement is kept and the channel's socket is removed. The
  // handlers are in place before the socket is: a signal that comes as soon
  // as a sender can see the viewer waits in the pipe for the window.
  const bool signalsCaught = ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0;
  if (signalsCaught) {
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
  }

  int result;
  {
    TFormKvReport form;
    std::unique_ptr<TAboutBox> aboutBox(AboutBox = new TAboutBox);

    std::unique_ptr<QSocketNotifier> notifier;
    if (signalsCaught) {
      notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
      QObject::connect(notifier.get(), &QSocketNotifier::activated, &form, [&form] {
        char buffer[16];
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        if (AboutBox && AboutBox->isVisible()) AboutBox->reject();
        form.close();
        QApplication::quit();
      });
    }

    form.show();
    result = QApplication::exec();
    AboutBox = nullptr;
  }
  platform::setDialogHandler(nullptr);
  return result;
}
