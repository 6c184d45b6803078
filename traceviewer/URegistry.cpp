/*
 * Wraps the platform layer's key-path registry calls in an object that holds one root, one access
 * mask and at most one current key, and builds the product line's registrations on it.
 * TRegistryAccess keeps only the current key's path and passes root and path to every platform
 * call, so a change of root must drop that path. RegisterApplicationPath writes a program's Path
 * once under the machine root. tApplicationRegistry owns one TRegistryAccess and moves it between
 * the key kinds chosen by OpenKeyKind.
 */
#include "traceviewer/URegistry.h"

#include "platform/paths.h"
#include "platform/registry.h"
#include "traceviewer/Tools.h"

#include <QtEndian>

namespace {

// Bits of the access mask tested below: KEY_READ has neither, while KEY_READ_WRITE and
// KEY_ALL_ACCESS have both.
constexpr uint32_t kKeySetValue = 0x0002;
constexpr uint32_t kKeyCreateSubKey = 0x0004;

// Keys below the root, from the root.
QString keyOfKind(uint8_t kind, const QString& applicationName) {
  // Kinds 0 to 4, 5 to 8 and 9 to 12 name the same keys; the group only chooses root and access in
  // OpenKeyKind. Kind 4 has no twin in the other groups, and any other kind gives an empty path.
  switch (kind) {
    case 0: case 5: case 9:
      return QString::fromLatin1(kApplicationsKey) + applicationName;
    case 1: case 6: case 10:
      return QStringLiteral("\\Software\\Tovrik\\Cantora\\1.0");
    case 2: case 7: case 11:
      return QStringLiteral("\\Software\\Tovrik");
    case 3: case 8: case 12:
      return QStringLiteral("\\Software\\Tovrik\\Cantora\\1.0\\Applications");
    case 4:
      return QStringLiteral("\\Software\\Tovrik\\Cantora\\1.0\\Cantoras");
    default:
      return QString();
  }
}

}  // namespace

TRegistryAccess::TRegistryAccess(const QString& root, uint32_t access) : root_(root), access_(access) {}

void TRegistryAccess::SetRootKey(const QString& root) {
  // The comparison ignores case, so only a root that differs beyond case drops the current key.
  if (root.compare(root_, Qt::CaseInsensitive) != 0) CloseKey();
  root_ = root;
}

bool TRegistryAccess::canWrite() const { return (access_ & kKeySetValue) != 0; }

bool TRegistryAccess::OpenKey(const QString& key, bool canCreate) {
  long result;
  // Creating needs both the caller's wish and the create bit. Without them the key must already
  // exist, and it is opened for writing only when the mask allows setting values.
  if (canCreate && (access_ & kKeyCreateSubKey))
    result = platform::reg::createKey(root_, key);
  else
    result = platform::reg::openKey(root_, key, canWrite());
  if (result != platform::reg::kOk) return false;
  current_ = key;
  return true;
}

bool TRegistryAccess::ValueExists(const QString& name) const {
  if (!current_) return false;
  platform::reg::Value value;
  return platform::reg::queryValue(root_, *current_, name, &value) == platform::reg::kOk;
}

std::optional<int32_t> TRegistryAccess::ReadInteger(const QString& name) const {
  if (!current_) return std::nullopt;
  platform::reg::Value value;
  if (platform::reg::queryValue(root_, *current_, name, &value) != platform::reg::kOk) return std::nullopt;
  // Only a REG_DWORD of exactly four bytes counts. The bytes are little-endian, so 2A 00 00 00
  // reads as 42.
  if (value.type != platform::reg::kDword || value.data.size() != 4) return std::nullopt;
  return qFromLittleEndian<int32_t>(value.data.constData());
}

bool TRegistryAccess::WriteInteger(const QString& name, int32_t value) {
  if (!current_ || !canWrite()) return false;
  char bytes[4];
  qToLittleEndian<int32_t>(value, bytes);
  return platform::reg::setValue(root_, *current_, name, platform::reg::kDword, QByteArray(bytes, 4)) ==
         platform::reg::kOk;
}

bool TRegistryAccess::WriteString(const QString& name, const QString& value) {
  if (!current_ || !canWrite()) return false;
  // A REG_SZ holds its terminating zero; the text is the system's 8-bit code page.
  QByteArray data = value.toLatin1();
  data.append('\0');
  return platform::reg::setValue(root_, *current_, name, platform::reg::kSz, data) == platform::reg::kOk;
}

void RegisterApplicationPath() { RegisterApplicationPath(platform::appPath()); }

void RegisterApplicationPath(const QString& programPath) {
  TRegistryAccess registry(QString::fromLatin1(kRootLocalMachine), KEY_READ_WRITE);
  // A failed open leaves this fresh object without a current key, so the check and the write below
  // both do nothing.
  registry.OpenKey(QString::fromLatin1(kApplicationsKey) + ExtractBaseName(programPath), true);
  // An existing Path is never replaced, also when it names another place.
  if (!registry.ValueExists(QStringLiteral("Path"))) registry.WriteString(QStringLiteral("Path"), programPath);
}

// The application's key under the user root is opened first with all access, then opened again as
// kind 0.
tApplicationRegistry::tApplicationRegistry(const QString& applicationName)
    : registry_(new TRegistryAccess(QString::fromLatin1(kRootCurrentUser), KEY_ALL_ACCESS)) {
  kind_ = 13;
  SetApplicationName(applicationName);
  OpenKeyKind(0);
}

tApplicationRegistry::~tApplicationRegistry() {
  registry_->CloseKey();
  delete registry_;
}

void tApplicationRegistry::SetApplicationName(const QString& name) {
  applicationName_ = name;
  registry_->OpenKey(QString::fromLatin1(kApplicationsKey) + name, true);
}

void tApplicationRegistry::OpenKeyKind(uint8_t kind) {
  kind_ = kind;
  if (kind >= 5 && kind <= 8) {
    registry_->SetRootKey(QString::fromLatin1(kRootLocalMachine));
    registry_->SetAccess(KEY_READ);
  } else if (kind >= 9 && kind <= 12) {
    registry_->SetRootKey(QString::fromLatin1(kRootLocalMachine));
    registry_->SetAccess(KEY_READ_WRITE);
  } else {
    registry_->SetRootKey(QString::fromLatin1(kRootCurrentUser));
    registry_->SetAccess(KEY_READ_WRITE);
  }
  // Kinds above 12 only set root and access. The current key stays unless the root changed, as
  // when going to 13 from a machine-root kind.
  if (kind > 12) return;
  // The read-only kinds 5 to 8 must find their key already there.
  const bool create = !(kind >= 5 && kind <= 8);
  registry_->OpenKey(keyOfKind(kind, applicationName_), create);
}

int32_t tApplicationRegistry::ReadInteger(const QString& name, int32_t defaultValue) const {
  return registry_->ReadInteger(name).value_or(defaultValue);
}

void tApplicationRegistry::WriteInteger(const QString& name, int32_t value) { registry_->WriteInteger(name, value); }

QString tApplicationRegistry::CurrentKey() const { return registry_->CurrentPath(); }
