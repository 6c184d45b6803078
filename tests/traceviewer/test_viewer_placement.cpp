// Window placement: fitting into the work area, the stored bounds, and the
// product line's registry tree that holds them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QtEndian>

#include <algorithm>

#include "platform/paths.h"
#include "platform/registry.h"
#include "traceviewer/ProtoKvInfo.h"
#include "traceviewer/Tools.h"
#include "traceviewer/URegistry.h"
#include "viewer_test_support.h"

// Bounds as the failures show them.
inline void PrintTo(const QRect& r, std::ostream* os) {
  *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace {

// Root names of the user and machine hives, as platform::reg takes them.
const QString HKCU = QStringLiteral("HKEY_CURRENT_USER");
const QString HKLM = QStringLiteral("HKEY_LOCAL_MACHINE");
// The applications key; a program's base name is appended to it.
const QString kAppKey = QStringLiteral("Software\\Tovrik\\Cantora\\1.0\\Applications\\");

// DWORD data as the registry stores it: four bytes, least significant first.
QByteArray dword(int32_t v) {
  char b[4];
  qToLittleEndian<int32_t>(v, b);
  return QByteArray(b, 4);
}

// Returns nothing when the value is missing or is not of DWORD type, so a test can tell a wrong
// type from a stored number.
std::optional<int32_t> readDword(const QString& root, const QString& key, const QString& name) {
  platform::reg::Value value;
  if (platform::reg::queryValue(root, key, name, &value) != platform::reg::kOk || value.type != platform::reg::kDword)
    return std::nullopt;
  return qFromLittleEndian<int32_t>(value.data.constData());
}

QString readString(const QString& root, const QString& key, const QString& name) {
  platform::reg::Value value;
  // Returns a marker text for a missing value, so that a failed comparison shows it.
  if (platform::reg::queryValue(root, key, name, &value) != platform::reg::kOk) return QStringLiteral("<missing>");
  QByteArray data = value.data;
  // String data may end in a terminating NUL, which is not part of the text.
  if (data.endsWith('\0')) data.chop(1);
  return QString::fromLatin1(data);
}

// Tests of one program share one settings folder: each starts from no hive.
void removeHive(const QString& root) {
  const QString hive = platform::reg::hiveFile(root);
  // The hive may be a folder, as UnwritableMachineHiveIsSilent makes one, so both kinds are
  // removed.
  if (QFileInfo(hive).isDir()) QDir(hive).removeRecursively();
  else QFile::remove(hive);
}

TEST(Placement, FitRectToWorkArea) {
  const QRect area(0, 0, 1024, 738);  // right and bottom exclusive: 1024, 738
  // A rectangle is moved just enough to lie inside the area, and shrunk only where it is larger
  // than the area. Past the right edge, 900 + 400 exceeds 1024, so x becomes 1024 - 400 = 624. On
  // the second display, x becomes 1024 - 696 = 328 and y becomes 738 - 480 = 258.
  struct Case {
    const char* name;
    QRect bounds, workArea, fitted;
  } cases[] = {
      {"fits: untouched", {210, 133, 696, 480}, area, {210, 133, 696, 480}},
      {"left of the area", {-50, 100, 400, 300}, area, {0, 100, 400, 300}},
      {"above the area", {100, -20, 400, 300}, area, {100, 0, 400, 300}},
      {"past the right edge", {900, 100, 400, 300}, area, {624, 100, 400, 300}},
      {"past the bottom edge", {100, 600, 400, 300}, area, {100, 438, 400, 300}},
      {"wider and taller than the area", {-10, -10, 3000, 2000}, area, {0, 0, 1024, 738}},
      {"far away, on a second display", {2500, 1200, 696, 480}, area, {328, 258, 696, 480}},
      {"touching the right edge exactly", {328, 258, 696, 480}, area, {328, 258, 696, 480}},
      {"area with an offset (task bar left/top)", {0, 0, 696, 480}, {60, 30, 964, 708}, {60, 30, 696, 480}},
      {"too wide for an offset area", {0, 0, 2000, 480}, {60, 30, 964, 708}, {60, 30, 964, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FitRectToWorkArea(c.bounds, c.workArea), c.fitted);
  }
}

TEST(Placement, ExtractBaseName) {
  // Only the folder and the last extension are removed, so "name.tar.gz" keeps "name.tar", and
  // points in folder names are ignored.
  const struct { const char* path; const char* base; } cases[] = {
      {"/usr/bin/OrvelleReport", "OrvelleReport"},
      {"/opt/x/KvReport.exe", "KvReport"},
      {"/a.b/name.tar.gz", "name.tar"},
      {"name", "name"},
      {"/folder.with.points/plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractBaseName(QString::fromLatin1(c.path)), QString::fromLatin1(c.base));
}

class StoredBounds : public ::testing::Test {
 protected:
  // Every test starts without a user hive, so no bounds from an earlier test are read.
  void SetUp() override { removeHive(HKCU); }
  const QString program = QStringLiteral("/opt/orvelle/bin/OrvelleReport");
  const QString key = kAppKey + QStringLiteral("OrvelleReport");
  // The primary screen's available geometry, which excludes panels; the form fits its bounds into
  // it.
  QRect work() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
  // Creates the program's key, then writes Left, Top, Width and Height under it as four DWORDs.
  void store(int32_t l, int32_t t, int32_t w, int32_t h) {
    platform::reg::createKey(HKCU, key);
    const char* names[] = {"Left", "Top", "Width", "Height"};
    const int32_t values[] = {l, t, w, h};
    for (int i = 0; i < 4; ++i)
      platform::reg::setValue(HKCU, key, QString::fromLatin1(names[i]), platform::reg::kDword, dword(values[i]));
  }
};

TEST_F(StoredBounds, FirstStartUsesTheDesignBoundsFitted) {
  TFormKvReport form(program, false);
  // With no stored bounds, the design bounds 210, 133, 696 × 480 are used, fitted to this screen.
  EXPECT_EQ(FormBounds(&form), FitRectToWorkArea(QRect(210, 133, 696, 480), work()));
}

TEST_F(StoredBounds, StoredBoundsAreFittedIntoTheWorkArea) {
  const QRect w = work();
  const struct { const char* name; QRect stored; } cases[] = {
      {"inside", {20, 30, 300, 200}},
      {"far outside", {5000, 4000, 300, 200}},
      {"larger than the work area", {-100, -100, 10000, 8000}},
      {"negative", {-3000, -3000, 300, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store(c.stored.x(), c.stored.y(), c.stored.width(), c.stored.height());
    TFormKvReport form(program, false);
    const QRect shown = FormBounds(&form);
    EXPECT_EQ(shown, FitRectToWorkArea(c.stored, w));
    EXPECT_TRUE(w.contains(shown)) << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
  }
}

TEST_F(StoredBounds, ValuesOfAnotherTypeFallBackToTheDesign) {
  platform::reg::createKey(HKCU, key);
  platform::reg::setValue(HKCU, key, QStringLiteral("Left"), platform::reg::kSz, QByteArray("20\0", 3));
  platform::reg::setValue(HKCU, key, QStringLiteral("Top"), platform::reg::kBinary, dword(40));
  platform::reg::setValue(HKCU, key, QStringLiteral("Width"), platform::reg::kDword, dword(300));
  TFormKvReport form(program, false);
  // Each value is taken on its own. The string Left and the binary Top fall back to 210 and 133,
  // the DWORD Width of 300 is used, and the missing Height stays 480.
  EXPECT_EQ(FormBounds(&form), FitRectToWorkArea(QRect(210, 133, 300, 480), work()));
}

TEST_F(StoredBounds, BoundsAreWrittenWhenTheWindowGoes) {
  {
    TFormKvReport form(program, false);
    // The bounds are stored when the form is destroyed at the end of this block.
    SetFormBounds(&form, QRect(11, 22, 333, 244));
  }
  EXPECT_EQ(readDword(HKCU, key, QStringLiteral("Left")), 11);
  EXPECT_EQ(readDword(HKCU, key, QStringLiteral("Top")), 22);
  EXPECT_EQ(readDword(HKCU, key, QStringLiteral("Width")), 333);
  EXPECT_EQ(readDword(HKCU, key, QStringLiteral("Height")), 244);
  // And the next start takes them.
  TFormKvReport again(program, false);
  EXPECT_EQ(FormBounds(&again), QRect(11, 22, 333, 244));
}

// The stored bounds are the outer frame, applied as the outer frame once the
// window has one: start after start the window keeps its place and size
// instead of growing by its frame.
TEST_F(StoredBounds, ShownWindowKeepsItsOuterBoundsStartAfterStart) {
  const QRect stored(20, 30, 300, 200);
  store(stored.x(), stored.y(), stored.width(), stored.height());
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE(start);
    TFormKvReport form(program, false);
    form.show();
    // frameGeometry differs from geometry once a window manager has framed the window; only then
    // can the outer frame be checked.
    ASSERT_TRUE(waitUntil([&] { return form.frameGeometry() != form.geometry(); }));
    // Lets pending placement events run before the frame is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(form.frameGeometry(), stored) << "the frame is counted in the stored size";
    EXPECT_EQ(FormBounds(&form), stored);
  }
  // After three starts the stored size is still 300 × 200, so no start added the frame to it.
  EXPECT_EQ(readDword(HKCU, key, QStringLiteral("Width")), 300);
  EXPECT_EQ(readDword(HKCU, key, QStringLiteral("Height")), 200);

  // Moved and resized by the user: that outer frame is what the next start shows.
  {
    TFormKvReport form(program, false);
    form.show();
    ASSERT_TRUE(waitUntil([&] { return form.frameGeometry() == stored; }));
    // The bounds the user sets while the window is shown become the outer frame that the
    // destructor stores.
    SetFormBounds(&form, QRect(40, 50, 320, 240));
    EXPECT_EQ(form.frameGeometry(), QRect(40, 50, 320, 240));
  }
  TFormKvReport again(program, false);
  again.show();
  ASSERT_TRUE(waitUntil([&] { return again.frameGeometry() != again.geometry(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(again.frameGeometry(), QRect(40, 50, 320, 240));
}

// At the screen's edges and corners, and from values edited by hand, the
// window shows its stored outer frame fitted into the work area, start after
// start at the same place. Under a window manager (the same program runs under
// Xvfb with openbox, tests/services/xvfb_placement.sh) the manager frames the
// window after it was placed and pushes frames that reach past the screen.
TEST_F(StoredBounds, StartsInPlaceAtTheEdgesAndCorners) {
  const QRect w = work();
  constexpr int32_t kFar = 100000;  // past any screen: flush with that edge
  // The extreme 32-bit values are stored as written. The expected corner clamps them to ±kFar
  // first, so they must behave like values flush with the edges, and the QRect built below never
  // holds an offset near the int limit.
  const int32_t kMax = 0x7fffffff, kMin = int32_t(0x80000000u);
  const struct {
    const char* name;
    int32_t left, top;
  } cases[] = {
      {"left edge", 0, w.top() + 40},
      {"right edge", kFar, w.top() + 60},
      {"top edge", w.left() + 120, 0},
      {"bottom edge", w.left() + 120, kFar},
      {"top left corner", 0, 0},
      {"top right corner", kFar, 0},
      {"bottom left corner", 0, kFar},
      {"bottom right corner", kFar, kFar},
      {"7fffffff", kMax, kMax},
      {"80000000", kMin, kMin},
      {"left of and above the screen", -5000, -3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store(c.left, c.top, 300, 200);
    const QPoint corner(std::clamp<int32_t>(c.left, -kFar, kFar), std::clamp<int32_t>(c.top, -kFar, kFar));
    // The expected frame is the 300 × 200 frame at the clamped corner, fitted into the work area.
    // The kFar cases therefore end flush with the right or bottom edge.
    const QRect expected = FitRectToWorkArea(QRect(corner, QSize(300, 200)), w);
    for (int start = 1; start <= 3; ++start) {
      SCOPED_TRACE(start);
      TFormKvReport form(program, false);
      form.show();
      ASSERT_TRUE(waitUntil([&] { return form.frameGeometry() != form.geometry(); }));
      // The window manager may still move it: what counts is where it stays.
      QRect last;
      // Samples the frame every 100 ms and stops when two samples agree, so a late move by the
      // window manager is waited out.
      waitUntil([&] {
        if (form.frameGeometry() == last) return true;
        last = form.frameGeometry();
        QThread::msleep(100);
        return false;
      });
      EXPECT_EQ(form.frameGeometry(), expected);
      EXPECT_EQ(FormBounds(&form), expected);
    }
    // What is stored after the starts is the fitted position, not the value written by hand.
    EXPECT_EQ(readDword(HKCU, key, QStringLiteral("Left")), expected.x());
    EXPECT_EQ(readDword(HKCU, key, QStringLiteral("Top")), expected.y());
    EXPECT_EQ(readDword(HKCU, key, QStringLiteral("Width")), 300);
    EXPECT_EQ(readDword(HKCU, key, QStringLiteral("Height")), 200);
  }
}

class ProductLineRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both hives are removed, because the application path goes to the machine hive.
    removeHive(HKCU);
    removeHive(HKLM);
  }
};

TEST_F(ProductLineRegistry, RegisterApplicationPathWritesOnlyWhenMissing) {
  const QString key = kAppKey + QStringLiteral("OrvelleReport");
  // The first registration writes Path under the machine hive. The second finds it there and
  // leaves it unchanged.
  RegisterApplicationPath(QStringLiteral("/first/place/OrvelleReport"));
  EXPECT_EQ(readString(HKLM, key, QStringLiteral("Path")), QStringLiteral("/first/place/OrvelleReport"));
  RegisterApplicationPath(QStringLiteral("/second/place/OrvelleReport"));
  EXPECT_EQ(readString(HKLM, key, QStringLiteral("Path")), QStringLiteral("/first/place/OrvelleReport"));
}

TEST_F(ProductLineRegistry, UnwritableMachineHiveIsSilent) {
  // A folder where the hive file should be: every write to that root fails.
  const QString hive = platform::reg::hiveFile(HKLM);
  QDir().mkpath(QFileInfo(hive).absolutePath());
  // A folder at the hive file's path makes every write to the machine root fail.
  ASSERT_TRUE(QDir().mkpath(hive));
  // An empty reporter keeps hive damage reports quiet in this test.
  platform::reg::setDamageReporter([](const QString&) {});
  ScriptedDialogs dialogs;
  RegisterApplicationPath(QStringLiteral("/x/OrvelleReport"));
  TFormKvReport form(QStringLiteral("/x/OrvelleReport"), false);
  // Neither registering nor building the form shows a dialog when the machine hive cannot be
  // written.
  EXPECT_TRUE(dialogs.messages.isEmpty());
  EXPECT_TRUE(QFileInfo(hive).isDir());
}

TEST_F(ProductLineRegistry, ApplicationRegistryKinds) {
  tApplicationRegistry registry(QStringLiteral("SomeTool"));
  // Kind 0 is the program's key under the user hive, given with a leading backslash.
  EXPECT_EQ(registry.Kind(), 0);
  EXPECT_EQ(registry.CurrentKey(), QStringLiteral("\\") + kAppKey + QStringLiteral("SomeTool"));
  registry.WriteInteger(QStringLiteral("Count"), 7);
  EXPECT_EQ(registry.ReadInteger(QStringLiteral("Count"), -1), 7);
  EXPECT_EQ(registry.ReadInteger(QStringLiteral("Missing"), -1), -1);

  // A text value is no integer.
  platform::reg::setValue(HKCU, kAppKey + QStringLiteral("SomeTool"), QStringLiteral("Text"), platform::reg::kSz,
                          QByteArray("12\0", 3));
  EXPECT_EQ(registry.ReadInteger(QStringLiteral("Text"), -1), -1);

  // Read-only machine key that does not exist: no key is current afterwards.
  registry.OpenKeyKind(5);
  // Kind 5 opens the machine key read-only. Because the key does not exist, no key is current, and
  // reads return the default.
  EXPECT_EQ(registry.CurrentKey(), QString());
  EXPECT_EQ(registry.ReadInteger(QStringLiteral("Count"), -1), -1);
  registry.WriteInteger(QStringLiteral("Count"), 9);  // lost silently
  platform::reg::Value value;
  EXPECT_NE(platform::reg::queryValue(HKLM, kAppKey + QStringLiteral("SomeTool"), QStringLiteral("Count"), &value),
            platform::reg::kOk);

  // Writable machine key is made; a read-only open of an existing key cannot write.
  registry.OpenKeyKind(9);
  EXPECT_EQ(platform::reg::openKey(HKLM, kAppKey + QStringLiteral("SomeTool")), platform::reg::kOk);
  registry.OpenKeyKind(5);
  EXPECT_FALSE(registry.CurrentKey().isEmpty());
  // The key now exists, so kind 5 opens it, but the write still stores nothing.
  registry.WriteInteger(QStringLiteral("Count"), 9);
  EXPECT_EQ(readDword(HKLM, kAppKey + QStringLiteral("SomeTool"), QStringLiteral("Count")), std::nullopt);

  // Other kinds open the line's other keys; kinds past 12 open nothing new.
  registry.OpenKeyKind(4);
  EXPECT_EQ(registry.CurrentKey(), QStringLiteral("\\Software\\Tovrik\\Cantora\\1.0\\Cantoras"));
  // Kind 200 leaves the key of kind 4 current, while Kind still reports 200.
  registry.OpenKeyKind(200);
  EXPECT_EQ(registry.CurrentKey(), QStringLiteral("\\Software\\Tovrik\\Cantora\\1.0\\Cantoras"));
  EXPECT_EQ(registry.Kind(), 200);
}

TEST_F(ProductLineRegistry, TwoProgramsWithOneBaseNameShareTheirKey) {
  {
    // "Tool.bin" and "Tool" have the same base name, so both programs use one key, and b reads
    // what a wrote.
    tApplicationRegistry a(ExtractBaseName(QStringLiteral("/one/Tool.bin")));
    a.WriteInteger(QStringLiteral("Left"), 5);
  }
  tApplicationRegistry b(ExtractBaseName(QStringLiteral("/two/Tool")));
  EXPECT_EQ(b.ReadInteger(QStringLiteral("Left"), -1), 5);
}

}  // namespace
