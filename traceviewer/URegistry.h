#pragma once
// The product line's common place in the registry: a directory of installed
// programs under HKEY_LOCAL_MACHINE (value `Path` per program) and per-user
// keys under HKEY_CURRENT_USER for each program's settings. Nothing here
// reports a failure: reads fall back to the caller's default, writes and the
// path registration fail silently.
#include <QString>
#include <cstdint>
#include <optional>

// Access masks as the registry knows them.
inline constexpr uint32_t KEY_READ = 0x20019;
inline constexpr uint32_t KEY_READ_WRITE = 0x2001F;
inline constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

inline constexpr char kRootCurrentUser[] = "HKEY_CURRENT_USER";
inline constexpr char kRootLocalMachine[] = "HKEY_LOCAL_MACHINE";

// Registry access with one root, one access mask and at most one current key.
class TRegistryAccess {
 public:
  TRegistryAccess(const QString& root, uint32_t access);

  QString RootKey() const { return root_; }
  // Changing the root closes the current key.
  void SetRootKey(const QString& root);
  uint32_t Access() const { return access_; }
  void SetAccess(uint32_t access) { access_ = access; }

  // Opens (creating it when `canCreate`) a key given from the root. On success
  // the key becomes the current one; a failure leaves the current key as it was.
  bool OpenKey(const QString& key, bool canCreate);
  void CloseKey() { current_.reset(); }
  bool HasCurrentKey() const { return current_.has_value(); }
  QString CurrentPath() const { return current_.value_or(QString()); }

  bool ValueExists(const QString& name) const;
  // nullopt when there is no key, no such value, or the value is not a REG_DWORD.
  std::optional<int32_t> ReadInteger(const QString& name) const;
  bool WriteInteger(const QString& name, int32_t value);
  bool WriteString(const QString& name, const QString& value);

 private:
  bool canWrite() const;
  QString root_;
  uint32_t access_;
  std::optional<QString> current_;
};

inline constexpr char kApplicationsKey[] = "\\Software\\Tovrik\\Cantora\\1.0\\Applications\\";

// Records the running program's full path as `Path` under its own key in
// HKEY_LOCAL_MACHINE, unless a `Path` is already there.
void RegisterApplicationPath();
// The same for a given program path (the running program's in the one above).
void RegisterApplicationPath(const QString& programPath);

class tApplicationRegistry {
 public:
  explicit tApplicationRegistry(const QString& applicationName);
  ~tApplicationRegistry();
  tApplicationRegistry(const tApplicationRegistry&) = delete;
  tApplicationRegistry& operator=(const tApplicationRegistry&) = delete;

  void SetApplicationName(const QString& name);
  void OpenKeyKind(uint8_t kind);
  int32_t ReadInteger(const QString& name, int32_t defaultValue) const;
  void WriteInteger(const QString& name, int32_t value);

  // For tests: the key that is current ("" when none).
  QString CurrentKey() const;
  uint8_t Kind() const { return kind_; }

 private:
  TRegistryAccess* registry_;
  QString applicationName_;
  uint8_t kind_ = 13;
};
