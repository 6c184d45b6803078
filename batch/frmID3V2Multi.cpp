/*
 * Builds the multi-file ID3v2 editor: four tab pages of frame fields, each bound to a numbered
 * mark in Check that typing in or choosing for the field ticks. The genre list, the commercial URL
 * list and the comment list are built up in the window, and a comment is added or edited in a
 * frmCOMMEditMulti dialog, during which the editor hides itself. Form_Load reads the genre and
 * language settings and, from SingleCOMMSetting, shows either the single genre and comment frame
 * or the genre list and comment list frames. OK stores the language index, takes one Input
 * snapshot through Values and runs id3v2multi::Apply on each selected file. A skipped file is
 * reported as a batch failure with its reason; any other file has its main list row updated.
 */
#include "batch/frmID3V2Multi.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "batch/frmCOMMEditMulti.h"
#include "widgets/TreeCommentList.h"
#include "widgets/ComboBoxes.h"
#include "widgets/KeyFilters.h"
#include "widgets/OneLineRows.h"
#include "tagfields/Languages.h"
#include "mainwindow/ListRows.h"
#include "mainwindow/MainWindowHooks.h"
#include "services/clsRegistry.h"
#include "services/modBase.h"
#include "services/ui.h"
#include "tagmodel/MP3.h"

using id3v2multi::Input;

namespace {

const FormOpenerRegistrar opener("frmID3V2Multi", [] { frmID3V2Multi::Open(); });

// The media types are added to TMED in this order; since TMED is editable, its current text goes
// to the run exactly as shown or typed.
const char* const kMediaTypes[] = {
    "(ANA) - Other analog media", "(CD) - CD",         "(DAT) - DAT",        "(DCC) - DCC",
    "(DIG) - Other digital media", "(DVD) - DVD",      "(LD) - LaserDisc",   "(MC) - Music Cassette",
    "(MD) - MiniDisc",            "(RAD) - Radio",     "(REE) - Reel",       "(TEL) - Telephone",
    "(TT) - Turntable Records",   "(TV) - Television", "(VID) - Video",      "< undefined >"};

// A missing box counts as unmarked, as does a partly checked one.
bool Marked(const QCheckBox* c) { return c && c->checkState() == Qt::Checked; }

QComboBox* EditableCombo(QWidget* parent, const char* name) {
  auto* c = new QComboBox(parent);
  c->setObjectName(QString::fromLatin1(name));
  c->setEditable(true);
  SetupEditableCombo(c);
  return c;
}

}  // namespace

frmID3V2Multi::frmID3V2Multi(QWidget* parent) : BatchDialog(parent) {
  setObjectName(QStringLiteral("frmID3V2Multi"));
  setWindowTitle(QStringLiteral("Multiple Edit ID3 Version 2"));

  // The mark numbers used below, from 0 to 37, index this array and Input::mark alike, so each of
  // them must stay below kMarks.
  for (int i = 0; i < id3v2multi::kMarks; ++i) {
    auto* c = new QCheckBox(this);
    c->setObjectName(QStringLiteral("Check_%1").arg(i));
    Check[static_cast<size_t>(i)] = c;
  }
  // A maxLength of 0 keeps the QLineEdit default limit.
  auto line = [this](const char* name, int maxLength = 0) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QString::fromLatin1(name));
    if (maxLength > 0) e->setMaxLength(maxLength);
    return e;
  };
  TPE1 = line("TPE1"); TIT2 = line("TIT2"); TALB = line("TALB");
  TRCK = line("TRCK"); TRCKTotal = line("TRCKTotal"); TPOS = line("TPOS"); TPOSTotal = line("TPOSTotal");
  // Year, original year, date and time hold at most four characters, such as a DDMM date or an
  // HHMM time.
  TYER = line("TYER", 4);
  TMED = EditableCombo(this, "TMED");
  for (const char* m : kMediaTypes) TMED->addItem(QString::fromLatin1(m));
  // An index of -1 leaves no media type preselected and the edit text empty.
  TMED->setCurrentIndex(-1);
  TCON = EditableCombo(this, "TCON");
  TCONSingle = EditableCombo(this, "TCONSingle");
  FillV2GenreList(TCON);
  FillV2GenreList(TCONSingle);
  TCON->setCurrentIndex(-1);
  TCONSingle->setCurrentIndex(-1);
  GenreList = new QListWidget(this);
  GenreList->setObjectName(QStringLiteral("GenreList"));
  Comment = line("Comment"); Descriptor = line("Descriptor");
  Language = new QComboBox(this);
  Language->setObjectName(QStringLiteral("Language"));
  Language->addItems(languages::Entries());
  TPE2 = line("TPE2"); TPE3 = line("TPE3"); TPE4 = line("TPE4"); TIT1 = line("TIT1"); TIT3 = line("TIT3");
  TCOM = line("TCOM"); TOAL = line("TOAL"); TOFN = line("TOFN"); TOLY = line("TOLY"); TOPE = line("TOPE");
  TORY = line("TORY", 4); TOWN = line("TOWN"); TCOP = line("TCOP");
  TDAT = line("TDAT", 4); TIME = line("TIME", 4); TRDA = line("TRDA");
  WCOP = line("WCOP"); WOAF = line("WOAF"); WOAR = line("WOAR"); WOAS = line("WOAS"); WORS = line("WORS");
  WPAY = line("WPAY"); WPUB = line("WPUB"); WCOM = line("WCOM");
  CommInfoList = new QListWidget(this);
  CommInfoList->setObjectName(QStringLiteral("CommInfoList"));
  TBPM = line("TBPM"); TEXT = line("TEXT"); TPUB = line("TPUB"); TENC = line("TENC");
  COMMList = new QTreeWidget(this);
  COMMList->setObjectName(QStringLiteral("COMMList"));
  COMMList->setColumnCount(3);
  COMMList->setHeaderLabels({QStringLiteral("Descriptor"), QStringLiteral("Language"), QStringLiteral("Comment")});
  COMMList->setRootIsDecorated(false);
  COMMList->setSelectionMode(QAbstractItemView::SingleSelection);
  // The filter records the x of every press on the comment list, which btnEditCOMM_Click uses to
  // decide which box gets the focus.
  COMMList->viewport()->installEventFilter(this);
  ShowRowsOnOneLine(COMMList);  // a comment typed over lines stays one row high
  chkCommRemAll = new QCheckBox(QStringLiteral("Remove all comments first"), this);
  chkCommRemAll->setObjectName(QStringLiteral("chkCommRemAll"));

  auto push = [this](const char* name, const char* caption) {
    auto* b = new QPushButton(QString::fromLatin1(caption), this);
    b->setObjectName(QString::fromLatin1(name));
    // Without auto-default, pressing Enter in a field does not press the focused or last used list
    // button.
    b->setAutoDefault(false);
    return b;
  };
  auto tool = [this](const char* name, const char* caption, QStyle::StandardPixmap icon) {
    auto* b = new QToolButton(this);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(QString::fromLatin1(caption));
    b->setIcon(style()->standardIcon(icon));
    // An empty caption gives an icon-only button, as for the two genre list buttons.
    b->setToolButtonStyle(*caption ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    return b;
  };
  btnAddGL = tool("btnAddGL", "", QStyle::SP_ArrowDown);
  btnRemoveGL = tool("btnRemoveGL", "", QStyle::SP_DialogDiscardButton);
  btnStandard = push("btnStandard", "Move entry to top");
  btnAddCOMM = push("btnAddCOMM", "Add Comment");
  btnRemoveCOMM = push("btnRemoveCOMM", "Remove Comment");
  btnKill = push("btnKill", "Add descriptor for remove");
  btnEditCOMM = push("btnEditCOMM", "Edit Comment");
  btnCOMMStandard = push("btnCOMMStandard", "Move entry to top");
  btnAddCL = tool("btnAddCL", "Add", QStyle::SP_ArrowDown);
  btnRemoveCL = push("btnRemoveCL", "Remove");
  btnOK = tool("btnOK", "OK", QStyle::SP_DialogOkButton);
  btnCancel = tool("btnCancel", "Cancel", QStyle::SP_DialogCancelButton);

  // --- Pages ---------------------------------------------------------------------
  static const char* const frameCaptions[] = {"",      "",     "",     "Genre", "WWW",
                                              "Comments", "Genre and Comment", "Date", "Original", ""};
  // Frame 0 holds the main fields, 3 the genre list, 6 the single genre and comment, 5 the comment
  // list, 1, 2 and 8 the detail fields, 7 the dates, 4 the URLs and 9 the other fields.
  for (int i = 0; i < 10; ++i) {
    Frame[static_cast<size_t>(i)] = new QGroupBox(QString::fromLatin1(frameCaptions[i]), this);
    Frame[static_cast<size_t>(i)]->setObjectName(QStringLiteral("Frame_%1").arg(i));
  }
  auto label = [this](const QString& text) { return new QLabel(text, this); };
  // One field row: label, the field(s), the mark at the right end.
  auto row = [&](QGridLayout* g, const char* caption, QWidget* field, int mark) {
    // Each call appends a row after the rows already in the grid, so the order of the calls below
    // is the order on screen.
    const int r = g->rowCount();
    g->addWidget(label(QString::fromLatin1(caption)), r, 0);
    g->addWidget(field, r, 1, 1, 3);
    g->addWidget(Check[static_cast<size_t>(mark)], r, 4);
  };
  // A two-field row ("Track" … "of" …) with the mark in the middle.
  auto pairRow = [&](QGridLayout* g, const char* caption, QWidget* a, QWidget* b, int mark) {
    const int r = g->rowCount();
    g->addWidget(label(QString::fromLatin1(caption)), r, 0);
    auto* h = new QHBoxLayout;
    h->addWidget(a);
    h->addWidget(label(QStringLiteral("of")));
    h->addWidget(b);
    g->addLayout(h, r, 1);
    // In a pair row the two fields share grid column 1, so the mark sits in column 2 rather than
    // column 4.
    g->addWidget(Check[static_cast<size_t>(mark)], r, 2);
  };

  auto* g0 = new QGridLayout(Frame[0]);
  row(g0, "(Lead) Artist", TPE1, 0);
  row(g0, "Title", TIT2, 4);
  row(g0, "Album", TALB, 7);
  pairRow(g0, "Track", TRCK, TRCKTotal, 8);
  pairRow(g0, "Position in Media-Set", TPOS, TPOSTotal, 9);
  {
    const int r = g0->rowCount();
    g0->addWidget(label(QStringLiteral("Year")), r, 0);
    g0->addWidget(TYER, r, 1);
    g0->addWidget(Check[10], r, 2);
  }
  row(g0, "Media Type ", TMED, 11);

  auto* g3 = new QGridLayout(Frame[3]);
  g3->addWidget(label(QStringLiteral("Genre")), 0, 0);
  g3->addWidget(TCON, 0, 1);
  g3->addWidget(GenreList, 0, 2, 3, 1);
  g3->addWidget(Check[34], 0, 3);
  auto* glButtons = new QHBoxLayout;
  glButtons->addWidget(btnAddGL);
  glButtons->addWidget(btnRemoveGL);
  glButtons->addWidget(btnStandard);
  g3->addLayout(glButtons, 1, 1);
  Label1[0] = label(QStringLiteral("Note: Many MP3-programs only show the first genre of the list, so move the "
                                   "important one to the top of the list."));
  Label1[0]->setObjectName(QStringLiteral("Label1_0"));
  Label1[0]->setWordWrap(true);
  g3->addWidget(Label1[0], 2, 0, 1, 2);

  auto* g6 = new QGridLayout(Frame[6]);
  row(g6, "Genre", TCONSingle, 36);
  row(g6, "Comment", Comment, 37);
  // Adding the label at row r raises rowCount to r + 1, so rowCount() - 1 places the descriptor
  // field on the label's row; the same holds for the language row.
  g6->addWidget(label(QStringLiteral("Comm. - Descr.")), g6->rowCount(), 0);
  g6->addWidget(Descriptor, g6->rowCount() - 1, 1, 1, 3);
  g6->addWidget(label(QStringLiteral("Comm. - Lang.")), g6->rowCount(), 0);
  g6->addWidget(Language, g6->rowCount() - 1, 1, 1, 3);

  auto* g5 = new QVBoxLayout(Frame[5]);
  g5->addWidget(COMMList);
  auto* commButtons = new QHBoxLayout;
  for (QPushButton* b : {btnAddCOMM, btnRemoveCOMM, btnKill, btnEditCOMM, btnCOMMStandard}) commButtons->addWidget(b);
  g5->addLayout(commButtons);
  g5->addWidget(chkCommRemAll);

  auto* g1 = new QGridLayout(Frame[1]);
  row(g1, "Band / Orchestra", TPE2, 1);
  row(g1, "Conductor", TPE3, 2);
  row(g1, "Modified / Remixed by", TPE4, 3);
  auto* g2 = new QGridLayout(Frame[2]);
  row(g2, "Content Group", TIT1, 5);
  row(g2, "Subtitle", TIT3, 6);
  auto* g8 = new QGridLayout(Frame[8]);
  row(g8, "Composer", TCOM, 30);
  row(g8, "Original album title", TOAL, 22);
  row(g8, "Original filename", TOFN, 23);
  row(g8, "Original lyricist writer", TOLY, 24);
  row(g8, "Original artist", TOPE, 25);
  row(g8, "Original release year", TORY, 26);
  row(g8, "Original owner", TOWN, 27);
  row(g8, "Copyright message", TCOP, 28);

  auto* g7 = new QGridLayout(Frame[7]);
  row(g7, "Date (DDMM)", TDAT, 19);
  // Each hint goes in column 1 of a row of its own, just below the field it explains.
  g7->addWidget(label(QStringLiteral("Works in Ver. 2.4 only, if a year is entered")), g7->rowCount(), 1);
  row(g7, "Time (HHMM)", TIME, 20);
  g7->addWidget(label(QStringLiteral("Works in Ver. 2.4 only, if a year and a date is entered")), g7->rowCount(), 1);
  row(g7, "Recording dates", TRDA, 21);
  g7->addWidget(label(QStringLiteral("Works in Ver. 2.3 only")), g7->rowCount(), 1);
  auto* g4 = new QGridLayout(Frame[4]);
  row(g4, "Copyright information URL", WCOP, 12);
  row(g4, "Official audio file URL", WOAF, 13);
  row(g4, "Official artist URL", WOAR, 14);
  row(g4, "Official audio source URL", WOAS, 15);
  row(g4, "Official internet radio station URL", WORS, 16);
  row(g4, "Official payment URL", WPAY, 17);
  row(g4, "Official publisher URL", WPUB, 18);
  {
    const int r = g4->rowCount();
    g4->addWidget(label(QStringLiteral("Commercial information URL")), r, 0);
    g4->addWidget(WCOM, r, 1);
    g4->addWidget(btnAddCL, r, 2);
    g4->addWidget(btnRemoveCL, r, 3);
    g4->addWidget(Check[35], r, 4);
    g4->addWidget(CommInfoList, r + 1, 1, 1, 3);
  }
  auto* g9 = new QGridLayout(Frame[9]);
  row(g9, "BPM", TBPM, 29);
  row(g9, "Lyricist / Text writer", TEXT, 31);
  row(g9, "Publisher", TPUB, 32);
  row(g9, "Encoded by", TENC, 33);

  auto page = [this](const char* name, std::initializer_list<QGroupBox*> frames) {
    auto* w = new QWidget(this);
    w->setObjectName(QString::fromLatin1(name));
    auto* v = new QVBoxLayout(w);
    for (QGroupBox* f : frames) v->addWidget(f);
    v->addStretch();
    return w;
  };
  // The Main page holds both comment variants; Form_Load hides either frame 6 or frames 3 and 5.
  Main = page("Main", {Frame[0], Frame[3], Frame[6], Frame[5]});
  Detail = page("Detail", {Frame[1], Frame[2], Frame[8]});
  Web = page("Web", {Frame[7], Frame[4]});
  Other = page("Other", {Frame[9]});
  ID3V2 = new QTabWidget(this);
  ID3V2->setObjectName(QStringLiteral("ID3V2"));
  ID3V2->addTab(Main, QStringLiteral("&Main Entries"));
  ID3V2->addTab(Detail, QStringLiteral("&Detailed Information"));
  ID3V2->addTab(Web, QStringLiteral("Date and &WWW"));
  ID3V2->addTab(Other, QStringLiteral("&Other"));
  Note = label(QStringLiteral("Note: 'Add descriptor for remove' allows to add a descriptor with no comment. When "
                              "clicking OK this comment will be removed when found in a selected file."));
  Note->setObjectName(QStringLiteral("Note"));
  Note->setWordWrap(true);
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(ID3V2);
  outer->addWidget(Note);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  outer->addLayout(buttons);

  // Tab goes in reading order, page by page, each field followed by its mark;
  // the genre buttons follow the genre box they stand under. Controls of a
  // hidden page or frame are passed over.
  auto mark = [this](int i) -> QWidget* { return Check[static_cast<size_t>(i)]; };
  SetTabChain({ID3V2,
               TPE1, mark(0), TIT2, mark(4), TALB, mark(7), TRCK, TRCKTotal, mark(8), TPOS, TPOSTotal, mark(9),
               TYER, mark(10), TMED, mark(11),
               TCON, btnAddGL, btnRemoveGL, btnStandard, GenreList, mark(34),
               TCONSingle, mark(36), Comment, mark(37), Descriptor, Language,
               COMMList, btnAddCOMM, btnRemoveCOMM, btnKill, btnEditCOMM, btnCOMMStandard, chkCommRemAll,
               TPE2, mark(1), TPE3, mark(2), TPE4, mark(3), TIT1, mark(5), TIT3, mark(6),
               TCOM, mark(30), TOAL, mark(22), TOFN, mark(23), TOLY, mark(24), TOPE, mark(25), TORY, mark(26),
               TOWN, mark(27), TCOP, mark(28),
               TDAT, mark(19), TIME, mark(20), TRDA, mark(21),
               WCOP, mark(12), WOAF, mark(13), WOAR, mark(14), WOAS, mark(15), WORS, mark(16), WPAY, mark(17),
               WPUB, mark(18), WCOM, btnAddCL, btnRemoveCL, mark(35), CommInfoList,
               TBPM, mark(29), TEXT, mark(31), TPUB, mark(32), TENC, mark(33),
               btnOK, btnCancel});

  // --- Handlers ------------------------------------------------------------------
  const std::pair<QLineEdit*, void (frmID3V2Multi::*)()> changes[] = {
      {TPE1, &frmID3V2Multi::TPE1_Change}, {TIT2, &frmID3V2Multi::TIT2_Change}, {TALB, &frmID3V2Multi::TALB_Change},
      {TPE2, &frmID3V2Multi::TPE2_Change}, {TPE3, &frmID3V2Multi::TPE3_Change}, {TPE4, &frmID3V2Multi::TPE4_Change},
      {TIT1, &frmID3V2Multi::TIT1_Change}, {TIT3, &frmID3V2Multi::TIT3_Change}, {TCOM, &frmID3V2Multi::TCOM_Change},
      {TOAL, &frmID3V2Multi::TOAL_Change}, {TOFN, &frmID3V2Multi::TOFN_Change}, {TOLY, &frmID3V2Multi::TOLY_Change},
      {TOPE, &frmID3V2Multi::TOPE_Change}, {TORY, &frmID3V2Multi::TORY_Change}, {TOWN, &frmID3V2Multi::TOWN_Change},
      {TCOP, &frmID3V2Multi::TCOP_Change}, {TDAT, &frmID3V2Multi::TDAT_Change}, {TIME, &frmID3V2Multi::TIME_Change},
      {TRDA, &frmID3V2Multi::TRDA_Change}, {WCOP, &frmID3V2Multi::WCOP_Change}, {WOAF, &frmID3V2Multi::WOAF_Change},
      {WOAR, &frmID3V2Multi::WOAR_Change}, {WOAS, &frmID3V2Multi::WOAS_Change}, {WORS, &frmID3V2Multi::WORS_Change},
      {WPAY, &frmID3V2Multi::WPAY_Change}, {WPUB, &frmID3V2Multi::WPUB_Change}, {TBPM, &frmID3V2Multi::TBPM_Change},
      {TEXT, &frmID3V2Multi::TEXT_Change}, {TPUB, &frmID3V2Multi::TPUB_Change}, {TENC, &frmID3V2Multi::TENC_Change},
      {Comment, &frmID3V2Multi::Comment_Change}};
  // Each of these fields ticks its mark through textChanged; track, disc and year are missing here
  // and tick their marks from their key handlers.
  for (const auto& [box, handler] : changes) connect(box, &QLineEdit::textChanged, this, handler);
  // textEdited fires only for user typing and activated only for a user's choice, so setting the
  // media box by code, as at its creation, ticks nothing.
  connect(TMED->lineEdit(), &QLineEdit::textEdited, this, &frmID3V2Multi::TMED_Change);
  connect(TMED, &QComboBox::activated, this, [this](int) { TMED_Click(); });
  const std::pair<QWidget*, void (frmID3V2Multi::*)(int&)> keys[] = {
      {TRCK, &frmID3V2Multi::TRCK_KeyPress}, {TRCKTotal, &frmID3V2Multi::TRCKTotal_KeyPress},
      {TPOS, &frmID3V2Multi::TPOS_KeyPress}, {TPOSTotal, &frmID3V2Multi::TPOSTotal_KeyPress},
      {TYER, &frmID3V2Multi::TYER_KeyPress}, {TORY, &frmID3V2Multi::TORY_KeyPress},
      {TBPM, &frmID3V2Multi::TBPM_KeyPress}, {TDAT, &frmID3V2Multi::TDAT_KeyPress},
      {TIME, &frmID3V2Multi::TIME_KeyPress}, {TCONSingle, &frmID3V2Multi::TCONSingle_KeyPress},
      {TCON, &frmID3V2Multi::TCON_KeyPress}};
  for (const auto& [w, handler] : keys) {
    // A lambda cannot capture a structured binding before C++20, so the handler is copied into a
    // plain variable first.
    auto h = handler;
    InstallKeyPress(w, [this, h](int& k) { (this->*h)(k); });
  }
  // Every tab switch shows or hides the note to match the page now shown.
  connect(ID3V2, &QTabWidget::currentChanged, this, [this](int) { ID3V2_Click(); });
  connect(btnAddGL, &QToolButton::clicked, this, &frmID3V2Multi::btnAddGL_Click);
  connect(btnRemoveGL, &QToolButton::clicked, this, &frmID3V2Multi::btnRemoveGL_Click);
  connect(btnStandard, &QPushButton::clicked, this, &frmID3V2Multi::btnStandard_Click);
  connect(GenreList, &QListWidget::itemClicked, this, [this](QListWidgetItem*) { GenreList_Click(); });
  connect(btnAddCL, &QToolButton::clicked, this, &frmID3V2Multi::btnAddCL_Click);
  connect(btnRemoveCL, &QPushButton::clicked, this, &frmID3V2Multi::btnRemoveCL_Click);
  connect(CommInfoList, &QListWidget::itemClicked, this, [this](QListWidgetItem*) { CommInfoList_Click(); });
  connect(btnAddCOMM, &QPushButton::clicked, this, &frmID3V2Multi::btnAddCOMM_Click);
  connect(btnEditCOMM, &QPushButton::clicked, this, &frmID3V2Multi::btnEditCOMM_Click);
  connect(COMMList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) { COMMList_DblClick(); });
  connect(btnRemoveCOMM, &QPushButton::clicked, this, &frmID3V2Multi::btnRemoveCOMM_Click);
  connect(btnCOMMStandard, &QPushButton::clicked, this, &frmID3V2Multi::btnCOMMStandard_Click);
  connect(btnKill, &QPushButton::clicked, this, &frmID3V2Multi::btnKill_Click);
  connect(btnOK, &QToolButton::clicked, this, &frmID3V2Multi::btnOK_Click);
  connect(btnCancel, &QToolButton::clicked, this, &frmID3V2Multi::btnCancel_Click);
}

frmID3V2Multi::~frmID3V2Multi() {
  // A comment dialog still open has no owner to keep it: it goes with the editor.
  if (CommentDialog) delete CommentDialog.data();
}

void frmID3V2Multi::Open() {
  auto* w = new frmID3V2Multi(MainWindowWidget());
  w->Form_Load();
  RunBatchWindow(w);
}

// Each step of the loading is skipped when it fails; the window always opens.
void frmID3V2Multi::Form_Load() {
  SetOwnerForm(this, MainWindowWidget());
  SetMainWindowEnabled(false);
  // With OwnGenreOnly set to "1", the built-in genres are dropped, and the boxes keep only what
  // LoadOwnGenres adds next.
  if (ReadSetting(QStringLiteral("Settings\\OwnGenreOnly"), QString()) == QLatin1String("1")) {
    TCON->clear();
    TCONSingle->clear();
  }
  bool ok = false;
  // This is the index OK stored at the last run; when the read fails, no language is selected.
  const int index = languages::StoredIndex(&ok);
  Language->setCurrentIndex(ok ? index : -1);
  LoadOwnGenres(TCON, TCONSingle);
  TCON->setCurrentIndex(-1);
  TCONSingle->setCurrentIndex(-1);
  // The edit text is cleared by code, which no handler watches, so the genre marks stay unticked.
  TCON->setEditText(QString());
  TCONSingle->setEditText(QString());
  // The setting is copied once per load; Values passes this copy to the run, so a later change of
  // SingleCOMMSetting does not affect an open window.
  single_ = SingleCOMMSetting;
  Frame[6]->setVisible(single_);
  Frame[3]->setVisible(!single_);
  Frame[5]->setVisible(!single_);
  ID3V2->setCurrentIndex(0);
  // setCurrentIndex(0) emits no signal when the first tab is already current, so the note is set
  // up directly.
  ID3V2_Click();
  // The user types at once: the first field has the focus, not the tab strip or a mark.
  TPE1->setFocus();
  LoadFormPos(this);
}

void frmID3V2Multi::Form_Unload() {
  SaveFormPos(this);
  SetMainWindowEnabled(true);
}

void frmID3V2Multi::ID3V2_Click() {
  // The tab widget shows the page; the note belongs to the Main page only.
  Note->setVisible(ID3V2->currentWidget() == Main);
}

void frmID3V2Multi::btnCancel_Click() {
  if (SelectionBatchRunning()) return;  // the run ends by unloading the window itself
  Unload();
}

// --- Marks ticked by the fields ---------------------------------------------------
void frmID3V2Multi::tick(int mark) { Check[static_cast<size_t>(mark)]->setCheckState(Qt::Checked); }
void frmID3V2Multi::TPE1_Change() { tick(0); }
void frmID3V2Multi::TIT2_Change() { tick(4); }
void frmID3V2Multi::TALB_Change() { tick(7); }
void frmID3V2Multi::TPE2_Change() { tick(1); }
void frmID3V2Multi::TPE3_Change() { tick(2); }
void frmID3V2Multi::TPE4_Change() { tick(3); }
void frmID3V2Multi::TIT1_Change() { tick(5); }
void frmID3V2Multi::TIT3_Change() { tick(6); }
void frmID3V2Multi::TCOM_Change() { tick(30); }
void frmID3V2Multi::TOAL_Change() { tick(22); }
void frmID3V2Multi::TOFN_Change() { tick(23); }
void frmID3V2Multi::TOLY_Change() { tick(24); }
void frmID3V2Multi::TOPE_Change() { tick(25); }
void frmID3V2Multi::TORY_Change() { tick(26); }
void frmID3V2Multi::TOWN_Change() { tick(27); }
void frmID3V2Multi::TCOP_Change() { tick(28); }
void frmID3V2Multi::TDAT_Change() { tick(19); }
void frmID3V2Multi::TIME_Change() { tick(20); }
void frmID3V2Multi::TRDA_Change() { tick(21); }
void frmID3V2Multi::WCOP_Change() { tick(12); }
void frmID3V2Multi::WOAF_Change() { tick(13); }
void frmID3V2Multi::WOAR_Change() { tick(14); }
void frmID3V2Multi::WOAS_Change() { tick(15); }
void frmID3V2Multi::WORS_Change() { tick(16); }
void frmID3V2Multi::WPAY_Change() { tick(17); }
void frmID3V2Multi::WPUB_Change() { tick(18); }
void frmID3V2Multi::TBPM_Change() { tick(29); }
void frmID3V2Multi::TEXT_Change() { tick(31); }
void frmID3V2Multi::TPUB_Change() { tick(32); }
void frmID3V2Multi::TENC_Change() { tick(33); }
void frmID3V2Multi::TMED_Change() { tick(11); }
void frmID3V2Multi::TMED_Click() { tick(11); }
void frmID3V2Multi::Comment_Change() { tick(37); }

// A typed character ticks the mark even when the filter refuses it. A key
// that types nothing (Backspace, Enter) leaves the mark alone: the mark of an
// empty field would otherwise remove the frame from every file.
void frmID3V2Multi::digitTick(int& keyAscii, int mark) {
  // Backspace returns before the filter, so it reaches the box unchanged and edits without
  // ticking.
  if (keyAscii == 8) return;
  const bool typed = keyAscii >= 32;
  // Worked keys: '5' (53) passes and ticks; 'a' (97) is refused as 0 yet ticks; Enter (13) becomes
  // 0 and ticks nothing.
  if (keyAscii < '0' || keyAscii > '9') keyAscii = 0;
  if (typed) tick(mark);
}
// The track and its total share mark 8, and the disc and its total share mark 9, so a key in
// either box of a pair applies both boxes.
void frmID3V2Multi::TRCK_KeyPress(int& keyAscii) { digitTick(keyAscii, 8); }
void frmID3V2Multi::TRCKTotal_KeyPress(int& keyAscii) { digitTick(keyAscii, 8); }
void frmID3V2Multi::TPOS_KeyPress(int& keyAscii) { digitTick(keyAscii, 9); }
void frmID3V2Multi::TPOSTotal_KeyPress(int& keyAscii) { digitTick(keyAscii, 9); }
void frmID3V2Multi::TYER_KeyPress(int& keyAscii) { digitTick(keyAscii, 10); }
// These four boxes only filter keys, since their textChanged handlers already tick their marks.
void frmID3V2Multi::TORY_KeyPress(int& keyAscii) { DigitKeyFilter(keyAscii); }
void frmID3V2Multi::TBPM_KeyPress(int& keyAscii) { DigitKeyFilter(keyAscii); }
void frmID3V2Multi::TDAT_KeyPress(int& keyAscii) { DigitKeyFilter(keyAscii); }
void frmID3V2Multi::TIME_KeyPress(int& keyAscii) { DigitKeyFilter(keyAscii); }
void frmID3V2Multi::TCONSingle_KeyPress(int& keyAscii) {
  // Only a key that edits the text ticks: a typed character (also one the
  // type-ahead takes), or Backspace with something in front of the caret or
  // selected. Enter, and Backspace in an empty box, change nothing.
  bool edits = keyAscii >= 32;
  if (keyAscii == 8)
    if (const QLineEdit* e = TCONSingle->lineEdit()) edits = e->hasSelectedText() || e->cursorPosition() > 0;
  // ComboTypeAhead may change the key code, so whether the key edits is decided beforehand.
  ComboTypeAhead(TCONSingle, keyAscii);
  if (edits) tick(36);
}
// The list genre box ticks nothing itself; its mark 34 is ticked when a genre is added to the
// list.
void frmID3V2Multi::TCON_KeyPress(int& keyAscii) { ComboTypeAhead(TCON, keyAscii); }

// --- Genre list -------------------------------------------------------------------
void frmID3V2Multi::btnAddGL_Click() {
  // The trimmed text is ignored when empty or already in the list (an exact, case-sensitive
  // match); after adding, the box is emptied for the next genre.
  const QString g = TrimBlanks(TCON->currentText());
  if (g.isEmpty()) return;
  for (int i = 0; i < GenreList->count(); ++i)
    if (GenreList->item(i)->text() == g) return;
  GenreList->addItem(g);
  TCON->setEditText(QString());
  tick(34);
}

void frmID3V2Multi::btnRemoveGL_Click() {
  QListWidgetItem* it = GenreList->currentItem();
  // An item can be current without being selected, as after clearSelection; only a selected
  // current item counts.
  if (!it || !it->isSelected()) return;
  delete it;
}

void frmID3V2Multi::btnStandard_Click() {
  QListWidgetItem* it = GenreList->currentItem();
  if (!it || !it->isSelected()) return;
  // The item is moved by taking it out and inserting it again at row 0; the selection is then
  // cleared.
  const QString text = it->text();
  delete it;
  if (!text.isEmpty()) GenreList->insertItem(0, text);
  GenreList->clearSelection();
}

void frmID3V2Multi::GenreList_Click() {
  // A click copies the genre into the box for editing; nothing is ticked.
  if (QListWidgetItem* it = GenreList->currentItem()) TCON->setEditText(it->text());
}

// --- Commercial URLs --------------------------------------------------------------
void frmID3V2Multi::btnAddCL_Click() {
  // Duplicates and empty text are refused as for genres; focus returns to WCOM so the next URL can
  // be typed at once.
  const QString u = TrimBlanks(WCOM->text());
  if (u.isEmpty()) return;
  for (int i = 0; i < CommInfoList->count(); ++i)
    if (CommInfoList->item(i)->text() == u) return;
  CommInfoList->addItem(u);
  WCOM->clear();
  WCOM->setFocus();
  tick(35);
}

void frmID3V2Multi::btnRemoveCL_Click() {
  QListWidgetItem* it = CommInfoList->currentItem();
  if (it && it->isSelected()) delete it;
  // The URL box is cleared even when no item was removed.
  WCOM->clear();
  WCOM->setFocus();
}

void frmID3V2Multi::CommInfoList_Click() {
  if (QListWidgetItem* it = CommInfoList->currentItem()) WCOM->setText(it->text());
}

// --- Comment list -----------------------------------------------------------------
frmCOMMEditMulti* frmID3V2Multi::loadCommentDialog() {
  if (CommentDialog) CommentDialog->Unload();  // one dialog at a time
  // The editor hides itself while the dialog is up; each way of closing the dialog shows it again.
  setVisible(false);
  CommentDialog = new frmCOMMEditMulti(this);
  return CommentDialog;
}

void frmID3V2Multi::btnAddCOMM_Click() {
  if (SelectionBatchRunning() || IsUnloaded()) return;
  loadCommentDialog()->show();
}

void frmID3V2Multi::btnEditCOMM_Click() {
  // The wrapper reads and changes the rows of COMMList directly.
  commentrows::TreeCommentList list(COMMList);
  // Rows but none selected: there is nothing to edit.
  const int i = list.SelectedRow();
  // The editor is not opened during a run or after unloading; an empty list or a list without a
  // selected row leaves nothing to edit.
  if (list.Count() == 0 || i < 0 || SelectionBatchRunning() || IsUnloaded()) return;
  const commentrows::CommentRow r = list.Row(i);
  frmCOMMEditMulti* d = loadCommentDialog();
  d->Descriptor->setText(r.descriptor);
  // The box shows every line break (stored as LF, as the box holds them).
  d->Comment->setPlainText(commentrows::CommentForEditing(r.comment).remove(QLatin1Char('\r')));
  // Records in the dialog which row it edits, so the dialog's OK changes that row rather than
  // adding a new one.
  commentrows::OpenRow(d->Opened, COMMList, i, r.language, d->Language);
  d->show();
  // The last press decides the focus: with a descriptor column 120 pixels wide, a press at x 80
  // focuses the descriptor and one at x 200 the comment.
  if (CommListClickX <= COMMList->columnWidth(0)) d->Descriptor->setFocus();
  else d->Comment->setFocus();
}

void frmID3V2Multi::COMMList_DblClick() { btnEditCOMM_Click(); }
void frmID3V2Multi::COMMList_MouseDown(float x) { CommListClickX = x; }

bool frmID3V2Multi::eventFilter(QObject* watched, QEvent* event) {
  if (COMMList && watched == COMMList->viewport() && event->type() == QEvent::MouseButtonPress)
    COMMList_MouseDown(static_cast<float>(static_cast<QMouseEvent*>(event)->position().x()));
  return BatchDialog::eventFilter(watched, event);
}

void frmID3V2Multi::btnRemoveCOMM_Click() {
  commentrows::TreeCommentList list(COMMList);
  const int i = list.SelectedRow();
  // Without a selected row nothing is removed.
  if (i >= 0) list.RemoveRow(i);
}

void frmID3V2Multi::btnCOMMStandard_Click() {
  commentrows::TreeCommentList list(COMMList);
  const int i = list.SelectedRow();
  if (i <= 0) return;  // none selected, or the top row already
  commentrows::MoveToTop(list, i);
  // The moved row is scrolled into view and selected again, so a further Move or Edit acts on it.
  if (QTreeWidgetItem* top = list.Item(0)) {
    COMMList->scrollToItem(top);
    COMMList->setCurrentItem(top);
    top->setSelected(true);
  }
}

void frmID3V2Multi::btnKill_Click() {
  if (SelectionBatchRunning() || IsUnloaded()) return;
  frmCOMMEditMulti* d = loadCommentDialog();
  // Hiding the comment box and its label puts the dialog into remove-only mode; OK is made the
  // default button so Enter confirms.
  d->Comment->hide();
  d->Label[2]->hide();
  d->btnOK->setDefault(true);
  d->show();
}

// --- OK -----------------------------------------------------------------------------
Input frmID3V2Multi::Values() const {
  Input in;
  // The marks are copied by index, so Input::mark[i] belongs to the field whose row uses Check[i].
  for (int i = 0; i < id3v2multi::kMarks; ++i) in.mark[static_cast<size_t>(i)] = Marked(Check[static_cast<size_t>(i)]);
  for (const QLineEdit* e : {TPE1, TIT2, TALB, TRCK, TRCKTotal, TPOS, TPOSTotal, TYER, Comment, Descriptor, TPE2,
                             TPE3, TPE4, TIT1, TIT3, TCOM, TOAL, TOFN, TOLY, TOPE, TORY, TOWN, TCOP, TDAT, TIME,
                             TRDA, WCOP, WOAF, WOAR, WOAS, WORS, WPAY, WPUB, TBPM, TEXT, TPUB, TENC})
    in.field.insert(e->objectName(), e->text());
  in.field.insert(QStringLiteral("TMED"), TMED->currentText());
  in.field.insert(QStringLiteral("TCONSingle"), TCONSingle->currentText());
  in.field.insert(QStringLiteral("Language"), Language->currentText());
  in.commRemAll = Marked(chkCommRemAll);
  // The genres are passed in list order, so the entry moved to the top comes first.
  for (int i = 0; i < GenreList->count(); ++i) in.genres << GenreList->item(i)->text();
  for (int i = 0; i < CommInfoList->count(); ++i) in.commInfo << CommInfoList->item(i)->text();
  commentrows::TreeCommentList list(COMMList);
  // The comment rows are passed in list order, including rows added for removal with an empty
  // comment.
  for (int i = 0; i < list.Count(); ++i) in.comments << list.Row(i);
  in.single = single_;
  in.newTagVersion = NewTagVersion();
  return in;
}

void frmID3V2Multi::btnOK_Click() {
  if (SelectionBatchRunning() || IsUnloaded()) return;
  SelectionBatchJob job;
  job.progressRows = BatchProgressRows::Selected;
  // Stores the language index before the run, so the next Form_Load selects the same language.
  job.before = [this] { languages::StoreIndex(Language->currentIndex()); };
  // The window is hidden while the run lasts: its values are taken once.
  const Input in = Values();
  job.work = [in](int, const ListItem& row, MP3& m) {
    const id3v2multi::Result r = id3v2multi::Apply(in, m);
    // A skipped file is listed as a failure with its reason and keeps its list row unchanged; any
    // other outcome refreshes the row as an ID3v2 change.
    if (r.outcome == id3v2multi::Outcome::Skipped) {
      SelectionBatchFailure(m.MP3File_FileName(), r.reason);
      return;
    }
    UpdateListRow(row, m, TagChange::ID3V2);
  };
  RunBatch(job);
}
