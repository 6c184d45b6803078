#pragma once
// The own genre list: the user's ID3v2 genre names with their links to ID3v1
// genres for the transfer, and the switch that limits the ID3v2 editors'
// genre boxes to them. Read from the program INI file when the window opens,
// rewritten when it closes.
#include <QDialog>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QToolButton;
class ListView;
class MainWindowLock;

class frmID3V2Genre : public QDialog {
  Q_OBJECT
 public:
  explicit frmID3V2Genre(QWidget* parent = nullptr);
  ~frmID3V2Genre() override;

  // Opens the window and returns when it has closed.
  static void Open();

  ListView* OwnGenre = nullptr;
  QGroupBox* FrameButton = nullptr;
  QLabel* Label = nullptr;
  QLineEdit* NewGenre = nullptr;
  QComboBox* Genre1 = nullptr;
  QComboBox* Genre2 = nullptr;
  QCheckBox* chkOnly = nullptr;
  QToolButton* btnAdd = nullptr;
  QToolButton* btnRemove = nullptr;
  QToolButton* btnClose = nullptr;

  void Form_Load();
  void Form_Resize();
  void Form_Unload();
  void ReadGenres();
  void btnAdd_Click();
  void btnRemove_Click();
  void OwnGenre_ItemClick(int index);
  void btnClose_Click();

  void done(int r) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool unloaded_ = false;
  bool resizing_ = false;
  std::unique_ptr<MainWindowLock> lock_;
};
