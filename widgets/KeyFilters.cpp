#include "widgets/KeyFilters.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

namespace {

class KeyPressFilter : public QObject {
 public:
  KeyPressFilter(QObject* parent, std::function<void(int&)> handler)
      : QObject(parent), handler_(std::move(handler)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || sending_) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Shortcuts (copy, paste, ...) are no typed characters.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    int code = 0;
    switch (key->key()) {
      case Qt::Key_Backspace: code = 8; break;
      case Qt::Key_Return:
      case Qt::Key_Enter: code = 13; break;
      // Escape belongs to the window, not to the control: it cancels the
      // window from every field, so no handler may swallow it.
      case Qt::Key_Escape:
      case Qt::Key_Tab:
      case Qt::Key_Backtab:
      case Qt::Key_Delete: return false;
      default:
        if (key->text().isEmpty()) return false;
        code = key->text().at(0).unicode();
        if (code < 32) return false;
    }
    const int typed = code;
    handler_(code);
    if (code == typed) return false;
    if (code != 0) {
      // Another character than the one typed goes in instead.
      const QString text(QChar(static_cast<char16_t>(code)));
      QKeyEvent replaced(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
      sending_ = true;
      QCoreApplication::sendEvent(watched, &replaced);
      sending_ = false;
    }
    return true;
  }

 private:
  std::function<void(int&)> handler_;
  bool sending_ = false;
};

// One key of a window, seen before any control of the window gets it (the
// window's key preview). It sits on the application because the keyboard
// delivers to the focus widget, and every control, also one made later, must
// be covered. A shortcut of the window's own would not do: X11 reports the
// keypad's divide key to shortcuts as the main keyboard's "/".
class WindowKeyFilter : public QObject {
 public:
  WindowKeyFilter(QWidget* window, QKeyCombination keys, std::function<void()> action)
      : QObject(window), window_(window), keys_(keys), action_(std::move(action)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != window_) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != keys_.key()) return false;
    if (type == QEvent::KeyRelease) {
      // The release of a press this filter took goes nowhere either, whichever
      // modifier was let go first.
      if (!held_ || key->isAutoRepeat()) return false;
      held_ = false;
      return true;
    }
    constexpr Qt::KeyboardModifiers kCompared = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier |
                                                Qt::MetaModifier | Qt::KeypadModifier;
    if ((key->modifiers() & kCompared) != keys_.keyboardModifiers()) return false;
    if (type == QEvent::ShortcutOverride) {
      // Claimed: no shortcut or access key takes it, the press comes here.
      key->accept();
      return true;
    }
    held_ = true;
    // Once per stroke: a held key does not repeat the action. The action may
    // close the window and this filter with it: it runs from a copy, and
    // nothing of the filter is touched after it.
    if (!key->isAutoRepeat()) {
      const std::function<void()> action = action_;
      action();
    }
    return true;
  }

 private:
  QWidget* window_;
  QKeyCombination keys_;
  std::function<void()> action_;
  bool held_ = false;
};

}  // namespace

void InstallKeyPress(QWidget* target, std::function<void(int& keyAscii)> handler) {
  if (!target) return;
  // On the widget itself, also for an editable combo box: the box has the
  // focus and hands its keys to its edit field directly, past any filter there.
  target->installEventFilter(new KeyPressFilter(target, std::move(handler)));
}

void AddWindowKey(QWidget* window, QKeyCombination keys, std::function<void()> action) {
  if (!window) return;
  qApp->installEventFilter(new WindowKeyFilter(window, keys, std::move(action)));
}

void AddAltOKeys(QWidget* dialog, std::function<void()> ok) {
  AddWindowKey(dialog, QKeyCombination(Qt::AltModifier, Qt::Key_O), ok);
  AddWindowKey(dialog, QKeyCombination(Qt::AltModifier | Qt::KeypadModifier, Qt::Key_Slash), std::move(ok));
}

void SetTabChain(std::initializer_list<QWidget*> chain) {
  QWidget* previous = nullptr;
  for (QWidget* w : chain) {
    if (!w) continue;
    if (previous) QWidget::setTabOrder(previous, w);
    previous = w;
  }
}

void DigitKeyFilter(int& keyAscii, bool slashAllowed) {
  if (keyAscii == 8) return;
  const int low = slashAllowed ? 47 : 48;
  if (keyAscii < low || keyAscii > 57) keyAscii = 0;
}
