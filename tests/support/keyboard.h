#pragma once
// Keys as the keyboard delivers them: to QApplication::focusWidget() of the
// active window (an editable combo box, not its edit field), through the
// window's shortcuts first, each key pressed and released.
#include <QApplication>
#include <QKeySequence>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace testsupport {

// Shows and activates the window of `control`, gives the control the focus
// and returns the widget that has the keyboard focus now.
inline QWidget* FocusOn(QWidget* control) {
  QWidget* window = control->window();
  if (!window->isVisible()) window->show();
  window->activateWindow();
  // A dialog counts as active while its owner is: wait for the dialog itself.
  EXPECT_TRUE(QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }))
      << window->objectName().toStdString();
  control->setFocus(Qt::OtherFocusReason);
  QWidget* focus = QApplication::focusWidget();
  EXPECT_NE(focus, nullptr) << control->objectName().toStdString();
  return focus;
}

// The widget the next key goes to; a test fails when no widget has the focus.
inline QWidget* KeyTarget() {
  QWidget* focus = QApplication::focusWidget();
  EXPECT_NE(focus, nullptr) << "no widget has the keyboard focus";
  return focus;
}

inline void KeyPress(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  if (QWidget* w = KeyTarget()) QTest::keyPress(w, key, mods);
}
// A release goes to the focus widget of the moment, if any: the press may have
// closed the window (the keyboard then reports the release to no widget of ours).
inline void KeyRelease(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  if (QWidget* w = QApplication::focusWidget()) QTest::keyRelease(w, key, mods);
}
// Presses and releases `key` (with its modifier keys around it).
inline void KeyClick(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  KeyPress(key, mods);
  KeyRelease(key, mods);
}
// A button pressed from the keyboard: the focus on it, then Space.
inline void PressByKey(QWidget* button) {
  FocusOn(button);
  KeyClick(Qt::Key_Space);
}
// A chord as a hand plays it: the modifier keys go down, then the key; then
// the key is let go before the modifiers, or the modifiers before the key.
enum class LetGo { KeyFirst, ModifiersFirst };
// The second half of a chord: lets go of `key` and its modifier keys.
inline void LetGoOf(Qt::Key key, Qt::KeyboardModifiers mods, LetGo order) {
  if (order == LetGo::KeyFirst) {
    KeyRelease(key, mods);  // the key, then the modifier keys
    return;
  }
  // Each modifier key's release still carries its own modifier, as X11 reports it.
  Qt::KeyboardModifiers held = mods;
  const std::pair<Qt::KeyboardModifier, Qt::Key> modifierKeys[] = {{Qt::MetaModifier, Qt::Key_Meta},
                                                                   {Qt::AltModifier, Qt::Key_Alt},
                                                                   {Qt::ControlModifier, Qt::Key_Control},
                                                                   {Qt::ShiftModifier, Qt::Key_Shift}};
  for (const auto& [modifier, modifierKey] : modifierKeys) {
    if (!(mods & modifier)) continue;
    if (QWidget* w = QApplication::focusWidget()) QTest::simulateEvent(w, false, modifierKey, held, QString(), false);
    held &= ~modifier;
  }
  KeyRelease(key, held);
}
inline void Chord(Qt::Key key, Qt::KeyboardModifiers mods, LetGo order) {
  KeyPress(key, mods);  // the modifier keys first, then the key
  LetGoOf(key, mods, order);
}

// Types `text` (ISO-8859-1 characters) key by key into whichever widget has
// the focus at each key. Control characters come as the keyboard makes them:
// Backspace, Tab, Enter and Escape by their keys, codes 1 to 26 as Ctrl with
// a letter (22 is Ctrl+V).
inline void TypeKeys(const QString& text) {
  for (QChar c : text) {
    QWidget* w = KeyTarget();
    if (!w) return;
    const char16_t u = c.unicode();
    if (u >= 1 && u <= 26 && u != 8 && u != 9 && u != 13)
      QTest::keyClick(w, static_cast<Qt::Key>(Qt::Key_A + (u - 1)), Qt::ControlModifier);
    else if (u > 0xFF)
      // A key of another layout: its text alone, pressed and released.
      QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    else
      QTest::keyClick(w, c.toLatin1());
  }
}

// Opens a window by `key` in `from` (given the focus first), as the user
// does, and runs `body` while the window named `name` is open and active;
// returns when it has closed. A body that leaves the window open has it
// closed (so the test goes on), and fails the test when `mustClose`.
inline void OpenByKeyAndRun(QWidget* from, Qt::Key key, const QString& name, const std::function<void(QWidget*)>& body,
                            bool mustClose, Qt::KeyboardModifiers mods) {
  bool ran = false;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
    QWidget* w = QApplication::activeWindow();
    if (!w || !w->isVisible() || w->objectName() != name) return;
    poll.stop();
    ran = true;
    QPointer<QWidget> window = w;
    body(w);
    if (window && window->isVisible()) {
      EXPECT_FALSE(mustClose) << name.toStdString() << " stayed open";
      window->close();
    }
  });
  poll.start();
  FocusOn(from);
  KeyClick(key, mods);
  poll.stop();
  EXPECT_TRUE(ran) << name.toStdString() << " did not open by "
                   << QKeySequence(QKeyCombination(mods, key)).toString().toStdString();
  QApplication::processEvents();
}

}  // namespace testsupport
