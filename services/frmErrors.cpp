#include "services/frmErrors.h"

#include "platform/pathbytes.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "services/ui.h"

namespace {
QPointer<frmErrors> instance;
}

frmErrors::frmErrors() : QDialog(nullptr) {
  setObjectName(QStringLiteral("frmErrors"));
  setWindowTitle(QStringLiteral("Errors"));
  auto* lay = new QVBoxLayout(this);
  Message = new QLabel(this);
  Message->setObjectName(QStringLiteral("Message"));
  Message->setWordWrap(true);
  Content = new QPlainTextEdit(this);
  Content->setObjectName(QStringLiteral("Content"));
  Content->setReadOnly(true);
  Content->setLineWrapMode(QPlainTextEdit::NoWrap);
  btnOK = new QPushButton(QStringLiteral("OK    "), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  lay->addWidget(Message);
  lay->addWidget(Content, 1);
  lay->addWidget(btnOK, 0, Qt::AlignRight);
  resize(560, 320);
  connect(btnOK, &QPushButton::clicked, this, &frmErrors::btnOK_Click);
}

frmErrors::~frmErrors() = default;

frmErrors* frmErrors::Load() {
  if (instance) return instance;
  instance = new frmErrors();
  SetOwnerForm(instance, MainWindowWidget());
  instance->Message->clear();
  instance->Content->clear();
  LoadFormPos(instance);
  return instance;
}

void frmErrors::Unload() {
  if (!instance) return;
  SaveFormPos(instance);
  instance->unloading_ = true;
  instance->close();
  delete instance.data();
}

frmErrors* frmErrors::Instance() { return instance.data(); }

void frmErrors::btnOK_Click() {
  Message->clear();
  Content->clear();
  hide();
}

void frmErrors::AddLine(const QString& path, const QString& reason) {
  // One block appended: the text so far is neither read back nor laid out
  // again, so thousands of failures cost no more than thousands of lines.
  // A name's bytes that are no UTF-8 show as their ISO-8859-1 characters.
  Content->appendPlainText(platform::pathForDisplay(path) + reason);
}

void frmErrors::AddLines(const QList<std::pair<QString, QString>>& lines) {
  if (lines.isEmpty()) return;
  QString text;
  for (const auto& [path, reason] : lines) {
    if (!text.isEmpty()) text += QLatin1Char('\n');
    text += platform::pathForDisplay(path) + reason;
  }
  Content->appendPlainText(text);
}

void frmErrors::StartList(const QString& message) {
  Message->setText(message);
  Content->clear();
}

void frmErrors::Report(const QString& message, const QList<std::pair<QString, QString>>& lines,
                       bool joinSameHeading) {
  if (lines.isEmpty()) return;
  // Each operation explains its own lines: never one under another's heading.
  if (!joinSameHeading || Message->text() != message || Content->toPlainText().isEmpty()) StartList(message);
  AddLines(lines);
  ShowIfAny();
}

// The widget keeps LF internally; the list's contract is CR LF per line.
QString frmErrors::ContentText() const {
  QString t = Content->toPlainText();
  if (t.isEmpty()) return t;
  t.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return t + QStringLiteral("\r\n");
}

void frmErrors::SetContentText(const QString& text) {
  QString t = text;
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  if (t.endsWith(QLatin1Char('\n'))) t.chop(1);
  Content->setPlainText(t);
}

void frmErrors::ShowIfAny() {
  if (Content->toPlainText().isEmpty()) {
    // A heading over no lines explains nothing.
    if (isVisible()) btnOK_Click();
    return;
  }
  setModal(false);
  // The list comes up beside the work: it appears after every folder with
  // unreadable files, and the keys typed next are meant for the tree.
  ShowWithoutActivating(this);
}

void frmErrors::closeEvent(QCloseEvent* event) {
  if (unloading_) event->accept();
  else event->ignore();
}

void frmErrors::reject() {
  if (unloading_) QDialog::reject();
}
