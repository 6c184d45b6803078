/*
 * Prepares the per-user settings at start and then the lookup tables. PrepareSettingsAndTables
 * removes a doubled stray key, writes defaults when the Version stamp is missing, not a number or
 * below kSettingsStamp, and stores the program path, all inside one registry batch; if the commit
 * fails, the same steps run again unbatched. Defaults come from the Default tables and are written
 * only where a value is missing, so existing values keep their content. Afterwards the INI
 * leftovers are removed and BuildLookupTables runs.
 */
#include "services/startup.h"

#include <QDir>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "services/clsRegistry.h"
#include "services/modBase.h"
#include "services/modReport.h"

namespace {

// These are the type codes handed to clsRegistry::setValue; createKey and WriteAppPath pass codes
// 0 and 1 directly.
enum Kind { kSz = 1, kDword = 4 };

struct Default {
  const char* name;
  Kind type;
  const char* value;  // nullptr: the process's current folder at the time of writing
};

const Default kParameter[] = {
    {"StartPath", kSz, nullptr},
    {"MoveCopyPath", kSz, nullptr},
    {"PlayerPath", kSz, "Not specified"},
    {"PlayerParameter", kSz, "%P"},
    {"PlayerShell", kSz, "Open"},
    {"DefaultPlayer", kSz, "1"},
    {"FilenameToTAG1", kSz, "Example: %A\\%B\\%K - %T"},
    {"FilenameToTAG2", kSz, "Example: %A\\%B\\%K - %T"},
    {"TAG1ToFilename", kSz, "Example: %A - %B - %K - %T"},
    {"TAG2ToFilename", kSz, "Example: %A - %B - %K - %T"},
};

const Default kSettingsHead[] = {
    {"VerShow", kDword, "2"},       {"WindowLeft", kDword, "500"},  {"WindowTop", kDword, "500"},
    {"WindowWidth", kDword, "12015"}, {"WindowHeight", kDword, "7770"}, {"DoubleClick", kSz, "1"},
    {"CoolLines", kDword, "1"},     {"ToolPos", kDword, "1"},       {"NotSave", kDword, "0"},
    {"QuickEdit", kDword, "0"},     {"UnSync", kDword, "0"},        {"SubDir", kDword, "0"},
    {"Foldertree", kDword, "1"},
};

// Default values of ColPos01 to ColPos16 in order: ColPos01 gets 1, ColPos14 gets 5.
const int kColPos[16] = {1, 4, 6, 7, 8, 11, 10, 12, 9, 13, 14, 15, 16, 5, 2, 3};

const Default kSettingsTail[] = {
    {"TagFileStartNo", kDword, "1"},
    {"TagFileSteats", kDword, "2"},
    {"TagFileTrackSteats", kDword, "2"},
    {"TransferArtist", kDword, "1"},
    {"TransferTitle", kDword, "1"},
    {"TransferAlbum", kDword, "1"},
    {"TransferTrack", kDword, "1"},
    {"TransferGenre", kDword, "1"},
    {"TransferYear", kDword, "1"},
    {"TransferComment", kDword, "1"},
    {"TransferCOMD", kSz, "ID3V1-Comment"},
    {"TransferDirection", kDword, "1"},
    {"CCFilename", kDword, "1"},
    {"CCTitle", kDword, "1"},
    {"CCAlbum", kDword, "1"},
    {"CCArtist", kDword, "1"},
    {"CCTitle2", kDword, "1"},
    {"CCAlbum2", kDword, "1"},
    {"CCArtist2", kDword, "1"},
    {"CCOption", kDword, "1"},
    {"CCEnglI", kDword, "1"},
    {"CCLowStart", kDword, "1"},
    {"CCchkSeparator", kDword, "1"},
    {"CCSeparator", kSz, " - "},
    {"SearchFrags", kSz, "1"},
    {"SearchEck", kSz, "0"},
    {"SearchItem", kSz, "1"},
    {"CMP3RIFF", kDword, "1"},
    {"CMP3ID3V2", kDword, "1"},
    {"ID3V2Ver", kDword, "3"},
    {"OwnGenreOnly", kDword, "0"},
    {"SingleCOMMGenre", kDword, "0"},
    {"Language", kDword, "104"},
};

const Default kParameterLate[] = {
    {"Organize", kSz, "%A\\%B"},
    {"OrganizeVer", kSz, "2"},
};

const char* const kDialogs[] = {"frmCaseConv",    "frmCommEdit",    "frmCommEditMulti", "frmFNameToTAG1",
                                "frmFNameToTAG2", "frmID3V1",       "frmID3V1Multi",    "frmID3V2",
                                "frmID3V2Multi",  "frmID3V2Genre",  "frmMoveCopy",      "frmSearch",
                                "frmErrors",      "frmTAG1ToFName", "frmTAG2ToFName",   "frmTransfer"};

// Writes a default only where no value exists, so a user's value keeps its content and type.
void writeMissing(clsRegistry& reg, const QString& key, const QString& name, Kind type, const QString& value) {
  reg.setKey(key + name);
  if (!reg.KeyExists()) reg.setValue(value, type);
}

void createKey(clsRegistry& reg, const QString& key) {
  reg.setKey(key);
  // Writes an empty value of type 0 at the group's own path before any of its entries is checked.
  reg.setValue(QString(), 0);
}

void writeGroup(clsRegistry& reg, const QString& key, const Default* rows, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const QString value = rows[i].value ? QString::fromUtf8(rows[i].value) : QDir::currentPath();
    writeMissing(reg, key, QString::fromLatin1(rows[i].name), rows[i].type, value);
  }
}

}  // namespace

void RemoveStrayKey() {
  clsRegistry reg;
  reg.setKey(QStringLiteral("HKCU\\HKEY_CURRENT_USER\\SOFTWARE\\Orvelle\\"));
  // Nothing happens unless the doubled path exists; its presence is the only check made.
  if (!reg.KeyExists()) return;
  // Innermost first; what each delete achieves does not matter.
  for (const char* k : {"HKCU\\HKEY_CURRENT_USER\\SOFTWARE\\Orvelle\\", "HKCU\\HKEY_CURRENT_USER\\SOFTWARE\\",
                        "HKCU\\HKEY_CURRENT_USER\\"}) {
    // Each level's VBError is swallowed so a failing delete neither stops the next one nor the
    // start.
    try {
      reg.setKey(QString::fromLatin1(k));
      reg.delKey();
    } catch (const VBError&) {
    }
  }
}

bool SettingsNeedRewrite() {
  clsRegistry reg;
  reg.setKey(kSettingsRoot);
  // A missing root or Version value counts as outdated, which is how a first start gets all its
  // defaults.
  if (!reg.KeyExists()) return true;
  reg.setKey(kSettingsRoot + QStringLiteral("Version"));
  if (!reg.KeyExists()) return true;
  // A stamp that is no number (a binary value, say) counts as older.
  QString text = reg.getValue();
  while (text.startsWith(QLatin1Char(' '))) text.remove(0, 1);
  while (text.endsWith(QLatin1Char(' '))) text.chop(1);
  bool ok = false;
  // Integers compare directly; otherwise a decimal such as "3.0" is parsed as a double and
  // compared, and text that is neither, like "abc", returns true.
  const qlonglong stamp = text.toLongLong(&ok);
  if (!ok) {
    const double d = text.toDouble(&ok);
    if (!ok) return true;
    return d < double(kSettingsStamp);
  }
  return stamp < kSettingsStamp;
}

void WriteDefaultSettings() {
  clsRegistry reg;
  reg.setKey(kSettingsRoot + QStringLiteral("Version"));
  // The stamp is written first; inside the start-up batch it reaches the disk together with the
  // defaults that follow.
  reg.setValue(QString::number(kSettingsStamp), 4);

  const QString parameter = kSettingsRoot + QStringLiteral("Parameter\\");
  const QString settings = kSettingsRoot + QStringLiteral("Settings\\");
  const QString dialogs = kSettingsRoot + QStringLiteral("Settings\\Dialogs\\");

  createKey(reg, parameter);
  writeGroup(reg, parameter, kParameter, std::size(kParameter));

  createKey(reg, settings);
  writeGroup(reg, settings, kSettingsHead, std::size(kSettingsHead));
  // arg(i + 1, 2, 10, '0') pads to two digits, giving the names ColPos01 to ColPos16.
  for (int i = 0; i < 16; ++i)
    writeMissing(reg, settings, QStringLiteral("ColPos%1").arg(i + 1, 2, 10, QLatin1Char('0')), kDword,
                 QString::number(kColPos[i]));
  // ColWidth01 defaults to 4000, every other width to 1000.
  for (int i = 0; i < 16; ++i)
    writeMissing(reg, settings, QStringLiteral("ColWidth%1").arg(i + 1, 2, 10, QLatin1Char('0')), kDword,
                 i == 0 ? QStringLiteral("4000") : QStringLiteral("1000"));
  writeGroup(reg, settings, kSettingsTail, std::size(kSettingsTail));

  // The Parameter key gets its last two defaults only after the whole Settings group.
  writeGroup(reg, parameter, kParameterLate, std::size(kParameterLate));

  createKey(reg, dialogs);
  // Each dialog gets a Top and a Left default of 500, 32 values for the 16 dialogs.
  for (const char* d : kDialogs) {
    writeMissing(reg, dialogs, QString::fromLatin1(d) + QStringLiteral("Top"), kDword, QStringLiteral("500"));
    writeMissing(reg, dialogs, QString::fromLatin1(d) + QStringLiteral("Left"), kDword, QStringLiteral("500"));
  }
}

void WriteAppPath() {
  clsRegistry reg;
  reg.setKey(kSettingsRoot + QStringLiteral("AppPath"));
  // Rewritten on every start whatever was stored, unlike the defaults, which are only filled in.
  reg.setValue(platform::appPath(), 1);
}

void PrepareSettingsAndTables() {
  SendReport(QStringLiteral("modBase.main: Checking Reg Settings"));
  // The report flag keeps the unbatched retry from sending the same trace lines a second time.
  const auto settingsSteps = [](bool report) {
    RemoveStrayKey();
    if (SettingsNeedRewrite()) {
      if (report) SendReport(QStringLiteral("modBase.main: Writing Reg Settings"));
      WriteDefaultSettings();
    }
    if (report) SendReport(QStringLiteral("modBase.main: Checking App Path"));
    WriteAppPath();
  };
  {
    // The settings steps go to the disk as one write: a first start writes
    // about a hundred values, and a start killed on the way leaves either
    // all of them or none, never a stamp without its defaults.
    platform::reg::Batch batch(QStringLiteral("HKEY_CURRENT_USER"));
    settingsSteps(true);
    // When that one write fails (a full disk), the steps are taken again one
    // write at a time, which report a failure as any change of a setting does.
    if (batch.commit() != platform::reg::kOk) settingsSteps(false);
  }
  // The registry's leftovers went with its lock above; the INI file's go here.
  platform::ini::removeLeftovers(platform::programIniPath());
  SendReport(QStringLiteral("modBase.main: Preparing Genres"));
  // Built last, after the settings and INI steps have finished.
  BuildLookupTables();
}
