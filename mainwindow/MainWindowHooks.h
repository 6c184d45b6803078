#pragma once
// How windows and commands that live in other source files join the main
// window without the main window depending on them. Each registers itself at
// program start with a static registrar object in its own .cpp file, e.g.
//
//   static const MainHookRegistrar reg("submnuSearch_Click", [](frmMain& f) { ... });
//   static const FormOpenerRegistrar ed("frmID3V1", [] { ... show modally ... });
//
// A menu entry or toolbar button whose hook or window is not registered is
// disabled. (The main window's library is an object library, so registrars
// in any of its files always run.)
#include <QString>
#include <functional>

class frmMain;
class QWidget;
class TreeViewControl;

// --- Windows opened from the menus, toolbar, double-click and keys ----------
// Names are the windows' names: "frmID3V1", "frmID3V2", "frmID3V2Genre",
// "frmID3V1Multi", "frmID3V2Multi", "frmCaseConv", "frmTransfer",
// "frmTAG1ToFName", "frmFNameToTAG1", "frmTAG2ToFName", "frmFNameToTAG2",
// "frmMoveCopy". The opener shows the window modally, owned by the main
// window, and returns when it has closed.
using FormOpener = std::function<void()>;
void RegisterFormOpener(const QString& formName, FormOpener opener);
bool HasFormOpener(const QString& formName);
// False when no such window is registered.
bool OpenForm(const QString& formName);

struct FormOpenerRegistrar {
  FormOpenerRegistrar(const char* formName, FormOpener opener) {
    RegisterFormOpener(QString::fromLatin1(formName), std::move(opener));
  }
};

// --- Commands of the main window built in other files ----------------------
// Names: "submnuSearch_Click" (show the search window), "UnloadSearch" (the
// main window's closing unloads the search window), "MenuPlay", "MenuDelete",
// "submnuOptions_Click" (player options), "submnuCreateM3U_Click",
// "submnuCreateHTML_Click", "submnuAddDB_Click".
using MainHook = std::function<void(frmMain&)>;
void RegisterMainHook(const QString& name, MainHook hook);
bool HasMainHook(const QString& name);
bool RunMainHook(const QString& name, frmMain& form);

struct MainHookRegistrar {
  MainHookRegistrar(const char* name, MainHook hook) {
    RegisterMainHook(QString::fromLatin1(name), std::move(hook));
  }
};

// --- Handlers with arguments --------------------------------------------------
struct MainWindowParts {
  // Builds the folder tree control (parent: TreeViewContainer). Without one
  // the main window uses its plain folder tree.
  std::function<TreeViewControl*(QWidget* parent)> createFolderTree;
  // FileList_ColumnClick with the 1-based column (sorting).
  std::function<void(frmMain&, int column)> columnClick;
  // FileList_AfterLabelEdit (quick rename).
  std::function<void(frmMain&, bool& cancel, QString& newText)> afterLabelEdit;
  // TreeView_FolderRenamed: path of the folder, the new name, cancel switch.
  std::function<void(frmMain&, const QString& path, const QString& newName, bool& cancel)> folderRenamed;
};
MainWindowParts& MainParts();
