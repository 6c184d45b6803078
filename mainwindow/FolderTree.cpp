#include "mainwindow/FolderTree.h"

#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScopeGuard>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "mainwindow/MainWindowHooks.h"
#include "platform/files.h"
#include "platform/pathbytes.h"
#include "mainwindow/ListRows.h"
#include "services/modBase.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kFilledRole = Qt::UserRole + 1;

// The folder's own name as it is on disk (the item's text shows it for reading).
QString nameOf(const QTreeWidgetItem* item) {
  const QString path = item ? item->data(0, kPathRole).toString() : QString();
  return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString parentOf(const QString& path) {
  const int slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash <= 0) return QStringLiteral("/");
  return path.left(slash);
}

class RenameDelegate : public QStyledItemDelegate {
 public:
  RenameDelegate(FolderTree* owner, FolderTreeWidget* tree);
  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  FolderTree* owner_;
  FolderTreeWidget* tree_;
};

}  // namespace

class FolderTreeWidget : public QTreeWidget {
 public:
  using QTreeWidget::QTreeWidget;
  QTreeWidgetItem* ItemAt(const QModelIndex& index) const { return itemFromIndex(index); }

 protected:
  // An arrow key selects the new current folder by the rectangle of its row.
  // A deep folder's row is indented beyond the tree's column, its text cut
  // to nothing: no row lies in that rectangle, and the view would clear the
  // selection and the current folder with it, so that the next key started
  // again at "/". The tree selects one folder, the current one: that one it
  // selects.
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override {
    const QRect r = rect.normalized();
    const QModelIndex current = currentIndex();
    if (current.isValid() && (command & QItemSelectionModel::Select) && !indexAt(r.topLeft()).isValid() &&
        !indexAt(r.bottomRight()).isValid()) {
      selectionModel()->select(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      return;
    }
    QTreeWidget::setSelection(rect, command);
  }
};

namespace {

RenameDelegate::RenameDelegate(FolderTree* owner, FolderTreeWidget* tree)
    : QStyledItemDelegate(tree), owner_(owner), tree_(tree) {}

void RenameDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
  auto* line = qobject_cast<QLineEdit*>(editor);
  QTreeWidgetItem* item = tree_->ItemAt(index);
  if (line && item && line->text() != item->text(0)) owner_->CommitRename(item, line->text());
}

// Editing a name ends with Enter (rename), Escape (keep) or the focus going
// elsewhere (rename). A key the line does not use would reach the tree,
// which would move to another folder and so end the edit with a rename on
// disk: the arrow keys move the caret instead (Up and Down as Left and
// Right), the page keys do nothing, and Tab ends the edit as Enter does.
bool RenameDelegate::eventFilter(QObject* object, QEvent* event) {
  auto* line = qobject_cast<QLineEdit*>(object);
  if (!line || event->type() != QEvent::KeyPress) return QStyledItemDelegate::eventFilter(object, event);
  auto* key = static_cast<QKeyEvent*>(event);
  switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
      QKeyEvent sideways(QEvent::KeyPress, key->key() == Qt::Key_Up ? Qt::Key_Left : Qt::Key_Right,
                         key->modifiers(), QString(), key->isAutoRepeat(), ushort(key->count()));
      static_cast<QObject*>(line)->event(&sideways);
      return true;
    }
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
      // Straight to the line (past this filter), and no further than the line.
      static_cast<QObject*>(line)->event(event);
      return true;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      Q_EMIT commitData(line);
      Q_EMIT closeEditor(line, QAbstractItemDelegate::NoHint);
      return true;
    default:
      return QStyledItemDelegate::eventFilter(object, event);
  }
}

// The main window builds this tree instead of its plain one.
const bool registered = [] {
  MainParts().createFolderTree = [](QWidget* parent) -> TreeViewControl* { return new FolderTree(parent); };
  return true;
}();

}  // namespace

FolderNameCheck CheckFolderName(const QString& typed, QString* name) {
  QString n = typed;
  while (n.startsWith(QLatin1Char(' '))) n.remove(0, 1);
  while (n.endsWith(QLatin1Char(' '))) n.chop(1);
  if (name) *name = n;
  static const QString kWrong = QStringLiteral("\"\r\n|><?*:/\\") + QChar(0);
  for (const QChar c : n)
    if (kWrong.contains(c)) return FolderNameCheck::WrongCharacter;
  if (n.isEmpty()) return FolderNameCheck::Empty;
  if (n == QLatin1String(".") || n == QLatin1String("..")) return FolderNameCheck::Reserved;
  return FolderNameCheck::Ok;
}

bool IsSameOrBelow(const QString& path, const QString& folder) {
  if (path == folder) return true;
  const QString base = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
  return path.startsWith(base);
}

QString RebasePath(const QString& path, const QString& oldBase, const QString& newBase) {
  if (!IsSameOrBelow(path, oldBase)) return path;
  return newBase + path.mid(oldBase.size());
}

bool RenameFolder(const QString& path, const QString& typedName, const FolderRenameHost& host,
                  QString* newPath) {
  QString name;
  const FolderNameCheck check = CheckFolderName(typedName, &name);
  if (check == FolderNameCheck::WrongCharacter) {
    Answer = ShowMsg(QStringLiteral("There is a charcter [\\/:*?<>|] within the name,") + QChar(13) +
                         QStringLiteral("which is not allowed to be used in foldernames."),
                     16, QStringLiteral("Wrong character"));
    return false;
  }
  if (check == FolderNameCheck::Empty || path.isEmpty() || path == QLatin1String("/")) return false;
  const QString target = JoinPath(parentOf(path), name);
  if (target == path) {  // only blanks were added
    if (newPath) *newPath = path;
    return true;
  }
  const QString crlf = QStringLiteral("\r\n");
  auto failed = [&] {
    Answer = ShowMsg(QStringLiteral("Folder could not be renamed. Please ensure that it is not in use,") + crlf +
                         QStringLiteral("e. g. by a MP3-File from this folder that is played,") + crlf +
                         QStringLiteral("or an other folder of the same name exists."),
                     48, QStringLiteral("Error during renaming"));
    return false;
  };
  if (check == FolderNameCheck::Reserved) return failed();

  // Known failures are reported before anyone is asked to save; the rename
  // itself still refuses a name that appears in the meantime.
  if (!platform::files::isDirectory(path) || platform::files::isSymlink(path)) return failed();
  std::error_code taken;
  // Where names have no case, the folder's own name in another case finds
  // the folder itself: that is no other folder of the same name.
  if (fs::symlink_status(platform::fsPath(target), taken).type() != fs::file_type::not_found &&
      !platform::files::isOwnNameInOtherCase(platform::pathToBytes(path), platform::pathToBytes(target)))
    return failed();

  const bool listed = (!CurrentFolder.isEmpty() && IsSameOrBelow(CurrentFolder, path)) ||
                      (host.listsFilesIn && host.listsFilesIn(path));
  // Unsaved changes refer to files under the old path: save them first.
  if (listed && host.confirmSave && !host.confirmSave()) return false;
  if (const int e = platform::files::renameNoReplace(path, target)) {
    if (e != platform::files::kNoSafeRename) return failed();
    Answer = ShowMsg(QStringLiteral("Folder could not be renamed: this file system cannot rename folders safely."),
                     48, QStringLiteral("Error during renaming"));
    return false;
  }
  if (newPath) *newPath = target;
  if (listed) {
    CurrentFolder = RebasePath(CurrentFolder, path, target);
    if (host.regather) host.regather(CurrentFolder);
  }
  return true;
}

FolderTree::FolderTree(QWidget* parent) : TreeViewControl(parent), tree_(new FolderTreeWidget(this)) {
  setObjectName(QStringLiteral("TreeView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tree_);
  setFocusProxy(tree_);
  tree_->setColumnCount(1);
  tree_->header()->hide();
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  tree_->setItemDelegate(new RenameDelegate(this, tree_));
  auto* root = new QTreeWidgetItem(tree_, QStringList{QStringLiteral("/")});
  root->setData(0, kPathRole, QStringLiteral("/"));
  root->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  root->setFlags(root->flags() & ~Qt::ItemIsEditable);
  connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { fill(item); });
  connect(tree_, &QTreeWidget::currentItemChanged, this, &FolderTree::onCurrentChanged);
}

QTreeWidget* FolderTree::Tree() const { return tree_; }

QString FolderTree::ItemPath(const QTreeWidgetItem* item) {
  return item ? item->data(0, kPathRole).toString() : QString();
}

QString FolderTree::SelectedPath() const { return ItemPath(tree_->currentItem()); }

QTreeWidgetItem* FolderTree::addFolder(QTreeWidgetItem* parent, const QString& name) {
  auto* item = new QTreeWidgetItem(parent, QStringList{platform::pathForDisplay(name)});
  item->setData(0, kPathRole, JoinPath(ItemPath(parent), name));
  item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  return item;
}

void FolderTree::fill(QTreeWidgetItem* item) {
  if (!item || item->data(0, kFilledRole).toBool()) return;
  item->setData(0, kFilledRole, true);
  for (const QString& name : SubfolderNames(ItemPath(item), false, true)) addFolder(item, name);
  item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

void FolderTree::refreshItem(QTreeWidgetItem* item) {
  if (!item->data(0, kFilledRole).toBool()) return;
  const QStringList now = SubfolderNames(ItemPath(item), false, true);
  // Drop vanished folders (a folder selected by path stays while it exists).
  for (int i = item->childCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* child = item->child(i);
    if (!now.contains(nameOf(child)) && !platform::files::isDirectory(ItemPath(child))) delete item->takeChild(i);
  }
  for (const QString& name : now) {
    bool have = false;
    for (int i = 0; i < item->childCount() && !have; ++i) have = nameOf(item->child(i)) == name;
    if (!have) {
      // Keep the sorted order: insert before the first child that sorts after it.
      QTreeWidgetItem* added = addFolder(item, name);
      item->removeChild(added);
      int at = 0;
      while (at < item->childCount() && nameOf(item->child(at)).compare(name, Qt::CaseInsensitive) < 0) ++at;
      item->insertChild(at, added);
    }
  }
  for (int i = 0; i < item->childCount(); ++i) refreshItem(item->child(i));
}

void FolderTree::RefreshTree() {
  quiet_ = true;
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) refreshItem(tree_->topLevelItem(i));
  quiet_ = false;
}

bool FolderTree::SelectPath(const QString& path) {
  if (path.isEmpty() || !path.startsWith(QLatin1Char('/')) || !platform::files::isDirectory(path)) return false;
  QTreeWidgetItem* item = tree_->topLevelItem(0);
  const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  quiet_ = true;
  for (const QString& part : parts) {
    fill(item);
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < item->childCount() && !next; ++i)
      if (nameOf(item->child(i)) == part) next = item->child(i);
    // A hidden or linked folder on the way is shown because it was asked for.
    if (!next) next = addFolder(item, part);
    item->setExpanded(true);
    item = next;
  }
  tree_->setCurrentItem(item);
  tree_->scrollToItem(item);
  quiet_ = false;
  return true;
}

void FolderTree::StartRename() {
  if (QTreeWidgetItem* item = tree_->currentItem(); item && item != tree_->topLevelItem(0)) tree_->editItem(item, 0);
}

void FolderTree::setItemPath(QTreeWidgetItem* item, const QString& path) {
  const QString old = ItemPath(item);
  item->setData(0, kPathRole, path);
  for (int i = 0; i < item->childCount(); ++i)
    setItemPath(item->child(i), RebasePath(ItemPath(item->child(i)), old, path));
}

void FolderTree::CommitRename(QTreeWidgetItem* item, const QString& typed) {
  if (!item || !FolderRenamed || committing_) return;
  committing_ = true;
  const auto done = qScopeGuard([this] { committing_ = false; });
  bool cancel = false;
  FolderRenamed(ItemPath(item), typed, cancel);
  if (cancel) return;
  QString name;
  if (CheckFolderName(typed, &name) != FolderNameCheck::Ok || name == nameOf(item)) return;
  item->setText(0, platform::pathForDisplay(name));
  setItemPath(item, JoinPath(parentOf(ItemPath(item)), name));
}

void FolderTree::onCurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
  if (quiet_ || !current) return;
  bool cancel = false;
  const QString path = ItemPath(current);
  if (BeforeFolderChange) BeforeFolderChange(path, cancel);
  if (path.isEmpty()) cancel = true;
  if (cancel) {
    quiet_ = true;
    tree_->setCurrentItem(previous);
    quiet_ = false;
    return;
  }
  if (FolderSelected) FolderSelected(path);
}
