#pragma once
// The settings store: one path string names a key (trailing backslash) or a
// value, e.g. "HKCU\SOFTWARE\Orvelle\Settings\VerShow". Every value comes back
// as text. Failures throw VBError with the numbers 514-527 and German texts.
#include <QString>
#include <QStringList>

#include "services/vberror.h"

class clsRegistry {
 public:
  long delKey();
  QStringList regEnum();
  QString getValue();
  bool setValue(const QString& strStore, long regType = 1);

  QString Key() const { return key_; }
  void setKey(const QString& K);
  bool autoCreate() const { return autoCreate_; }
  void setAutoCreate(bool b) { autoCreate_ = b; }
  bool KeyExists();
  [[noreturn]] void setKeyExists(bool dummy);

  // Convenience for the common pattern "set Key, then read/write".
  static QString Get(const QString& path) { clsRegistry r; r.setKey(path); return r.getValue(); }
  static bool Set(const QString& path, const QString& text, long type = 1) {
    clsRegistry r; r.setKey(path); return r.setValue(text, type);
  }
  static bool Exists(const QString& path) { clsRegistry r; r.setKey(path); return r.KeyExists(); }
  // The value, or `def` when it is missing or unreadable.
  static QString GetOr(const QString& path, const QString& def) {
    clsRegistry r; r.setKey(path); return r.KeyExists() ? r.getValue() : def;
  }

 private:
  void recheck();
  QString key_;
  bool keySet_ = false;
  bool autoCreate_ = true;
};

// "HKCU\SOFTWARE\Orvelle\"
inline const QString kSettingsRoot = QStringLiteral("HKCU\\SOFTWARE\\Orvelle\\");
