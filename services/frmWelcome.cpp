/*
 * Builds the splash window and keeps at most one alive through a guarded pointer: Load creates it
 * once, fills its version label and returns the same window on later calls, Instance reads it, and
 * Unload destroys it so the pointer reads null afterwards.
 */
#include "services/frmWelcome.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

#include "services/modBase.h"

namespace {
// QPointer clears itself when the window is destroyed, which is what lets Load build a new one and
// Instance return nullptr after Unload.
QPointer<frmWelcome> instance;

// Drawn at run time at 320 by 240, the window's fixed size: a vertical dark gradient with two
// centred text lines in the upper half, leaving the bottom strip for the Status and Version
// labels.
QPixmap splashImage() {
  QPixmap pm(320, 240);
  QPainter p(&pm);
  QLinearGradient g(0, 0, 0, 240);
  g.setColorAt(0, QColor(32, 48, 80));
  g.setColorAt(1, QColor(12, 16, 28));
  p.fillRect(pm.rect(), g);
  p.setPen(QColor(230, 236, 245));
  QFont f = p.font();
  f.setPointSize(28);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(0, 50, 320, 60), Qt::AlignCenter, QStringLiteral("Orvelle"));
  f.setPointSize(10);
  f.setBold(false);
  p.setFont(f);
  p.drawText(QRect(0, 105, 320, 24), Qt::AlignCenter, QStringLiteral("MP3 tag editor"));
  return pm;
}
}  // namespace

frmWelcome::frmWelcome() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("frmWelcome"));
  setFixedSize(320, 240);
  Welcome = new QLabel(this);
  Welcome->setObjectName(QStringLiteral("Welcome"));
  Welcome->setPixmap(splashImage());
  Welcome->setGeometry(0, 0, 320, 240);
  Status = new QLabel(QStringLiteral("Status"), this);
  Status->setObjectName(QStringLiteral("Status"));
  Status->setGeometry(12, 200, 296, 18);
  Status->setStyleSheet(QStringLiteral("color: #dfe6f0;"));
  Version = new QLabel(QStringLiteral("Version"), this);
  Version->setObjectName(QStringLiteral("Version"));
  Version->setGeometry(12, 218, 296, 18);
  Version->setStyleSheet(QStringLiteral("color: #9fb0c8;"));
}

QString frmWelcome::VersionText() { return QStringLiteral("Version: ") + VersionNumbers(); }

void frmWelcome::Form_Load() { Version->setText(VersionText()); }

frmWelcome* frmWelcome::Load() {
  if (!instance) {
    instance = new frmWelcome();
    instance->setAttribute(Qt::WA_DeleteOnClose);
    instance->Form_Load();
  }
  return instance;
}

void frmWelcome::Unload() {
  if (instance) {
    instance->close();
    // Deleting now, instead of waiting for the deferred delete that close() schedules under
    // WA_DeleteOnClose, clears the pointer before Unload returns.
    delete instance.data();
  }
}

frmWelcome* frmWelcome::Instance() { return instance.data(); }
