#pragma once
// "Transfer/Convert ID3-Tags": copies chosen fields between the ID3v1 and the
// ID3v2 tag of every selected file, or converts their ID3v2 tags between
// versions 2.3 and 2.4, through the selection batch.
#include <array>

#include "batch/BatchWindow.h"
#include "batch/TransferWork.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QToolButton;

class frmTransfer : public BatchDialog {
  Q_OBJECT
 public:
  explicit frmTransfer(QWidget* parent = nullptr);

  // Opens the window over the main window and returns when it has closed.
  static void Open();

  // Frame[0]: the direction frame; Frame[1]: the fields frame.
  std::array<QGroupBox*, 2> Frame{};
  QRadioButton* opt12 = nullptr;
  QRadioButton* opt21 = nullptr;
  QRadioButton* optConvert34 = nullptr;
  QRadioButton* optConvert43 = nullptr;
  QCheckBox* chkArtist = nullptr;
  QCheckBox* chkTitle = nullptr;
  QCheckBox* chkAlbum = nullptr;
  QCheckBox* chkTrack = nullptr;
  QCheckBox* chkComment = nullptr;
  QCheckBox* chkGenre = nullptr;
  QCheckBox* chkYear = nullptr;
  QLabel* COMD = nullptr;
  QLineEdit* CommentD = nullptr;
  QToolButton* btnOK = nullptr;
  QToolButton* btnCancel = nullptr;

  void Form_Load();
  void opt12_Click();
  void opt21_Click();
  void optConvert34_Click();
  void optConvert43_Click();
  void chkComment_Click();
  void btnOK_Click();
  void btnCancel_Click();

  // 1 to 4 by the selected option.
  int Direction() const;
  TransferOptions Options() const;

 protected:
  void Form_Unload() override;

 private:
  void saveSettings();
};
