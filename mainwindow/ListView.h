#pragma once
// The file list in report mode: 1-based rows with a text, 15 sub-items and a
// tag, a selected mark, and column headers with display positions.
//
// Rows live in ListModel (QtCore only: row logic can be tested without
// widgets); ListView is the widget that shows a ListModel in a QTreeView with
// uniform row heights, which stays fast for tens of thousands of rows.
// Sorting is our own (never setSortingEnabled): one stable sort by a column's
// text, letter case ignored, compared by character code.
#include <QAbstractTableModel>
#include <QIcon>
#include <QItemSelectionModel>
#include <QList>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>
#include <QTreeView>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class ListModel;
class ListView;

// Column count of the file list: the row's own text and 15 sub-items.
inline constexpr int kListColumns = 16;

// A handle on one row, addressed by its 1-based position. Like the rows of
// the list control it stands for, it names a position, not a row object: an
// insert or a removal before it shifts what it names.
class ListItem {
 public:
  ListItem() = default;
  ListItem(ListModel* model, int index) : model_(model), index_(index) {}

  bool IsValid() const;            // names an existing row
  explicit operator bool() const { return IsValid(); }
  int Index() const { return index_; }  // 1-based; 0 for "no row"

  QString Text() const;
  void SetText(const QString& text) const;
  // k = 1..15; SubItems(0) is the row's own text.
  QString SubItems(int k) const;
  void SetSubItems(int k, const QString& text) const;
  QString Tag() const;
  void SetTag(const QString& tag) const;
  bool Selected() const;
  void SetSelected(bool selected) const;
  // Scrolls the row into view (when the model is shown by a view).
  void EnsureVisible() const;

 private:
  ListModel* model_ = nullptr;
  int index_ = 0;
};

// The rows of a ListModel: the ListItems collection of the list control.
class ListItemCollection {
 public:
  explicit ListItemCollection(ListModel* model) : model_(model) {}
  int Count() const;
  ListItem Item(int index) const { return ListItem(model_, index); }
  ListItem operator()(int index) const { return Item(index); }
  // Appends a row.
  ListItem Add(const QString& text) const;
  // Inserts a row at the 1-based position `index` (Count()+1 appends).
  ListItem Add(int index, const QString& text) const;
  void Remove(int index) const;
  void Clear() const;

 private:
  ListModel* model_;
};

// Row storage and selection of the file list. No widget inside.
class ListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit ListModel(QObject* parent = nullptr);
  ~ListModel() override;

  ListItemCollection Rows() { return ListItemCollection(this); }
  int Count() const { return static_cast<int>(rows_.size()); }

  // Column headers, 1-based n.
  QString HeaderText(int n) const;
  void SetHeaderText(int n, const QString& text);
  QString HeaderTag(int n) const;
  void SetHeaderTag(int n, const QString& tag);
  bool HeaderRightAligned(int n) const;      // cell text alignment
  void SetHeaderRightAligned(int n, bool right);
  // Sort mark in the header: an image of the header image list, or -1.
  int HeaderImage(int n) const;
  void SetHeaderImage(int n, int image);
  bool HeaderTextRightAligned(int n) const;  // header text alignment
  void SetHeaderTextRightAligned(int n, bool right);
  void SetHeaderIcons(const QList<QIcon>& icons);
  // Width in twips as last set, kept so that a width survives the pixel
  // rounding unchanged while the user does not resize the column (0: none).
  int HeaderWidthTwips(int n) const { return n >= 1 && n <= kListColumns ? headers_[n - 1].widthTwips : 0; }
  void SetHeaderWidthTwips(int n, int twips) { if (n >= 1 && n <= kListColumns) headers_[n - 1].widthTwips = twips; }

  // Cells: index 1-based, column 0 (own text) to 15.
  QString Cell(int index, int column) const;
  void SetCell(int index, int column, const QString& text);
  QString Tag(int index) const;
  void SetTag(int index, const QString& tag);

  int Insert(int index, const QString& text);  // returns the new row's index
  // Appends a row with all its cells and its tag in one step (the fill).
  int AppendRow(const std::array<QString, kListColumns>& cells, const QString& tag);
  // Appends several rows (cells and tag each) with one notice to the view.
  void AppendRows(std::vector<std::pair<std::array<QString, kListColumns>, QString>>& rows);
  void Remove(int index);
  void Clear();

  // Selection (the view shows this selection model).
  QItemSelectionModel* Selection() { return selection_; }
  bool IsSelected(int index) const;
  void SetSelected(int index, bool selected);
  // Rows first..last (1-based, inclusive) selected or unselected in one step.
  void SetRangeSelected(int first, int last, bool selected);
  void SelectAll();
  void InvertSelection();
  void ClearSelection();
  int SelectedCount() const;
  // The row that has the focus when it is selected, else the first selected row; 0 if none.
  int SelectedIndex() const;
  // Gives the focus to a row (without changing the selection of others).
  void SetCurrent(int index);

  // Sort state of the list control: 0-based column and order (0 ascending, 1 descending).
  int SortKey() const { return sortKey_; }
  void SetSortKey(int key) { sortKey_ = key; }
  int SortOrder() const { return sortOrder_; }
  void SetSortOrder(int order) { sortOrder_ = order; }
  // Sorts once by SortKey/SortOrder: the cells' texts, letter case ignored
  // and then by character code, stable. Selection and focus stay with their rows.
  void Sort();
  // Puts the rows into the order `order` gives (order[k] = the 0-based row
  // that becomes row k); selection and focus stay with their rows.
  void ApplyOrder(const std::vector<int>& order);

  // Hook of the view, so that a row handle can scroll a row into view.
  std::function<void(int index)> ensureVisible;

  // QAbstractItemModel
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  struct Row {
    std::array<QString, kListColumns> cells;
    QString tag;
  };
  struct Header {
    QString text, tag;
    bool rightAligned = false;
    bool headerRight = false;
    int image = -1;
    int widthTwips = 0;
  };
  bool valid(int index) const { return index >= 1 && index <= Count(); }

  std::vector<Row> rows_;
  std::array<Header, kListColumns> headers_;
  QList<QIcon> headerIcons_;
  QItemSelectionModel* selection_;
  int sortKey_ = 0;
  int sortOrder_ = 0;
};

// One column header of a ListView, 1-based n.
class ColumnHeader {
 public:
  ColumnHeader(ListView* view, int n) : view_(view), n_(n) {}
  int Index() const { return n_; }
  QString Text() const;
  void SetText(const QString& text) const;
  QString Tag() const;
  void SetTag(const QString& tag) const;
  // 1-based display position (left to right).
  int Position() const;
  void SetPosition(int position) const;
  // Width in twips (15 to a pixel).
  int Width() const;
  void SetWidth(int twips) const;
  void SetRightAligned(bool right) const;

 private:
  ListView* view_;
  int n_;
};

// The list widget. Events are Qt signals named after the list control's
// events; key codes and shift states are those of the Windows list control
// (shift state: 1 Shift, 2 Ctrl, 4 Alt; mouse button: 1 left, 2 right, 4 middle).
class ListView : public QTreeView {
  Q_OBJECT
 public:
  explicit ListView(QWidget* parent = nullptr);
  ~ListView() override;

  ListModel* Model() { return model_; }
  // The rows as a collection (Count, Add, Remove, Clear).
  ListItemCollection Items() { return model_->Rows(); }
  // 1-based row handle.
  ListItem ListItems(int index) { return ListItem(model_, index); }
  int Count() const { return model_->Count(); }
  // The selected row with the focus (or the first selected); invalid if none.
  ListItem SelectedItem() { return ListItem(model_, model_->SelectedIndex()); }

  ColumnHeader ColumnHeaders(int n) { return ColumnHeader(this, n); }
  int ColumnCount() const { return kListColumns; }

  int SortKey() const { return model_->SortKey(); }
  void SetSortKey(int key) { model_->SetSortKey(key); }
  int SortOrder() const { return model_->SortOrder(); }
  void SetSortOrder(int order) { model_->SetSortOrder(order); }
  void Sort() { model_->Sort(); }

  // Rows that fit on one page of the view (at least 1).
  int CountPerPage() const;
  // Starts editing the text of the selected row (or of `index`).
  void StartLabelEdit(int index = 0);
  bool IsEditing() const { return editing_; }

  // Called when editing a row's text ends, once the editor is gone (so the
  // handler may show messages): cancel keeps the old text; an edit cancelled
  // by the user (Escape) arrives with cancel already set and an empty text.
  // Unless cancelled, the edited row then shows `newText` (which the handler
  // may change).
  std::function<void(bool& cancel, QString& newText)> AfterLabelEdit;
  // The row whose editing is ending (while AfterLabelEdit runs), else 0. It
  // is the edited row even when a click has selected another meanwhile.
  int LabelEditRow() const { return labelEditRow_; }

  // Redraw switch of the list (the list control's WM_SETREDRAW).
  void SetRedraw(bool on);

 Q_SIGNALS:
  void Click();
  void DblClick();
  void MouseMove();
  void MouseUp(int button, int shift, int x, int y);
  void KeyUp(int keyCode, int shift);
  void ColumnClick(int n);  // 1-based column

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void commitData(QWidget* editor) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

 private:
  friend class LabelEditDelegate;
  void finishLabelEdit(const QPersistentModelIndex& row, const QString& text, bool cancelled);

  ListModel* model_;
  bool editing_ = false;
  bool committed_ = false;
  QString committedText_;
  QPointer<QWidget> editor_;          // the open editor of a row's text
  QPersistentModelIndex editRow_;     // the row it edits
  int labelEditRow_ = 0;
};

// Puts the columns at stored display positions (positions[n - 1] for column
// n, 1-based). They are applied in ascending order of target position, so a
// move never displaces a column already put in place: a stored layout comes
// back exactly. A position out of range is clamped.
void ApplyColumnPositions(ListView* list, const std::array<int, kListColumns>& positions);

// The number of selected rows (LVM_GETSELECTEDCOUNT).
int GetSelectedCount(ListView* list);
// Rows that fit into the visible part (LVM_GETCOUNTPERPAGE); with `limit`
// never more than the rows the list holds.
int GetVisibleCount(ListView* list, bool limit);

// Windows key code of a Qt key (F2 = 113, Enter = 13, ...), 0 when unknown.
int VbKeyCode(int qtKey);
// Windows shift state of Qt modifiers.
int VbShiftState(Qt::KeyboardModifiers modifiers);
