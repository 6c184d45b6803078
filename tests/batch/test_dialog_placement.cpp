// Where the dialogs reopen: at the screen's edges and corners, from places
// stored by hand and from places the user moved them to, each dialog opened
// from its menu entry and closed with Escape several times over. Offscreen
// windows are framed at once and never moved; the same program also runs
// under a virtual X server with openbox (tests/services/xvfb_placement.sh),
// where a window manager frames, places and pushes them as on a desktop.
#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTimer>
#include <QThread>
#include <QToolButton>

#include <functional>
#include <optional>

#include "batch/frmCaseConv.h"
#include "batch/frmMassUpdate.h"
#include "batch/frmTransfer.h"
#include "platform/placement.h"
#include "services/clsRegistry.h"
#include "services/ui.h"
#include "tests/batch/batchwin_support.h"
#include "tests/batch/massupdate_support.h"
#include "tests/support/keyboard.h"

// Places as the failures show them.
inline void PrintTo(const QPoint& p, std::ostream* os) { *os << "(" << p.x() << ", " << p.y() << ")"; }

namespace {

using DialogPlacement = batchtest::BatchWindowFixture;

// Far past any screen, in pixels: stored there, a window sits flush with that edge.
constexpr int kFar = 100000;

struct Dialog {
  const char* name;  // the window's name, which names its stored place
  QAction* frmMain::*entry;
};

const Dialog kDialogs[] = {
    {"frmCaseConv", &frmMain::submnuCaseConv},
    {"frmTransfer", &frmMain::submnuTransfer},
};

QString placeValue(const char* dialog, const char* edge) {
  return SettingPath(QStringLiteral("Settings\\Dialogs\\") + QLatin1String(dialog) + QLatin1String(edge));
}

// The bits of a REG_DWORD as a hand-edited hive holds them.
void storePlace(const char* dialog, quint32 left, quint32 top) {
  clsRegistry::Set(placeValue(dialog, "Left"), QString::number(qint32(left)), 4);
  clsRegistry::Set(placeValue(dialog, "Top"), QString::number(qint32(top)), 4);
}

quint32 twips(int pixels) { return quint32(qint32(pixels * kTwipsPerPixel)); }

// Waits until the window has its frame and has stood still for a moment, as
// a user sees it; bounded, so a window that never settles fails the test.
bool waitSettled(QWidget* w) {
  QElapsedTimer total, still;
  total.start();
  QRect last;
  while (total.elapsed() < 5000) {
    QApplication::processEvents();
    const QRect frame = w->frameGeometry();
    if (frame == w->geometry() || frame != last) {
      last = frame;
      still.start();
    } else if (still.elapsed() >= 80) {
      return true;
    }
    QThread::msleep(5);
  }
  return false;
}

// One opening of `dialog` from its menu entry: `whileOpen` runs once it is
// placed (a user moving it), then Escape from the focused control closes it.
// Returns the frame it was shown with (after `whileOpen`).
std::optional<QRect> openAndClose(frmMain* f, const Dialog& dialog, const std::function<void(QWidget*)>& whileOpen) {
  std::optional<QRect> shown;
  QTimer::singleShot(0, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || w->objectName() != QLatin1String(dialog.name)) {
      ADD_FAILURE() << dialog.name << " did not open modally";
      return;
    }
    EXPECT_TRUE(waitSettled(w)) << dialog.name << " never stood framed and still";
    if (whileOpen) {
      whileOpen(w);
      EXPECT_TRUE(waitSettled(w));
    }
    shown = w->frameGeometry();
    // The keyboard goes to the dialog's focused control.
    EXPECT_TRUE(QTest::qWaitFor([w] { return QApplication::activeWindow() == w; }, 3000)) << dialog.name;
    testsupport::KeyClick(Qt::Key_Escape);
    if (w->isVisible()) {
      ADD_FAILURE() << "Escape did not close " << dialog.name;
      w->close();
    }
  });
  (f->*dialog.entry)->trigger();
  QApplication::processEvents();
  return shown;
}

struct Case {
  const char* name;
  quint32 left, top;               // the stored place, REG_DWORD bits
  std::optional<QPoint> movedTo;  // where the user moves it at the first opening
};

// The place a window of `size` stored at `left`/`top` (twips) must be shown at.
QPoint expectedCorner(quint32 left, quint32 top, QSize size, const QRect& work) {
  const auto px = [](quint32 v) { return int(qint32(v) / kTwipsPerPixel); };
  return FitRectToWorkArea(QRect(QPoint(px(left), px(top)), size), work).topLeft();
}

TEST_F(DialogPlacement, ReopensInPlaceAtTheEdgesAndCorners) {
  Make(QStringLiteral("x.mp3"));
  frmMain* f = Start();
  Select(f, {QStringLiteral("x")});
  const QRect work = f->screen()->availableGeometry();
  const Case cases[] = {
      {"left edge", twips(0), twips(work.top() + 40), {}},
      {"left edge, lower", twips(0), twips(work.top() + 150), {}},
      {"right edge", twips(kFar), twips(work.top() + 60), {}},
      {"top edge", twips(work.left() + 120), twips(0), {}},
      {"bottom edge", twips(work.left() + 120), twips(kFar), {}},
      {"top left corner", twips(0), twips(0), {}},
      {"top right corner", twips(kFar), twips(0), {}},
      {"bottom left corner", twips(0), twips(kFar), {}},
      {"bottom right corner", twips(kFar), twips(kFar), {}},
      {"7fffffff", 0x7fffffffu, 0x7fffffffu, {}},
      {"80000000", 0x80000000u, 0x80000000u, {}},
      {"ffffffff", 0xffffffffu, 0xffffffffu, {}},
      {"left of and above the screen", twips(-5000), twips(-3000), {}},
      {"right of and below the screen, by little", twips(work.right() - 20), twips(work.bottom() - 10), {}},
      {"moved to the left edge", twips(200), twips(100), QPoint(work.left(), work.top() + 40)},
      {"moved to the top right corner", twips(200), twips(100), QPoint(work.right(), work.top())},
  };
  for (const Dialog& dialog : kDialogs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(dialog.name) + ": " + c.name);
      storePlace(dialog.name, c.left, c.top);
      std::function<void(QWidget*)> moveThere;
      if (c.movedTo) {
        // Dragged there: a window manager keeps a frame on the screen, as the fitting does.
        moveThere = [&](QWidget* w) {
          w->move(FitRectToWorkArea(QRect(*c.movedTo, w->frameGeometry().size()), work).topLeft());
        };
      }
      const std::optional<QRect> first = openAndClose(f, dialog, moveThere);
      ASSERT_TRUE(first.has_value());
      EXPECT_TRUE(work.contains(*first)) << first->x() << "," << first->y() << " " << first->width() << "x"
                                         << first->height();
      if (!c.movedTo) EXPECT_EQ(first->topLeft(), expectedCorner(c.left, c.top, first->size(), work));
      for (int reopening = 1; reopening <= 3; ++reopening) {
        SCOPED_TRACE(reopening);
        const std::optional<QRect> again = openAndClose(f, dialog, nullptr);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->topLeft(), first->topLeft()) << "reopened elsewhere";
      }
      EXPECT_EQ(clsRegistry::Get(placeValue(dialog.name, "Left")), QString::number(first->x() * kTwipsPerPixel));
      EXPECT_EQ(clsRegistry::Get(placeValue(dialog.name, "Top")), QString::number(first->y() * kTwipsPerPixel));
    }
  }
  ExpectUsable(f);
}

// The main window stores its frame's corner too, in Settings: each start
// shows it where the last one left it.
TEST_F(DialogPlacement, MainWindowStartsInPlaceAtTheEdgesAndCorners) {
  const auto setting = [](const char* name) { return SettingPath(QStringLiteral("Settings\\") + QLatin1String(name)); };
  const struct {
    const char* name;
    quint32 left, top;
  } cases[] = {
      {"left edge", twips(0), twips(60)},
      {"right edge", twips(kFar), twips(60)},
      {"top edge", twips(90), twips(0)},
      {"bottom right corner", twips(kFar), twips(kFar)},
      {"7fffffff", 0x7fffffffu, 0x7fffffffu},
      {"80000000", 0x80000000u, 0x80000000u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clsRegistry::Set(setting("WindowLeft"), QString::number(qint32(c.left)), 4);
    clsRegistry::Set(setting("WindowTop"), QString::number(qint32(c.top)), 4);
    clsRegistry::Set(setting("WindowWidth"), QString::number(twips(500)), 4);
    clsRegistry::Set(setting("WindowHeight"), QString::number(twips(300)), 4);
    std::optional<QPoint> first;
    for (int start = 1; start <= 3; ++start) {
      SCOPED_TRACE(start);
      frmMain* f = Start();
      ASSERT_NE(f, nullptr);
      EXPECT_TRUE(waitSettled(f));
      const QRect frame = f->frameGeometry(), work = f->screen()->availableGeometry();
      EXPECT_TRUE(work.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                        << frame.height();
      if (!first) {
        first = frame.topLeft();
        const QPoint stored(qint32(c.left) / kTwipsPerPixel, qint32(c.top) / kTwipsPerPixel);
        EXPECT_EQ(frame.topLeft(), FitRectToWorkArea(QRect(stored, frame.size()), work).topLeft());
      }
      EXPECT_EQ(frame.topLeft(), *first) << "started elsewhere";
      dialogs_.answerMessage(platform::kIdNo);
      f->close();
      QApplication::processEvents();
      ASSERT_EQ(frmMain::Instance(), nullptr);
    }
  }
}

// The mass update window keeps no place: it opens in the middle of the
// screen's work area, wholly on it, with or without other windows open that
// leave a window manager little free room; closing it deletes its data file
// as it always does.
TEST_F(DialogPlacement, MassUpdateWindowOpensWhollyOnTheScreen) {
  const QString file = Make(QStringLiteral("x.mp3"));
  const QByteArray audio = testsupport::readFile(file);
  const QString data = Path(QStringLiteral("update.ini"));
  const auto ended = frmMassUpdate::EndProgram;
  frmMassUpdate::EndProgram = nullptr;
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    const char* name;
    QRect other;  // a window open before, if any
  } cases[] = {
      {"alone", QRect()},
      {"the top two thirds taken", QRect(screen.topLeft(), QSize(screen.width(), screen.height() * 2 / 3))},
      {"the middle taken", QRect(screen.left() + screen.width() / 4, screen.top() + screen.height() / 4,
                                 screen.width() / 2, screen.height() / 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget other;
    if (!c.other.isNull()) {
      other.setGeometry(c.other);
      other.show();
      waitSettled(&other);
    }
    for (int opening = 1; opening <= 2; ++opening) {
      SCOPED_TRACE(opening);
      ASSERT_TRUE(testsupport::writeFile(data, "[Files]\r\nCount=1\r\n[File1]\r\nPath=" + file.toUtf8() + "\r\nTIT2=t\r\n"));
      frmMassUpdate* w = batchtest::LoadMassUpdate(data);
      ASSERT_TRUE(w->isVisible());
      EXPECT_TRUE(waitSettled(w)) << "never stood framed and still";
      const QRect frame = w->frameGeometry(), work = w->screen()->availableGeometry();
      EXPECT_TRUE(work.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                        << frame.height() << " on " << work.width() << "x" << work.height();
      // In the middle, but for the frame, which the window manager may give
      // only after the window was placed.
      const QSize border = frame.size() - w->geometry().size();
      EXPECT_LE(std::abs(frame.center().x() - work.center().x()), border.width() + 1) << frame.x();
      EXPECT_LE(std::abs(frame.center().y() - work.center().y()), border.height() + 1) << frame.y();
      EXPECT_GE(w->width() * kTwipsPerPixel, 10575);
      EXPECT_GE(w->height() * kTwipsPerPixel, 7020);
      // Closed before Start, by its button or its close box: the data file
      // goes, and the file it names is as it was.
      if (opening == 1) w->btnClose->click();
      else w->close();
      EXPECT_TRUE(w->Unloaded());
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      EXPECT_FALSE(QFile::exists(data));
      EXPECT_EQ(testsupport::readFile(file), audio);
    }
  }
  frmMassUpdate::EndProgram = ended;
}

}  // namespace
