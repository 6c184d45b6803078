// Joins the main window's commands to the parts built in their own files:
// search, sort, quick rename, play, delete, player options,
// exports and the scanner hand-over.
#include <QHeaderView>
#include <memory>
#include <vector>

#include "mainwindow/Exports.h"
#include "mainwindow/ListSort.h"
#include "mainwindow/Player.h"
#include "mainwindow/QuickRename.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/frmOptions.h"
#include "mainwindow/frmSearch.h"
#include "services/modBase.h"
#include "tagmodel/MP3.h"
#include "tagmodel/MP3s.h"

namespace {

// Objects of the selected rows, in list order.
std::vector<MP3*> selectedObjects(frmMain& f) {
  // Rows in FileList are 1-based. A selected row whose RowObject is null is skipped, so the result
  // can be shorter than the selection.
  std::vector<MP3*> out;
  const int n = f.FileList->Count();
  for (int i = 1; i <= n; ++i) {
    ListItem row = f.FileList->ListItems(i);
    if (!row.Selected()) continue;
    if (MP3* m = RowObject(row)) out.push_back(m);
  }
  return out;
}

// Adapts the main window's file list to the SearchHost calls that the search window makes. Each
// method looks up frmMain::Instance() afresh. When there is no main window it returns 0, an empty
// string or false, or does nothing.
class MainSearchHost : public SearchHost {
 public:
  int RowCount() const override { return form() ? form()->FileList->Count() : 0; }
  QString CellText(int row, int column) const override {
    return form() ? form()->FileList->Model()->Cell(row, column) : QString();
  }
  void ClearSelection() override { if (form()) form()->FileList->Model()->ClearSelection(); }
  void SetRowSelected(int row) override { if (form()) form()->FileList->Model()->SetSelected(row, true); }
  int SelectedCount() const override { return form() ? form()->FileList->Model()->SelectedCount() : 0; }
  bool Busy() const override { return form() && form()->IsBusy(); }
  void ShowSelectedCount(int count) override {
    if (form()) form()->SetPanelText(2, QStringLiteral("Selected MP3s:  ") + QString::number(count));
  }
  void GroupSelection() override { if (form()) form()->submnuGroup_Click(); }

 private:
  static frmMain* form() { return frmMain::Instance(); }
};

// There is one host for the whole program, built on first use. ShowSearch is given its address,
// which stays valid because the object is a function-local static.
MainSearchHost& searchHost() {
  static MainSearchHost host;
  return host;
}

// column is the 1-based header index and c is the 0-based cell index, so a click on header 1 sorts
// by column 0, the row text. A column whose header tag is non-empty is keyed by NumericSortKey of
// each cell, the others by the plain text. The new key and order reach the model before the rows
// are reordered.
void columnClick(frmMain& f, int column) {
  ListModel* model = f.FileList->Model();
  const int c = column - 1;
  ListSortState state{model->SortKey(), model->SortOrder()};
  state.Click(c);
  model->SetSortKey(state.column);
  model->SetSortOrder(state.order);
  const bool numeric = !model->HeaderTag(column).isEmpty();
  const int n = model->Count();
  std::vector<QString> keys;
  keys.reserve(n);
  for (int i = 1; i <= n; ++i) {
    const QString text = model->Cell(i, c);
    keys.push_back(numeric ? NumericSortKey(text) : text);
  }
  f.FileList->SetRedraw(false);
  model->ApplyOrder(SortPermutation(keys, state.order == 1));
  f.FileList->SetRedraw(true);
  // Only the sorted column shows an icon with its order; every other column's icon is cleared with
  // order 0.
  for (int j = 0; j < kListColumns; ++j) {
    if (j == state.column) f.ShowHeaderIcon(j, state.order, true);
    else f.ShowHeaderIcon(j, 0, false);
  }
}

// When the row has no object or the edit was escaped, r keeps its default values, and only the
// length panel and the chain rules below apply.
void afterLabelEdit(frmMain& f, bool& cancel, QString& newText) {
  // The edited row, even when a click selected another one meanwhile.
  ListItem row = f.FileList->LabelEditRow() ? f.FileList->ListItems(f.FileList->LabelEditRow()) : f.FileList->SelectedItem();
  MP3* m = RowObject(row);
  // Escape ends the quick editing chain.
  const bool escaped = cancel;
  InvalidCharsReplaced = false;
  QuickRenameResult r;
  if (m && !escaped && newText == row.Text()) {
    // The text was left as it is: nobody renamed this file, so it is not
    // marked (its shown name may even differ from its bytes on disk).
    cancel = true;
    r.typedLength = int(newText.size());
  } else if (m && !escaped) {
    QStringList pending;
    for (MP3& o : MP3List()) pending.append(o.MP3File_FileName());
    // The row's Tag holds its 1-based position in MP3List and is passed here 0-based, together
    // with the file names of all objects in MP3List.
    r = CheckQuickRename(newText, row.Tag().toInt() - 1, pending);
  }
  switch (r.outcome) {
    case QuickRenameResult::Empty:
      cancel = true;
      break;
    case QuickRenameResult::Duplicate:
      ShowQuickRenameDuplicate(m->MP3File_FileName());
      cancel = true;
      break;
    case QuickRenameResult::Rename:
      // The original name is stored only on the first rename, so a file renamed twice keeps its
      // first name as the original.
      if (m->MP3File_OrigFileName().isEmpty()) m->MP3File_OrigFileName(m->MP3File_FileName());
      m->MP3File_FileName(r.target);
      row.SetSubItems(col::Changed, QStringLiteral("Y"));
      m->Changed(true);
      newText = r.rowText;
      break;
  }
  // A duplicate leaves panel 4 as it was; every other outcome, escapes included, writes the length
  // text there.
  if (r.outcome != QuickRenameResult::Duplicate) f.SetPanelText(4, QuickRenameLengthText(r));
  // The chain moves on only while quick edit is checked and the edited row is not the last one:
  // with 5 rows, a row whose Index() is 5 fails the test and ends the chain.
  if (!escaped && f.submnuQuickEdit->isChecked() && row.IsValid() && row.Index() < f.FileList->Count())
    f.FileList->StartLabelEdit(row.Index() + 1);
  if (r.invalidReplaced) ShowInvalidCharsWarning();
  InvalidCharsReplaced = false;
}

void menuDelete(frmMain& f) {
  // Deleting yields while it works: no close, no other command on the list meanwhile.
  frmMain::BusyScope busy(&f);
  // Every list row yields one DeleteRow and one object slot, even when no object is found, so rows
  // and objects stay aligned with the list by index.
  const int n = f.FileList->Count();
  std::vector<DeleteRow> rows;
  std::vector<std::shared_ptr<MP3>> objects;
  rows.reserve(n);
  for (int i = 1; i <= n; ++i) {
    ListItem row = f.FileList->ListItems(i);
    bool ok = false;
    const int pos = row.Tag().toInt(&ok);
    // A tag that is not a number or falls outside 1..Count gives a null object. Such a row is
    // never marked selected, and removeObject ignores it.
    std::shared_ptr<MP3> m = ok && pos >= 1 && pos <= MP3List().Count() ? MP3List().ItemPtr(pos) : nullptr;
    objects.push_back(m);
    DeleteRow d;
    if (m) {
      d.fileName = m->MP3File_FileName();
      d.origFileName = m->MP3File_OrigFileName();
    }
    d.selected = row.Selected() && m;
    rows.push_back(d);
  }
  const QModelIndex top = f.FileList->indexAt(QPoint(0, 0));
  const int firstVisible = top.isValid() ? top.row() : 0;
  // Panel 2 reads "Selected MP3s:  n". mid(15) leaves " n" and the loop strips the space, so
  // "Selected MP3s:  12" yields 12.
  QString count = f.PanelText(2).mid(15);
  while (count.startsWith(QLatin1Char(' '))) count.remove(0, 1);
  DeleteHooks hooks;
  hooks.setRedraw = [&f](bool on) { f.FileList->SetRedraw(on); };
  // Removal searches MP3List by shared pointer rather than by the row's tag, because each Remove
  // shifts the positions of later objects. The pointers held in objects keep every object alive
  // until this function returns.
  hooks.removeObject = [&objects](int row) {
    if (row < 0 || row >= static_cast<int>(objects.size()) || !objects[row]) return;
    for (int i = 1; i <= MP3List().Count(); ++i) {
      if (MP3List().ItemPtr(i) == objects[row]) {
        MP3List().Remove(i);
        break;
      }
    }
  };
  QString kept;
  // The list is filled again only when MenuDeleteFiles returns true, using the text it placed in
  // kept.
  if (MenuDeleteFiles(&f, rows, firstVisible, count.toInt(), hooks, &kept)) f.FillListView(kept);
}

// Runs once during static initialisation, installing the sort and label-edit handlers and
// registering each menu hook under its name; the value itself is never read.
const bool registered = [] {
  MainParts().columnClick = columnClick;
  MainParts().afterLabelEdit = afterLabelEdit;
  RegisterMainHook(QStringLiteral("submnuSearch_Click"), [](frmMain& f) { frmSearch::ShowSearch(&f, &searchHost()); });
  RegisterMainHook(QStringLiteral("UnloadSearch"), [](frmMain&) { frmSearch::UnloadSearch(); });
  RegisterMainHook(QStringLiteral("MenuPlay"), [](frmMain& f) {
    QStringList paths;
    for (MP3* m : selectedObjects(f)) paths.append(DiskName(*m));
    PlayFiles(paths);
  });
  RegisterMainHook(QStringLiteral("MenuDelete"), menuDelete);
  RegisterMainHook(QStringLiteral("submnuOptions_Click"), [](frmMain& f) {
    frmOptions dlg(&f);
    dlg.exec();
  });
  RegisterMainHook(QStringLiteral("submnuCreateHTML_Click"), [](frmMain& f) {
    ListModel* m = f.FileList->Model();
    QList<ExportColumn> cols;
    // Header text and position are 1-based while cells are 0-based, so header n pairs with cell
    // column n-1 in the rows below.
    for (int n = 1; n <= kListColumns; ++n) cols.append({m->HeaderText(n), f.FileList->ColumnHeaders(n).Position()});
    QList<QStringList> rows;
    // Only selected rows are exported, each with the cell text of every column.
    for (int r = 1; r <= m->Count(); ++r) {
      if (!m->IsSelected(r)) continue;
      QStringList cells;
      for (int c = 0; c < kListColumns; ++c) cells.append(m->Cell(r, c));
      rows.append(cells);
    }
    CreateHtmlList(&f, cols, rows);
  });
  RegisterMainHook(QStringLiteral("submnuCreateM3U_Click"), [](frmMain& f) {
    QStringList names;
    // The playlist gets the objects' file names, whereas play and the database use DiskName.
    for (MP3* m : selectedObjects(f)) names.append(m->MP3File_FileName());
    CreateM3UList(&f, names);
  });
  RegisterMainHook(QStringLiteral("submnuAddDB_Click"), [](frmMain& f) {
    // Nothing starts without a valid selection. AddToDatabase receives the save question and the
    // path collector as callbacks, so the paths are gathered only when it calls for them.
    if (!CheckSelection()) return;
    AddToDatabase([&f] { return f.QuerySaveChanges(ScannerSaveQuestion()); }, [&f] {
      QStringList paths;
      for (MP3* m : selectedObjects(f)) paths.append(DiskName(*m));
      return paths;
    });
  });
  return true;
}();

}  // namespace
