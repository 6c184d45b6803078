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
  // An operation's report: its lines under its own heading `message`. The
  // list of an earlier operation gives way to it, in the window already shown
  // too; with `joinSameHeading` a list that `message` heads already keeps its
  // lines and the new ones follow (the gatherings of the main window add up
  // until OK). Nothing changes when there are no lines. Shows the window.
  void Report(const QString& message, const QList<std::pair<QString, QString>>& lines, bool joinSameHeading = false);
  // A new, empty list under `message` (an operation that collects its lines
  // while it runs).
  void StartList(const QString& message);
  QString ContentText() const;
  void SetContentText(const QString& text);
  // Shows the window without modality when Content is not empty; a list
  // that came out empty takes a shown window away.
  void ShowIfAny();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  frmErrors();
  ~frmErrors() override;
  bool unloading_ = false;
};
