/*
 * Builds the Transfer/Convert dialog, restores its choices from stored settings and, on OK, runs
 * one selection batch over the chosen files. The direction number 1 to 4 ties the parts together.
 * Direction() reads it from the radio buttons, Form_Load's switch restores it, saveSettings stores
 * it, and the job's filter and work lambdas choose their branch by it. Field choices reach the job
 * only as a TransferOptions copy taken when OK is pressed, and the settings are written back in
 * the job's after step.
 */
#include "batch/frmTransfer.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "mainwindow/ListRows.h"
#include "mainwindow/MainWindowHooks.h"
#include "platform/paths.h"
#include "services/clsRegistry.h"
#include "services/modBase.h"
#include "services/ui.h"

namespace {

// Prefixes the value name with "Settings\", so "TransferArtist" becomes the path
// "Settings\TransferArtist".
QString Setting(const char* name) { return SettingPath(QStringLiteral("Settings\\") + QLatin1String(name)); }

// A stored number, or -1 when it is missing or unreadable.
int StoredNumber(const char* name) {
  // Blanks are trimmed before parsing, so " 1 " reads as 1; an empty or non-numeric text fails
  // toInt and gives -1. Callers treat any negative value as missing.
  bool ok = false;
  const int v = TrimBlanks(clsRegistry::GetOr(Setting(name), QString())).toInt(&ok);
  return ok ? v : -1;
}

// Static initialization registers a lambda under the name "frmTransfer" that opens this window.
const FormOpenerRegistrar opener("frmTransfer", [] { frmTransfer::Open(); });

}  // namespace

frmTransfer::frmTransfer(QWidget* parent) : BatchDialog(parent) {
  setObjectName(QStringLiteral("frmTransfer"));
  setWindowTitle(QStringLiteral("Transfer/Convert ID3-Tags"));
  Frame[0] = Named(new QGroupBox(QStringLiteral(" Transfer/Convert direction "), this), "Frame0");
  opt12 = Named(new QRadioButton(QStringLiteral("Transfer ID3V1 to ID3V2"), Frame[0]), "opt12");
  opt21 = Named(new QRadioButton(QStringLiteral("Transfer ID3V2 to ID3V1"), Frame[0]), "opt21");
  optConvert34 = Named(new QRadioButton(QStringLiteral("Convert V2.3 to V2.4"), Frame[0]), "optConvert34");
  optConvert43 = Named(new QRadioButton(QStringLiteral("Convert V2.4 to V2.3"), Frame[0]), "optConvert43");
  auto* l0 = new QGridLayout(Frame[0]);
  l0->addWidget(opt12, 0, 0);
  l0->addWidget(opt21, 0, 1);
  l0->addWidget(optConvert34, 1, 0);
  l0->addWidget(optConvert43, 1, 1);
  // opt12 is checked before the toggled connections exist, so no handler runs here. Form_Load
  // calls opt12_Click itself for that case.
  opt12->setChecked(true);

  Frame[1] = Named(new QGroupBox(QStringLiteral(" Frames to transfer "), this), "Frame1");
  chkArtist = Named(new QCheckBox(QStringLiteral("Artist"), Frame[1]), "chkArtist");
  chkTitle = Named(new QCheckBox(QStringLiteral("Title"), Frame[1]), "chkTitle");
  chkAlbum = Named(new QCheckBox(QStringLiteral("Album"), Frame[1]), "chkAlbum");
  chkTrack = Named(new QCheckBox(QStringLiteral("Track"), Frame[1]), "chkTrack");
  chkComment = Named(new QCheckBox(QStringLiteral("Comment"), Frame[1]), "chkComment");
  chkGenre = Named(new QCheckBox(QStringLiteral("Genre"), Frame[1]), "chkGenre");
  chkYear = Named(new QCheckBox(QStringLiteral("Year"), Frame[1]), "chkYear");
  COMD = Named(new QLabel(QStringLiteral("Comment Descriptor:"), Frame[1]), "COMD");
  CommentD = Named(new QLineEdit(Frame[1]), "CommentD");
  // Every field starts checked; Form_Load changes only the boxes whose stored value reads as a
  // number.
  for (QCheckBox* c : {chkArtist, chkTitle, chkAlbum, chkTrack, chkComment, chkGenre, chkYear}) c->setChecked(true);
  auto* l1 = new QGridLayout(Frame[1]);
  l1->addWidget(chkArtist, 0, 0);
  l1->addWidget(chkTitle, 1, 0);
  l1->addWidget(chkAlbum, 2, 0);
  l1->addWidget(chkTrack, 0, 1);
  l1->addWidget(chkComment, 1, 1);
  l1->addWidget(chkGenre, 0, 2);
  l1->addWidget(chkYear, 1, 2);
  l1->addWidget(COMD, 3, 0);
  l1->addWidget(CommentD, 3, 1, 1, 2);

  btnOK = Named(new QToolButton(this), "btnOK");
  btnOK->setText(QStringLiteral("OK    "));
  btnCancel = Named(new QToolButton(this), "btnCancel");
  btnCancel->setText(QStringLiteral("Cancel"));
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(Frame[0]);
  lay->addWidget(Frame[1]);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  lay->addLayout(buttons);

  setTabOrder(opt12, opt21);
  setTabOrder(opt21, optConvert34);
  setTabOrder(optConvert34, optConvert43);
  setTabOrder(optConvert43, chkArtist);
  setTabOrder(chkArtist, chkTitle);
  setTabOrder(chkTitle, chkAlbum);
  setTabOrder(chkAlbum, chkTrack);
  setTabOrder(chkTrack, chkComment);
  setTabOrder(chkComment, chkGenre);
  setTabOrder(chkGenre, chkYear);
  setTabOrder(chkYear, CommentD);

  // toggled fires for the button that turns off as well as the one that turns on; the `on` test
  // means one handler runs per change of direction.
  connect(opt12, &QRadioButton::toggled, this, [this](bool on) { if (on) opt12_Click(); });
  connect(opt21, &QRadioButton::toggled, this, [this](bool on) { if (on) opt21_Click(); });
  connect(optConvert34, &QRadioButton::toggled, this, [this](bool on) { if (on) optConvert34_Click(); });
  connect(optConvert43, &QRadioButton::toggled, this, [this](bool on) { if (on) optConvert43_Click(); });
  // Both states matter here, because the descriptor's enabled state depends on Comment and on the
  // direction.
  connect(chkComment, &QCheckBox::toggled, this, [this] { chkComment_Click(); });
  connect(btnOK, &QToolButton::clicked, this, &frmTransfer::btnOK_Click);
  connect(btnCancel, &QToolButton::clicked, this, &frmTransfer::btnCancel_Click);
}

void frmTransfer::Open() {
  auto* w = new frmTransfer(MainWindowWidget());
  w->Form_Load();
  RunBatchWindow(w);
}

void frmTransfer::Form_Load() {
  // The main window stays disabled until Form_Unload enables it again.
  SetMainWindowEnabled(false);
  SetOwnerForm(this, MainWindowWidget());
  const std::pair<QCheckBox*, const char*> boxes[] = {
      {chkArtist, "TransferArtist"}, {chkTitle, "TransferTitle"}, {chkAlbum, "TransferAlbum"},
      {chkTrack, "TransferTrack"},   {chkGenre, "TransferGenre"}, {chkYear, "TransferYear"},
      {chkComment, "TransferComment"}};
  // A value that cannot be read keeps the box as designed (checked).
  for (const auto& [box, name] : boxes) {
    const int v = StoredNumber(name);
    if (v >= 0) box->setChecked(v != 0);
  }
  // Directions 2 to 4 change the checked button, so toggled runs their handler; for example 3
  // hides the fields frame. Direction 1 is already checked, so setChecked emits nothing and the
  // handler is called directly. A missing or out-of-range number keeps opt12.
  switch (StoredNumber("TransferDirection")) {
    case 2: opt21->setChecked(true); break;
    case 3: optConvert34->setChecked(true); break;
    case 4: optConvert43->setChecked(true); break;
    case 1: opt12->setChecked(true); opt12_Click(); break;
    default: break;
  }
  // The descriptor falls back to "ID3V1-Comment" when nothing is stored.
  const QString descriptor = clsRegistry::GetOr(Setting("TransferCOMD"), QStringLiteral("ID3V1-Comment"));
  CommentD->setText(descriptor);
  LoadFormPos(this);
  // The final state is computed from both widgets, whatever order the handlers ran in while the
  // settings were restored.
  CommentD->setEnabled(chkComment->isChecked() && opt12->isChecked());
}

void frmTransfer::Form_Unload() {
  SaveFormPos(this);
  SetMainWindowEnabled(true);
}

void frmTransfer::opt12_Click() {
  Frame[1]->setVisible(true);
  // The comment descriptor is only used when transferring from V1 to V2.
  if (chkComment->isChecked()) CommentD->setEnabled(true);
}

void frmTransfer::opt21_Click() {
  Frame[1]->setVisible(true);
  CommentD->setEnabled(false);
}

// Conversions use none of the field choices, so the fields frame is hidden.
void frmTransfer::optConvert34_Click() { Frame[1]->setVisible(false); }
void frmTransfer::optConvert43_Click() { Frame[1]->setVisible(false); }

void frmTransfer::chkComment_Click() { CommentD->setEnabled(opt12->isChecked() && chkComment->isChecked()); }

// With none of the other three buttons checked, the result is 1; the numbers match
// TransferDirection and Form_Load's switch.
int frmTransfer::Direction() const {
  if (opt21->isChecked()) return 2;
  if (optConvert34->isChecked()) return 3;
  if (optConvert43->isChecked()) return 4;
  return 1;
}

TransferOptions frmTransfer::Options() const {
  TransferOptions o;
  o.artist = chkArtist->isChecked();
  o.title = chkTitle->isChecked();
  o.album = chkAlbum->isChecked();
  o.track = chkTrack->isChecked();
  o.comment = chkComment->isChecked();
  o.genre = chkGenre->isChecked();
  o.year = chkYear->isChecked();
  o.commentDescriptor = CommentD->text();
  return o;
}

// Boxes are stored as "1" or "0", which StoredNumber reads back as 1 or 0. An empty descriptor is
// not stored, so the next load shows the earlier value or the default.
void frmTransfer::saveSettings() {
  const std::pair<const char*, QCheckBox*> boxes[] = {
      {"TransferArtist", chkArtist}, {"TransferTitle", chkTitle}, {"TransferAlbum", chkAlbum},
      {"TransferTrack", chkTrack},   {"TransferGenre", chkGenre}, {"TransferYear", chkYear},
      {"TransferComment", chkComment}};
  for (const auto& [name, box] : boxes)
    clsRegistry::Set(Setting(name), box->isChecked() ? QStringLiteral("1") : QStringLiteral("0"), 4);
  clsRegistry::Set(Setting("TransferDirection"), QString::number(Direction()), 4);
  if (!CommentD->text().isEmpty()) clsRegistry::Set(Setting("TransferCOMD"), CommentD->text(), 1);
}

void frmTransfer::btnOK_Click() {
  // Does nothing while a selection batch is already running or once the window is unloaded, so a
  // second OK cannot start another run.
  if (SelectionBatchRunning() || IsUnloaded()) return;
  const int direction = Direction();
  const TransferOptions options = Options();
  // Shared pointers let every copy of the job's lambdas use the same GenreMaps and ConversionRun
  // for the whole run.
  auto maps = std::make_shared<GenreMaps>();
  auto run = std::make_shared<ConversionRun>();
  SelectionBatchJob job;
  job.progressRows = BatchProgressRows::Processed;
  // The program INI file's genre maps, read once for the run.
  job.before = [maps, direction] {
    // Only directions 1 and 2 (the transfers) load genre maps; the conversions never read them.
    if (direction <= 2) *maps = GenreMaps::Load(platform::programIniPath());
  };
  // Rows are chosen by their list columns. Direction 1 needs the ID3V1 cell to be exactly "Yes",
  // direction 2 needs the ID3V2 cell to start with "Ver", and directions 3 and 4 search it for
  // "2.3" or "2.4", ignoring case. A cell starting with "Ver" that contains "2.3" passes both 2
  // and 3.
  job.filter = [direction](const ListItem& row) {
    switch (direction) {
      case 1: return row.SubItems(col::ID3V1) == QLatin1String("Yes");
      case 2: return row.SubItems(col::ID3V2).left(3) == QLatin1String("Ver");
      case 3: return row.SubItems(col::ID3V2).contains(QLatin1String("2.3"), Qt::CaseInsensitive);
      default: return row.SubItems(col::ID3V2).contains(QLatin1String("2.4"), Qt::CaseInsensitive);
    }
  };
  // Direction 3 (2.3 to 2.4) calls ConvertV2To24 and 4 calls ConvertV2To23; the row index argument
  // is not used.
  job.work = [direction, options, maps, run](int, const ListItem& row, MP3& m) {
    switch (direction) {
      case 1: TransferV1ToV2(m, row, options, *maps, ViewMode); break;
      case 2: TransferV2ToV1(m, row, options, *maps, ViewMode); break;
      case 3: ConvertV2To24(m, row, *run); break;
      default: ConvertV2To23(m, row, *run); break;
    }
  };
  // Settings are saved through the job's after step, so Cancel leaves them as they were.
  job.after = [this] { saveSettings(); };
  RunBatch(job);
}

// Cancel starts no run and leaves the stored settings unchanged.
void frmTransfer::btnCancel_Click() { Unload(); }
