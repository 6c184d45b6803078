/*
 * Keeps registry-style settings in one REGEDIT4 text file (a hive) per root key, parsed into a
 * tree of RegKey nodes whose names match case-insensitively. Readers take a shared flock on a
 * companion .lock file and reuse a parsed tree while the file's stamp is unchanged. Each change is
 * a read-modify-write under the exclusive lock that replaces the file through a temporary file and
 * a rename. A damaged hive is moved aside and started anew. A Batch holds the exclusive lock for
 * one root, so its changes are written once, at commit.
 */
#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/settingsfile.h"

namespace platform::reg {

namespace {

// data holds the stored bytes: for kSz, UTF-8 text with a terminating zero, and for kDword, four
// bytes with the low byte first, as parse builds them and serialize reads them.
struct RegValue {
  QString name;
  uint32_t type = kNone;
  QByteArray data;
};

// Names keep the case they were written in. child and value compare case-folded, so "Run" and
// "RUN" find the same entry. The pointers they return point into the vectors and do not survive a
// push_back on the same vector.
struct RegKey {
  QString name;
  std::vector<RegValue> values;
  std::vector<RegKey> children;

  RegKey* child(const QString& n) {
    const QString f = n.toCaseFolded();
    for (RegKey& c : children)
      if (c.name.toCaseFolded() == f) return &c;
    return nullptr;
  }
  RegValue* value(const QString& n) {
    const QString f = n.toCaseFolded();
    for (RegValue& v : values)
      if (v.name.toCaseFolded() == f) return &v;
    return nullptr;
  }
  // The const overloads reuse the mutable searches and change nothing.
  const RegValue* value(const QString& n) const { return const_cast<RegKey*>(this)->value(n); }
  const RegKey* child(const QString& n) const { return const_cast<RegKey*>(this)->child(n); }
};

// The only accepted roots. canonicalRoot maps any letter case to these spellings, which also name
// the hive files.
const char* const kRoots[] = {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS",
                              "HKEY_DYN_DATA",     "HKEY_CURRENT_CONFIG", "HKEY_CLASSES_ROOT"};

// Set by setDamageReporter. While it is empty, reportDamage writes to stderr.
std::function<void(const QString&)> damageReporter;

// Empty parts are dropped, so "\a\b\" gives a, b. An empty subkey names the root itself.
QStringList components(const QString& subkey) {
  QStringList out;
  for (const QString& c : subkey.split(QLatin1Char('\\')))
    if (!c.isEmpty()) out << c;
  return out;
}

// A name is written on one line of the text file, so line breaks and NUL are refused.
bool validName(const QString& s) {
  return !s.contains(QLatin1Char('\n')) && !s.contains(QLatin1Char('\r')) && !s.contains(QChar(0));
}

// ---- text format -------------------------------------------------------

QString escape(const QString& s) {
  // Only backslash and quote get a backslash. readQuoted undoes exactly this, because it takes
  // whatever follows a backslash literally.
  QString o;
  o.reserve(s.size() + 2);
  for (QChar c : s) {
    if (c == QLatin1Char('\\') || c == QLatin1Char('"')) o += QLatin1Char('\\');
    o += c;
  }
  return o;
}

QByteArray hexList(const QByteArray& d) {
  // Example: bytes 0x01 0xab give "01,ab". No bytes give an empty text.
  QByteArray o;
  for (int i = 0; i < d.size(); ++i) {
    if (i) o += ',';
    o += QByteArray::number(uchar(d.at(i)), 16).rightJustified(2, '0');
  }
  return o;
}

bool isPlainString(const QByteArray& d, QString* text) {
  // Text is written as a quoted string only when it ends in one zero, has no zero or line break
  // inside and is valid UTF-8. Anything else goes out as hex with its type, so no byte is lost.
  if (d.isEmpty() || d.back() != '\0') return false;
  const QByteArray body = d.left(d.size() - 1);
  if (body.contains('\0') || body.contains('\n') || body.contains('\r')) return false;
  QStringDecoder dec(QStringDecoder::Utf8);
  *text = dec.decode(body);
  return !dec.hasError();
}

QByteArray serialize(const RegKey& root) {
  // The root's own section is written only when it holds values. Every other key gets a section
  // even when empty, so empty keys survive a reload. Children follow their parent depth first, in
  // stored order.
  QByteArray out = "REGEDIT4\n\n";
  std::function<void(const RegKey&, const QString&)> walk = [&](const RegKey& k, const QString& path) {
    if (&k != &root || !k.values.empty()) {
      out += '[' + path.toUtf8() + "]\n";
      for (const RegValue& v : k.values) {
        out += v.name.isEmpty() ? QByteArray("@") : ('"' + escape(v.name).toUtf8() + '"');
        out += '=';
        QString text;
        if (v.type == kSz && isPlainString(v.data, &text)) {
          out += '"' + escape(text).toUtf8() + '"';
        } else if (v.type == kDword && v.data.size() == 4) {
          const auto* b = reinterpret_cast<const uchar*>(v.data.constData());
          // The low byte comes first: stored bytes 78 56 34 12 give dword:12345678.
          const quint32 n = quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24);
          out += "dword:" + QByteArray::number(n, 16).rightJustified(8, '0');
        } else if (v.type == kBinary) {
          out += "hex:" + hexList(v.data);
        } else {
          out += "hex(" + QByteArray::number(v.type, 16) + "):" + hexList(v.data);
        }
        out += '\n';
      }
      out += '\n';
    }
    // Paths start with the root's long name, as in [HKEY_CURRENT_USER\a\b], which is the form
    // parse requires.
    for (const RegKey& c : k.children) walk(c, path + QLatin1Char('\\') + c.name);
  };
  walk(root, root.name);
  return out;
}

// Reads a quoted text starting at s[i] == '"'; i ends after the closing quote.
bool readQuoted(const QString& s, int& i, QString* out) {
  if (i >= s.size() || s.at(i) != QLatin1Char('"')) return false;
  ++i;
  out->clear();
  while (i < s.size()) {
    const QChar c = s.at(i++);
    if (c == QLatin1Char('"')) return true;
    if (c == QLatin1Char('\\')) {
      if (i >= s.size()) return false;
      *out += s.at(i++);
    } else {
      *out += c;
    }
  }
  return false;
}

bool parseHex(const QString& s, QByteArray* out) {
  // Each comma-separated part is a hex number up to ff. "01, ab" gives two bytes and "" gives
  // none; "100", "x" or an empty part between commas fails.
  out->clear();
  const QString t = s.trimmed();
  if (t.isEmpty()) return true;
  for (const QString& part : t.split(QLatin1Char(','))) {
    bool ok = false;
    const uint b = part.trimmed().toUInt(&ok, 16);
    if (!ok || b > 255) return false;
    out->append(char(b));
  }
  return true;
}

bool parse(const QByteArray& raw, const QString& rootName, RegKey* root) {
  // Any failure returns false, with no partial result, and the caller treats the whole file as
  // damaged. Only blank lines may come before the REGEDIT4 line.
  root->name = rootName;
  QStringDecoder dec(QStringDecoder::Utf8);
  const QString text = dec.decode(raw);
  if (dec.hasError()) return false;
  QStringList lines = text.split(QLatin1Char('\n'));
  bool sawHeader = false;
  RegKey* cur = nullptr;
  for (int li = 0; li < lines.size(); ++li) {
    QString line = lines[li];
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    if (!sawHeader) {
      if (line.trimmed().isEmpty()) continue;
      if (line.trimmed() != QLatin1String("REGEDIT4")) return false;
      sawHeader = true;
      continue;
    }
    // A comment is a line whose first character is ';'.
    if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char(';'))) continue;
    if (line.startsWith(QLatin1Char('['))) {
      const int close = line.lastIndexOf(QLatin1Char(']'));
      if (close < 0) return false;
      // Example: [HKEY_CURRENT_USER\a\b] gives the parts HKEY_CURRENT_USER, a, b. The first part
      // must be this hive's root in any case, and missing keys on the way are created, so a
      // section also makes its parents.
      const QStringList parts = line.mid(1, close - 1).split(QLatin1Char('\\'));
      if (parts.isEmpty() || parts.first().compare(rootName, Qt::CaseInsensitive) != 0) return false;
      cur = root;
      for (int i = 1; i < parts.size(); ++i) {
        if (parts[i].isEmpty()) return false;
        RegKey* c = cur->child(parts[i]);
        if (!c) {
          cur->children.push_back(RegKey{parts[i], {}, {}});
          c = &cur->children.back();
        }
        cur = c;
      }
      continue;
    }
    // A value line before any section makes the file invalid.
    if (!cur) return false;
    // Hex data may continue on following lines ending in a backslash.
    while (line.endsWith(QLatin1Char('\\')) && li + 1 < lines.size()) {
      line.chop(1);
      QString next = lines[++li];
      if (next.endsWith(QLatin1Char('\r'))) next.chop(1);
      line += next.trimmed();
    }
    RegValue v;
    int i = 0;
    if (line.startsWith(QLatin1Char('@'))) {
      i = 1;
    } else if (!readQuoted(line, i, &v.name)) {
      return false;
    }
    if (i >= line.size() || line.at(i) != QLatin1Char('=')) return false;
    const QString data = line.mid(i + 1);
    if (data.startsWith(QLatin1Char('"'))) {
      int j = 0;
      QString s;
      if (!readQuoted(data, j, &s) || !data.mid(j).trimmed().isEmpty()) return false;
      v.type = kSz;
      v.data = s.toUtf8() + QByteArray(1, '\0');
    } else if (data.startsWith(QLatin1String("dword:"))) {
      bool ok = false;
      const QString digits = data.mid(6).trimmed();
      const quint32 n = digits.toUInt(&ok, 16);
      // Eight hex digits at most, so a value such as 000000001 is refused even though it fits.
      if (!ok || digits.size() > 8) return false;
      v.type = kDword;
      v.data = QByteArray(4, '\0');
      for (int b = 0; b < 4; ++b) v.data[b] = char((n >> (8 * b)) & 0xFF);
    } else if (data.startsWith(QLatin1String("hex:"))) {
      v.type = kBinary;
      if (!parseHex(data.mid(4), &v.data)) return false;
    } else if (data.startsWith(QLatin1String("hex("))) {
      const int close = data.indexOf(QLatin1String("):"));
      if (close < 0) return false;
      bool ok = false;
      // The number inside hex(...) is the value type, read as hex, as serialize writes it.
      v.type = data.mid(4, close - 4).toUInt(&ok, 16);
      if (!ok || !parseHex(data.mid(close + 2), &v.data)) return false;
    } else {
      return false;
    }
    // A later line with the same name, in any case, replaces the earlier value instead of adding a
    // second.
    if (RegValue* old = cur->value(v.name)) *old = v;
    else cur->values.push_back(v);
  }
  // A text without a header is accepted only when it is blank, and gives an empty tree.
  return sawHeader || raw.trimmed().isEmpty();
}

// ---- the hive file -----------------------------------------------------

QString canonicalRoot(const QString& root) {
  // An unknown root gives an empty string, which callers treat as an invalid parameter.
  for (const char* r : kRoots)
    if (root.compare(QLatin1String(r), Qt::CaseInsensitive) == 0) return QLatin1String(r);
  return QString();
}

using platform::files::Stamp;

// The tree is shared as const, so a reader keeps using its tree even after the cache drops or
// replaces it.
struct Cached {
  Stamp stamp;
  std::shared_ptr<const RegKey> root;
};
QHash<QString, Cached> cache;

enum StampResult { kStamped, kMissing, kUnreadable };
StampResult hiveStamp(const QString& file, Stamp* s) {
  const int e = platform::files::stampOf(file, s);
  // Any stamp error other than a missing file counts as unreadable.
  return e == 0 ? kStamped : e == ENOENT ? kMissing : kUnreadable;
}

// A hive's temporary file holds nothing yet or the start of a hive: the
// REGEDIT4 line first.
bool holdsHiveStart(int fd, const struct stat& st) {
  static const char kHeader[] = "REGEDIT4";
  // Only as many bytes as the file holds are compared, up to the header's length. An empty file,
  // or one holding just "REGE", still counts as a hive's start.
  const size_t want = size_t(std::min<off_t>(st.st_size, off_t(sizeof kHeader - 1)));
  char b[sizeof kHeader] = {};
  ssize_t n;
  do n = ::pread(fd, b, want, 0);
  while (n < 0 && errno == EINTR);
  return n == ssize_t(want) && std::memcmp(b, kHeader, want) == 0;
}

// Removes what writers killed between making their temporary file and
// renaming it over the hive left beside it; call only under the hive's
// exclusive lock. Only names of the temporary files' own pattern are
// looked at: a user's copy of the settings beside them (".backup", any
// other name) is never touched. Files of the older pattern (the hive's
// name and six letters or digits) cannot be told from such a copy and stay.
void removeLeftovers(const QString& hive) { platform::settingsfile::removeLeftovers(hive, holdsHiveStart); }

// An flock on a companion file: the hive itself is replaced by rename at every
// write. Whoever takes the exclusive lock clears what killed writers left:
// every start and every change of a setting.
class HiveLock {
 public:
  HiveLock(const QString& hive, bool exclusive) {
    const QByteArray p = QFile::encodeName(hive + QStringLiteral(".lock"));
    // A reader opens read-only and never creates the lock file, while a writer creates it.
    // O_NOFOLLOW refuses a symbolic link.
    fd_ = ::open(p.constData(), (exclusive ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0 && !exclusive) return;  // reading a hive nobody wrote yet needs no lock
    if (fd_ >= 0) {
      int rc;
      while ((rc = ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH)) != 0 && errno == EINTR) {
      }
      // Without locks (a file system that has none) a temporary file may be
      // another writer's: then nothing is removed.
      if (rc == 0 && exclusive) removeLeftovers(hive);
    }
  }
  ~HiveLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // For a reader, false only means that no lock file exists yet.
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

void reportDamage(const QString& msg) {
  if (damageReporter) damageReporter(msg);
  else std::fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
}

// Loads a hive. A damaged file is moved aside (needs `exclusive`); the caller
// then works on an empty hive. Returns a result code.
long loadHive(const QString& root, bool exclusive, std::shared_ptr<const RegKey>* out) {
  // A missing file is an empty hive, not an error. The tree is cached only when the stamp after
  // reading equals the one before, so a file replaced during the read is not cached under the old
  // stamp.
  const QString file = hiveFile(root);
  Stamp s;
  const StampResult sr = hiveStamp(file, &s);
  if (sr == kUnreadable) return kAccessDenied;
  if (sr == kMissing) {
    auto empty = std::make_shared<RegKey>();
    empty->name = root;
    *out = empty;
    return kOk;
  }
  auto it = cache.find(file);
  if (it != cache.end() && it->stamp == s) {
    *out = it->root;
    return kOk;
  }
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return kAccessDenied;
  const QByteArray raw = f.readAll();
  f.close();
  auto parsed = std::make_shared<RegKey>();
  if (!parse(raw, root, parsed.get())) {
    // Moving the file aside needs the exclusive lock, so a reader returns kBadDb and readHive
    // retries as a writer.
    if (!exclusive) return kBadDb;
    QString bad = file + QStringLiteral(".bad");
    // Takes the first free name: the file's name with .bad, then .bad.1, .bad.2 and so on.
    for (int n = 1; QFile::exists(bad); ++n) bad = file + QStringLiteral(".bad.") + QString::number(n);
    // If the rename fails, the damaged file stays where it is and kBadDb is returned.
    if (platform::files::renameNoReplace(file, bad) != 0) return kBadDb;
    reportDamage(QStringLiteral("The settings file %1 could not be read. It was kept as %2 and "
                                "the settings were started anew.").arg(file, bad));
    cache.remove(file);
    auto empty = std::make_shared<RegKey>();
    empty->name = root;
    *out = empty;
    return kOk;
  }
  Stamp after;
  if (hiveStamp(file, &after) == kStamped && after == s) cache.insert(file, Cached{s, parsed});
  *out = parsed;
  return kOk;
}

}  // namespace

struct Batch::State {
  // hive starts as the tree loaded under the lock and is replaced after each change that succeeds.
  // changed tells commit whether to write at all.
  QString root;  // long name
  QString file;
  std::unique_ptr<HiveLock> lock;
  std::shared_ptr<const RegKey> hive;  // as it stands with the gathered changes
  bool changed = false;
};

namespace {

// At most one batch is active. Changes to other roots go straight to their files.
Batch::State* activeBatch = nullptr;

// The batch that gathers the changes of a root, if any.
Batch::State* batchOf(const QString& root) {
  return activeBatch && activeBatch->root == root ? activeBatch : nullptr;
}

long readHive(const QString& root, std::shared_ptr<const RegKey>* out) {
  // The batch holds the exclusive lock: a second lock of this process on the
  // hive would wait for it for ever.
  if (Batch::State* b = batchOf(root)) {
    *out = b->hive;
    return kOk;
  }
  {
    HiveLock lock(hiveFile(root), false);
    const long rc = loadHive(root, false, out);
    if (rc != kBadDb) return rc;
  }
  // Damaged: take the writer's lock so the file can be moved aside.
  QDir().mkpath(registryFolder(root));
  // Both locks are scoped: the shared one is released before this exclusive one is taken.
  HiveLock lock(hiveFile(root), true);
  if (!lock.held()) return kBadDb;
  return loadHive(root, true, out);
}

// Temporary file, fsync, rename; the caller holds the exclusive lock.
long writeHive(const QString& file, const RegKey& hive) {
  // After the replace, the cache holds the written tree under the new file's stamp, so the next
  // read skips parsing.
  if (!platform::settingsfile::replace(file, serialize(hive))) return kAccessDenied;
  cache.remove(file);
  Stamp s;
  if (hiveStamp(file, &s) == kStamped) cache.insert(file, Cached{s, std::make_shared<RegKey>(hive)});
  return kOk;
}

// Read-modify-write under the exclusive lock, then temporary file, fsync, rename.
long modifyHive(const QString& root, const std::function<long(RegKey&)>& change) {
  if (Batch::State* b = batchOf(root)) {
    // The change works on a copy. The batch's tree is replaced only when change returns kOk, so a
    // failed change leaves no half-made edit.
    RegKey copy = *b->hive;
    const long result = change(copy);
    if (result != kOk) return result;
    b->hive = std::make_shared<const RegKey>(std::move(copy));
    b->changed = true;
    return kOk;
  }
  const QString folder = registryFolder(root);
  if (!QDir().mkpath(folder)) return kAccessDenied;
  const QString file = hiveFile(root);
  HiveLock lock(file, true);
  if (!lock.held()) return kAccessDenied;
  std::shared_ptr<const RegKey> current;
  const long rc = loadHive(root, true, &current);
  if (rc != kOk) return rc;
  // A failing change leaves both the cached tree and the file untouched.
  RegKey copy = *current;
  const long result = change(copy);
  if (result != kOk) return result;
  return writeHive(file, copy);
}

const RegKey* walk(const RegKey& root, const QStringList& path) {
  const RegKey* k = &root;
  for (const QString& c : path) {
    k = k->child(c);
    if (!k) return nullptr;
  }
  return k;
}

// What a call sees before it reads or changes anything: the hive of a root
// and the key that a path names in it.
struct Found {
  QString root;  // long name
  std::shared_ptr<const RegKey> hive;
  const RegKey* key = nullptr;
};

long findKey(const QString& root, const QStringList& path, Found* f) {
  // Returns kInvalidParameter for an unknown root and kFileNotFound when a part of the path is
  // missing. A key found this way points into f->hive and is valid only while f holds it.
  f->root = canonicalRoot(root);
  if (f->root.isEmpty()) return kInvalidParameter;
  const long rc = readHive(f->root, &f->hive);
  if (rc != kOk) return rc;
  f->key = walk(*f->hive, path);
  return f->key ? kOk : kFileNotFound;
}

RegKey* walkMutable(RegKey& root, const QStringList& path) {
  RegKey* k = &root;
  for (const QString& c : path) {
    k = k->child(c);
    if (!k) return nullptr;
  }
  return k;
}

}  // namespace

bool isKnownRoot(const QString& rootLongName) { return !canonicalRoot(rootLongName).isEmpty(); }

QString hiveFile(const QString& root) {
  const QString r = canonicalRoot(root);
  return registryFolder(r) + QLatin1Char('/') + r + QStringLiteral(".reg");
}

Batch::Batch(const QString& rootLongName) {
  // The batch stays inactive (state_ empty) when the root is unknown, another batch is active, the
  // folder cannot be made, or taking the lock or loading fails. Each call then works on the file
  // alone.
  const QString root = canonicalRoot(rootLongName);
  if (root.isEmpty() || activeBatch || !QDir().mkpath(registryFolder(root))) return;
  auto s = std::make_unique<State>();
  s->root = root;
  s->file = hiveFile(root);
  s->lock = std::make_unique<HiveLock>(s->file, true);
  if (!s->lock->held() || loadHive(root, true, &s->hive) != kOk) return;
  state_ = std::move(s);
  activeBatch = state_.get();
}

Batch::~Batch() {
  // A batch dropped without commit discards its changes, and its lock goes with its State.
  if (activeBatch == state_.get()) activeBatch = nullptr;
}

long Batch::commit() {
  if (!state_) return kOk;
  activeBatch = nullptr;
  // The lock is owned by s, so it is released only after the write, when s goes out of scope.
  const std::unique_ptr<State> s = std::move(state_);
  return s->changed ? writeHive(s->file, *s->hive) : long(kOk);
}

void setDamageReporter(std::function<void(const QString&)> reporter) { damageReporter = std::move(reporter); }

long openKey(const QString& root, const QString& subkey, bool forWrite) {
  Found f;
  const long rc = findKey(root, components(subkey), &f);
  if (rc != kOk) return rc;
  if (forWrite) {
    const QString folder = registryFolder(f.root);
    // Checks that the folder, or its parent while the folder does not exist yet, is writable.
    // Nothing is written here.
    const QByteArray d = QFile::encodeName(QDir(folder).exists() ? folder : QFileInfo(folder).path());
    if (::access(d.constData(), W_OK) != 0) return kAccessDenied;
  }
  return kOk;
}

long createKey(const QString& root, const QString& subkey) {
  const QStringList path = components(subkey);
  for (const QString& c : path)
    if (!validName(c)) return kInvalidParameter;
  Found f;
  const long rc = findKey(root, path, &f);
  // An existing key gives kOk without a write. Errors other than a missing key are returned as
  // they are.
  if (rc != kFileNotFound) return rc;
  // Missing parts are created in order. Existing ones are matched case-insensitively and keep
  // their spelling.
  return modifyHive(f.root, [&](RegKey& k) -> long {
    RegKey* cur = &k;
    for (const QString& c : path) {
      RegKey* next = cur->child(c);
      if (!next) {
        cur->children.push_back(RegKey{c, {}, {}});
        next = &cur->children.back();
      }
      cur = next;
    }
    return kOk;
  });
}

long queryValue(const QString& root, const QString& subkey, const QString& name, Value* out) {
  Found f;
  const long rc = findKey(root, components(subkey), &f);
  if (rc != kOk) return rc;
  const RegValue* v = f.key->value(name);
  if (!v) return kFileNotFound;
  out->type = v->type;
  out->data = v->data;
  return kOk;
}

long setValue(const QString& root, const QString& subkey, const QString& name, uint32_t type,
              const QByteArray& data) {
  if (!validName(name)) return kInvalidParameter;
  const QStringList path = components(subkey);
  Found f;
  const long rc = findKey(root, path, &f);
  // A missing key still goes on to modifyHive, where walkMutable finds nothing and kFileNotFound
  // is returned without a write.
  if (rc == kInvalidParameter) return rc;
  // Writing what is already stored changes nothing: the hive is not rewritten
  // (the start writes AppPath every time).
  if (rc == kOk) {
    const RegValue* v = f.key->value(name);
    if (v && v->type == type && v->data == data) return kOk;
  }
  return modifyHive(f.root, [&](RegKey& k) -> long {
    RegKey* key = walkMutable(k, path);
    if (!key) return kFileNotFound;
    if (RegValue* v = key->value(name)) {
      v->type = type;
      v->data = data;
    } else {
      key->values.push_back(RegValue{name, type, data});
    }
    return kOk;
  });
}

long deleteKey(const QString& root, const QString& subkey) {
  QStringList path = components(subkey);
  // An empty path names the root itself, which is never deleted: kAccessDenied for a known root,
  // kInvalidParameter otherwise.
  if (path.isEmpty()) return canonicalRoot(root).isEmpty() ? long(kInvalidParameter) : long(kAccessDenied);
  Found f;
  const long rc = findKey(root, path, &f);
  if (rc != kOk) return rc;
  // As the platform does: a key that still has subkeys is not deleted.
  if (!f.key->children.empty()) return kAccessDenied;
  const QString last = path.takeLast();
  return modifyHive(f.root, [&](RegKey& k) -> long {
    RegKey* parent = walkMutable(k, path);
    if (!parent) return kFileNotFound;
    const QString folded = last.toCaseFolded();
    for (auto it = parent->children.begin(); it != parent->children.end(); ++it) {
      if (it->name.toCaseFolded() == folded) {
        // Checked again on the tree loaded under the lock, which may differ from the one read
        // before it.
        if (!it->children.empty()) return kAccessDenied;
        parent->children.erase(it);
        return kOk;
      }
    }
    return kFileNotFound;
  });
}

long deleteValue(const QString& root, const QString& subkey, const QString& name) {
  const QStringList path = components(subkey);
  Found f;
  const long rc = findKey(root, path, &f);
  if (rc != kOk) return rc;
  // A missing value returns here without taking the lock or writing the file.
  if (!f.key->value(name)) return kFileNotFound;
  return modifyHive(f.root, [&](RegKey& k) -> long {
    RegKey* key = walkMutable(k, path);
    if (!key) return kFileNotFound;
    const QString folded = name.toCaseFolded();
    for (auto it = key->values.begin(); it != key->values.end(); ++it) {
      if (it->name.toCaseFolded() == folded) {
        key->values.erase(it);
        return kOk;
      }
    }
    return kFileNotFound;
  });
}

long enumKeys(const QString& root, const QString& subkey, QStringList* out) {
  Found f;
  const long rc = findKey(root, components(subkey), &f);
  if (rc != kOk) return rc;
  out->clear();
  // Names come in stored order: the order of the file, then of creation.
  for (const RegKey& c : f.key->children) *out << c.name;
  return kOk;
}

long enumValues(const QString& root, const QString& subkey, QStringList* out) {
  Found f;
  const long rc = findKey(root, components(subkey), &f);
  if (rc != kOk) return rc;
  out->clear();
  for (const RegValue& v : f.key->values) *out << v.name;
  return kOk;
}

}  // namespace platform::reg
