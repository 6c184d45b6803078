/*
 * Provides a 1-based item API over a Qt table model and the tree view that shows it. ListModel
 * holds each row as a fixed array of cell texts plus a tag, together with per-column header state
 * and a QItemSelectionModel that the view adopts, so selection calls made on the model and clicks
 * in the view change one shared selection. ListItem, ListItemCollection and ColumnHeader are thin
 * handles that forward to the model or the view by number. ListView turns Qt input into signals
 * with its own button, key and shift codes and twip coordinates at 15 per pixel. Label edits are
 * held back until the editor has closed and are then passed through AfterLabelEdit on a later
 * event-loop turn.
 */
#include "mainwindow/ListView.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include "mainwindow/ListSort.h"
#include <QTimer>
#include <algorithm>
#include <numeric>

// ---------------------------------------------------------------- ListItem

bool ListItem::IsValid() const { return model_ && index_ >= 1 && index_ <= model_->Count(); }
// These accessors check only for a model; ListModel itself returns an empty text or ignores the
// call for an index out of range.
QString ListItem::Text() const { return model_ ? model_->Cell(index_, 0) : QString(); }
void ListItem::SetText(const QString& text) const { if (model_) model_->SetCell(index_, 0, text); }
QString ListItem::SubItems(int k) const { return model_ ? model_->Cell(index_, k) : QString(); }
void ListItem::SetSubItems(int k, const QString& text) const { if (model_) model_->SetCell(index_, k, text); }
QString ListItem::Tag() const { return model_ ? model_->Tag(index_) : QString(); }
void ListItem::SetTag(const QString& tag) const { if (model_) model_->SetTag(index_, tag); }
bool ListItem::Selected() const { return model_ && model_->IsSelected(index_); }
void ListItem::SetSelected(bool selected) const { if (model_) model_->SetSelected(index_, selected); }
// ensureVisible is set only by a ListView and is cleared when the view is destroyed, so a model
// without a view does nothing here.
void ListItem::EnsureVisible() const {
  if (model_ && IsValid() && model_->ensureVisible) model_->ensureVisible(index_);
}

// --------------------------------------------------------------- ListItems

int ListItemCollection::Count() const { return model_->Count(); }
// Returns the index Insert actually used, which here is always the new last row.
ListItem ListItemCollection::Add(const QString& text) const { return ListItem(model_, model_->Insert(model_->Count() + 1, text)); }
// The index is clamped to 1 through Count()+1: on three rows, Add(0, …) inserts at the top and
// Add(99, …) appends as row 4.
ListItem ListItemCollection::Add(int index, const QString& text) const { return ListItem(model_, model_->Insert(index, text)); }
void ListItemCollection::Remove(int index) const { model_->Remove(index); }
void ListItemCollection::Clear() const { model_->Clear(); }

// --------------------------------------------------------------- ListModel

ListModel::ListModel(QObject* parent) : QAbstractTableModel(parent), selection_(new QItemSelectionModel(this, this)) {}
ListModel::~ListModel() = default;

// Header numbers count from 1 and are stored at n-1; a number out of range reads as empty, false
// or, for the image, -1.
QString ListModel::HeaderText(int n) const { return n >= 1 && n <= kListColumns ? headers_[n - 1].text : QString(); }
void ListModel::SetHeaderText(int n, const QString& text) {
  if (n < 1 || n > kListColumns) return;
  headers_[n - 1].text = text;
  Q_EMIT headerDataChanged(Qt::Horizontal, n - 1, n - 1);
}
QString ListModel::HeaderTag(int n) const { return n >= 1 && n <= kListColumns ? headers_[n - 1].tag : QString(); }
void ListModel::SetHeaderTag(int n, const QString& tag) { if (n >= 1 && n <= kListColumns) headers_[n - 1].tag = tag; }
bool ListModel::HeaderRightAligned(int n) const { return n >= 1 && n <= kListColumns && headers_[n - 1].rightAligned; }
// Sets the cell alignment and the header-text alignment together; SetHeaderTextRightAligned can
// change the header alone afterwards. The dataChanged call makes views redraw the whole column
// with its new alignment.
void ListModel::SetHeaderRightAligned(int n, bool right) {
  if (n < 1 || n > kListColumns) return;
  headers_[n - 1].rightAligned = right;
  headers_[n - 1].headerRight = right;
  Q_EMIT headerDataChanged(Qt::Horizontal, n - 1, n - 1);
  if (!rows_.empty()) Q_EMIT dataChanged(index(0, n - 1), index(Count() - 1, n - 1), {Qt::TextAlignmentRole});
}
int ListModel::HeaderImage(int n) const { return n >= 1 && n <= kListColumns ? headers_[n - 1].image : -1; }
void ListModel::SetHeaderImage(int n, int image) {
  if (n < 1 || n > kListColumns) return;
  headers_[n - 1].image = image;
  Q_EMIT headerDataChanged(Qt::Horizontal, n - 1, n - 1);
}
bool ListModel::HeaderTextRightAligned(int n) const { return n >= 1 && n <= kListColumns && headers_[n - 1].headerRight; }
void ListModel::SetHeaderTextRightAligned(int n, bool right) {
  if (n < 1 || n > kListColumns) return;
  headers_[n - 1].headerRight = right;
  Q_EMIT headerDataChanged(Qt::Horizontal, n - 1, n - 1);
}
void ListModel::SetHeaderIcons(const QList<QIcon>& icons) {
  headerIcons_ = icons;
  // Header images are indexes into this icon list; an index outside it shows no icon.
  Q_EMIT headerDataChanged(Qt::Horizontal, 0, kListColumns - 1);
}

// Rows count from 1 but columns count from 0, where 0 is the row's own text, unlike the 1-based
// header numbers.
QString ListModel::Cell(int index, int column) const {
  if (!valid(index) || column < 0 || column >= kListColumns) return QString();
  return rows_[index - 1].cells[column];
}
void ListModel::SetCell(int index, int column, const QString& text) {
  if (!valid(index) || column < 0 || column >= kListColumns) return;
  QString& cell = rows_[index - 1].cells[column];
  // An unchanged text emits no dataChanged, so a repeated refresh of a row causes no redraw.
  if (cell == text) return;
  cell = text;
  const QModelIndex i = this->index(index - 1, column);
  Q_EMIT dataChanged(i, i, {Qt::DisplayRole});
}
QString ListModel::Tag(int index) const { return valid(index) ? rows_[index - 1].tag : QString(); }
// Tags are never shown, so setting one emits no signal.
void ListModel::SetTag(int index, const QString& tag) { if (valid(index)) rows_[index - 1].tag = tag; }

int ListModel::Insert(int index, const QString& text) {
  index = std::clamp(index, 1, Count() + 1);
  beginInsertRows(QModelIndex(), index - 1, index - 1);
  Row row;
  row.cells[0] = text;
  rows_.insert(rows_.begin() + (index - 1), std::move(row));
  endInsertRows();
  return index;
}

int ListModel::AppendRow(const std::array<QString, kListColumns>& cells, const QString& tag) {
  const int n = Count();
  beginInsertRows(QModelIndex(), n, n);
  rows_.push_back(Row{cells, tag});
  endInsertRows();
  return n + 1;
}

// All rows are announced in one insertion; the texts are moved out of the argument, which is then
// cleared.
void ListModel::AppendRows(std::vector<std::pair<std::array<QString, kListColumns>, QString>>& rows) {
  if (rows.empty()) return;
  const int n = Count();
  beginInsertRows(QModelIndex(), n, n + static_cast<int>(rows.size()) - 1);
  for (auto& [cells, tag] : rows) rows_.push_back(Row{std::move(cells), std::move(tag)});
  endInsertRows();
  rows.clear();
}

void ListModel::Remove(int index) {
  if (!valid(index)) return;
  beginRemoveRows(QModelIndex(), index - 1, index - 1);
  rows_.erase(rows_.begin() + (index - 1));
  endRemoveRows();
}

void ListModel::Clear() {
  beginResetModel();
  rows_.clear();
  endResetModel();
  // The selection is cleared after the reset as well, so no selection range outlives the rows.
  selection_->clear();
}

bool ListModel::IsSelected(int index) const {
  return valid(index) && selection_->isRowSelected(index - 1, QModelIndex());
}

void ListModel::SetSelected(int index, bool selected) {
  if (!valid(index)) return;
  SetRangeSelected(index, index, selected);
}

// The range is clamped to the existing rows: (0, 5) on three rows selects rows 1 to 3, and an
// empty list does nothing. Whole rows across every column are selected.
void ListModel::SetRangeSelected(int first, int last, bool selected) {
  first = std::max(first, 1);
  last = std::min(last, Count());
  if (first > last) return;
  const QItemSelection range(index(first - 1, 0), index(last - 1, kListColumns - 1));
  selection_->select(range, (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                QItemSelectionModel::Rows);
}

void ListModel::SelectAll() { SetRangeSelected(1, Count(), true); }

void ListModel::InvertSelection() {
  if (rows_.empty()) return;
  const QItemSelection all(index(0, 0), index(Count() - 1, kListColumns - 1));
  // Toggle combined with Rows flips each row separately, so selected rows become unselected and
  // the rest become selected.
  selection_->select(all, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}

void ListModel::ClearSelection() { selection_->clearSelection(); }

int ListModel::SelectedCount() const {
  int count = 0;
  const QItemSelection sel = selection_->selection();
  // Ranges of one selection never overlap, but a range may span one row in
  // several column pieces: count distinct rows.
  std::vector<char> seen;
  for (const QItemSelectionRange& r : sel) {
    // The seen table is allocated only once a selection range exists, and the row check below
    // skips any range beyond the current rows.
    if (seen.empty()) seen.assign(rows_.size(), 0);
    for (int row = r.top(); row <= r.bottom(); ++row) {
      if (row >= 0 && row < Count() && !seen[row]) {
        seen[row] = 1;
        ++count;
      }
    }
  }
  return count;
}

// Gives the focused row when it is selected, otherwise the topmost selected row, or 0 when nothing
// is selected. With rows 5 and 2 selected and the focus on unselected row 7, the result is 2.
int ListModel::SelectedIndex() const {
  const QModelIndex current = selection_->currentIndex();
  if (current.isValid() && selection_->isRowSelected(current.row(), QModelIndex())) return current.row() + 1;
  int first = 0;
  for (const QItemSelectionRange& r : selection_->selection()) {
    const int top = r.top() + 1;
    if (first == 0 || top < first) first = top;
  }
  return first;
}

void ListModel::SetCurrent(int index) {
  if (!valid(index)) return;
  // NoUpdate moves the focus without touching the selection.
  selection_->setCurrentIndex(this->index(index - 1, 0), QItemSelectionModel::NoUpdate);
}

// Sorts by sortKey_ (clamped to a real column) and sortOrder_. A header with a non-empty tag marks
// a numeric column and is sorted through NumericSortKey and SortPermutation; every other column
// uses the case-insensitive comparison with a by-code tie break.
void ListModel::Sort() {
  const int column = std::clamp(sortKey_, 0, kListColumns - 1);
  const int n = Count();
  if (n < 2) return;
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  const bool descending = sortOrder_ != 0;
  // A column with a numeric mark (Track, Bitrate, Freq.) sorts by number
  // after a refill too, as it does after a header click.
  if (!headers_[column].tag.isEmpty()) {
    std::vector<QString> keys;
    keys.reserve(size_t(n));
    for (const Row& r : rows_) keys.push_back(NumericSortKey(r.cells[column]));
    ApplyOrder(SortPermutation(keys, descending));
    return;
  }
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    // The same order as a header click: letters without regard to case, then by code.
    const QString& x = rows_[a].cells[column];
    const QString& y = rows_[b].cells[column];
    int c = QString::compare(x, y, Qt::CaseInsensitive);
    if (c == 0) c = QString::compare(x, y, Qt::CaseSensitive);
    return descending ? c > 0 : c < 0;
  });
  ApplyOrder(order);
}

void ListModel::ApplyOrder(const std::vector<int>& order) {
  const int n = Count();
  // A wrong size returns before layoutAboutToBeChanged, so that signal is never left without its
  // layoutChanged.
  if (static_cast<int>(order.size()) != n || n < 2) return;
  Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::vector<int> newPosOf(n, -1);
  std::vector<Row> sorted;
  sorted.reserve(n);
  for (int pos = 0; pos < n; ++pos) {
    const int old = order[pos];
    // Every entry is checked before any row is moved, so a list that is not a permutation leaves
    // the rows untouched.
    if (old < 0 || old >= n || newPosOf[old] != -1) {  // not a permutation: leave the rows as they are
      Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
      return;
    }
    newPosOf[old] = pos;
  }
  for (int pos = 0; pos < n; ++pos) sorted.push_back(std::move(rows_[order[pos]]));
  rows_ = std::move(sorted);
  // Persistent indexes (selection, focus) follow their rows.
  const QModelIndexList from = persistentIndexList();
  QModelIndexList to;
  to.reserve(from.size());
  // With order {2,0,1}, newPosOf is {1,2,0}: a persistent index on old row 0 moves to row 1, and
  // one on old row 2 moves to row 0.
  for (const QModelIndex& i : from) to.append(index(newPosOf[i.row()], i.column()));
  changePersistentIndexList(from, to);
  Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// A valid parent has no children, so the tree view shows a flat list.
int ListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }
int ListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kListColumns; }

QVariant ListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= Count()) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return rows_[index.row()].cells[index.column()];
    case Qt::TextAlignmentRole:
      // Cells take the column's rightAligned flag, which is separate from the header's own
      // headerRight flag.
      return QVariant::fromValue(Qt::AlignVCenter |
                                 (headers_[index.column()].rightAligned ? Qt::AlignRight : Qt::AlignLeft));
    default:
      return {};
  }
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kListColumns) return {};
  const Header& h = headers_[section];
  switch (role) {
    case Qt::DisplayRole:
      return h.text;
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::AlignVCenter | (h.headerRight ? Qt::AlignRight : Qt::AlignLeft));
    case Qt::DecorationRole:
      if (h.image >= 0 && h.image < headerIcons_.size()) return headerIcons_[h.image];
      return {};
    default:
      return {};
  }
}

Qt::ItemFlags ListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // Only the row's own text is editable; the view's NoEditTriggers means an edit starts only
  // through StartLabelEdit.
  if (index.column() == 0) f |= Qt::ItemIsEditable;
  return f;
}

// ------------------------------------------------------------ ColumnHeader

QString ColumnHeader::Text() const { return view_->Model()->HeaderText(n_); }
void ColumnHeader::SetText(const QString& text) const { view_->Model()->SetHeaderText(n_, text); }
QString ColumnHeader::Tag() const { return view_->Model()->HeaderTag(n_); }
void ColumnHeader::SetTag(const QString& tag) const { view_->Model()->SetHeaderTag(n_, tag); }
// n_ is the 1-based column number, logical section n_-1; Position is the 1-based place where the
// column is currently shown.
int ColumnHeader::Position() const { return view_->header()->visualIndex(n_ - 1) + 1; }
void ColumnHeader::SetPosition(int position) const {
  QHeaderView* h = view_->header();
  const int to = std::clamp(position, 1, kListColumns) - 1;
  h->moveSection(h->visualIndex(n_ - 1), to);
}
// The stored twips are returned only while they still match the pixel width. SetWidth(1000) gives
// 66 px and Width returns 1000; after the column is dragged to 80 px, Width returns 1200.
int ColumnHeader::Width() const {
  const int px = view_->header()->sectionSize(n_ - 1);
  const int twips = view_->Model()->HeaderWidthTwips(n_);
  return twips > 0 && twips / 15 == px ? twips : px * 15;
}
void ColumnHeader::SetWidth(int twips) const {
  twips = std::max(0, twips);
  view_->Model()->SetHeaderWidthTwips(n_, twips);
  // 15 twips make one pixel; integer division drops the remainder, which the stored twips keep for
  // Width.
  view_->header()->resizeSection(n_ - 1, twips / 15);
}
void ColumnHeader::SetRightAligned(bool right) const { view_->Model()->SetHeaderRightAligned(n_, right); }

// ---------------------------------------------------------------- ListView

// Tells the list which editor is open, so that a close of an editor that is
// already gone (a focus change during a message, a second close) is ignored.
class LabelEditDelegate : public QStyledItemDelegate {
 public:
  explicit LabelEditDelegate(ListView* view) : QStyledItemDelegate(view), view_(view) {}
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QWidget* w = QStyledItemDelegate::createEditor(parent, option, index);
    view_->editor_ = w;
    view_->editRow_ = QPersistentModelIndex(index);
    view_->committed_ = false;
    view_->committedText_.clear();
    return w;
  }
  // The text reaches the row only through AfterLabelEdit.
  void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}

 private:
  ListView* view_;
};

ListView::ListView(QWidget* parent) : QTreeView(parent), model_(new ListModel(this)) {
  setModel(model_);
  setItemDelegate(new LabelEditDelegate(this));
  // This adopts the model's own selection model, so both ListModel selection calls and mouse
  // selection act on one selection.
  setSelectionModel(model_->Selection());
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSortingEnabled(false);
  setTextElideMode(Qt::ElideRight);
  header()->setSectionsMovable(true);
  header()->setSectionsClickable(true);
  header()->setStretchLastSection(false);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  viewport()->setMouseTracking(true);
  // Header sections are 0-based; ColumnClick reports the 1-based column.
  connect(header(), &QHeaderView::sectionClicked, this, [this](int logical) { Q_EMIT ColumnClick(logical + 1); });
  model_->ensureVisible = [this](int index) { scrollTo(model_->index(index - 1, 0), QAbstractItemView::EnsureVisible); };
}

// The model is a child of the view and is deleted only after this body has run, so the callback
// that captures this is cleared first.
ListView::~ListView() { model_->ensureVisible = nullptr; }

// Uses the first row's height, or the font height plus 4 when there are no rows, and never less
// than one row: a 300 px viewport with 20 px rows gives 15.
int ListView::CountPerPage() const {
  int rowHeight = sizeHintForRow(0);
  if (rowHeight <= 0) rowHeight = fontMetrics().height() + 4;
  return std::max(1, viewport()->height() / rowHeight);
}

// An index of 0 means the selected row. The edit starts on a later event-loop turn, and the row is
// checked again then because rows may have been removed in between.
void ListView::StartLabelEdit(int index) {
  if (index == 0) index = model_->SelectedIndex();
  if (index < 1 || index > Count()) return;
  // Editing may be asked for while the previous editor is still closing
  // (the quick editing chain); start it once that has finished.
  QTimer::singleShot(0, this, [this, index] {
    if (index > Count()) return;
    const QModelIndex i = model_->index(index - 1, 0);
    selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    setFocus();
    scrollTo(i);
    committed_ = false;
    editing_ = true;
    edit(i);
  });
}

void ListView::SetRedraw(bool on) {
  setUpdatesEnabled(on);
  // Re-enabling repaints the viewport at once, so changes made while drawing was off become
  // visible.
  if (on) viewport()->update();
}

void ListView::commitData(QWidget* editor) {
  // Only noted here: the text goes through AfterLabelEdit once the editor is
  // closed, never straight into the model, and nothing is shown while the
  // editor is open (a message would move the focus and close it under us).
  auto* line = qobject_cast<QLineEdit*>(editor);
  // Only the first commit from the current editor is kept; a commit from any other editor, or a
  // second commit, is ignored.
  if (!line || editor != editor_.data() || committed_) return;
  committed_ = true;
  committedText_ = line->text();
}

void ListView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint) {
  // An editor closed before (or not ours) is left alone: it may be gone.
  if (!editor || editor != editor_.data()) return;
  // The edit state is copied and cleared before the base class closes the editor, so a re-entrant
  // close of the same editor fails the check above. No commit, as after Escape, means the edit was
  // cancelled.
  const QPersistentModelIndex row = editRow_;
  const bool cancelled = !committed_;
  const QString text = committedText_;
  editor_ = nullptr;
  editRow_ = QPersistentModelIndex();
  editing_ = false;
  QTreeView::closeEditor(editor, QAbstractItemDelegate::NoHint);
  // The handler runs after the view has finished with the editor.
  QTimer::singleShot(0, this, [this, row, text, cancelled] { finishLabelEdit(row, text, cancelled); });
}

void ListView::finishLabelEdit(const QPersistentModelIndex& row, const QString& text, bool cancelled) {
  // A row that went away meanwhile (the list was refilled) takes no text.
  if (!row.isValid()) return;
  // labelEditRow_ holds the 1-based edited row only while AfterLabelEdit runs and is 0 otherwise.
  labelEditRow_ = row.row() + 1;
  bool cancel = cancelled;
  QString newText = cancelled ? QString() : text;
  if (AfterLabelEdit) AfterLabelEdit(cancel, newText);
  labelEditRow_ = 0;
  // The handler may cancel or rewrite the text; an empty text is never written, and the row is
  // checked again in case the handler changed the list.
  if (!cancel && !newText.isEmpty() && row.isValid()) model_->SetCell(row.row() + 1, 0, newText);
}

void ListView::mouseReleaseEvent(QMouseEvent* event) {
  QTreeView::mouseReleaseEvent(event);
  // Buttons map to 1 left, 2 right and 4 middle, with 0 for any other; only a left release emits
  // Click.
  const int button = event->button() == Qt::LeftButton ? 1 : event->button() == Qt::RightButton ? 2
                     : event->button() == Qt::MiddleButton ? 4 : 0;
  if (button == 1) Q_EMIT Click();
  const QPoint p = event->position().toPoint();
  // Coordinates are passed as twips, 15 per pixel.
  Q_EMIT MouseUp(button, VbShiftState(event->modifiers()), p.x() * 15, p.y() * 15);
}

void ListView::mouseDoubleClickEvent(QMouseEvent* event) {
  QTreeView::mouseDoubleClickEvent(event);
  if (event->button() == Qt::LeftButton) Q_EMIT DblClick();
}

void ListView::mouseMoveEvent(QMouseEvent* event) {
  QTreeView::mouseMoveEvent(event);
  Q_EMIT MouseMove();
}

void ListView::keyReleaseEvent(QKeyEvent* event) {
  QTreeView::keyReleaseEvent(event);
  // Auto-repeat releases are skipped, so one KeyUp is emitted for each physical release.
  if (event->isAutoRepeat()) return;
  Q_EMIT KeyUp(VbKeyCode(event->key()), VbShiftState(event->modifiers()));
}

// ----------------------------------------------------------------- helpers

void ApplyColumnPositions(ListView* list, const std::array<int, kListColumns>& positions) {
  if (!list) return;
  std::array<int, kListColumns> columns{};
  std::iota(columns.begin(), columns.end(), 1);
  // Stable: of two columns asking for one place, the lower-numbered goes first.
  std::stable_sort(columns.begin(), columns.end(),
                   [&](int a, int b) { return positions[a - 1] < positions[b - 1]; });
  for (int n : columns) list->ColumnHeaders(n).SetPosition(positions[n - 1]);
}

int GetSelectedCount(ListView* list) { return list ? list->Model()->SelectedCount() : 0; }

int GetVisibleCount(ListView* list, bool limit) {
  if (!list) return 0;
  const int perPage = list->CountPerPage();
  // With limit, the count is capped at the number of rows: 15 rows per page with 4 rows gives 4.
  return limit ? std::min(perPage, list->Count()) : perPage;
}

// F1 gives 112 and F24 gives 135. Qt already uses the ASCII codes for letters and digits, so those
// pass through unchanged; an unlisted key gives 0.
int VbKeyCode(int qtKey) {
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return 112 + (qtKey - Qt::Key_F1);
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return qtKey;  // 65..90
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return qtKey;  // 48..57
  switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Delete: return 46;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Home: return 36;
    case Qt::Key_End: return 35;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    default: return 0;
  }
}

// Bits are 1 for Shift, 2 for Control and 4 for Alt: Ctrl+Shift gives 3.
int VbShiftState(Qt::KeyboardModifiers modifiers) {
  int s = 0;
  if (modifiers & Qt::ShiftModifier) s |= 1;
  if (modifiers & Qt::ControlModifier) s |= 2;
  if (modifiers & Qt::AltModifier) s |= 4;
  return s;
}
