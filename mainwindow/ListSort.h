#pragma once
// Sort keys and the sort order of the file list's column sort.
//
// How frmMain uses it, in FileList_ColumnClick (c = clicked column, 0-based):
//   ListSortState::Click(c) toggles or sets column and order;
//   keys[i] = numericColumn ? NumericSortKey(cell text) : cell text;
//   perm = SortPermutation(keys, order == 1); the list takes its rows in the
//   order perm gives (perm[k] = old 0-based row index of new row k). The cells
//   keep their own texts: only the keys are numeric, nothing is parked in tags.
//   A refill sorts once by the same keys (ListModel::Sort).
#include <QString>
#include <vector>

// The nines' complement of a number text: "-" becomes a blank, each digit d
// becomes 9 - d, every other character (the decimal separator) stays.
QString ComplementDigits(const QString& text);

// The key of a Track cell: numbers get fixed-width keys (30 integer digits and
// 30 decimal places) that sort numerically as plain text, negative ones after
// "&" and complemented; "n/total" sorts as n; a text with "/" whose first part
// is no number keeps its own text; anything else gets the empty key.
QString NumericSortKey(const QString& cellText);

// The list's plain text order: letters without regard to case, then by code.
int CompareSortText(const QString& a, const QString& b);

// A stable permutation of the rows that sorts their keys ascending (or
// descending). Equal keys keep their list order.
std::vector<int> SortPermutation(const std::vector<QString>& keys, bool descending);

// The list's sort column and order (0 ascending, 1 descending).
struct ListSortState {
  int column = 0;
  int order = 0;
  // A click on a header: the same column toggles the order, another column
  // becomes the sort column, ascending.
  void Click(int clickedColumn) {
    if (clickedColumn == column) {
      order = order == 0 ? 1 : 0;
    } else {
      column = clickedColumn;
      order = 0;
    }
  }
};
