/*
 * Builds and runs a fixed-size modal editor for one file's ID3v2 tag: a tab strip switches between
 * five pages that share one grid cell, and rows below hold the file name, the filename-format box
 * and the action buttons. Open creates the editor, Form_Load fills the genre, language and format
 * lists and restores saved settings, then ShowV2Tag fills the fields. Previous/Next store the tag
 * before moving to another row; OK stores it; Cancel and the close box only take back removal
 * marks. Every way out goes through unload, which runs once (guarded by unloaded_), releases the
 * comment dialog, saves the window position, frees the main-window lock and ends the modal loop.
 */
#include "editors/frmID3V2.h"

#include <QPointer>

#include "widgets/ComboBoxes.h"
#include "widgets/FormatHistories.h"
#include "widgets/KeyFilters.h"
#include "widgets/OneLineRows.h"
#include "tagfields/Languages.h"
#include "editors/frmCOMMEdit.h"
#include "mainwindow/EditorSupport.h"
#include "mainwindow/MainWindowHooks.h"
#include "services/modBase.h"
#include "services/ui.h"
#include "tagmodel/MP3.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Points at the editor being built or shown. The constructor sets it, and the destructor clears it
// only while it still points at that object; Instance returns it.
frmID3V2* g_instance = nullptr;

// A namespace-scope object built at start-up that pairs the name "frmID3V2" with a lambda calling
// Open.
const FormOpenerRegistrar kOpener("frmID3V2", [] { frmID3V2::Open(); });

// Tab keys in the order of the strip.
const char* const kTabKeys[5] = {"Main", "Detail", "WWW", "Other", "Support"};

// With a buddy, the label's & mnemonic moves focus to that field; without one the label is plain
// text.
QLabel* label(const QString& text, QWidget* parent, QWidget* buddy = nullptr) {
  auto* l = new QLabel(text, parent);
  if (buddy) l->setBuddy(buddy);
  return l;
}

// Auto-default is turned off so that Enter typed in a field does not press whichever button last
// had focus. The tooltip is set only when one is given.
QPushButton* button(const char* name, const QString& caption, QWidget* parent, const QString& tip = QString()) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setAutoDefault(false);
  if (!tip.isEmpty()) b->setToolTip(tip);
  return b;
}

// All editable combo boxes go through SetupEditableCombo so they behave alike.
QComboBox* editableCombo(const char* name, QWidget* parent) {
  auto* c = new QComboBox(parent);
  c->setObjectName(QString::fromLatin1(name));
  c->setEditable(true);
  SetupEditableCombo(c);
  return c;
}

// A flat list of rows: no root decoration, one selected row at a time, and the focus frame spans
// every column.
QTreeWidget* reportList(const char* name, const QStringList& headers, QWidget* parent) {
  auto* t = new QTreeWidget(parent);
  t->setObjectName(QString::fromLatin1(name));
  t->setRootIsDecorated(false);
  t->setUniformRowHeights(true);
  t->setHeaderLabels(headers);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->setAllColumnsShowFocus(true);
  // A frame's text may be raw bytes or span lines: a taller row would hide
  // its ID and check box.
  ShowRowsOnOneLine(t);
  return t;
}

// The media choices that buildMainTab puts into TMED through AddSortedItem.
const QStringList kMediaTypes = {
    QStringLiteral("(ANA) - Other analog media"), QStringLiteral("(CD) - CD"),
    QStringLiteral("(DAT) - DAT"), QStringLiteral("(DCC) - DCC"),
    QStringLiteral("(DIG) - Other digital media"), QStringLiteral("(DVD) - DVD"),
    QStringLiteral("(LD) - LaserDisc"), QStringLiteral("(MC) - Music Cassette"),
    QStringLiteral("(MD) - MiniDisc"), QStringLiteral("(RAD) - Radio"),
    QStringLiteral("(REE) - Reel"), QStringLiteral("(TEL) - Telephone"),
    QStringLiteral("(TT) - Turntable Records"), QStringLiteral("(TV) - Television"),
    QStringLiteral("(VID) - Video"), QStringLiteral("< undefined >")};

}  // namespace

// Returns nullptr when no editor exists.
frmID3V2* frmID3V2::Instance() { return g_instance; }

// g_instance is set before any widget is built. buildWindow must run before setupKeyFilters,
// because the filters capture field pointers that are still null until the pages exist.
frmID3V2::frmID3V2(QWidget* parent) : QDialog(parent) {
  g_instance = this;
  setObjectName(QStringLiteral("frmID3V2"));
  setWindowTitle(QStringLiteral("ID3 Version 2"));
  // Keeps the title bar and close box and drops the minimize, maximize and context-help buttons.
  setWindowFlags((windowFlags() | Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint |
                  Qt::WindowTitleHint) &
                 ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint));
  buildWindow();
  setupKeyFilters();
}

// A comment dialog that is still open is detached before it is deleted, so it is not left holding
// this editor. g_instance is cleared only if it still names this object.
frmID3V2::~frmID3V2() {
  if (commentDialog_) {
    commentDialog_->DetachEditor();
    delete commentDialog_;
  }
  if (g_instance == this) g_instance = nullptr;
}

// The QPointer turns null if the editor is destroyed during Form_Load or the modal run. The modal
// run is skipped when Form_Load already unloaded the editor, and deleting a null pointer does
// nothing.
void frmID3V2::Open() {
  // The main window may go while the editor waits (its close box is within
  // reach while the editor hides for the comment dialog): it takes the
  // editor with it.
  QPointer<frmID3V2> f = new frmID3V2(MainWindowForEditors());
  f->Form_Load();
  if (f && !f->unloaded_) RunWindowModal(f);
  delete f.data();
}

// Only the object name is set; the caller places the box and connects it.
QLineEdit* frmID3V2::lineEdit(const char* name, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  return e;
}

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

void frmID3V2::buildWindow() {
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(6, 6, 6, 6);
  top->setSpacing(4);

  // Each tab's data holds a fixed key from kTabKeys. ID3V2_Click and focusFirstField choose a page
  // by this key, so captions can change without breaking them.
  ID3V2 = new QTabBar(this);
  ID3V2->setObjectName(QStringLiteral("ID3V2"));
  const QString captions[5] = {QStringLiteral("&Main Entries"), QStringLiteral("&Detailed Information"),
                               QStringLiteral("Date and &WWW"), QStringLiteral("&Other"),
                               QStringLiteral("Not &supported")};
  for (int i = 0; i < 5; ++i) {
    ID3V2->addTab(captions[i]);
    ID3V2->setTabData(i, QString::fromLatin1(kTabKeys[i]));
  }
  top->addWidget(ID3V2);

  // The five containers lie on top of each other; the strip shows one.
  auto* pages = new QWidget(this);
  // All five pages sit in cell (0,0) of one grid. Only Main starts visible, and ID3V2_Click later
  // shows exactly one page at a time.
  auto* stack = new QGridLayout(pages);
  stack->setContentsMargins(0, 0, 0, 0);
  Main = buildMainTab();
  Detail = buildDetailTab();
  Web = buildWebTab();
  Other = buildOtherTab();
  Support = buildSupportTab();
  for (QWidget* w : {Main, Detail, Web, Other, Support}) {
    w->setParent(pages);
    stack->addWidget(w, 0, 0);
    w->setVisible(w == Main);
  }
  top->addWidget(pages, 1);

  auto* fileRow = new QHBoxLayout;
  SelectedFile = lineEdit("SelectedFile", this);
  SelectedFile->setReadOnly(true);
  {
    // The read-only box takes the button colour as its background, so it looks different from the
    // editable fields while its text can still be selected.
    QPalette p = SelectedFile->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Button));
    SelectedFile->setPalette(p);
  }
  fileRow->addWidget(label(QStringLiteral("Selected file:"), this, SelectedFile));
  fileRow->addWidget(SelectedFile, 1);
  top->addLayout(fileRow);

  top->addWidget(label(QStringLiteral("Get entries from filename (parameters see filename to tag functions):"), this));
  auto* formatRow = new QHBoxLayout;
  Format = editableCombo("Format", this);
  btnGet = button("btnGet", QStringLiteral("&Get"), this);
  formatRow->addWidget(Format, 1);
  formatRow->addWidget(btnGet);
  top->addLayout(formatRow);

  auto* buttons = new QHBoxLayout;
  btnImport = button("btnImport", QStringLiteral("&Import ID3V1"), this);
  btnExport = button("btnExport", QStringLiteral("&Export to ID3V1"), this);
  btnBack = button("btnBack", QStringLiteral("Prev. MP3 (Strg + B)"), this);
  btnNext = button("btnNext", QStringLiteral("Next MP3 (Strg + N)"), this);
  btnOK = button("btnOK", QStringLiteral("OK"), this);
  btnCancel = button("btnCancel", QStringLiteral("Cancel"), this);
  for (QPushButton* b : {btnImport, btnExport, btnBack, btnNext}) buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);

  // A click on a tab sets it current at once. The index is negative when the click misses every
  // tab, and that case is ignored.
  connect(ID3V2, &QTabBar::tabBarClicked, this, [this](int i) {
    if (i >= 0) ID3V2->setCurrentIndex(i);
  });
  // Every change of the current tab, by mouse or by keyboard, swaps the visible page.
  connect(ID3V2, &QTabBar::currentChanged, this, [this](int) { ID3V2_Click(); });
  connect(btnGet, &QPushButton::clicked, this, [this] { btnGet_Click(); });
  connect(btnImport, &QPushButton::clicked, this, [this] { btnImport_Click(); });
  connect(btnExport, &QPushButton::clicked, this, [this] { btnExport_Click(); });
  connect(btnBack, &QPushButton::clicked, this, [this] { btnBack_Click(); });
  connect(btnNext, &QPushButton::clicked, this, [this] { btnNext_Click(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOK_Click(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancel_Click(); });
  // The nine copy buttons were created in buildMainTab, which ran above, so the array is filled by
  // now. Each lambda captures its own index by value.
  for (int i = 0; i < 9; ++i)
    connect(ID3V1[static_cast<size_t>(i)], &QPushButton::clicked, this, [this, i] { ID3V1_Click(i); });

  // 10545 x 8220 twips.
  setFixedSize(10545 / kTwipsPerPixel, 8220 / kTwipsPerPixel);
}

// Creates the nine "<- ID3V1" buttons first; the field rows and panels below place them. They all
// share one object name and are told apart by their "Index" property and the index bound in
// buildWindow. Slots 0–4 sit in the field rows, 5 by the genre list, 6 under the comment list, and
// 7 and 8 on the single panel.
QWidget* frmID3V2::buildMainTab() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("Main"));
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(4);
  for (int i = 0; i < 9; ++i) {
    ID3V1[static_cast<size_t>(i)] = button("ID3V1", QStringLiteral("<- ID3V1"), page);
    ID3V1[static_cast<size_t>(i)]->setProperty("Index", i);
  }

  // Main fields.
  MainFieldsPanel = new QWidget(page);
  MainFieldsPanel->setObjectName(QStringLiteral("MainFieldsPanel"));
  auto* g = new QGridLayout(MainFieldsPanel);
  g->setContentsMargins(0, 0, 0, 0);
  g->setVerticalSpacing(2);
  TPE1 = lineEdit("TPE1", MainFieldsPanel);
  TIT2 = lineEdit("TIT2", MainFieldsPanel);
  TALB = lineEdit("TALB", MainFieldsPanel);
  TRCK = lineEdit("TRCK", MainFieldsPanel);
  TRCKTotal = lineEdit("TRCKTotal", MainFieldsPanel);
  TPOS = lineEdit("TPOS", MainFieldsPanel);
  TPOSTotal = lineEdit("TPOSTotal", MainFieldsPanel);
  TYER = lineEdit("TYER", MainFieldsPanel);
  TMED = editableCombo("TMED", MainFieldsPanel);
  // AddSortedItem places each media entry in sorted order rather than in the order of kMediaTypes.
  for (const QString& m : kMediaTypes) AddSortedItem(TMED, m);
  // Columns: label, box, "of", total, copy button, label, box, copy button.
  g->addWidget(label(QStringLiteral("(Lead) &Artist"), MainFieldsPanel, TPE1), 0, 0);
  g->addWidget(TPE1, 0, 1, 1, 6);
  g->addWidget(ID3V1[0], 0, 7);
  g->addWidget(label(QStringLiteral("Title"), MainFieldsPanel, TIT2), 1, 0);
  g->addWidget(TIT2, 1, 1, 1, 6);
  g->addWidget(ID3V1[1], 1, 7);
  g->addWidget(label(QStringLiteral("Album"), MainFieldsPanel, TALB), 2, 0);
  g->addWidget(TALB, 2, 1, 1, 6);
  g->addWidget(ID3V1[2], 2, 7);
  g->addWidget(label(QStringLiteral("Track"), MainFieldsPanel, TRCK), 3, 0);
  g->addWidget(TRCK, 3, 1);
  g->addWidget(label(QStringLiteral("of"), MainFieldsPanel, TRCKTotal), 3, 2);
  g->addWidget(TRCKTotal, 3, 3);
  g->addWidget(ID3V1[3], 3, 4);
  g->addWidget(label(QStringLiteral("Year"), MainFieldsPanel, TYER), 3, 5);
  g->addWidget(TYER, 3, 6);
  g->addWidget(ID3V1[4], 3, 7);
  g->addWidget(label(QStringLiteral("Position in Media-Set"), MainFieldsPanel, TPOS), 4, 0);
  g->addWidget(TPOS, 4, 1);
  g->addWidget(label(QStringLiteral("of"), MainFieldsPanel, TPOSTotal), 4, 2);
  g->addWidget(TPOSTotal, 4, 3);
  g->addWidget(label(QStringLiteral("Media Type "), MainFieldsPanel, TMED), 4, 5);
  g->addWidget(TMED, 4, 6);
  // Only the text columns stretch: the artist, title and album boxes span columns 1–6, while the
  // track and position boxes share column widths with their totals.
  g->setColumnStretch(1, 1);
  g->setColumnStretch(3, 1);
  g->setColumnStretch(6, 2);
  v->addWidget(MainFieldsPanel);

  // The genre list panel and the single panel share one place.
  auto* middle = new QWidget(page);
  auto* mg = new QGridLayout(middle);
  mg->setContentsMargins(0, 0, 0, 0);

  GenreListPanel = new QWidget(middle);
  GenreListPanel->setObjectName(QStringLiteral("GenreListPanel"));
  auto* gl = new QGridLayout(GenreListPanel);
  gl->setContentsMargins(0, 0, 0, 0);
  gl->setVerticalSpacing(2);
  TCON = editableCombo("TCON", GenreListPanel);
  GenreList = new QListWidget(GenreListPanel);
  GenreList->setObjectName(QStringLiteral("GenreList"));
  btnAddGL = button("btnAddGL", QString(), GenreListPanel, QStringLiteral("Add to list"));
  btnAddGL->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
  btnRemoveGL = button("btnRemoveGL", QString(), GenreListPanel, QStringLiteral("Remove from list"));
  btnRemoveGL->setIcon(style()->standardIcon(QStyle::SP_DialogDiscardButton));
  btnStandard = button("btnStandard", QStringLiteral("Move entry to top"), GenreListPanel);
  gl->addWidget(label(QStringLiteral("Genre"), GenreListPanel, TCON), 0, 0);
  gl->addWidget(TCON, 0, 1);
  gl->addWidget(btnAddGL, 0, 2);
  gl->addWidget(btnRemoveGL, 0, 3);
  gl->addWidget(ID3V1[5], 0, 4);
  gl->addWidget(GenreList, 1, 1, 2, 1);
  gl->addWidget(btnStandard, 1, 2, 1, 3);
  auto* note = new QLabel(QStringLiteral("Note: Many MP3-programs only show the first genre of the list, so move "
                                         "the important one to the top of the list."),
                          GenreListPanel);
  note->setWordWrap(true);
  gl->addWidget(note, 2, 2, 1, 3);
  // Caps the genre list's height so that the comment list below keeps most of the page.
  GenreList->setMaximumHeight(70);
  mg->addWidget(GenreListPanel, 0, 0);

  SinglePanel = new QWidget(middle);
  SinglePanel->setObjectName(QStringLiteral("SinglePanel"));
  auto* sp = new QGridLayout(SinglePanel);
  sp->setContentsMargins(0, 0, 0, 0);
  TCONSingle = editableCombo("TCONSingle", SinglePanel);
  Comment = lineEdit("Comment", SinglePanel);
  Descriptor = lineEdit("Descriptor", SinglePanel);
  Language = new QComboBox(SinglePanel);
  Language->setObjectName(QStringLiteral("Language"));
  Language->addItems(languages::Entries());
  // The language box starts with nothing selected; Form_Load later selects the stored language
  // when there is one.
  Language->setCurrentIndex(-1);
  sp->addWidget(label(QStringLiteral("Genre"), SinglePanel, TCONSingle), 0, 0);
  sp->addWidget(TCONSingle, 0, 1, 1, 3);
  sp->addWidget(ID3V1[7], 0, 4);
  sp->addWidget(label(QStringLiteral("Comment"), SinglePanel, Comment), 1, 0);
  sp->addWidget(Comment, 1, 1, 1, 3);
  sp->addWidget(ID3V1[8], 1, 4);
  sp->addWidget(label(QStringLiteral("Comm. - Descr."), SinglePanel, Descriptor), 2, 0);
  sp->addWidget(Descriptor, 2, 1);
  sp->setColumnStretch(1, 1);
  sp->setColumnStretch(3, 1);
  sp->addWidget(label(QStringLiteral("Comm. - Lang."), SinglePanel, Language), 2, 2);
  sp->addWidget(Language, 2, 3);
  sp->setRowStretch(3, 1);
  SinglePanel->setVisible(false);
  mg->addWidget(SinglePanel, 0, 0);
  v->addWidget(middle);

  // Comment list.
  CommentListPanel = new QWidget(page);
  CommentListPanel->setObjectName(QStringLiteral("CommentListPanel"));
  auto* cl = new QGridLayout(CommentListPanel);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setVerticalSpacing(2);
  COMMList = reportList("COMMList", {QStringLiteral("Descriptor"), QStringLiteral("Language"),
                                     QStringLiteral("Comment")}, CommentListPanel);
  // Widths given in twips are turned into pixels with kTwipsPerPixel, as for the window size.
  COMMList->setColumnWidth(0, 1500 / kTwipsPerPixel);
  COMMList->setColumnWidth(1, 900 / kTwipsPerPixel);
  btnAddCOMM = button("btnAddCOMM", QStringLiteral("Add Comment"), CommentListPanel, QStringLiteral("Add to list"));
  btnEditCOMM = button("btnEditCOMM", QStringLiteral("Edit Comment"), CommentListPanel, QStringLiteral("Add to list"));
  btnRemoveCOMM =
      button("btnRemoveCOMM", QStringLiteral("Remove Comment"), CommentListPanel, QStringLiteral("Remove from list"));
  btnCOMMStandard = button("btnCOMMStandard", QStringLiteral("Move entry to top"), CommentListPanel);
  cl->addWidget(label(QStringLiteral("Comments:"), CommentListPanel, COMMList), 0, 0);
  cl->addWidget(COMMList, 1, 0, 5, 1);
  cl->addWidget(btnAddCOMM, 1, 1);
  cl->addWidget(btnEditCOMM, 2, 1);
  cl->addWidget(btnRemoveCOMM, 3, 1);
  cl->addWidget(btnCOMMStandard, 4, 1);
  cl->addWidget(ID3V1[6], 5, 1);
  cl->setRowStretch(5, 1);
  cl->setAlignment(ID3V1[6], Qt::AlignTop);
  // The comment list panel takes any height left over on the page.
  v->addWidget(CommentListPanel, 1);

  // Tab in reading order: each field, then what stands right of it (its copy
  // button; the genre box's add and remove buttons); row by row, panel by panel.
  auto copyButton = [this](int i) -> QWidget* { return ID3V1[static_cast<size_t>(i)]; };
  // The chain lists the widgets of both the genre-list panel and the single panel, so hidden
  // widgets are part of it.
  SetTabChain({TPE1, copyButton(0), TIT2, copyButton(1), TALB, copyButton(2), TRCK, TRCKTotal, copyButton(3), TYER,
               copyButton(4), TPOS, TPOSTotal, TMED, TCON, btnAddGL, btnRemoveGL, copyButton(5), GenreList,
               btnStandard, TCONSingle, copyButton(7), Comment, copyButton(8), Descriptor, Language, COMMList,
               btnAddCOMM, btnEditCOMM, btnRemoveCOMM, btnCOMMStandard, copyButton(6)});

  connect(btnAddGL, &QPushButton::clicked, this, [this] { btnAddGL_Click(); });
  connect(btnRemoveGL, &QPushButton::clicked, this, [this] { btnRemoveGL_Click(); });
  connect(btnStandard, &QPushButton::clicked, this, [this] { btnStandard_Click(); });
  connect(GenreList, &QListWidget::itemClicked, this, [this] { GenreList_Click(); });
  connect(btnAddCOMM, &QPushButton::clicked, this, [this] { btnAddCOMM_Click(); });
  connect(btnEditCOMM, &QPushButton::clicked, this, [this] { btnEditCOMM_Click(); });
  connect(btnRemoveCOMM, &QPushButton::clicked, this, [this] { btnRemoveCOMM_Click(); });
  connect(btnCOMMStandard, &QPushButton::clicked, this, [this] { btnCOMMStandard_Click(); });
  connect(COMMList, &QTreeWidget::itemDoubleClicked, this, [this] { COMMList_DblClick(); });
  // A press on the list's viewport reaches eventFilter before the list handles it, so
  // COMMList_MouseDown receives the click position before the list's own click handling runs.
  COMMList->viewport()->installEventFilter(this);
  return page;
}

QWidget* frmID3V2::buildDetailTab() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("Detail"));
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(0, 0, 0, 0);
  // Each call builds one grid panel with one labelled row per entry: it writes the new line edit
  // through the member pointer and makes it the label's buddy. The first call below, for example,
  // fills rows 0–2 with TPE2, TPE3 and TPE4.
  auto panel = [&](std::initializer_list<std::pair<QLineEdit**, std::pair<const char*, const char*>>> fields) {
    auto* w = new QWidget(page);
    auto* g = new QGridLayout(w);
    g->setContentsMargins(0, 2, 0, 2);
    g->setVerticalSpacing(2);
    int r = 0;
    for (const auto& [member, names] : fields) {
      *member = lineEdit(names.first, w);
      g->addWidget(label(QString::fromLatin1(names.second), w, *member), r, 0);
      g->addWidget(*member, r, 1);
      ++r;
    }
    v->addWidget(w);
  };
  panel({{&TPE2, {"TPE2", "Band / Orchestra"}},
         {&TPE3, {"TPE3", "Conductor"}},
         {&TPE4, {"TPE4", "Modified / Remixed by"}}});
  panel({{&TIT1, {"TIT1", "Content Group"}}, {&TIT3, {"TIT3", "Subtitle"}}});
  panel({{&TCOM, {"TCOM", "Composer"}},
         {&TOAL, {"TOAL", "Original album title"}},
         {&TOFN, {"TOFN", "Original filename"}},
         {&TOLY, {"TOLY", "Original lyricist writer"}},
         {&TOPE, {"TOPE", "Original artist"}},
         {&TORY, {"TORY", "Original release year"}},
         {&TOWN, {"TOWN", "Original owner"}},
         {&TCOP, {"TCOP", "Copyright message"}}});
  // The stretch pushes the three panels to the top of the page.
  v->addStretch(1);
  return page;
}

QWidget* frmID3V2::buildWebTab() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("Web"));
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(0, 0, 0, 0);

  auto* dates = new QWidget(page);
  auto* dg = new QGridLayout(dates);
  dg->setContentsMargins(0, 2, 0, 2);
  dg->setVerticalSpacing(2);
  TDAT = lineEdit("TDAT", dates);
  TIME = lineEdit("TIME", dates);
  TRDA = lineEdit("TRDA", dates);
  dg->addWidget(label(QStringLiteral("Date (DDMM)"), dates, TDAT), 0, 0);
  dg->addWidget(TDAT, 0, 1);
  // These notes only inform the user; nothing in this file checks the version they name.
  dg->addWidget(label(QStringLiteral("Works in Ver. 2.4 only, if a year is entered"), dates), 0, 2);
  dg->addWidget(label(QStringLiteral("Time (HHMM)"), dates, TIME), 1, 0);
  dg->addWidget(TIME, 1, 1);
  dg->addWidget(label(QStringLiteral("Works in Ver. 2.4 only, if a year and a date is entered"), dates), 1, 2);
  dg->addWidget(label(QStringLiteral("Recording dates"), dates, TRDA), 2, 0);
  dg->addWidget(TRDA, 2, 1);
  dg->addWidget(label(QStringLiteral("Works in Ver. 2.3 only"), dates), 2, 2);
  v->addWidget(dates);

  auto* urls = new QWidget(page);
  auto* ug = new QGridLayout(urls);
  ug->setContentsMargins(0, 2, 0, 2);
  ug->setVerticalSpacing(2);
  // Rows 0–6 hold these URL boxes. r then reaches 7, so WCOM with its two buttons takes row 7 and
  // the commercial-URL list takes row 8.
  const std::pair<QLineEdit**, std::pair<const char*, const char*>> fields[] = {
      {&WCOP, {"WCOP", "Copyright information URL"}},
      {&WOAF, {"WOAF", "Official audio file URL"}},
      {&WOAR, {"WOAR", "Official artist URL"}},
      {&WOAS, {"WOAS", "Official audio source URL"}},
      {&WORS, {"WORS", "Official internet radio station URL"}},
      {&WPAY, {"WPAY", "Official payment URL"}},
      {&WPUB, {"WPUB", "Official publisher URL"}}};
  int r = 0;
  for (const auto& [member, names] : fields) {
    *member = lineEdit(names.first, urls);
    ug->addWidget(label(QString::fromLatin1(names.second), urls, *member), r, 0);
    // Each URL box spans columns 1–3, so it ends where the Remove button in WCOM's row ends.
    ug->addWidget(*member, r, 1, 1, 3);
    ++r;
  }
  WCOM = lineEdit("WCOM", urls);
  btnAddCL = button("btnAddCL", QStringLiteral("   Add"), urls, QStringLiteral("Add to list"));
  btnRemoveCL = button("btnRemoveCL", QStringLiteral("Remove"), urls, QStringLiteral("Remove from list"));
  CommInfoList = new QListWidget(urls);
  CommInfoList->setObjectName(QStringLiteral("CommInfoList"));
  CommInfoList->setMaximumHeight(60);
  ug->addWidget(label(QStringLiteral("Commercial information URL"), urls, WCOM), r, 0);
  ug->addWidget(WCOM, r, 1);
  ug->addWidget(btnAddCL, r, 2);
  ug->addWidget(btnRemoveCL, r, 3);
  ug->addWidget(CommInfoList, r + 1, 1, 1, 3);
  v->addWidget(urls);
  v->addStretch(1);

  connect(btnAddCL, &QPushButton::clicked, this, [this] { btnAddCL_Click(); });
  connect(btnRemoveCL, &QPushButton::clicked, this, [this] { btnRemoveCL_Click(); });
  connect(CommInfoList, &QListWidget::itemClicked, this, [this] { CommInfoList_Click(); });
  return page;
}

QWidget* frmID3V2::buildOtherTab() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("Other"));
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(0, 0, 0, 0);
  auto* top = new QWidget(page);
  auto* g = new QGridLayout(top);
  g->setContentsMargins(0, 2, 0, 2);
  g->setVerticalSpacing(2);
  // The same label-and-box rows as the URL block, one per entry, starting at row 0.
  const std::pair<QLineEdit**, std::pair<const char*, const char*>> fields[] = {
      {&TBPM, {"TBPM", "BPM"}},
      {&TEXT, {"TEXT", "Lyricist / Text writer"}},
      {&TPUB, {"TPUB", "Publisher"}},
      {&TENC, {"TENC", "Encoded by"}}};
  int r = 0;
  for (const auto& [member, names] : fields) {
    *member = lineEdit(names.first, top);
    g->addWidget(label(QString::fromLatin1(names.second), top, *member), r, 0);
    g->addWidget(*member, r, 1);
    ++r;
  }
  v->addWidget(top);
  // The ratings list only gets a column width here; this file connects none of its signals.
  POPMList = reportList("POPMList", {QStringLiteral("User (email)"), QStringLiteral("Rating"),
                                     QStringLiteral("Counter")}, page);
  POPMList->setColumnWidth(0, 3000 / kTwipsPerPixel);
  v->addWidget(label(QStringLiteral("Personal Ratings (remove only):"), page, POPMList));
  v->addWidget(POPMList, 1);
  return page;
}

QWidget* frmID3V2::buildSupportTab() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("Support"));
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(0, 0, 0, 0);
  // Shows frames the editor does not handle, with their ID and content.
  SupportList = reportList("SupportList", {QStringLiteral("Frame-ID"), QStringLiteral("Content")}, page);
  SupportList->setColumnWidth(0, 1200 / kTwipsPerPixel);
  v->addWidget(label(QStringLiteral("Not supported frames (remove only):"), page, SupportList));
  v->addWidget(SupportList, 1);
  return page;
}

// Digits (and lengths) are limited as the user types; text set by the program
// is never cut.
void frmID3V2::setupKeyFilters() {
  // After DigitKeyFilter, a key that is still non-zero and not 8 is blocked when the text, minus
  // the selection the key would replace, already has maxLen characters. With "1999" in TYER and
  // nothing selected, 4 − 0 ≥ 4 blocks the key; with "99" selected, 4 − 2 = 2 lets it through. A
  // maxLen of 0 means no length limit.
  auto digits = [this](QLineEdit* box, bool slash, int maxLen) {
    InstallKeyPress(box, [box, slash, maxLen](int& key) {
      DigitKeyFilter(key, slash);
      if (key != 0 && key != 8 && maxLen > 0 && box->text().size() - box->selectedText().size() >= maxLen)
        key = 0;
    });
  };
  // Only the media-set position box is given true for the slash flag; its total and the track
  // boxes get false.
  digits(TPOS, true, 0);
  for (QLineEdit* b : {TPOSTotal, TRCK, TRCKTotal, TBPM}) digits(b, false, 0);
  // Year, original year, date and time are each limited to four characters.
  for (QLineEdit* b : {TYER, TORY, TDAT, TIME}) digits(b, false, 4);
  // Both genre boxes get type-ahead from ComboTypeAhead on each key press.
  for (QComboBox* c : {TCON, TCONSingle}) InstallKeyPress(c, [c](int& key) { ComboTypeAhead(c, key); });

  // Ctrl+B and Ctrl+N step wherever the focus is.
  AddWindowKey(this, QKeyCombination(Qt::ControlModifier, Qt::Key_B), [this] {
    if (!unloaded_) btnBack_Click();
  });
  AddWindowKey(this, QKeyCombination(Qt::ControlModifier, Qt::Key_N), [this] {
    if (!unloaded_) btnNext_Click();
  });
}

// Changes the press position from pixels to twips before calling COMMList_MouseDown, and always
// passes the event on so the list still handles the press.
bool frmID3V2::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && COMMList && watched == COMMList->viewport()) {
    const auto* me = static_cast<QMouseEvent*>(event);
    COMMList_MouseDown(me->position().x() * kTwipsPerPixel);
  }
  return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Loading, tabs, Cancel, unloading
// ---------------------------------------------------------------------------

void frmID3V2::Form_Load() {
  // Each start-up step has its own try block, so one that throws leaves the others to run and the
  // editor still opens.
  try {
    SetOwnerForm(this, MainWindowForEditors());
  } catch (...) {
  }
  try {
    lock_ = std::make_unique<MainWindowLock>();
  } catch (...) {
  }
  try {
    iniFile_ = ProgramIniFile();
  } catch (...) {
  }
  try {
    // When OwnGenreOnly reads exactly "1", both genre boxes start empty; otherwise they get the v2
    // genre list. In both cases the edit text is then blanked so no genre appears chosen.
    if (ReadSetting(QStringLiteral("Settings\\OwnGenreOnly"), QString()) == QLatin1String("1")) {
      TCON->clear();
      TCONSingle->clear();
    } else {
      FillV2GenreList(TCON);
      FillV2GenreList(TCONSingle);
    }
    TCON->setEditText(QString());
    TCONSingle->setEditText(QString());
  } catch (...) {
  }
  try {
    bool ok = false;
    // Selects the stored language only when StoredIndex reports success; otherwise nothing is
    // selected.
    const int i = languages::StoredIndex(&ok);
    Language->setCurrentIndex(ok ? i : -1);
  } catch (...) {
  }
  try {
    LoadFormatList(QString::fromLatin1(kHistFNameToTAG2), Format);
    // Loads the format history into the box, then sets its text from ReadCurrentFormat, passing
    // the box's current text along.
    Format->setEditText(ReadCurrentFormat(QString::fromLatin1(kHistFNameToTAG2), Format->currentText()));
  } catch (...) {
  }
  try {
    // The user's own genres are loaded after the standard list has been filled or cleared.
    LoadOwnGenres(TCON, TCONSingle);
  } catch (...) {
  }
  // With SingleCOMMSetting set, the single genre/comment panel replaces both the genre list and
  // the comment list.
  if (SingleCOMMSetting) {
    SinglePanel->setVisible(true);
    GenreListPanel->setVisible(false);
    CommentListPanel->setVisible(false);
  }
  try {
    LoadFormPos(this);
  } catch (...) {
  }
  // The click state is reset before ShowV2Tag, which comes last because it fills lists and panels
  // that must exist by then.
  CommentRemoved = false;
  CommListClickX = 0;
  ShowV2Tag();
}

// Hides every page, then shows the one that matches the current tab's key; an unknown key leaves
// every page hidden.
void frmID3V2::ID3V2_Click() {
  for (QWidget* w : {Main, Web, Detail, Other, Support}) w->setVisible(false);
  const QString key = ID3V2->tabData(ID3V2->currentIndex()).toString();
  if (key == QLatin1String("Main")) Main->setVisible(true);
  else if (key == QLatin1String("WWW")) Web->setVisible(true);
  else if (key == QLatin1String("Detail")) Detail->setVisible(true);
  else if (key == QLatin1String("Other")) Other->setVisible(true);
  else if (key == QLatin1String("Support")) Support->setVisible(true);
}

// Removal marks set by the comment and URL lists sit on the frames at once;
// Cancel (and the close box) takes them back.
void frmID3V2::clearRemovalMarks() {
  // Frames are counted from 1 to Count(). Only COMM and WCOM frames get Remove(false), and a frame
  // that throws is skipped without stopping the loop.
  MP3* m = currentFile();
  if (!m) return;
  for (int i = 1; i <= m->V2Tag.Count(); ++i) {
    try {
      V2Frame& f = m->V2Tag.Item(i);
      const std::string id = f.FrameHeader_FrameID();
      if (id == "COMM" || id == "WCOM") f.Remove(false);
    } catch (...) {
    }
  }
}

// Cancel stores nothing: it takes back the removal marks, forgets that a comment was removed, and
// closes.
void frmID3V2::btnCancel_Click() {
  clearRemovalMarks();
  CommentRemoved = false;
  unload();
}

// Once unloaded_ is set, a later close event is accepted without running Cancel again.
void frmID3V2::closeEvent(QCloseEvent* event) {
  // The close box acts as Cancel.
  if (!unloaded_) btnCancel_Click();
  event->accept();
}

// While the editor is open, Accepted closes without taking back removal marks and any other result
// acts as Cancel. In both cases unload ends the dialog itself with a direct QDialog::done call, so
// this override returns early. Later calls go to QDialog::done.
void frmID3V2::done(int r) {
  // Escape and the close box arrive here: both act as Cancel.
  if (!unloaded_) {
    if (r == QDialog::Accepted) unload();
    else btnCancel_Click();
    return;
  }
  QDialog::done(r);
}

// Saves the window position, then releases the main-window lock that Form_Load took.
void frmID3V2::Form_Unload() {
  try {
    SaveFormPos(this);
  } catch (...) {
  }
  lock_.reset();
}

// Runs at most once. An open comment dialog is detached, closed and queued for deletion, and the
// pointer is cleared so the destructor does not delete it again. unloaded_ is set before
// Form_Unload and the base done, so closeEvent, done and the window keys see the editor as closed
// from then on.
void frmID3V2::unload() {
  if (unloaded_) return;
  if (commentDialog_) {
    commentDialog_->DetachEditor();
    commentDialog_->close();
    commentDialog_->deleteLater();
    commentDialog_ = nullptr;
  }
  unloaded_ = true;
  Form_Unload();
  QDialog::done(QDialog::Rejected);
}

// ---------------------------------------------------------------------------
// Stepping and OK
// ---------------------------------------------------------------------------

void frmID3V2::btnBack_Click() { step(-1); }
void frmID3V2::btnNext_Click() { step(1); }

// The row index is 1-based: Back stops at row 1, and Next needs 1 ≤ p < Count. With 10 rows, Next
// does nothing at row 10 and Back does nothing at row 1. The tag is stored before the move; if the
// move fails, the fields keep showing the stored file.
void frmID3V2::step(int direction) {
  ListView* list = MainFileList();
  if (!list) return;
  const int p = CurrentRow().Index();
  if (direction < 0 && p <= 1) return;
  if (direction > 0 && (p < 1 || p >= list->Count())) return;
  StoreV2Tag();
  // The fields are cleared before ShowV2Tag, so no value from the previous file stays behind in a
  // field the new tag leaves empty.
  if (!StepCurrentRow(direction).IsValid()) return;
  ClearV2Fields();
  ShowV2Tag();
  focusFirstField();
}

// Focuses the first field of the visible page; with an unknown key the focus stays where it was.
void frmID3V2::focusFirstField() {
  const QString key = ID3V2->tabData(ID3V2->currentIndex()).toString();
  QWidget* w = nullptr;
  if (key == QLatin1String("Main")) w = TPE1;
  else if (key == QLatin1String("WWW")) w = TDAT;
  else if (key == QLatin1String("Detail")) w = TPE2;
  else if (key == QLatin1String("Other")) w = TBPM;
  else if (key == QLatin1String("Support")) w = SupportList;
  if (w) w->setFocus();
}

// The chosen language is stored first, then the tag. Removal marks are not taken back, so removals
// made in the lists stay.
void frmID3V2::btnOK_Click() {
  languages::StoreIndex(Language->currentIndex());
  StoreV2Tag();
  unload();
}
