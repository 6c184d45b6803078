// Joins the folder tree's rename to the main window: a rename of the listed
// folder, one above it, or one that holds listed files asks "Save changes?"
// first and lists the folder again.
#include "mainwindow/FolderTree.h"
#include "mainwindow/frmMain.h"
#include "tagmodel/MP3.h"
#include "tagmodel/MP3s.h"

namespace {

void folderRenamed(frmMain& f, const QString& path, const QString& newName, bool& cancel) {
  FolderRenameHost host;
  host.confirmSave = [&f] { return f.QuerySaveChanges(); };
  host.regather = [&f](const QString& current) { f.TreeView_FolderSelected(current); };
  host.listsFilesIn = [](const QString& folder) {
    for (MP3& m : MP3List()) {
      if (IsSameOrBelow(m.MP3File_FileName(), folder)) return true;
      const QString orig = m.MP3File_OrigFileName();
      if (!orig.isEmpty() && IsSameOrBelow(orig, folder)) return true;
    }
    return false;
  };
  QString newPath;
  cancel = !RenameFolder(path, newName, host, &newPath);
}

const bool registered = [] {
  MainParts().folderRenamed = folderRenamed;
  return true;
}();

}  // namespace
