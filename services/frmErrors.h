#pragma once
// The error list: one line per failed file ("<path>   *** reason ***" CR LF).
// Loaded with the main window and kept loaded while it lives; OK empties and hides it.
#include <QDialog>
#include <QList>
#include <QString>
#include <utility>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class frmErrors : public QDialog {
  Q_OBJECT
 public:
  static frmErrors* Load();      // owned by the main window; empties its fields
  static void Unload();          // stores its position
  static frmErrors* Instance();  // nullptr while not loaded

  QLabel* Message = nullptr;
  QPlainTextEdit* Content = nullptr;
  QPushButton* btnOK = nullptr;

  void btnOK_Click();
  // Appends "<path>   *** reason ***" CR LF; `reason` is the full reason text
  // with its three leading blanks, e.g. "   *** Wrong format ***".
  void AddLine(const QString& path, const QString& reason);
  // Appends several such lines in one step (path, reason each), in order.
  void AddLines(const QList<std::pair<QString, QString>>& lines);
  QString ContentText() const;
  void SetContentText(const QString& text);
  // Shows the window without modality when Content is not empty.
  void ShowIfAny();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  frmErrors();
  ~frmErrors() override;
  bool unloading_ = false;
};
