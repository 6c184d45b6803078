#pragma once
// "ID3 Version 1 - MultiTag": ID3v1 field values, each with an apply mark,
// set on every selected file at once through the selection batch.
#include "batch/BatchWindow.h"
#include "batch/ID3V1MultiWork.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QToolButton;

class frmID3V1Multi : public BatchDialog {
  Q_OBJECT
 public:
  explicit frmID3V1Multi(QWidget* parent = nullptr);

  // Opens the window over the main window and returns when it has closed.
  static void Open();

  QLineEdit* Artist = nullptr;
  QLineEdit* Title = nullptr;
  QLineEdit* Album = nullptr;
  QLineEdit* Track = nullptr;
  QComboBox* Genre = nullptr;
  QLineEdit* Year = nullptr;
  QLineEdit* Comment = nullptr;
  QCheckBox* CheckArtist = nullptr;
  QCheckBox* CheckTitle = nullptr;
  QCheckBox* CheckAlbum = nullptr;
  QCheckBox* CheckTrack = nullptr;
  QCheckBox* CheckGenre = nullptr;
  QCheckBox* CheckYear = nullptr;
  QCheckBox* CheckComment = nullptr;
  QToolButton* btnOK = nullptr;
  QToolButton* btnCancel = nullptr;

  void Form_Load();
  void Artist_Change();
  void Title_Change();
  void Album_Change();
  void Track_Change();
  void Year_Change();
  void Comment_Change();
  void Genre_Click();
  void Track_KeyPress(int& keyAscii);
  void Year_KeyPress(int& keyAscii);
  void btnOK_Click();
  void btnCancel_Click();

  // The marked values as the run applies them.
  V1MultiValues Values() const;

 protected:
  void Form_Unload() override;
};
