#pragma once
// The splash window: a picture, the current start step and the version.
#include <QWidget>

class QLabel;

class frmWelcome : public QWidget {
  Q_OBJECT
 public:
  static frmWelcome* Load();
  static void Unload();
  static frmWelcome* Instance();  // nullptr once unloaded

  QLabel* Welcome = nullptr;
  QLabel* Status = nullptr;
  QLabel* Version = nullptr;

  void Form_Load();
  static QString VersionText();

 private:
  frmWelcome();
};
