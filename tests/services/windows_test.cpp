// The service windows driven offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <cstdlib>
#include <functional>

#include "platform/registry.h"
#include "services/clsBrowse.h"
#include "services/clsRegistry.h"
#include "services/frmErrors.h"
#include "services/frmProgress.h"
#include "services/frmWelcome.h"
#include "services/modBase.h"
#include "services/progress.h"
#include "services/ui.h"
#include "testsupport.h"

namespace {

TEST(Progress, CancelAndCloseBox) {
  QWidget main;
  bool enabled = true;
  RegisterMainWindow(&main, [&](bool e) { enabled = e; });
  frmProgress* p = frmProgress::Load();
  EXPECT_FALSE(enabled);
  EXPECT_EQ(ActiveProgress(), p);
  EXPECT_EQ(p->windowTitle(), QStringLiteral("Process running ..."));
  CancelProcess = false;
  p->btnCancel->click();
  p->btnCancel->click();
  EXPECT_TRUE(CancelProcess);
  EXPECT_TRUE(p->isVisible());
  p->close();  // the close box is refused
  EXPECT_TRUE(p->isVisible());
  p->SetWriteMax(int64_t(6) << 30);  // bars cope with files above 2 GiB
  p->SetWriteValue(int64_t(3) << 30);
  EXPECT_NEAR(double(p->WriteBar->value()) / p->WriteBar->maximum(), 0.5, 0.01);
  frmProgress::Unload();
  EXPECT_TRUE(enabled);
  EXPECT_EQ(ActiveProgress(), nullptr);
  RegisterMainWindow(nullptr, {});
}

// Counts the paintings of one widget.
struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// A run reports a value per file and yields after each, as the listing
// does: each bar is drawn at most ten times a second, a value held back is
// shown once its tenth of a second is over, and 0 and the end are shown at
// once. The run goes on for half a second of the clock at least, whatever
// the machine's speed: the bound follows the time it took.
TEST(Progress, BarsDrawAtMostTenTimesASecondAndReachTheirEnds) {
  QWidget main;
  RegisterMainWindow(&main, [](bool) {});
  frmProgress* p = frmProgress::Load();
  QApplication::processEvents();
  const struct {
    const char* name;
    QProgressBar* bar;
    std::function<void(int64_t)> setMax, setValue;
    int64_t max;
  } bars[] = {
      {"total bar", p->ProgressBar, [p](int64_t m) { p->SetTotalMax(m); }, [p](int64_t v) { p->SetTotalValue(v); }, 1000},
      {"file bar in bytes", p->WriteBar, [p](int64_t m) { p->SetWriteMax(m); }, [p](int64_t v) { p->SetWriteValue(v); },
       int64_t(6) << 30},
  };
  for (const auto& b : bars) {
    SCOPED_TRACE(b.name);
    b.setMax(b.max);
    b.setValue(0);
    PaintCounter counter;
    b.bar->installEventFilter(&counter);
    // The window's first drawing and that of the 0 come when a busy
    // machine gets to them: they are not the run's.
    QElapsedTimer settling;
    settling.start();
    while (settling.elapsed() < 250) QApplication::processEvents();
    counter.paints = 0;
    int shows = 0;
    const QMetaObject::Connection counting =
        QObject::connect(b.bar, &QProgressBar::valueChanged, [&shows] { ++shows; });
    QElapsedTimer clock;
    clock.start();
    int64_t reported = 0;
    for (int64_t i = 1; clock.elapsed() < 500 || i < 2000; ++i) {
      reported = b.max * (1 + i % 998) / 1000;
      b.setValue(reported);
      QApplication::processEvents();
    }
    const qint64 took = clock.elapsed();
    QObject::disconnect(counting);
    // The values shown, a tenth of a second apart from the first report
    // on (a coarse timer may fire a little early): unthrottled, they would
    // be thousands. The window's own drawings (its showing, its exposure)
    // draw the bar too, and are not counted here.
    EXPECT_LE(shows, took / 100 + 2) << "in " << took << " ms";
    EXPECT_LE(counter.paints, shows + 3) << "a bar drawn more often than its values were shown";
    EXPECT_GE(shows, 1);
    // The last value reported, held back, is shown without a further report.
    QElapsedTimer waited;
    waited.start();
    const int shown = int(double(reported) / double(b.max) * b.bar->maximum() + 0.5);
    while (std::abs(b.bar->value() - shown) > 1 && waited.elapsed() < 10000) QApplication::processEvents();
    EXPECT_NEAR(b.bar->value(), shown, 1);
    // Both ends come at once, each drawn.
    const int before = counter.paints;
    b.setValue(b.max);
    EXPECT_EQ(b.bar->value(), b.bar->maximum());
    b.setValue(0);
    EXPECT_EQ(b.bar->value(), 0);
    EXPECT_EQ(counter.paints, before + 2);
    b.bar->removeEventFilter(&counter);
  }
  frmProgress::Unload();
  RegisterMainWindow(nullptr, {});
}

TEST(Errors, LinesOkAndCloseBox) {
  frmErrors* e = frmErrors::Load();
  e->Message->setText(QStringLiteral("The following errors accurried during reading tag information."));
  e->AddLine(QStringLiteral("/m/a.mp3"), QStringLiteral("   *** Could not be opened for tagging ***"));
  e->AddLine(QStringLiteral("/m/b.mp3"), QStringLiteral("   *** Could not be opened for tagging ***"));
  EXPECT_EQ(e->ContentText(), QStringLiteral("/m/a.mp3   *** Could not be opened for tagging ***\r\n"
                                             "/m/b.mp3   *** Could not be opened for tagging ***\r\n"));
  e->ShowIfAny();
  EXPECT_TRUE(e->isVisible());
  e->close();
  EXPECT_TRUE(e->isVisible());
  e->btnOK->click();
  EXPECT_FALSE(e->isVisible());
  EXPECT_TRUE(e->ContentText().isEmpty());
  e->AddLine(QStringLiteral("/m/c.mp3"), QStringLiteral("   *** Wrong format ***"));
  EXPECT_EQ(e->ContentText(), QStringLiteral("/m/c.mp3   *** Wrong format ***\r\n"));
  e->move(40, 60);
  frmErrors::Unload();
  EXPECT_EQ(clsRegistry::Get(SettingPath(QStringLiteral("Settings\\Dialogs\\frmErrorsTop"))), QString::number(60 * 15));
  EXPECT_EQ(frmErrors::Instance(), nullptr);
}

TEST(FormPos, MissingValueKeepsDesignedPosition) {
  QWidget w;
  w.setObjectName(QStringLiteral("frmSearch"));
  w.move(33, 44);
  LoadFormPos(&w);  // nothing stored
  EXPECT_EQ(w.pos(), QPoint(33, 44));
  clsRegistry::Set(SettingPath(QStringLiteral("Settings\\Dialogs\\frmSearchTop")), QStringLiteral("1500"), 4);
  LoadFormPos(&w);
  EXPECT_EQ(w.pos(), QPoint(33, 100));
}

// The settings hive as a user edits it by hand: REGEDIT4 text holding only
// the error list's place.
void writeErrorListPlace(const QByteArray& top, const QByteArray& left) {
  const QString hive = platform::reg::hiveFile(QStringLiteral("HKEY_CURRENT_USER"));
  QDir().mkpath(QFileInfo(hive).absolutePath());
  testsupport::writeFile(hive,
                         "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Orvelle\\Settings\\Dialogs]\n"
                         "\"frmErrorsTop\"=" + top + "\n\"frmErrorsLeft\"=" + left + "\n");
}

// Offscreen windows get a frame when shown, as under a window manager.
void waitFramed(QWidget* w) {
  for (int i = 0; i < 400 && w->frameGeometry() == w->geometry(); ++i) {
    QApplication::processEvents();
    QThread::msleep(5);
  }
  QApplication::processEvents();
}

// The program's main window, shown and framed, owning the error list.
struct FramedMainWindow {
  QWidget window;
  FramedMainWindow() {
    window.resize(300, 200);
    window.show();
    waitFramed(&window);
    RegisterMainWindow(&window, [](bool) {});
  }
  ~FramedMainWindow() { RegisterMainWindow(nullptr, {}); }
};

frmErrors* showErrorList() {
  frmErrors* e = frmErrors::Load();
  e->AddLine(QStringLiteral("/m/a.mp3"), QStringLiteral("   *** Wrong format ***"));
  e->ShowIfAny();
  waitFramed(e);
  return e;
}

TEST(FormPos, PlacesEditedByHandStayOnTheScreen) {
  const struct {
    const char* name;
    QByteArray top, left;
  } cases[] = {
      {"largest dword", "dword:7fffffff", "dword:7fffffff"},
      {"smallest as signed", "dword:80000000", "dword:80000000"},
      {"all bits", "dword:ffffffff", "dword:ffffffff"},
      {"past the right and bottom edge", "dword:0000ea60", "dword:0000ea60"},
      {"texts far off", "\"-99999999\"", "\"99999999\""},
  };
  FramedMainWindow main;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeErrorListPlace(c.top, c.left);
    frmErrors* e = showErrorList();
    const QRect work = e->screen()->availableGeometry();
    EXPECT_TRUE(work.contains(e->frameGeometry()))
        << e->frameGeometry().x() << "," << e->frameGeometry().y() << " in " << work.width() << "x" << work.height();
    frmErrors::Unload();
  }
}

TEST(FormPos, DialogReopensWhereItWasClosed) {
  FramedMainWindow main;
  writeErrorListPlace("dword:000001f4", "dword:000001f4");
  EXPECT_EQ(clsRegistry::Get(SettingPath(QStringLiteral("Settings\\Dialogs\\frmErrorsTop"))), QStringLiteral("500"));
  frmErrors* e = showErrorList();
  ASSERT_NE(e->frameGeometry(), e->geometry()) << "the window has no frame: the test shows nothing";
  e->move(120, 90);
  QApplication::processEvents();
  const QRect closedAt = e->frameGeometry();
  frmErrors::Unload();
  for (int opening = 1; opening <= 3; ++opening) {
    SCOPED_TRACE(opening);
    e = showErrorList();
    EXPECT_EQ(e->frameGeometry(), closedAt);
    frmErrors::Unload();
  }
}

TEST(Welcome, ShowsVersion) {
  frmWelcome* w = frmWelcome::Load();
  EXPECT_EQ(w->Version->text(), QStringLiteral("Version: ") + VersionNumbers());
  EXPECT_EQ(w->size(), QSize(320, 240));
  frmWelcome::Unload();
  EXPECT_EQ(frmWelcome::Instance(), nullptr);
}

TEST(Browse, StartFolderAndEvents) {
  EXPECT_EQ(clsBrowse::StartFolderText(QStringLiteral("/home/me/Music/")), QStringLiteral("/home/me/Music"));
  EXPECT_EQ(clsBrowse::StartFolderText(QStringLiteral("/")), QStringLiteral("/"));
  EXPECT_EQ(clsBrowse::StartFolderText(QString()), QStringLiteral("/"));

  const QString dir = testsupport::makeTempDir(QStringLiteral("browse"));
  testsupport::ScriptedDialogs dialogs;
  clsBrowse b;
  b.setStatusText(QStringLiteral("status"));
  EXPECT_EQ(b.BrowseOptions(), 7);
  b.setStatusText(QString());
  EXPECT_EQ(b.BrowseOptions(), 3);
  b.setStartPath(dir + QStringLiteral("/"));
  b.setCaption(QStringLiteral("Pick"));
  QStringList events;
  QObject::connect(&b, &clsBrowse::PathSelected, [&](const QString& p, const QString& n) { events << p << n; });
  QObject::connect(&b, &clsBrowse::DialogCancel, [&] { events << QStringLiteral("cancel"); });
  dialogs.answerFile(dir + QStringLiteral("/"));
  EXPECT_EQ(b.BrowseForFolder(), dir);
  ASSERT_EQ(dialogs.files.size(), 1u);
  EXPECT_EQ(dialogs.files[0].startPath, dir);
  EXPECT_EQ(dialogs.files[0].title, QStringLiteral("Pick"));
  EXPECT_EQ(b.BrowseForFolder(), QString());  // cancelled
  EXPECT_EQ(events, (QStringList{dir, dir.section(QLatin1Char('/'), -1), QStringLiteral("cancel")}));
}

// The picker on the real dialog: owned by its window, the instruction and the
// status line shown, the status text and caption applied, OK switchable, and
// the properties read back from the open dialog.
TEST(Browse, RealDialogShowsInstructionStatusAndOwner) {
  const QString dir = testsupport::makeTempDir(QStringLiteral("browsereal"));
  platform::installQtDialogHandler();
  QWidget owner;
  owner.show();
  clsBrowse b;
  b.setHwndParent(&owner);
  b.setTitle(QStringLiteral("Please select the folder"));
  b.setStatusText(QStringLiteral("Select folder"));
  b.setCaption(QStringLiteral("Select folder - caption"));
  b.setStartPath(dir);
  b.setX(-1);
  b.setY(100);
  struct Seen {
    bool ran = false, owned = false, statusVisible = false, okBefore = false, okAfter = true;
    QString instruction, status, caption, titleRead, statusAfterSet;
    int y = -1;
  } seen;
  int inits = 0;
  QObject::connect(&b, &clsBrowse::DialogInit, [&] { ++inits; });
  QObject::connect(&b, &clsBrowse::DialogCancel, [&] {});
  // A stray open dialog must never block the test.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] {
    if (QWidget* w = QApplication::activeModalWidget()) w->close();
  });
  guard.start(10000);
  QTimer::singleShot(50, [&] {
    QWidget* dlg = b.hWnd();
    if (!dlg) return;
    seen.ran = true;
    seen.owned = dlg->parentWidget() == &owner;
    if (auto* l = dlg->findChild<QLabel*>(QStringLiteral("Instruction"))) seen.instruction = l->text();
    if (auto* l = dlg->findChild<QLabel*>(QStringLiteral("StatusText"))) {
      seen.status = l->text();
      seen.statusVisible = l->isVisibleTo(dlg);
    }
    seen.caption = b.Caption();
    seen.titleRead = b.Title();
    seen.y = b.y();
    auto okEnabled = [dlg] {
      for (auto* box : dlg->findChildren<QDialogButtonBox*>())
        for (QAbstractButton* btn : box->buttons())
          if (box->buttonRole(btn) == QDialogButtonBox::AcceptRole) return btn->isEnabled();
      return false;
    };
    seen.okBefore = okEnabled();
    b.EnableOK(false);
    seen.okAfter = okEnabled();
    b.setStatusText(QStringLiteral("now"));
    if (auto* l = dlg->findChild<QLabel*>(QStringLiteral("StatusText"))) seen.statusAfterSet = l->text();
    qobject_cast<QDialog*>(dlg)->reject();
  });
  EXPECT_EQ(b.BrowseForFolder(), QString());
  platform::setDialogHandler(nullptr);
  ASSERT_TRUE(seen.ran);
  EXPECT_EQ(inits, 1);
  EXPECT_TRUE(seen.owned);
  EXPECT_EQ(seen.instruction, QStringLiteral("Please select the folder"));
  EXPECT_EQ(seen.titleRead, QStringLiteral("Please select the folder"));
  EXPECT_TRUE(seen.statusVisible);
  EXPECT_EQ(seen.status, QStringLiteral("Select folder"));
  EXPECT_EQ(seen.statusAfterSet, QStringLiteral("now"));
  EXPECT_EQ(seen.caption, QStringLiteral("Select folder - caption"));
  EXPECT_EQ(seen.y, 100);
  EXPECT_TRUE(seen.okBefore);
  EXPECT_FALSE(seen.okAfter);
  EXPECT_EQ(b.hWnd(), nullptr);
}

TEST(ShowMsg, GoesThroughTheSeam) {
  testsupport::ScriptedDialogs dialogs;
  dialogs.answerMessage(7);
  EXPECT_EQ(ShowMsg(QStringLiteral("Save changes?"), 35, QStringLiteral("Save")), 7);
  EXPECT_EQ(ShowMsg(QStringLiteral("x"), 36 + 256, QStringLiteral("t")), 7);  // default: second button, No
  ASSERT_EQ(dialogs.messages.size(), 2u);
  EXPECT_EQ(dialogs.messages[0].style, 35);
}

TEST(Names, ValidFilename) {
  InvalidCharsReplaced = false;
  EXPECT_EQ(ValidFilename(QStringLiteral("abc")), QStringLiteral("abc"));
  EXPECT_FALSE(InvalidCharsReplaced);
  EXPECT_EQ(ValidFilename(QString(300, QLatin1Char('a'))).size(), 250);
  EXPECT_FALSE(InvalidCharsReplaced);
  EXPECT_EQ(ValidFilename(QStringLiteral("AC/DC: \"Live\" <1|2>*?\\x\r\n")), QStringLiteral("AC_DC_ _Live_ _1_2____x__"));
  EXPECT_TRUE(InvalidCharsReplaced);
  // Every control character, not only CR and LF.
  EXPECT_EQ(ValidFilename(QStringLiteral("Tab\tBand") + QChar(0) + QChar(0x1F) + QChar(0x7F) + QStringLiteral("\u00e9")),
            QStringLiteral("Tab_Band___\u00e9"));
  // 250 characters of two bytes each would pass 255 bytes: the cut keeps whole characters.
  const QString umlauts(250, QChar(0xE4));
  const QString cut = ValidFilename(umlauts);
  EXPECT_EQ(cut.size(), 127);
  EXPECT_LE(cut.toUtf8().size(), 255);
}

}  // namespace
