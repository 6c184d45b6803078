#pragma once
// What the main window needs of its folder tree: select a folder by path,
// re-read the folders, and three events. Any tree control that implements
// this can be plugged in (MainParts().createFolderTree); PlainFolderTree is
// the main window's own, a lazily filled tree of folders.
#include <QString>
#include <QWidget>
#include <functional>

class QTreeWidget;
class QTreeWidgetItem;

class TreeViewControl : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  // Selects the folder `path` (expanding its parents) and scrolls it into
  // view, without raising BeforeFolderChange or FolderSelected. False when
  // the folder cannot be shown.
  virtual bool SelectPath(const QString& path) = 0;
  // Full path of the selected folder ("" when none).
  virtual QString SelectedPath() const = 0;
  // Re-reads the folders shown, keeping the selected folder when it exists.
  virtual void RefreshTree() = 0;

  // The user is about to select another folder; cancel keeps the current one.
  std::function<void(const QString& path, bool& cancel)> BeforeFolderChange;
  // Another folder has become the selected folder.
  std::function<void(const QString& path)> FolderSelected;
  // The user finished editing a folder's name; cancel refuses the new name.
  std::function<void(const QString& path, const QString& newName, bool& cancel)> FolderRenamed;
};

class PlainFolderTree : public TreeViewControl {
  Q_OBJECT
 public:
  explicit PlainFolderTree(QWidget* parent = nullptr);
  bool SelectPath(const QString& path) override;
  QString SelectedPath() const override;
  void RefreshTree() override;

  QTreeWidget* Tree() const { return tree_; }

 private:
  QTreeWidgetItem* makeItem(QTreeWidgetItem* parent, const QString& path, const QString& name);
  void fill(QTreeWidgetItem* item);
  QTreeWidgetItem* child(QTreeWidgetItem* item, const QString& name);
  void onCurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);

  QTreeWidget* tree_;
  bool quiet_ = false;
};
