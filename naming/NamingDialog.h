#pragma once
// The frame every naming window shares: the Format combo box with its
// history in Orvelle.ini and its type-ahead, the add and remove buttons, the
// help text, the legend of placeholders, the digits-only number fields, the
// stored settings, loading and unloading, and the run prologue (history and
// settings stored, letters checked, description cut, trace line). What runs
// after the prologue belongs to each window.
//
// The windows hide themselves while their batch runs, so they are shown
// window-modal and waited for in a local event loop (RunBatchWindow), never
// with exec().
#include <QList>
#include <QString>
#include <QStringList>

#include "batch/BatchWindow.h"

class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QToolButton;

// What tells one naming window from another.
struct NamingWindowSpec {
  const char* name;          // "frmTAG1ToFName"
  QString caption;
  const char* section;       // history section and key of the current format
  QString formatSetting;     // "Parameter\\TAG1ToFilename"
  QString formatDefault;     // start-up default of that value
  const char* letters;       // letter check set; nullptr: no check
  bool trimTrailing;         // the description cut trims trailing blanks too
  QString tracePrefix;       // "" sends no trace line
  QStringList legend;        // the legend labels in window order
  QString label1;            // text of Label1 ("" when the window has none)
  bool counterFields;        // StartNumber and Steats
  bool trackField;           // TrackSteats
};

class NamingDialog : public BatchDialog {
  Q_OBJECT
 public:
  explicit NamingDialog(const NamingWindowSpec& spec, QWidget* parent = nullptr);

  // --- Controls ----------------------------------------------------------------
  QLabel* lblFormat = nullptr;
  QComboBox* Format = nullptr;
  QToolButton* btnPlus = nullptr;
  QToolButton* btnMinus = nullptr;
  QToolButton* btnOK = nullptr;
  QToolButton* btnCancel = nullptr;
  QLabel* Help = nullptr;
  QGroupBox* Frame = nullptr;
  QList<QLabel*> Label;     // the legend
  QLabel* Label1 = nullptr;
  QLineEdit* StartNumber = nullptr;
  QLineEdit* Steats = nullptr;
  QLineEdit* TrackSteats = nullptr;

  // --- Handlers ------------------------------------------------------------------
  virtual void Form_Load();
  void btnCancel_Click();
  void btnPlus_Click();
  void btnMinus_Click();
  void Format_KeyPress(int& KeyAscii);
  void StartNumber_KeyPress(int& KeyAscii);
  void Steats_KeyPress(int& KeyAscii);
  void TrackSteats_KeyPress(int& KeyAscii);
  // The run handler: the prologue, then Run() when it passed.
  virtual void btnOK_Click();

  const NamingWindowSpec& Spec() const { return spec_; }
  // The Format text (the run reads the format proper from here after the cut).
  QString FormatText() const;
  void SetFormatText(const QString& text);

 protected:
  void Form_Unload() override;
  // Before anything is stored: the start number must fit the counter and
  // each width be 0 to 255; throws (VBError) naming the field otherwise.
  void CheckNumberFields();
  // The steps of the prologue that store the history and the settings, in
  // order; a step that fails throws (VBError).
  virtual void StoreSettings();
  // The window's run, after the prologue passed.
  virtual void Run() = 0;
  // Letter check: one message per unknown letter; true when none was shown.
  bool CheckLetters();
  // The description cut, written back into the Format box.
  void CutDescription();
  // The counter's start value of the rename windows (0 without the field).
  int32_t startValue_ = 0;

 private:
  void build();
  NamingWindowSpec spec_;
  bool inPrologue_ = false;
};

// A picture button of these windows: its caption as text.
QToolButton* PictureButton(QWidget* parent, const char* name, const QString& caption);
// A stored value below "HKCU\SOFTWARE\Orvelle\", or the start-up default
// when it is missing or unreadable (a value deleted by hand since start-up).
QString Setting(const QString& relative, const QString& def);

// Opens a naming window: Form_Load, then window-modal over the main window
// until it unloads. `make` builds the window with the main window as parent.
void OpenNamingWindow(NamingDialog* window);
