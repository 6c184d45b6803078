#include "platform/placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <QWindow>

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

// The outer bounds a window was given before its frame was known, and
// whether only their corner counts (SetFormPosition).
constexpr char kPendingOuter[] = "orvellePendingOuter";
constexpr char kPendingCornerOnly[] = "orvellePendingCornerOnly";
constexpr char kWatcherName[] = "orvellePlacementWatcher";

QMargins FrameMargins(const QWidget* form) {
  const QWindow* window = form->windowHandle();
  return window && form->isVisible() ? window->frameMargins() : QMargins();
}

void ApplyOuter(QWidget* form, const QRect& outer, const QMargins& m, bool cornerOnly) {
  if (!cornerOnly)
    form->resize(qMax(0, outer.width() - m.left() - m.right()), qMax(0, outer.height() - m.top() - m.bottom()));
  // A top-level window's position is its frame's.
  form->move(outer.topLeft());
}

void clearPending(QWidget* form) {
  form->setProperty(kPendingOuter, QVariant());
  form->setProperty(kPendingCornerOnly, QVariant());
}

// Applies a pending place when the frame becomes known, and fits the window
// once more when it is first shown.
class PlacementWatcher : public QObject {
 public:
  explicit PlacementWatcher(QWidget* form) : QObject(form) { setObjectName(QLatin1String(kWatcherName)); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* form = static_cast<QWidget*>(watched);
    switch (event->type()) {
      case QEvent::Show:
        ApplyPendingBounds(form);
        if (!shown_) {
          shown_ = true;
          FitFormToWorkArea(form);
        }
        break;
      case QEvent::Move:
      case QEvent::Resize:
        ApplyPendingBounds(form);
        break;
      default:
        break;
    }
    return false;
  }

 private:
  bool shown_ = false;
};

void watch(QWidget* form) {
  if (form->findChild<PlacementWatcher*>(QLatin1String(kWatcherName), Qt::FindDirectChildrenOnly)) return;
  form->installEventFilter(new PlacementWatcher(form));
}

void setPending(QWidget* form, const QRect& outer, bool cornerOnly) {
  const QMargins m = FrameMargins(form);
  if (!m.isNull()) {
    clearPending(form);
    ApplyOuter(form, outer, m, cornerOnly);
    return;
  }
  // The frame is not known yet (the window is not shown, or the window
  // manager has not framed it): the outer bounds are kept and applied as
  // outer bounds once the frame is known, so a window never grows or moves
  // by its frame.
  ApplyOuter(form, outer, QMargins(), cornerOnly);
  form->setProperty(kPendingOuter, outer);
  form->setProperty(kPendingCornerOnly, cornerOnly);
  watch(form);
}

}  // namespace

QRect FormBounds(const QWidget* form) {
  const QRect frame = form->frameGeometry();
  const QVariant pending = form->property(kPendingOuter);
  if (pending.isValid()) {
    QRect r = pending.toRect();
    if (form->property(kPendingCornerOnly).toBool()) r.setSize(frame.size());
    return r;
  }
  return QRect(form->x(), form->y(), frame.width(), frame.height());
}

void SetFormBounds(QWidget* form, const QRect& outer) { setPending(form, outer, false); }

void SetFormPosition(QWidget* form, const QPoint& outer) {
  setPending(form, QRect(outer, form->frameGeometry().size()), true);
}

void ApplyPendingBounds(QWidget* form) {
  const QVariant pending = form->property(kPendingOuter);
  if (!pending.isValid() || !form->isVisible()) return;
  const QRect outer = pending.toRect();
  const bool cornerOnly = form->property(kPendingCornerOnly).toBool();
  const QMargins m = FrameMargins(form);
  if (!m.isNull()) {
    clearPending(form);
    ApplyOuter(form, outer, m, cornerOnly);
  } else if (cornerOnly ? form->pos() != outer.topLeft() : form->frameGeometry().size() != outer.size()) {
    // Moved or resized by someone else meanwhile: the window's own bounds count now.
    clearPending(form);
  }
}

void FitFormToWorkArea(QWidget* form) {
  const QRect current = FormBounds(form);
  const QScreen* screen = QGuiApplication::screenAt(current.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect fitted = FitRectToWorkArea(current, screen->availableGeometry());
  if (fitted == current) return;
  if (!form->property(kPendingCornerOnly).toBool()) {
    SetFormBounds(form, fitted);
    return;
  }
  // Only the corner is kept: the window itself shrinks by what its outer
  // bounds must lose.
  if (fitted.size() != current.size()) form->resize(form->size() - (current.size() - fitted.size()));
  SetFormPosition(form, fitted.topLeft());
}
