// Joins the folder tree's rename to the main window: a rename of the listed
// folder (or one above it) asks "Save changes?" first and lists it again.
#include "mainwindow/FolderTree.h"
#include "mainwindow/frmMain.h"

namespace {

void folderRenamed(frmMain& f, const QString& path, const QString& newName, bool& cancel) {
  FolderRenameHost host;
  host.confirmSave = [&f] { return f.QuerySaveChanges(); };
  host.regather = [&f](const QString& current) { f.TreeView_FolderSelected(current); };
  QString newPath;
  cancel = !RenameFolder(path, newName, host, &newPath);
}

const bool registered = [] {
  MainParts().folderRenamed = folderRenamed;
  return true;
}();

}  // namespace
