/*
 * Builds the fixed-layout modal about box and fills its version labels from a version block the
 * program carries in code instead of reading it from a file. OwnVersionBlock packs the version
 * macros into the block, TqzAPIThing hands it out only for the running program's own path, and
 * VersionText and BuildText unpack the halves again. Execute refreshes the labels through
 * UpdateVersionLabels before each modal run, so SetProductName may be called at any time before
 * it.
 */
#include "traceviewer/UAbout.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

#include "platform/paths.h"

#ifndef ORVELLE_REPORT_VERSION_MAJOR
// Defaults used only when the build defines no major number; the other three are set together with
// it.
#define ORVELLE_REPORT_VERSION_MAJOR 1
#define ORVELLE_REPORT_VERSION_MINOR 0
#define ORVELLE_REPORT_VERSION_RELEASE 0
#define ORVELLE_REPORT_VERSION_BUILD 25
#endif

TFixedFileInfo OwnVersionBlock() {
  TFixedFileInfo info;
  info.dwSignature = 0xFEEF04BD;
  info.dwStrucVersion = 0x00010000;
  // Each 32-bit half holds two 16-bit numbers: major 2 and minor 3 give 0x00020003.
  info.dwFileVersionMS = (uint32_t(ORVELLE_REPORT_VERSION_MAJOR) << 16) | ORVELLE_REPORT_VERSION_MINOR;
  info.dwFileVersionLS = (uint32_t(ORVELLE_REPORT_VERSION_RELEASE) << 16) | ORVELLE_REPORT_VERSION_BUILD;
  info.dwProductVersionMS = 1u << 16;
  info.dwProductVersionLS = 0;
  info.dwFileFlagsMask = 0x3F;
  info.dwFileOS = 0x40004;  // 32-bit Windows on NT, as the block was made
  info.dwFileType = 1;      // application
  return info;
}

// Only the exact, case-sensitive path of the running program gets the block; when that path is
// unknown (empty), nothing is written, even for an empty fileName.
void TqzAPIThing::GetFixedFileInfo(const QString& fileName, TFixedFileInfo* record) const {
  const QString own = platform::appPath();
  if (own.isEmpty() || fileName != own) return;
  *record = OwnVersionBlock();
}

// Reverses the packing of OwnVersionBlock; an all-zero record gives "Version 0.0 Rel. 0".
QString VersionText(const TFixedFileInfo& info) {
  return QStringLiteral("Version %1.%2 Rel. %3")
      .arg(info.dwFileVersionMS >> 16)
      .arg(info.dwFileVersionMS & 0xFFFF)
      .arg(info.dwFileVersionLS >> 16);
}

QString BuildText(const TFixedFileInfo& info) {
  return QStringLiteral("Build %1").arg(info.dwFileVersionLS & 0xFFFF);
}

namespace {

// The picture is drawn at twice the icon label's size and scaled down into it by
// setScaledContents.
QPixmap programPicture() {
  QPixmap picture(220, 50);
  QPainter painter(&picture);
  QLinearGradient gradient(0, 0, 220, 0);
  gradient.setColorAt(0, QColor(0x1f, 0x3a, 0x68));
  gradient.setColorAt(1, QColor(0x6f, 0x9c, 0xd8));
  painter.fillRect(picture.rect(), gradient);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(26);
  painter.setFont(font);
  painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("Orvelle"));
  return picture;
}

// adjustSize fits the label to its starting text; labels that start empty are resized again when
// their text is set.
QLabel* label(QWidget* parent, const char* name, int x, int y, const QString& text = QString()) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QString::fromLatin1(name));
  l->move(x, y);
  l->adjustSize();
  return l;
}

}  // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("Info"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setFixedSize(298, 193);
  setModal(true);

  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(8, 8, 281, 145);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);

  ProgramIcon = new QLabel(Panel1);
  ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
  ProgramIcon->setGeometry(8, 10, 110, 25);
  ProgramIcon->setScaledContents(true);
  ProgramIcon->setPixmap(programPicture());

  ProductName = label(Panel1, "ProductName", 128, 8);
  Version = label(Panel1, "Version", 128, 24, QStringLiteral("Version"));
  LabelBuild = label(Panel1, "LabelBuild", 128, 40, QStringLiteral("Build"));
  LabelDate = label(Panel1, "LabelDate", 8, 40);
  LabelMaker = label(Panel1, "LabelMaker", 8, 64, QStringLiteral("Orvelle Software"));
  Label1 = label(Panel1, "Label1", 8, 80, QStringLiteral("https://orvelle.example.org"));
  Comments = new QLabel(Panel1);
  Comments->setObjectName(QStringLiteral("Comments"));
  Comments->setGeometry(8, 104, 233, 26);
  Comments->setWordWrap(true);
  // Plain text, so the text is never read as rich-text markup.
  Comments->setTextFormat(Qt::PlainText);
  Comments->setText(QStringLiteral("This product contains code owned by Tovrik."));

  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setGeometry(111, 164, 75, 25);
  OKButton->setDefault(true);
  OKButton->setAutoDefault(true);
  // Return and Enter reach accept through this connection, because FormKeyPress clicks the button.
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutBox::SetProductName(const QString& text) {
  ProductName->setText(text);
  ProductName->adjustSize();
}

void TAboutBox::UpdateVersionLabels() {
  LabelDate->setText(QStringLiteral("15.2.2001"));
  LabelDate->adjustSize();
  TFixedFileInfo info;  // stays zero when the file has no version block
  {
    // Made in its own block, so it is destroyed and leaves the box's children as soon as the
    // record is read.
    TqzAPIThing reader(this);
    reader.GetFixedFileInfo(platform::appPath(), &info);
  }
  Version->setText(VersionText(info));
  Version->adjustSize();
  LabelBuild->setText(BuildText(info));
  LabelBuild->adjustSize();
}

bool TAboutBox::Execute() {
  UpdateVersionLabels();
  // OK takes the focus on each run, so Space also presses it.
  OKButton->setFocus();
  return exec() == QDialog::Accepted;
}

void TAboutBox::keyPressEvent(QKeyEvent* event) { FormKeyPress(event); }

// Escape cancels, and Return or Enter press OK, for any key a child control passes up; every other
// key gets QDialog's own handling.
void TAboutBox::FormKeyPress(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    OKButton->click();
    return;
  }
  QDialog::keyPressEvent(event);
}
