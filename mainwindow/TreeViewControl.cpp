/*
 * Shows a folder tree that is read on demand. Each item keeps its full path in kPathRole and, in
 * kFilledRole, whether its subfolders have been read. fill reads them once, when the item is
 * expanded or when child looks a name up in it. SelectPath walks down from the root item "/" one
 * path part at a time. RefreshTree rebuilds the tree from the root and selects the old folder
 * again, or its nearest existing parent. quiet_ stops selection changes made by the code from
 * reaching BeforeFolderChange and FolderSelected.
 */
#include "mainwindow/TreeViewControl.h"

#include <QApplication>
#include <QHeaderView>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "mainwindow/ListRows.h"
#include "platform/pathbytes.h"

namespace fs = std::filesystem;

namespace {
constexpr int kPathRole = Qt::UserRole;
constexpr int kFilledRole = Qt::UserRole + 1;
}  // namespace

PlainFolderTree::PlainFolderTree(QWidget* parent) : TreeViewControl(parent), tree_(new QTreeWidget(this)) {
  setObjectName(QStringLiteral("TreeView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tree_);
  tree_->setHeaderHidden(true);
  tree_->setColumnCount(1);
  tree_->setUniformRowHeights(true);
  tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  tree_->header()->setStretchLastSection(false);
  connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { fill(item); });
  connect(tree_, &QTreeWidget::currentItemChanged, this, &PlainFolderTree::onCurrentChanged);
  // Builds the root and its first level at once, so SelectPath has something to walk before any
  // expand.
  RefreshTree();
}

QTreeWidgetItem* PlainFolderTree::makeItem(QTreeWidgetItem* parent, const QString& path, const QString& name) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
  item->setText(0, platform::pathForDisplay(name));
  item->setData(0, kPathRole, path);
  item->setData(0, kFilledRole, false);
  item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
  // New items show an expander before their subfolders are read; fill hides it when none are
  // found.
  item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  return item;
}

void PlainFolderTree::fill(QTreeWidgetItem* item) {
  // Marked as filled before the read, so a later expand or lookup returns here instead of adding
  // the same items twice.
  if (item->data(0, kFilledRole).toBool()) return;
  item->setData(0, kFilledRole, true);
  const QString path = item->data(0, kPathRole).toString();
  const QStringList names = SubfolderNames(path, false, true);
  for (const QString& name : names) makeItem(item, JoinPath(path, name), name);
  if (names.isEmpty()) item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

// Matches children by their stored full path; returns nullptr when the name is no directory, which
// makes SelectPath fail.
QTreeWidgetItem* PlainFolderTree::child(QTreeWidgetItem* item, const QString& name) {
  fill(item);
  for (int i = 0; i < item->childCount(); ++i)
    if (item->child(i)->data(0, kPathRole).toString() == JoinPath(item->data(0, kPathRole).toString(), name))
      return item->child(i);
  // A hidden folder is shown when it lies on the way to a folder asked for.
  const QString path = JoinPath(item->data(0, kPathRole).toString(), name);
  std::error_code ec;
  // The error code makes a missing or unreadable path count as no directory instead of throwing.
  if (!fs::is_directory(platform::fsPath(path), ec)) return nullptr;
  QTreeWidgetItem* added = makeItem(item, path, name);
  return added;
}

bool PlainFolderTree::SelectPath(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  if (!p.startsWith(QLatin1Char('/')) || tree_->topLevelItemCount() == 0) return false;
  QTreeWidgetItem* item = tree_->topLevelItem(0);
  const QStringList parts = p.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  for (const QString& part : parts) {
    QTreeWidgetItem* next = child(item, part);
    if (!next) return false;
    // A part that is not found returns false and leaves the parents expanded so far as they are.
    item->setExpanded(true);
    item = next;
  }
  quiet_ = true;
  tree_->setCurrentItem(item);
  quiet_ = false;
  tree_->scrollToItem(item);
  return true;
}

QString PlainFolderTree::SelectedPath() const {
  QTreeWidgetItem* item = tree_->currentItem();
  return item ? item->data(0, kPathRole).toString() : QString();
}

void PlainFolderTree::RefreshTree() {
  // Read before clear(), which deletes every item together with the current one.
  const QString selected = SelectedPath();
  quiet_ = true;
  tree_->clear();
  QTreeWidgetItem* root = makeItem(nullptr, QStringLiteral("/"), QStringLiteral("/"));
  fill(root);
  root->setExpanded(true);
  quiet_ = false;
  if (!selected.isEmpty()) {
    QString p = selected;
    std::error_code ec;
    while (p.size() > 1 && !fs::is_directory(platform::fsPath(p), ec)) p = p.left(p.lastIndexOf(QLatin1Char('/')));
    SelectPath(p.isEmpty() ? QStringLiteral("/") : p);
  }
}

void PlainFolderTree::onCurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
  if (quiet_ || !current) return;
  const QString path = current->data(0, kPathRole).toString();
  bool cancel = false;
  if (BeforeFolderChange) BeforeFolderChange(path, cancel);
  // The earlier item is made current again under quiet_, so going back raises no second
  // BeforeFolderChange.
  if (cancel) {
    quiet_ = true;
    if (previous) tree_->setCurrentItem(previous);
    quiet_ = false;
    return;
  }
  if (FolderSelected) FolderSelected(path);
}
