#pragma once
// Where the program keeps its per-user data and finds itself.
#include <QString>

namespace platform {

// $ORVELLE_HOME when set, else $XDG_CONFIG_HOME/Orvelle, else ~/.config/Orvelle.
// Created on first use. No trailing slash.
QString perUserFolder();

// Folder holding the hive file of a registry root (long root name, e.g.
// "HKEY_LOCAL_MACHINE"). Machine-wide roots live under /etc/Orvelle/registry
// unless $ORVELLE_HOME is set, when every hive lives in $ORVELLE_HOME/registry.
QString registryFolder(const QString& rootLongName);

// Absolute path of the running executable ("" before QCoreApplication exists
// and /proc cannot tell).
QString appPath();

// Folder of the running executable, without a trailing slash (the root stays "/").
QString appFolder();

// The program's own INI file: <per-user folder>/Orvelle.ini.
QString programIniPath();

}  // namespace platform
