#pragma once
// A stand-in for the operating system's registry: one REGEDIT4 text file per
// root ("HKEY_CURRENT_USER.reg", ...). Calls return the registry result codes
// the settings store expects; nothing here throws.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform::reg {

enum Result : long {
  kOk = 0,
  kFileNotFound = 2,
  kAccessDenied = 5,
  kInvalidParameter = 87,
  kMoreData = 234,
  kNoMoreItems = 259,
  kBadDb = 1009,  // the hive file cannot be parsed (kept aside as .bad)
};

enum Type : uint32_t {
  kNone = 0,
  kSz = 1,
  kExpandSz = 2,
  kBinary = 3,
  kDword = 4,
  kDwordBigEndian = 5,
  kLink = 6,
  kMultiSz = 7,
  kQword = 11,
};

struct Value {
  uint32_t type = kNone;
  QByteArray data;  // raw bytes as stored (a REG_SZ includes its terminating zero)
};

// The six predefined roots by their long names; anything else is kInvalidParameter.
bool isKnownRoot(const QString& rootLongName);

// `subkey` is a backslash-separated path below the root; "" names the root.
// Empty components (a trailing backslash, "a\\b") are ignored as the platform does.
long openKey(const QString& root, const QString& subkey, bool forWrite = false);
long createKey(const QString& root, const QString& subkey);
long queryValue(const QString& root, const QString& subkey, const QString& name, Value* out);
long setValue(const QString& root, const QString& subkey, const QString& name, uint32_t type,
              const QByteArray& data);
// Fails with kAccessDenied when the key still has subkeys, as the platform does.
long deleteKey(const QString& root, const QString& subkey);
long deleteValue(const QString& root, const QString& subkey, const QString& name);
// Names in stored order. A key's default value shows as an empty name.
long enumKeys(const QString& root, const QString& subkey, QStringList* out);
long enumValues(const QString& root, const QString& subkey, QStringList* out);

// Path of the hive file of a root.
QString hiveFile(const QString& root);

// Gathers the changes made to one root's hive while it lives and writes them
// as one: the hive's exclusive lock is taken when the batch begins and held
// until commit(), so another process neither sees half of the changes nor
// slips a change of its own in between the reads and the writes of this one.
// Reads of that root see the gathered changes. A batch that is destroyed
// without commit() drops them. When the lock cannot be taken (a folder the
// user may not write), every change goes to the file at once as without a
// batch. One batch at a time.
class Batch {
 public:
  explicit Batch(const QString& rootLongName);
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  // Writes what was changed (nothing when nothing was) and ends the batch.
  long commit();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Called once per damaged hive that was moved aside (path of the kept copy).
// The default writes a warning to stderr.
void setDamageReporter(std::function<void(const QString& message)> reporter);

}  // namespace platform::reg
