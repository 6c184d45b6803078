/*
 * A dialog that takes one comment (descriptor, language, text) for the multi-file ID3v2 editor. OK
 * hands the values to AcceptComment against the editor's COMM list, while Cancel, Escape and
 * closing the window just show the editor again. Every exit goes through Unload, which runs only
 * once: it saves the window position, shows the editor, hides the dialog and schedules its
 * deletion. The constructor builds the widgets and then calls Form_Load, which selects the stored
 * language and restores the position.
 */
#include "batch/frmCOMMEditMulti.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "batch/frmID3V2Multi.h"
#include "widgets/TreeCommentList.h"
#include "widgets/KeyFilters.h"
#include "tagfields/Languages.h"
#include "services/modBase.h"
#include "services/ui.h"

frmCOMMEditMulti::frmCOMMEditMulti(frmID3V2Multi* editor) : QDialog(nullptr), editor_(editor) {
  setObjectName(QStringLiteral("frmCOMMEditMulti"));
  setWindowTitle(QStringLiteral("Edit Comment"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  // Closing does not delete the dialog; Unload deletes it through deleteLater.
  setAttribute(Qt::WA_DeleteOnClose, false);
  static const char* const captions[] = {"Descriptor:", "Language:", "Comment:"};
  for (int i = 0; i < 3; ++i) {
    Label[static_cast<size_t>(i)] = new QLabel(QString::fromLatin1(captions[i]), this);
    Label[static_cast<size_t>(i)]->setObjectName(QStringLiteral("Label_%1").arg(i));
  }
  Descriptor = new QLineEdit(this);
  Descriptor->setObjectName(QStringLiteral("Descriptor"));
  Language = new QComboBox(this);
  Language->setObjectName(QStringLiteral("Language"));
  Language->setEditable(false);
  Language->addItems(languages::Entries());
  Comment = new QPlainTextEdit(this);
  Comment->setObjectName(QStringLiteral("Comment"));
  // Tab moves the focus instead of typing a tab character into the comment.
  Comment->setTabChangesFocus(true);
  btnOK = new QPushButton(QStringLiteral("&OK    "), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  // Alt+O is the dialog's own key (below): the caption's access key would
  // move the focus and press OK a second time.
  btnOK->setShortcut(QKeySequence());
  // With auto-default off, a button does not become the default when it takes focus, so Enter in a
  // field does not press it.
  btnOK->setAutoDefault(false);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setAutoDefault(false);

  auto* grid = new QGridLayout(this);
  grid->addWidget(Label[0], 0, 0);
  grid->addWidget(Descriptor, 0, 1);
  grid->addWidget(Label[1], 1, 0);
  grid->addWidget(Language, 1, 1);
  grid->addWidget(Label[2], 2, 0, Qt::AlignTop);
  grid->addWidget(Comment, 2, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  buttons->addStretch();
  grid->addLayout(buttons, 3, 0, 1, 2);
  resize(426, 217);  // 6390 x 3255 twips
  setTabOrder(Descriptor, Language);
  setTabOrder(Language, Comment);

  // Alt+O wherever the focus is, consumed at its press: no "o" reaches the field.
  AddAltOKeys(this, [this] { btnOK_Click(); });
  connect(btnOK, &QPushButton::clicked, this, &frmCOMMEditMulti::btnOK_Click);
  connect(btnCancel, &QPushButton::clicked, this, &frmCOMMEditMulti::btnCancel_Click);
  Form_Load();
}

void frmCOMMEditMulti::Form_Load() {
  bool ok = false;
  const int index = languages::StoredIndex(&ok);
  // A missing or foreign value leaves no entry chosen; OK then uses "eng".
  Language->setCurrentIndex(ok ? index : -1);
  LoadFormPos(this);
}

void frmCOMMEditMulti::btnOK_Click() {
  // Once Unload has run, a late Alt+O or click does nothing.
  if (unloaded_) return;
  if (!Opened.KeepsUnlistedLanguage(Language->currentIndex())) languages::StoreIndex(Language->currentIndex());
  QString text = Comment->toPlainText();
  // Carriage returns are stripped and the field shows the result, so "a\r\nb" is stored as "a\nb".
  text.remove(QLatin1Char('\r'));
  Comment->setPlainText(text);
  if (!editor_) {
    Unload();
    return;
  }
  commentrows::TreeCommentList list(editor_->COMMList);
  // The comment box is hidden only in remove-only mode (never merely because
  // the dialog itself is not shown).
  const bool removeOnly = Comment->isHidden();
  commentrows::KeyClash clash;
  clash.mayReplace = commentrows::AskReplace;
  const auto r = commentrows::AcceptComment(list, Descriptor->text(), Language->currentText(), text, removeOnly,
                                            nullptr, &Opened, Language->currentIndex(), clash);
  // An empty comment or a KeptOther result keeps the dialog open; any other result shows the
  // editor and closes.
  if (r == commentrows::AcceptResult::EmptyComment) {
    Answer = ShowMsg(QStringLiteral("Please enter a comment"), 48, QStringLiteral("No comment"));
    return;
  }
  if (r == commentrows::AcceptResult::KeptOther) return;
  editor_->setVisible(true);
  Unload();
}

void frmCOMMEditMulti::btnCancel_Click() {
  if (editor_) editor_->setVisible(true);
  Unload();
}

void frmCOMMEditMulti::Unload() {
  // OK, Cancel, reject and closeEvent all reach Unload; this flag keeps the position save and the
  // deletion to the first call.
  if (unloaded_) return;
  unloaded_ = true;
  Form_Unload();
  hide();
  deleteLater();
}

void frmCOMMEditMulti::Form_Unload() {
  SaveFormPos(this);
  // Showing the editor here as well covers a close by the window's close button.
  if (editor_) editor_->setVisible(true);
}

void frmCOMMEditMulti::closeEvent(QCloseEvent* event) {
  Unload();
  event->accept();
}

// Escape takes the Cancel path, so the editor is shown again before the dialog closes.
void frmCOMMEditMulti::reject() { btnCancel_Click(); }
