#pragma once
// The organise window: a new folder, moving or copying the selection into
// the folder chosen in its tree, and organising the selection into folders
// built from the files' tags. Everything acts on disk at once.
#include "naming/NamingDialog.h"

#include <QList>

class MP3;
class QGroupBox;
class QLabel;
class QRadioButton;
class QToolButton;
class TreeViewControl;

class frmMoveCopy : public NamingDialog {
  Q_OBJECT
 public:
  explicit frmMoveCopy(QWidget* parent = nullptr);
  static NamingWindowSpec Spec();

  // --- Controls (besides the naming frame's) ------------------------------------
  QToolButton* btnOrganize = nullptr;  // the frame's run button, captioned for organising
  QGroupBox* Organize = nullptr;
  QRadioButton* optID3V1 = nullptr;
  QRadioButton* optID3V2 = nullptr;
  QLabel* lblTree = nullptr;
  TreeViewControl* TreeView = nullptr;
  QToolButton* btnCreate = nullptr;
  QToolButton* btnMove = nullptr;
  QToolButton* btnCopy = nullptr;

  bool FolderCreated = false;

  // --- Handlers ---------------------------------------------------------------
  void Form_Load() override;
  void btnCreate_Click();
  void btnMove_Click();
  void btnCopy_Click();
  void btnOrganize_Click() { btnOK_Click(); }

  // The folder selected in the tree, as the tree gives it.
  QString SelectedFolder() const;

 protected:
  void StoreSettings() override;
  void Run() override;

 private:
  void moveOrCopy(bool move);
  bool destinationChosen(const QString& folder);
  // The main window's folder tree read again, and its list brought up to
  // date for the files that were moved.
  void refreshMainTree(const QList<MP3*>& moved);
};
