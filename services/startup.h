#pragma once
// The settings part of the start, testable without windows. Each step may
// throw VBError from the settings store.
#include <QString>

// Step 3: deletes the stray "HKCU\HKEY_CURRENT_USER\SOFTWARE\Orvelle\" tree.
void RemoveStrayKey();
// Step 4: true when the stamp is missing, unreadable as a number, or older than 20011127.
bool SettingsNeedRewrite();
// Step 5: the stamp, then every missing default in write order.
void WriteDefaultSettings();
// Step 6: AppPath = the absolute path of the running program.
void WriteAppPath();
// Steps 2-7 with their trace lines (no windows).
void PrepareSettingsAndTables();

inline constexpr long kSettingsStamp = 20011127;
