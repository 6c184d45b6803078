#include "traceviewer/Tools.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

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

QRect FormBounds(const QWidget* form) {
  const QRect frame = form->frameGeometry();
  return QRect(form->x(), form->y(), frame.width(), frame.height());
}

void SetFormBounds(QWidget* form, const QRect& outer) {
  // Before the window has a frame the difference is zero; afterwards the
  // client area is the outer size less the frame.
  const QRect frame = form->frameGeometry();
  const QRect client = form->geometry();
  const int extraW = frame.width() - client.width();
  const int extraH = frame.height() - client.height();
  form->resize(qMax(0, outer.width() - extraW), qMax(0, outer.height() - extraH));
  form->move(outer.topLeft());
}

void FitFormToWorkArea(QWidget* form) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect current = FormBounds(form);
  const QRect fitted = FitRectToWorkArea(current, screen->availableGeometry());
  if (fitted != current) SetFormBounds(form, fitted);
}
