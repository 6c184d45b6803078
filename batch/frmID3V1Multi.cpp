/*
 * Builds the ID3v1 multi-tag window, in which each of seven fields has an apply mark that typing
 * in or choosing for the field ticks. Open creates the window over the main window, and Form_Load
 * disables the main window, clears every field and mark and restores the window position. OK takes
 * one V1MultiValues snapshot of the marks and trimmed texts and hands it to ID3V1MultiWork for
 * each selected file of the selection batch. The length limits of 30, 2, 4 and 28 characters keep
 * the typed text within the v1 field widths.
 */
#include "batch/frmID3V1Multi.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include "services/modBase.h"
#include "widgets/ComboBoxes.h"
#include "widgets/KeyFilters.h"
#include "mainwindow/MainWindowHooks.h"
#include "services/ui.h"

namespace {

// maxLength counts characters, so text of 30 characters is accepted even when its encoding is
// longer.
QLineEdit* Field(QWidget* parent, const char* name, int maxLength) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setMaxLength(maxLength);
  return e;
}

QCheckBox* Mark(QWidget* parent, const char* name) {
  auto* c = new QCheckBox(parent);
  c->setObjectName(QString::fromLatin1(name));
  return c;
}

// Only a full tick counts; a partly checked box is treated as unmarked.
bool Marked(const QCheckBox* c) { return c->checkState() == Qt::Checked; }

const FormOpenerRegistrar opener("frmID3V1Multi", [] { frmID3V1Multi::Open(); });

}  // namespace

// Each field spans grid columns 1 to 3 with its mark in column 4; Album/Track and Genre/Year share
// a row, with the first mark placed in column 2.
frmID3V1Multi::frmID3V1Multi(QWidget* parent) : BatchDialog(parent) {
  setObjectName(QStringLiteral("frmID3V1Multi"));
  setWindowTitle(QStringLiteral("ID3 Version 1 - MultiTag"));
  Artist = Field(this, "Artist", 30);
  Title = Field(this, "Title", 30);
  Album = Field(this, "Album", 30);
  Track = Field(this, "Track", 2);
  Year = Field(this, "Year", 4);
  Comment = Field(this, "Comment", 28);
  Genre = new QComboBox(this);
  Genre->setObjectName(QStringLiteral("Genre"));
  // The genre box is not editable, so only an entry of the filled list can be chosen.
  Genre->setEditable(false);
  FillV1GenreList(Genre);
  CheckArtist = Mark(this, "CheckArtist");
  CheckTitle = Mark(this, "CheckTitle");
  CheckAlbum = Mark(this, "CheckAlbum");
  CheckTrack = Mark(this, "CheckTrack");
  CheckGenre = Mark(this, "CheckGenre");
  CheckYear = Mark(this, "CheckYear");
  CheckComment = Mark(this, "CheckComment");
  btnOK = new QToolButton(this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setText(QStringLiteral("OK    "));
  btnCancel = new QToolButton(this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setText(QStringLiteral("Cancel"));

  auto* grid = new QGridLayout(this);
  auto label = [this](const char* text) { return new QLabel(QString::fromLatin1(text), this); };
  grid->addWidget(label("Artist"), 0, 0);
  grid->addWidget(Artist, 0, 1, 1, 3);
  grid->addWidget(CheckArtist, 0, 4);
  grid->addWidget(label("Title"), 1, 0);
  grid->addWidget(Title, 1, 1, 1, 3);
  grid->addWidget(CheckTitle, 1, 4);
  grid->addWidget(label("Album / Track"), 2, 0);
  grid->addWidget(Album, 2, 1);
  grid->addWidget(CheckAlbum, 2, 2);
  grid->addWidget(Track, 2, 3);
  grid->addWidget(CheckTrack, 2, 4);
  grid->addWidget(label("Genre / Year"), 3, 0);
  grid->addWidget(Genre, 3, 1);
  grid->addWidget(CheckGenre, 3, 2);
  grid->addWidget(Year, 3, 3);
  grid->addWidget(CheckYear, 3, 4);
  grid->addWidget(label("Comment"), 4, 0);
  grid->addWidget(Comment, 4, 1, 1, 3);
  grid->addWidget(CheckComment, 4, 4);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  grid->addLayout(buttons, 5, 0, 1, 5);

  // Tab in reading order, each field followed by its mark.
  SetTabChain({Artist, CheckArtist, Title, CheckTitle, Album, CheckAlbum, Track, CheckTrack, Genre, CheckGenre, Year,
               CheckYear, Comment, CheckComment, btnOK, btnCancel});

  // textChanged also fires for text set by code, so every change, even one that empties the field,
  // ticks its mark.
  connect(Artist, &QLineEdit::textChanged, this, &frmID3V1Multi::Artist_Change);
  connect(Title, &QLineEdit::textChanged, this, &frmID3V1Multi::Title_Change);
  connect(Album, &QLineEdit::textChanged, this, &frmID3V1Multi::Album_Change);
  connect(Track, &QLineEdit::textChanged, this, &frmID3V1Multi::Track_Change);
  connect(Year, &QLineEdit::textChanged, this, &frmID3V1Multi::Year_Change);
  connect(Comment, &QLineEdit::textChanged, this, &frmID3V1Multi::Comment_Change);
  // Every change of the genre index, including one made by code, ticks CheckGenre.
  connect(Genre, &QComboBox::currentIndexChanged, this, [this](int) { Genre_Click(); });
  // The Track and Year keys pass through DigitKeyFilter before they reach the box.
  InstallKeyPress(Track, [this](int& k) { Track_KeyPress(k); });
  InstallKeyPress(Year, [this](int& k) { Year_KeyPress(k); });
  connect(btnOK, &QToolButton::clicked, this, &frmID3V1Multi::btnOK_Click);
  connect(btnCancel, &QToolButton::clicked, this, &frmID3V1Multi::btnCancel_Click);
}

void frmID3V1Multi::Open() {
  auto* w = new frmID3V1Multi(MainWindowWidget());
  w->Form_Load();
  RunBatchWindow(w);
}

void frmID3V1Multi::Form_Load() {
  SetMainWindowEnabled(false);
  SetOwnerForm(this, MainWindowWidget());
  // Clearing a field that holds text fires textChanged and ticks its mark; the marks are therefore
  // reset only after all the fields are cleared.
  for (QLineEdit* e : {Artist, Title, Album, Year, Comment, Track}) e->clear();
  Genre->setCurrentIndex(0);
  // Comes after setCurrentIndex(0), which may tick CheckGenre through Genre_Click, so the genre
  // mark starts out empty.
  CheckGenre->setCheckState(Qt::Unchecked);
  for (QCheckBox* c : {CheckArtist, CheckTitle, CheckAlbum, CheckTrack, CheckYear, CheckComment})
    c->setCheckState(Qt::Unchecked);
  // The focus goes to the first field, so the user can type at once when the window opens.
  Artist->setFocus();
  LoadFormPos(this);
}

void frmID3V1Multi::Form_Unload() {
  SaveFormPos(this);
  SetMainWindowEnabled(true);
}

// A mark stays ticked after its field is emptied again, and the empty text then goes into Values
// as the field's value.
void frmID3V1Multi::Artist_Change() { CheckArtist->setCheckState(Qt::Checked); }
void frmID3V1Multi::Title_Change() { CheckTitle->setCheckState(Qt::Checked); }
void frmID3V1Multi::Album_Change() { CheckAlbum->setCheckState(Qt::Checked); }
void frmID3V1Multi::Track_Change() { CheckTrack->setCheckState(Qt::Checked); }
void frmID3V1Multi::Year_Change() { CheckYear->setCheckState(Qt::Checked); }
void frmID3V1Multi::Comment_Change() { CheckComment->setCheckState(Qt::Checked); }
void frmID3V1Multi::Genre_Click() { CheckGenre->setCheckState(Qt::Checked); }
void frmID3V1Multi::Track_KeyPress(int& keyAscii) { DigitKeyFilter(keyAscii); }
void frmID3V1Multi::Year_KeyPress(int& keyAscii) { DigitKeyFilter(keyAscii); }

// Every text is collected whether or not it is marked; the marks alone tell the run which fields
// to apply.
V1MultiValues frmID3V1Multi::Values() const {
  V1MultiValues v;
  v.artist = Marked(CheckArtist);
  v.title = Marked(CheckTitle);
  v.album = Marked(CheckAlbum);
  v.year = Marked(CheckYear);
  v.comment = Marked(CheckComment);
  v.track = Marked(CheckTrack);
  v.genre = Marked(CheckGenre);
  v.artistText = TrimBlanks(Artist->text());
  v.titleText = TrimBlanks(Title->text());
  v.albumText = TrimBlanks(Album->text());
  v.yearText = TrimBlanks(Year->text());
  v.commentText = TrimBlanks(Comment->text());
  // The track is handed over as the number V1TrackValue makes of the trimmed text, not as text.
  v.trackValue = V1TrackValue(TrimBlanks(Track->text()));
  v.genreValue = SelectedV1Genre(Genre);
  return v;
}

void frmID3V1Multi::btnOK_Click() {
  if (SelectionBatchRunning() || IsUnloaded()) return;
  // The values are taken once: nothing of the hidden window is read during the run.
  const V1MultiValues values = Values();
  SelectionBatchJob job;
  job.progressRows = BatchProgressRows::Selected;
  // The snapshot is captured by value, so every file receives the same values.
  job.work = [values](int, const ListItem& row, MP3& m) { ID3V1MultiWork(row, m, values); };
  RunBatch(job);
}

// Cancel unloads the window; Form_Unload then saves the position and enables the main window
// again.
void frmID3V1Multi::btnCancel_Click() { Unload(); }
