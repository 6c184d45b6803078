#pragma once
// Service procedures that need windows.
#include <QString>
#include <functional>

class QWidget;

// The main window registers itself here when it loads, so services can reach
// it without depending on it. `setEnabled` disables its menus, toolbars and
// central widget (never the QMainWindow itself, which would disable its dialogs).
void RegisterMainWindow(QWidget* window, std::function<void(bool)> setEnabled);
QWidget* MainWindowWidget();
void SetMainWindowEnabled(bool enabled);

// Makes `owner` the owning window of `child` (it stays in front of its owner).
void SetOwnerForm(QWidget* child, QWidget* owner);

// Shows `window` beside the work: the window the user works in stays active
// and keeps its keyboard focus. A platform that activates every window it
// shows is made to give the activation back at once.
void ShowWithoutActivating(QWidget* window);

// Dialog positions under Settings\Dialogs\<objectName>Top/Left, in twips (15 per pixel).
void SaveFormPos(QWidget* window);
// A store that cannot be written shows ShowSettingsWriteError and goes on.
// The message a failed settings write shows ("The settings could not be
// saved." and the cause), through ShowMsg.
void ShowSettingsWriteError(const QString& cause);
// A missing or unreadable value keeps the window's designed position. The
// place is the frame's corner (platform/placement.h), fitted into the
// screen's work area.
void LoadFormPos(QWidget* window);

// Opens the help file with the desktop's viewer; a missing file does nothing.
void ShowHelp(const QString& filePath);

// Installs the dialog handler that shows real Qt dialogs.
void InstallQtDialogHandler();

inline constexpr int kTwipsPerPixel = 15;
