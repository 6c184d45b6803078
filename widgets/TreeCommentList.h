#pragma once
// The comment rows of both ID3v2 editors live in a QTreeWidget; this facade
// lets the shared comment logic work on that tree as on any list of rows.
#include "tagfields/CommentRows.h"

class QComboBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace commentrows {

// Columns 0 Descriptor, 1 Language, 2 Comment of a QTreeWidget.
class TreeCommentList : public CommentList {
 public:
  explicit TreeCommentList(QTreeWidget* tree) : tree_(tree) {}
  int Count() const override;
  CommentRow Row(int i) const override;
  void SetRow(int i, const CommentRow& row) override;
  void AppendRow(const CommentRow& row) override;
  void RemoveRow(int i) override;
  void InsertRow(int i, const CommentRow& row) override;
  // The item of row i, or nullptr.
  QTreeWidgetItem* Item(int i) const;
  // 0-based row of the tree's current item when it is selected, else -1.
  int SelectedRow() const;

 private:
  QTreeWidget* tree_;
};

// A comment dialog opened on row `row` of `tree`, whose language code is
// `language`: selects in the dialog's `languageList` the entry of that code
// (ignoring case), or none when the list lacks it, and remembers the row in
// `opened`.
void OpenRow(OpenedRow& opened, QTreeWidget* tree, int row, const QString& language, QComboBox* languageList);

}  // namespace commentrows
