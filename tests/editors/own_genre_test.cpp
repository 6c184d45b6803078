// The own genre list window: the INI sections it writes (read back by
// Python's configparser), what it reads, the refused names, the links.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QTimer>

#include "tagfields/OwnGenres.h"
#include "widgets/ComboBoxes.h"
#include "editors/frmID3V2Genre.h"
#include "editors_support.h"
#include "services/clsRegistry.h"
#include "services/modBase.h"

namespace {

using edtest::EditorFixture;

// Fixture for the own genre window. SetUp starts the main window through Start before every test
// and keeps it in f, so each test opens frmID3V2Genre over it.
class OwnGenreList : public EditorFixture {
 protected:
  frmMain* f = nullptr;
  void SetUp() override {
    EditorFixture::SetUp();
    f = Start(QString());
  }
  // The INI file's sections as configparser reads them (key case kept).
  static QJsonObject Sections() {
    // Runs Python on the program INI path. interpolation=None keeps "%" literal, strict=False lets
    // repeated keys or sections load with the later value winning, and optionxform=str keeps key
    // case. A missing file yields an empty object. The file is read as Latin-1.
    const QByteArray out = mwtest::RunPython(QStringLiteral(R"PY(
import sys, json, configparser, os
c = configparser.ConfigParser(interpolation=None, strict=False)
c.optionxform = str
if os.path.exists(sys.argv[1]):
    c.read(sys.argv[1], encoding="latin-1")
print(json.dumps({s: dict(c.items(s)) for s in c.sections()}))
)PY"),
                                            {platform::programIniPath()});
    return QJsonDocument::fromJson(out).object();
  }
  // findText returns -1 for a text not in the box, and setCurrentIndex(-1) leaves no item current.
  // The name and both links are set before the Add click, which reads all three.
  static void Add(frmID3V2Genre& w, const QString& name, const QString& link1, const QString& link2) {
    w.NewGenre->setText(name);
    w.Genre1->setCurrentIndex(w.Genre1->findText(link1));
    w.Genre2->setCurrentIndex(w.Genre2->findText(link2));
    w.btnAdd_Click();
  }
  // Rows are addressed from 1, as every caller does. The list gives the name and then its two link
  // columns.
  static QStringList Row(frmID3V2Genre& w, int i) {
    const ListItem r = w.OwnGenre->ListItems(i);
    return {r.Text(), r.SubItems(1), r.SubItems(2)};
  }
};

// The text the link boxes and link columns show for no link.
const QString U = QStringLiteral("< undefined >");

TEST_F(OwnGenreList, RoundTripThroughTheIniFile) {
  {
    frmID3V2Genre w(f);
    w.Form_Load();
    EXPECT_FALSE(f->Enabled());
    EXPECT_EQ(w.OwnGenre->Count(), 0);
    // The blanks around the name are dropped, as Row 1 shows "Krautrock".
    Add(w, QStringLiteral("  Krautrock "), QStringLiteral("Blues"), QStringLiteral("Pop/Funk"));
    Add(w, QStringLiteral("Drum & Bass"), QStringLiteral("Blues"), U);  // Blues is taken for 1 to 2
    Add(w, QStringLiteral("Schlager"), U, QStringLiteral("Rock"));
    EXPECT_TRUE(w.NewGenre->text().isEmpty());
    EXPECT_EQ(w.Genre1->currentIndex(), 0);
    EXPECT_EQ(w.Genre2->currentIndex(), 0);
    Add(w, QStringLiteral("  "), QStringLiteral("Jazz"), U);  // an empty name is ignored
    EXPECT_EQ(w.OwnGenre->Count(), 3);
    EXPECT_EQ(Row(w, 1), (QStringList{QStringLiteral("Krautrock"), QStringLiteral("Blues"), QStringLiteral("Pop/Funk")}));
    EXPECT_EQ(Row(w, 2), (QStringList{QStringLiteral("Drum & Bass"), U, U}));
    w.chkOnly->setChecked(true);
    w.btnClose_Click();
    EXPECT_TRUE(f->Enabled());
  }
  // Each name is keyed by its position in [Genre]. [TwoToOne] maps each name to the ID3v1 genre
  // number of its second link, or 255 without one. [OneToTwo] maps a first link's number to its
  // name, so Blues (0) points to Krautrock only.
  const QJsonObject s = Sections();
  EXPECT_EQ(s.value(QStringLiteral("Genre")).toObject(),
            (QJsonObject{{QStringLiteral("1"), QStringLiteral("Krautrock")},
                         {QStringLiteral("2"), QStringLiteral("Drum & Bass")},
                         {QStringLiteral("3"), QStringLiteral("Schlager")}}));
  EXPECT_EQ(s.value(QStringLiteral("OneToTwo")).toObject(), (QJsonObject{{QStringLiteral("0"), QStringLiteral("Krautrock")}}));
  EXPECT_EQ(s.value(QStringLiteral("TwoToOne")).toObject(),
            (QJsonObject{{QStringLiteral("Krautrock"), QStringLiteral("62")},
                         {QStringLiteral("Drum & Bass"), QStringLiteral("255")},
                         {QStringLiteral("Schlager"), QStringLiteral("17")}}));
  // The checked chkOnly box is stored as "1".
  EXPECT_EQ(ReadSetting(QStringLiteral("Settings\\OwnGenreOnly"), QString()), QStringLiteral("1"));

  // The editors' genre boxes offer them.
  QComboBox tcon, single;
  // Both boxes get the three names. The single box lists "Drum & Bass" first, which is the
  // alphabetical first and not the first one added.
  LoadOwnGenres(&tcon, &single);
  EXPECT_EQ(tcon.count(), 3);
  EXPECT_EQ(single.itemText(0), QStringLiteral("Drum & Bass"));

  // Reopened: the same rows, "Pop/Funk" included; a clicked row keeps its links on Add.
  frmID3V2Genre w(f);
  w.Form_Load();
  EXPECT_TRUE(w.chkOnly->isChecked());
  ASSERT_EQ(w.OwnGenre->Count(), 3);
  EXPECT_EQ(Row(w, 1), (QStringList{QStringLiteral("Krautrock"), QStringLiteral("Blues"), QStringLiteral("Pop/Funk")}));
  EXPECT_EQ(Row(w, 3), (QStringList{QStringLiteral("Schlager"), U, QStringLiteral("Rock")}));
  // A row click loads its name and links into the fields. Adding it again must keep Blues as its
  // first link, because the link it would collide with is its own.
  w.OwnGenre_ItemClick(1);
  EXPECT_EQ(w.NewGenre->text(), QStringLiteral("Krautrock"));
  EXPECT_EQ(w.Genre1->currentText(), QStringLiteral("Blues"));
  EXPECT_EQ(w.Genre2->currentText(), QStringLiteral("Pop/Funk"));
  w.btnAdd_Click();
  EXPECT_EQ(Row(w, 1), (QStringList{QStringLiteral("Krautrock"), QStringLiteral("Blues"), QStringLiteral("Pop/Funk")}));
  // Adding a name that differs only in case updates that row.
  Add(w, QStringLiteral("schlager"), QStringLiteral("Jazz"), U);
  ASSERT_EQ(w.OwnGenre->Count(), 3);
  EXPECT_EQ(Row(w, 3), (QStringList{QStringLiteral("schlager"), QStringLiteral("Jazz"), U}));
  // Remove takes the selected row; an empty list leaves no sections behind.
  for (int i = 3; i >= 1; --i) {
    w.OwnGenre->Model()->ClearSelection();
    w.OwnGenre->ListItems(i).SetSelected(true);
    w.btnRemove_Click();
  }
  EXPECT_EQ(w.OwnGenre->Count(), 0);
  // With nothing left, the click must leave the count at zero.
  w.btnRemove_Click();  // nothing to remove
  w.chkOnly->setChecked(false);
  w.show();
  w.close();  // the close box saves as well
  // Saving an empty list removes all three sections and stores the unchecked box as "0".
  const QJsonObject empty = Sections();
  EXPECT_FALSE(empty.contains(QStringLiteral("Genre")));
  EXPECT_FALSE(empty.contains(QStringLiteral("OneToTwo")));
  EXPECT_FALSE(empty.contains(QStringLiteral("TwoToOne")));
  EXPECT_EQ(ReadSetting(QStringLiteral("Settings\\OwnGenreOnly"), QString()), QStringLiteral("0"));
}

TEST_F(OwnGenreList, NamesTheIniFileCannotHoldAreRefused) {
  frmID3V2Genre w(f);
  w.Form_Load();
  // Each name breaks the INI layout or its reading. The cases are "=", a section header, a leading
  // ";", the end word, CR or LF, letters outside Latin-1, and quotes.
  const QStringList refused = {QStringLiteral("Rock=Pop"), QStringLiteral("[Genre]"), QStringLiteral(";Comment"),
                               QStringLiteral("EndOfGenreDefinition"), QStringLiteral("Two\nLines"),
                               QStringLiteral("Cr\rHere"), QStringLiteral("Русский рок"),
                               QStringLiteral("\"Live\"")};
  // Each refusal must add no row and show exactly one message with this title and style. The
  // message list is cleared every round so the counts stay per name.
  for (const QString& name : refused) {
    dialogs_.messages.clear();
    Add(w, name, QStringLiteral("Jazz"), U);
    EXPECT_EQ(w.OwnGenre->Count(), 0) << name.toStdString();
    ASSERT_EQ(dialogs_.messages.size(), 1u) << name.toStdString();
    EXPECT_EQ(dialogs_.messages[0].title, QStringLiteral("Invalid genre name"));
    EXPECT_EQ(dialogs_.messages[0].style, 48);
  }
  // A valid name added after the refusals still takes key 1, and [TwoToOne] holds just its one
  // entry, so the refused names left nothing behind.
  Add(w, QStringLiteral("After the refusals"), U, U);
  w.btnClose_Click();
  const QJsonObject s = Sections();
  EXPECT_EQ(s.value(QStringLiteral("Genre")).toObject(),
            (QJsonObject{{QStringLiteral("1"), QStringLiteral("After the refusals")}}));
  EXPECT_EQ(s.value(QStringLiteral("TwoToOne")).toObject().size(), 1);
}

// A list grown by hand to thousands of genres closes as it opened: every
// genre and link comes back, and the sections around them stay.
TEST_F(OwnGenreList, LongListClosesWhole) {
  const QString ini = platform::programIniPath();
  // The file is built by hand with 3000 genres. Links are i % 126, so they span 0 to 125, and
  // foreign sections sit before and after.
  QByteArray text = "[Before]\nk=v\n\n[Genre]\n";
  for (int i = 1; i <= 3000; ++i) text += QByteArray::number(i) + "=G" + QByteArray::number(i) + "\n";
  text += "\n[TwoToOne]\n";
  for (int i = 1; i <= 3000; ++i) text += "G" + QByteArray::number(i) + "=" + QByteArray::number(i % 126) + "\n";
  text += "\n[OneToTwo]\n17=G5\n\n[After]\nx=y\n";
  ASSERT_TRUE(testsupport::writeFile(ini, text));
  {
    frmID3V2Genre w(f);
    w.Form_Load();
    ASSERT_EQ(w.OwnGenre->Count(), 3000);
    w.btnClose_Click();
  }
  const QJsonObject s = Sections();
  const QJsonObject genres = s.value(QStringLiteral("Genre")).toObject();
  const QJsonObject links = s.value(QStringLiteral("TwoToOne")).toObject();
  ASSERT_EQ(genres.size(), 3000);
  ASSERT_EQ(links.size(), 3000);
  // Every number, name and link must come back unchanged after the window rewrites the file.
  for (int i = 1; i <= 3000; ++i) {
    EXPECT_EQ(genres.value(QString::number(i)).toString(), QStringLiteral("G%1").arg(i)) << i;
    EXPECT_EQ(links.value(QStringLiteral("G%1").arg(i)).toString(), QString::number(i % 126)) << i;
  }
  // The existing first link and the unrelated sections survive the save.
  EXPECT_EQ(s.value(QStringLiteral("OneToTwo")).toObject(), (QJsonObject{{QStringLiteral("17"), QStringLiteral("G5")}}));
  EXPECT_EQ(s.value(QStringLiteral("Before")).toObject(), (QJsonObject{{QStringLiteral("k"), QStringLiteral("v")}}));
  EXPECT_EQ(s.value(QStringLiteral("After")).toObject(), (QJsonObject{{QStringLiteral("x"), QStringLiteral("y")}}));
}

TEST_F(OwnGenreList, HandEditedLinksThatNameNoGenreAreNoLinks) {
  const QString ini = platform::programIniPath();
  const QStringList names = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"),
                             QStringLiteral("E"), QStringLiteral("F"), QStringLiteral("G")};
  // "abc", "300", an empty value, "-1" and "126" are no genre numbers, so A to E show no second
  // link. "5" and "0" show Funk and Blues.
  const QStringList values = {QStringLiteral("abc"), QStringLiteral("300"), QString(), QStringLiteral("-1"),
                              QStringLiteral("126"), QStringLiteral("5"), QStringLiteral("0")};
  for (int i = 0; i < names.size(); ++i) {
    WriteINI(QStringLiteral("Genre"), QString::number(i + 1), names[i], ini);
    WriteINI(QStringLiteral("TwoToOne"), names[i], values[i], ini);
  }
  // Key 9 names no own genre and is dropped. Keys 3 and 7 both match B regardless of case, and the
  // later one, 7 (Hip-Hop), wins.
  WriteINI(QStringLiteral("OneToTwo"), QStringLiteral("9"), QStringLiteral("nobody"), ini);
  WriteINI(QStringLiteral("OneToTwo"), QStringLiteral("3"), QStringLiteral("b"), ini);
  WriteINI(QStringLiteral("OneToTwo"), QStringLiteral("7"), QStringLiteral("B"), ini);  // a later one wins
  frmID3V2Genre w(f);
  w.Form_Load();
  ASSERT_EQ(w.OwnGenre->Count(), 7);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(w.OwnGenre->ListItems(i).SubItems(2), U) << i;
  EXPECT_EQ(w.OwnGenre->ListItems(6).SubItems(2), QStringLiteral("Funk"));
  EXPECT_EQ(w.OwnGenre->ListItems(7).SubItems(2), QStringLiteral("Blues"));
  EXPECT_EQ(w.OwnGenre->ListItems(2).SubItems(1), QStringLiteral("Hip-Hop"));
  EXPECT_EQ(w.OwnGenre->ListItems(1).SubItems(1), U);
  w.btnClose_Click();
  const QJsonObject s = Sections();
  // A's unusable link is written back as 255.
  EXPECT_EQ(s.value(QStringLiteral("TwoToOne")).toObject().value(QStringLiteral("A")).toString(), QStringLiteral("255"));
  EXPECT_EQ(s.value(QStringLiteral("OneToTwo")).toObject(), (QJsonObject{{QStringLiteral("7"), QStringLiteral("B")}}));
}

TEST_F(OwnGenreList, WidthIsFixedAndHeightHasAFloor) {
  frmID3V2Genre w(f);
  w.Form_Load();
  w.show();
  // Integer division gives a width of 569 and a minimum height of 466.
  const int width = 8535 / 15, minHeight = 7000 / 15;
  EXPECT_EQ(w.width(), width);
  // Shrinking below both limits must snap the width back and keep the height at 466 or more.
  w.resize(width - 100, minHeight - 100);
  QApplication::processEvents();
  EXPECT_EQ(w.width(), width);
  EXPECT_GE(w.height(), minHeight);
  w.resize(width, minHeight + 200);
  QApplication::processEvents();
  // At a height of 666 the button frame sits on the bottom edge and the list fills down to its
  // top. The frame is at least 153 pixels (2300 / 15) or its size hint, whichever is larger.
  EXPECT_EQ(w.FrameButton->y() + w.FrameButton->height(), w.height());
  EXPECT_GE(w.FrameButton->height(), std::max(2300 / 15, w.FrameButton->sizeHint().height()));
  EXPECT_EQ(w.OwnGenre->y() + w.OwnGenre->height(), w.FrameButton->y());
  w.btnClose_Click();
}

TEST_F(OwnGenreList, OpenedFromTheMenu) {
  EXPECT_TRUE(f->submnuID3V2Genre->isEnabled());
  bool seen = false;
  // The menu click waits until the window closes, so this queued call runs while it is open,
  // checks the lock, adds a name and closes.
  QTimer::singleShot(0, [&] {
    auto* w = f->findChild<frmID3V2Genre*>();
    if (!w) return;
    seen = w->isVisible() && !f->Enabled();
    Add(*w, QStringLiteral("From the menu"), U, U);
    w->btnClose_Click();
  });
  f->submnuID3V2Genre_Click();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(f->Enabled());
  // After the window closes, the stored list holds just the added name.
  EXPECT_EQ(OwnGenreNames(), QStringList{QStringLiteral("From the menu")});
}

}  // namespace
