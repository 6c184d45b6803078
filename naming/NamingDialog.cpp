/*
 * A batch naming window whose NamingWindowSpec decides its number fields, legend, settings
 * section, letter set and trace text. The constructor builds the widgets. OpenNamingWindow then
 * calls Form_Load, which fills them from settings, and hands the window to the batch runner. An OK
 * click checks the number fields, stores settings, checks the format's letters, cuts off a
 * description and only then calls Run. inPrologue_ keeps a second click out while that sequence is
 * under way.
 */
#include "naming/NamingDialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>
#include <climits>
#include <exception>

#include "widgets/ComboBoxes.h"
#include "widgets/FormatHistories.h"
#include "widgets/KeyFilters.h"
#include "widgets/TextFields.h"
#include "tagfields/FormatParser.h"
#include "naming/FormatExpansion.h"
#include "naming/NamingRuns.h"
#include "services/clsRegistry.h"
#include "services/modBase.h"
#include "services/modReport.h"
#include "services/ui.h"
#include "services/vberror.h"

namespace {

// The picture of the add and remove buttons: a plus or a minus sign.
QIcon SignIcon(bool plus) {
  // A 16 by 16 transparent picture with a green horizontal stroke; only the plus sign gets the
  // vertical one.
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setPen(QPen(Qt::darkGreen, 2));
  p.drawLine(3, 8, 13, 8);
  if (plus) p.drawLine(8, 3, 8, 13);
  return QIcon(pm);
}

}  // namespace

// A text-only tool button at least 80 pixels wide, named so it can be found by its object name.
QToolButton* PictureButton(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setText(caption);
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  b->setMinimumWidth(80);
  return b;
}

// A narrow edit box; build installs a digit key filter on it.
static QLineEdit* NumberField(QWidget* parent, const char* name, const QString& tip) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setToolTip(tip);
  e->setMaximumWidth(50);
  return e;
}

// Any std::exception from the settings store gives the default, so a damaged setting does not stop
// the window from loading.
QString Setting(const QString& relative, const QString& def) {
  try {
    return clsRegistry::GetOr(kSettingsRoot + relative, def);
  } catch (const std::exception&) {
    return def;
  }
}

// Only the widgets are made here; their values come later, from Form_Load.
NamingDialog::NamingDialog(const NamingWindowSpec& spec, QWidget* parent) : BatchDialog(parent), spec_(spec) {
  setObjectName(QString::fromLatin1(spec_.name));
  setWindowTitle(spec_.caption);
  build();
}

void NamingDialog::build() {
  auto* top = new QVBoxLayout(this);

  auto* formatRow = new QHBoxLayout;
  lblFormat = new QLabel(QStringLiteral("Format"), this);
  lblFormat->setObjectName(QStringLiteral("lblFormat"));
  Format = new QComboBox(this);
  Format->setObjectName(QStringLiteral("Format"));
  Format->setEditable(true);
  SetupEditableCombo(Format);
  Format->setMinimumWidth(360);
  btnPlus = new QToolButton(this);
  btnPlus->setObjectName(QStringLiteral("btnPlus"));
  btnPlus->setIcon(SignIcon(true));
  btnPlus->setToolTip(QStringLiteral("Add to list"));
  btnMinus = new QToolButton(this);
  btnMinus->setObjectName(QStringLiteral("btnMinus"));
  btnMinus->setIcon(SignIcon(false));
  btnMinus->setToolTip(QStringLiteral("Remove from list"));
  formatRow->addWidget(lblFormat);
  formatRow->addWidget(Format, 1);
  formatRow->addWidget(btnPlus);
  formatRow->addWidget(btnMinus);
  top->addLayout(formatRow);

  Help = new QLabel(QStringLiteral("Tip: Before you add your format to the list, give it a description by using the "
                                   "following syntax: 'Description: Format'"),
                    this);
  Help->setObjectName(QStringLiteral("Help"));
  Help->setWordWrap(true);
  top->addWidget(Help);

  Frame = new QGroupBox(QStringLiteral(" Parameter "), this);
  Frame->setObjectName(QStringLiteral("Frame"));
  auto* grid = new QGridLayout(Frame);
  // A number field exists only when the spec asks for it; every later use checks the pointer
  // first.
  if (spec_.counterFields) {
    StartNumber = NumberField(Frame, "StartNumber", QStringLiteral("Number to start with"));
    Steats = NumberField(Frame, "Steats", QStringLiteral("Number of steats"));
  }
  if (spec_.trackField) TrackSteats = NumberField(Frame, "TrackSteats", QStringLiteral("Number of steats"));
  if (!spec_.label1.isEmpty()) {
    Label1 = new QLabel(spec_.label1, Frame);
    Label1->setObjectName(QStringLiteral("Label1"));
  }
  // The legend in two columns; each number field stands left of its label.
  int row = 0, column = 0;
  QList<QWidget*> numbers;  // the number fields as they stand, top to bottom
  auto place = [&](QWidget* field, QLabel* label) {
    if (field) {
      grid->addWidget(field, row, column * 2);
      numbers << field;
    }
    grid->addWidget(label, row, column * 2 + 1);
    if (++row > 10) row = 0, ++column;
  };
  if (Label1) place(nullptr, Label1);
  for (int k = 0; k < spec_.legend.size(); ++k) {
    auto* l = new QLabel(spec_.legend[k], Frame);
    l->setObjectName(QStringLiteral("Label_%1").arg(k));
    Label << l;
    QLineEdit* field = nullptr;
    // A field is attached only where the legend text matches one of these exact strings; a legend
    // line that matches none of them gets a label alone.
    if (spec_.legend[k] == QLatin1String("No. to start with")) field = StartNumber;
    else if (spec_.legend[k] == QLatin1String("Number of digits")) field = Steats;
    else if (spec_.legend[k] == QLatin1String("min. number of digits")) field = TrackSteats;
    place(field, l);
  }
  top->addWidget(Frame);

  auto* buttons = new QHBoxLayout;
  btnOK = PictureButton(this, "btnOK", QStringLiteral("OK    "));
  btnCancel = PictureButton(this, "btnCancel", QStringLiteral("Cancel"));
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  top->addLayout(buttons);

  // Tab in reading order: the format row, the number fields from the top
  // down (the legend decides where each stands), the buttons.
  QWidget* previous = btnMinus;
  setTabOrder(Format, btnPlus);
  setTabOrder(btnPlus, btnMinus);
  for (QWidget* field : numbers) {
    setTabOrder(previous, field);
    previous = field;
  }
  setTabOrder(previous, btnOK);
  setTabOrder(btnOK, btnCancel);

  connect(btnOK, &QToolButton::clicked, this, [this] { btnOK_Click(); });
  connect(btnCancel, &QToolButton::clicked, this, [this] { btnCancel_Click(); });
  connect(btnPlus, &QToolButton::clicked, this, [this] { btnPlus_Click(); });
  connect(btnMinus, &QToolButton::clicked, this, [this] { btnMinus_Click(); });
  // Key handlers are installed only on fields that exist for this spec.
  InstallKeyPress(Format, [this](int& k) { Format_KeyPress(k); });
  if (StartNumber) InstallKeyPress(StartNumber, [this](int& k) { StartNumber_KeyPress(k); });
  if (Steats) InstallKeyPress(Steats, [this](int& k) { Steats_KeyPress(k); });
  if (TrackSteats) InstallKeyPress(TrackSteats, [this](int& k) { TrackSteats_KeyPress(k); });
  // The digit filter sees only typed keys, so pasting is turned off on the number fields.
  for (QLineEdit* field : {StartNumber, Steats, TrackSteats}) NoPaste(field);
}

QString NamingDialog::FormatText() const { return Format->currentText(); }

void NamingDialog::SetFormatText(const QString& text) { Format->setEditText(text); }

void NamingDialog::Form_Load() {
  SetOwnerForm(this, MainWindowWidget());
  // The history is loaded first; the stored format set next then replaces the combo's edit text.
  LoadFormatList(QString::fromLatin1(spec_.section), Format);
  // A value deleted by hand since start-up takes its start-up default.
  SetFormatText(Setting(spec_.formatSetting, spec_.formatDefault));
  if (StartNumber) StartNumber->setText(Setting(QStringLiteral("Settings\\TagFileStartNo"), QStringLiteral("1")));
  if (Steats) Steats->setText(Setting(QStringLiteral("Settings\\TagFileSteats"), QStringLiteral("2")));
  if (TrackSteats)
    TrackSteats->setText(Setting(QStringLiteral("Settings\\TagFileTrackSteats"), QStringLiteral("2")));
  // A window that adds controls of its own puts them above the run and cancel
  // buttons, so these two stay the last stops of Tab.
  QWidget* last = btnCancel;
  // Walks the focus chain after the cancel button; any widget found there other than OK was added
  // after build. Example: if the chain after cancel holds a check box, it is moved before OK, and
  // OK and Cancel stay last.
  for (QWidget* w = btnCancel->nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
    if (w != btnOK) last = w;
  if (last != btnCancel) {
    setTabOrder(last, btnOK);
    setTabOrder(btnOK, btnCancel);
  }
  LoadFormPos(this);
  // The main window stays disabled until Form_Unload enables it again.
  SetMainWindowEnabled(false);
}

void NamingDialog::Form_Unload() {
  SaveFormPos(this);
  SetMainWindowEnabled(true);
}

void NamingDialog::btnCancel_Click() {
  // A click during a running batch is ignored, so the window cannot close under its own run.
  if (SelectionBatchRunning()) return;
  Unload();
}

void NamingDialog::btnPlus_Click() {
  // Focus goes back to the combo so the next format can be typed at once.
  AddFormatEntry(Format);
  Format->setFocus();
}

void NamingDialog::btnMinus_Click() {
  RemoveFormatEntry(Format);
  Format->setFocus();
}

void NamingDialog::Format_KeyPress(int& KeyAscii) { ComboTypeAhead(Format, KeyAscii); }
void NamingDialog::StartNumber_KeyPress(int& KeyAscii) { DigitKeyFilter(KeyAscii); }
void NamingDialog::Steats_KeyPress(int& KeyAscii) { DigitKeyFilter(KeyAscii); }
void NamingDialog::TrackSteats_KeyPress(int& KeyAscii) { DigitKeyFilter(KeyAscii); }

// " 12.5" gives a start of 12 (a half goes to the even neighbour) and "3000000000" throws. The
// widths are only checked here; their values are not kept.
void NamingDialog::CheckNumberFields() {
  if (StartNumber) {
    // The counter is a 32-bit number: a start value beyond it stops the click.
    const double v = naming::WholeValue(StartNumber->text());
    if (!(v >= INT_MIN && v <= INT_MAX))
      throw VBError(kErrOverflow, QStringLiteral("No. to start with"), QStringLiteral("Overflow"));
    startValue_ = int32_t(v);
  }
  // A width no run can use would fail every file, and once stored every later
  // run too (a value typed, or stored by hand as "-7" or dword:ffffffff).
  auto width = [](QLineEdit* field, const QString& label) {
    if (!field) return;
    try {
      naming::WidthFromText(field->text());
    } catch (const VBError&) {
      // The width error is thrown again with the field's label and its text, for the message
      // btnOK_Click shows.
      throw VBError(kErrOverflow, label, QStringLiteral("Overflow: a number from 0 to 255, not ") + field->text());
    }
  };
  width(Steats, QStringLiteral("Number of digits"));
  width(TrackSteats, QStringLiteral("min. number of digits"));
}

// An empty field is not stored, so the value stored before it stays.
void NamingDialog::StoreSettings() {
  // The history, and the current format when there is one.
  SaveFormatList(QString::fromLatin1(spec_.section), Format);
  auto store = [](const char* setting, QLineEdit* field) {
    if (field && !field->text().isEmpty())
      clsRegistry::Set(kSettingsRoot + QString::fromLatin1(setting), field->text(), 1);
  };
  store("Settings\\TagFileStartNo", StartNumber);
  store("Settings\\TagFileSteats", Steats);
  store("Settings\\TagFileTrackSteats", TrackSteats);
}

// One message is shown for each unknown letter, and Answer keeps the reply to the last of them.
// The result is true only when every letter is known.
bool NamingDialog::CheckLetters() {
  Answer = 0;
  bool shown = false;
  for (const QString& letter : naming::UnknownLetters(FormatText(), spec_.letters)) {
    Answer = ShowMsg(naming::WrongParameterText(letter), 48, QStringLiteral("Wrong parameter"));
    shown = true;
  }
  return !shown;
}

void NamingDialog::CutDescription() {
  const QString text = FormatText();
  // A format without ":" has no description and is run as typed.
  if (!text.contains(QLatin1Char(':'))) return;
  QString cut = FormatProper(text);
  if (spec_.trimTrailing) cut = naming::TrimBlanks(cut);
  SetFormatText(cut);
}

// The number fields are checked before StoreSettings, so a value that throws is never stored. The
// format is checked and cut only after that, and the trace then reports the format that will
// actually run.
void NamingDialog::btnOK_Click() {
  // Refuses a second click during this sequence, during a running batch, or after the window has
  // been unloaded.
  if (inPrologue_ || SelectionBatchRunning() || IsUnloaded()) return;
  inPrologue_ = true;
  try {
    CheckNumberFields();
    StoreSettings();
  } catch (const VBError& e) {
    inPrologue_ = false;
    // The click ends here and the window stays open, so the user can correct it.
    Answer = ShowMsg(QStringLiteral("Nothing was changed: ") + e.Source() + QStringLiteral(" - ") + e.Description() +
                         QStringLiteral(" (") + QString::number(e.Code()) + QStringLiteral(")"),
                     48, windowTitle());
    return;
  } catch (const std::exception& e) {
    inPrologue_ = false;
    Answer = ShowMsg(QStringLiteral("Nothing was changed: ") + QString::fromUtf8(e.what()), 48, windowTitle());
    return;
  }
  if (spec_.letters && !CheckLetters()) {
    inPrologue_ = false;
    return;
  }
  CutDescription();
  if (!spec_.tracePrefix.isEmpty()) SendReport(spec_.tracePrefix + FormatText() + QStringLiteral("'"));
  // inPrologue_ is cleared before Run, so during the run only SelectionBatchRunning keeps further
  // clicks out.
  inPrologue_ = false;
  Run();
}

void OpenNamingWindow(NamingDialog* window) {
  // A null window is ignored; Form_Load must come before the batch runner shows the window.
  if (!window) return;
  window->Form_Load();
  RunBatchWindow(window);
}
