#include "services/ui.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "platform/dialogs.h"
#include "platform/placement.h"
#include "services/clsRegistry.h"
#include "services/modBase.h"
#include "services/vberror.h"

namespace {
QPointer<QWidget> mainWindow;
std::function<void(bool)> mainWindowEnabler;

QString dialogValue(QWidget* w, const char* edge) {
  return SettingPath(QStringLiteral("Settings\\Dialogs\\") + w->objectName() + QLatin1String(edge));
}
}  // namespace

void RegisterMainWindow(QWidget* window, std::function<void(bool)> setEnabled) {
  mainWindow = window;
  mainWindowEnabler = std::move(setEnabled);
}

QWidget* MainWindowWidget() { return mainWindow.data(); }

void SetMainWindowEnabled(bool enabled) {
  if (mainWindow && mainWindowEnabler) mainWindowEnabler(enabled);
}

void SetOwnerForm(QWidget* child, QWidget* owner) {
  if (!child || !owner || child == owner) return;
  const Qt::WindowFlags flags = child->windowFlags();
  const bool visible = child->isVisible();
  child->setParent(owner, flags | Qt::Window);
  if (visible) child->show();
}

void ShowWithoutActivating(QWidget* window) {
  if (!window) return;
  window->setAttribute(Qt::WA_ShowWithoutActivating);
  QPointer<QWidget> working = QApplication::activeWindow();
  const bool wasVisible = window->isVisible();
  window->show();
  window->raise();
  if (wasVisible || !working || working == window || !working->isVisible()) return;
  // Only the activation is let through here, no key or click of the user.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  if (working && working->isVisible() && QApplication::activeWindow() == window) {
    working->activateWindow();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
}

void SaveFormPos(QWidget* window) {
  // Windows store their position while they unload, also at exit: a store
  // that cannot be written says so and the window still closes.
  try {
    // The frame corner, as LoadFormPos applies it: the window reopens where it was.
    const QPoint corner = WindowCorner(window);
    clsRegistry reg;
    reg.setKey(dialogValue(window, "Top"));
    reg.setValue(QString::number(corner.y() * kTwipsPerPixel), 4);
    reg.setKey(dialogValue(window, "Left"));
    reg.setValue(QString::number(corner.x() * kTwipsPerPixel), 4);
  } catch (const VBError& e) {
    ShowSettingsWriteError(e.Description());
  } catch (const std::exception& e) {
    ShowSettingsWriteError(QString::fromLocal8Bit(e.what()));
  }
}

void ShowSettingsWriteError(const QString& cause) {
  Answer = ShowMsg(QStringLiteral("The settings could not be saved.") + QChar(13) + cause, 48,
                   QStringLiteral("Settings not saved"));
}

void LoadFormPos(QWidget* window) {
  // A value deleted by hand keeps the designed position instead of failing the load.
  QPoint corner = WindowCorner(window);
  bool okTop = false, okLeft = false;
  const int top = clsRegistry::GetOr(dialogValue(window, "Top"), QString()).toInt(&okTop);
  if (okTop) corner.setY(top / kTwipsPerPixel);
  const int left = clsRegistry::GetOr(dialogValue(window, "Left"), QString()).toInt(&okLeft);
  if (okLeft) corner.setX(left / kTwipsPerPixel);
  // A value edited by hand never puts the window out of reach.
  PlaceWindowAt(window, corner);
}

void ShowHelp(const QString& filePath) {
  if (!QFileInfo(filePath).isFile()) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(filePath));
}

void InstallQtDialogHandler() { platform::installQtDialogHandler(); }
