#pragma once
// "Case Conversion": the letter case of file names and of the artist, title
// and album fields of every selected file, through the selection batch.
#include "batch/BatchWindow.h"
#include "batch/CaseConvWork.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class frmCaseConv : public BatchDialog {
  Q_OBJECT
 public:
  explicit frmCaseConv(QWidget* parent = nullptr);

  // Opens the window over the main window and returns when it has closed.
  static void Open();

  QGroupBox* Frame1 = nullptr;
  QGroupBox* Frame2 = nullptr;
  QGroupBox* Frame3 = nullptr;
  QRadioButton* optAlllow = nullptr;
  QRadioButton* optAllup = nullptr;
  QRadioButton* optFirstup = nullptr;
  QRadioButton* optAllfirstup = nullptr;
  QCheckBox* chkFilename = nullptr;
  QCheckBox* chkArtist1 = nullptr;
  QCheckBox* chkTitle1 = nullptr;
  QCheckBox* chkAlbum1 = nullptr;
  QCheckBox* chkArtist2 = nullptr;
  QCheckBox* chkTitle2 = nullptr;
  QCheckBox* chkAlbum2 = nullptr;
  QCheckBox* chkLowOnStart = nullptr;
  QCheckBox* chkI = nullptr;
  QCheckBox* chkSeparator = nullptr;
  QLineEdit* Separator = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

  void Form_Load();
  void btnOK_Click();
  void btnCancel_Click();
  void chkSeparator_Click();

  // The options as the run applies them.
  CaseOptions Options() const;
  // The text converted by the window's current options.
  QString strConvert(const QString& s) const;

 protected:
  void Form_Unload() override;

 private:
  void updateOK();
  void saveSettings();
};
