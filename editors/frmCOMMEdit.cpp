#include "editors/frmCOMMEdit.h"

#include "widgets/TreeCommentList.h"
#include "widgets/KeyFilters.h"
#include "tagfields/Languages.h"
#include "editors/frmID3V2.h"
#include "mainwindow/ListView.h"
#include "services/modBase.h"
#include "services/ui.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

frmCOMMEdit::frmCOMMEdit(frmID3V2* editor) : QDialog(nullptr), editor_(editor) {
  setObjectName(QStringLiteral("frmCOMMEdit"));
  setWindowTitle(QStringLiteral("Edit Comment"));
  setWindowFlags((windowFlags() | Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint |
                  Qt::WindowTitleHint) &
                 ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint));
  setAttribute(Qt::WA_DeleteOnClose, false);
  // The editor hides while this dialog is up, and a hidden window blocks
  // nothing: without modality of its own the main window's close box would
  // tear the waiting editor down underneath it.
  setWindowModality(Qt::ApplicationModal);

  auto* g = new QGridLayout(this);
  Descriptor = new QLineEdit(this);
  Descriptor->setObjectName(QStringLiteral("Descriptor"));
  Language = new QComboBox(this);
  Language->setObjectName(QStringLiteral("Language"));
  Language->addItems(languages::Entries());
  Language->setCurrentIndex(-1);
  Comment = new QPlainTextEdit(this);
  Comment->setObjectName(QStringLiteral("Comment"));
  Comment->setTabChangesFocus(true);
  Label[0] = new QLabel(QStringLiteral("Descriptor:"), this);
  Label[1] = new QLabel(QStringLiteral("Language:"), this);
  Label[2] = new QLabel(QStringLiteral("Comment:"), this);
  Label[0]->setBuddy(Descriptor);
  Label[1]->setBuddy(Language);
  Label[2]->setBuddy(Comment);
  btnOK = new QPushButton(QStringLiteral("&OK    "), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setAutoDefault(false);
  // Alt+O is the dialog's own key (below): the caption's access key would
  // move the focus and press OK a second time.
  btnOK->setShortcut(QKeySequence());
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setAutoDefault(false);
  g->addWidget(Label[0], 0, 0);
  g->addWidget(Descriptor, 0, 1);
  g->addWidget(Label[1], 1, 0);
  g->addWidget(Language, 1, 1);
  g->addWidget(Label[2], 2, 0, Qt::AlignTop);
  g->addWidget(Comment, 2, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  g->addLayout(buttons, 3, 0, 1, 2);
  // 6390 x 3240 twips.
  setFixedSize(6390 / kTwipsPerPixel, 3240 / kTwipsPerPixel);

  connect(btnOK, &QPushButton::clicked, this, [this] { btnOK_Click(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancel_Click(); });
  // Alt+O wherever the focus is, consumed at its press: no "o" reaches the field.
  AddAltOKeys(this, [this] { btnOK_Click(); });
}

frmCOMMEdit::~frmCOMMEdit() = default;

void frmCOMMEdit::Form_Load() {
  bool ok = false;
  const int i = languages::StoredIndex(&ok);
  // A missing or unusable setting starts with the default language.
  Language->setCurrentIndex(ok ? i : languages::kDefaultIndex);
  try {
    LoadFormPos(this);
  } catch (...) {
  }
}

void frmCOMMEdit::btnOK_Click() {
  if (unloaded_) return;
  const int index = Language->currentIndex();
  if (!Opened.KeepsUnlistedLanguage(index)) {
    languages::StoreIndex(index);
    if (editor_) editor_->Language->setCurrentIndex(index);
  }
  QString comment = Comment->toPlainText();
  comment.remove(QLatin1Char('\r'));
  if (comment != Comment->toPlainText()) Comment->setPlainText(comment);
  if (!editor_) {
    unload();
    return;
  }
  commentrows::TreeCommentList list(editor_->COMMList);
  int row = -1;
  commentrows::KeyClash clash;
  clash.mayReplace = commentrows::AskReplace;
  // The row that gives way goes with its frame, as if the user had removed it.
  clash.remove = [this](int i) {
    if (editor_) editor_->RemoveCommentRow(i);
  };
  const auto r = commentrows::AcceptComment(list, Descriptor->text(), Language->currentText(), comment, false, &row,
                                            &Opened, Language->currentIndex(), clash);
  if (r == commentrows::AcceptResult::EmptyComment) {
    Answer = ShowMsg(QStringLiteral("Please enter a comment"), 48, QStringLiteral("No comment"));
    return;
  }
  if (r == commentrows::AcceptResult::KeptOther) return;
  unload();
}

void frmCOMMEdit::btnCancel_Click() { unload(); }

void frmCOMMEdit::Form_Unload() {
  try {
    SaveFormPos(this);
  } catch (...) {
  }
  if (editor_) editor_->CommentDialogClosed();
}

void frmCOMMEdit::unload() {
  if (unloaded_) return;
  unloaded_ = true;
  hide();
  Form_Unload();
  QDialog::done(QDialog::Rejected);
}

void frmCOMMEdit::done(int r) {
  if (!unloaded_) {
    // Escape and the close box act as Cancel.
    btnCancel_Click();
    return;
  }
  QDialog::done(r);
}

void frmCOMMEdit::closeEvent(QCloseEvent* event) {
  if (!unloaded_) btnCancel_Click();
  event->accept();
}
