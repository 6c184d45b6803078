/*
 * Edits the user's own ID3v2 genre list and, for each name, the ID3v1 genre used by the transfer
 * in each direction, all kept in the program INI file. Form_Load takes a main-window lock, fills
 * the list through ReadGenres and reads the OwnGenreOnly setting. Add, remove and row clicks keep
 * the list view and the three input boxes in step. Every close goes through done, which calls
 * Form_Unload once to rewrite the three INI sections, save the position and the setting, and
 * release the lock. In each row the text is the name, sub-item 1 the ID3v1 genre for 1 to 2, and
 * sub-item 2 the one for 2 to 1.
 */
#include "editors/frmID3V2Genre.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "tagfields/Genres.h"
#include "tagfields/OwnGenres.h"
#include "widgets/ComboBoxes.h"
#include "mainwindow/EditorSupport.h"
#include "mainwindow/ListView.h"
#include "mainwindow/MainWindowHooks.h"
#include "services/clsRegistry.h"
#include "services/modBase.h"
#include "services/ui.h"

namespace {

// Registers Open under the form's object name, so the window can be opened by that name.
const FormOpenerRegistrar registrar("frmID3V2Genre", [] { frmID3V2Genre::Open(); });

// Shown in sub-item 1 of a row with no 1-to-2 link; Form_Unload writes no OneToTwo entry for such
// a row.
const QString kUndefined = QString::fromLatin1(kUndefinedGenre);
const QString kGenre = QStringLiteral("Genre");
// OneToTwo maps an ID3v1 genre number to an own genre name; TwoToOne maps an own genre name to an
// ID3v1 genre number.
const QString kOneToTwo = QStringLiteral("OneToTwo");
const QString kTwoToOne = QStringLiteral("TwoToOne");

// Window sizes in twips.
constexpr int kWidthTwips = 8535;
// Divided by kTwipsPerPixel wherever a pixel size is needed; Form_Resize enforces both sizes
// again.
constexpr int kMinHeightTwips = 7000;

// Makes a text-only tool button that stretches across the button column but keeps its own height.
QToolButton* button(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setText(caption);
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return b;
}

}  // namespace

frmID3V2Genre::frmID3V2Genre(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmID3V2Genre"));
  setWindowTitle(QStringLiteral("Edit ID3V2 Genre"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowFlag(Qt::WindowMinimizeButtonHint, false);
  setWindowFlag(Qt::WindowMaximizeButtonHint, false);

  OwnGenre = new ListView(this);
  OwnGenre->setObjectName(QStringLiteral("OwnGenre"));
  OwnGenre->setSelectionMode(QAbstractItemView::SingleSelection);
  OwnGenre->header()->setSectionsMovable(false);
  OwnGenre->ColumnHeaders(1).SetText(QStringLiteral("ID3V2 Genre"));
  OwnGenre->ColumnHeaders(2).SetText(QStringLiteral("ID3V1 Genre for Transfer 1 to 2"));
  OwnGenre->ColumnHeaders(3).SetText(QStringLiteral("ID3V1 Genre for Transfer 2 to 1"));
  // setColumnHidden counts from 0 while ColumnHeaders counts from 1, so this hides every column
  // after the third captioned one.
  for (int c = 3; c < kListColumns; ++c) OwnGenre->setColumnHidden(c, true);
  OwnGenre->ColumnHeaders(1).SetWidth(2200);
  OwnGenre->ColumnHeaders(2).SetWidth(3100);
  OwnGenre->ColumnHeaders(3).SetWidth(3100);

  FrameButton = new QGroupBox(this);
  FrameButton->setObjectName(QStringLiteral("FrameButton"));
  Label = new QLabel(
      QStringLiteral("Here you  can enter your own ID3V2 genres which will then appear in the dropdown menu of the "
                     "(Multiple) Edit ID3V2-Tag. The relations between ID3V1 and ID3V2 genres are used when the "
                     "Transfer function is started, so an ID3V1 genre becomes the ID3V2 genre you entered above."),
      FrameButton);
  Label->setObjectName(QStringLiteral("Label"));
  Label->setWordWrap(true);

  auto* newFrame = new QGroupBox(QStringLiteral("New ID3V2-Genre"), FrameButton);
  NewGenre = new QLineEdit(newFrame);
  NewGenre->setObjectName(QStringLiteral("NewGenre"));
  (new QVBoxLayout(newFrame))->addWidget(NewGenre);

  auto* linkFrame = new QGroupBox(QStringLiteral("Corres. ID3V1-Tag for Transfer from ..."), FrameButton);
  Genre1 = new QComboBox(linkFrame);
  Genre1->setObjectName(QStringLiteral("Genre1"));
  // Both boxes get the same ID3v1 list, and index 0 is what load, add and remove reset them to.
  FillV1GenreList(Genre1);
  Genre2 = new QComboBox(linkFrame);
  Genre2->setObjectName(QStringLiteral("Genre2"));
  FillV1GenreList(Genre2);
  auto* links = new QGridLayout(linkFrame);
  links->addWidget(new QLabel(QStringLiteral("1 to 2:"), linkFrame), 0, 0);
  links->addWidget(Genre1, 0, 1);
  links->addWidget(new QLabel(QStringLiteral("2 to 1:"), linkFrame), 1, 0);
  links->addWidget(Genre2, 1, 1);

  chkOnly = new QCheckBox(QStringLiteral("Use entered genre only (standard genres will not be shown in drop-down "
                                         "boxes for genres of ID3V2-Tags)"),
                          FrameButton);
  chkOnly->setObjectName(QStringLiteral("chkOnly"));
  chkOnly->setToolTip(chkOnly->text());  // the fixed width may clip the long caption
  btnAdd = button(FrameButton, "btnAdd", QStringLiteral("Add Genre"));
  btnRemove = button(FrameButton, "btnRemove", QStringLiteral("Remove Genre"));
  btnClose = button(FrameButton, "btnClose", QStringLiteral("Close"));

  auto* buttons = new QVBoxLayout;
  buttons->setSpacing(2);
  buttons->addWidget(btnAdd);
  buttons->addWidget(btnRemove);
  buttons->addWidget(btnClose);
  auto* row = new QHBoxLayout;
  row->addWidget(newFrame, 1);
  row->addWidget(linkFrame, 1);
  row->addLayout(buttons);
  auto* frameLayout = new QVBoxLayout(FrameButton);
  frameLayout->setContentsMargins(6, 2, 6, 4);
  frameLayout->setSpacing(2);
  frameLayout->addWidget(Label);
  frameLayout->addLayout(row);
  frameLayout->addWidget(chkOnly);

  // Width is fixed and height only has a minimum; Form_Resize gives the extra height to the list.
  setMinimumHeight(kMinHeightTwips / kTwipsPerPixel);
  setFixedWidth(kWidthTwips / kTwipsPerPixel);
  resize(kWidthTwips / kTwipsPerPixel, kMinHeightTwips / kTwipsPerPixel);

  connect(btnAdd, &QToolButton::clicked, this, &frmID3V2Genre::btnAdd_Click);
  connect(btnRemove, &QToolButton::clicked, this, &frmID3V2Genre::btnRemove_Click);
  connect(btnClose, &QToolButton::clicked, this, &frmID3V2Genre::btnClose_Click);
  // The view's row is 0-based while ListItems is 1-based, hence the + 1.
  connect(OwnGenre, &QAbstractItemView::clicked, this,
          [this](const QModelIndex& index) { OwnGenre_ItemClick(index.row() + 1); });
}

frmID3V2Genre::~frmID3V2Genre() {
  // Unloads only if Form_Load ran (the lock exists) and done has not already unloaded, so a window
  // destroyed before loading never overwrites the INI file with an empty list.
  if (!unloaded_ && lock_) Form_Unload();
}

void frmID3V2Genre::Open() { OpenOwnedWindow<frmID3V2Genre>(); }

void frmID3V2Genre::Form_Load() {
  // Held while the window is open and released at the end of Form_Unload.
  lock_ = std::make_unique<MainWindowLock>();
  SetOwnerForm(this, MainWindowForEditors());
  ReadGenres();
  Genre1->setCurrentIndex(0);
  Genre2->setCurrentIndex(0);
  // Only the text "1" turns the switch on; a missing setting reads as "0".
  chkOnly->setChecked(TrimBlanks(ReadSetting(QStringLiteral("Settings\\OwnGenreOnly"), QStringLiteral("0"))) ==
                      QLatin1String("1"));
  LoadFormPos(this);
}

// Rebuilds the list: one row per own genre name with its 2-to-1 link read from TwoToOne, then each
// OneToTwo entry sets the 1-to-2 link of the row whose name matches case-insensitively. If numbers
// 17 and 40 both name the same genre, the row ends with 40, because later numbers overwrite. Names
// with no row are ignored.
void frmID3V2Genre::ReadGenres() {
  ListItemCollection rows = OwnGenre->Items();
  rows.Clear();
  const QString ini = ProgramIniFile();
  for (const QString& name : OwnGenreNames()) {
    const ListItem row = rows.Add(name);
    row.SetSubItems(1, kUndefined);
    // A value that is no genre number (a hand-edited file) is no link.
    row.SetSubItems(2, V1GenreEntryName(GenreLinkNumber(ReadINI(kTwoToOne, name, QString(), ini))));
  }
  const QString marker = QString::fromLatin1(kEndOfGenreDefinition);
  for (int k = 0; k <= 125; ++k) {
    const QString value = ReadINI(kOneToTwo, QString::number(k), marker, ini);
    // The marker as default tells a missing key apart from one stored empty, so empty values are
    // still matched.
    if (value == marker) continue;
    for (int i = 1; i <= rows.Count(); ++i) {
      if (rows.Item(i).Text().compare(value, Qt::CaseInsensitive) == 0) {
        rows.Item(i).SetSubItems(1, V1GenreEntryName(k));
        break;
      }
    }
  }
}

// Adds a genre, or updates the row whose name matches case-insensitively and gives it the new
// spelling. A 1-to-2 link already held by another row is stored as undefined, because OneToTwo can
// name only one genre per ID3v1 number. The 2-to-1 link is never checked, since many names may
// point to one ID3v1 genre.
void frmID3V2Genre::btnAdd_Click() {
  const QString name = TrimBlanks(NewGenre->text());
  if (name.isEmpty()) return;
  // A name the INI file cannot hold would come back as another name, or end
  // the list, when the window is opened again.
  const QString problem = OwnGenreNameProblem(name);
  if (!problem.isEmpty()) {
    ShowRefusedGenreName(name, problem);
    NewGenre->setFocus();
    return;
  }
  ListItemCollection rows = OwnGenre->Items();
  int found = 0;
  for (int i = 1; i <= rows.Count() && found == 0; ++i)
    if (TrimBlanks(rows.Item(i).Text()).compare(name, Qt::CaseInsensitive) == 0) found = i;
  const QString link1 = Genre1->currentText();
  bool taken = false;
  for (int i = 1; i <= rows.Count() && !taken; ++i)
    if (i != found && rows.Item(i).SubItems(1) == link1) taken = true;
  const ListItem row = found ? rows.Item(found) : rows.Add(name);
  row.SetText(name);
  row.SetSubItems(1, taken ? kUndefined : link1);
  row.SetSubItems(2, Genre2->currentText());
  // Inputs are reset so the next add starts from an empty name and undefined links.
  NewGenre->clear();
  Genre1->setCurrentIndex(0);
  Genre2->setCurrentIndex(0);
  NewGenre->setFocus();
}

// Removes the selected row if there is one; the inputs are reset either way.
void frmID3V2Genre::btnRemove_Click() {
  if (OwnGenre->Count() > 0) {
    const ListItem row = OwnGenre->SelectedItem();
    if (row.IsValid()) OwnGenre->Items().Remove(row.Index());
  }
  NewGenre->clear();
  Genre1->setCurrentIndex(0);
  Genre2->setCurrentIndex(0);
  NewGenre->setFocus();
}

// Loads the clicked row into the inputs; adding again under the same name then updates that row
// instead of making a new one.
void frmID3V2Genre::OwnGenre_ItemClick(int index) {
  const ListItem row = OwnGenre->ListItems(index);
  if (!row.IsValid()) return;
  NewGenre->setText(row.Text());
  SelectV1GenreByName(Genre1, row.SubItems(1));
  SelectV1GenreByName(Genre2, row.SubItems(2));
}

// accept goes through done, so Close saves like any other way of closing.
void frmID3V2Genre::btnClose_Click() { accept(); }

// QDialog's accept, reject and the window's close all end in done, so every close path saves
// exactly once.
void frmID3V2Genre::done(int r) {
  if (!unloaded_) Form_Unload();
  QDialog::done(r);
}

void frmID3V2Genre::Form_Unload() {
  unloaded_ = true;
  const QString ini = ProgramIniFile();
  // Each section is written anew with one write, however many genres there are.
  QList<QPair<QString, QString>> names, oneToTwo, twoToOne;
  for (int i = 1; i <= OwnGenre->Count(); ++i) {
    const ListItem row = OwnGenre->ListItems(i);
    const QString name = row.Text();
    // Names are keyed 1..n in the list's current order, so removed rows leave no gaps.
    names.append({QString::number(i), name});
    if (row.SubItems(1) != kUndefined) oneToTwo.append({QString::number(V1GenreEntryNumber(row.SubItems(1))), name});
    // Every row gets a TwoToOne entry, even one whose link is at the list's default.
    twoToOne.append({name, QString::number(V1GenreEntryNumber(row.SubItems(2)))});
  }
  WriteINISection(kGenre, names, ini);
  WriteINISection(kOneToTwo, oneToTwo, ini);
  WriteINISection(kTwoToOne, twoToOne, ini);
  SaveFormPos(this);
  clsRegistry::Set(SettingPath(QStringLiteral("Settings\\OwnGenreOnly")), chkOnly->isChecked() ? "1" : "0", 4);
  lock_.reset();
}

void frmID3V2Genre::Form_Resize() {
  // resize() below raises another resizeEvent; the flag stops that nested call from laying out
  // again.
  if (resizing_) return;
  resizing_ = true;
  const int width = kWidthTwips / kTwipsPerPixel;
  const int minHeight = kMinHeightTwips / kTwipsPerPixel;
  if (this->width() != width || height() < minHeight) resize(width, std::max(height(), minHeight));
  const int h = height();
  // The frame keeps its designed height unless the font needs more.
  const int frameTop = h - std::max(2300 / kTwipsPerPixel, FrameButton->sizeHint().height());
  FrameButton->setGeometry(0, frameTop, width, h - frameTop);
  OwnGenre->setGeometry(0, 0, width, std::max(0, frameTop));
  resizing_ = false;
}

void frmID3V2Genre::resizeEvent(QResizeEvent* event) {
  // The base handler runs first, so height() already holds the new size when the layout is done.
  QDialog::resizeEvent(event);
  Form_Resize();
}
