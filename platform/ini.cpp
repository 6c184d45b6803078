#include "platform/ini.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "platform/pathbytes.h"
#include "platform/settingsfile.h"

namespace platform::ini {

namespace {

// Case-insensitive comparison key for ISO-8859-1 bytes: A-Z and the Latin-1
// capitals fold to their small letters (a table, since data files with
// thousands of sections are looked up key by key).
QByteArray fold(const QByteArray& s) {
  static const auto table = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 256; ++c) {
      const bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
      t[size_t(c)] = char(upper ? c + 0x20 : c);
    }
    return t;
  }();
  QByteArray out(s.size(), Qt::Uninitialized);
  for (int i = 0; i < s.size(); ++i) out[i] = table[uchar(s.at(i))];
  return out;
}

QByteArray trimBlanks(const QByteArray& s) {
  int b = 0, e = s.size();
  while (b < e && s.at(b) == ' ') ++b;
  while (e > b && s.at(e - 1) == ' ') --e;
  return s.mid(b, e - b);
}

// A stretch of the file's text: the parse keeps offsets, not copies, since a
// data file may hold tens of thousands of lines of which few are asked for.
struct Span {
  int start = 0;
  int size = 0;
};

// Trims blanks off a span of `d`.
Span trimmed(const QByteArray& d, Span x) {
  while (x.size > 0 && d.at(x.start) == ' ') ++x.start, --x.size;
  while (x.size > 0 && d.at(x.start + x.size - 1) == ' ') --x.size;
  return x;
}

struct Key {
  Span name;
  Span value;
  int line;
};

struct Section {
  QByteArray name;
  int headerLine;
  int lastContentLine;  // last non-blank line belonging to the section
  std::vector<Key> keys;
  // Folded name -> first key; built on the first look-up in the section, since
  // a large data file is mostly read a whole section at a time.
  mutable QHash<QByteArray, int> index;
  mutable bool indexed = false;
};

struct Parsed {
  QByteArray data;
  std::vector<Span> lines;
  QByteArray eol = "\n";
  bool endsWithEol = true;
  std::vector<Section> sections;
  QHash<QByteArray, int> index;  // folded name -> first section

  QByteArray text(Span x) const { return data.mid(x.start, x.size); }
  std::vector<QByteArray> lineTexts() const {
    std::vector<QByteArray> out;
    out.reserve(lines.size());
    for (Span l : lines) out.push_back(text(l));
    return out;
  }
  int find(const Section& s, const QByteArray& name) const {
    if (!s.indexed) {
      for (int i = int(s.keys.size()) - 1; i >= 0; --i) s.index.insert(fold(text(s.keys[size_t(i)].name)), i);
      s.indexed = true;
    }
    auto it = s.index.find(fold(trimBlanks(name)));
    return it == s.index.end() ? -1 : *it;
  }
};

// Lines end with LF or CR LF. A CR that no LF follows is an ordinary byte of
// its line: a value holding one can never start a new key or section.
std::shared_ptr<Parsed> parse(const QByteArray& data) {
  auto p = std::make_shared<Parsed>();
  p->data = data;
  const char* d = data.constData();
  const int n = data.size();
  const int lf = data.indexOf('\n');
  if (lf > 0 && d[lf - 1] == '\r') p->eol = "\r\n";
  p->lines.reserve(size_t(data.count('\n')) + 1);
  int start = 0;
  while (start < n) {
    const char* nl = static_cast<const char*>(std::memchr(d + start, '\n', size_t(n - start)));
    const int i = nl ? int(nl - d) : n;
    const int end = (nl && i > start && d[i - 1] == '\r') ? i - 1 : i;
    p->lines.push_back(Span{start, end - start});
    start = i + 1;
  }
  p->endsWithEol = n == 0 || d[n - 1] == '\n';
  // Sections and keys stay few allocations however many there are.
  p->sections.reserve(size_t(data.count('[')) + 1);

  Section* cur = nullptr;
  for (int li = 0; li < int(p->lines.size()); ++li) {
    const Span t = trimmed(data, p->lines[size_t(li)]);
    if (t.size == 0) continue;
    const char first = d[t.start];
    if (first == '[') {
      const char* close = static_cast<const char*>(std::memchr(d + t.start, ']', size_t(t.size)));
      const int end = close ? int(close - d) : t.start + t.size;
      const QByteArray name = p->text(trimmed(data, Span{t.start + 1, end - t.start - 1}));
      p->sections.push_back(Section{name, li, li, {}, {}, false});
      cur = &p->sections.back();
      const QByteArray f = fold(name);
      if (!p->index.contains(f)) p->index.insert(f, int(p->sections.size()) - 1);
      continue;
    }
    if (!cur) continue;
    cur->lastContentLine = li;
    if (first == ';') continue;
    const char* eq = static_cast<const char*>(std::memchr(d + t.start, '=', size_t(t.size)));
    Key k{t, Span{t.start + t.size, 0}, li};
    if (eq) {
      const int at = int(eq - d);
      k.name = trimmed(data, Span{t.start, at - t.start});
      k.value = trimmed(data, Span{at + 1, t.start + t.size - at - 1});
      if (k.value.size >= 2 && d[k.value.start] == '"' && d[k.value.start + k.value.size - 1] == '"') {
        ++k.value.start;
        k.value.size -= 2;
      }
    }
    cur->keys.push_back(k);
  }
  return p;
}

using platform::files::Stamp;

Stamp stampFrom(const struct stat& st) {
  Stamp s;
  s.size = int64_t(st.st_size);
  s.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  s.ctimeNs = int64_t(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
  s.ino = uint64_t(st.st_ino);
  s.regular = S_ISREG(st.st_mode);
  return s;
}

struct CacheEntry {
  Stamp stamp;
  std::shared_ptr<Parsed> parsed;
};

QMutex cacheMutex;
QHash<QString, CacheEntry> cache;

struct PinEntry {
  int count = 0;
  std::shared_ptr<Parsed> parsed;  // nullptr: the file could not be read
};
QHash<QString, PinEntry> pins;

std::shared_ptr<Parsed> loadFromDisk(const QString& file);

// The parse a pin holds, else the file as it is now.
std::shared_ptr<Parsed> load(const QString& file) {
  {
    QMutexLocker lock(&cacheMutex);
    auto it = pins.find(file);
    if (it != pins.end()) return it->parsed;
  }
  return loadFromDisk(file);
}

// The parsed file, or nullptr when it is no regular file or cannot be read.
// The name's bytes are the path's own (a name need not be valid UTF-8).
std::shared_ptr<Parsed> loadFromDisk(const QString& file) {
  const QByteArray name = platform::pathToBytes(file);
  struct stat st {};
  if (name.isEmpty() || ::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const Stamp s = stampFrom(st);
  {
    QMutexLocker lock(&cacheMutex);
    auto it = cache.find(file);
    if (it != cache.end() && it->stamp == s) return it->parsed;
  }
  // Non-blocking: a FIFO put in the file's place after the check never hangs the reader.
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  QByteArray data;
  Stamp opened;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    opened = stampFrom(st);
    data.resize(qsizetype(st.st_size));
    qsizetype got = 0;
    while (got < data.size()) {
      const ssize_t r = ::read(fd, data.data() + got, size_t(data.size() - got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += r;
    }
    // A file that shrank while it was read is taken as far as it went.
    data.truncate(got);
    ok = got == opened.size;
  }
  ::close(fd);
  if (!ok && data.isEmpty()) return nullptr;
  auto p = parse(data);
  // Only a file that did not change while it was read may be cached.
  if (ok) {
    QMutexLocker lock(&cacheMutex);
    if (cache.size() > 64) cache.clear();
    cache.insert(file, CacheEntry{opened, p});
  }
  return p;
}

const Section* findSection(const Parsed& p, const QByteArray& section) {
  auto it = p.index.find(fold(trimBlanks(section)));
  return it == p.index.end() ? nullptr : &p.sections[size_t(*it)];
}

QByteArray oneLine(QByteArray s) {
  // A line break inside a name or value would let it start a new key or section.
  s.replace('\r', ' ');
  s.replace('\n', ' ');
  return s;
}

bool save(const QString& file, const Parsed& p, const std::vector<QByteArray>& lines) {
  QByteArray out;
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (i + 1 < lines.size() || p.endsWithEol) out += p.eol;
  }
  const bool ok = platform::settingsfile::replace(file, out);
  // What a write of this file killed before its rename left goes with the
  // next write (its own temporary file is gone by now either way).
  platform::settingsfile::removeLeftovers(file);
  QMutexLocker lock(&cacheMutex);
  cache.remove(file);
  if (auto it = pins.find(file); ok && it != pins.end()) it->parsed = parse(out);
  return ok;
}

}  // namespace

QByteArray readString(const QString& file, const QByteArray& section, const QByteArray& key,
                      const QByteArray& def) {
  auto p = load(file);
  if (!p) return def;
  const Section* s = findSection(*p, section);
  if (!s) return def;
  const int k = p->find(*s, key);
  return k < 0 ? def : p->text(s->keys[size_t(k)].value);
}

QByteArray readKeys(const QString& file, const QByteArray& section, const QByteArray& def) {
  auto p = load(file);
  if (!p) return def;
  const Section* s = findSection(*p, section);
  if (!s || s->keys.empty()) return def;
  QByteArray out;
  for (const Key& k : s->keys) {
    out += p->text(k.name);
    out += '\0';
  }
  return out;
}

bool readSection(const QString& file, const QByteArray& section, QList<QPair<QByteArray, QByteArray>>* pairs) {
  pairs->clear();
  auto p = load(file);
  if (!p) return false;
  const Section* s = findSection(*p, section);
  if (!s) return false;
  pairs->reserve(qsizetype(s->keys.size()));
  for (const Key& k : s->keys) pairs->append({p->text(k.name), p->text(k.value)});
  return true;
}

bool readSection(const QString& file, const QByteArray& section, SectionBlock* block) {
  block->bytes.clear();
  block->lines.clear();
  auto p = load(file);
  if (!p) return false;
  const Section* s = findSection(*p, section);
  if (!s) return false;
  if (s->keys.empty()) return true;
  const Span first = p->lines[size_t(s->keys.front().line)], last = p->lines[size_t(s->keys.back().line)];
  const int from = first.start;
  block->bytes = p->data.mid(from, last.start + last.size - from);
  block->lines.reserve(s->keys.size());
  for (const Key& k : s->keys)
    block->lines.push_back({k.name.start - from, k.name.size, k.value.start - from, k.value.size});
  return true;
}

QList<QByteArray> sectionNames(const QString& file) {
  QList<QByteArray> names;
  auto p = load(file);
  if (!p) return names;
  names.reserve(qsizetype(p->sections.size()));
  for (const Section& s : p->sections) names.append(s.name);
  return names;
}

bool writeString(const QString& file, const QByteArray& section, const QByteArray& key,
                 const QByteArray& value) {
  auto p = load(file);
  if (!p) {
    if (platform::files::isDirectory(file)) return false;
    p = parse(QByteArray());
  }
  const QByteArray sec = oneLine(trimBlanks(section)), k = oneLine(trimBlanks(key));
  const QByteArray line = k + '=' + oneLine(value);
  std::vector<QByteArray> lines = p->lineTexts();
  const Section* s = findSection(*p, sec);
  if (!s) {
    if (!lines.empty() && !trimBlanks(lines.back()).isEmpty()) lines.push_back(QByteArray());
    lines.push_back('[' + sec + ']');
    lines.push_back(line);
    Parsed q = *p;
    q.endsWithEol = true;
    return save(file, q, lines);
  }
  if (const int found = p->find(*s, k); found >= 0) {
    lines[size_t(s->keys[size_t(found)].line)] = line;
  } else {
    lines.insert(lines.begin() + s->lastContentLine + 1, line);
  }
  Parsed q = *p;
  if (size_t(s->lastContentLine + 1) >= p->lines.size()) q.endsWithEol = true;
  return save(file, q, lines);
}

bool writeSection(const QString& file, const QByteArray& section,
                  const QList<QPair<QByteArray, QByteArray>>& pairs) {
  if (pairs.isEmpty()) return deleteSection(file, section);
  auto p = load(file);
  if (!p) {
    if (platform::files::isDirectory(file)) return false;
    p = parse(QByteArray());
  }
  const QByteArray sec = oneLine(trimBlanks(section));
  // Key lines in the order of first mention, each with the last value given.
  std::vector<QByteArray> body;
  QHash<QByteArray, size_t> at;
  for (const auto& [key, value] : pairs) {
    const QByteArray k = oneLine(trimBlanks(key));
    const QByteArray line = k + '=' + oneLine(value);
    const QByteArray f = fold(k);
    if (auto it = at.find(f); it != at.end()) {
      body[*it] = body[*it].left(body[*it].indexOf('=') + 1) + oneLine(value);
    } else {
      at.insert(f, body.size());
      body.push_back(line);
    }
  }
  std::vector<QByteArray> lines = p->lineTexts();
  Parsed q = *p;
  const Section* s = findSection(*p, sec);
  if (!s) {
    if (!lines.empty() && !trimBlanks(lines.back()).isEmpty()) lines.push_back(QByteArray());
    lines.push_back('[' + sec + ']');
    lines.insert(lines.end(), body.begin(), body.end());
    q.endsWithEol = true;
    return save(file, q, lines);
  }
  // The header stays as it is written; its lines up to the last that belongs
  // to it give way to the new ones, blank lines behind it stay.
  lines.erase(lines.begin() + s->headerLine + 1, lines.begin() + s->lastContentLine + 1);
  lines.insert(lines.begin() + s->headerLine + 1, body.begin(), body.end());
  if (size_t(s->lastContentLine + 1) >= p->lines.size()) q.endsWithEol = true;
  return save(file, q, lines);
}

bool deleteKey(const QString& file, const QByteArray& section, const QByteArray& key) {
  auto p = load(file);
  if (!p) return true;
  const Section* s = findSection(*p, section);
  if (!s) return true;
  const int found = p->find(*s, key);
  if (found < 0) return true;
  std::vector<QByteArray> lines = p->lineTexts();
  lines.erase(lines.begin() + s->keys[size_t(found)].line);
  return save(file, *p, lines);
}

bool deleteSection(const QString& file, const QByteArray& section) {
  auto p = load(file);
  if (!p) return true;
  const Section* s = findSection(*p, section);
  if (!s) return true;
  std::vector<QByteArray> lines = p->lineTexts();
  int end = int(lines.size());
  const size_t idx = size_t(s - p->sections.data());
  if (idx + 1 < p->sections.size()) end = p->sections[idx + 1].headerLine;
  lines.erase(lines.begin() + s->headerLine, lines.begin() + end);
  return save(file, *p, lines);
}

Pin::Pin(const QString& file) : file_(file) {
  std::shared_ptr<Parsed> parsed = load(file);
  QMutexLocker lock(&cacheMutex);
  PinEntry& e = pins[file_];
  if (e.count++ == 0) e.parsed = parsed;
}

Pin::~Pin() {
  QMutexLocker lock(&cacheMutex);
  auto it = pins.find(file_);
  if (it != pins.end() && --it->count == 0) pins.erase(it);
}

void removeLeftovers(const QString& file) { platform::settingsfile::removeLeftovers(file); }

void clearCache() {
  QMutexLocker lock(&cacheMutex);
  cache.clear();
}

}  // namespace platform::ini
