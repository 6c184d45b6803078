/*
 * Presents the top-level items of a QTreeWidget as a CommentList whose rows are three text
 * columns. Each method that takes an index looks the item up through Item first. For an
 * out-of-range index or a null tree, those methods do nothing, and Row returns an empty row.
 * OpenRow sets the dialog's language list to the row's code and passes the row and that list
 * position to OpenedRow.
 */
#include "widgets/TreeCommentList.h"

#include "tagfields/Languages.h"

#include <QComboBox>
#include <QTreeWidget>

namespace commentrows {

int TreeCommentList::Count() const { return tree_ ? tree_->topLevelItemCount() : 0; }

QTreeWidgetItem* TreeCommentList::Item(int i) const {
  return tree_ && i >= 0 && i < Count() ? tree_->topLevelItem(i) : nullptr;
}

CommentRow TreeCommentList::Row(int i) const {
  QTreeWidgetItem* it = Item(i);
  if (!it) return {};
  return {it->text(0), it->text(1), it->text(2)};
}

static void fill(QTreeWidgetItem* it, const CommentRow& row) {
  it->setText(0, row.descriptor);
  it->setText(1, row.language);
  it->setText(2, row.comment);
}

void TreeCommentList::SetRow(int i, const CommentRow& row) {
  if (QTreeWidgetItem* it = Item(i)) fill(it, row);
}

void TreeCommentList::AppendRow(const CommentRow& row) {
  if (!tree_) return;
  auto* it = new QTreeWidgetItem(tree_);
  fill(it, row);
}

void TreeCommentList::RemoveRow(int i) {
  // takeTopLevelItem detaches the item from the tree, and delete then frees it.
  if (Item(i)) delete tree_->takeTopLevelItem(i);
}

// An index equal to Count appends the row.
void TreeCommentList::InsertRow(int i, const CommentRow& row) {
  if (!tree_) return;
  auto* it = new QTreeWidgetItem;
  fill(it, row);
  tree_->insertTopLevelItem(i, it);
}

int TreeCommentList::SelectedRow() const {
  if (!tree_) return -1;
  QTreeWidgetItem* it = tree_->currentItem();
  // The current item can be unselected, for example after a Ctrl+click; in that case the first
  // selected item is used.
  if (!it || !it->isSelected()) {
    const auto sel = tree_->selectedItems();
    if (sel.isEmpty()) return -1;
    it = sel.first();
  }
  return tree_->indexOfTopLevelItem(it);
}

void OpenRow(OpenedRow& opened, QTreeWidget* tree, int row, const QString& language, QComboBox* languageList) {
  languageList->setCurrentIndex(languages::IndexOfCode(language, Qt::CaseInsensitive));
  // A persistent index keeps pointing at the same row when rows are inserted or removed before the
  // dialog closes.
  opened.Open(tree ? QPersistentModelIndex(tree->model()->index(row, 0)) : QPersistentModelIndex(), language,
              languageList->currentIndex());
}

}  // namespace commentrows
