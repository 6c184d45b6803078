#pragma once
// "Multiple Edit ID3 Version 2": ID3v2 fields set once for every file selected
// in the main window's list. Every field starts empty beside its apply mark;
// OK applies the marked fields and the genre, URL and comment lists to each
// selected file (in memory; the main window's save writes them).
#include <QPointer>
#include <array>

#include "batch/BatchWindow.h"
#include "batch/ID3V2MultiApply.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class frmCOMMEditMulti;

class frmID3V2Multi : public BatchDialog {
  Q_OBJECT
 public:
  explicit frmID3V2Multi(QWidget* parent = nullptr);
  ~frmID3V2Multi() override;

  // Opens the window over the main window and returns when it has closed.
  static void Open();

  // --- Pages ---------------------------------------------------------------
  QTabWidget* ID3V2 = nullptr;
  QWidget *Main = nullptr, *Detail = nullptr, *Web = nullptr, *Other = nullptr;
  std::array<QGroupBox*, 10> Frame{};
  std::array<QCheckBox*, id3v2multi::kMarks> Check{};
  QLabel* Note = nullptr;
  std::array<QLabel*, 1> Label1{};

  // --- Fields ----------------------------------------------------------------
  QLineEdit *TPE1 = nullptr, *TIT2 = nullptr, *TALB = nullptr, *TRCK = nullptr, *TRCKTotal = nullptr,
            *TPOS = nullptr, *TPOSTotal = nullptr, *TYER = nullptr;
  QComboBox* TMED = nullptr;
  QComboBox* TCON = nullptr;
  QListWidget* GenreList = nullptr;
  QComboBox* TCONSingle = nullptr;
  QLineEdit *Comment = nullptr, *Descriptor = nullptr;
  QComboBox* Language = nullptr;
  QLineEdit *TPE2 = nullptr, *TPE3 = nullptr, *TPE4 = nullptr, *TIT1 = nullptr, *TIT3 = nullptr;
  QLineEdit *TCOM = nullptr, *TOAL = nullptr, *TOFN = nullptr, *TOLY = nullptr, *TOPE = nullptr, *TORY = nullptr,
            *TOWN = nullptr, *TCOP = nullptr;
  QLineEdit *TDAT = nullptr, *TIME = nullptr, *TRDA = nullptr;
  QLineEdit *WCOP = nullptr, *WOAF = nullptr, *WOAR = nullptr, *WOAS = nullptr, *WORS = nullptr, *WPAY = nullptr,
            *WPUB = nullptr, *WCOM = nullptr;
  QListWidget* CommInfoList = nullptr;
  QLineEdit *TBPM = nullptr, *TEXT = nullptr, *TPUB = nullptr, *TENC = nullptr;
  QTreeWidget* COMMList = nullptr;
  QCheckBox* chkCommRemAll = nullptr;

  // --- Buttons -----------------------------------------------------------------
  QToolButton *btnAddGL = nullptr, *btnRemoveGL = nullptr;
  QPushButton* btnStandard = nullptr;
  QPushButton *btnAddCOMM = nullptr, *btnRemoveCOMM = nullptr, *btnKill = nullptr, *btnEditCOMM = nullptr,
              *btnCOMMStandard = nullptr;
  QToolButton* btnAddCL = nullptr;
  QPushButton* btnRemoveCL = nullptr;
  QToolButton *btnOK = nullptr, *btnCancel = nullptr;

  // Horizontal position of the last mouse press on COMMList (its own units).
  float CommListClickX = 0;
  // The open comment dialog, if any.
  QPointer<frmCOMMEditMulti> CommentDialog;

  // --- Handlers ------------------------------------------------------------------
  void Form_Load();
  void ID3V2_Click();
  void btnOK_Click();
  void btnCancel_Click();

  void TPE1_Change(); void TIT2_Change(); void TALB_Change(); void TPE2_Change(); void TPE3_Change();
  void TPE4_Change(); void TIT1_Change(); void TIT3_Change(); void TCOM_Change(); void TOAL_Change();
  void TOFN_Change(); void TOLY_Change(); void TOPE_Change(); void TORY_Change(); void TOWN_Change();
  void TCOP_Change(); void TDAT_Change(); void TIME_Change(); void TRDA_Change(); void WCOP_Change();
  void WOAF_Change(); void WOAR_Change(); void WOAS_Change(); void WORS_Change(); void WPAY_Change();
  void WPUB_Change(); void TBPM_Change(); void TEXT_Change(); void TPUB_Change(); void TENC_Change();
  void TMED_Change(); void TMED_Click(); void Comment_Change();

  void TRCK_KeyPress(int& keyAscii); void TRCKTotal_KeyPress(int& keyAscii);
  void TPOS_KeyPress(int& keyAscii); void TPOSTotal_KeyPress(int& keyAscii);
  void TYER_KeyPress(int& keyAscii); void TORY_KeyPress(int& keyAscii);
  void TBPM_KeyPress(int& keyAscii); void TDAT_KeyPress(int& keyAscii); void TIME_KeyPress(int& keyAscii);
  void TCONSingle_KeyPress(int& keyAscii); void TCON_KeyPress(int& keyAscii);

  void btnAddGL_Click(); void btnRemoveGL_Click(); void btnStandard_Click(); void GenreList_Click();
  void btnAddCL_Click(); void btnRemoveCL_Click(); void CommInfoList_Click();
  void btnAddCOMM_Click(); void btnEditCOMM_Click(); void COMMList_DblClick(); void COMMList_MouseDown(float x);
  void btnRemoveCOMM_Click(); void btnCOMMStandard_Click(); void btnKill_Click();

  // Everything OK applies, read from the controls.
  id3v2multi::Input Values() const;

 protected:
  void Form_Unload() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void tick(int mark);
  // A digit-only box whose every typed character ticks `mark`.
  void digitTick(int& keyAscii, int mark);
  // Hides this window and loads the comment dialog.
  frmCOMMEditMulti* loadCommentDialog();
  bool single_ = false;
};
