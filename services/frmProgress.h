#pragma once
// The progress window: a total bar, a current-file bar and Cancel. Loading it
// disables the main window; it refuses its close box.
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include "services/progress.h"

class QLabel;
class QProgressBar;
class QPushButton;

class frmProgress : public QDialog, public ProgressSink {
  Q_OBJECT
 public:
  // Loads the window (registering it as the active progress) owned by `owner`
  // (the main window when null) and shows it without modality.
  static frmProgress* Load(QWidget* owner = nullptr);
  // Unloads the loaded window, if any.
  static void Unload();
  static frmProgress* Instance();

  QProgressBar* ProgressBar = nullptr;
  QProgressBar* WriteBar = nullptr;
  QLabel* Label0 = nullptr;
  QLabel* Label1 = nullptr;
  QPushButton* btnCancel = nullptr;

  void btnCancel_Click();

  void SetCaption(const QString& caption) override;
  void SetTotalMax(int64_t max) override;
  void SetTotalValue(int64_t value) override;
  void SetWriteMax(int64_t max) override;
  void SetWriteValue(int64_t value) override;
  void SetCancelEnabled(bool enabled) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;  // Escape must not close it either

 private:
  explicit frmProgress(QWidget* owner);
  ~frmProgress() override;
  // A bar's value as the caller last set it and not yet shown (-1: none).
  struct Held {
    QProgressBar* bar = nullptr;
    int value = -1;
  };
  void showValue(Held& held, int64_t value, int64_t max);
  void showHeld();
  bool unloading_ = false;
  int64_t totalMax_ = 100, writeMax_ = 100;
  Held total_, write_;
  QElapsedTimer clock_;
  qint64 lastShownMs_ = -1000;
  QTimer catchUp_;  // shows the values held back once their tenth of a second is over
};
