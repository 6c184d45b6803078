#pragma once
// "Edit Comment" of the multi-file ID3v2 editor: one row of the editor's
// comment list (descriptor, language, comment). The editor hides itself and
// shows the dialog without modality; every way of closing the dialog shows
// the editor again. In remove-only mode (the comment box hidden) OK records
// the descriptor and language with an empty comment, a request to remove that
// comment from every selected file.
#include "widgets/TreeCommentList.h"

#include <QDialog>
#include <QPointer>
#include <array>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class frmID3V2Multi;

class frmCOMMEditMulti : public QDialog {
  Q_OBJECT
 public:
  // Loads the dialog (Form_Load runs) for `editor`; it has no owner window.
  explicit frmCOMMEditMulti(frmID3V2Multi* editor);

  std::array<QLabel*, 3> Label{};  // "Descriptor:", "Language:", "Comment:"
  QLineEdit* Descriptor = nullptr;
  QComboBox* Language = nullptr;
  QPlainTextEdit* Comment = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  // The list row the dialog edits; none for a new comment or a removal request.
  commentrows::OpenedRow Opened;

  void Form_Load();
  void btnOK_Click();
  void btnCancel_Click();
  // Unloads the dialog once (Form_Unload runs) and deletes it later.
  void Unload();
  bool IsUnloaded() const { return unloaded_; }

 protected:
  void Form_Unload();
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  QPointer<frmID3V2Multi> editor_;
  bool unloaded_ = false;
};
