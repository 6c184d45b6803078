/*
 * Keeps at most one non-modal search window, tracked by a QPointer, and runs pattern searches on
 * the main list through a SearchHost. ShowSearch builds the window on first use and afterwards
 * only shows and focuses it. Form_Load restores the options and position from the Settings key,
 * and Form_Unload stores them once. A search clears the host's selection, turns the typed text
 * into a pattern, selects the rows ListViewFind returns and reports the count in both windows.
 * Closing by button, window frame, Escape or UnloadSearch all run btnClose_Click, which saves,
 * hides and schedules deletion.
 */
#include "mainwindow/frmSearch.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "mainwindow/ListSearch.h"
#include "services/clsRegistry.h"
#include "services/modBase.h"
#include "services/ui.h"

namespace {

// The pointer clears itself when the window is destroyed, so ShowSearch builds a new one after a
// close.
QPointer<frmSearch> g_instance;

// Blanks are spaces only.
QString withoutBlanks(QString s) {
  while (s.startsWith(QLatin1Char(' '))) s.remove(0, 1);
  while (s.endsWith(QLatin1Char(' '))) s.chop(1);
  return s;
}

QString settingPath(const char* name) {
  return kSettingsRoot + QStringLiteral("Settings\\") + QString::fromLatin1(name);
}

// Any registry error yields the default, the same as a missing value.
QString readSetting(const char* name, const QString& def) {
  try {
    return clsRegistry::GetOr(settingPath(name), def);
  } catch (const VBError&) {
    return def;
  }
}

void writeSetting(const char* name, const QString& value) {
  try {
    clsRegistry::Set(settingPath(name), value, 1);
  } catch (const VBError&) {
    // A setting that cannot be stored keeps its old value.
  }
}

}  // namespace

frmSearch* frmSearch::ShowSearch(QWidget* owner, SearchHost* host) {
  // owner and host are used only when the window is built; later calls with other ones keep the
  // first.
  if (!g_instance) g_instance = new frmSearch(owner, host);
  g_instance->show();
  g_instance->raise();
  g_instance->activateWindow();
  g_instance->Search->setFocus();
  return g_instance;
}

frmSearch* frmSearch::Instance() { return g_instance; }

void frmSearch::UnloadSearch() {
  if (g_instance) g_instance->btnClose_Click();
}

frmSearch::frmSearch(QWidget* owner, SearchHost* host) : QDialog(owner), host_(host) {
  setObjectName(QStringLiteral("frmSearch"));
  setWindowTitle(QStringLiteral("Search"));
  setModal(false);

  Search = new QLineEdit(this);
  Search->setObjectName(QStringLiteral("Search"));
  auto* options = new QGroupBox(QStringLiteral(" Search options "), this);
  chkFrags = new QCheckBox(QStringLiteral("Search Fragments"), options);
  chkFrags->setObjectName(QStringLiteral("chkFrags"));
  chkEckig = new QCheckBox(QStringLiteral("Use '[' and ']' for regular expressions"), options);
  chkEckig->setObjectName(QStringLiteral("chkEckig"));
  auto* ol = new QVBoxLayout(options);
  ol->addWidget(chkFrags);
  ol->addWidget(chkEckig);

  auto* where = new QGroupBox(QStringLiteral(" Search in ... "), this);
  optFilename = new QRadioButton(QStringLiteral("Filename"), where);
  optFilename->setObjectName(QStringLiteral("optFilename"));
  optTag = new QRadioButton(QStringLiteral("Shown Tag entries"), where);
  optTag->setObjectName(QStringLiteral("optTag"));
  optBoth = new QRadioButton(QStringLiteral("Both"), where);
  optBoth->setObjectName(QStringLiteral("optBoth"));
  auto* wl = new QVBoxLayout(where);
  wl->addWidget(optFilename);
  wl->addWidget(optTag);
  wl->addWidget(optBoth);

  btnSearch = new QPushButton(QStringLiteral("Search"), this);
  btnSearch->setObjectName(QStringLiteral("btnSearch"));
  btnSearch->setDefault(true);
  btnGroup = new QPushButton(QStringLiteral("Group matches"), this);
  btnGroup->setObjectName(QStringLiteral("btnGroup"));
  btnClose = new QPushButton(QStringLiteral("Close"), this);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  Found = new QLabel(QStringLiteral("Matches found: 0"), this);
  Found->setObjectName(QStringLiteral("Found"));
  Help = new QLabel(QStringLiteral(
      "You can enter regular expressions in the search field: '*' is standing for multiple characters "
      "and '?' for a single character. If 'Use '[' and ']' for regular expressions' is activated you can "
      "also define multiple cases for the search. Example: [AB]lues will find the entries Alues and Blues."),
      this);
  Help->setObjectName(QStringLiteral("Help"));
  Help->setWordWrap(true);

  auto* groups = new QHBoxLayout;
  groups->addWidget(options);
  groups->addWidget(where);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Found);
  buttons->addStretch();
  buttons->addWidget(btnSearch);
  buttons->addWidget(btnGroup);
  buttons->addWidget(btnClose);
  auto* top = new QVBoxLayout(this);
  top->addWidget(Search);
  top->addLayout(groups);
  top->addWidget(Help);
  top->addLayout(buttons);

  connect(btnSearch, &QPushButton::clicked, this, [this] { btnSearch_Click(); });
  connect(btnGroup, &QPushButton::clicked, this, [this] { btnGroup_Click(); });
  connect(btnClose, &QPushButton::clicked, this, [this] { btnClose_Click(); });

  Form_Load();
}

frmSearch::~frmSearch() { Form_Unload(); }

void frmSearch::Form_Load() {
  if (parentWidget()) SetOwnerForm(this, parentWidget());
  // When nothing is stored, Fragments defaults to on and brackets to off.
  chkFrags->setChecked(withoutBlanks(readSetting("SearchFrags", QStringLiteral("1"))) == QLatin1String("1"));
  chkEckig->setChecked(withoutBlanks(readSetting("SearchEck", QStringLiteral("0"))) == QLatin1String("1"));
  // A stored item other than 1, 2 or 3 checks no button, and a search then runs with where set to
  // 0.
  const QString item = withoutBlanks(readSetting("SearchItem", QStringLiteral("1")));
  if (item == QLatin1String("1")) optFilename->setChecked(true);
  else if (item == QLatin1String("2")) optTag->setChecked(true);
  else if (item == QLatin1String("3")) optBoth->setChecked(true);
  LoadFormPos(this);
}

void frmSearch::Form_Unload() {
  if (unloaded_) return;
  unloaded_ = true;
  writeSetting("SearchFrags", chkFrags->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
  writeSetting("SearchEck", chkEckig->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
  // With neither Filename nor Tag checked, 3 is written, so a window left with no button checked
  // loads as Both next time.
  writeSetting("SearchItem", optFilename->isChecked() ? QStringLiteral("1")
                             : optTag->isChecked()    ? QStringLiteral("2")
                                                      : QStringLiteral("3"));
  SaveFormPos(this);
}

void frmSearch::btnSearch_Click() {
  // With no host or a busy one, the click ends before the selection is touched.
  if (!host_ || host_->Busy()) return;
  host_->ClearSelection();
  Found->setText(QStringLiteral("Matches found: 0"));
  const QString typed = Search->text();
  // An empty pattern still clears the old selection and reports 0.
  if (typed.isEmpty()) {
    host_->ShowSelectedCount(0);
    return;
  }
  const QString pattern = PrepareSearchPattern(typed, chkFrags->isChecked(), chkEckig->isChecked());
  // The values 1, 2 and 3 follow the radio buttons, and 0 means none is checked.
  const int where = optFilename->isChecked() ? 1 : optTag->isChecked() ? 2 : optBoth->isChecked() ? 3 : 0;
  // The host pointer is copied so the lambda captures it by value instead of this.
  SearchHost* host = host_;
  const QList<int> rows =
      ListViewFind(host->RowCount(), [host](int r, int c) { return host->CellText(r, c); }, pattern, where);
  for (int r : rows) host->SetRowSelected(r);
  // The count comes from the host, not from rows, so it reports what the list actually selected.
  const int count = host->SelectedCount();
  host->ShowSelectedCount(count);
  // The label gets a second space before the number, as in "Matches found:  4".
  Found->setText(QStringLiteral("Matches found: ") + QLatin1Char(' ') + QString::number(count));
}

void frmSearch::btnGroup_Click() {
  if (host_ && !host_->Busy()) host_->GroupSelection();
}

void frmSearch::btnClose_Click() {
  Form_Unload();
  hide();
  // deleteLater frees the window only after control returns to the event loop, so the lines after
  // it, and any caller still inside one of this window's handlers, run on a live object.
  deleteLater();
  // The pointer is cleared only while it still points here, so a newer window is left alone.
  if (g_instance == this) g_instance = nullptr;
}

void frmSearch::closeEvent(QCloseEvent* event) {
  // The event is accepted and the window then goes the same way as with the Close button.
  event->accept();
  btnClose_Click();
}

// Escape reaches reject, and overriding it closes and deletes the window instead of only hiding
// it.
void frmSearch::reject() { btnClose_Click(); }
