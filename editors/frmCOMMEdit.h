#pragma once
// The comment dialog of the ID3v2 editor: one row of its comment list, a
// comment's descriptor, language and text. The editor hides itself while the
// dialog is open; closing the dialog in any way shows the editor again. OK
// writes the row into the editor's list only: the tag changes when the
// editor stores the file.
#include "widgets/TreeCommentList.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class frmID3V2;

class frmCOMMEdit : public QDialog {
  Q_OBJECT
 public:
  // No owner window: the editor that opens it is hidden while it is open.
  explicit frmCOMMEdit(frmID3V2* editor);
  ~frmCOMMEdit() override;

  QLineEdit* Descriptor = nullptr;
  QComboBox* Language = nullptr;
  QPlainTextEdit* Comment = nullptr;
  QLabel* Label[3] = {nullptr, nullptr, nullptr};
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  // The list row the dialog edits; none for a new comment.
  commentrows::OpenedRow Opened;

  void Form_Load();
  void Form_Unload();
  void btnOK_Click();
  void btnCancel_Click();

  // The editor goes away first (it unloads while the dialog is open): the
  // dialog then reaches for it no more.
  void DetachEditor() { editor_ = nullptr; }
  bool Unloaded() const { return unloaded_; }

  void done(int r) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void unload();
  frmID3V2* editor_;
  bool unloaded_ = false;
};
