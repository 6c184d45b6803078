#pragma once
// The ID3v2 editor: every field of one file's ID3v2 tag on five tab pages,
// the genre, comment, URL, rating and other-frame lists, the copy between
// ID3v1 and ID3v2, and Previous/Next through the main list. It changes only
// the file's object in memory and its row; the main window's save writes it.
//
// A field the user leaves as it was shown keeps its frame exactly (bytes,
// encoding, the full date of TDRC and TDOR): the store compares each field
// with what it showed and hands the tag only the fields that differ.
#include <QDialog>
#include <QMap>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <vector>

#include "tagfields/CommentRows.h"

class MP3;
class MainWindowLock;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabBar;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class V2Frame;
class frmCOMMEdit;

class frmID3V2 : public QDialog {
  Q_OBJECT
 public:
  explicit frmID3V2(QWidget* parent = nullptr);
  ~frmID3V2() override;

  // Opens the editor on the main window's current row and returns when it
  // has closed (the opener the main window calls).
  static void Open();
  // The editor while it is open, or nullptr (the comment dialog reaches it).
  static frmID3V2* Instance();

  // --- Controls outside the tab pages -------------------------------------------
  QTabBar* ID3V2 = nullptr;
  QLineEdit* SelectedFile = nullptr;
  QComboBox* Format = nullptr;
  QPushButton* btnGet = nullptr;
  QPushButton* btnImport = nullptr;
  QPushButton* btnExport = nullptr;
  QPushButton* btnBack = nullptr;
  QPushButton* btnNext = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

  // --- Containers of the tabs ---------------------------------------------------------
  QWidget* Main = nullptr;
  QWidget* Detail = nullptr;
  QWidget* Web = nullptr;
  QWidget* Other = nullptr;
  QWidget* Support = nullptr;
  // Panels of the Main tab.
  QWidget* MainFieldsPanel = nullptr;
  QWidget* SinglePanel = nullptr;
  QWidget* GenreListPanel = nullptr;
  QWidget* CommentListPanel = nullptr;

  // --- Fields -----------------------------------------------------------------------------
  QLineEdit *TPE1 = nullptr, *TIT2 = nullptr, *TALB = nullptr, *TRCK = nullptr, *TRCKTotal = nullptr,
            *TPOS = nullptr, *TPOSTotal = nullptr, *TYER = nullptr;
  QComboBox* TMED = nullptr;
  QComboBox* TCONSingle = nullptr;
  QLineEdit* Comment = nullptr;
  QLineEdit* Descriptor = nullptr;
  QComboBox* Language = nullptr;
  QComboBox* TCON = nullptr;
  QListWidget* GenreList = nullptr;
  QTreeWidget* COMMList = nullptr;
  QLineEdit *TPE2 = nullptr, *TPE3 = nullptr, *TPE4 = nullptr, *TIT1 = nullptr, *TIT3 = nullptr,
            *TCOM = nullptr, *TOAL = nullptr, *TOFN = nullptr, *TOLY = nullptr, *TOPE = nullptr,
            *TORY = nullptr, *TOWN = nullptr, *TCOP = nullptr;
  QLineEdit *TDAT = nullptr, *TIME = nullptr, *TRDA = nullptr;
  QLineEdit *WCOP = nullptr, *WOAF = nullptr, *WOAR = nullptr, *WOAS = nullptr, *WORS = nullptr,
            *WPAY = nullptr, *WPUB = nullptr, *WCOM = nullptr;
  QListWidget* CommInfoList = nullptr;
  QLineEdit *TBPM = nullptr, *TEXT = nullptr, *TPUB = nullptr, *TENC = nullptr;
  QTreeWidget* POPMList = nullptr;
  QTreeWidget* SupportList = nullptr;

  // --- List and copy buttons ---------------------------------------------------------
  QPushButton *btnAddCOMM = nullptr, *btnEditCOMM = nullptr, *btnRemoveCOMM = nullptr,
              *btnCOMMStandard = nullptr, *btnAddGL = nullptr, *btnRemoveGL = nullptr,
              *btnStandard = nullptr, *btnAddCL = nullptr, *btnRemoveCL = nullptr;
  std::array<QPushButton*, 9> ID3V1{};

  // --- Window state ---------------------------------------------------------------------
  bool CommentRemoved = false;
  double CommListClickX = 0;  // twips
  // The file's tag cannot be stored (version 2.2, or frames that were not read):
  // the fields are shown but cannot be edited, and nothing is stored.
  bool ReadOnlyTag() const { return readOnly_; }

  // --- Handlers ---------------------------------------------------------------------------
  void Form_Load();
  void Form_Unload();
  void ID3V2_Click();
  void btnBack_Click();
  void btnNext_Click();
  void btnOK_Click();
  void btnCancel_Click();
  void btnGet_Click();
  void btnImport_Click();
  void btnExport_Click();
  void ID3V1_Click(int index);

  void btnAddGL_Click();
  void btnRemoveGL_Click();
  void btnStandard_Click();
  void GenreList_Click();
  void btnAddCOMM_Click();
  void btnEditCOMM_Click();
  void COMMList_DblClick();
  void COMMList_MouseDown(double xTwips);
  void btnRemoveCOMM_Click();
  void btnCOMMStandard_Click();
  void btnAddCL_Click();
  void btnRemoveCL_Click();
  void CommInfoList_Click();

  // --- Procedures ---------------------------------------------------------------------------
  void ShowV2Tag();
  void ClearV2Fields();
  void StoreV2Tag();

  // The comment dialog now open, or nullptr.
  frmCOMMEdit* CommentDialog() const { return commentDialog_; }
  // Called by the comment dialog when it unloads: shows the editor again.
  void CommentDialogClosed();
  // Takes row `row` (0-based) out of the comment list and marks the frame it
  // shows for removal, as the remove button does for the selected row.
  void RemoveCommentRow(int row);

  void done(int r) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildWindow();
  QLineEdit* lineEdit(const char* name, QWidget* parent);
  QWidget* buildMainTab();
  QWidget* buildDetailTab();
  QWidget* buildWebTab();
  QWidget* buildOtherTab();
  QWidget* buildSupportTab();
  void setupKeyFilters();
  void step(int direction);
  void focusFirstField();
  void openCommentDialog(bool edit);
  void takeSnapshot();
  void applyReadOnly();
  void clearRemovalMarks();
  MP3* currentFile() const;
  uint8_t currentVersion() const;
  QString shownText(const char* field) const;
  bool unchanged(const char* field) const;
  // Stores the current file's comment and URL lists and fields (see StoreV2Tag).
  void storeFields(MP3& m);
  void storeComments(MP3& m, uint8_t version);
  void unload();

  // What each field showed after ShowV2Tag: the store leaves a field's frame
  // alone while the field still holds it.
  QMap<QString, QString> shown_;
  QStringList shownGenres_;
  QStringList shownCommInfo_;
  // The frames whose rows the comment list shows (row data: index here), so
  // an unchanged row keeps its frame even where the row's language had to be
  // shown differently, and an edited row replaces it.
  std::vector<std::shared_ptr<V2Frame>> commFrames_;
  std::vector<commentrows::CommentRow> commShown_;
  std::shared_ptr<V2Frame> singleCommFrame_;
  bool readOnly_ = false;
  bool unloaded_ = false;
  bool storing_ = false;
  frmCOMMEdit* commentDialog_ = nullptr;
  std::unique_ptr<MainWindowLock> lock_;
  QString iniFile_;
};
