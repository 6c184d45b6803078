#pragma once
// The folder tree of the main window: our own tree of folders over
// std::filesystem, filled lazily when a folder is expanded. Symbolic links to
// folders and hidden folders (name starting with ".") are not listed, so the
// tree never walks in circles. Everything happens synchronously, so selection
// and rename take effect when the handlers say.
//
// How frmMain uses it: FolderTree is a TreeViewControl and registers itself
// as MainParts().createFolderTree, so the main window builds it and sets its
// three handlers as for any tree. Its TreeView_FolderRenamed calls
//   QString np; cancel = !RenameFolder(path, newName, {confirmSave, regather}, &np);
// with confirmSave() asking "Save changes?" when something is unsaved (Yes
// saves; false for Cancel) and regather(newCurrent) running FileListRefresh
// for the renamed CurrentFolder. The rename on disk happens in RenameFolder;
// the tree afterwards only shows the new name.
#include <QString>
#include <QTreeWidget>

#include "mainwindow/TreeViewControl.h"
#include <functional>

// --- the rename, without widgets -------------------------------------------

enum class FolderNameCheck { Ok, Empty, WrongCharacter, Reserved };

// Trims blanks (spaces only) into `name` and checks it: the characters
// " CR LF | > < ? * : / \ and NUL are wrong; "." and ".." are reserved.
FolderNameCheck CheckFolderName(const QString& typed, QString* name);

// True when `path` is `folder` or lies below it.
bool IsSameOrBelow(const QString& path, const QString& folder);
// `path` with its leading `oldBase` replaced by `newBase`.
QString RebasePath(const QString& path, const QString& oldBase, const QString& newBase);

struct FolderRenameHost {
  // Asked when CurrentFolder is the renamed folder or lies below it, before
  // the rename: false refuses it (Cancel in "Save changes?").
  std::function<bool()> confirmSave;
  // Called after such a rename with the new CurrentFolder (already set).
  std::function<void(const QString& newCurrentFolder)> regather;
  // True when listed files lie in this folder although it is below
  // CurrentFolder (the subfolder view): their paths change with the rename,
  // so it is asked and gathered again like a rename of CurrentFolder.
  std::function<bool(const QString& folder)> listsFilesIn;
};

// Renames the folder `path` to the typed name on disk, never replacing an
// existing folder. Shows "Wrong character" or "Error during renaming" and
// returns false when refused; a root or an empty name is refused silently.
bool RenameFolder(const QString& path, const QString& typedName, const FolderRenameHost& host,
                  QString* newPath);

// --- the widget ------------------------------------------------------------

class FolderTreeWidget;

class FolderTree : public TreeViewControl {
  Q_OBJECT
 public:
  explicit FolderTree(QWidget* parent = nullptr);

  bool SelectPath(const QString& path) override;
  QString SelectedPath() const override;
  void RefreshTree() override;
  // Starts editing the selected folder's name.
  void StartRename();

  QTreeWidget* Tree() const;
  // Full path of an item.
  static QString ItemPath(const QTreeWidgetItem* item);
  // Editing a name ended: FolderRenamed decides; unless it cancels, the item
  // shows the name without surrounding blanks, and its path follows.
  void CommitRename(QTreeWidgetItem* item, const QString& typed);

 private:
  void fill(QTreeWidgetItem* item);
  void refreshItem(QTreeWidgetItem* item);
  QTreeWidgetItem* addFolder(QTreeWidgetItem* parent, const QString& name);
  void setItemPath(QTreeWidgetItem* item, const QString& path);
  void onCurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);

  FolderTreeWidget* tree_;
  bool quiet_ = false;
  // A rename under way: the editor may lose the focus meanwhile (the window
  // is disabled while the renamed folder is listed again), which ends the
  // edit a second time.
  bool committing_ = false;
};
