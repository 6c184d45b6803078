/*
 * Turns one path string into calls on platform::reg and gives every value back as text: strings
 * through their path bytes, binary data as blank-separated uppercase hex, DWORDs as signed
 * decimal. Each public method first calls recheck(). It then splits the key at its last backslash
 * into a key path and a value name, and OpenKey resolves the root with getRoot and opens the
 * subkey. A trailing backslash means a key rather than a value. Failures throw VBError, mostly
 * with kObjectErrorBase plus a code.
 */
#include "services/clsRegistry.h"

#include "platform/pathbytes.h"

#include <QByteArray>

#include "platform/registry.h"

namespace {

namespace reg = platform::reg;

// For example, err(514) is kObjectErrorBase + 514.
constexpr long err(long code) { return kObjectErrorBase + code; }

QString quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

// The twelve root names, short or long, in any letter case.
QString getRoot(const QString& name) {
  // Six pairs, matched in upper case and always answered with the long name, so "hkcu" gives
  // "HKEY_CURRENT_USER"; any other name throws 515.
  static const struct { const char* shortName; const char* longName; } roots[] = {
      {"HKCU", "HKEY_CURRENT_USER"},   {"HKLM", "HKEY_LOCAL_MACHINE"}, {"HKU", "HKEY_USERS"},
      {"HKDD", "HKEY_DYN_DATA"},       {"HKCC", "HKEY_CURRENT_CONFIG"}, {"HKCR", "HKEY_CLASSES_ROOT"}};
  const QString upper = name.toUpper();
  for (const auto& r : roots)
    if (upper == QLatin1String(r.shortName) || upper == QLatin1String(r.longName)) return QLatin1String(r.longName);
  throw VBError(err(515), QStringLiteral("getRoot"),
                QStringLiteral("Unbekannter Hauptschlüssel: ") + quoted(name));
}

struct OpenedKey {
  QString root;    // long root name
  QString subkey;  // "" for the root itself
};

// Opens root plus subkey path; without a backslash the text is a bare root.
OpenedKey OpenKey(const QString& path) {
  // The first backslash splits root from subkey: "HKCU\A\B" gives HKEY_CURRENT_USER and "A\B". A
  // bare root is returned without calling openKey.
  const int first = path.indexOf(QLatin1Char('\\'));
  if (first < 0) return OpenedKey{getRoot(path), QString()};
  OpenedKey k{getRoot(path.left(first)), path.mid(first + 1)};
  const long rc = reg::openKey(k.root, k.subkey);
  if (rc != reg::kOk)
    throw VBError(err(516), QStringLiteral("OpenKey"),
                  QStringLiteral("Kann Schlüssel nicht öffnen ") + quoted(path) + QStringLiteral(", Error # ") +
                      QString::number(rc));
  return k;
}

// An empty parent yields the child alone, so a key directly under a root gets no leading
// backslash.
QString joinSub(const QString& a, const QString& b) { return a.isEmpty() ? b : a + QLatin1Char('\\') + b; }

// "0a FF" -> bytes; groups separated by single blanks.
QByteArray hexToBytes(const QString& text) {
  QString t = text;
  int b = 0, e = t.size();
  while (b < e && t.at(b) == QLatin1Char(' ')) ++b;
  while (e > b && t.at(e - 1) == QLatin1Char(' ')) --e;
  // The appended blank lets the last group end through the same branch as the others, so "0a FF"
  // gives the bytes 0x0A and 0xFF. Two blanks in a row make an empty group, which throws a type
  // mismatch.
  t = t.mid(b, e - b) + QLatin1Char(' ');
  QByteArray out;
  QString group;
  for (QChar c : t) {
    if (c != QLatin1Char(' ')) {
      group += c;
      continue;
    }
    bool ok = false;
    const qulonglong v = group.toULongLong(&ok, 16);
    if (!ok || group.startsWith(QLatin1Char('+')) || group.startsWith(QLatin1Char('-'))) {
      // An over-long run of hex digits is still a number, only too large.
      bool allHex = !group.isEmpty();
      for (QChar g : group) allHex = allHex && QStringLiteral("0123456789abcdefABCDEF").contains(g);
      if (!allHex) throw VBError(kErrTypeMismatch, QStringLiteral("setValue"), QStringLiteral("Type mismatch"));
      throw VBError(err(524), QStringLiteral("setValue"),
                    QStringLiteral("Ungültige Binärzahl (größer als 255): ") + quoted(t));
    }
    // For example, "100" is 256 and throws 524 with the whole text quoted.
    if (v > 255)
      throw VBError(err(524), QStringLiteral("setValue"),
                    QStringLiteral("Ungültige Binärzahl (größer als 255): ") + quoted(t));
    out.append(char(v));
    group.clear();
  }
  return out;
}

qint32 toLong(const QString& text) {
  const QString t = text.trimmed();
  bool ok = false;
  // Integer text is tried first. Other number text is read as a double and rounded, so "2.5" gives
  // 3. The bounds lie half a unit outside the qint32 range, so 2147483647.4 still rounds to
  // 2147483647.
  const qlonglong v = t.toLongLong(&ok);
  double d = 0;
  if (!ok) {
    d = t.toDouble(&ok);
    if (!ok) throw VBError(kErrTypeMismatch, QStringLiteral("setValue"), QStringLiteral("Type mismatch"));
    if (d < -2147483648.5 || d >= 2147483647.5)
      throw VBError(kErrOverflow, QStringLiteral("setValue"), QStringLiteral("Overflow"));
    return qint32(qRound64(d));
  }
  if (v < -2147483648LL || v > 2147483647LL)
    throw VBError(kErrOverflow, QStringLiteral("setValue"), QStringLiteral("Overflow"));
  return qint32(v);
}

}  // namespace

void clsRegistry::setKey(const QString& K) {
  if (K.isEmpty() || K == QLatin1String("\\"))
    throw VBError(err(514), QStringLiteral("Let Key"), QStringLiteral("Ungültiger Schlüssel"));
  key_ = K;
  keySet_ = true;
}

// Repeats setKey's checks on the stored key; before any setKey it throws 514.
void clsRegistry::recheck() {
  if (!keySet_) throw VBError(err(514), QStringLiteral("Let Key"), QStringLiteral("Ungültiger Schlüssel"));
  setKey(key_);
}

QString clsRegistry::getValue() {
  recheck();
  const int last = key_.lastIndexOf(QLatin1Char('\\'));
  if (last < 0)
    throw VBError(err(514), QStringLiteral("getValue"), QStringLiteral("Ungültiger Schlüssel: ") + quoted(key_));
  const OpenedKey k = OpenKey(key_.left(last));
  reg::Value v;
  const auto unreadable = [&] {
    return VBError(err(520), QStringLiteral("getValue"), QStringLiteral("Kann Schlüssel nicht lesen ") + quoted(key_));
  };
  if (reg::queryValue(k.root, k.subkey, key_.mid(last + 1), &v) != reg::kOk) throw unreadable();
  // Empty data gives "" before the type is looked at.
  if (v.data.isEmpty()) return QString();
  switch (v.type) {
    case reg::kSz:
    case reg::kExpandSz:
      // Text values may be paths (the start folder): their bytes come back
      // as they were stored, also where they are not UTF-8.
      return platform::pathFromBytes(v.data.left(v.data.size() - 1));
    case reg::kBinary: {
      QStringList parts;
      // Produces "0A FF" form, which hexToBytes reads back.
      for (char c : v.data) parts << QStringLiteral("%1").arg(uchar(c), 2, 16, QLatin1Char('0')).toUpper();
      return parts.join(QLatin1Char(' '));
    }
    case reg::kDword: {
      QByteArray d = v.data.left(4);
      // Short data is padded with zero bytes and read little-endian as signed, so FF FF FF FF
      // gives "-1".
      d.append(QByteArray(4 - d.size(), '\0'));
      const auto* b = reinterpret_cast<const uchar*>(d.constData());
      const quint32 n = quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24);
      return QString::number(qint32(n));
    }
    default:
      throw unreadable();
  }
}

bool clsRegistry::setValue(const QString& strStore, long regType) {
  recheck();
  const int last = key_.lastIndexOf(QLatin1Char('\\'));
  if (last < 0)
    throw VBError(err(514), QStringLiteral("setValue"), QStringLiteral("Ungültiger Schlüssel: ") + quoted(key_));
  const QString keyPath = key_.left(last);
  const QString name = key_.mid(last + 1);
  long rc = reg::kOk;
  QString root, subkey;
  const int first = keyPath.indexOf(QLatin1Char('\\'));
  // Only a path with a subkey is created, and checked first when autoCreate is off. Under a bare
  // root the value is written with an empty subkey.
  if (first >= 0) {
    if (!autoCreate_ && !KeyExists())
      throw VBError(err(517), QStringLiteral("setValue"), QStringLiteral("Schlüssel wird nicht angelegt"));
    root = getRoot(keyPath.left(first));
    subkey = keyPath.mid(first + 1);
    rc = reg::createKey(root, subkey);
    if (rc != reg::kOk)
      throw VBError(err(527), QStringLiteral("setValue"),
                    QStringLiteral("Fehler beim Erstellen/Zugriff auf Schlüssel ") + quoted(key_) +
                        QStringLiteral(" Error #: ") + QString::number(rc));
  } else {
    root = getRoot(keyPath);
  }
  // 1, 3 and 4 store string, binary and DWORD. Any other type writes nothing and returns the rc
  // held so far, which is kOk here.
  switch (regType) {
    case 1:
      rc = reg::setValue(root, subkey, name, reg::kSz, platform::pathToBytes(strStore) + QByteArray(1, '\0'));
      break;
    case 3:
      rc = reg::setValue(root, subkey, name, reg::kBinary, hexToBytes(strStore));
      break;
    case 4: {
      const quint32 n = quint32(toLong(strStore));
      QByteArray d(4, '\0');
      // Stored little-endian, so -1 becomes FF FF FF FF.
      for (int b = 0; b < 4; ++b) d[b] = char((n >> (8 * b)) & 0xFF);
      rc = reg::setValue(root, subkey, name, reg::kDword, d);
      break;
    }
    default:
      break;
  }
  return rc == reg::kOk;
}

bool clsRegistry::KeyExists() {
  try {
    recheck();
    // A key is tested by opening it; a value by reading it. Any VBError means false, so a value of
    // an unreadable type also counts as missing.
    if (key_.endsWith(QLatin1Char('\\'))) {
      OpenKey(key_);
      return true;
    }
    getValue();
    return true;
  } catch (const VBError&) {
    return false;
  }
}

// Always throws 519, whatever the argument.
void clsRegistry::setKeyExists(bool) {
  throw VBError(err(519), QStringLiteral("keyExists"), QString());
}

long clsRegistry::delKey() {
  recheck();
  bool isKey = false;
  // "HKCU\A\B\" becomes "HKCU\A\B" in key_ itself. The parent "HKCU\A" is then opened, and the
  // subkey "A\B" is deleted. A key ending in two backslashes throws 514.
  if (key_.endsWith(QLatin1Char('\\'))) {
    isKey = true;
    setKey(key_.left(key_.size() - 1));
    if (key_.endsWith(QLatin1Char('\\')))
      throw VBError(err(514), QStringLiteral("delKey"), QStringLiteral("Ungültiger Schlüssel!"));
  }
  const int last = key_.lastIndexOf(QLatin1Char('\\'));
  if (last < 0) throw VBError(err(514), QStringLiteral("delKey"), QStringLiteral("Ungültiger Schlüssel!"));
  const OpenedKey k = OpenKey(key_.left(last));
  const QString name = key_.mid(last + 1);
  // Returns the platform result code, not a success flag.
  return isKey ? reg::deleteKey(k.root, joinSub(k.subkey, name)) : reg::deleteValue(k.root, k.subkey, name);
}

QStringList clsRegistry::regEnum() {
  recheck();
  // key_ is always opened as a key: a trailing backslash lists its subkeys, otherwise its value
  // names.
  const OpenedKey k = OpenKey(key_);
  QStringList out;
  // A failed enumeration ends the list, as a key deleted meanwhile would.
  if (key_.endsWith(QLatin1Char('\\'))) reg::enumKeys(k.root, k.subkey, &out);
  else reg::enumValues(k.root, k.subkey, &out);
  return out;
}
