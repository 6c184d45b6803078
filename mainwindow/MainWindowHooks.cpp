/*
 * Keeps two registries keyed by name: one for window openers and one for main-window commands.
 * Each lives in a function-local static QHash, which is built on first use, so registrars in other
 * files can insert into it during static initialisation in any order.
 */
#include "mainwindow/MainWindowHooks.h"

#include <QHash>

namespace {
QHash<QString, FormOpener>& openers() {
  static QHash<QString, FormOpener> table;
  return table;
}
QHash<QString, MainHook>& hooks() {
  static QHash<QString, MainHook> table;
  return table;
}
}  // namespace

void RegisterFormOpener(const QString& formName, FormOpener opener) { openers().insert(formName, std::move(opener)); }
// QHash::value gives an empty std::function for an unknown name, so an absent name and a
// registered empty function both count as missing.
bool HasFormOpener(const QString& formName) { return static_cast<bool>(openers().value(formName)); }
bool OpenForm(const QString& formName) {
  const FormOpener opener = openers().value(formName);
  if (!opener) return false;
  opener();
  return true;
}

// Registering a name again replaces the earlier hook.
void RegisterMainHook(const QString& name, MainHook hook) { hooks().insert(name, std::move(hook)); }
bool HasMainHook(const QString& name) { return static_cast<bool>(hooks().value(name)); }
bool RunMainHook(const QString& name, frmMain& form) {
  const MainHook hook = hooks().value(name);
  if (!hook) return false;
  hook(form);
  return true;
}

MainWindowParts& MainParts() {
  static MainWindowParts parts;
  return parts;
}
