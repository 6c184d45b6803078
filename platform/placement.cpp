#include "platform/placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

QRect FitRectToWorkArea(QRect bounds, const QRect& workArea) {
  // Right and bottom of the work area are exclusive here, as the
  // placement values are outer pixels counted from the left/top edge.
  // Counted in 64 bits: a place edited by hand may lie at the end of the
  // int range, where adding the width would wrap round to the far side.
  const qint64 areaLeft = workArea.x();
  const qint64 areaTop = workArea.y();
  const qint64 areaRight = areaLeft + workArea.width();
  const qint64 areaBottom = areaTop + workArea.height();
  qint64 left = bounds.x(), top = bounds.y(), width = bounds.width(), height = bounds.height();

  if (left < areaLeft) left = areaLeft;
  if (width > areaRight - areaLeft) width = areaRight - areaLeft;
  if (left + width > areaRight) left = areaRight - width;
  if (top < areaTop) top = areaTop;
  if (height > areaBottom - areaTop) height = areaBottom - areaTop;
  if (top + height > areaBottom) top = areaBottom - height;
  return QRect(int(left), int(top), int(width), int(height));
}


// --- Places of the tag editor's windows ------------------------------------

namespace {

constexpr char kPendingCorner[] = "orvellePendingCorner";
// Found by name: the class has no meta-object of its own for findChild.
constexpr char kSettlerName[] = "orvellePlacementSettler";

// How long a shown window is watched for the frame the window manager gives it.
constexpr int kSettleTickMs = 10;
constexpr int kSettleTicks = 200;

QRect workAreaAt(const QRect& r) {
  const QScreen* screen = QGuiApplication::screenAt(r.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : r;
}

// The frame a window will get, as far as it can be known before the window
// manager has framed it: its own from an earlier showing, else that of
// another framed window of the program (dialogs are framed alike).
QMargins expectedFrame(const QWidget* form) {
  const QRect own = form->frameGeometry(), inner = form->geometry();
  if (own != inner)
    return QMargins(inner.left() - own.left(), inner.top() - own.top(), own.right() - inner.right(),
                    own.bottom() - inner.bottom());
  for (const QWindow* w : QGuiApplication::topLevelWindows()) {
    if (!w->isVisible() || w == form->windowHandle()) continue;
    const QMargins m = w->frameMargins();
    if (!m.isNull()) return m;
  }
  return QMargins();
}

// Whether the window stands where the window manager puts a window asked to
// have its frame corner at `wanted`: with that corner there, or with its
// client area there instead (the frame then reaches up and left of it by its
// margins), and possibly pushed back onto the screen by at most its frame.
// At a screen edge the manager pushes a frame that reaches past it: that
// window is neither at the corner nor has its client area there, and must
// still be put right, or it reopens higher by its title bar every time.
bool placedByWindowManager(const QWidget* form, const QPoint& wanted) {
  const QRect frame = form->frameGeometry(), inner = form->geometry();
  if (frame.topLeft() == wanted || inner.topLeft() == wanted) return true;
  const int slackX = frame.width() - inner.width(), slackY = frame.height() - inner.height();
  return qAbs(frame.x() - wanted.x()) <= slackX && qAbs(frame.y() - wanted.y()) <= slackY;
}

// Brings the window's outer bounds to `outer` fitted into the work area:
// shrinks it by what they must lose and moves its frame to their corner.
void applyOuter(QWidget* form, const QRect& outer) {
  const QRect fit = FitRectToWorkArea(outer, workAreaAt(outer));
  if (fit.size() != outer.size()) form->resize(form->size() - (outer.size() - fit.size()));
  if (form->pos() != fit.topLeft()) form->move(fit.topLeft());
}

// Where a window is mapped before it has a frame depends on the window
// manager and on how the window got its size: its frame's corner or its
// client area's may land on the place asked for. Once the frame is there the
// window is put where it was asked to be, so it reopens exactly where it was
// closed instead of creeping by its frame at each opening.
class Settler : public QObject {
 public:
  explicit Settler(QWidget* form) : QObject(form), form_(form) { setObjectName(QLatin1String(kSettlerName)); }

  void start() {
    ticks_ = 0;
    if (!timer_) {
      timer_ = new QTimer(this);
      timer_->setInterval(kSettleTickMs);
      connect(timer_, &QTimer::timeout, this, &Settler::tick);
    }
    timer_->start();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show && form_->property(kPendingCorner).isValid()) start();
    return false;
  }

 private:
  void tick() {
    const QVariant corner = form_->property(kPendingCorner);
    const bool framed = form_->frameGeometry() != form_->geometry();
    if (!corner.isValid() || !form_->isVisible()) {
      timer_->stop();
      return;
    }
    if (!framed && ++ticks_ < kSettleTicks) return;
    // Framed, or no frame will come (no window manager): the place counts now.
    timer_->stop();
    form_->setProperty(kPendingCorner, QVariant());
    const QPoint wanted = corner.toPoint();
    // Only where the window manager put it; any other place was given meanwhile and stays.
    if (!placedByWindowManager(form_, wanted)) return;
    applyOuter(form_, QRect(wanted, form_->frameGeometry().size()));
  }

  QWidget* form_;
  QTimer* timer_ = nullptr;
  int ticks_ = 0;
};

}  // namespace

void PlaceWindowAt(QWidget* form, const QPoint& corner) {
  if (!form->isVisible() && !form->testAttribute(Qt::WA_Resized)) {
    // Showing gives the window the size of its layout first; given now, the
    // window is fitted with its true size, and it keeps the size it has when
    // shown, so its frame, not its client area, lands on the corner. The
    // window still takes its layout's size when shown, as if never resized.
    form->adjustSize();
    form->setAttribute(Qt::WA_Resized, false);
  }
  const QMargins m = expectedFrame(form);
  const QSize outerSize = form->size().grownBy(m);
  QRect outer = FitRectToWorkArea(QRect(corner, outerSize), workAreaAt(QRect(corner, outerSize)));
  if (outer.size() != outerSize) form->resize(outer.size().shrunkBy(m));
  form->move(outer.topLeft());
  form->setProperty(kPendingCorner, outer.topLeft());
  auto* settler = static_cast<Settler*>(
      form->findChild<QObject*>(QLatin1String(kSettlerName), Qt::FindDirectChildrenOnly));
  if (!settler) {
    settler = new Settler(form);
    form->installEventFilter(settler);
  }
  if (form->isVisible()) settler->start();
}

void PlaceWindowInMiddle(QWidget* form) {
  const QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect work = screen->availableGeometry();
  const QSize outer = form->size().grownBy(expectedFrame(form));
  PlaceWindowAt(form, QPoint(work.x() + (work.width() - outer.width()) / 2,
                             work.y() + (work.height() - outer.height()) / 2));
}

QPoint WindowCorner(const QWidget* form) {
  const QVariant pending = form->property(kPendingCorner);
  // Until the window is framed and put right (see Settler::tick) it stands
  // where the window manager put it; anywhere else it was moved since.
  if (pending.isValid() && placedByWindowManager(form, pending.toPoint())) return pending.toPoint();
  return form->pos();
}

// --- Outer bounds -------------------------------------------------------------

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
