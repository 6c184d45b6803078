/*
 * Builds the Case Conversion window, restores its choices from stored settings and runs the
 * conversion over the selected files through the selection batch. Open creates the window over the
 * main window, Form_Load disables the main window and reads each stored switch, the option number
 * and the separator, and RunBatchWindow then runs it. OK takes one CaseOptions snapshot and hands
 * every file of the run to CaseConvertFile together with one run state they all share. Settings
 * are written back only after a run has finished; Form_Unload saves just the window position and
 * enables the main window again.
 */
#include "batch/frmCaseConv.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "mainwindow/MainWindowHooks.h"
#include "mainwindow/frmMain.h"
#include "services/clsRegistry.h"
#include "services/modBase.h"
#include "services/ui.h"

namespace {

// Every key of this window lives under "Settings\", so "CCTitle" is read and written as
// SettingPath("Settings\CCTitle").
QString Setting(const char* name) { return SettingPath(QStringLiteral("Settings\\") + QLatin1String(name)); }

// A stored switch: 1 ticks the box; a missing or unreadable value leaves it as designed.
void ReadSwitch(QCheckBox* box, const char* name) {
  bool ok = false;
  // Blanks are trimmed first so a stored " 1 " still parses; any other number, such as 0 or 2,
  // unticks the box.
  const int v = TrimBlanks(clsRegistry::GetOr(Setting(name), QString())).toInt(&ok);
  if (ok) box->setChecked(v == 1);
}

void WriteSwitch(const char* name, const QCheckBox* box) {
  // Writes "1" or "0", the two values ReadSwitch turns back into a tick or an empty box.
  clsRegistry::Set(Setting(name), box->isChecked() ? QStringLiteral("1") : QStringLiteral("0"), 4);
}

// Registers Open under the form name "frmCaseConv", so code that opens forms by that name reaches
// this window.
const FormOpenerRegistrar opener("frmCaseConv", [] { frmCaseConv::Open(); });

}  // namespace

frmCaseConv::frmCaseConv(QWidget* parent) : BatchDialog(parent) {
  setObjectName(QStringLiteral("frmCaseConv"));
  setWindowTitle(QStringLiteral("Case Conversion"));
  Frame2 = Named(new QGroupBox(QStringLiteral(" Select convert option "), this), "Frame2");
  optAlllow = Named(new QRadioButton(QStringLiteral("All lowercase"), Frame2), "optAlllow");
  optAllup = Named(new QRadioButton(QStringLiteral("All uppercase"), Frame2), "optAllup");
  optFirstup = Named(new QRadioButton(QStringLiteral("First letter uppercase"), Frame2), "optFirstup");
  optAllfirstup = Named(new QRadioButton(QStringLiteral("First letter of every word uppercase"), Frame2), "optAllfirstup");
  auto* l2 = new QVBoxLayout(Frame2);
  // Auto-exclusive buttons in one group box allow at most one checked option; until Form_Load
  // restores one or the user picks one, none is checked.
  for (QRadioButton* o : {optAlllow, optAllup, optFirstup, optAllfirstup}) {
    o->setAutoExclusive(true);
    l2->addWidget(o);
  }

  Frame1 = Named(new QGroupBox(QStringLiteral(" Entries to convert "), this), "Frame1");
  chkFilename = Named(new QCheckBox(QStringLiteral("Filename"), Frame1), "chkFilename");
  chkArtist1 = Named(new QCheckBox(QStringLiteral("Artist (ID3V1)"), Frame1), "chkArtist1");
  chkTitle1 = Named(new QCheckBox(QStringLiteral("Title (ID3V1)"), Frame1), "chkTitle1");
  chkAlbum1 = Named(new QCheckBox(QStringLiteral("Album (ID3V1)"), Frame1), "chkAlbum1");
  chkArtist2 = Named(new QCheckBox(QStringLiteral("Artist (ID3V2)"), Frame1), "chkArtist2");
  chkTitle2 = Named(new QCheckBox(QStringLiteral("Title (ID3V2)"), Frame1), "chkTitle2");
  chkAlbum2 = Named(new QCheckBox(QStringLiteral("Album (ID3V2)"), Frame1), "chkAlbum2");
  // Filename takes row 0 alone; the ID3v1 fields fill column 0 and the ID3v2 fields column 1 on
  // rows 1 to 3, so each v1 field sits beside its v2 twin.
  auto* l1 = new QGridLayout(Frame1);
  l1->addWidget(chkFilename, 0, 0);
  l1->addWidget(chkArtist1, 1, 0);
  l1->addWidget(chkTitle1, 2, 0);
  l1->addWidget(chkAlbum1, 3, 0);
  l1->addWidget(chkArtist2, 1, 1);
  l1->addWidget(chkTitle2, 2, 1);
  l1->addWidget(chkAlbum2, 3, 1);

  Frame3 = Named(new QGroupBox(QStringLiteral(" Specials "), this), "Frame3");
  chkLowOnStart = Named(new QCheckBox(QStringLiteral("Lowercase before convert"), Frame3), "chkLowOnStart");
  chkI = Named(new QCheckBox(QStringLiteral("English 'I' always uppercase [only  First letter (of ... ) uppercase]"), Frame3), "chkI");
  chkSeparator = Named(new QCheckBox(QStringLiteral("Separator:"), Frame3), "chkSeparator");
  Separator = Named(new QLineEdit(Frame3), "Separator");
  Label1 = Named(new QLabel(QStringLiteral("'First letter uppercase' only. Example for separater ' - ':"), Frame3), "Label1");
  Label = Named(new QLabel(QStringLiteral("\" rem - hello -> Rem - Hello\" instead of \"rem - hello -> Rem - hello\")"), Frame3), "Label");
  auto* l3 = new QGridLayout(Frame3);
  l3->addWidget(chkLowOnStart, 0, 0, 1, 2);
  l3->addWidget(chkI, 1, 0, 1, 2);
  l3->addWidget(chkSeparator, 2, 0);
  l3->addWidget(Separator, 2, 1);
  l3->addWidget(Label1, 3, 0, 1, 2);
  l3->addWidget(Label, 4, 0, 1, 2);

  btnOK = Named(new QPushButton(QStringLiteral("OK"), this), "btnOK");
  btnCancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "btnCancel");
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(Frame2);
  lay->addWidget(Frame1);
  lay->addWidget(Frame3);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  lay->addLayout(buttons);

  connect(btnOK, &QPushButton::clicked, this, &frmCaseConv::btnOK_Click);
  connect(btnCancel, &QPushButton::clicked, this, &frmCaseConv::btnCancel_Click);
  // toggled fires on both ticking and unticking, so the separator box is enabled or disabled to
  // match either way.
  connect(chkSeparator, &QCheckBox::toggled, this, [this] { chkSeparator_Click(); });
  // Picking an option toggles two buttons, the old one off and the new one on, so updateOK runs
  // twice; the second call leaves the right state.
  for (QRadioButton* o : {optAlllow, optAllup, optFirstup, optAllfirstup})
    connect(o, &QRadioButton::toggled, this, [this] { updateOK(); });
  // No option is checked yet at this point, so OK starts disabled.
  updateOK();
}

void frmCaseConv::Open() {
  auto* w = new frmCaseConv(MainWindowWidget());
  w->Form_Load();
  RunBatchWindow(w);
}

void frmCaseConv::Form_Load() {
  // The main window stays disabled for as long as this window is loaded; Form_Unload enables it
  // again.
  SetMainWindowEnabled(false);
  SetOwnerForm(this, MainWindowWidget());
  ReadSwitch(chkFilename, "CCFilename");
  ReadSwitch(chkTitle1, "CCTitle");
  ReadSwitch(chkAlbum1, "CCAlbum");
  ReadSwitch(chkArtist1, "CCArtist");
  ReadSwitch(chkTitle2, "CCTitle2");
  ReadSwitch(chkAlbum2, "CCAlbum2");
  ReadSwitch(chkArtist2, "CCArtist2");
  bool ok = false;
  const int option = TrimBlanks(clsRegistry::GetOr(Setting("CCOption"), QString())).toInt(&ok);
  // Only a parsed number from 1 to 4 picks a button, in the order lowercase, uppercase, first
  // letter, every word; a stored "3" checks optFirstup, while "0" or "7" checks none and OK stays
  // disabled.
  if (ok) {
    QRadioButton* opts[] = {optAlllow, optAllup, optFirstup, optAllfirstup};
    if (option >= 1 && option <= 4) opts[option - 1]->setChecked(true);
  }
  ReadSwitch(chkI, "CCEnglI");
  ReadSwitch(chkLowOnStart, "CCLowStart");
  ReadSwitch(chkSeparator, "CCchkSeparator");
  // The separator is taken untrimmed, so a separator such as " - " keeps its blanks.
  Separator->setText(clsRegistry::GetOr(Setting("CCSeparator"), QString()));
  LoadFormPos(this);
  // Restoring an unticked switch over an unticked box emits no toggled signal, so the enabled
  // state is set here as well.
  Separator->setEnabled(chkSeparator->isChecked());
  updateOK();
}

// Settings are not saved on closing; only a finished run writes them.
void frmCaseConv::Form_Unload() {
  SaveFormPos(this);
  SetMainWindowEnabled(true);
}

void frmCaseConv::chkSeparator_Click() { Separator->setEnabled(chkSeparator->isChecked()); }

// Without a chosen option there is nothing to convert: OK waits for one.
void frmCaseConv::updateOK() {
  btnOK->setEnabled(optAlllow->isChecked() || optAllup->isChecked() || optFirstup->isChecked() ||
                    optAllfirstup->isChecked());
}

CaseOptions frmCaseConv::Options() const {
  CaseOptions o;
  // The numbers follow the button order and match the stored CCOption value; 0 means that no
  // option is checked.
  o.option = optAlllow->isChecked() ? 1 : optAllup->isChecked() ? 2 : optFirstup->isChecked() ? 3
             : optAllfirstup->isChecked()                        ? 4
                                                                 : 0;
  o.lowOnStart = chkLowOnStart->isChecked();
  o.englishI = chkI->isChecked();
  o.useSeparator = chkSeparator->isChecked();
  o.separator = Separator->text();
  o.filename = chkFilename->isChecked();
  o.artist1 = chkArtist1->isChecked();
  o.title1 = chkTitle1->isChecked();
  o.album1 = chkAlbum1->isChecked();
  o.artist2 = chkArtist2->isChecked();
  o.title2 = chkTitle2->isChecked();
  o.album2 = chkAlbum2->isChecked();
  return o;
}

// Options is read on every call, so the result always follows what the window shows at that
// moment.
QString frmCaseConv::strConvert(const QString& s) const { return CaseConvert(s, Options()); }

void frmCaseConv::saveSettings() {
  WriteSwitch("CCFilename", chkFilename);
  WriteSwitch("CCTitle", chkTitle1);
  WriteSwitch("CCAlbum", chkAlbum1);
  WriteSwitch("CCArtist", chkArtist1);
  WriteSwitch("CCTitle2", chkTitle2);
  WriteSwitch("CCAlbum2", chkAlbum2);
  WriteSwitch("CCArtist2", chkArtist2);
  const int option = Options().option;
  // Option 0 is not written, so a choice stored earlier survives a save made without one.
  if (option != 0) clsRegistry::Set(Setting("CCOption"), QString::number(option), 4);
  WriteSwitch("CCEnglI", chkI);
  WriteSwitch("CCLowStart", chkLowOnStart);
  WriteSwitch("CCchkSeparator", chkSeparator);
  clsRegistry::Set(Setting("CCSeparator"), Separator->text(), 1);
}

void frmCaseConv::btnOK_Click() {
  // A click during a running batch or after unloading starts nothing, so two runs never overlap.
  if (SelectionBatchRunning() || IsUnloaded()) return;
  const CaseOptions options = Options();
  if (options.option == 0) return;  // nothing chosen: OK is disabled then
  // One state per click, shared by every file of this run through the captured pointer, so
  // CaseConvertFile can carry information from one file to the next.
  auto state = std::make_shared<CaseRunState>();
  // Each line tells what was done with the file: a refused name does not
  // keep its tag fields from being converted.
  SetFailureHeading(QStringLiteral("These files could not be converted completely:"));
  SelectionBatchJob job;
  job.progressRows = BatchProgressRows::Every;
  // The options are captured by value, so the run uses the snapshot taken at the click; ViewMode
  // is read anew for each file.
  job.work = [options, state](int, const ListItem& row, MP3& m) {
    CaseConvertFile(m, row, options, ViewMode, *state);
  };
  // Runs after the batch: the choices are stored only once a run has taken place, and the main
  // window's file help is refreshed when a main window exists.
  job.after = [this] {
    saveSettings();
    if (frmMain* f = frmMain::Instance()) f->FileHelp.Refresh();
  };
  RunBatch(job);
}

void frmCaseConv::btnCancel_Click() { Unload(); }
