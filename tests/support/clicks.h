#pragma once
// Clicks as the mouse makes them: the left button pressed and released at a
// point of a widget, delivered through the window system, so a window that a
// modal dialog blocks gets none and a hidden or disabled control fails the test.
#include <QAbstractItemView>
#include <QApplication>
#include <QWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace testsupport {

// Waits until `window` is the active window, as a shown window becomes when it
// gets the focus; false (and a failed test) when it never does.
inline bool WaitActive(QWidget* window) {
  const bool active = QTest::qWaitFor([window] { return QApplication::activeWindow() == window; });
  EXPECT_TRUE(active) << window->objectName().toStdString() << " never became the active window";
  return active;
}

// A click in the middle of `w` (a button, a box).
inline void Click(QWidget* w) {
  EXPECT_TRUE(w->isVisible() && w->isEnabled()) << w->objectName().toStdString() << " cannot be clicked";
  QTest::mouseClick(w, Qt::LeftButton);
}

// A click on the cell (row, column) of a list or tree view, where the user
// sees it; with Ctrl held it adds the row to the selection.
inline void ClickCell(QAbstractItemView* view, int row, int column, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  const QModelIndex index = view->model()->index(row, column);
  ASSERT_TRUE(index.isValid()) << "no cell " << row << "," << column;
  view->scrollTo(index);
  const QRect r = view->visualRect(index);
  ASSERT_FALSE(r.isEmpty()) << "cell " << row << "," << column << " is not shown";
  QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, r.center());
}

}  // namespace testsupport
