// The frame the naming windows share: defaults, history, letter check,
// description cut, trace line, number fields, type-ahead, prologue failures.
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>

#include "naming/frmFNameToTAG.h"
#include "naming/frmTAGToFName.h"
#include "mainwindow/TreeViewControl.h"
#include "naming/frmMoveCopy.h"
#include "services/modBase.h"
#include "keyboard.h"
#include "naming_support.h"
#include "platform/registry.h"
#include "services/clsRegistry.h"

using namespace namingtest;

namespace {

class NamingFrameTest : public NamingFixture {
 protected:
  template <typename W>
  std::unique_ptr<W> Load() {
    auto w = std::make_unique<W>();
    w->Form_Load();
    return w;
  }
  static QStringList Entries(QComboBox* c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    return out;
  }
  // Typed as the keyboard does: `target` gets the focus in its active window
  // and each key goes to the focus widget.
  static void Type(QWidget* target, const QString& text) {
    testsupport::FocusOn(target);
    testsupport::TypeKeys(text);
  }
  // A key pressed and released as a user does: to the focused widget, with
  // the shortcut check before the press.
  static void Click(int key, Qt::KeyboardModifiers mods, const QString& text) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_TRUE(target);
    QKeyEvent override(QEvent::ShortcutOverride, key, mods, text);
    QApplication::sendEvent(target, &override);
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(target, &release);
  }
  static QString Reg(const QString& rel) { return clsRegistry::GetOr(kSettingsRoot + rel, QStringLiteral("<none>")); }
};

}  // namespace

// The first opening shows the start-up defaults; values deleted by hand later
// take the same defaults, and every window still opens.
TEST_F(NamingFrameTest, DefaultsAndMissingSettings) {
  for (bool removed : {false, true}) {
    if (removed) {
      for (const char* v : {"TAG1ToFilename", "TAG2ToFilename", "FilenameToTAG1", "FilenameToTAG2"})
        platform::reg::deleteValue(QStringLiteral("HKEY_CURRENT_USER"), QStringLiteral("SOFTWARE\\Orvelle\\Parameter"),
                                   QString::fromLatin1(v));
      for (const char* v : {"TagFileStartNo", "TagFileSteats", "TagFileTrackSteats"})
        platform::reg::deleteValue(QStringLiteral("HKEY_CURRENT_USER"), QStringLiteral("SOFTWARE\\Orvelle\\Settings"),
                                   QString::fromLatin1(v));
      ASSERT_EQ(Reg(QStringLiteral("Parameter\\TAG1ToFilename")), QStringLiteral("<none>"));
    }
    auto t1 = Load<frmTAG1ToFName>();
    EXPECT_EQ(t1->FormatText(), QStringLiteral("Example: %A - %B - %K - %T"));
    EXPECT_EQ(t1->StartNumber->text(), QStringLiteral("1"));
    EXPECT_EQ(t1->Steats->text(), QStringLiteral("2"));
    EXPECT_EQ(t1->TrackSteats->text(), QStringLiteral("2"));
    EXPECT_EQ(t1->Format->count(), 0);
    EXPECT_EQ(t1->windowTitle(), QStringLiteral("TAG Ver. 1 -> Filename (Mass Renaming)"));
    EXPECT_EQ(Load<frmTAG2ToFName>()->FormatText(), QStringLiteral("Example: %A - %B - %K - %T"));
    auto n1 = Load<frmFNameToTAG1>();
    EXPECT_EQ(n1->FormatText(), QStringLiteral("Example: %A\\%B\\%K - %T"));
    EXPECT_EQ(n1->StartNumber, nullptr);
    EXPECT_EQ(n1->windowTitle(), QStringLiteral("Filename -> TAG Ver. 1 (Mass Taging)"));
    EXPECT_EQ(Load<frmFNameToTAG2>()->FormatText(), QStringLiteral("Example: %A\\%B\\%K - %T"));
  }
}

// Add keeps eight, newest first; OK stores them; Cancel drops the edits;
// Remove needs a selected entry and removes the topmost equal one.
TEST_F(NamingFrameTest, HistoryEditingAndStorage) {
  auto w = Load<frmFNameToTAG2>();
  for (int i = 1; i <= 9; ++i) {
    w->SetFormatText(QStringLiteral("%T %1").arg(i));
    w->btnPlus_Click();
  }
  QStringList expected;
  for (int i = 9; i >= 2; --i) expected << QStringLiteral("%T %1").arg(i);
  EXPECT_EQ(Entries(w->Format), expected);
  w->SetFormatText(QStringLiteral("%T 5"));
  w->Format->setCurrentIndex(-1);
  w->SetFormatText(QStringLiteral("%T 5"));
  w->btnMinus_Click();  // typed, nothing selected
  EXPECT_EQ(Entries(w->Format), expected);
  w->Format->setCurrentIndex(4);  // "%T 5"
  w->btnMinus_Click();
  expected.removeAll(QStringLiteral("%T 5"));
  EXPECT_EQ(Entries(w->Format), expected);
  w->SetFormatText(QStringLiteral("%T"));
  w->btnOK_Click();
  EXPECT_TRUE(w->IsUnloaded());
  EXPECT_EQ(Reg(QStringLiteral("Parameter\\FilenameToTAG2")), QStringLiteral("%T"));

  auto again = Load<frmFNameToTAG2>();
  EXPECT_EQ(Entries(again->Format), expected);
  EXPECT_EQ(again->FormatText(), QStringLiteral("%T"));
  again->SetFormatText(QStringLiteral("new"));
  again->btnPlus_Click();
  again->btnCancel_Click();
  EXPECT_TRUE(again->IsUnloaded());
  EXPECT_EQ(Entries(Load<frmFNameToTAG2>()->Format), expected);
}

// The letter check per window: one message per unknown pair, in text order;
// the window stays open and the settings are stored already.
TEST_F(NamingFrameTest, LetterCheck) {
  struct Case { int window; const char* format; QStringList messages; };
  const std::vector<Case> cases = {
      {1, "%A - %X", {"Wrong parameter: %X !"}},
      {1, "%a - %t %k", {}},
      {1, "%G %P", {"Wrong parameter: %G !", "Wrong parameter: %P !"}},
      {2, "%D %O %p %#", {}},
      {3, "%F %#", {"Wrong parameter: %F !", "Wrong parameter: %# !"}},
      {4, "%D - %T", {"Wrong parameter: %D !"}},
      {4, "%F\\%U", {"Wrong parameter: %F !"}},
      {1, "100%", {}},
      {1, "50%%", {"Wrong parameter: %% !"}},
      {2, "% x", {"Wrong parameter: %  !"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    dialogs_.messages.clear();
    std::unique_ptr<NamingDialog> w;
    if (c.window == 1) w = Load<frmTAG1ToFName>();
    else if (c.window == 2) w = Load<frmTAG2ToFName>();
    else if (c.window == 3) w = Load<frmFNameToTAG1>();
    else w = Load<frmFNameToTAG2>();
    w->SetFormatText(QString::fromUtf8(c.format));
    w->btnOK_Click();
    QStringList shown;
    for (const auto& m : dialogs_.messages) {
      shown << m.prompt;
      EXPECT_EQ(m.title, QStringLiteral("Wrong parameter"));
    }
    EXPECT_EQ(shown, c.messages);
    EXPECT_EQ(w->IsUnloaded(), c.messages.isEmpty());
    EXPECT_EQ(Reg(w->Spec().formatSetting), QString::fromUtf8(c.format));
    if (!w->IsUnloaded()) w->Unload();
  }
}

// The description is cut for the run and the trace line, not for what is stored.
TEST_F(NamingFrameTest, DescriptionCutAndTraceLine) {
  testsupport::TraceListener trace;
  struct Case { const char* text; const char* run; };
  const Case cases[] = {{"Title: %A - %T", "%A - %T"}, {"C:\\Music\\%A", "\\Music\\%A"}, {"Mine:   %T  ", "%T  "}};
  for (const Case& c : cases) {
    auto w = Load<frmTAG1ToFName>();
    w->SetFormatText(QString::fromUtf8(c.text));
    w->btnOK_Click();
    EXPECT_TRUE(w->IsUnloaded());
    EXPECT_EQ(w->FormatText(), QString::fromUtf8(c.run));
    EXPECT_EQ(Reg(QStringLiteral("Parameter\\TAG1ToFilename")), QString::fromUtf8(c.text));
  }
  const QStringList lines = trace.Lines();
  EXPECT_TRUE(lines.contains(QStringLiteral("frmTAG1ToFName: btnOK: Format: '%A - %T'"))) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines.contains(QStringLiteral("frmTAG1ToFName: btnOK: Format: '%T  '")));
}

// Numbers: stored when not empty; an empty start number leaves the stored
// value and counts from 0; only digits and Backspace are typed.
TEST_F(NamingFrameTest, NumberFields) {
  auto w = Load<frmTAG2ToFName>();
  w->StartNumber->clear();
  Type(w->StartNumber, QStringLiteral("4a x2"));
  EXPECT_EQ(w->StartNumber->text(), QStringLiteral("42"));
  Type(w->Steats, QString(QChar(22)));  // Ctrl+V types nothing
  EXPECT_EQ(w->Steats->text(), QStringLiteral("2"));
  Type(w->Steats, QString(QChar(8)));
  EXPECT_EQ(w->Steats->text(), QString());
  w->TrackSteats->setText(QStringLiteral("3"));
  w->SetFormatText(QStringLiteral("%T"));
  w->btnOK_Click();
  EXPECT_EQ(Reg(QStringLiteral("Settings\\TagFileStartNo")), QStringLiteral("42"));
  EXPECT_EQ(Reg(QStringLiteral("Settings\\TagFileSteats")), QStringLiteral("2"));  // empty: kept
  EXPECT_EQ(Reg(QStringLiteral("Settings\\TagFileTrackSteats")), QStringLiteral("3"));
}

// A width outside 0 to 255, typed or stored by hand, is refused before the
// run with a message naming the field, and nothing of the click is stored.
TEST_F(NamingFrameTest, WidthsOutsideAByteAreRefusedAndStoreNothing) {
  const QString hkcu = QStringLiteral("HKEY_CURRENT_USER");
  const QString settings = QStringLiteral("SOFTWARE\\Orvelle\\Settings");
  ASSERT_EQ(platform::reg::setValue(hkcu, settings, QStringLiteral("TagFileTrackSteats"), platform::reg::kDword,
                                    QByteArray("\xff\xff\xff\xff", 4)),
            platform::reg::kOk);
  clsRegistry::Set(kSettingsRoot + QStringLiteral("Settings\\TagFileSteats"), QStringLiteral("-7"), 1);
  clsRegistry::Set(kSettingsRoot + QStringLiteral("Parameter\\MoveCopyPath"), QStringLiteral("/before"), 1);
  const QString ini = ProgramIniFile();
  auto stored = [&] {
    return Reg(QStringLiteral("Parameter\\TAG2ToFilename")) + QLatin1Char('|') +
           Reg(QStringLiteral("Parameter\\Organize")) + QLatin1Char('|') +
           Reg(QStringLiteral("Parameter\\MoveCopyPath")) + QLatin1Char('|') + Reg(QStringLiteral("Settings\\TagFileStartNo")) +
           QLatin1Char('|') + Reg(QStringLiteral("Settings\\TagFileSteats")) + QLatin1Char('|') +
           ReadINI(QStringLiteral("TAG2ToFName"), QStringLiteral("0"), QStringLiteral("<none>"), ini) +
           ReadINI(QStringLiteral("Organize"), QStringLiteral("0"), QStringLiteral("<none>"), ini);
  };
  const QString before = stored();
  auto trackIsDword = [&] {
    platform::reg::Value v;
    return platform::reg::queryValue(hkcu, settings, QStringLiteral("TagFileTrackSteats"), &v) == platform::reg::kOk &&
           v.type == platform::reg::kDword;
  };

  auto w = Load<frmTAG2ToFName>();
  w->Format->addItem(QStringLiteral("History entry"));
  w->SetFormatText(QStringLiteral("%T - new"));
  w->StartNumber->setText(QStringLiteral("5"));
  struct Step { const char* steats; const char* track; const char* named; };
  const Step steps[] = {{nullptr, nullptr, "Number of digits"},   // both as stored
                        {"3", nullptr, "min. number of digits"},  // dword:ffffffff
                        {"3", "256", "min. number of digits"},    // typed
                        {"300", "2", "Number of digits"}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.named);
    if (s.steats) w->Steats->setText(QString::fromLatin1(s.steats));
    if (s.track) w->TrackSteats->setText(QString::fromLatin1(s.track));
    dialogs_.messages.clear();
    w->btnOK_Click();
    ASSERT_EQ(dialogs_.messages.size(), 1u);
    EXPECT_TRUE(dialogs_.messages[0].prompt.contains(QString::fromLatin1(s.named))) << dialogs_.messages[0].prompt.toStdString();
    EXPECT_TRUE(dialogs_.messages[0].prompt.contains(QStringLiteral("0 to 255")));
    EXPECT_FALSE(w->IsUnloaded());
    EXPECT_EQ(stored(), before);
    EXPECT_TRUE(trackIsDword());
  }
  // 0 and 255 are widths: the run goes on and stores them.
  w->Steats->setText(QStringLiteral("0"));
  w->TrackSteats->setText(QStringLiteral("255"));
  dialogs_.messages.clear();
  w->btnOK_Click();
  EXPECT_TRUE(w->IsUnloaded());
  EXPECT_EQ(Reg(QStringLiteral("Settings\\TagFileTrackSteats")), QStringLiteral("255"));
  EXPECT_EQ(Reg(QStringLiteral("Settings\\TagFileSteats")), QStringLiteral("0"));

  // The organise window: not even its destination is stored.
  clsRegistry::Set(kSettingsRoot + QStringLiteral("Settings\\TagFileTrackSteats"), QStringLiteral("-7"), 1);
  auto o = Load<frmMoveCopy>();
  o->TreeView->SelectPath(testsupport::makeTempDir(QStringLiteral("dest")));
  dialogs_.messages.clear();
  o->btnOrganize_Click();
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_TRUE(dialogs_.messages[0].prompt.contains(QStringLiteral("min. number of digits")));
  EXPECT_FALSE(o->IsUnloaded());
  EXPECT_EQ(Reg(QStringLiteral("Parameter\\MoveCopyPath")), QStringLiteral("/before"));
  EXPECT_EQ(Reg(QStringLiteral("Settings\\TagFileTrackSteats")), QStringLiteral("-7"));
  o->Unload();
}

// Pasting into a number field does nothing, by key as a user presses it
// (to the focused widget, press and release) or by Shift+Insert.
TEST_F(NamingFrameTest, PastingIntoNumberFieldsDoesNothing) {
  QGuiApplication::clipboard()->setText(QStringLiteral("12x9y"));
  for (bool organise : {false, true}) {
    std::unique_ptr<NamingDialog> w;
    if (organise) w = Load<frmMoveCopy>();
    else w = Load<frmTAG1ToFName>();
    w->show();
    QApplication::setActiveWindow(w.get());
    QList<QLineEdit*> fields{w->TrackSteats};
    if (!organise) fields << w->StartNumber << w->Steats;
    for (QLineEdit* field : fields) {
      SCOPED_TRACE(field->objectName().toStdString());
      field->setText(QStringLiteral("7"));
      field->setFocus();
      QApplication::processEvents();
      ASSERT_EQ(QApplication::focusWidget(), field);
      Click(Qt::Key_V, Qt::ControlModifier, QString(QChar(0x16)));
      Click(Qt::Key_Insert, Qt::ShiftModifier, QString());
      EXPECT_EQ(field->text(), QStringLiteral("7"));
      // Typing still works.
      Click(Qt::Key_3, Qt::NoModifier, QStringLiteral("3"));
      EXPECT_EQ(field->text(), QStringLiteral("73"));
      EXPECT_FALSE(field->acceptDrops());
    }
    // The Format box still takes a paste.
    w->Format->setFocus();
    w->SetFormatText(QString());
    QApplication::processEvents();
    Click(Qt::Key_V, Qt::ControlModifier, QString(QChar(0x16)));
    EXPECT_EQ(w->FormatText(), QStringLiteral("12x9y"));
    w->Unload();
  }
}

// Typing in Format completes from the history, in every naming window and
// in the organise window.
TEST_F(NamingFrameTest, TypeAhead) {
  const std::vector<std::pair<const char*, std::function<NamingDialog*()>>> windows = {
      {"frmTAG1ToFName", [] { return new frmTAG1ToFName; }},
      {"frmTAG2ToFName", [] { return new frmTAG2ToFName; }},
      {"frmFNameToTAG1", [] { return new frmFNameToTAG1; }},
      {"frmFNameToTAG2", [] { return new frmFNameToTAG2; }},
      {"frmMoveCopy", [] { return new frmMoveCopy; }}};
  for (const auto& [name, make] : windows) {
    SCOPED_TRACE(name);
    std::unique_ptr<NamingDialog> w(make());
    w->Form_Load();
    w->Format->addItem(QStringLiteral("Example: %A - %T"));
    w->SetFormatText(QString());
    Type(w->Format, QStringLiteral("e"));
    EXPECT_EQ(w->FormatText(), QStringLiteral("Example: %A - %T"));
    EXPECT_EQ(w->Format->lineEdit()->selectedText(), QStringLiteral("xample: %A - %T"));
    w->SetFormatText(QString());
    Type(w->Format, QStringLiteral("z"));
    EXPECT_EQ(w->FormatText(), QStringLiteral("z"));
  }
}

// A settings store that refuses writes: the click ends with a message and
// runs nothing; the window stays open.
TEST_F(NamingFrameTest, FailingPrologueShowsItsMessage) {
  auto w = Load<frmFNameToTAG1>();
  const QString hive = platform::reg::hiveFile(QStringLiteral("HKEY_CURRENT_USER"));
  const QString folder = QFileInfo(hive).absolutePath();
  // The hive's folder made unwritable for root too: a file where the folder was.
  const QString aside = folder + QStringLiteral(".aside");
  QDir().rename(folder, aside);
  testsupport::writeFile(folder, QByteArray("not a folder"));
  w->SetFormatText(QStringLiteral("%T"));
  dialogs_.messages.clear();
  w->btnOK_Click();
  QFile::remove(folder);
  QDir().rename(aside, folder);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_TRUE(dialogs_.messages[0].prompt.startsWith(QStringLiteral("Nothing was changed")));
  EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral("Filename -> TAG Ver. 1 (Mass Taging)"));
  EXPECT_FALSE(w->IsUnloaded());
  w->Unload();
}
