// The keyboard in the editing and naming windows, each opened by its key in
// the main window as the user opens it: keys that type nothing tick no apply
// mark, Escape cancels from every digit field, Tab goes in reading order, and
// the genre list buttons are reached with Tab and pressed with Space. Every
// key is pressed and released on the focus widget; the files are saved with
// Ctrl+S and read back by mutagen.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QTabBar>
#include <QToolButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <thread>
#include <sys/inotify.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "batch/frmCaseConv.h"
#include "batch/frmID3V2Multi.h"
#include "batch/frmTransfer.h"
#include "editors/frmID3V2.h"
#include "naming/NamingDialog.h"
#include "platform/files.h"
#include "services/clsRegistry.h"
#include "services/frmErrors.h"
#include "services/modBase.h"
#include "tagmodel/MP3.h"
#include "tests/batch/batchwin_support.h"
#include "tests/support/keyboard.h"
#include "tests/support/loopmount.h"
#include "tests/tagmodel/damaged_fixtures.h"
#include "tests/tagmodel/oldframes.h"

namespace {

using testsupport::KeyClick;
using testsupport::KeyTarget;
using testsupport::TypeKeys;

// The window with this object name that is shown and active, if any.
QWidget* ActiveWindowNamed(const QString& name) {
  QWidget* w = QApplication::activeWindow();
  return w && w->isVisible() && w->objectName() == name ? w : nullptr;
}

// A control's name in failure messages and chains: its object name; a copy
// button of the ID3v2 editor with its index; a part of a compound control
// (a tab widget's strip) by its owner's name; a group of option buttons,
// which Tab visits as one stop, by the name of its frame.
QString NameOf(const QWidget* w) {
  if (!w) return QStringLiteral("(none)");
  if (qobject_cast<const QRadioButton*>(w) && static_cast<const QRadioButton*>(w)->autoExclusive())
    return QStringLiteral("options of ") + NameOf(w->parentWidget());
  QString n = w->objectName();
  if (n == QLatin1String("ID3V1") && w->property("Index").isValid())
    return n + QStringLiteral("(%1)").arg(w->property("Index").toInt());
  if ((n.isEmpty() || n.startsWith(QLatin1String("qt_"))) && w->parentWidget()) return NameOf(w->parentWidget());
  return n;
}

QString FocusName() { return NameOf(QApplication::focusWidget()); }

// The controls Tab visits from the focus widget, the focus widget first, up
// to `stops` presses.
QStringList TabChain(int stops) {
  QStringList chain{FocusName()};
  for (int i = 0; i < stops; ++i) {
    KeyClick(Qt::Key_Tab);
    chain << FocusName();
  }
  return chain;
}

template <typename W>
W* Control(QWidget* window, const QString& name) {
  W* c = window->findChild<W*>(name);
  EXPECT_NE(c, nullptr) << name.toStdString();
  return c;
}

class WindowKeys : public batchtest::BatchWindowFixture {
 protected:
  void SetUp() override {
    BatchWindowFixture::SetUp();
    SingleCOMMSetting = false;
  }
  void TearDown() override {
    SingleCOMMSetting = false;
    BatchWindowFixture::TearDown();
  }
  // In F4's window: "Convert V2.4 to V2.3" chosen, then OK, by keys.
  static void Convert43ByKeys(QWidget* window) {
    auto* w = static_cast<frmTransfer*>(window);
    testsupport::PressByKey(w->optConvert43);
    ASSERT_TRUE(w->optConvert43->isChecked());
    testsupport::PressByKey(w->btnOK);
  }
  // Opens a window by `key` in the main window's file list, as the user
  // does, and runs `body` while it is open and active; returns when the
  // window has closed. A body that leaves the window open has it closed (so
  // the test goes on), and fails the test when `mustClose`.
  void InWindow(Qt::Key key, const QString& name, const std::function<void(QWidget*)>& body, bool mustClose = false,
                Qt::KeyboardModifiers mods = Qt::ControlModifier) {
    batchtest::OpenByKeyAndRun(main_, key, name, body, mustClose, mods);
  }
  // Ctrl+S in the file list: the main window saves every changed file.
  void SaveByKey() {
    testsupport::FocusOn(main_->FileList);
    KeyClick(Qt::Key_S, Qt::ControlModifier);
    QApplication::processEvents();
  }
  // The frames of every file as mutagen reads them, and the files' bytes.
  QMap<QString, QJsonObject> Frames() const {
    QMap<QString, QJsonObject> out;
    for (const QString& f : files_) out.insert(f, mp3fixture::Dump(Path(f))[QStringLiteral("frames")].toObject());
    return out;
  }
  // Every file reads in mutagen as it did before.
  void ExpectFramesAsBefore(const QMap<QString, QJsonObject>& before) const {
    const auto after = Frames();
    for (const QString& f : files_) EXPECT_EQ(after[f], before[f]) << f.toStdString();
  }
  QMap<QString, QByteArray> Hashes() const {
    QMap<QString, QByteArray> out;
    for (const QString& f : files_) out.insert(f, mp3fixture::Md5(Path(f)));
    return out;
  }
  // Three files with track, set position, year and genre, titles in Cyrillic
  // and Japanese, listed and all selected.
  void StartOnTaggedFiles() {
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
      ASSERT_TRUE(QFile::copy(mp3fixture::BaseAudio(), Path(QString::fromLatin1(name))));
    batchtest::Py(QStringLiteral(R"(
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TRCK, TPOS, TYER, TDRC, TCON, TBPM
d = sys.argv[1]
def make(name, version, enc, frames):
    t = ID3()
    for f in frames: t.add(f(enc))
    t.save(d + '/' + name, v2_version=version, v1=0)
make('a.mp3', 3, 1, [lambda e: TIT2(encoding=e, text=['Звезда']), lambda e: TPE1(encoding=e, text=['Кино']),
                     lambda e: TRCK(encoding=0, text=['3/12']), lambda e: TPOS(encoding=0, text=['1/2']),
                     lambda e: TYER(encoding=0, text=['1988']), lambda e: TCON(encoding=0, text=['Rock']),
                     lambda e: TBPM(encoding=0, text=['120'])])
make('b.mp3', 4, 3, [lambda e: TIT2(encoding=e, text=['東京の夜']), lambda e: TRCK(encoding=0, text=['7']),
                     lambda e: TPOS(encoding=0, text=['2']), lambda e: TDRC(encoding=0, text=['2001']),
                     lambda e: TCON(encoding=0, text=['Pop'])])
make('c.mp3', 3, 1, [lambda e: TIT2(encoding=e, text=['Ελλάδα']), lambda e: TRCK(encoding=0, text=['11/11']),
                     lambda e: TYER(encoding=0, text=['1975'])])
)"), {dir_});
    files_ = {QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")};
    main_ = Start();
    ASSERT_EQ(main_->FileList->Count(), 3);
    testsupport::FocusOn(main_->FileList);
    KeyClick(Qt::Key_A, Qt::ControlModifier);  // select all
    ASSERT_TRUE(CheckSelection());
  }
  frmMain* main_ = nullptr;
  QStringList files_;
};

// Return and Enter in an empty digit field of the multi-file ID3v2 editor
// (and Backspace there) tick no mark, so OK removes nothing: every file reads
// back as before. A typed character still ticks, also one the filter refuses.
TEST_F(WindowKeys, KeysThatTypeNothingTickNoMarkOfTheMultiFileEditor) {
  StartOnTaggedFiles();
  const auto before = Frames();
  struct Case {
    const char* field;
    int mark;
  } const cases[] = {{"TRCK", 8}, {"TRCKTotal", 8}, {"TPOS", 9}, {"TPOSTotal", 9}, {"TYER", 10}};
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    const char* name;
  } nothing[] = {{Qt::Key_Return, Qt::NoModifier, "Return"},
                 {Qt::Key_Enter, Qt::KeypadModifier, "Enter"},
                 {Qt::Key_Backspace, Qt::NoModifier, "Backspace"}};
  InWindow(Qt::Key_N, QStringLiteral("frmID3V2Multi"), [&](QWidget* window) {
    auto* w = static_cast<frmID3V2Multi*>(window);
    for (const Case& c : cases) {
      testsupport::FocusOn(Control<QLineEdit>(w, QString::fromLatin1(c.field)));
      for (const auto& k : nothing) {
        KeyClick(k.key, k.mods);
        EXPECT_TRUE(w->isVisible()) << c.field << " " << k.name;
        EXPECT_FALSE(w->Check[static_cast<size_t>(c.mark)]->isChecked()) << c.field << " " << k.name;
        EXPECT_EQ(FocusName(), QString::fromLatin1(c.field)) << k.name;
      }
    }
    for (int i = 0; i < 38; ++i) EXPECT_FALSE(w->Check[static_cast<size_t>(i)]->isChecked()) << i;
    // OK, pressed from the keyboard.
    testsupport::PressByKey(w->btnOK);
  }, true);
  SaveByKey();
  ExpectFramesAsBefore(before);

  // A typed letter is refused but ticks the mark, as a digit does.
  InWindow(Qt::Key_N, QStringLiteral("frmID3V2Multi"), [&](QWidget* window) {
    auto* w = static_cast<frmID3V2Multi*>(window);
    for (const Case& c : cases) {
      auto* field = Control<QLineEdit>(w, QString::fromLatin1(c.field));
      w->Check[static_cast<size_t>(c.mark)]->setChecked(false);
      testsupport::FocusOn(field);
      TypeKeys(QStringLiteral("x"));
      EXPECT_EQ(field->text(), QString()) << c.field;
      EXPECT_TRUE(w->Check[static_cast<size_t>(c.mark)]->isChecked()) << c.field;
    }
    KeyClick(Qt::Key_Escape);
  }, true);
}

// The single genre box: Return, Enter and Backspace in the empty box tick
// nothing; a typed letter ticks and its genre reaches every file.
TEST_F(WindowKeys, SingleGenreBoxTicksOnlyForAnEdit) {
  StartOnTaggedFiles();
  SingleCOMMSetting = true;
  const auto before = Frames();
  InWindow(Qt::Key_N, QStringLiteral("frmID3V2Multi"), [&](QWidget* window) {
    auto* w = static_cast<frmID3V2Multi*>(window);
    ASSERT_TRUE(w->TCONSingle->isVisible());
    testsupport::FocusOn(w->TCONSingle);
    KeyClick(Qt::Key_Return);
    KeyClick(Qt::Key_Enter, Qt::KeypadModifier);
    KeyClick(Qt::Key_Backspace);
    EXPECT_FALSE(w->Check[36]->isChecked());
    EXPECT_TRUE(w->isVisible());
    testsupport::PressByKey(w->btnOK);
  }, true);
  SaveByKey();
  ExpectFramesAsBefore(before);

  InWindow(Qt::Key_N, QStringLiteral("frmID3V2Multi"), [&](QWidget* window) {
    auto* w = static_cast<frmID3V2Multi*>(window);
    testsupport::FocusOn(w->TCONSingle);
    TypeKeys(QStringLiteral("jaz"));
    EXPECT_EQ(w->TCONSingle->currentText(), QStringLiteral("Jazz"));
    EXPECT_TRUE(w->Check[36]->isChecked());
    KeyClick(Qt::Key_Return);  // takes nothing back
    EXPECT_TRUE(w->Check[36]->isChecked());
    testsupport::PressByKey(w->btnOK);
  }, true);
  SaveByKey();
  for (const auto& [file, frames] : Frames().asKeyValueRange()) {
    EXPECT_EQ(frames.value(QStringLiteral("TCON")).toArray(), QJsonArray{QStringLiteral("Jazz")}) << file.toStdString();
    EXPECT_EQ(frames.value(QStringLiteral("TRCK")), before[file].value(QStringLiteral("TRCK"))) << file.toStdString();
  }
}

// Escape closes each window from every digit field, with a digit typed there
// first: nothing is applied, stored or saved.
TEST_F(WindowKeys, EscapeCancelsFromEveryDigitField) {
  StartOnTaggedFiles();
  const auto hashes = Hashes();
  const QString startNo = clsRegistry::Get(SettingPath(QStringLiteral("Settings\\TagFileStartNo")));
  struct Case {
    Qt::Key open;
    const char* window;
    Qt::Key page;  // Alt+key shows the field's page; 0: the first page
    const char* field;
  } const cases[] = {
      {Qt::Key_N, "frmID3V2Multi", Qt::Key(0), "TRCK"},      {Qt::Key_N, "frmID3V2Multi", Qt::Key(0), "TRCKTotal"},
      {Qt::Key_N, "frmID3V2Multi", Qt::Key(0), "TPOS"},      {Qt::Key_N, "frmID3V2Multi", Qt::Key(0), "TPOSTotal"},
      {Qt::Key_N, "frmID3V2Multi", Qt::Key(0), "TYER"},      {Qt::Key_N, "frmID3V2Multi", Qt::Key_D, "TORY"},
      {Qt::Key_N, "frmID3V2Multi", Qt::Key_W, "TDAT"},       {Qt::Key_N, "frmID3V2Multi", Qt::Key_W, "TIME"},
      {Qt::Key_N, "frmID3V2Multi", Qt::Key_O, "TBPM"},       {Qt::Key_M, "frmID3V1Multi", Qt::Key(0), "Track"},
      {Qt::Key_M, "frmID3V1Multi", Qt::Key(0), "Year"},      {Qt::Key_W, "frmID3V2", Qt::Key(0), "TRCK"},
      {Qt::Key_W, "frmID3V2", Qt::Key(0), "TRCKTotal"},      {Qt::Key_W, "frmID3V2", Qt::Key(0), "TPOS"},
      {Qt::Key_W, "frmID3V2", Qt::Key(0), "TPOSTotal"},      {Qt::Key_W, "frmID3V2", Qt::Key(0), "TYER"},
      {Qt::Key_W, "frmID3V2", Qt::Key_D, "TORY"},            {Qt::Key_W, "frmID3V2", Qt::Key_W, "TDAT"},
      {Qt::Key_W, "frmID3V2", Qt::Key_W, "TIME"},            {Qt::Key_W, "frmID3V2", Qt::Key_O, "TBPM"},
      {Qt::Key_T, "frmTAG1ToFName", Qt::Key(0), "StartNumber"}, {Qt::Key_T, "frmTAG1ToFName", Qt::Key(0), "Steats"},
      {Qt::Key_T, "frmTAG1ToFName", Qt::Key(0), "TrackSteats"}, {Qt::Key_R, "frmTAG2ToFName", Qt::Key(0), "StartNumber"},
      {Qt::Key_R, "frmTAG2ToFName", Qt::Key(0), "Steats"},   {Qt::Key_R, "frmTAG2ToFName", Qt::Key(0), "TrackSteats"},
      {Qt::Key_Y, "frmMoveCopy", Qt::Key(0), "TrackSteats"},
  };
  for (const Case& c : cases) {
    const std::string where = std::string(c.window) + "." + c.field;
    bool closed = false;
    InWindow(c.open, QString::fromLatin1(c.window), [&](QWidget* w) {
      if (c.page) testsupport::Chord(c.page, Qt::AltModifier, testsupport::LetGo::KeyFirst);
      auto* field = Control<QLineEdit>(w, QString::fromLatin1(c.field));
      if (!field) return;
      ASSERT_TRUE(field->isVisible()) << where;
      testsupport::FocusOn(field);
      field->selectAll();
      TypeKeys(QStringLiteral("7"));
      EXPECT_EQ(field->text(), QStringLiteral("7")) << where;
      QPointer<QWidget> window = w;
      KeyClick(Qt::Key_Escape);
      closed = !window || !window->isVisible();
    });
    EXPECT_TRUE(closed) << where;
    for (int i = 1; i <= main_->FileList->Count(); ++i)
      EXPECT_EQ(main_->FileList->ListItems(i).SubItems(15), QString()) << where << " row " << i;
  }
  // The ID3v1 editor on one file.
  Select(main_, {QStringLiteral("a")});
  for (const char* field : {"Track", "Year"}) {
    bool closed = false;
    InWindow(Qt::Key_E, QStringLiteral("frmID3V1"), [&](QWidget* w) {
      auto* e = Control<QLineEdit>(w, QString::fromLatin1(field));
      if (!e) return;
      testsupport::FocusOn(e);
      e->selectAll();
      TypeKeys(QStringLiteral("7"));
      EXPECT_EQ(e->text(), QStringLiteral("7")) << field;
      QPointer<QWidget> window = w;
      KeyClick(Qt::Key_Escape);
      closed = !window || !window->isVisible();
    });
    EXPECT_TRUE(closed) << "frmID3V1." << field;
  }
  EXPECT_FALSE(main_->FileList->ListItems(RowOf(main_, QStringLiteral("a"))).SubItems(15) == QStringLiteral("Y"));
  EXPECT_EQ(clsRegistry::Get(SettingPath(QStringLiteral("Settings\\TagFileStartNo"))), startNo);
  SaveByKey();
  EXPECT_EQ(Hashes(), hashes);
}

// Tab goes in reading order, each field followed by its mark; the window
// opens with the focus on its first field.
TEST_F(WindowKeys, TabGoesInReadingOrder) {
  StartOnTaggedFiles();
  struct Case {
    const char* name;
    Qt::Key open;
    const char* window;
    bool single;     // the ID3v2 multi-file editor in single mode
    Qt::Key page;    // Alt+key shows a page first; 0: the window as it opens
    const char* from;  // the chain starts at this control; "": where the window puts the focus
    QStringList chain;
  };
  const QStringList mainPage = {"TPE1", "Check_0", "TIT2", "Check_4", "TALB", "Check_7", "TRCK", "TRCKTotal",
                                "Check_8", "TPOS", "TPOSTotal", "Check_9", "TYER", "Check_10", "TMED", "Check_11"};
  const QStringList ends = {"btnOK", "btnCancel", "ID3V2"};
  const Case cases[] = {
      {"Ctrl+N, list mode", Qt::Key_N, "frmID3V2Multi", false, Qt::Key(0), "",
       mainPage + QStringList{"TCON", "btnAddGL", "btnRemoveGL", "btnStandard", "GenreList", "Check_34", "COMMList",
                              "btnAddCOMM", "btnRemoveCOMM", "btnKill", "btnEditCOMM", "btnCOMMStandard",
                              "chkCommRemAll"} + ends + QStringList{"TPE1"}},
      {"Ctrl+N, single mode", Qt::Key_N, "frmID3V2Multi", true, Qt::Key(0), "",
       mainPage + QStringList{"TCONSingle", "Check_36", "Comment", "Check_37", "Descriptor", "Language"} + ends +
           QStringList{"TPE1"}},
      {"Ctrl+N, Detailed Information", Qt::Key_N, "frmID3V2Multi", false, Qt::Key_D, "TPE2",
       QStringList{"TPE2", "Check_1", "TPE3", "Check_2", "TPE4", "Check_3", "TIT1", "Check_5", "TIT3", "Check_6",
                   "TCOM", "Check_30", "TOAL", "Check_22", "TOFN", "Check_23", "TOLY", "Check_24", "TOPE",
                   "Check_25", "TORY", "Check_26", "TOWN", "Check_27", "TCOP", "Check_28"} + ends + QStringList{"TPE2"}},
      {"Ctrl+N, Date and WWW", Qt::Key_N, "frmID3V2Multi", false, Qt::Key_W, "TDAT",
       QStringList{"TDAT", "Check_19", "TIME", "Check_20", "TRDA", "Check_21", "WCOP", "Check_12", "WOAF", "Check_13",
                   "WOAR", "Check_14", "WOAS", "Check_15", "WORS", "Check_16", "WPAY", "Check_17", "WPUB", "Check_18",
                   "WCOM", "btnAddCL", "btnRemoveCL", "Check_35", "CommInfoList"} + ends + QStringList{"TDAT"}},
      {"Ctrl+N, Other", Qt::Key_N, "frmID3V2Multi", false, Qt::Key_O, "TBPM",
       QStringList{"TBPM", "Check_29", "TEXT", "Check_31", "TPUB", "Check_32", "TENC", "Check_33"} + ends +
           QStringList{"TBPM"}},
      {"Ctrl+M", Qt::Key_M, "frmID3V1Multi", false, Qt::Key(0), "",
       {"Artist", "CheckArtist", "Title", "CheckTitle", "Album", "CheckAlbum", "Track", "CheckTrack", "Genre",
        "CheckGenre", "Year", "CheckYear", "Comment", "CheckComment", "btnOK", "btnCancel", "Artist"}},
      {"Ctrl+T", Qt::Key_T, "frmTAG1ToFName", false, Qt::Key(0), "",
       {"Format", "btnPlus", "btnMinus", "TrackSteats", "Steats", "StartNumber", "btnOK", "btnCancel", "Format"}},
      {"Ctrl+R", Qt::Key_R, "frmTAG2ToFName", false, Qt::Key(0), "",
       {"Format", "btnPlus", "btnMinus", "TrackSteats", "Steats", "StartNumber", "btnOK", "btnCancel", "Format"}},
      {"Ctrl+Y", Qt::Key_Y, "frmMoveCopy", false, Qt::Key(0), "",
       {"Format", "btnPlus", "btnMinus", "TrackSteats", "options of Organize", "TreeView", "btnCreate", "btnMove", "btnCopy",
        "btnOrganize", "btnCancel", "Format"}},
      {"Ctrl+W, genre part", Qt::Key_W, "frmID3V2", false, Qt::Key(0), "TMED",
       {"TMED", "TCON", "btnAddGL", "btnRemoveGL", "ID3V1(5)", "GenreList", "btnStandard", "COMMList"}},
  };
  for (const Case& c : cases) {
    SingleCOMMSetting = c.single;
    InWindow(c.open, QString::fromLatin1(c.window), [&](QWidget* w) {
      if (!*c.from) EXPECT_EQ(FocusName(), c.chain.first()) << c.name << ": first focus";
      if (c.page) testsupport::Chord(c.page, Qt::AltModifier, testsupport::LetGo::KeyFirst);
      if (*c.from) testsupport::FocusOn(Control<QWidget>(w, QString::fromLatin1(c.from)));
      const QStringList chain = TabChain(static_cast<int>(c.chain.size()) - 1);
      EXPECT_EQ(chain, c.chain) << c.name;
      // Shift+Tab goes the same way back.
      QStringList back{FocusName()};
      for (qsizetype i = 1; i < c.chain.size(); ++i) {
        KeyClick(Qt::Key_Backtab, Qt::ShiftModifier);
        back.prepend(FocusName());
      }
      EXPECT_EQ(back, c.chain) << c.name << ": Shift+Tab";
      KeyClick(Qt::Key_Escape);
    }, true);
  }
  SingleCOMMSetting = false;
}

// The genre list buttons: reached with Tab from the genre box and pressed
// with Space, in the multi-file editor and in the ID3v2 editor. Every file
// gets the genres the keyboard put into the list.
TEST_F(WindowKeys, GenreButtonsAnswerTabAndSpace) {
  StartOnTaggedFiles();
  // Type a genre, Tab to the add button, Space.
  auto add = [](QComboBox* box, const QString& typed, const QString& expected) {
    testsupport::FocusOn(box);
    TypeKeys(typed);
    EXPECT_EQ(box->currentText(), expected);
    KeyClick(Qt::Key_Tab);
    EXPECT_EQ(FocusName(), QStringLiteral("btnAddGL"));
    KeyClick(Qt::Key_Space);
    EXPECT_EQ(box->currentText(), QString());
  };
  // From the genre box to the list, select the entry `row` by arrow keys,
  // back to the remove button with Shift+Tab, Space.
  auto remove = [](QComboBox* box, QListWidget* list, int row, int backTabs) {
    testsupport::FocusOn(box);
    while (FocusName() != QLatin1String("GenreList")) {
      KeyClick(Qt::Key_Tab);
      if (FocusName() == box->objectName()) break;  // went round: no list in the chain
    }
    ASSERT_EQ(FocusName(), QStringLiteral("GenreList"));
    KeyClick(Qt::Key_Home);
    for (int i = 0; i < row; ++i) KeyClick(Qt::Key_Down);
    if (!list->currentItem()->isSelected()) KeyClick(Qt::Key_Space);
    ASSERT_TRUE(list->currentItem()->isSelected());
    for (int i = 0; i < backTabs; ++i) KeyClick(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(FocusName(), QStringLiteral("btnRemoveGL"));
    KeyClick(Qt::Key_Space);
  };
  auto entries = [](const QListWidget* l) {
    QStringList out;
    for (int i = 0; i < l->count(); ++i) out << l->item(i)->text();
    return out;
  };

  InWindow(Qt::Key_N, QStringLiteral("frmID3V2Multi"), [&](QWidget* window) {
    auto* w = static_cast<frmID3V2Multi*>(window);
    add(w->TCON, QStringLiteral("blues"), QStringLiteral("Blues"));
    EXPECT_TRUE(w->Check[34]->isChecked());
    add(w->TCON, QStringLiteral("ska"), QStringLiteral("Ska"));
    add(w->TCON, QStringLiteral("ambie"), QStringLiteral("Ambient"));
    EXPECT_EQ(entries(w->GenreList), (QStringList{"Blues", "Ska", "Ambient"}));
    remove(w->TCON, w->GenreList, 1, 2);
    EXPECT_EQ(entries(w->GenreList), (QStringList{"Blues", "Ambient"}));
    testsupport::PressByKey(w->btnOK);
  }, true);
  SaveByKey();
  for (const auto& [file, frames] : Frames().asKeyValueRange()) {
    const QJsonArray expected = file == QLatin1String("b.mp3") ? QJsonArray{"Blues", "Ambient"}
                                                                : QJsonArray{"Blues/Ambient"};
    EXPECT_EQ(frames.value(QStringLiteral("TCON")).toArray(), expected) << file.toStdString();
  }

  // The ID3v2 editor on the version 2.4 file, whose genre list holds "Blues" and "Ambient".
  Select(main_, {QStringLiteral("b")});
  InWindow(Qt::Key_W, QStringLiteral("frmID3V2"), [&](QWidget* window) {
    auto* w = static_cast<frmID3V2*>(window);
    EXPECT_EQ(entries(w->GenreList), (QStringList{"Blues", "Ambient"}));
    add(w->TCON, QStringLiteral("jaz"), QStringLiteral("Jazz"));
    EXPECT_EQ(entries(w->GenreList), (QStringList{"Blues", "Ambient", "Jazz"}));
    remove(w->TCON, w->GenreList, 0, 2);
    EXPECT_EQ(entries(w->GenreList), (QStringList{"Ambient", "Jazz"}));
    testsupport::PressByKey(w->btnOK);
  }, true);
  SaveByKey();
  EXPECT_EQ(mp3fixture::Dump(Path(QStringLiteral("b.mp3")))[QStringLiteral("frames")].toObject().value("TCON").toArray(),
            (QJsonArray{"Ambient", "Jazz"}));
}

// A button set by the keyboard: Space on it where it is not as wanted.
void SetByKey(QAbstractButton* box, bool on) {
  if (box->isChecked() != on) testsupport::PressByKey(box);
  EXPECT_EQ(box->isChecked(), on) << box->objectName().toStdString();
}

// Counts the events of some folders that `counts` accepts while it lives
// (inotify), read whenever Count asks.
class FolderEvents {
 public:
  FolderEvents(const QStringList& folders, uint32_t mask, std::function<bool(const inotify_event&)> counts)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), counts_(std::move(counts)) {
    EXPECT_GE(fd_, 0);
    for (const QString& folder : folders)
      EXPECT_GE(::inotify_add_watch(fd_, QFile::encodeName(folder).constData(), mask), 0) << folder.toStdString();
  }
  ~FolderEvents() { ::close(fd_); }
  FolderEvents(const FolderEvents&) = delete;
  FolderEvents& operator=(const FolderEvents&) = delete;
  int Count() {
    alignas(inotify_event) char buf[8192];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (counts_(*e)) ++count_;
        at += ssize_t(sizeof(inotify_event)) + e->len;
      }
    }
    return count_;
  }

 private:
  int fd_;
  std::function<bool(const inotify_event&)> counts_;
  int count_ = 0;
};

// The undo records made in some folders.
struct UndoRecordsMade : FolderEvents {
  explicit UndoRecordsMade(const QStringList& folders)
      : FolderEvents(folders, IN_CREATE, [](const inotify_event& e) {
          return e.len > 0 && QByteArray(e.name).startsWith(".orvelle-undo-");
        }) {}
};

// How often a folder is opened: a walk below a record's folder opens each
// folder it reads once, so a folder nothing but the walk opens counts the
// walks that reached it.
struct FolderOpens : FolderEvents {
  explicit FolderOpens(const QString& folder)
      : FolderEvents({folder}, IN_OPEN | IN_ONLYDIR,
                     [](const inotify_event& e) { return (e.mask & IN_OPEN) && e.len == 0; }) {}
};

ino_t InodeOf(const QString& path) {
  struct stat st {};
  EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
  return st.st_ino;
}

// A file listed in one folder and linked from another is edited through a
// window opened by its key and saved with Ctrl+S. A tag that fits its room
// is written in place: one inode, and mutagen reads the same tags under both
// names, also where a longer title moves a 300 KB cover after it (the one
// save that needs an undo record) and where the save renames the listed
// name. A tag that outgrows its room goes through a copy, which parts the
// names: the listed name has the new tags, the other the old file, both
// readable. Neither folder keeps a record or a copy.
TEST_F(WindowKeys, ASecondNameFollowsWindowSavesThatFitAndIsPartedByACopy) {
  // Tags by mutagen: a title before a cover, a date in version 2.4, an ID3v1 tag made from them.
  const QString kMake = QStringLiteral(R"(
import sys, json
from mutagen.id3 import ID3, TIT2, TPE1, TDRC, APIC
p, s = sys.argv[1], json.loads(sys.argv[2])
t = ID3()
t.add(TIT2(encoding=s['enc'], text=[s['title']]))
t.add(TPE1(encoding=s['enc'], text=['the artist']))
if s['v2'] == 4:
    t.add(TDRC(encoding=0, text=['2001-05-17']))
if s.get('cover'):
    t.add(APIC(encoding=0, mime='image/jpeg', type=3, desc='', data=bytes((i * 7 + 3) % 251 for i in range(s['cover']))))
t.save(p, v2_version=s['v2'], v1=2 if s.get('v1') else 0, padding=lambda info: s['padding'])
)");
  auto typeTitle = [](const QString& title) {
    return [title](QWidget* window) {
      auto* w = static_cast<frmID3V2Multi*>(window);
      testsupport::FocusOn(w->TIT2);
      w->TIT2->selectAll();
      TypeKeys(title);
      EXPECT_TRUE(w->Check[4]->isChecked());
      testsupport::PressByKey(w->btnOK);
    };
  };
  const auto convert43 = &Convert43ByKeys;
  const QString longTitle(400, u't');
  const QString cyrillic = QString::fromUtf8("Звезда над городом");
  struct Case {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    const char* window;
    QString file;   // the listed name
    QByteArray tags;  // for kMake
    std::function<void(QWidget*)> edit;
    QString saved;  // the listed name after the save
    QString title;  // TIT2 after the save
    int version;    // of the ID3v2 tag after the save
    const char* v1;  // the ID3v1 title after the save; none: no ID3v1 tag
    bool fits;
    bool record;  // an undo record is made (and removed)
  };
  const Case cases[] = {
      {"Ctrl+N: a longer title before a 300 KB cover", Qt::Key_N, Qt::ControlModifier, "frmID3V2Multi",
       "song.mp3", R"({"v2":3,"enc":0,"title":"Old","cover":300000,"padding":256,"v1":true})",
       typeTitle(QStringLiteral("A much longer title than before")), "song.mp3",
       QStringLiteral("A much longer title than before"), 3, "Old", true, true},
      {"Ctrl+D: the title from the name", Qt::Key_D, Qt::ControlModifier, "frmFNameToTAG2",
       "Title Taken From The Name.mp3", R"({"v2":3,"enc":1,"title":"x","padding":256})",
       [](QWidget* window) {
         auto* w = static_cast<NamingDialog*>(window);
         testsupport::FocusOn(w->Format);
         w->Format->lineEdit()->selectAll();
         TypeKeys(QStringLiteral("%T"));
         testsupport::PressByKey(w->btnOK);
       },
       "Title Taken From The Name.mp3", QStringLiteral("Title Taken From The Name"), 3, nullptr, true, false},
      {"F4: Convert V2.4 to V2.3", Qt::Key_F4, Qt::NoModifier, "frmTransfer", "star.mp3",
       QByteArray(R"({"v2":4,"enc":3,"padding":256,"title":")") + cyrillic.toUtf8() + "\"}", convert43, "star.mp3",
       cyrillic, 3, nullptr, true, false},
      {"Ctrl+F2: the case of the name and both tags", Qt::Key_F2, Qt::ControlModifier, "frmCaseConv",
       "quiet song.mp3", R"({"v2":3,"enc":0,"title":"quiet song","padding":256,"v1":true})",
       [](QWidget* window) {
         auto* w = static_cast<frmCaseConv*>(window);
         testsupport::PressByKey(w->optAllfirstup);
         for (QCheckBox* box : {w->chkFilename, w->chkTitle1, w->chkTitle2}) SetByKey(box, true);
         testsupport::PressByKey(w->btnOK);
       },
       "Quiet Song.mp3", QStringLiteral("Quiet Song"), 3, "Quiet Song", true, false},
      {"Ctrl+N: a title that outgrows the room before the cover", Qt::Key_N, Qt::ControlModifier, "frmID3V2Multi",
       "song.mp3", R"({"v2":3,"enc":0,"title":"Old","cover":300000,"padding":16,"v1":true})", typeTitle(longTitle),
       "song.mp3", longTitle, 3, "Old", false, false},
      {"F4: a conversion that outgrows the room", Qt::Key_F4, Qt::NoModifier, "frmTransfer", "star.mp3",
       QByteArray(R"({"v2":4,"enc":3,"padding":0,"title":")") + cyrillic.toUtf8() + "\"}", convert43, "star.mp3",
       cyrillic, 3, nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString base = testsupport::makeTempDir(QStringLiteral("links"));
    dir_ = base + QStringLiteral("/music folder");
    const QString other = base + QString::fromUtf8("/другая папка");
    ASSERT_TRUE(QDir().mkpath(dir_) && QDir().mkpath(other));
    const QString song = Path(c.file), twin = other + QStringLiteral("/twin.mp3");
    ASSERT_TRUE(QFile::copy(mp3fixture::BaseAudio(), song));
    batchtest::Py(kMake, {song, QString::fromUtf8(c.tags)});
    ASSERT_EQ(::link(QFile::encodeName(song).constData(), QFile::encodeName(twin).constData()), 0);
    const QJsonObject before = mp3fixture::Dump(song);
    const QJsonValue cover = before[QStringLiteral("frames")].toObject().value(QStringLiteral("APIC:"));

    main_ = Start();
    ASSERT_EQ(main_->FileList->Count(), 1);
    testsupport::FocusOn(main_->FileList);
    KeyClick(Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(CheckSelection());
    InWindow(c.key, QString::fromLatin1(c.window), c.edit, true, c.mods);
    dialogs_.messages.clear();
    UndoRecordsMade records({dir_, other});
    SaveByKey();
    for (const auto& m : dialogs_.messages) ADD_FAILURE() << "message: " << m.prompt.toStdString();
    EXPECT_FALSE(main_->HasUnsavedChanges());

    const QString saved = Path(c.saved);
    EXPECT_EQ(InodeOf(saved) == InodeOf(twin), c.fits);
    EXPECT_EQ(records.Count() > 0, c.record) << records.Count() << " undo records made";
    const QJsonObject now = mp3fixture::Dump(saved), old = mp3fixture::Dump(twin);
    const QJsonObject frames = now[QStringLiteral("frames")].toObject();
    EXPECT_EQ(frames[QStringLiteral("TIT2")].toArray(), QJsonArray{c.title});
    EXPECT_EQ(now[QStringLiteral("v2version")].toInt(), c.version);
    EXPECT_EQ(frames.value(QStringLiteral("APIC:")), cover);
    EXPECT_EQ(now[QStringLiteral("audio_md5")], before[QStringLiteral("audio_md5")]);
    if (c.v1)
      EXPECT_EQ(now[QStringLiteral("v1")].toObject()[QStringLiteral("title")].toString(), QLatin1String(c.v1));
    else
      EXPECT_TRUE(now[QStringLiteral("v1")].isNull());
    if (c.fits) {
      EXPECT_EQ(old, now) << "the other name reads as the listed one";
    } else {
      EXPECT_EQ(old, before) << "the other name keeps the file as it was";
      EXPECT_NE(now, before);
    }
    // Each folder holds its one name: no record, no copy.
    const auto entries = [](const QString& folder) {
      return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    EXPECT_EQ(entries(dir_), QStringList{c.saved});
    EXPECT_EQ(entries(other), QStringList{QStringLiteral("twin.mp3")});

    if (frmMain* f = frmMain::Instance()) {
      if (f->HasUnsavedChanges()) dialogs_.answerMessage(platform::kIdNo);
      f->close();
    }
    QApplication::processEvents();
  }
}

}  // namespace

namespace {

// Each file as mutagen reads it, by one process: "title|cover|audio" (its
// ID3v2 title, digests of its cover and of the bytes between its tags), with
// `whole` "version|title|the other frames|cover|audio".
QStringList ReadBackInMutagen(const QStringList& paths, bool whole) {
  const QByteArray out = batchtest::Py(QStringLiteral(R"(
import sys, hashlib
from mutagen.id3 import ID3
def digest(b):
    return hashlib.sha256(b).hexdigest()[:16]
whole = sys.argv[1] == '1'
for p in sys.argv[2:]:
    t = ID3(p)
    data = open(p, 'rb').read()
    end = len(data) - (128 if data[-128:-125] == b'TAG' else 0)
    title = '/'.join(f.text[0] for f in t.getall('TIT2'))
    cover = ''.join(digest(f.data) for f in t.getall('APIC'))
    audio = digest(data[t.size:end])
    if whole:
        rest = '\n'.join(sorted(l for l in t.pprint().split('\n') if not l.startswith('TIT2=')))
        line = '%d|%s|%s|%s|%s\n' % (t.version[1], title, digest(rest.encode()), cover, audio)
    else:
        line = title + '|' + cover + '|' + audio + '\n'
    sys.stdout.buffer.write(line.encode('utf-8'))
)"), QStringList{whole ? QStringLiteral("1") : QStringLiteral("0")} + paths);
  return QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
}


// The main window's saves of many files (Ctrl+S after an edit typed into the
// multi-file ID3v2 editor), where each longer title moves the cover after
// it within the room of the tag: every file is written in place with an
// undo record.
class WindowSaves : public WindowKeys {
 protected:
  static constexpr const char* kCovered =
      R"({"v2":3,"frames":[["T","TIT2","Old"],["APIC",20000]],"v1":{"title":"old"}})";
  // `n` files "f01.mp3" … in `folder` (the list's folder when empty), tagged
  // by mutagen; their names.
  QStringList MakeCovered(int n, const QString& folder = QString()) {
    const QString at = folder.isEmpty() ? dir_ : folder;
    const QString model = mp3fixture::Make(at + QStringLiteral("/model.mp3.tmp"), kCovered);
    QStringList names;
    for (int i = 1; i <= n; ++i) {
      names << QStringLiteral("f%1.mp3").arg(i, 2, 10, QLatin1Char('0'));
      EXPECT_TRUE(QFile::copy(model, at + u'/' + names.back()));
    }
    QFile::remove(model);
    if (folder.isEmpty()) files_ = names;
    return names;
  }
  // "a.mp3" tagged after `spec` and its second name, "b.mp3" beside it or
  // "fav/b.mp3" below (`sub`, subfolders then shown by keys), in a new
  // folder `folder`, both listed in a new main window; mutagen's reading of
  // the file before.
  QStringList ListBothNames(const QString& folder, bool sub, const QByteArray& spec, QString* a, QString* b) {
    dir_ = testsupport::makeTempDir(folder);
    *a = Path(QStringLiteral("a.mp3"));
    *b = sub ? Path(QStringLiteral("fav/b.mp3")) : Path(QStringLiteral("b.mp3"));
    EXPECT_TRUE(QDir().mkpath(QFileInfo(*b).absolutePath()));
    mp3fixture::Make(*a, spec);
    EXPECT_EQ(::link(QFile::encodeName(*a).constData(), QFile::encodeName(*b).constData()), 0);
    const QStringList before = ReadBackInMutagen({*a}, true);
    EXPECT_EQ(before.size(), 1);
    main_ = Start();
    if (main_->submnuSubDir->isChecked() != sub) {
      // Subfolders shown or not, by keys: the option (kept from the window
      // before), then the list gathered anew.
      testsupport::FocusOn(main_->FileList);
      KeyClick(Qt::Key_F9);
      KeyClick(Qt::Key_F5);
      QApplication::processEvents();
    }
    EXPECT_EQ(main_->FileList->Count(), 2);
    return before;
  }
  // Types `title` into the multi-file ID3v2 editor opened by Ctrl+N over the
  // rows `rows` (none: the rows selected).
  void TitleByKey(const QStringList& rows, const QString& title) {
    if (!rows.isEmpty()) Select(main_, rows);
    InWindow(Qt::Key_N, QStringLiteral("frmID3V2Multi"), [&](QWidget* window) {
      auto* w = static_cast<frmID3V2Multi*>(window);
      testsupport::FocusOn(w->TIT2);
      w->TIT2->selectAll();
      TypeKeys(title);
      testsupport::PressByKey(w->btnOK);
    }, true);
  }
  // Each file as mutagen reads it, "title|cover|audio": its ID3v2 title and
  // digests of its cover and of the bytes between its tags, by one process.
  static QStringList ReadBack(const QStringList& paths) { return ReadBackInMutagen(paths, false); }
  QStringList Listed() const {
    QStringList out;
    for (const QString& f : files_) out << Path(f);
    return out;
  }
  // A save run in a process of its own lists the folder that
  // ORVELLE_CHILD_SAVE names and selects every row by Ctrl+A; false where
  // the test is not run so.
  bool ListChildFolder() {
    const QByteArray folder = qgetenv("ORVELLE_CHILD_SAVE");
    if (folder.isEmpty()) return false;
    dir_ = QFile::decodeName(folder);
    main_ = Start();
    // A library of artist and album folders is listed with its subfolders.
    if (qEnvironmentVariableIsSet("ORVELLE_CHILD_SUBFOLDERS")) {
      if (!main_->submnuSubDir->isChecked()) main_->submnuSubDir_Click();
      main_->FileListRefresh();
      QApplication::processEvents();
    }
    EXPECT_GT(main_->FileList->Count(), 0);
    testsupport::FocusOn(main_->FileList);
    KeyClick(Qt::Key_A, Qt::ControlModifier);
    return true;
  }
  // Its end: Ctrl+S, nothing left unsaved, and the file ORVELLE_SAVE_RETURNED
  // gone once the save has returned.
  void SaveChildByKey() {
    SaveByKey();
    EXPECT_FALSE(main_->HasUnsavedChanges());
    EXPECT_EQ(::unlink(qgetenv("ORVELLE_SAVE_RETURNED").constData()), 0);
  }
  static QStringList Leftovers(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".orvelle-*")}, QDir::Files | QDir::Hidden | QDir::System);
  }
  static QStringList ErrorLines() {
    return frmErrors::Instance() ? frmErrors::Instance()->ContentText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)
                                 : QStringList();
  }

  // The kill tests on a library of artist and album folders.
  static bool Marked(const QString& f) {
    return ::getxattr(QFile::encodeName(f).constData(), "user.orvelle.undo", nullptr, 0) >= 0;
  }
  // strace, killing what it runs at its first write into a file (into
  // `file` alone, where given).
  static QStringList KilledAtFirstWrite(const QString& file = QString()) {
    QStringList args{QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null")};
    if (!file.isEmpty()) args << QStringLiteral("-P") << file;
    return args << QStringLiteral("-e") << QStringLiteral("inject=pwrite64:signal=KILL:when=1");
  }
  // A mass update (the program, /I= /A=TRUE, its data file in `base`) of
  // `files` giving each `frame`=`value`, run under `prefix`; its exit code.
  static int MassUpdate(const QString& base, const QStringList& files, const QByteArray& frame, const QString& value,
                        const QString& side, const QStringList& prefix = {}) {
    QList<QByteArray> lines{"[Files]", "Count=" + QByteArray::number(files.size())};
    for (int i = 0; i < files.size(); ++i)
      lines << "[File" + QByteArray::number(i + 1) + "]" << "Path=" + files[i].toUtf8() << frame + "=" + value.toUtf8();
    const QString data = base + QStringLiteral("/update.ini");
    EXPECT_TRUE(testsupport::writeFile(data, mp3fixture::DataFile(lines)));
    const QStringList args =
        prefix + QStringList{testsupport::binDir() + QStringLiteral("/Orvelle"), QStringLiteral("/I=") + data,
                             QStringLiteral("/A=TRUE")};
    return testsupport::run(args.front(), args.mid(1), QByteArray(), 120000,
                            {QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("TMPDIR=") + side})
        .exitCode;
  }
  // The two ways of saving many files with a longer title (kLibraryTitle),
  // each run under `prefix` (strace killing it) or not: a mass update of
  // `files` in their order, or the main window listing `folder` with its
  // subfolders (Ctrl+A, Ctrl+N, Ctrl+S). Whether it was killed.
  static constexpr const char* kWays[] = {"mass update", "window save"};
  static inline const QString kLibraryTitle = QStringLiteral("A much longer title");
  static bool SaveMany(int way, const QString& base, const QString& folder, const QStringList& files,
                       const QString& side, const QStringList& prefix) {
    if (way == 0) {
      const int code = MassUpdate(base, files, "TIT2", kLibraryTitle, side, prefix);
      EXPECT_TRUE(code == 0 || !prefix.isEmpty()) << "exit code " << code;
      return code != 0;
    }
    const QString returned = side + QStringLiteral("/returned");
    EXPECT_TRUE(testsupport::writeFile(returned, QByteArray()));
    const QStringList args = prefix + QStringList{QCoreApplication::applicationFilePath(),
                                                  QStringLiteral("--gtest_filter=WindowSaves.ChildSave")};
    const auto r = testsupport::run(args.front(), args.mid(1), QByteArray(), 120000,
                                    {QStringLiteral("ORVELLE_CHILD_SAVE=") + folder,
                                     QStringLiteral("ORVELLE_CHILD_SUBFOLDERS=1"),
                                     QStringLiteral("ORVELLE_SAVE_RETURNED=") + returned, QStringLiteral("TMPDIR=") + side});
    const bool killed = !r.out.contains("[       OK ] WindowSaves.ChildSave");
    EXPECT_TRUE(!killed || !prefix.isEmpty()) << r.out.right(2000).constData();
    return killed;
  }
  // SaveMany of `files` killed at its first write into `first`: the
  // records of its groups, each of files in both albums, all lie in the
  // artist's folder `artist`, the nearest that holds them.
  static ::testing::AssertionResult KilledWithRecordsIn(int way, const QString& base, const QString& artist,
                                                        const QStringList& files, const QString& side,
                                                        const QString& first) {
    if (!SaveMany(way, base, artist, files, side, KilledAtFirstWrite(first)))
      return ::testing::AssertionFailure() << "the save was not killed";
    const QStringList records = testsupport::hiddenFilesBelow(base, QStringLiteral(".orvelle-undo-*"));
    if (records.isEmpty()) return ::testing::AssertionFailure() << "the kill left no record";
    for (const QString& r : records)
      if (QFileInfo(r).path() != artist)
        return ::testing::AssertionFailure() << "a group's record is not in its artist's folder: " << r.toStdString();
    return ::testing::AssertionSuccess();
  }
  // The look of another run of the program at `files` (tagdump).
  static void LookAt(const QStringList& files) {
    const auto r = testsupport::run(testsupport::binDir() + QStringLiteral("/tagdump"), files, QByteArray(), 120000);
    EXPECT_EQ(r.exitCode, 0) << r.out.right(1000).constData() << r.err.constData();
  }
  // The look at one folder: tagdump of those of `all` that lie in it.
  static void LookAtFolder(const QString& folder, const QStringList& all) {
    QStringList files;
    for (const QString& f : all)
      if (QFileInfo(f).path() == folder) files << f;
    ASSERT_FALSE(files.isEmpty()) << folder.toStdString() << " holds no file";
    LookAt(files);
  }
  // Every file below `base`, sorted.
  static QStringList FilesBelow(const QString& base) {
    QStringList all;
    QDirIterator it(base, {QStringLiteral("*.mp3")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) all << it.next();
    all.sort();
    return all;
  }
};

// The save the tests below run in a process of their own (under strace, or
// to kill it): the files of the folder in ORVELLE_CHILD_SAVE get a longer
// title by Ctrl+N and Ctrl+S; the file ORVELLE_SAVE_RETURNED goes once the
// save has returned.
TEST_F(WindowSaves, ChildSave) {
  if (!ListChildFolder()) GTEST_SKIP() << "run by the tests below in a process of its own";
  // Every row, selected by Ctrl+A: rows of one name in several folders too.
  TitleByKey({}, QStringLiteral("A much longer title"));
  ASSERT_TRUE(main_->HasUnsavedChanges());
  SaveChildByKey();
}

// The F4 save the kill tests below run in a process of their own: every
// file of the folder in ORVELLE_CHILD_SAVE is converted by F4 "Convert V2.4
// to V2.3" (chosen and confirmed by keys) and saved by Ctrl+S; the file
// ORVELLE_SAVE_RETURNED goes once the save has returned.
TEST_F(WindowSaves, ChildConvert) {
  if (!ListChildFolder()) GTEST_SKIP() << "run by the tests below in a process of its own";
  InWindow(Qt::Key_F4, QStringLiteral("frmTransfer"), Convert43ByKeys, false, Qt::NoModifier);
  ASSERT_TRUE(main_->HasUnsavedChanges());
  SaveChildByKey();
}

// A window save of a dozen files, each written in place with an undo
// record, traced by strace: the dozen share one record file, and no file is
// written while a record written before it, or the folder that names it, is
// not yet flushed; no file is flushed on its own; after the
// last write the file system is synced once, then every record goes and the
// folder is flushed, and only then does the save return. No record is left,
// and every file holds its new title and its cover in mutagen.
TEST_F(WindowSaves, ASaveIsOnTheDiskBeforeItReturns) {
  if (testsupport::run(QStringLiteral("strace"), {QStringLiteral("-V")}).exitCode != 0)
    GTEST_SKIP() << "strace is not installed";
  constexpr int kFiles = 12;
  MakeCovered(kFiles);
  const QString side = testsupport::makeTempDir(QString::fromUtf8("след сохранения"));
  const QString returned = side + QStringLiteral("/returned"), out = side + QStringLiteral("/strace.txt");
  ASSERT_TRUE(testsupport::writeFile(returned, QByteArray()));
  const QString model = side + QStringLiteral("/model.mp3");
  ASSERT_TRUE(QFile::copy(Path(files_.first()), model));
  const auto r = testsupport::run(
      QStringLiteral("strace"),
      {QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-e"),
       QStringLiteral("trace=fsync,fdatasync,syncfs,sync,unlink,unlinkat,pwrite64,write"), QStringLiteral("-o"), out,
       QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=WindowSaves.ChildSave")},
      QByteArray(), 120000,
      {QStringLiteral("ORVELLE_CHILD_SAVE=") + dir_, QStringLiteral("ORVELLE_SAVE_RETURNED=") + returned});
  ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
  ASSERT_TRUE(r.out.contains("[       OK ] WindowSaves.ChildSave")) << r.out.constData();

  // strace writes the bytes of a name outside ASCII as escapes: names are
  // told by their ASCII ends.
  const QByteArray folderEnd = '/' + QFile::encodeName(QFileInfo(dir_).fileName());
  static const QRegularExpression kListed(QStringLiteral(R"(/f\d\d\.mp3$)"));
  QSet<QString> unflushed;  // records written to since their last flush
  bool unnamed = false;     // a record flushed, its folder not yet
  int n = 0, fileWrites = 0, filesFlushed = 0, recordsFlushed = 0, recordsRemoved = 0, writesBeforeRecord = 0;
  int lastWrite = -1, lastSync = -1, lastRecordRemoved = -1, folderFlushAfterSync = -1, returnedAt = -1;
  // The file a call works on, by the descriptor strace names (-y).
  static const QRegularExpression kFd(QStringLiteral(R"(^(?:\d+ +)?(\w+)\(\d+<([^>]*)>)"));
  for (const QByteArray& line : testsupport::straceCalls(out)) {
    ++n;
    const bool ok = line.contains(" = 0");
    const QRegularExpressionMatch m = kFd.match(QString::fromLocal8Bit(line));
    const QString call = m.captured(1);
    const QString file = m.captured(2);
    const bool isRecord = file.contains(QLatin1String("/.orvelle-undo-"));
    const bool flush = call == QLatin1String("fsync") || call == QLatin1String("fdatasync");
    if ((call == QLatin1String("write") || call == QLatin1String("pwrite64")) && isRecord) {
      unflushed.insert(file);
    } else if (call == QLatin1String("pwrite64") && kListed.match(file).hasMatch()) {
      ++fileWrites;
      if (!unflushed.isEmpty() || unnamed) ++writesBeforeRecord;
      lastWrite = n;
    } else if (flush && isRecord) {
      ++recordsFlushed;
      unflushed.remove(file);
      unnamed = true;
    } else if (flush && file.endsWith(QLatin1String(".mp3"))) {
      ++filesFlushed;
    } else if (call == QLatin1String("fsync") && file.endsWith(QLatin1String(folderEnd))) {
      if (unflushed.isEmpty()) unnamed = false;
      if (lastSync > 0) folderFlushAfterSync = n;
    } else if (call == QLatin1String("syncfs") || line.contains(" sync(") || line.startsWith("sync(")) {
      lastSync = n;
      folderFlushAfterSync = -1;
    } else if (line.contains("unlink") && line.contains("/.orvelle-undo-") && ok) {
      ++recordsRemoved;
      lastRecordRemoved = n;
    } else if (line.contains("unlink") && line.contains("/returned\"") && ok) {
      returnedAt = n;
    }
  }
  EXPECT_GE(fileWrites, kFiles);
  // A group also ends after 40 ms of work, which a loaded machine under
  // strace may reach before the twelfth save: then a second group follows.
  EXPECT_GE(recordsFlushed, 1);
  EXPECT_LE(recordsFlushed, kFiles / 4) << "the saves of one group share one record";
  EXPECT_EQ(writesBeforeRecord, 0) << "a file was written before its record and its folder were on the disk";
  EXPECT_EQ(filesFlushed, 0) << "a file was flushed on its own";
  EXPECT_EQ(recordsRemoved, recordsFlushed);
  EXPECT_GT(lastSync, lastWrite) << "the file system was not synced after the last write";
  EXPECT_GT(lastRecordRemoved, lastSync) << "a record went before the sync";
  EXPECT_GT(folderFlushAfterSync, lastSync) << "the folder was not flushed after the sync";
  EXPECT_GT(returnedAt, std::max(lastRecordRemoved, folderFlushAfterSync)) << "the save returned before it was on the disk";
  EXPECT_EQ(Leftovers(dir_), QStringList());
  const QString cover = ReadBack({model}).value(0).section(u'|', 1);
  EXPECT_EQ(ReadBack(Listed()), QStringList(kFiles, QStringLiteral("A much longer title|") + cover));
}

// Files that cannot be saved amid the saves of a group: one made read-only,
// one changed on disk behind the program (a byte of its tag, its size and
// modification time put back). The others are saved; the two keep their
// bytes and their rows' marks, the error list names each with its cause,
// and each cause asks one message box. No record is left.
TEST_F(WindowSaves, FilesThatFailAmidAGroupAreNamedAndTheOthersSaved) {
  MakeCovered(12);
  main_ = Start();
  ASSERT_EQ(main_->FileList->Count(), 12);
  QStringList rows;
  for (const QString& f : files_) rows << QFileInfo(f).completeBaseName();
  TitleByKey(rows, QStringLiteral("A much longer title"));
  const QString readOnly = Path(QStringLiteral("f05.mp3")), changed = Path(QStringLiteral("f08.mp3"));
  ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
  {
    QByteArray bytes = testsupport::readFile(changed);
    const qsizetype at = bytes.indexOf("Old");
    ASSERT_GT(at, 0);
    bytes[at + 1] = 'd';
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(changed).constData(), &st), 0);
    QFile file(changed);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(changed).constData(), times, 0), 0);
  }
  const QByteArray readOnlyBytes = testsupport::readFile(readOnly), changedBytes = testsupport::readFile(changed);
  dialogs_.messages.clear();
  SaveByKey();
  EXPECT_EQ(dialogs_.messages.size(), 2u);
  const QStringList lines = ErrorLines();
  EXPECT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
  EXPECT_TRUE(lines.contains(readOnly + QStringLiteral("   *** Could not be saved (read-only file) ***")))
      << lines.join(u'\n').toStdString();
  EXPECT_TRUE(lines.contains(changed + QStringLiteral("   *** Could not be saved (changed on disk since it was read) ***")))
      << lines.join(u'\n').toStdString();
  EXPECT_EQ(testsupport::readFile(readOnly), readOnlyBytes);
  EXPECT_EQ(testsupport::readFile(changed), changedBytes);
  const QStringList read = ReadBack(Listed());
  ASSERT_EQ(read.size(), files_.size());
  for (int i = 0; i < files_.size(); ++i) {
    const QString name = QFileInfo(files_[i]).completeBaseName();
    const bool failed = name == QLatin1String("f05") || name == QLatin1String("f08");
    EXPECT_EQ(main_->FileList->ListItems(RowOf(main_, name)).SubItems(col::Changed), failed ? QStringLiteral("Y") : QString())
        << name.toStdString();
    if (!failed) {
      EXPECT_TRUE(read[i].startsWith(QStringLiteral("A much longer title|"))) << read[i].toStdString();
    }
  }
  EXPECT_EQ(Leftovers(dir_), QStringList());
  ::chmod(QFile::encodeName(readOnly).constData(), 0644);
}

// While a long save yields: a close of the main window is refused, Escape
// and Ctrl+S go to the focus widget (a save asked for again runs after this
// one), and a save of a file outside the list that needs an undo record is
// done there and then, not left waiting for the window's group. Each file
// is saved exactly where its row lost its mark, none keeps a record, and
// each reads back in mutagen.
TEST_F(WindowSaves, WorkDuringTheYieldsOfASaveIsSafe) {
  constexpr int kFiles = 70;
  MakeCovered(kFiles);
  const QString elsewhere = testsupport::makeTempDir(QStringLiteral("elsewhere"));
  QStringList outside;
  for (const QString& name : MakeCovered(24, elsewhere)) outside << elsewhere + u'/' + name;
  main_ = Start();
  ASSERT_EQ(main_->FileList->Count(), kFiles);
  testsupport::FocusOn(main_->FileList);
  KeyClick(Qt::Key_A, Qt::ControlModifier);
  QStringList rows;
  for (const QString& f : files_) rows << QFileInfo(f).completeBaseName();
  TitleByKey(rows, QStringLiteral("A much longer title"));
  int yields = 0, outsideSaves = 0;
  bool during = true;
  AtEachYield([&] {
    if (!during) return true;
    if (!frmProgress::Instance()) return false;
    ++yields;
    EXPECT_FALSE(main_->close());
    if (yields <= 3 && QApplication::focusWidget()) {
      KeyClick(Qt::Key_Escape);
      KeyClick(Qt::Key_S, Qt::ControlModifier);
    }
    // A longer title moves the cover: the save needs a record.
    if (outsideSaves >= outside.size()) return false;
    const QString path = outside[outsideSaves++];
    MP3 m;
    if (!MP3::Usable(m.ExploreMP3(path), m)) {
      ADD_FAILURE() << "cannot read " << path.toStdString();
      return true;
    }
    auto title = std::make_shared<V2TextFrame>();
    title->FrameHeader_FrameID("TIT2");
    title->Content("Saved during a yield");
    m.V2Tag.Add(title);
    EXPECT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
    EXPECT_FALSE(m.SavePending()) << "a save outside the window waits for the window's group";
    return false;
  });
  SaveByKey();
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  during = false;
  EXPECT_GE(yields, 3);
  ExpectUsable(main_);
  EXPECT_EQ(Leftovers(dir_), QStringList());
  EXPECT_EQ(Leftovers(elsewhere), QStringList());
  // A file is saved exactly where its row lost its mark (Escape may cancel).
  const QStringList read = ReadBack(Listed() + outside);
  ASSERT_EQ(read.size(), kFiles + outside.size());
  for (int i = 0; i < kFiles; ++i) {
    const QString name = QFileInfo(files_[i]).completeBaseName();
    const bool saved = main_->FileList->ListItems(RowOf(main_, name)).SubItems(col::Changed).isEmpty();
    EXPECT_EQ(read[i].section(u'|', 0, 0), saved ? QStringLiteral("A much longer title") : QStringLiteral("Old"))
        << name.toStdString();
  }
  for (int i = 0; i < outside.size(); ++i)
    EXPECT_EQ(read[kFiles + i].section(u'|', 0, 0), i < outsideSaves ? QStringLiteral("Saved during a yield") : QStringLiteral("Old"));
  SaveByKey();
  EXPECT_FALSE(main_->HasUnsavedChanges());
  EXPECT_EQ(ReadBack(Listed()), QStringList(kFiles, ReadBack({Path(files_.first())}).value(0)));
  EXPECT_TRUE(ReadBack({Path(files_.first())}).value(0).startsWith(QStringLiteral("A much longer title|")));
}

// One file listed under two names of the list's folder (a hard link), and
// another one likewise, their rows interleaved (a1 and b1 are one file, a2
// and b2 the other), each row given its own title, all saved by one Ctrl+S.
// A row whose file a waiting save holds waits for that save, and is never
// refused as in use: the rows of one file are saved one after the other, in
// the list's order, the second over what the first wrote (its object read
// the file before that save, and finds it changed by the same run, not by
// another program; the cover the first save moved is found where it lies
// now). No box, no error, no row keeps its mark, and both names read the
// second row's title with the cover and audio as they were in mutagen.
TEST_F(WindowSaves, AFileListedUnderTwoNamesIsSavedRowAfterRow) {
  const QString model = mp3fixture::Make(Path(QStringLiteral("a1.mp3")), kCovered);
  ASSERT_TRUE(QFile::copy(model, Path(QStringLiteral("a2.mp3"))));
  for (const char* n : {"1", "2"}) {
    const QByteArray a = QFile::encodeName(Path(QStringLiteral("a") + QLatin1String(n) + QStringLiteral(".mp3")));
    const QByteArray b = QFile::encodeName(Path(QStringLiteral("b") + QLatin1String(n) + QStringLiteral(".mp3")));
    ASSERT_EQ(::link(a.constData(), b.constData()), 0);
  }
  files_ = QStringList{QStringLiteral("a1.mp3"), QStringLiteral("a2.mp3"), QStringLiteral("b1.mp3"), QStringLiteral("b2.mp3")};
  const QStringList before = ReadBack(Listed());
  main_ = Start();
  ASSERT_EQ(main_->FileList->Count(), 4);
  for (const char* row : {"a1", "a2", "b1", "b2"})
    TitleByKey({QLatin1String(row)}, QStringLiteral("A longer title of row ") + QLatin1String(row));
  dialogs_.messages.clear();
  SaveByKey();
  for (const auto& m : dialogs_.messages) ADD_FAILURE() << "message: " << m.prompt.toStdString();
  EXPECT_EQ(ErrorLines(), QStringList());
  for (const char* row : {"a1", "a2", "b1", "b2"})
    EXPECT_EQ(main_->FileList->ListItems(RowOf(main_, QLatin1String(row))).SubItems(col::Changed), QString()) << row;
  EXPECT_FALSE(main_->HasUnsavedChanges());
  const QStringList read = ReadBack(Listed());
  ASSERT_EQ(read.size(), 4);
  EXPECT_EQ(read[0], read[2]);
  EXPECT_EQ(read[1], read[3]);
  EXPECT_EQ(read[0].section(u'|', 0, 0), QStringLiteral("A longer title of row b1"));
  EXPECT_EQ(read[1].section(u'|', 0, 0), QStringLiteral("A longer title of row b2"));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(read[i].section(u'|', 1), before[i].section(u'|', 1)) << "cover or audio changed";
  EXPECT_EQ(Leftovers(dir_), QStringList());
  // Nothing is left to save: a second Ctrl+S asks nothing and writes nothing.
  SaveByKey();
  EXPECT_TRUE(dialogs_.messages.empty());
  EXPECT_EQ(ReadBack(Listed()), read);
}

// Window saves of 24 files killed (SIGKILL) at their first change of the
// folder and up to 40 ms later. After one look at each folder, every file
// reads in mutagen as wholly old or wholly new, its cover and audio as
// before, and no record or copy is left.
TEST_F(WindowSaves, AKilledSaveLeavesEveryFileOldOrNew) {
  constexpr int kFiles = 24, kKills = 6;
  const QString root = testsupport::makeTempDir(QStringLiteral("killed saves"));
  std::mt19937 rng(1512);
  QStringList all, folders;
  int killed = 0;
  for (int k = 0; k < kKills; ++k) {
    const QString folder = root + QStringLiteral("/save %1").arg(k);
    ASSERT_TRUE(QDir().mkpath(folder));
    folders << folder;
    for (const QString& name : MakeCovered(kFiles, folder)) all << folder + u'/' + name;
    const QByteArray folderName = QFile::encodeName(folder);
    struct stat before {}, now {};
    ASSERT_EQ(::stat(folderName.constData(), &before), 0);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVELLE_CHILD_SAVE"), folder);
    env.insert(QStringLiteral("ORVELLE_SAVE_RETURNED"), root + QStringLiteral("/returned"));
    env.insert(QStringLiteral("TMPDIR"), root);  // what the killed process leaves goes with the test
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=WindowSaves.ChildSave")});
    ASSERT_TRUE(child.waitForStarted());
    // The first change of the folder: a record or a copy made.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (child.state() == QProcess::Running && std::chrono::steady_clock::now() < until &&
           ::stat(folderName.constData(), &now) == 0 && now.st_mtim.tv_sec == before.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == before.st_mtim.tv_nsec)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40001));
    if (child.state() == QProcess::Running) {
      ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
      ++killed;
    }
    child.waitForFinished();
    platform::files::removeStaleCopies(folderName);
  }
  EXPECT_GT(killed, 0) << "every save ended before its kill";
  for (const QString& folder : folders) EXPECT_EQ(Leftovers(folder), QStringList()) << folder.toStdString();
  const QStringList read = ReadBack(all);
  ASSERT_EQ(read.size(), all.size());
  const QString kept = read.first().section(u'|', 1);
  int saved = 0;
  for (int i = 0; i < all.size(); ++i) {
    const QString title = read[i].section(u'|', 0, 0);
    EXPECT_TRUE(title == QLatin1String("Old") || title == QLatin1String("A much longer title")) << all[i].toStdString();
    EXPECT_EQ(read[i].section(u'|', 1), kept) << all[i].toStdString() << ": cover or audio changed";
    saved += title != QLatin1String("Old");
  }
  std::cout << killed << " saves killed; " << saved << " of " << all.size() << " files new\n";
}


// Window saves through the save engine killed (SIGKILL, by strace) at a
// call that changes a file: the nth write into a file or a record, a rename
// of a copy over its file, a flush, the removal of a record, the mark of a
// file. The saves are the multi-file editor's (a longer title: files written
// in place with a record, and files without room, through a copy) and F4's
// "Convert V2.4 to V2.3" (a year after the cover changes: in place with a
// record). After the kill and one look at the folder (tagdump), no record
// or copy is left and every file reads in mutagen as wholly old or wholly
// new: the version and title either way, every other frame, the cover and
// the audio as they were.
TEST_F(WindowSaves, SavesKilledAtEachFileChangingCallLeaveEveryFileWhole) {
  if (testsupport::run(QStringLiteral("strace"), {QStringLiteral("-V")}).exitCode != 0)
    GTEST_SKIP() << "strace is not installed";
  struct Kind {
    const char* child;
    QByteArray roomy, tight;  // fixtures: with room for the change, without
    QStringList whole;        // "version|title" of an old file, of a new one
  };
  const QByteArray comm = R"(["COMM","eng","","a comment"])";
  const Kind kinds[] = {
      {"ChildSave", QByteArray(kCovered),
       R"({"v2":3,"frames":[["T","TIT2","Old"],["APIC",20000],["T","TPE1","Band"],)" + comm + R"(],"padding":0,"v1":{"title":"old"}})",
       {QStringLiteral("3|Old"), QStringLiteral("3|A much longer title")}},
      {"ChildConvert",
       R"({"v2":4,"frames":[["T","TIT2","Old"],["APIC",20000],["T","TDRC","2001"],)" + comm + R"(],"v1":{"title":"old"}})",
       R"({"v2":4,"frames":[["APIC",20000],["T","TIT2","Old"],["T","TDRC","2001"],)" + comm + R"(],"padding":0,"v1":{"title":"old"}})",
       {QStringLiteral("4|Old"), QStringLiteral("3|Old")}},
  };
  const char* kills[] = {"pwrite64:when=1", "pwrite64:when=2", "pwrite64:when=3", "pwrite64:when=9",
                         "pwrite64:when=17", "write:when=1", "rename:when=1", "fdatasync:when=1",
                         "fsync:when=1", "fsetxattr:when=1", "syncfs:when=1", "unlink:when=1"};
  constexpr int kRoomy = 10, kTight = 3;
  const QString root = testsupport::makeTempDir(QString::fromUtf8("убитые сохранения"));
  const QString side = testsupport::makeTempDir(QStringLiteral("side"));
  // Each file as mutagen reads it: "version|title|the other frames|cover|audio".
  const auto readBack = [](const QStringList& paths) { return ReadBackInMutagen(paths, true); };
  int runs = 0, killed = 0, recordsLeft = 0, newFiles = 0;
  for (const Kind& kind : kinds) {
    const int recordsBefore = recordsLeft;
    const QString roomy = mp3fixture::Make(side + QStringLiteral("/roomy.mp3"), kind.roomy);
    const QString tight = mp3fixture::Make(side + QStringLiteral("/tight.mp3"), kind.tight);
    const QStringList models = readBack({roomy, tight});
    ASSERT_EQ(models.size(), 2);
    for (const char* kill : kills) {
      const QString folder = root + QStringLiteral("/%1 %2").arg(QLatin1String(kind.child), QLatin1String(kill));
      ASSERT_TRUE(QDir().mkpath(folder));
      QStringList files, expected;
      for (int i = 1; i <= kRoomy + kTight; ++i) {
        files << folder + QStringLiteral("/f%1.mp3").arg(i, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(QFile::copy(i <= kRoomy ? roomy : tight, files.back()));
        expected << models[i <= kRoomy ? 0 : 1];
      }
      const QString returned = side + QStringLiteral("/returned");
      ASSERT_TRUE(testsupport::writeFile(returned, QByteArray()));
      const QByteArray inject = "inject=" + QByteArray(kill).replace(":when", ":signal=KILL:when");
      const auto r = testsupport::run(
          QStringLiteral("strace"),
          {QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-e"),
           QString::fromLatin1(inject), QCoreApplication::applicationFilePath(),
           QStringLiteral("--gtest_filter=WindowSaves.") + QLatin1String(kind.child)},
          QByteArray(), 120000,
          {QStringLiteral("ORVELLE_CHILD_SAVE=") + folder, QStringLiteral("ORVELLE_SAVE_RETURNED=") + returned,
           QStringLiteral("TMPDIR=") + side});
      ++runs;
      const bool died = !r.out.contains("[       OK ] WindowSaves.");
      killed += died;
      const QString where = QLatin1String(kind.child) + u' ' + QLatin1String(kill);
      if (!died) {
        EXPECT_FALSE(QFile::exists(returned)) << where.toStdString() << ": the save did not return";
      }
      recordsLeft += QDir(folder).entryList({QStringLiteral(".orvelle-undo-*")}, QDir::Files | QDir::Hidden).size();
      // The one look.
      const auto look = testsupport::run(testsupport::binDir() + QStringLiteral("/tagdump"), files);
      EXPECT_EQ(look.exitCode, 0) << where.toStdString() << look.err.constData();
      EXPECT_EQ(Leftovers(folder), QStringList()) << where.toStdString();
      const QStringList read = readBack(files);
      ASSERT_EQ(read.size(), files.size()) << where.toStdString();
      for (int i = 0; i < files.size(); ++i) {
        const QString head = read[i].section(u'|', 0, 1);
        EXPECT_TRUE(kind.whole.contains(head)) << where.toStdString() << ": " << files[i].toStdString() << " reads "
                                                << head.toStdString();
        // Everything but the change, as the file was.
        EXPECT_EQ(read[i].section(u'|', 2), expected[i].section(u'|', 2))
            << where.toStdString() << ": " << files[i].toStdString() << " lost a frame, its cover or its audio";
        newFiles += head == kind.whole[1];
      }
    }
    EXPECT_GT(recordsLeft, recordsBefore) << kind.child << ": no kill fell between a record and its file's write";
  }
  std::cout << killed << " of " << runs << " saves killed; " << recordsLeft << " records left for the look; "
            << newFiles << " files new\n";
  EXPECT_GE(killed, runs / 2) << "the kills missed the saves";
}



// Saves killed on a library of artist and album folders, and what the user
// does before the next look. The library: two artists of two albums of four
// files (each longer title moves a 20 KB cover: written in place under an
// undo record), every fifth file with a second name in a folder beside the
// library. A mass update or a window save (the library listed with its
// subfolders, Ctrl+N, Ctrl+S) is killed at its first write into a file;
// every file then marked but still old is torn as a killed write leaves one
// (its first three pages new), but the first of each album and one kept
// whole for the copy put in place. Then one action from the table (for the
// artist renamed, once with the second names looked at before anything
// else, which find their records through their marks). After the look at each file's own
// folder (tagdump of its files; for the neighbour's save, that save alone)
// every file holds, byte for byte, its old or its whole new bytes and no
// mark; after a look at every folder no mark is left anywhere, nor a record
// but where files went that it cannot tell moved from deleted (an album
// deleted, or a copy put in place of a file: a record of the files it
// cannot find waits for them), and a mass
// update of the copy put in place saves it.
TEST_F(WindowSaves, KilledSavesOnALibraryAreRepairedWhateverIsDoneToItsFolders) {
  if (testsupport::run(QStringLiteral("strace"), {QStringLiteral("-V")}).exitCode != 0)
    GTEST_SKIP() << "strace is not installed";
  const QString root = testsupport::makeTempDir(QString::fromUtf8("библиотека убита"));
  const QString side = testsupport::makeTempDir(QStringLiteral("library side"));
  const QString model = mp3fixture::Make(side + QStringLiteral("/model.mp3"), kCovered);
  const QByteArray old = testsupport::readFile(model);
  // The library's files, relative to its folder; every fifth has a second name.
  QStringList rel;
  for (int a = 1; a <= 2; ++a)
    for (int b = 1; b <= 2; ++b)
      for (int t = 1; t <= 4; ++t)
        rel << QStringLiteral("Artist %1/Album %1.%2/%1.%2.%3 track.mp3").arg(a).arg(b).arg(t);
  const auto make = [&](const QString& base) {
    for (int i = 0; i < rel.size(); ++i) {
      const QString f = base + QStringLiteral("/Library/") + rel[i];
      EXPECT_TRUE(QDir().mkpath(QFileInfo(f).path()));
      EXPECT_TRUE(QFile::copy(model, f));
      if (i % 5 == 0) {
        EXPECT_TRUE(QDir().mkpath(base + QStringLiteral("/links")));
        EXPECT_EQ(::link(QFile::encodeName(f).constData(),
                         QFile::encodeName(base + QStringLiteral("/links/%1.mp3").arg(i)).constData()),
                  0);
      }
    }
  };
  // Saves every file of the library, `killed` at its first write or not.
  const auto save = [&](int way, const QString& base, bool killed) {
    QStringList files;
    for (const QString& r : rel) files << base + QStringLiteral("/Library/") + r;
    EXPECT_EQ(SaveMany(way, base, base + QStringLiteral("/Library"), files, side,
                       killed ? KilledAtFirstWrite() : QStringList()),
              killed);
  };
  const auto renamed = [](const QString& base, const QString& from, const QString& to) {
    ASSERT_EQ(::rename(QFile::encodeName(base + u'/' + from).constData(), QFile::encodeName(base + u'/' + to).constData()),
              0);
  };
  // An action, between the kill and the look: what it does, and where a
  // file of the library (relative to `base`) is found after it ("" where it
  // is gone; "=" for a neighbour the action saved, which holds its own change);
  // whether a record may wait after a look at every folder (for files it
  // cannot tell moved from deleted).
  struct Action {
    const char* name;
    std::function<void(const QString& base, const QStringList& torn, const QString& whole)> act;
    std::function<QString(const QString& file)> where;
    bool isTheLook = false;
    bool waits = false;
  };
  QStringList neighbours;
  const auto albumOf = [](const QString& f) { return f.section(u'/', 0, 2); };  // "Library/Artist a/Album a.b"
  QString chosenAlbum;
  const Action actions[] = {
      {"nothing done", [](const QString&, const QStringList&, const QString&) {}, [](const QString& f) { return f; }},
      {"the artist folder renamed",
       [&](const QString& base, const QStringList&, const QString&) {
         renamed(base, QStringLiteral("Library/Artist 1"), QStringLiteral("Library/Artist 1 (band)"));
       },
       [](const QString& f) {
         return f.startsWith(QLatin1String("Library/Artist 1/"))
                    ? QStringLiteral("Library/Artist 1 (band)/") + f.mid(17)
                    : f;
       }},
      {"the artist folder renamed, the second names looked at first",
       [&](const QString& base, const QStringList&, const QString&) {
         renamed(base, QStringLiteral("Library/Artist 1"), QStringLiteral("Library/Artist 1 (band)"));
         QStringList links;
         for (const QString& f : QDir(base + QStringLiteral("/links")).entryList({QStringLiteral("*.mp3")}, QDir::Files))
           links << base + QStringLiteral("/links/") + f;
         EXPECT_EQ(testsupport::run(testsupport::binDir() + QStringLiteral("/tagdump"), links).exitCode, 0);
       },
       [](const QString& f) {
         return f.startsWith(QLatin1String("Library/Artist 1/"))
                    ? QStringLiteral("Library/Artist 1 (band)/") + f.mid(17)
                    : f;
       }},
      {"the library's folder renamed",
       [&](const QString& base, const QStringList&, const QString&) {
         renamed(base, QStringLiteral("Library"), QStringLiteral("Library 2"));
       },
       [](const QString& f) { return f.startsWith(QLatin1String("Library/")) ? QStringLiteral("Library 2/") + f.mid(8) : f; }},
      {"an album deleted",
       [&](const QString& base, const QStringList&, const QString& whole) {
         chosenAlbum = albumOf(whole);
         ASSERT_TRUE(QDir(base + u'/' + chosenAlbum).removeRecursively());
       },
       [&](const QString& f) { return f.startsWith(chosenAlbum + u'/') ? QString() : f; }, false, true},
      {"an album moved to another artist",
       [&](const QString& base, const QStringList&, const QString& whole) {
         chosenAlbum = albumOf(whole);
         const QString to = chosenAlbum.startsWith(QLatin1String("Library/Artist 1/")) ? QStringLiteral("Artist 2")
                                                                                       : QStringLiteral("Artist 1");
         renamed(base, chosenAlbum, QStringLiteral("Library/") + to + u'/' + chosenAlbum.section(u'/', 2));
       },
       [&](const QString& f) {
         if (!f.startsWith(chosenAlbum + u'/')) return f;
         const QString to = chosenAlbum.startsWith(QLatin1String("Library/Artist 1/")) ? QStringLiteral("Artist 2")
                                                                                       : QStringLiteral("Artist 1");
         return QStringLiteral("Library/") + to + u'/' + f.section(u'/', 2);
       }},
      {"a neighbour saved by a mass update",
       [&](const QString& base, const QStringList& torn, const QString&) {
         // In each folder of a torn file, its first file, never torn.
         QStringList files;
         neighbours.clear();
         for (const QString& t : torn) {
           const QString f = albumOf(t) + u'/' + albumOf(t).section(u' ', -1) + QStringLiteral(".1 track.mp3");
           if (neighbours.contains(f)) continue;
           neighbours << f;
           files << base + u'/' + f;
         }
         EXPECT_EQ(MassUpdate(base, files, "TPUB", QStringLiteral("Saved beside a torn file"), side), 0);
       },
       [&](const QString& f) { return neighbours.contains(f) ? QStringLiteral("=") : f; }, true},
      {"a copy put in place",
       [&](const QString& base, const QStringList&, const QString& whole) {
         const QString f = base + u'/' + whole;
         EXPECT_EQ(testsupport::run(QStringLiteral("cp"), {QStringLiteral("--preserve=all"), f, f + QStringLiteral(".tmp")}).exitCode, 0);
         EXPECT_EQ(testsupport::run(QStringLiteral("mv"), {f + QStringLiteral(".tmp"), f}).exitCode, 0);
         EXPECT_TRUE(Marked(f)) << "the copy did not carry the mark along";
       },
       // The copy is put right; the file it replaced may live on under a
       // second name outside the library, which the record cannot tell: it
       // waits for it.
       [](const QString& f) { return f; }, false, true},
  };
  // Every file's whole new bytes, from a save that was not killed.
  QByteArray fresh[2];
  for (int w = 0; w < 2; ++w) {
    const QString base = root + QStringLiteral("/whole ") + QLatin1String(kWays[w]);
    make(base);
    save(w, base, false);
    fresh[w] = testsupport::readFile(base + QStringLiteral("/Library/") + rel[0]);
    ASSERT_NE(fresh[w], old);
    for (const QString& r : rel) ASSERT_EQ(testsupport::readFile(base + QStringLiteral("/Library/") + r), fresh[w]);
  }
  int tornAll = 0;
  for (int w = 0; w < 2; ++w) {
    for (const Action& action : actions) {
      const QString where = QLatin1String(kWays[w]) + QStringLiteral(", ") + QLatin1String(action.name);
      SCOPED_TRACE(where.toStdString());
      const QString base = root + u'/' + where;
      make(base);
      save(w, base, true);
      // The files the kill left marked and old: all torn but the first of
      // each album (a neighbour to save) and one kept whole for the copy.
      QStringList torn;
      QString whole;
      for (const QString& r : rel)
        if (whole.isEmpty() && Marked(base + QStringLiteral("/Library/") + r)) whole = QStringLiteral("Library/") + r;
      for (const QString& r : rel) {
        const QString f = QStringLiteral("Library/") + r, path = base + u'/' + f;
        if (!Marked(path) || f == whole || r.endsWith(QLatin1String(".1 track.mp3"))) continue;
        if (testsupport::readFile(path) != old) continue;
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, fresh[w].constData(), 3 * 4096, 0), 3 * 4096);
        ::close(fd);
        torn << f;
      }
      ASSERT_FALSE(whole.isEmpty()) << "the kill left no file marked";
      const QStringList recordsAfterTheKill = testsupport::hiddenFilesBelow(base, QStringLiteral(".orvelle-undo-*"));
      if (std::string(action.name) != "a copy put in place")
        ASSERT_FALSE(torn.isEmpty()) << "the kill left no second marked file to tear";
      tornAll += torn.size();
      action.act(base, torn, whole);
      // The look at each file's own folder, then the files judged.
      QMap<QString, QStringList> byFolder;
      for (const QString& r : rel) {
        const QString now = action.where(QStringLiteral("Library/") + r);
        if (!now.isEmpty() && now != QLatin1String("=")) byFolder[QFileInfo(base + u'/' + now).path()] << base + u'/' + now;
      }
      // Where the action was itself the look (a mass update saving a file
      // of the folder), that folder is not looked at again; every other
      // folder is, a folder whose marked files the kill had all left new
      // or whole among them.
      for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it) {
        const bool lookedAt = action.isTheLook && std::any_of(neighbours.cbegin(), neighbours.cend(), [&](const QString& n) {
                                return QFileInfo(base + u'/' + n).path() == it.key();
                              });
        if (!lookedAt) LookAt(it.value());
      }
      for (const QStringList& files : byFolder)
        for (const QString& f : files) {
          const QByteArray now = testsupport::readFile(f);
          EXPECT_TRUE(now == old || now == fresh[w]) << f.toStdString() << " is neither old nor new"
                                                      << (torn.contains(f.mid(base.size() + 1)) ? " (torn)" : "");
          EXPECT_FALSE(Marked(f)) << f.toStdString();
        }
      // A look at every folder.
      const QStringList all = FilesBelow(base);
      LookAt(all);
      const QStringList left = testsupport::hiddenFilesBelow(base, QStringLiteral(".orvelle-*"));
      if (action.waits) {
        // A record of the deleted album's files with others' waits for them.
        for (const QString& f : left) EXPECT_TRUE(recordsAfterTheKill.contains(f)) << f.toStdString() << " waits";
      } else {
        EXPECT_EQ(left, QStringList()) << "records or copies left";
      }
      for (const QString& f : all) EXPECT_FALSE(Marked(f)) << f.toStdString();
      if (std::string(action.name) == "a copy put in place") {
        const QString copy = base + u'/' + whole;
        EXPECT_EQ(MassUpdate(base, {copy}, "TPUB", QStringLiteral("After the copy"), side), 0) << "the copy was not saved";
        const QJsonArray tpub = mp3fixture::Dump(copy)[QStringLiteral("frames")].toObject()[QStringLiteral("TPUB")].toArray();
        EXPECT_EQ(tpub.size() == 1 ? tpub[0].toString() : QString(), QStringLiteral("After the copy"));
      }
    }
  }
  std::cout << tornAll << " files torn before the actions\n";
}

// Killed saves on a library whose album then leaves the folder that holds
// its group's record. The library: two artists of two albums of three files
// (each longer title moves a 20 KB cover: written in place under an undo
// record, one for the group, in "Artist A"). A mass update of Artist A's
// files, its albums' sections interleaved, or a window save listing
// "Artist A" is killed at its first write into "Album 0/00.mp3"; every file
// of that album still old and marked is then torn as a disk tears a write
// (its first two pages new). Then one action from the table, and a look at
// each folder that now holds files, those the case names first (tagdump of
// the folder's files): every file is, byte for byte, old or new and carries
// no mark, and a record is left only where the case leaves files it cannot
// tell moved from deleted, or found only under second names (which a copy
// made before the album was deleted cannot be told from). Another file
// under a torn file's name does not make the record give the file up; a
// copy's look puts every marked copy of its folder right.
TEST_F(WindowSaves, KilledSavesAreRepairedWhereverTheirAlbumWent) {
  if (testsupport::run(QStringLiteral("strace"), {QStringLiteral("-V")}).exitCode != 0)
    GTEST_SKIP() << "strace is not installed";
  const QString root = testsupport::makeTempDir(QString::fromUtf8("альбом ушёл"));
  const QString side = testsupport::makeTempDir(QStringLiteral("album side"));
  const QString model = mp3fixture::Make(side + QStringLiteral("/model.mp3"), kCovered);
  const QByteArray old = testsupport::readFile(model);
  const QString artistA = QStringLiteral("Library/Artist A"), album0 = artistA + QStringLiteral("/Album 0");
  const QStringList tracks{QStringLiteral("00.mp3"), QStringLiteral("01.mp3"), QStringLiteral("02.mp3")};
  const auto run = [](const QString& program, const QStringList& args) {
    EXPECT_EQ(testsupport::run(program, args).exitCode, 0) << program.toStdString();
  };
  struct Case {
    const char* name;
    std::function<void(const QString& base)> act;
    QStringList firstLooks;  // folders looked at before every other one
    bool secondNames = false;  // Album 0's files have second names in "Second names"
    bool waits = false;
    // A chain of folders below the artist deeper than a walk below the
    // record reads: the walks that reach it, counted over all the looks.
    int deepWalks = -1;
  };
  // A backup of the torn file that the kill was at, put in its place as a
  // user restores one: copied beside it under a hidden name, then renamed
  // over it. The torn file itself lives on only where it has a second name.
  const auto restore = [&](const QString& base) {
    const QString f = base + u'/' + album0 + QStringLiteral("/00.mp3");
    const QString tmp = base + u'/' + album0 + QStringLiteral("/.restore.tmp");
    run(QStringLiteral("cp"), {model, tmp});
    run(QStringLiteral("mv"), {tmp, f});
  };
  const QString deep = artistA + QStringLiteral("/Deep");
  const Case cases[] = {
      {"the album moved to another artist, looked at first",
       [&](const QString& base) { run(QStringLiteral("mv"), {base + u'/' + album0, base + QStringLiteral("/Library/Artist B/Album 0 from A")}); },
       {QStringLiteral("Library/Artist B/Album 0 from A")}},
      {"the album moved to another artist, the old artist's other album looked at first",
       [&](const QString& base) { run(QStringLiteral("mv"), {base + u'/' + album0, base + QStringLiteral("/Library/Artist B/Album 0 from A")}); },
       {artistA + QStringLiteral("/Album 1"), QStringLiteral("Library/Artist B/Album 0 from A")}},
      {"the artist's folder moved out of the library",
       [&](const QString& base) {
         ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/Moved")));
         run(QStringLiteral("mv"), {base + u'/' + artistA, base + QStringLiteral("/Moved/Artist A")});
       },
       {}},
      // Its files live on under second names only: as where they were
      // copied elsewhere before (the next row), the record cannot tell.
      {"the album deleted, its second names looked at",
       [&](const QString& base) { ASSERT_TRUE(QDir(base + u'/' + album0).removeRecursively()); },
       {QStringLiteral("Second names")}, true, true},
      {"the album copied by cp -a and deleted, its second names looked at first",
       [&](const QString& base) {
         ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/Copied")));
         run(QStringLiteral("cp"), {QStringLiteral("-a"), base + u'/' + album0, base + QStringLiteral("/Copied/Album 0")});
         ASSERT_TRUE(QDir(base + u'/' + album0).removeRecursively());
       },
       {QStringLiteral("Second names"), QStringLiteral("Copied/Album 0")}, true, true},
      {"the album copied by cp -a to another artist, the copy looked at first, the original kept",
       [&](const QString& base) {
         run(QStringLiteral("cp"), {QStringLiteral("-a"), base + u'/' + album0, base + QStringLiteral("/Library/Artist B/Album 0 copy")});
       },
       {QStringLiteral("Library/Artist B/Album 0 copy")}},
      {"the album renamed, a new folder under its old name with a file of a torn file's name",
       [&](const QString& base) {
         run(QStringLiteral("mv"), {base + u'/' + album0, base + u'/' + album0 + QStringLiteral(" (first)")});
         ASSERT_TRUE(QDir().mkpath(base + u'/' + album0));
         run(QStringLiteral("cp"), {model, base + u'/' + album0 + QStringLiteral("/00.mp3")});
       },
       {album0}},
      {"a backup put over a torn file that has a second name",
       [&](const QString& base) {
         const QString f = base + u'/' + album0 + QStringLiteral("/00.mp3");
         ASSERT_TRUE(QDir().mkpath(base + u'/' + artistA + QStringLiteral("/Best of")));
         run(QStringLiteral("ln"), {f, base + u'/' + artistA + QStringLiteral("/Best of/A0 00.mp3")});
         run(QStringLiteral("cp"), {model, f + QStringLiteral(".tmp")});
         run(QStringLiteral("mv"), {f + QStringLiteral(".tmp"), f});
       },
       {album0}},
      {"the album copied by cp -a, the original deleted",
       [&](const QString& base) {
         ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/Copied")));
         run(QStringLiteral("cp"), {QStringLiteral("-a"), base + u'/' + album0, base + QStringLiteral("/Copied/Album 0")});
         ASSERT_TRUE(QDir(base + u'/' + album0).removeRecursively());
       },
       {QStringLiteral("Copied/Album 0")}, false, true},
      // The torn file's second name lies outside the record's folder, where
      // no walk below it finds it: the record waits for the look there,
      // whichever folder is looked at first.
      {"a backup put over a torn file whose second name lies outside the record's folder, its album looked at first",
       restore, {album0, QStringLiteral("Second names")}, true},
      {"a backup put over a torn file whose second name lies outside the record's folder, the second names looked at "
       "first",
       restore, {QStringLiteral("Second names"), album0}, true},
      // Every walk is cut by its depth, and decides nothing: the first look
      // walks, none after it walks again. The torn file had no other name:
      // the record cannot tell it from one renamed elsewhere, and waits.
      {"a backup put over a torn file, a folder chain below the artist deeper than a walk reads",
       [&](const QString& base) {
         QString chain = base + u'/' + deep;
         for (int i = 0; i < 24; ++i) chain += QStringLiteral("/level %1").arg(i);
         ASSERT_TRUE(QDir().mkpath(chain));
         restore(base);
       },
       {album0, album0}, false, true, 1},
  };
  // The library below `base`; Artist A's files, its albums' interleaved.
  const auto make = [&](const QString& base, bool secondNames) {
    QStringList saved;
    for (const QString& artist : {QStringLiteral("Artist A"), QStringLiteral("Artist B")})
      for (const QString& album : {QStringLiteral("Album 0"), QStringLiteral("Album 1")}) {
        const QString folder = base + QStringLiteral("/Library/") + artist + u'/' + album;
        EXPECT_TRUE(QDir().mkpath(folder));
        for (const QString& t : tracks) EXPECT_TRUE(QFile::copy(model, folder + u'/' + t));
      }
    for (const QString& t : tracks)
      for (const QString& album : {QStringLiteral("/Album 0/"), QStringLiteral("/Album 1/")})
        saved << base + u'/' + artistA + album + t;
    if (secondNames) {
      EXPECT_TRUE(QDir().mkpath(base + QStringLiteral("/Second names")));
      for (const QString& t : tracks)
        EXPECT_EQ(::link(QFile::encodeName(base + u'/' + album0 + u'/' + t).constData(),
                         QFile::encodeName(base + QStringLiteral("/Second names/A0 ") + t).constData()),
                  0);
    }
    return saved;
  };
  // Every file's whole new bytes, from a save that was not killed.
  QByteArray fresh[2];
  for (int w = 0; w < 2; ++w) {
    const QString base = root + QStringLiteral("/whole ") + QLatin1String(kWays[w]);
    const QStringList saved = make(base, false);
    EXPECT_FALSE(SaveMany(w, base, base + u'/' + artistA, saved, side, {}));
    fresh[w] = testsupport::readFile(saved.front());
    ASSERT_NE(fresh[w], old);
    for (const QString& f : saved) ASSERT_EQ(testsupport::readFile(f), fresh[w]) << f.toStdString();
  }
  int tornAll = 0;
  for (int w = 0; w < 2; ++w)
    for (const Case& c : cases) {
      const QString where = QLatin1String(kWays[w]) + QStringLiteral(", ") + QLatin1String(c.name);
      SCOPED_TRACE(where.toStdString());
      const QString base = root + u'/' + where;
      const QStringList saved = make(base, c.secondNames);
      ASSERT_TRUE(KilledWithRecordsIn(w, base, base + u'/' + artistA, saved, side,
                                      base + u'/' + album0 + QStringLiteral("/00.mp3")));
      const QStringList records = testsupport::hiddenFilesBelow(base, QStringLiteral(".orvelle-undo-*"));
      int torn = 0;
      for (const QString& t : tracks) {
        const QString f = base + u'/' + album0 + u'/' + t;
        // The one the kill was at, which the cases put other files in place of.
        if (t == tracks.front()) ASSERT_TRUE(Marked(f) && testsupport::readFile(f) == old) << "00.mp3 is not torn";
        if (!Marked(f) || testsupport::readFile(f) != old) continue;
        const int fd = ::open(QFile::encodeName(f).constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, fresh[w].constData(), 2 * 4096, 0), 2 * 4096);
        ::close(fd);
        ++torn;
      }
      ASSERT_GE(torn, 2) << "the kill left fewer than two files of the album to tear";
      tornAll += torn;
      c.act(base);
      // The looks: the case's folders first, then every other folder that holds files.
      QStringList folders;
      for (const QString& f : c.firstLooks) folders << base + u'/' + f;
      const QStringList all = FilesBelow(base);
      for (const QString& f : all)
        if (!folders.contains(QFileInfo(f).path())) folders << QFileInfo(f).path();
      std::optional<FolderOpens> walks;
      if (c.deepWalks >= 0) walks.emplace(base + u'/' + deep);
      for (const QString& folder : folders) ASSERT_NO_FATAL_FAILURE(LookAtFolder(folder, all));
      if (walks) {
        EXPECT_EQ(walks->Count(), c.deepWalks) << "walks below the record's folder";
      }
      for (const QString& f : all) {
        const QByteArray now = testsupport::readFile(f);
        EXPECT_TRUE(now == old || now == fresh[w]) << f.toStdString() << " is neither old nor new";
        EXPECT_FALSE(Marked(f)) << f.toStdString();
      }
      const QStringList left = testsupport::hiddenFilesBelow(base, QStringLiteral(".orvelle-*"));
      if (c.waits) {
        EXPECT_FALSE(left.isEmpty()) << "no record waits for the files it cannot tell moved from deleted";
        for (const QString& r : left) EXPECT_TRUE(records.contains(r)) << r.toStdString() << " waits";
      } else {
        EXPECT_EQ(left, QStringList()) << "records or copies left";
      }
    }
  std::cout << tornAll << " files torn before the actions\n";
}

// Killed saves on a library that is copied whole (cp -a takes the records
// and the marks along) before the next look. The library: Artist A's two
// albums of three files, each with a 100 KB cover after its title, which a
// mass update makes longer (written in place, under the group's record in
// the artist's folder). The update is killed at its first write into
// "Album 0/00.mp3"; each file still old and marked is then torn as a kill
// after the k-th page of its write leaves it: the first file of each album
// after its first page, the second after half its pages, the third after
// all of them (whole and new). Then the library is copied as the row says,
// and each folder that holds files is looked at (tagdump of its files), the
// row's album first. After every look, a file that lost its mark holds its
// old or its whole new bytes (a look takes a mark only with a write or a
// whole file); after the looks every file, original and copy, is old or new
// and carries no mark.
TEST_F(WindowSaves, KilledSavesAreRepairedInACopyOfTheirLibrary) {
  if (testsupport::run(QStringLiteral("strace"), {QStringLiteral("-V")}).exitCode != 0)
    GTEST_SKIP() << "strace is not installed";
  const QString root = testsupport::makeTempDir(QString::fromUtf8("библиотека скопирована"));
  const QString side = testsupport::makeTempDir(QStringLiteral("copied library side"));
  const QString model = mp3fixture::Make(
      side + QStringLiteral("/model.mp3"), R"({"v2":3,"frames":[["T","TIT2","Old"],["APIC",100000]],"v1":{"title":"old"}})");
  const QByteArray old = testsupport::readFile(model);
  const QString artistA = QStringLiteral("Library/Artist A"), album0 = artistA + QStringLiteral("/Album 0");
  const QStringList tracks{QStringLiteral("00.mp3"), QStringLiteral("01.mp3"), QStringLiteral("02.mp3")};
  const auto run = [](const QString& program, const QStringList& args) {
    EXPECT_EQ(testsupport::run(program, args).exitCode, 0) << program.toStdString() << ' ' << args.join(u' ').toStdString();
  };
  // Another file system for the library to move to: an ext4 image (root).
  testsupport::LoopMount disk;
  const QString noDisk = disk.Make(QStringLiteral("ext4"), testsupport::makeTempDir(QStringLiteral("second disk")));
  struct Row {
    const char* name;
    // What is done to the library below `base` (`other`: a folder on the
    // other file system); the Album 0 looked at first.
    std::function<QString(const QString& base, const QString& other)> act;
    bool otherDisk = false;
    // That album's torn 00.mp3 held (flock) by another program through its
    // first look, let go before a second one.
    bool held = false;
  };
  const auto copy = [&](const QString& from, const QString& to) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(to).path()));
    run(QStringLiteral("cp"), {QStringLiteral("-a"), from, to});
  };
  const Row rows[] = {
      {"nothing done: the same inodes", [&](const QString& base, const QString&) { return base + u'/' + album0; }},
      {"copied by cp -a to another folder, the original deleted",
       [&](const QString& base, const QString&) {
         copy(base + QStringLiteral("/Library"), base + QStringLiteral("/New disk/Library"));
         EXPECT_TRUE(QDir(base + QStringLiteral("/Library")).removeRecursively());
         return base + QStringLiteral("/New disk/") + album0;
       }},
      {"copied by cp -a, the original deleted, and copied back over its own path",
       [&](const QString& base, const QString&) {
         copy(base + QStringLiteral("/Library"), base + QStringLiteral("/Backup/Library"));
         EXPECT_TRUE(QDir(base + QStringLiteral("/Library")).removeRecursively());
         copy(base + QStringLiteral("/Backup/Library"), base + QStringLiteral("/Library"));
         return base + u'/' + album0;
       }},
      {"copied by cp -a to another file system, the original deleted",
       [&](const QString& base, const QString& other) {
         copy(base + QStringLiteral("/Library"), other + QStringLiteral("/Library"));
         EXPECT_TRUE(QDir(base + QStringLiteral("/Library")).removeRecursively());
         return other + u'/' + album0;
       },
       true},
      {"copied by cp -a, the original kept, the copy looked at first",
       [&](const QString& base, const QString&) {
         copy(base + QStringLiteral("/Library"), base + QStringLiteral("/Copy/Library"));
         return base + QStringLiteral("/Copy/") + album0;
       }},
      {"copied by cp -a, the original kept and looked at first",
       [&](const QString& base, const QString&) {
         copy(base + QStringLiteral("/Library"), base + QStringLiteral("/Copy/Library"));
         return base + u'/' + album0;
       }},
      {"copied by cp -a, the original kept, a torn copy held at the copy's first look",
       [&](const QString& base, const QString&) {
         copy(base + QStringLiteral("/Library"), base + QStringLiteral("/Copy/Library"));
         return base + QStringLiteral("/Copy/") + album0;
       },
       false, true},
  };
  // The library below `base`; Artist A's files, its albums' interleaved.
  const auto make = [&](const QString& base) {
    QStringList saved;
    for (const QString& album : {QStringLiteral("/Album 0/"), QStringLiteral("/Album 1/")}) {
      EXPECT_TRUE(QDir().mkpath(base + u'/' + artistA + album));
      for (const QString& t : tracks) EXPECT_TRUE(QFile::copy(model, base + u'/' + artistA + album + t));
    }
    for (const QString& t : tracks)
      for (const QString& album : {QStringLiteral("/Album 0/"), QStringLiteral("/Album 1/")})
        saved << base + u'/' + artistA + album + t;
    return saved;
  };
  // Every file's whole new bytes, from a save that was not killed.
  QByteArray fresh;
  {
    const QString base = root + QStringLiteral("/whole");
    const QStringList saved = make(base);
    EXPECT_FALSE(SaveMany(0, base, base + u'/' + artistA, saved, side, {}));
    fresh = testsupport::readFile(saved.front());
    ASSERT_EQ(fresh.size(), old.size()) << "the save was not in place";
    ASSERT_NE(fresh, old);
  }
  // The pages the save writes: from the first that changes to the last.
  qsizetype first = 0, last = old.size() - 1;
  while (old[first] == fresh[first]) ++first;
  while (old[last] == fresh[last]) --last;
  const qsizetype from = first / 4096 * 4096, pages = last / 4096 - first / 4096 + 1;
  ASSERT_GE(pages, 20) << "the cover does not move with the title";
  // The files of each album, torn after their first page, half their pages, all.
  const qsizetype tornAfter[] = {1, pages / 2, pages};
  int tornAll = 0, rowsRun = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.otherDisk && !noDisk.isEmpty()) {
      std::cout << "not run: " << row.name << " (" << noDisk.toStdString() << ")\n";
      continue;
    }
    ++rowsRun;
    const QString base = root + u'/' + QLatin1String(row.name);
    const QString other = row.otherDisk ? disk.Root() + u'/' + QLatin1String(row.name) : QString();
    if (!other.isEmpty()) ASSERT_TRUE(QDir().mkpath(other));
    const QStringList saved = make(base);
    ASSERT_TRUE(KilledWithRecordsIn(0, base, base + u'/' + artistA, saved, side,
                                    base + u'/' + album0 + QStringLiteral("/00.mp3")));
    int torn = 0;
    for (int i = 0; i < 2 * tracks.size(); ++i) {
      const QString f = base + u'/' + (i < tracks.size() ? album0 : artistA + QStringLiteral("/Album 1")) + u'/' +
                        tracks[i % tracks.size()];
      if (i == 0) ASSERT_TRUE(Marked(f) && testsupport::readFile(f) == old) << "00.mp3 is not marked and old";
      if (!Marked(f) || testsupport::readFile(f) != old) continue;
      const int fd = ::open(QFile::encodeName(f).constData(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      const qsizetype k = tornAfter[i % tracks.size()], n = std::min(k * 4096, fresh.size() - from);
      ASSERT_EQ(::pwrite(fd, fresh.constData() + from, static_cast<size_t>(n), from), n);
      ::close(fd);
      torn += k < pages;
    }
    ASSERT_GE(torn, 2) << "the kill left too few files to tear";
    tornAll += torn;
    const QString firstLook = row.act(base, other);
    // The looks: the row's album first, then every other folder that holds files.
    QStringList all = FilesBelow(base);
    if (!other.isEmpty()) all += FilesBelow(other);
    QStringList folders{firstLook};
    for (const QString& f : all)
      if (!folders.contains(QFileInfo(f).path())) folders << QFileInfo(f).path();
    const QString heldFile = firstLook + u'/' + tracks.front();
    int held = -1;
    if (row.held) {
      held = ::open(QFile::encodeName(heldFile).constData(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(held, 0);
      ASSERT_EQ(::flock(held, LOCK_EX), 0);
      folders.insert(1, firstLook);  // looked at again once let go
    }
    for (const QString& folder : folders) {
      ASSERT_NO_FATAL_FAILURE(LookAtFolder(folder, all));
      for (const QString& f : all) {
        const QByteArray now = testsupport::readFile(f);
        EXPECT_TRUE(Marked(f) || now == old || now == fresh)
            << f.toStdString() << " lost its mark, neither old nor new, at the look at " << folder.toStdString();
      }
      if (held >= 0) {
        const QByteArray now = testsupport::readFile(heldFile);
        EXPECT_TRUE(Marked(heldFile) && now != old && now != fresh) << "the held copy was not left as it was";
        ::close(held);
        held = -1;
      }
    }
    for (const QString& f : all) {
      const QByteArray now = testsupport::readFile(f);
      EXPECT_TRUE(now == old || now == fresh) << f.toStdString() << " is neither old nor new";
      EXPECT_FALSE(Marked(f)) << f.toStdString();
    }
  }
  std::cout << tornAll << " files torn in " << rowsRun << " rows\n";
}

// Sixty files, each listed under two names of the list's folder (a hard
// link: a01 … a60 and b01 … b60), every first name's row given one title and
// every second name's another by the multi-file editor, all saved by one
// Ctrl+S while each yield of the save tries to close the window and selects
// every row by key. Saves of one file run in the list's order whichever
// worker has them: each a row is saved, then each b row over it (its object
// read the file before that save, which its own run made). No box, no
// error, no row keeps its mark, every row shows the second title; the
// window survives the events, no record is left, and both names read the
// second title, with the cover and audio as they were, in mutagen.
TEST_F(WindowSaves, FilesListedTwiceAreSavedInListOrderThroughEventsDuringTheSave) {
  constexpr int kFiles = 60;
  const QString model = mp3fixture::Make(Path(QStringLiteral("model.mp3.tmp")), kCovered);
  const QString kept = ReadBack({model}).value(0).section(u'|', 1);
  QStringList firsts, seconds;
  for (int i = 1; i <= kFiles; ++i) {
    const QString n = QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
    firsts << QStringLiteral("a") + n;
    seconds << QStringLiteral("b") + n;
    ASSERT_TRUE(QFile::copy(model, Path(firsts.back() + QStringLiteral(".mp3"))));
    ASSERT_EQ(::link(QFile::encodeName(Path(firsts.back() + QStringLiteral(".mp3"))).constData(),
                     QFile::encodeName(Path(seconds.back() + QStringLiteral(".mp3"))).constData()),
              0);
  }
  QFile::remove(model);
  main_ = Start();
  ASSERT_EQ(main_->FileList->Count(), 2 * kFiles);
  TitleByKey(firsts, QStringLiteral("A longer title of the first name"));
  TitleByKey(seconds, QStringLiteral("A longer title of the second name"));
  int yields = 0;
  bool during = true;
  AtEachYield([&] {
    if (!during) return true;
    if (!frmProgress::Instance()) return false;
    ++yields;
    EXPECT_FALSE(main_->close());
    if (QApplication::focusWidget()) KeyClick(Qt::Key_A, Qt::ControlModifier);
    return false;
  });
  dialogs_.messages.clear();
  SaveByKey();
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  during = false;
  EXPECT_GE(yields, 1);
  ExpectUsable(main_);
  EXPECT_EQ(ErrorLines(), QStringList());
  for (const auto& m : dialogs_.messages) ADD_FAILURE() << "message: " << m.prompt.toStdString();
  for (const QString& row : firsts + seconds) {
    const ListItem item = main_->FileList->ListItems(RowOf(main_, row));
    EXPECT_EQ(item.SubItems(col::Changed), QString()) << row.toStdString();
    // Each a row, saved first, read the file again after the b row's save.
    EXPECT_EQ(item.SubItems(col::Title), QStringLiteral("A longer title of the second name")) << row.toStdString();
  }
  EXPECT_FALSE(main_->HasUnsavedChanges());
  QStringList paths;
  for (const QString& n : firsts + seconds) paths << Path(n + QStringLiteral(".mp3"));
  const QStringList read = ReadBack(paths);
  ASSERT_EQ(read.size(), 2 * kFiles);
  for (int i = 0; i < 2 * kFiles; ++i)
    EXPECT_EQ(read[i], QStringLiteral("A longer title of the second name|") + kept) << paths[i].toStdString();
  EXPECT_EQ(Leftovers(dir_), QStringList());
}

// A file listed under two names, in the list's folder or in a subfolder
// with subfolders shown (F9, then F5), its tag changed on every row by F4's
// "Convert V2.4 to V2.3" (a cover before the year: in place, with a record)
// or by Ctrl+N, which gives both rows one longer title (the cover moves
// within the tag): one Ctrl+S saves the file once through the first row, and
// the second row, whose object read the file before, finds it changed by the
// same run and holding what it would write: no box, no error, no mark, and
// Quit asks nothing. Both names are one file, and mutagen reads it converted
// (or retitled) with every other frame, the cover and the audio as before.
// Where Ctrl+N gives each row a title of its own, over a 300 KB cover after
// the title, the second row's save follows the first one's (which moved the
// cover, while the second row's object had read it where it lay before) and
// writes its title over it: every row then shows that title.
TEST_F(WindowSaves, BothNamesOfAFileAreSavedByOneSaveInEitherLayout) {
  const QByteArray v24 =
      R"({"v2":4,"frames":[["T","TIT2","Old"],["APIC",20000],["T","TDRC","2001"],["COMM","eng","","a comment"]],"v1":{"title":"old"}})";
  const QByteArray largeCover = R"({"v2":3,"frames":[["T","TIT2","Old"],["APIC",300000]],"v1":{"title":"old"}})";
  struct Case {
    const char* name;
    bool sub;
    bool convert;
    const char* secondTitle = nullptr;  // the second row's own title, typed after the first row's
  };
  const Case cases[] = {{"F4, one folder", false, true},
                        {"F4, a subfolder", true, true},
                        {"Ctrl+N, one folder", false, false},
                        {"Ctrl+N, a subfolder", true, false},
                        {"Ctrl+N on each row, one folder", false, false, "The second row's title, longer still"},
                        {"Ctrl+N on each row, a subfolder", true, false, "The second row's title, longer still"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString a, b;
    const QByteArray spec = c.convert ? v24 : c.secondTitle ? largeCover : QByteArray(kCovered);
    const QStringList before = ListBothNames(QString::fromUtf8("два имени"), c.sub, spec, &a, &b);
    ASSERT_EQ(before.size(), 1);
    ASSERT_EQ(main_->FileList->Count(), 2);
    const QString title = c.secondTitle ? QString::fromUtf8(c.secondTitle) : QStringLiteral("A much longer title");
    if (c.convert) {
      testsupport::FocusOn(main_->FileList);
      KeyClick(Qt::Key_A, Qt::ControlModifier);
      InWindow(Qt::Key_F4, QStringLiteral("frmTransfer"), Convert43ByKeys, false, Qt::NoModifier);
    } else if (c.secondTitle) {
      TitleByKey({QStringLiteral("a")}, QStringLiteral("The first row's title"));
      TitleByKey({QStringLiteral("b")}, title);
    } else {
      TitleByKey({QStringLiteral("a"), QStringLiteral("b")}, title);
    }
    ASSERT_TRUE(main_->HasUnsavedChanges());
    dialogs_.messages.clear();
    SaveByKey();
    for (const auto& m : dialogs_.messages) ADD_FAILURE() << "message: " << m.prompt.toStdString();
    EXPECT_EQ(ErrorLines(), QStringList());
    for (const char* row : {"a", "b"})
      EXPECT_EQ(main_->FileList->ListItems(RowOf(main_, QLatin1String(row))).SubItems(col::Changed), QString()) << row;
    EXPECT_FALSE(main_->HasUnsavedChanges());
    EXPECT_EQ(InodeOf(a), InodeOf(b));
    const QStringList read = ReadBackInMutagen({a, b}, true);
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0], read[1]);
    EXPECT_EQ(read[0].section(u'|', 0, 1), QStringLiteral("3|") + (c.convert ? QStringLiteral("Old") : title));
    EXPECT_EQ(read[0].section(u'|', 2), before[0].section(u'|', 2)) << "a frame, the cover or the audio changed";
    for (const char* row : {"a", "b"})
      EXPECT_EQ(main_->FileList->ListItems(RowOf(main_, QLatin1String(row))).SubItems(col::Title),
                c.convert ? QStringLiteral("Old") : title)
          << row;
    EXPECT_EQ(Leftovers(dir_), QStringList());
    EXPECT_EQ(Leftovers(QFileInfo(b).absolutePath()), QStringList());
    // Quit asks nothing: nothing is left to save.
    EXPECT_TRUE(main_->close());
    EXPECT_TRUE(dialogs_.messages.empty());
    QApplication::processEvents();
    main_ = nullptr;
  }
}

// One file edited and saved by Ctrl+S again and again in one session, as a
// user retitles a song in steps: each longer title moves the cover after it
// within the room of the tag (in place, with an undo record that the run
// removes, with its mark on the file, once it has synced), a title of the
// same length changes one page (no record), and a title that outgrows the
// room sends the file through a copy. Every save writes the file, whatever
// the one before left: no box, no error, no row keeps its mark, and mutagen
// reads the last title with the cover and audio as they were.
TEST_F(WindowSaves, AFileSavedAgainAndAgainInOneSessionIsWrittenEachTime) {
  const QString a = Path(QStringLiteral("a.mp3"));
  mp3fixture::Make(a, kCovered);
  files_ = QStringList{QStringLiteral("a.mp3")};
  const QString kept = ReadBack({a}).value(0).section(u'|', 1);
  main_ = Start();
  ASSERT_EQ(main_->FileList->Count(), 1);
  const QString steps[] = {
      QStringLiteral("A longer title"),                       // the cover moves: a record
      QStringLiteral("A longer title, longer still"),         // and again
      QStringLiteral("A longer title, longer stilL"),         // one page: no record
      QStringLiteral("A longer title, longer still, and longer once more"),  // a record after none
      QString(400, QLatin1Char('T')),                         // outgrows the room: a copy
      QStringLiteral("Short again"),                          // the cover moves back after a copy
  };
  for (const QString& title : steps) {
    SCOPED_TRACE(title.toStdString());
    TitleByKey({QStringLiteral("a")}, title);
    ASSERT_TRUE(main_->HasUnsavedChanges());
    dialogs_.messages.clear();
    SaveByKey();
    for (const auto& m : dialogs_.messages) ADD_FAILURE() << "message: " << m.prompt.toStdString();
    EXPECT_EQ(ErrorLines(), QStringList());
    EXPECT_EQ(main_->FileList->ListItems(RowOf(main_, QStringLiteral("a"))).SubItems(col::Changed), QString());
    EXPECT_FALSE(main_->HasUnsavedChanges());
    EXPECT_EQ(ReadBack({a}).value(0), title + u'|' + kept);
    EXPECT_EQ(Leftovers(dir_), QStringList());
  }
}

// The same after another program changed the file behind a save that left
// its mark for the run to take off: it rewrote a letter of the title the
// save wrote and put the file's modification time back, so that only the
// change time tells. The next Ctrl+S refuses the file ("changed on disk
// since it was read") and leaves the other program's bytes as they are.
TEST_F(WindowSaves, AChangeBehindASavedFileIsStillRefusedAtTheNextSave) {
  const QString a = Path(QStringLiteral("a.mp3"));
  mp3fixture::Make(a, kCovered);
  files_ = QStringList{QStringLiteral("a.mp3")};
  main_ = Start();
  ASSERT_EQ(main_->FileList->Count(), 1);
  TitleByKey({QStringLiteral("a")}, QStringLiteral("A longer title"));
  SaveByKey();
  ASSERT_FALSE(main_->HasUnsavedChanges());
  batchtest::Py(QStringLiteral(R"(
import os, sys
p = sys.argv[1]
st = os.stat(p)
data = bytearray(open(p, 'rb').read())
at = data.index(b'A longer title')
data[at] = ord('B')
with open(p, 'r+b') as f:
    f.write(data)
os.utime(p, ns=(st.st_atime_ns, st.st_mtime_ns))
)"), {a});
  const QByteArray theirs = testsupport::readFile(a);
  ASSERT_TRUE(theirs.contains("B longer title"));
  TitleByKey({QStringLiteral("a")}, QStringLiteral("A longer title, longer still"));
  dialogs_.messages.clear();
  SaveByKey();
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_TRUE(dialogs_.messages[0].prompt.contains(QStringLiteral("changed on disk since it was read")))
      << dialogs_.messages[0].prompt.toStdString();
  EXPECT_EQ(testsupport::readFile(a), theirs);
  EXPECT_TRUE(main_->HasUnsavedChanges());
}

// One file listed under two names (a hard link), saved row by row in
// separate Ctrl+S: a longer title through the first row (the cover moves,
// an undo record), one through the second row, whose object read the file
// before the first save and read it again after it, then another through
// the first row again. Nothing is lost or torn: both names stay one file,
// whose cover and audio are as before; each save writes it (its title is
// what both names read), no box, no row keeps its mark, and no record or
// copy is left.
TEST_F(WindowSaves, BothNamesSavedRowByRowInTurnsKeepTheFileWhole) {
  const QString a = Path(QStringLiteral("a.mp3")), b = Path(QStringLiteral("b.mp3"));
  mp3fixture::Make(a, kCovered);
  ASSERT_EQ(::link(QFile::encodeName(a).constData(), QFile::encodeName(b).constData()), 0);
  const QString kept = ReadBack({a}).value(0).section(u'|', 1);
  main_ = Start();
  ASSERT_EQ(main_->FileList->Count(), 2);
  const std::pair<const char*, QString> steps[] = {
      {"a", QStringLiteral("A longer title through the first name")},
      {"b", QStringLiteral("A much longer title through the second name, moving the cover once more")},
      {"a", QStringLiteral("Once more through the first name")},
  };
  for (const auto& [row, title] : steps) {
    SCOPED_TRACE(std::string(row) + ": " + title.toStdString());
    TitleByKey({QLatin1String(row)}, title);
    dialogs_.messages.clear();
    SaveByKey();
    for (const auto& m : dialogs_.messages) ADD_FAILURE() << "message: " << m.prompt.toStdString();
    EXPECT_EQ(InodeOf(a), InodeOf(b));
    const QStringList read = ReadBack({a, b});
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0], read[1]);
    EXPECT_EQ(read[0].section(u'|', 1), kept) << "cover or audio changed";
    EXPECT_EQ(read[0].section(u'|', 0, 0), title);
    for (const char* r : {"a", "b"})
      EXPECT_EQ(main_->FileList->ListItems(RowOf(main_, QLatin1String(r))).SubItems(col::Changed), QString()) << r;
    EXPECT_FALSE(main_->HasUnsavedChanges());
    EXPECT_EQ(Leftovers(dir_), QStringList());
  }
}

// A file listed under two names, in the list's folder or in a subfolder
// with subfolders shown: a longer title typed for the first row (Ctrl+N) and
// saved by Ctrl+S, the row also renamed by F2 or after its new title by
// Ctrl+R (tags to file names) in some cases. The second row,
// which read the file before that save, reads it again: it shows the saved
// title and no mark. A title typed for it then is saved by the next Ctrl+S:
// no box, no error, no row marked, nothing asked at Quit, and mutagen reads
// that title under both names with every other frame, the cover and the
// audio as before. Where the first save outgrew the tag's room it gave that
// name a file of its own: the second row keeps showing the old file, which
// its own save then retitles, and the first name keeps its title.
TEST_F(WindowSaves, TheOtherRowOfAFileShowsItsSaveAndSavesItsOwnEdit) {
  struct Case {
    const char* name;
    bool sub;
    const char* renamed;  // the first row's new name by F2, or none
    bool outgrows;        // the first title outgrows the room: a copy
    bool byTitle = false;  // the first row named after its new title by Ctrl+R instead
  };
  const Case cases[] = {{"one folder", false, nullptr, false},
                        {"a subfolder", true, nullptr, false},
                        {"renamed by F2 with its save", false, "a renamed", false},
                        {"a subfolder, renamed by F2", true, "a renamed", false},
                        {"renamed after its title by Ctrl+R", true, nullptr, false, true},
                        {"the first save through a copy", false, nullptr, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString a, b;
    const QStringList before = ListBothNames(QString::fromUtf8("две строки одного файла"), c.sub, kCovered, &a, &b);
    ASSERT_EQ(before.size(), 1);
    ASSERT_EQ(main_->FileList->Count(), 2);
    const QString first = c.outgrows ? QString(400, QLatin1Char('T')) : QStringLiteral("A longer title through the first row");
    TitleByKey({QStringLiteral("a")}, first);
    QString rowA = QStringLiteral("a");
    if (c.renamed) {
      rowA = QLatin1String(c.renamed);
      RenameByF2(QStringLiteral("a"), rowA);
      a = Path(rowA + QStringLiteral(".mp3"));
    }
    if (c.byTitle) {
      Select(main_, {QStringLiteral("a")});
      InWindow(Qt::Key_R, QStringLiteral("frmTAG2ToFName"), [](QWidget* window) {
        auto* w = static_cast<NamingDialog*>(window);
        testsupport::FocusOn(w->Format);
        w->Format->lineEdit()->selectAll();
        TypeKeys(QStringLiteral("%T"));
        testsupport::PressByKey(w->btnOK);
      }, true);
      rowA = first;
      ASSERT_NE(RowOf(main_, rowA), 0) << "the row is not named after its title";
      a = Path(rowA + QStringLiteral(".mp3"));
    }
    dialogs_.messages.clear();
    SaveByKey();
    for (const auto& m : dialogs_.messages) ADD_FAILURE() << "message: " << m.prompt.toStdString();
    EXPECT_EQ(ErrorLines(), QStringList());
    ASSERT_TRUE(QFileInfo::exists(a)) << a.toStdString();
    EXPECT_EQ(InodeOf(a) == InodeOf(b), !c.outgrows);
    ASSERT_NE(RowOf(main_, rowA), 0);
    const ListItem rowB = main_->FileList->ListItems(RowOf(main_, QStringLiteral("b")));
    EXPECT_EQ(rowB.SubItems(col::Title), c.outgrows ? QStringLiteral("Old") : first)
        << "the second row shows the file as its name holds it";
    EXPECT_EQ(rowB.SubItems(col::Changed), QString());
    EXPECT_FALSE(main_->HasUnsavedChanges());

    const QString second = QStringLiteral("A much longer title through the second row, the cover moving again");
    TitleByKey({QStringLiteral("b")}, second);
    dialogs_.messages.clear();
    SaveByKey();
    for (const auto& m : dialogs_.messages) ADD_FAILURE() << "message: " << m.prompt.toStdString();
    EXPECT_EQ(ErrorLines(), QStringList());
    for (const QString& r : {rowA, QStringLiteral("b")})
      EXPECT_EQ(main_->FileList->ListItems(RowOf(main_, r)).SubItems(col::Changed), QString()) << r.toStdString();
    EXPECT_FALSE(main_->HasUnsavedChanges());
    EXPECT_EQ(main_->FileList->ListItems(RowOf(main_, rowA)).SubItems(col::Title), c.outgrows ? first : second);
    const QStringList read = ReadBackInMutagen({a, b}, true);
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[1].section(u'|', 0, 1), QStringLiteral("3|") + second);
    EXPECT_EQ(read[0].section(u'|', 0, 1), QStringLiteral("3|") + (c.outgrows ? first : second));
    for (const QString& r : read)
      EXPECT_EQ(r.section(u'|', 2), before[0].section(u'|', 2)) << "a frame, the cover or the audio changed";
    EXPECT_EQ(Leftovers(dir_), QStringList());
    EXPECT_EQ(Leftovers(QFileInfo(b).absolutePath()), QStringList());
    // Quit asks nothing: nothing is left to save.
    dialogs_.messages.clear();
    EXPECT_TRUE(main_->close());
    EXPECT_TRUE(dialogs_.messages.empty());
    QApplication::processEvents();
    main_ = nullptr;
  }
}

// Twenty files, each listed under two names (album/ and links/, subfolders
// shown), their ID3v2 tags removed by Ctrl+A, F12 and OK, and saved by
// Ctrl+S: the first name's save replaces its file through a copy, and the
// second name's save, later in the run, finds the file that name keeps
// free and removes its tag too. No box ("file in use"), no error, no row
// keeps its mark; every name holds the audio and the ID3v1 tag alone.
TEST_F(WindowSaves, RemovingTheTagOfBothNamesSavesEveryName) {
  constexpr int kFiles = 20;
  ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("album"))) && QDir().mkpath(Path(QStringLiteral("links"))));
  const QString model = mp3fixture::Make(Path(QStringLiteral("model.mp3.tmp")), kCovered);
  QFile m(model);
  ASSERT_TRUE(m.open(QIODevice::ReadOnly));
  const QByteArray bytes = m.readAll();
  m.close();
  QFile::remove(model);
  ASSERT_TRUE(bytes.startsWith("ID3"));
  // The tag's length by its own header: what follows it is what stays.
  const qsizetype tagEnd = 10 + ((qsizetype(bytes[6] & 0x7f) << 21) | (qsizetype(bytes[7] & 0x7f) << 14) |
                                 (qsizetype(bytes[8] & 0x7f) << 7) | qsizetype(bytes[9] & 0x7f));
  const QByteArray rest = bytes.mid(tagEnd);
  QStringList names;
  for (int i = 1; i <= kFiles; ++i) {
    const QString n = QStringLiteral("L%1 Song %2.mp3").arg(i, 3, 10, QLatin1Char('0')).arg(i);
    names << Path(QStringLiteral("album/") + n) << Path(QStringLiteral("links/") + n);
    ASSERT_TRUE(testsupport::writeFile(names[names.size() - 2], bytes));
    ASSERT_EQ(::link(QFile::encodeName(names[names.size() - 2]).constData(), QFile::encodeName(names.back()).constData()), 0);
  }
  clsRegistry::Set(SettingPath(QStringLiteral("Settings\\SubDir")), QStringLiteral("1"), 4);
  main_ = Start();
  ASSERT_EQ(main_->FileList->Count(), 2 * kFiles);
  testsupport::FocusOn(main_->FileList);
  KeyClick(Qt::Key_A, Qt::ControlModifier);
  ASSERT_TRUE(CheckSelection());
  dialogs_.answerMessage(platform::kIdOk);
  KeyClick(Qt::Key_F12);
  QApplication::processEvents();
  ASSERT_TRUE(main_->HasUnsavedChanges());
  dialogs_.messages.clear();
  SaveByKey();
  for (const auto& msg : dialogs_.messages) ADD_FAILURE() << "message: " << msg.prompt.toStdString();
  EXPECT_EQ(ErrorLines(), QStringList());
  EXPECT_FALSE(main_->HasUnsavedChanges());
  int kept = 0;
  for (const QString& name : names) {
    const QByteArray now = testsupport::readFile(name);
    kept += now.startsWith("ID3");
    EXPECT_EQ(now, rest) << name.toStdString() << (now.startsWith("ID3") ? " keeps its ID3v2 tag" : " changed");
  }
  EXPECT_EQ(kept, 0) << "names that keep their ID3v2 tag";
  EXPECT_EQ(Leftovers(Path(QStringLiteral("album"))), QStringList());
  EXPECT_EQ(Leftovers(Path(QStringLiteral("links"))), QStringList());
}

// The save the test below runs under strace: the files of the folder in
// ORVELLE_CHILD_SAVE get a longer title by Ctrl+N, then f005.mp3 is
// replaced behind the window, and Ctrl+S saves them. The refusal's box
// comes at a yield in the middle of the save and stays open 700 ms, as a
// user reads it, its event loop running; it opens the names
// "box-open", "box-waits" (100 ms later) and "box-closed" beside the folder,
// which the trace shows.
TEST_F(WindowSaves, ChildBoxWaits) {
  if (!ListChildFolder()) GTEST_SKIP() << "run by the tests below in a process of its own";
  // Every row, selected by Ctrl+A: rows of one name in several folders too.
  TitleByKey({}, QStringLiteral("A much longer title"));
  const QString replaced = Path(QStringLiteral("f005.mp3"));
  ASSERT_TRUE(QFile::copy(replaced, replaced + QStringLiteral(".new")));
  ASSERT_EQ(::rename(QFile::encodeName(replaced + QStringLiteral(".new")).constData(), QFile::encodeName(replaced).constData()), 0);
  class WaitingBox : public testsupport::ScriptedDialogs {
   public:
    explicit WaitingBox(QString at) : at_(std::move(at)) {}
    int messageBox(const platform::MessageBoxRequest& r) override {
      if (shown_++) return ScriptedDialogs::messageBox(r);
      const auto mark = [&](const char* name) {
        const int fd = ::open(QFile::encodeName(at_ + QLatin1String(name)).constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      };
      mark("/box-open");
      QElapsedTimer open;
      open.start();
      bool waits = false;
      while (open.elapsed() < 800) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!waits && open.elapsed() >= 100) {
          mark("/box-waits");
          waits = true;
        }
      }
      mark("/box-closed");
      return ScriptedDialogs::messageBox(r);
    }

   private:
    QString at_;
    int shown_ = 0;
  };
  WaitingBox box(QFileInfo(dir_).absolutePath());
  SaveByKey();
  EXPECT_EQ(box.messages.size(), 1u);
  EXPECT_EQ(::unlink(qgetenv("ORVELLE_SAVE_RETURNED").constData()), 0);
  // The replaced file's change is dropped at the close.
  box.answerMessage(platform::kIdNo);
  main_->close();
  QApplication::processEvents();
}

// While a box waits for the user in the middle of a window save (a file of
// 240 was replaced behind the window), nothing is flushed: strace sees no
// syncfs begin from the time the box has been open 100 ms until it closes,
// and the save goes on after it and ends with its sync.
TEST_F(WindowSaves, NothingIsFlushedWhileABoxWaits) {
  if (testsupport::run(QStringLiteral("strace"), {QStringLiteral("-V")}).exitCode != 0)
    GTEST_SKIP() << "strace is not installed";
  const QString side = testsupport::makeTempDir(QStringLiteral("box waits"));
  const QString folder = side + QStringLiteral("/music");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString model = mp3fixture::Make(folder + QStringLiteral("/model.mp3.tmp"), kCovered);
  for (int i = 1; i <= 240; ++i)
    ASSERT_TRUE(QFile::copy(model, folder + QStringLiteral("/f%1.mp3").arg(i, 3, 10, QLatin1Char('0'))));
  QFile::remove(model);
  const QString returned = side + QStringLiteral("/returned"), out = side + QStringLiteral("/strace.txt");
  ASSERT_TRUE(testsupport::writeFile(returned, QByteArray()));
  const auto r = testsupport::run(
      QStringLiteral("strace"),
      {QStringLiteral("-f"), QStringLiteral("-e"), QStringLiteral("trace=syncfs,openat"), QStringLiteral("-o"), out,
       QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=WindowSaves.ChildBoxWaits")},
      QByteArray(), 120000,
      {QStringLiteral("ORVELLE_CHILD_SAVE=") + folder, QStringLiteral("ORVELLE_SAVE_RETURNED=") + returned});
  ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
  ASSERT_TRUE(r.out.contains("[       OK ] WindowSaves.ChildBoxWaits")) << r.out.constData();
  // Each call where it began: a call another thread's line interrupted is
  // shown begun ("<unfinished ...>") before that line.
  int stage = 0, during = 0, after = 0, before = 0;
  for (const QByteArray& line : testsupport::readFile(out).split('\n')) {
    if (line.contains("openat(") && line.contains("/box-open\"")) stage = 1;
    else if (line.contains("openat(") && line.contains("/box-waits\"")) stage = 2;
    else if (line.contains("openat(") && line.contains("/box-closed\"")) stage = 3;
    if (!line.contains("syncfs(") || line.contains("resumed>")) continue;
    if (stage == 0) ++before;
    else if (stage == 2) ++during;
    else if (stage == 3) ++after;
  }
  ASSERT_EQ(stage, 3) << "no box was shown";
  EXPECT_EQ(during, 0) << "syncfs calls begun while the box waited";
  EXPECT_GE(after, 1) << "the save did not end with its sync after the box: the box was not in its middle";
  std::cout << before << " syncfs before the box, " << during << " while it waited, " << after << " after it\n";
}

// The tags of the damaged and misread table, each listed beside a sound
// file, both given a longer title by Ctrl+N and saved by Ctrl+S: a tag the
// save refuses is named in the error list with the cause and the way out
// (remove the tag, then write it anew) and left byte for byte; a tag whose
// header tells no end of it takes no title and has nothing to save; a tag it
// saves keeps every frame that stood in its old bytes, as a scan of them
// and mutagen see it (of the same tag with a header they read, where they
// cannot read its own). The sound file is saved either way.
TEST_F(WindowSaves, DamagedTagsAreRefusedOrKeptWhole) {
  const std::string audio = testsupport::readFile(mp3fixture::BaseAudio()).toStdString();
  const std::string sound = tagtest::tag(4, 0, tagtest::frame4("TIT2", std::string("\0Old", 4))) + audio;
  const QString title = QStringLiteral("A much longer title");
  for (const tagtest::DamagedFixture& c : tagtest::damagedFixtures(audio)) {
    SCOPED_TRACE(c.name);
    QDir(dir_).removeRecursively();
    QDir().mkpath(dir_);
    const QString p = Path(QStringLiteral("damaged.mp3")), other = Path(QStringLiteral("sound.mp3"));
    ASSERT_TRUE(testsupport::writeFile(p, QByteArray::fromStdString(c.file)));
    ASSERT_TRUE(testsupport::writeFile(other, QByteArray::fromStdString(sound)));
    const QString before = testsupport::makeTempDir(QStringLiteral("before")) + QStringLiteral("/before.mp3");
    const std::string& was = c.reference.empty() ? c.file : c.reference;
    ASSERT_TRUE(testsupport::writeFile(before, QByteArray::fromStdString(was)));
    files_ = QStringList{QStringLiteral("damaged.mp3"), QStringLiteral("sound.mp3")};
    // Saved unsynchronised where the row says so, as the stored option has it.
    clsRegistry::Set(SettingPath(QStringLiteral("Settings\\UnSync")), c.unsync ? QStringLiteral("1") : QStringLiteral("0"),
                     4);
    main_ = Start();
    ASSERT_EQ(main_->FileList->Count(), 2);
    ASSERT_EQ(UnSyncSetting, c.unsync);
    TitleByKey({QStringLiteral("damaged"), QStringLiteral("sound")}, title);
    dialogs_.messages.clear();
    SaveByKey();
    const QStringList lines = ErrorLines();
    const std::string after = testsupport::readFile(p).toStdString();
    const QStringList views = tagtest::mutagenFrames({before, p, other});
    ASSERT_EQ(views.size(), 3);
    bool read = false;
    EXPECT_TRUE(views[2].contains(QStringLiteral("TIT2"))) << views[2].toStdString();
    if (c.headerDamaged) {
      EXPECT_EQ(lines, QStringList());
      EXPECT_FALSE(main_->HasUnsavedChanges());
      EXPECT_TRUE(after == c.file) << "the refused file was changed";
    } else if (c.refused) {
      EXPECT_EQ(lines, QStringList{p + QStringLiteral("   *** Could not be saved (") + DamagedTagCause() +
                                   QStringLiteral(") ***")});
      EXPECT_TRUE(main_->HasUnsavedChanges());
      EXPECT_TRUE(after == c.file) << "the refused file was changed";
    } else {
      EXPECT_EQ(lines, QStringList());
      EXPECT_EQ(tagtest::missingFrames(was, after, "TIT2"), "");
      const QStringList was = tagtest::mutagenEntries(views[0], QStringLiteral("TIT2"), &read);
      EXPECT_EQ(tagtest::mutagenEntries(views[1], QStringLiteral("TIT2"), &read), was);
      EXPECT_TRUE(read);
    }
    EXPECT_TRUE(ReadBack({other}).value(0).startsWith(title + u'|')) << ReadBack({other}).value(0).toStdString();
    if (!c.refused) EXPECT_TRUE(ReadBack({p}).value(0).startsWith(title + u'|')) << ReadBack({p}).value(0).toStdString();
    if (main_->HasUnsavedChanges()) dialogs_.answerMessage(platform::kIdNo);
    main_->close();
    QApplication::processEvents();
    if (frmErrors* errors = frmErrors::Instance()) errors->btnOK_Click();
    QApplication::processEvents();
  }
  clsRegistry::Set(SettingPath(QStringLiteral("Settings\\UnSync")), QStringLiteral("0"), 4);
  UnSyncSetting = false;
}

}  // namespace
