/*
 * Builds the player options dialog, fills it from the stored Parameter values and writes them back
 * on OK. The constructor lays out the widgets, connects the buttons and the checkbox, then calls
 * Form_Load. Form_Load reads PlayerPath, PlayerParameter, DefaultPlayer and PlayerShell, then
 * disables the main window. Both done() and the destructor reach Form_Unload, and the unloaded_
 * flag makes it re-enable the main window only once. chkDefaultPlayer_Click switches between the
 * path fields and the shell list.
 */
#include "mainwindow/frmOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "mainwindow/Player.h"
#include "platform/dialogs.h"
#include "services/clsRegistry.h"
#include "services/modBase.h"
#include "services/ui.h"

namespace {

// Blanks are spaces only.
QString withoutBlanks(QString s) {
  while (s.startsWith(QLatin1Char(' '))) s.remove(0, 1);
  while (s.endsWith(QLatin1Char(' '))) s.chop(1);
  return s;
}

QString parameterPath(const char* name) {
  return kSettingsRoot + QStringLiteral("Parameter\\") + QString::fromLatin1(name);
}

// Returns false both when the key is missing and when clsRegistry throws, leaving out untouched,
// so the caller keeps the widget's current value.
bool readValue(const char* name, QString* out) {
  try {
    clsRegistry r;
    r.setKey(parameterPath(name));
    if (!r.KeyExists()) return false;
    *out = r.getValue();
    return true;
  } catch (const VBError&) {
    return false;
  }
}

}  // namespace

frmOptions::frmOptions(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmOptions"));
  setWindowTitle(QStringLiteral("MP3-Player Options"));

  Frame = new QGroupBox(QStringLiteral(" MP3-Player-Path "), this);
  Frame->setObjectName(QStringLiteral("Frame"));
  PlayerPfad = new QLineEdit(Frame);
  PlayerPfad->setObjectName(QStringLiteral("PlayerPfad"));
  btnPlayerPfad = new QPushButton(QStringLiteral("Browse"), Frame);
  btnPlayerPfad->setObjectName(QStringLiteral("btnPlayerPfad"));
  PlayerParameter = new QLineEdit(Frame);
  PlayerParameter->setObjectName(QStringLiteral("PlayerParameter"));
  chkDefaultPlayer = new QCheckBox(QStringLiteral("Use Windows default MP3-Player (OPEN-Command must be present)"), Frame);
  chkDefaultPlayer->setObjectName(QStringLiteral("chkDefaultPlayer"));
  Shell = new QComboBox(Frame);
  Shell->setObjectName(QStringLiteral("Shell"));
  Shell->setEditable(false);
  // Labels 0 and 1 flank the parameter box and label 2 names the shell list; their enabled state
  // follows the checkbox.
  const char* labels[3] = {"Parameters:", "(%P = Path)", "Select shell command:"};
  for (int i = 0; i < 3; ++i) {
    Label[i] = new QLabel(QString::fromLatin1(labels[i]), Frame);
    Label[i]->setObjectName(QStringLiteral("Label_%1").arg(i));
  }
  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));

  // The grid rows hold the path with Browse, the parameters with their hint, the default-player
  // box across all three columns, then the shell list.
  auto* grid = new QGridLayout(Frame);
  grid->addWidget(PlayerPfad, 0, 0, 1, 2);
  grid->addWidget(btnPlayerPfad, 0, 2);
  grid->addWidget(Label[0], 1, 0);
  grid->addWidget(PlayerParameter, 1, 1);
  grid->addWidget(Label[1], 1, 2);
  grid->addWidget(chkDefaultPlayer, 2, 0, 1, 3);
  grid->addWidget(Label[2], 3, 0);
  grid->addWidget(Shell, 3, 1, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  auto* top = new QVBoxLayout(this);
  top->addWidget(Frame);
  top->addLayout(buttons);

  connect(btnOK, &QPushButton::clicked, this, [this] { btnOK_Click(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancel_Click(); });
  connect(btnPlayerPfad, &QPushButton::clicked, this, [this] { btnPlayerPfad_Click(); });
  // Connected before Form_Load, so a setChecked there that changes the box already runs the
  // handler.
  connect(chkDefaultPlayer, &QCheckBox::stateChanged, this, [this] { chkDefaultPlayer_Click(); });

  Form_Load();
}

frmOptions::~frmOptions() { Form_Unload(); }

void frmOptions::Form_Load() {
  if (parentWidget()) SetOwnerForm(this, parentWidget());
  QString v;
  if (readValue("PlayerPath", &v)) PlayerPfad->setText(v);
  if (readValue("PlayerParameter", &v)) PlayerParameter->setText(v);
  // Only a value of 1, after trimming spaces, checks the box; any other value, or none, leaves it
  // unchecked as built.
  if (readValue("DefaultPlayer", &v)) chkDefaultPlayer->setChecked(withoutBlanks(v).toInt() == 1);
  chkDefaultPlayer_Click();  // an unchanged box still gets its consistent state

  const QStringList verbs = ShellVerbs();
  if (verbs.isEmpty()) {
    Shell->setEnabled(false);
  } else {
    // Each verb is shown with its first letter upper-cased, so "open" becomes "Open".
    for (const QString& verb : verbs) Shell->addItem(verb.left(1).toUpper() + verb.mid(1));
    QString stored;
    // A failed read leaves stored empty. The comparison ignores case, and when several items
    // match, the last one wins. No match gives index -1, an empty selection, which OK then stores
    // as an empty verb.
    readValue("PlayerShell", &stored);
    int chosen = -1;
    for (int i = 0; i < Shell->count(); ++i)
      if (Shell->itemText(i).compare(stored, Qt::CaseInsensitive) == 0) chosen = i;
    Shell->setCurrentIndex(chosen);
  }
  SetMainWindowEnabled(false);
}

void frmOptions::Form_Unload() {
  // Returns on the second call, because done() and the destructor both come here.
  if (unloaded_) return;
  unloaded_ = true;
  SetMainWindowEnabled(true);
}

void frmOptions::done(int r) {
  Form_Unload();
  QDialog::done(r);
}

// With the default player checked, only the shell list and its label are active, and the shell
// list stays off when it has no items.
void frmOptions::chkDefaultPlayer_Click() {
  const bool shell = chkDefaultPlayer->isChecked();
  PlayerPfad->setEnabled(!shell);
  btnPlayerPfad->setEnabled(!shell);
  PlayerParameter->setEnabled(!shell);
  Label[0]->setEnabled(!shell);
  Label[1]->setEnabled(!shell);
  Label[2]->setEnabled(shell);
  Shell->setEnabled(shell && Shell->count() > 0);
}

void frmOptions::btnPlayerPfad_Click() {
  platform::FileDialogRequest req;
  req.kind = platform::FileDialogRequest::OpenFile;
  req.title = QStringLiteral("Select Player-Folder");
  req.startPath = PlayerPfad->text();
  req.filter = QStringLiteral("Applications (*)");
  const QString chosen = platform::dialogs().fileDialog(req);
  // A cancelled file dialog returns an empty string and leaves the field as it was.
  if (!chosen.isEmpty()) PlayerPfad->setText(chosen);
}

void frmOptions::btnOK_Click() {
  try {
    // Empty path and parameter fields are not written, so clearing one keeps the value already
    // stored.
    if (!PlayerPfad->text().isEmpty()) clsRegistry::Set(parameterPath("PlayerPath"), PlayerPfad->text(), 1);
    if (!PlayerParameter->text().isEmpty())
      clsRegistry::Set(parameterPath("PlayerParameter"), PlayerParameter->text(), 1);
    clsRegistry::Set(parameterPath("DefaultPlayer"),
                     chkDefaultPlayer->isChecked() ? QStringLiteral("1") : QStringLiteral("0"), 4);
    // Blanks are spaces only.
    QString verb = Shell->currentText();
    while (verb.startsWith(QLatin1Char(' '))) verb.remove(0, 1);
    while (verb.endsWith(QLatin1Char(' '))) verb.chop(1);
    clsRegistry::Set(parameterPath("PlayerShell"), verb, 1);
  } catch (const VBError& e) {
    // The settings could not be stored: say so and keep the window open.
    Answer = ShowMsg(e.Description(), 48, e.Source());
    // There is no accept on this path, so the dialog stays open with its entries.
    return;
  }
  accept();
}

void frmOptions::btnCancel_Click() { reject(); }
