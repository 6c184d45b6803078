#pragma once
// The player options window "MP3-Player Options".
//
// How frmMain calls it, in submnuOptions_Click():
//   frmOptions dlg(this);  dlg.exec();
// The window disables the main window while it is loaded (SetMainWindowEnabled)
// and writes the Parameter values only on OK.
#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class frmOptions : public QDialog {
  Q_OBJECT
 public:
  explicit frmOptions(QWidget* parent = nullptr);
  ~frmOptions() override;

  QGroupBox* Frame = nullptr;
  QLineEdit* PlayerPfad = nullptr;
  QPushButton* btnPlayerPfad = nullptr;
  QLineEdit* PlayerParameter = nullptr;
  QCheckBox* chkDefaultPlayer = nullptr;
  QComboBox* Shell = nullptr;
  QLabel* Label[3] = {nullptr, nullptr, nullptr};
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

  void Form_Load();
  void Form_Unload();
  void btnOK_Click();
  void btnCancel_Click();
  void btnPlayerPfad_Click();
  void chkDefaultPlayer_Click();

 protected:
  void done(int r) override;

 private:
  bool unloaded_ = false;
};
