#pragma once
// The ID3v1 editor: the ID3v1 tag of the main window's current row, with
// Previous and Next through the list. Changes only the objects in memory and
// their rows; the main window's save writes the files.
#include <QDialog>
#include <memory>

class QComboBox;
class QLineEdit;
class QToolButton;
class MainWindowLock;

class frmID3V1 : public QDialog {
  Q_OBJECT
 public:
  explicit frmID3V1(QWidget* parent = nullptr);
  ~frmID3V1() override;

  // Opens the window for the main window's current row and returns when it
  // has closed (the opener the main window calls).
  static void Open();

  QLineEdit* Artist = nullptr;
  QLineEdit* Title = nullptr;
  QLineEdit* Album = nullptr;
  QLineEdit* Track = nullptr;
  QComboBox* Genre = nullptr;
  QLineEdit* Year = nullptr;
  QLineEdit* Comment = nullptr;
  QToolButton* btnBack = nullptr;
  QToolButton* btnNext = nullptr;
  QToolButton* btnOK = nullptr;
  QToolButton* btnCancel = nullptr;

  void Form_Load();
  void Form_Unload();
  void ShowV1Tag();
  void ClearV1Fields();
  void StoreV1Tag();
  void btnBack_Click();
  void btnNext_Click();
  void btnOK_Click();
  void btnCancel_Click();
  void Track_KeyPress(int& keyAscii);
  void Year_KeyPress(int& keyAscii);

  // The 1-based position in MP3List of the file being edited.
  int CurrentPosition() const { return current_; }

  void done(int r) override;

 private:
  void step(int direction);
  int current_ = 0;
  bool unloaded_ = false;
  std::unique_ptr<MainWindowLock> lock_;
};
