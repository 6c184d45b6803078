// The about box: version texts and how it closes.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "platform/paths.h"
#include "traceviewer/ProtoKvInfo.h"
#include "traceviewer/UAbout.h"
#include "viewer_test_support.h"

namespace {

// Packs the four 16-bit parts as a fixed file info record holds them: major and minor in the high
// and low halves of dwFileVersionMS, release and build in those of dwFileVersionLS. For example,
// version(2, 3, 4, 5) gives 0x00020003 and 0x00040005.
TFixedFileInfo version(uint16_t major, uint16_t minor, uint16_t release, uint16_t build) {
  TFixedFileInfo info;
  info.dwFileVersionMS = (uint32_t(major) << 16) | minor;
  info.dwFileVersionLS = (uint32_t(release) << 16) | build;
  return info;
}

TEST(AboutBox, VersionTextsForGivenNumbers) {
  // The 65535 row checks that each half is read as an unsigned 16-bit value. The zeroed record
  // checks that a record without a version block shows every part as 0.
  const struct { TFixedFileInfo info; const char* version; const char* build; } cases[] = {
      {version(1, 0, 0, 25), "Version 1.0 Rel. 0", "Build 25"},
      {version(2, 3, 4, 5), "Version 2.3 Rel. 4", "Build 5"},
      {version(65535, 10, 65535, 65535), "Version 65535.10 Rel. 65535", "Build 65535"},
      {TFixedFileInfo{}, "Version 0.0 Rel. 0", "Build 0"},  // no version block
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VersionText(c.info), QString::fromLatin1(c.version));
    EXPECT_EQ(BuildText(c.info), QString::fromLatin1(c.build));
  }
}

TEST(AboutBox, ShowsTheProgramsOwnVersionBlock) {
  TAboutBox box;
  box.SetProductName(QStringLiteral("Orvelle Report"));
  // The labels are filled only by this call, so it must run before they are read.
  box.UpdateVersionLabels();
  EXPECT_EQ(box.ProductName->text(), QStringLiteral("Orvelle Report"));
  EXPECT_EQ(box.Version->text(), QStringLiteral("Version 1.0 Rel. 0"));
  EXPECT_EQ(box.LabelBuild->text(), QStringLiteral("Build 25"));
  EXPECT_EQ(box.LabelDate->text(), QStringLiteral("15.2.2001"));
  EXPECT_EQ(box.windowTitle(), QStringLiteral("Info"));

  // Any other file has no block we know: the record stays as it was.
  TFixedFileInfo untouched = version(9, 9, 9, 9);
  TqzAPIThing(nullptr).GetFixedFileInfo(QStringLiteral("/bin/sh"), &untouched);
  EXPECT_EQ(VersionText(untouched), QStringLiteral("Version 9.9 Rel. 9"));
}

// Runs Execute while `close` acts on the shown box.
template <typename Close>
bool executeAndClose(TAboutBox& box, Close close) {
  bool acted = false;
  // Execute blocks in its own event loop, so the closing action is queued to run inside that loop
  // and waits until the box is visible.
  QTimer::singleShot(0, &box, [&] {
    waitUntil([&] { return box.isVisible(); }, 2000);
    close();
    acted = true;
  });
  // Never block for ever on the box.
  QTimer::singleShot(5000, &box, [&] { box.done(-1); });
  const bool result = box.Execute();
  // acted tells a close made by the action apart from one made by the five-second fallback, which
  // would also end Execute.
  EXPECT_TRUE(acted);
  return result;
}

void key(QWidget* target, int k) {
  // Only a press is sent, and sendEvent delivers it before returning.
  QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
}

TEST(AboutBox, ClosesWithOkEnterEscapeOrItsCloseBox) {
  TAboutBox box;
  box.SetProductName(QStringLiteral("first"));
  // OK and Return accept, so Execute returns true. Escape, whether sent to the box or to its OK
  // button, and the window's close reject it.
  EXPECT_TRUE(executeAndClose(box, [&] { box.OKButton->click(); }));
  EXPECT_TRUE(executeAndClose(box, [&] { key(&box, Qt::Key_Return); }));
  EXPECT_FALSE(executeAndClose(box, [&] { key(&box, Qt::Key_Escape); }));
  EXPECT_FALSE(executeAndClose(box, [&] { key(box.OKButton, Qt::Key_Escape); }));
  EXPECT_FALSE(executeAndClose(box, [&] { box.close(); }));
  // Shown again: same texts, the product name last set.
  box.SetProductName(QStringLiteral("second"));
  EXPECT_TRUE(executeAndClose(box, [&] { box.OKButton->click(); }));
  EXPECT_EQ(box.ProductName->text(), QStringLiteral("second"));
  EXPECT_EQ(box.Version->text(), QStringLiteral("Version 1.0 Rel. 0"));
  EXPECT_EQ(box.LabelBuild->text(), QStringLiteral("Build 25"));
}

TEST(AboutBox, TheWindowsAboutActionNamesTheViewer) {
  TFormKvReport form(QString(), false);
  TAboutBox box;
  // ActionAboutExecute shows the box held in the global AboutBox. Pointing it at this local box
  // lets the test click OK, and it is cleared before the box is destroyed.
  AboutBox = &box;
  box.SetProductName(QStringLiteral("something else"));
  QTimer::singleShot(0, &box, [&] {
    waitUntil([&] { return box.isVisible(); }, 2000);
    box.OKButton->click();
  });
  form.ActionAboutExecute();
  AboutBox = nullptr;
  // The action sets the viewer's own product name, replacing the one set above.
  EXPECT_EQ(box.ProductName->text(), QStringLiteral("Orvelle Report"));
}

}  // namespace
