#pragma once
// The search window: selects the rows of the file list whose name or shown
// tag fields match a wildcard pattern (ListSearch.h).
//
// How frmMain calls it:
//   class implements SearchHost over its list (cells: FileList->Model()->Cell(r, c);
//   ClearSelection / SetRowSelected / SelectedCount on the model; ShowSelectedCount
//   writes panel 2 "Selected MP3s:  n"; GroupSelection = submnuGroup_Click).
//   submnuSearch_Click():  frmSearch::ShowSearch(this, host);
//   Form_Unload of the main window: frmSearch::UnloadSearch();
#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class SearchHost {
 public:
  virtual ~SearchHost() = default;
  virtual int RowCount() const = 0;
  // Row 1-based; column 0 the row text, k > 0 the sub-item k.
  virtual QString CellText(int row, int column) const = 0;
  virtual void ClearSelection() = 0;
  virtual void SetRowSelected(int row) = 0;
  virtual int SelectedCount() const = 0;
  // Panel 2 of the status bar.
  virtual void ShowSelectedCount(int count) = 0;
  // The main window's "Group Selection (at the top)".
  virtual void GroupSelection() = 0;
  // True while the list is being rebuilt, saved or changed by a running
  // command: the search then starts nothing on it.
  virtual bool Busy() const { return false; }
};

class frmSearch : public QDialog {
  Q_OBJECT
 public:
  // Shows the window without modality, owned by `owner` (loads it when it is
  // not loaded; an open window stays open with its pattern), and puts the
  // focus into the pattern box.
  static frmSearch* ShowSearch(QWidget* owner, SearchHost* host);
  static frmSearch* Instance();
  static void UnloadSearch();

  QLineEdit* Search = nullptr;
  QCheckBox* chkFrags = nullptr;
  QCheckBox* chkEckig = nullptr;
  QRadioButton* optFilename = nullptr;
  QRadioButton* optTag = nullptr;
  QRadioButton* optBoth = nullptr;
  QPushButton* btnSearch = nullptr;
  QPushButton* btnGroup = nullptr;
  QPushButton* btnClose = nullptr;
  QLabel* Found = nullptr;
  QLabel* Help = nullptr;

  void Form_Load();
  void Form_Unload();
  void btnSearch_Click();
  void btnGroup_Click();
  void btnClose_Click();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  frmSearch(QWidget* owner, SearchHost* host);
  ~frmSearch() override;
  SearchHost* host_;
  bool unloaded_ = false;
};
