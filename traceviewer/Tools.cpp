#include "traceviewer/Tools.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <QWindow>

QString ExtractBaseName(const QString& path) {
  QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot >= 0) name.truncate(dot);
  return name;
}

QRect FitRectToWorkArea(QRect bounds, const QRect& workArea) {
  // Right and bottom of the work area are exclusive here, as the
  // placement values are outer pixels counted from the left/top edge.
  const int areaLeft = workArea.x();
  const int areaTop = workArea.y();
  const int areaRight = workArea.x() + workArea.width();
  const int areaBottom = workArea.y() + workArea.height();
  int left = bounds.x(), top = bounds.y(), width = bounds.width(), height = bounds.height();

  if (left < areaLeft) left = areaLeft;
  if (width > areaRight - areaLeft) width = areaRight - areaLeft;
  if (left + width > areaRight) left = areaRight - width;
  if (top < areaTop) top = areaTop;
  if (height > areaBottom - areaTop) height = areaBottom - areaTop;
  if (top + height > areaBottom) top = areaBottom - height;
  return QRect(left, top, width, height);
}

namespace {

// The outer bounds a window was given before its frame was known.
constexpr char kPendingOuter[] = "orvellePendingOuter";

QMargins FrameMargins(const QWidget* form) {
  const QWindow* window = form->windowHandle();
  return window && form->isVisible() ? window->frameMargins() : QMargins();
}

void ApplyOuter(QWidget* form, const QRect& outer, const QMargins& m) {
  form->resize(qMax(0, outer.width() - m.left() - m.right()), qMax(0, outer.height() - m.top() - m.bottom()));
  // A top-level window's position is its frame's.
  form->move(outer.topLeft());
}

}  // namespace

QRect FormBounds(const QWidget* form) {
  const QVariant pending = form->property(kPendingOuter);
  if (pending.isValid()) return pending.toRect();
  const QRect frame = form->frameGeometry();
  return QRect(form->x(), form->y(), frame.width(), frame.height());
}

void SetFormBounds(QWidget* form, const QRect& outer) {
  const QMargins m = FrameMargins(form);
  if (!m.isNull()) {
    form->setProperty(kPendingOuter, QVariant());
    ApplyOuter(form, outer, m);
    return;
  }
  // The frame is not known yet (the window is not shown, or the window
  // manager has not framed it): the outer size is kept and applied as outer
  // size once the frame is known, so a window never grows by its frame.
  ApplyOuter(form, outer, QMargins());
  form->setProperty(kPendingOuter, outer);
}

void ApplyPendingBounds(QWidget* form) {
  const QVariant pending = form->property(kPendingOuter);
  if (!pending.isValid() || !form->isVisible()) return;
  const QRect outer = pending.toRect();
  const QMargins m = FrameMargins(form);
  if (!m.isNull()) {
    form->setProperty(kPendingOuter, QVariant());
    ApplyOuter(form, outer, m);
  } else if (form->frameGeometry().size() != outer.size()) {
    // Resized by someone else meanwhile: the window's own bounds count now.
    form->setProperty(kPendingOuter, QVariant());
  }
}

void FitFormToWorkArea(QWidget* form) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect current = FormBounds(form);
  const QRect fitted = FitRectToWorkArea(current, screen->availableGeometry());
  if (fitted != current) SetFormBounds(form, fitted);
}
