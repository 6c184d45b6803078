/*
 * Shows and edits the ID3v1 tag of the MP3 object at the main window's current row, with
 * length-limited fields, a genre box and digit-only Track and Year. Form_Load must come first: it
 * takes the main-window lock, records the current position and fills the fields. OK, Previous and
 * Next write the edited values back into that object and its row before closing or moving; Cancel
 * writes nothing. Form_Unload runs exactly once, from done or else from the destructor, guarded by
 * unloaded_, and it saves the window position and releases the lock.
 */
#include "editors/frmID3V1.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include "services/modBase.h"
#include "widgets/ComboBoxes.h"
#include "widgets/KeyFilters.h"
#include "widgets/TextFields.h"
#include "mainwindow/EditorSupport.h"
#include "mainwindow/MainWindowHooks.h"
#include "services/ui.h"
#include "tagmodel/MP3.h"
#include "tagmodel/TextCodec.h"

namespace {

// Ties the name "frmID3V1" to Open through a registrar object built during static initialization.
const FormOpenerRegistrar registrar("frmID3V1", [] { frmID3V1::Open(); });

// The limit binds typing only, so a longer stored value shown by SetLimitedText still appears
// whole.
QLineEdit* field(QWidget* parent, const char* name, int limit) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  SetupLimitedField(e, limit);
  return e;
}

QToolButton* button(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setText(caption);
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return b;
}

// The number a Track text stands for: its leading digits (a pasted text such
// as "1a" counts as 1), 0 for none; at most 255.
uint8_t trackNumber(const QString& text) {
  int n = 0;
  for (QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
    n = std::min(255, n * 10 + (c.unicode() - '0'));
  }
  return static_cast<uint8_t>(n);
}

}  // namespace

frmID3V1::frmID3V1(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmID3V1"));
  setWindowTitle(QStringLiteral("ID3 Version 1"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  Artist = field(this, "Artist", 30);
  Title = field(this, "Title", 30);
  Album = field(this, "Album", 30);
  Track = field(this, "Track", 2);
  Genre = new QComboBox(this);
  Genre->setObjectName(QStringLiteral("Genre"));
  FillV1GenreList(Genre);
  Year = field(this, "Year", 4);
  Comment = field(this, "Comment", 28);
  btnBack = button(this, "btnBack", QStringLiteral("Previous MP3 (Strg + B)"));
  btnNext = button(this, "btnNext", QStringLiteral("Next MP3 (Strg + N)"));
  btnOK = button(this, "btnOK", QStringLiteral("OK    "));
  btnCancel = button(this, "btnCancel", QStringLiteral("Cancel"));

  auto* grid = new QGridLayout;
  auto label = [this](const QString& text) { return new QLabel(text, this); };
  grid->addWidget(label(QStringLiteral("Artist")), 0, 0, 1, 2);
  grid->addWidget(Artist, 1, 0, 1, 2);
  grid->addWidget(label(QStringLiteral("Title")), 2, 0, 1, 2);
  grid->addWidget(Title, 3, 0, 1, 2);
  grid->addWidget(label(QStringLiteral("Album / Track")), 4, 0, 1, 2);
  grid->addWidget(Album, 5, 0);
  grid->addWidget(Track, 5, 1);
  grid->addWidget(label(QStringLiteral("Genre / Year")), 6, 0, 1, 2);
  grid->addWidget(Genre, 7, 0);
  grid->addWidget(Year, 7, 1);
  grid->addWidget(label(QStringLiteral("Comment")), 8, 0, 1, 2);
  grid->addWidget(Comment, 9, 0, 1, 2);
  grid->setColumnStretch(0, 1);
  // The widths fit four and six digit glyphs plus 16 pixels of frame, wider than the two-digit
  // Track and four-digit Year limits.
  Track->setFixedWidth(Track->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 16);
  Year->setFixedWidth(Year->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 16);

  auto* steps = new QHBoxLayout;
  steps->addWidget(btnBack);
  steps->addWidget(btnNext);
  auto* ends = new QHBoxLayout;
  ends->addWidget(btnOK);
  ends->addWidget(btnCancel);
  auto* main = new QVBoxLayout(this);
  main->addLayout(grid);
  main->addLayout(steps);
  main->addLayout(ends);
  resize(420, sizeHint().height());

  connect(btnBack, &QToolButton::clicked, this, &frmID3V1::btnBack_Click);
  connect(btnNext, &QToolButton::clicked, this, &frmID3V1::btnNext_Click);
  connect(btnOK, &QToolButton::clicked, this, &frmID3V1::btnOK_Click);
  connect(btnCancel, &QToolButton::clicked, this, &frmID3V1::btnCancel_Click);
  InstallKeyPress(Track, [this](int& k) { Track_KeyPress(k); });
  InstallKeyPress(Year, [this](int& k) { Year_KeyPress(k); });
  // Ctrl+B and Ctrl+N step whichever control has the focus.
  AddWindowKey(this, QKeyCombination(Qt::ControlModifier, Qt::Key_B), [this] { btnBack_Click(); });
  AddWindowKey(this, QKeyCombination(Qt::ControlModifier, Qt::Key_N), [this] { btnNext_Click(); });
}

frmID3V1::~frmID3V1() {
  // lock_ is set only by Form_Load, so a window that never loaded skips Form_Unload; unloaded_
  // stops a second run after done.
  if (!unloaded_ && lock_) Form_Unload();
}

void frmID3V1::Open() { OpenOwnedWindow<frmID3V1>(); }

void frmID3V1::Form_Load() {
  lock_ = std::make_unique<MainWindowLock>();
  SetOwnerForm(this, MainWindowForEditors());
  // current_ is the object the fields belong to; step replaces it only after storing into the old
  // one.
  current_ = ::CurrentPosition();
  LoadFormPos(this);
  ShowV1Tag();
}

void frmID3V1::Form_Unload() {
  unloaded_ = true;
  SaveFormPos(this);
  lock_.reset();
}

void frmID3V1::done(int r) {
  if (!unloaded_) Form_Unload();
  QDialog::done(r);
}

void frmID3V1::ClearV1Fields() {
  // Genre entry 0 is "< undefined >", which FillV1GenreList puts first.
  for (QLineEdit* e : {Artist, Title, Album, Year, Comment, Track}) SetLimitedText(e, QString());
  Genre->setCurrentIndex(0);
}

void frmID3V1::ShowV1Tag() {
  MP3* m = ObjectAt(current_);
  if (!m || !m->ID3V1_Present()) {
    ClearV1Fields();
    return;
  }
  SetLimitedText(Artist, id3text::FromLatin1(m->ID3V1_Artist()));
  SetLimitedText(Title, id3text::FromLatin1(m->ID3V1_Title()));
  SetLimitedText(Album, id3text::FromLatin1(m->ID3V1_Album()));
  SetLimitedText(Year, id3text::FromLatin1(m->ID3V1_Year()));
  SetLimitedText(Comment, id3text::FromLatin1(m->ID3V1_Comment()));
  // A stored track of 0 is shown as an empty field rather than "0".
  SetLimitedText(Track, m->ID3V1_Track() == 0 ? QString() : QString::number(m->ID3V1_Track()));
  SelectV1Genre(Genre, m->ID3V1_Genre());
}

void frmID3V1::StoreV1Tag() {
  MP3* m = ObjectAt(current_);
  if (!m) return;
  // Blanks are trimmed before conversion, so the comparison below is made on the bytes that would
  // be stored.
  auto text = [](const QLineEdit* e) { return id3text::Latin1Bytes(TrimBlanks(e->text())); };
  const std::string artist = text(Artist), title = text(Title), album = text(Album), year = text(Year),
                    comment = text(Comment);
  const uint8_t track = trackNumber(TrimBlanks(Track->text()));
  const uint8_t genre = SelectedV1Genre(Genre);
  // When every value equals what the object holds, the method returns: ID3V1_Present is not set
  // and the row is not updated.
  if (artist == m->ID3V1_Artist() && title == m->ID3V1_Title() && album == m->ID3V1_Album() &&
      year == m->ID3V1_Year() && comment == m->ID3V1_Comment() && track == m->ID3V1_Track() &&
      genre == m->ID3V1_Genre())
    return;
  // Marking the tag present means that even an all-empty form writes a tag, once some value has
  // changed.
  m->ID3V1_Present(true);
  m->ID3V1_Artist(artist);
  m->ID3V1_Title(title);
  m->ID3V1_Album(album);
  m->ID3V1_Year(year);
  m->ID3V1_Comment(comment);
  m->ID3V1_Genre(genre);
  m->ID3V1_Track(track);
  // Refreshes the main list's row for the ID3v1 change; the file itself is written only by the
  // main window's save.
  UpdateCurrentRow(*m, TagChange::ID3V1);
}

void frmID3V1::step(int direction) {
  ListView* list = MainFileList();
  if (!list) return;
  const ListItem row = list->SelectedItem();
  if (!row.IsValid()) return;
  const int p = row.Index();
  // With Count 5, Next does nothing at p = 5 and Previous does nothing at p = 1, so the checks
  // treat Index as 1-based.
  if (direction < 0 ? p < 2 : p >= list->Count()) return;
  // Storing before StepCurrentRow sends the edits to the row being left, not to the new one.
  StoreV1Tag();
  StepCurrentRow(direction);
  current_ = ::CurrentPosition();
  ClearV1Fields();
  ShowV1Tag();
}

void frmID3V1::btnBack_Click() { step(-1); }
void frmID3V1::btnNext_Click() { step(1); }

void frmID3V1::btnOK_Click() {
  StoreV1Tag();
  // accept goes through done, which runs Form_Unload after the tag is stored.
  accept();
}

// Cancel discards unsaved edits; values already stored by Previous or Next stay.
void frmID3V1::btnCancel_Click() { reject(); }

// No slash is allowed here: Track is a plain number of at most two typed digits.
void frmID3V1::Track_KeyPress(int& keyAscii) { DigitKeyFilter(keyAscii); }
void frmID3V1::Year_KeyPress(int& keyAscii) { DigitKeyFilter(keyAscii); }
