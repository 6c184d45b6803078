#include "platform/undorecord.h"

#include "platform/files.h"

#include <QByteArrayList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace platform::files {

namespace {

// The records of this process's complete saves whose files wait for a sync
// (UndoRecord::Keep), by device and inode.
std::set<std::pair<uint64_t, uint64_t>> keptRecords;
// The files this process marked (UndoRecord::Mark), by the path of their
// record: their marks go when the record goes.
struct MarkedFile {
  QByteArray path;
  uint64_t dev = 0, ino = 0;
};
struct MarkedFiles {
  uint64_t recordIno = 0;
  std::vector<MarkedFile> files;
};
std::map<QByteArray, MarkedFiles> markedFiles;
// Guards keptRecords and markedFiles: saves on several threads share them.
std::mutex recordMutex;

constexpr char kUndoPrefix[] = ".orvelle-undo-";
constexpr size_t kUndoPrefixLen = sizeof kUndoPrefix - 1;
// Records of the first layout hold every old byte and sum the new pages with
// CRC-32; a save killed under an earlier build may have left one, so they
// are still read and finished.
constexpr char kUndoMagic1[8] = {'O', 'R', 'V', 'U', 'N', 'D', 'O', '1'};
constexpr char kUndoMagic[8] = {'O', 'R', 'V', 'U', 'N', 'D', 'O', '2'};
// A record of several files, saved as one group: magic, total length, the
// number of entries, each entry a whole record of the layout above (its own
// length and check sum), then a CRC-32 of all before it.
constexpr char kUndoMagicGroup[8] = {'O', 'R', 'V', 'U', 'N', 'D', 'O', '3'};
// A record of several files in any folders of one file system: as above,
// but each entry is preceded by the absolute path of its file's folder
// (4 bytes of length, the bytes).
constexpr char kUndoMagicShared[8] = {'O', 'R', 'V', 'U', 'N', 'D', 'O', '4'};
// As the one above, written in the nearest folder that holds all of its
// entries' files: each of them lies below the record's folder, wherever
// that folder is now.
constexpr char kUndoMagicCommon[8] = {'O', 'R', 'V', 'U', 'N', 'D', 'O', '5'};
bool isSharedMagic(std::string_view s) {
  const size_t m = std::min(s.size(), sizeof kUndoMagicShared);
  return m > 0 && (std::memcmp(s.data(), kUndoMagicShared, m) == 0 || std::memcmp(s.data(), kUndoMagicCommon, m) == 0);
}
bool isCommonMagic(std::string_view s) {
  return s.size() >= sizeof kUndoMagicCommon && std::memcmp(s.data(), kUndoMagicCommon, sizeof kUndoMagicCommon) == 0;
}
// How long a record of several folders waits for an entry's file that is
// not where it was (moved to a folder whose look has not come yet, or
// deleted) before it takes that file for gone.
constexpr time_t kMissingFileWait = 30 * 24 * 3600;
// Magic, total length: what a record cut short is known by.
constexpr size_t kUndoHead = 16;
// Magic, total length, number of entries.
constexpr size_t kUndoGroupHead = kUndoHead + 4;
constexpr int64_t kUndoPage = 4096;
// Larger than any record a save writes (a tag is at most 256 MiB).
constexpr off_t kMostRecord = off_t(300) << 20;

uint32_t crcOf(const char* data, size_t n) {
  return static_cast<uint32_t>(::crc32_z(::crc32_z(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data), n));
}

// `path` made absolute against the working folder (read into `cwd` the
// first time it is needed), without a trailing slash. 0, or the errno.
int absolutePath(const QByteArray& path, QByteArray& cwd, QByteArray* out) {
  QByteArray p = path.isEmpty() ? QByteArrayLiteral(".") : path;
  if (!p.startsWith('/')) {
    if (cwd.isEmpty()) {
      char here[4096];
      if (!::getcwd(here, sizeof here)) return errno;
      cwd = here;
    }
    p = p == "." ? cwd : cwd + '/' + p;
  }
  while (p.size() > 1 && p.endsWith('/')) p.chop(1);
  if (p.size() > 4096) return ENAMETOOLONG;
  *out = p;
  return 0;
}

uint64_t rotl(uint64_t v, int s) { return (v << s) | (v >> (64 - s)); }
uint64_t word(const char* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, 8);
  return v;
}

// The check sum of a page, old or new. A save sums its whole tag twice, so
// the sum must cost less than reading the bytes: four independent lanes of
// multiply and rotate over 8-byte words, then every bit mixed into every
// other. It tells a page's old bytes from its new ones and from bytes
// another program wrote; it is no defence against anyone.
uint64_t sumOf(const char* p, size_t n) {
  constexpr uint64_t k1 = 0x9E3779B185EBCA87ULL, k2 = 0xC2B2AE3D27D4EB4FULL, k3 = 0x165667B19E3779F9ULL;
  uint64_t lane[4] = {k1 + k2, k2, 0, 0 - k1};
  size_t i = 0;
  for (; i + 32 <= n; i += 32)
    for (int j = 0; j < 4; ++j) lane[j] = rotl(lane[j] + word(p + i + 8 * j) * k2, 31) * k1;
  uint64_t h = rotl(lane[0], 1) + rotl(lane[1], 7) + rotl(lane[2], 12) + rotl(lane[3], 18) + n;
  for (; i + 8 <= n; i += 8) h = rotl(h ^ (rotl(word(p + i) * k2, 31) * k1), 27) * k1 + k3;
  for (; i < n; ++i) h = rotl(h ^ (static_cast<unsigned char>(p[i]) * k3), 11) * k1;
  h ^= h >> 33;
  h *= k2;
  h ^= h >> 29;
  h *= k3;
  h ^= h >> 32;
  return h;
}

// Numbers are stored little-endian, in 4 or 8 bytes.
template <typename T>
void put(std::string& out, T v) {
  for (size_t i = 0; i < sizeof(T); ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put64(std::string& out, uint64_t v) { put(out, v); }
void put32(std::string& out, uint32_t v) { put(out, v); }

// Reads a record back, bounds-checked: a damaged record reads as none.
struct Reader {
  std::string_view s;
  size_t at = 0;
  bool ok = true;
  template <typename T>
  T number() {
    if (at + sizeof(T) > s.size()) {
      ok = false;
      return 0;
    }
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    at += sizeof(T);
    return v;
  }
  uint64_t u64() { return number<uint64_t>(); }
  uint32_t u32() { return number<uint32_t>(); }
  std::string bytes(uint64_t n) {
    if (n > s.size() - std::min(at, s.size())) { ok = false; return std::string(); }
    std::string v(s.substr(at, static_cast<size_t>(n)));
    at += static_cast<size_t>(n);
    return v;
  }
};

size_t pagesOf(int64_t offset, int64_t n) {
  return n <= 0 ? 0 : static_cast<size_t>((offset + n - 1) / kUndoPage - offset / kUndoPage + 1);
}

// The sums of one page of a region, over its old bytes and its new bytes as
// far as the region has each within the page.
struct PageSums {
  uint64_t old = 0, now = 0;
};

// A stretch of a region's old bytes: held in the record, or the same as new
// bytes of the region (at `from`, counted from the region's start) within
// the same page of the file. A page a killed save wrote whole holds those
// new bytes, so its old ones are made again from it: a picture that moves by
// a few bytes costs the record those few bytes a page, not the picture.
struct Piece {
  int64_t at = 0;    // within the old bytes
  int64_t len = 0;
  int64_t from = -1;  // -1: held, at `held` within the region's held bytes
  int64_t held = 0;
};

struct Region {
  int64_t offset = 0;
  int64_t oldSize = 0, newSize = 0;
  std::vector<PageSums> pages;  // over the larger of the two
  std::vector<Piece> pieces;    // the old bytes in order
  std::string_view held;        // within the record's bytes, or the caller's
  std::string heldBytes;        // a record being written keeps its own
};

struct Record {
  bool firstLayout = false;  // sums are CRC-32 (only the old bytes' are the record's own)
  uint64_t dev = 0, ino = 0;
  int64_t oldLen = 0, newLen = 0;
  std::string name;
  // The absolute path of the file's folder, in a record of several folders;
  // empty: the record's own folder.
  std::string folder;
  std::vector<Region> regions;
  uint64_t sum(const char* p, size_t n) const { return firstLayout ? crcOf(p, n) : sumOf(p, n); }
};

// The page of the file at `a` within a region: where it ends, and how far
// the old and the new bytes reach into it (offsets from the region's start).
struct PageSpan {
  int64_t begin, oldEnd, newEnd, end;
};
PageSpan spanOf(const Region& g, int64_t a) {
  const int64_t b = std::min(g.offset + std::max(g.oldSize, g.newSize), (a / kUndoPage + 1) * kUndoPage);
  const int64_t begin = a - g.offset;
  return {begin, std::max(begin, std::min(b - g.offset, g.oldSize)), std::max(begin, std::min(b - g.offset, g.newSize)),
          b - g.offset};
}

// Encodes into `out`, whose room is kept from record to record: a run of
// saves does not fault in a new buffer for each.
void encode(const Record& r, std::string& out) {
  size_t size = kUndoHead + 48 + r.name.size() + 4;
  for (const Region& g : r.regions) size += 40 + 16 * g.pages.size() + 16 * g.pieces.size() + g.held.size();
  out.clear();
  out.reserve(size);
  out.append(kUndoMagic, sizeof kUndoMagic);
  put64(out, 0);  // the total length, set below
  put64(out, r.dev);
  put64(out, r.ino);
  put64(out, static_cast<uint64_t>(r.oldLen));
  put64(out, static_cast<uint64_t>(r.newLen));
  put32(out, static_cast<uint32_t>(r.name.size()));
  out += r.name;
  put32(out, static_cast<uint32_t>(r.regions.size()));
  for (const Region& g : r.regions) {
    put64(out, static_cast<uint64_t>(g.offset));
    put64(out, static_cast<uint64_t>(g.oldSize));
    put64(out, static_cast<uint64_t>(g.newSize));
    put32(out, static_cast<uint32_t>(g.pages.size()));
    put32(out, static_cast<uint32_t>(g.pieces.size()));
    put64(out, g.held.size());
    for (const PageSums& p : g.pages) {
      put64(out, p.old);
      put64(out, p.now);
    }
    for (const Piece& p : g.pieces) {
      put64(out, static_cast<uint64_t>(p.len));
      put64(out, static_cast<uint64_t>(p.from));
    }
  }
  for (const Region& g : r.regions) out += g.held;
  const uint64_t total = out.size() + 4;
  for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<char>((total >> (8 * i)) & 0xFF);
  put32(out, crcOf(out.data(), out.size()));
}

// What a look at a record finds.
enum class Found { Whole, CutShort, Other };

// The pieces of a region as read: each where it lies in the old bytes and in
// the held bytes, a copied one within one page of the file together with
// what it is copied from.
bool placePieces(Region& g) {
  int64_t at = 0, held = 0;
  for (Piece& p : g.pieces) {
    if (p.len <= 0 || p.len > g.oldSize - at) return false;
    p.at = at;
    if (p.from < 0) {
      p.from = -1;
      p.held = held;
      held += p.len;
    } else {
      const int64_t page = (g.offset + at) / kUndoPage;
      if (p.from > g.newSize - p.len || (g.offset + at + p.len - 1) / kUndoPage != page ||
          (g.offset + p.from) / kUndoPage != page || (g.offset + p.from + p.len - 1) / kUndoPage != page)
        return false;
    }
    at += p.len;
  }
  return at == g.oldSize && held == static_cast<int64_t>(g.held.size());
}

Found decode(std::string_view s, Record* r) {
  if (s.empty()) return Found::CutShort;
  // A save killed while writing its record left a beginning of one.
  const size_t m = std::min(s.size(), sizeof kUndoMagic);
  const bool first = std::memcmp(s.data(), kUndoMagic1, m) == 0;
  if (!first && std::memcmp(s.data(), kUndoMagic, m) != 0) return Found::Other;
  if (s.size() < kUndoHead) return Found::CutShort;
  Reader in{s};
  in.at = 8;
  const uint64_t total = in.u64();
  if (s.size() < total) return Found::CutShort;
  if (s.size() != total || total < kUndoHead + 4) return Found::Other;
  uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) stored |= static_cast<uint32_t>(static_cast<unsigned char>(s[total - 4 + i])) << (8 * i);
  if (crcOf(s.data(), total - 4) != stored) return Found::Other;
  r->firstLayout = first;
  r->dev = in.u64();
  r->ino = in.u64();
  r->oldLen = static_cast<int64_t>(in.u64());
  r->newLen = static_cast<int64_t>(in.u64());
  r->name = in.bytes(in.u32());
  const uint32_t n = in.u32();
  if (!in.ok || n > 16) return Found::Other;
  std::vector<uint64_t> heldSizes;
  for (uint32_t i = 0; i < n && in.ok; ++i) {
    Region g;
    g.offset = static_cast<int64_t>(in.u64());
    // Offsets within any file there is, sizes below (before any sum of them).
    if (g.offset < 0 || g.offset > (int64_t(1) << 56)) return Found::Other;
    if (first) {
      // Every old byte held; the new pages' sums alone.
      g.oldSize = static_cast<int64_t>(in.u64());
      heldSizes.push_back(static_cast<uint64_t>(g.oldSize));
      g.newSize = static_cast<int64_t>(in.u64());
      const uint32_t pages = in.u32();
      if (pages > s.size() / 4 || g.oldSize < 0 || g.newSize < 0 ||
          g.oldSize > (int64_t(1) << 48) || g.newSize > (int64_t(1) << 48))
        return Found::Other;
      if (pages != pagesOf(g.offset, g.newSize)) return Found::Other;
      for (uint32_t k = 0; k < pages && in.ok; ++k) {
        PageSums p;
        p.now = in.u32();
        g.pages.push_back(p);
      }
      if (g.oldSize > 0) g.pieces.push_back(Piece{0, g.oldSize, -1, 0});
    } else {
      g.oldSize = static_cast<int64_t>(in.u64());
      g.newSize = static_cast<int64_t>(in.u64());
      const uint32_t pages = in.u32(), pieces = in.u32();
      heldSizes.push_back(in.u64());
      if (pages > s.size() / 16 || pieces > s.size() / 16 || g.oldSize < 0 || g.newSize < 0 ||
          g.oldSize > (int64_t(1) << 48) || g.newSize > (int64_t(1) << 48))
        return Found::Other;
      for (uint32_t k = 0; k < pages && in.ok; ++k) {
        PageSums p;
        p.old = in.u64();
        p.now = in.u64();
        g.pages.push_back(p);
      }
      for (uint32_t k = 0; k < pieces && in.ok; ++k) {
        Piece p;
        p.len = static_cast<int64_t>(in.u64());
        p.from = static_cast<int64_t>(in.u64());
        g.pieces.push_back(p);
      }
    }
    r->regions.push_back(std::move(g));
  }
  for (uint32_t i = 0; i < n && in.ok; ++i) {
    if (heldSizes[i] > total - 4 - in.at) return Found::Other;
    r->regions[i].held = s.substr(in.at, static_cast<size_t>(heldSizes[i]));
    in.at += static_cast<size_t>(heldSizes[i]);
  }
  const bool sane = in.ok && in.at == total - 4 && r->oldLen >= 0 && r->newLen >= 0 && !r->name.empty() &&
                    r->name.find('/') == std::string::npos && r->name != "." && r->name != "..";
  if (!sane) return Found::Other;
  for (Region& g : r->regions) {
    if (!placePieces(g)) return Found::Other;
    if (first) {
      // The old bytes are all here: their sums are made now, in the same kind.
      g.pages.resize(pagesOf(g.offset, std::max(g.oldSize, g.newSize)));
      size_t k = 0;
      for (int64_t a = g.offset; a < g.offset + std::max(g.oldSize, g.newSize); ++k) {
        const PageSpan p = spanOf(g, a);
        g.pages[k].old = r->sum(g.held.data() + p.begin, static_cast<size_t>(p.oldEnd - p.begin));
        a = g.offset + p.end;
      }
    } else if (g.pages.size() != pagesOf(g.offset, std::max(g.oldSize, g.newSize))) {
      return Found::Other;
    }
  }
  return Found::Whole;
}

uint64_t u64At(std::string_view s, size_t at) {
  Reader in{s};
  in.at = at;
  return in.u64();
}

// A record of one file or of several: its entries, each as a record of one.
Found decodeAll(std::string_view s, std::vector<Record>* out) {
  const size_t m = std::min(s.size(), sizeof kUndoMagicGroup);
  const bool shared = isSharedMagic(s);
  if (s.empty() || (!shared && std::memcmp(s.data(), kUndoMagicGroup, m) != 0)) {
    Record r;
    const Found found = decode(s, &r);
    if (found == Found::Whole) out->push_back(std::move(r));
    return found;
  }
  if (s.size() < kUndoHead) return Found::CutShort;
  const uint64_t total = u64At(s, 8);
  if (s.size() < total) return Found::CutShort;
  if (s.size() != total || total < kUndoGroupHead + 4) return Found::Other;
  uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) stored |= static_cast<uint32_t>(static_cast<unsigned char>(s[total - 4 + i])) << (8 * i);
  if (crcOf(s.data(), total - 4) != stored) return Found::Other;
  Reader in{s};
  in.at = kUndoHead;
  const uint32_t n = in.u32();
  const size_t end = total - 4;
  if (!in.ok || n == 0 || n > (end - kUndoGroupHead) / (kUndoHead + 4)) return Found::Other;
  out->reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    std::string folder;
    if (shared) {
      // An absolute path, of no more than a path can be.
      const uint32_t k = in.u32();
      if (!in.ok || k < 1 || k > 4096 || k > end - std::min(in.at, end)) return Found::Other;
      folder = in.bytes(k);
      if (folder[0] != '/' || folder.find('\0') != std::string::npos) return Found::Other;
    }
    // Each entry whole, of the layout a save writes now, within the record.
    if (end - in.at < kUndoHead || std::memcmp(s.data() + in.at, kUndoMagic, sizeof kUndoMagic) != 0)
      return Found::Other;
    const uint64_t len = u64At(s, in.at + 8);
    if (len < kUndoHead + 4 || len > end - in.at) return Found::Other;
    Record r;
    if (decode(s.substr(in.at, static_cast<size_t>(len)), &r) != Found::Whole) return Found::Other;
    r.folder = std::move(folder);
    out->push_back(std::move(r));
    in.at += static_cast<size_t>(len);
  }
  return in.at == end ? Found::Whole : Found::Other;
}

bool readAt(int fd, int64_t off, int64_t n, std::string* out) {
  out->resize(static_cast<size_t>(n));
  int64_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd, out->data() + done, static_cast<size_t>(n - done), off + done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += r;
  }
  out->resize(static_cast<size_t>(done));
  return done == n;
}

// What the file holds in each page of a region.
enum class PageState { Old, New, Both, Neither };

PageState pageState(const Record& r, const Region& g, size_t k, const PageSpan& p, const std::string& disk) {
  const int64_t have = static_cast<int64_t>(disk.size());
  const int64_t oldN = p.oldEnd - p.begin, newN = p.newEnd - p.begin;
  // `disk` is what the file holds of the page, as far as either reaches. A
  // region whose new bytes reach past its old ones (an ID3v1 block appended)
  // ended the file where the old ones end, and one whose new bytes stop short
  // of its old ones (a block cut off) ends it where the new ones end: the
  // page holds its old or its new bytes only where nothing follows them.
  // Bytes there are another program's, written since (its own ID3v1 block).
  const bool isOld = have == oldN && (oldN == 0 || r.sum(disk.data(), static_cast<size_t>(oldN)) == g.pages[k].old);
  const bool isNew = have == newN && (newN == 0 || r.sum(disk.data(), static_cast<size_t>(newN)) == g.pages[k].now);
  return isOld && isNew ? PageState::Both : isOld ? PageState::Old : isNew ? PageState::New : PageState::Neither;
}

// Page by page, whether the file holds the old or the new bytes of each
// region: 1 all new, 0 each page old or new (a save killed in the middle),
// -1 some page neither (written by another since).
int stateOf(int fd, int64_t len, const Record& r) {
  const int64_t lo = std::min(r.oldLen, r.newLen), hi = std::max(r.oldLen, r.newLen);
  if (len < lo || len > hi) return -1;
  // Bytes between the two lengths are the save's only within its regions,
  // whose pages tell: any other byte there is another's.
  for (int64_t covered = lo; covered < len;) {
    const int64_t was = covered;
    for (const Region& g : r.regions)
      if (g.offset <= covered && g.offset + std::max(g.oldSize, g.newSize) > covered)
        covered = g.offset + std::max(g.oldSize, g.newSize);
    if (covered == was) return -1;
  }
  bool allNew = len == r.newLen;
  std::string disk;
  for (const Region& g : r.regions) {
    size_t k = 0;
    for (int64_t a = g.offset; a < g.offset + std::max(g.oldSize, g.newSize); ++k) {
      const PageSpan p = spanOf(g, a);
      readAt(fd, a, std::max(p.oldEnd, p.newEnd) - p.begin, &disk);
      const PageState s = pageState(r, g, k, p, disk);
      if (s == PageState::Neither) return -1;
      if (s == PageState::Old) allNew = false;
      a = g.offset + p.end;
    }
  }
  return allNew ? 1 : 0;
}

// The old bytes of every page of a region that holds new ones, made from the
// record and that page: each written back only once all are made and match
// their sums, so that a record that cannot put a page back writes none.
bool oldPages(int fd, const Record& r, const Region& g, std::vector<std::pair<int64_t, std::string>>* out) {
  std::string disk;
  size_t k = 0, next = 0;
  for (int64_t a = g.offset; a < g.offset + std::max(g.oldSize, g.newSize); ++k) {
    const PageSpan p = spanOf(g, a);
    a = g.offset + p.end;
    while (next < g.pieces.size() && g.pieces[next].at + g.pieces[next].len <= p.begin) ++next;
    if (p.oldEnd == p.begin) continue;
    readAt(fd, g.offset + p.begin, std::max(p.oldEnd, p.newEnd) - p.begin, &disk);
    const PageState s = pageState(r, g, k, p, disk);
    if (s == PageState::Old || s == PageState::Both) continue;
    if (s == PageState::Neither) return false;
    std::string old;
    old.reserve(static_cast<size_t>(p.oldEnd - p.begin));
    for (size_t i = next; i < g.pieces.size() && g.pieces[i].at < p.oldEnd; ++i) {
      const Piece& piece = g.pieces[i];
      const int64_t from = std::max(piece.at, p.begin), to = std::min(piece.at + piece.len, p.oldEnd);
      if (piece.from < 0) {
        old.append(g.held.substr(static_cast<size_t>(piece.held + from - piece.at), static_cast<size_t>(to - from)));
      } else {
        // Within this page, checked when the record was read.
        const int64_t src = piece.from + (from - piece.at) - p.begin;
        if (src < 0 || src + (to - from) > p.newEnd - p.begin) return false;
        old.append(disk, static_cast<size_t>(src), static_cast<size_t>(to - from));
      }
    }
    if (r.sum(old.data(), old.size()) != g.pages[k].old) return false;
    out->emplace_back(g.offset + p.begin, std::move(old));
  }
  return true;
}

void syncFolder(int dfd) { ::fsync(dfd); }

// --- Marks of files with an unfinished record --------------------------------

// A mark of an earlier build names its record by its absolute path alone.
constexpr char kMarkMagicOld[4] = {'O', 'R', 'V', 'M'};
constexpr char kMarkMagic[4] = {'O', 'R', 'V', 'N'};
// Room for the value of any mark: two paths of at most PATH_MAX bytes.
constexpr size_t kMostMark = sizeof kMarkMagic + 8 + 2 + 2 * 4096;

// What a mark says: the record's inode, its absolute path, and its path
// from the folder of the file marked (empty where there is none).
struct MarkOf {
  uint64_t ino = 0;
  QByteArray record;
  QByteArray relative;
  QByteArray name() const { return record.mid(record.lastIndexOf('/') + 1); }
};

bool parseMark(const char* v, ssize_t n, MarkOf* m) {
  if (n < static_cast<ssize_t>(sizeof kMarkMagic + 8 + 2)) return false;
  const bool old = std::memcmp(v, kMarkMagicOld, sizeof kMarkMagicOld) == 0;
  if (!old && std::memcmp(v, kMarkMagic, sizeof kMarkMagic) != 0) return false;
  m->ino = 0;
  for (int i = 0; i < 8; ++i) m->ino |= static_cast<uint64_t>(static_cast<unsigned char>(v[4 + i])) << (8 * i);
  ssize_t at = 12;
  m->relative.clear();
  if (!old) {
    const size_t k = static_cast<unsigned char>(v[12]) | size_t(static_cast<unsigned char>(v[13])) << 8;
    at = 14 + static_cast<ssize_t>(k);
    if (at > n) return false;
    m->relative = QByteArray(v + 14, static_cast<qsizetype>(k));
  }
  m->record = QByteArray(v + at, n - at);
  return m->record.startsWith('/') && !m->record.contains('\0') && !m->relative.contains('\0') &&
         !m->relative.startsWith('/') && isUndoRecordName(m->name().constData()) &&
         (m->relative.isEmpty() || m->relative.mid(m->relative.lastIndexOf('/') + 1) == m->name());
}

bool readMark(int fd, MarkOf* m) {
  char v[kMostMark];
  const ssize_t n = ::fgetxattr(fd, kUndoMark, v, sizeof v);
  return n > 0 && parseMark(v, n, m);
}

// The names of the absolute path `abs`, first to last ("/" has none).
// False where one is empty, "." or "..": the folders of such a path are not
// known by its names alone.
bool namesOfPath(const QByteArray& abs, QList<QByteArray>* names) {
  *names = abs.split('/');
  names->removeFirst();  // before the leading slash
  if (names->size() == 1 && names->front().isEmpty()) names->clear();
  return std::none_of(names->begin(), names->end(),
                      [](const QByteArray& n) { return n.isEmpty() || n == "." || n == ".."; });
}

// The absolute path of `names` ("/" for none).
QByteArray pathOfNames(const QList<QByteArray>& names) {
  QByteArray path;
  for (const QByteArray& n : names) path += '/' + n;
  return path.isEmpty() ? QByteArrayLiteral("/") : path;
}

// The names two paths' names begin with alike: their nearest common folder.
QList<QByteArray> commonNames(const QList<QByteArray>& a, const QList<QByteArray>& b) {
  qsizetype n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return a.mid(0, n);
}

// The path of the record `record` (absolute) from the folder `folder`
// (absolute), by names alone: "../../.orvelle-undo-…" from an album to its
// library. Empty where either path has "." or ".." among its names.
QByteArray relativePath(const QByteArray& folder, const QByteArray& record) {
  QList<QByteArray> from, to;
  if (!namesOfPath(folder, &from) || !namesOfPath(record, &to) || to.isEmpty()) return {};
  const qsizetype n = commonNames(from, to.mid(0, to.size() - 1)).size();
  QByteArray rel;
  for (qsizetype k = n; k < from.size(); ++k) rel += "../";
  for (qsizetype k = n; k < to.size(); ++k) rel += to[k] + (k + 1 < to.size() ? "/" : "");
  return rel;
}

// The folder the record of mark `m` lies in, found by its path from the
// folder of the marked file at `filePath` (which a rename of any folder
// above both keeps), opened; -1 where that path leads to no folder holding
// the record (its name, its inode).
int openRecordFolderFrom(const MarkOf& m, const QByteArray& filePath) {
  if (m.relative.isEmpty()) return -1;
  QByteArray cwd, abs;
  if (absolutePath(folderOf(filePath), cwd, &abs) != 0) return -1;
  QList<QByteArray> names;
  namesOfPath(abs, &names);
  const QList<QByteArray> steps = folderOf(m.relative) == "." ? QList<QByteArray>() : folderOf(m.relative).split('/');
  for (const QByteArray& step : steps) {
    if (step == "..") {
      if (names.isEmpty()) return -1;
      names.removeLast();
    } else if (!step.isEmpty() && step != ".") {
      names.push_back(step);
    }
  }
  const int dfd = ::open(pathOfNames(names).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return -1;
  struct stat rs {};
  if (::fstatat(dfd, m.name().constData(), &rs, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(rs.st_mode) ||
      static_cast<uint64_t>(rs.st_ino) != m.ino) {
    ::close(dfd);
    return -1;
  }
  return dfd;
}

// Removes the mark of the file open as `fd` when it names the record of
// inode `ino` called `name`: a mark another save set since stays. False
// where the file may still carry that mark.
bool clearMark(int fd, uint64_t ino, const QByteArray& name) {
  MarkOf m;
  if (readMark(fd, &m) && m.ino == ino && m.name() == name) return ::fremovexattr(fd, kUndoMark) == 0;
  return true;
}

// The files this process marked for the record at `path` are its no
// longer; with `clear`, their marks go (the record went). True when each
// of them was found and carries no mark of the record now.
bool forgetMarksOf(const QByteArray& path, bool clear) {
  MarkedFiles marked;
  {
    std::lock_guard<std::mutex> hold(recordMutex);
    const auto it = markedFiles.find(path);
    if (it == markedFiles.end()) return true;
    marked = std::move(it->second);
    markedFiles.erase(it);
  }
  if (!clear) return marked.files.empty();
  const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
  bool all = true;
  for (const MarkedFile& f : marked.files) {
    const int fd = ::open(f.path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      all = false;
      continue;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_dev) == f.dev && static_cast<uint64_t>(st.st_ino) == f.ino)
      all = clearMark(fd, marked.recordIno, name) && all;
    else
      all = false;  // another file under that name: its own may be elsewhere
    ::close(fd);
  }
  return all;
}

// Whether `fs` is the file an entry of a record is of: its inode, on the
// device the record was written with, or, where the record's own file
// system (`recordDev`) has another number now than then (mounted again),
// on that one.
bool isEntryFile(const Record& r, const struct stat& fs, uint64_t recordDev) {
  if (!S_ISREG(fs.st_mode) || static_cast<uint64_t>(fs.st_ino) != r.ino) return false;
  const auto dev = static_cast<uint64_t>(fs.st_dev);
  return dev == r.dev || (dev == recordDev && recordDev != r.dev);
}

// Whether the file open as `fd`, found under the entry's own name in its
// folder, is the file the entry is of. Where inode numbers do not last
// across mounts, a stick mounted again since the kill has given the file
// another one: there the folder and the name find it, and the record's page
// sums prove it (a page that holds neither its old nor its new bytes leaves
// the file as it is).
bool isEntryFileByName(const Record& r, int fd, const struct stat& fs, uint64_t recordDev) {
  if (isEntryFile(r, fs, recordDev)) return true;
  const auto dev = static_cast<uint64_t>(fs.st_dev);
  return S_ISREG(fs.st_mode) && (dev == r.dev || dev == recordDev) && !inodesLastAcrossMounts(fd);
}

// Whether the file open as `fd` carries the mark of the record `rs` named
// `recordName`.
bool markedFor(int fd, const struct stat& rs, const QByteArray& recordName) {
  MarkOf m;
  return readMark(fd, &m) && m.ino == static_cast<uint64_t>(rs.st_ino) && m.name() == recordName;
}

// Opens the file an entry of the record `rs` (named `recordName`) is of,
// for writing: under its name; where that name is gone or another file's
// now, the file `known` (one a mark led to), or the one that has the inode
// under another name of the folder (a rename) and the record's mark: an
// inode number freed by a file that went is soon another file's, which has
// no such mark. -1 with `*retry` set where the name could not be looked at
// (refused, read-only): looked at again at the next look; -1 without it
// where the file is not there (gone, or another file has its name: then
// `*taken` is set).
int openEntryFile(int dfd, const Record& r, const struct stat& rs, const QByteArray& recordName, int known,
                  bool* retry, bool* taken) {
  *retry = false;
  *taken = false;
  const auto recordDev = static_cast<uint64_t>(rs.st_dev);
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  struct stat fs {};
  // No folder (`dfd` -1: the entry's folder is gone): only a mark finds it.
  int fd = dfd < 0 ? -1 : ::openat(dfd, r.name.c_str(), kFlags);
  if (dfd < 0) errno = ENOENT;
  if (fd < 0 && !(errno == ENOENT || errno == ELOOP || errno == EISDIR || errno == ENXIO)) {
    *retry = true;
    return -1;
  }
  *taken = fd >= 0 || errno != ENOENT;
  if (fd >= 0) {
    if (::fstat(fd, &fs) != 0) {
      ::close(fd);
      *retry = true;
      return -1;
    }
    if (isEntryFileByName(r, fd, fs, recordDev)) return fd;
    ::close(fd);
  }
  if (known >= 0 && ::fstat(known, &fs) == 0 && isEntryFile(r, fs, recordDev)) {
    *taken = false;
    // Opened for writing anew: the descriptor a mark was read through may
    // only read.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(known);
    fd = ::open(self.constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && ::fstat(fd, &fs) == 0 && isEntryFile(r, fs, recordDev)) return fd;
    if (fd >= 0) ::close(fd);
    *retry = true;
    return -1;
  }
  if (dfd < 0) return -1;
  // Renamed within its folder: the same inode under another name.
  const int sfd = ::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = sfd >= 0 ? ::fdopendir(sfd) : nullptr;
  if (!d) {
    if (sfd >= 0) ::close(sfd);
    return -1;
  }
  fd = -1;
  while (const struct dirent* e = ::readdir(d)) {
    if (static_cast<uint64_t>(e->d_ino) != r.ino || e->d_name == r.name) continue;
    if (isUndoRecordName(e->d_name) || isHiddenCopyName(e->d_name)) continue;
    const int c = ::openat(dfd, e->d_name, kFlags);
    if (c < 0) continue;
    if (::fstat(c, &fs) == 0 && isEntryFile(r, fs, recordDev) && markedFor(c, rs, recordName)) {
      fd = c;
      *taken = false;
      break;
    }
    ::close(c);
  }
  ::closedir(d);
  return fd;
}

// Finishes what one entry of the record `rs` (named `recordName`) in the
// folder `dfd` says of its file; `known`: a file a mark led to, or -1.
// True when nothing is left to do for it: its file holds the new bytes or
// the old ones again (and is on the disk so; its mark goes), or is gone,
// another file now, or written by another since. False when it is to be
// looked at again. Where the file is not there, `*absent` says whether its
// name is gone or another's now.
enum class Absent { No, Gone, Taken };
bool finishEntry(int dfd, const Record& r, const struct stat& rs, const QByteArray& recordName, int known, bool* held,
                 Absent* absent) {
  bool retry = false, taken = false;
  const int fd = openEntryFile(dfd, r, rs, recordName, known, &retry, &taken);
  // Gone, or a link, a folder, a FIFO, another file now: not the file the
  // record is of. Anything else (refused, read-only) is tried again at the
  // next look.
  *absent = fd < 0 && !retry ? (taken ? Absent::Taken : Absent::Gone) : Absent::No;
  if (fd < 0) return !retry;
  struct stat fs {};
  if (::fstat(fd, &fs) != 0) {
    ::close(fd);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *held = true;  // a save of it under way: looked at again later
    ::close(fd);
    return false;
  }
  // Every file of a record of several folders carries its mark before the
  // record reaches the disk, and loses it only once its entry is finished
  // (or when its save wrote under a record of its own instead): an entry
  // whose file carries no such mark has nothing left to do. A record that
  // waits for a file moved away thus never puts old bytes back over a later
  // save of another of its files.
  if (!r.folder.empty() && !markedFor(fd, rs, recordName)) {
    ::close(fd);
    return true;
  }
  const int state = stateOf(fd, fs.st_size, r);
  bool ok = true;
  if (state == 0) {
    std::vector<std::pair<int64_t, std::string>> pages;
    for (const Region& g : r.regions)
      if (!oldPages(fd, r, g, &pages)) ok = false;
    // An entry that cannot make its old pages again keeps its record, and
    // the file stays as it is: nothing is written of it.
    if (!ok) {
      ::close(fd);
      return false;
    }
    for (const auto& [at, old] : pages)
      if (static_cast<ssize_t>(old.size()) != ::pwrite(fd, old.data(), old.size(), static_cast<off_t>(at))) ok = false;
    if (ok && fs.st_size != r.oldLen && ::ftruncate(fd, r.oldLen) != 0) ok = false;
  }
  // The file reaches the disk as it is now before the record goes.
  if (ok && state >= 0 && ::fsync(fd) != 0) ok = false;
  if (ok) clearMark(fd, static_cast<uint64_t>(rs.st_ino), recordName);
  ::close(fd);
  return ok;
}

// The files below the folder `dfd`, in it and its subfolders on its file
// system (no link followed), whose inode is one of `inos`: the first name
// of each found, opened to read. A look that meets a record whose files'
// folders were renamed or moved below it walks it once; the walk is
// bounded, so that a look ends soon in any folder: `*whole` says whether it
// looked everywhere below.
std::vector<std::pair<uint64_t, int>> filesBelow(int dfd, const std::vector<uint64_t>& inos, bool* whole) {
  *whole = false;
  constexpr int kMostDepth = 16;
  constexpr long kMostNames = 200000;
  std::vector<std::pair<uint64_t, int>> found;
  struct stat top {};
  if (::fstat(dfd, &top) != 0) return found;
  *whole = true;
  long names = 0;
  // The folders still to look into, by their paths from `dfd`: opened one
  // at a time, however many a folder holds.
  std::vector<std::pair<QByteArray, int>> folders{{QByteArrayLiteral("."), 0}};
  while (!folders.empty() && found.size() < inos.size() && names <= kMostNames) {
    const auto [path, depth] = folders.back();
    folders.pop_back();
    const int fd = ::openat(dfd, path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat ds {};
    if (fd >= 0 && (::fstat(fd, &ds) != 0 || ds.st_dev != top.st_dev)) {
      ::close(fd);  // another file system mounted there: not the record's
      continue;
    }
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
      if (fd >= 0) ::close(fd);
      if (fd >= 0 || errno != ENOENT) *whole = false;  // refused: not looked into
      continue;
    }
    while (const struct dirent* e = ::readdir(d)) {
      if (++names > kMostNames) {
        *whole = false;
        break;
      }
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      const auto ino = static_cast<uint64_t>(e->d_ino);
      if ((e->d_type == DT_REG || e->d_type == DT_UNKNOWN) && std::find(inos.begin(), inos.end(), ino) != inos.end() &&
          std::none_of(found.begin(), found.end(), [&](const auto& f) { return f.first == ino; })) {
        const int f = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat fs {};
        if (f >= 0 && ::fstat(f, &fs) == 0 && S_ISREG(fs.st_mode) && fs.st_dev == top.st_dev &&
            static_cast<uint64_t>(fs.st_ino) == ino)
          found.emplace_back(ino, f);
        else if (f >= 0)
          ::close(f);
        continue;
      }
      if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) {
        struct stat ss {};
        if (e->d_type == DT_UNKNOWN && (::fstatat(::dirfd(d), e->d_name, &ss, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(ss.st_mode)))
          continue;
        if (depth >= kMostDepth) *whole = false;
        else folders.emplace_back(path + '/' + e->d_name, depth + 1);
      }
    }
    ::closedir(d);
  }
  if (!folders.empty() && found.size() < inos.size()) *whole = false;
  return found;
}

// Finishes what the record `name` in the folder `dfd` (opened, of this user,
// one name, locked by us as `rfd`) says, entry by entry; `known`: a file a
// mark led to, or -1. True when it went.
bool finishRecord(int dfd, const char* name, int rfd, const struct stat& st, bool* held, int known = -1) {
  if (st.st_size > kMostRecord) return false;
  std::string bytes;
  if (!readAt(rfd, 0, st.st_size, &bytes)) return false;
  std::vector<Record> entries;
  const Found found = decodeAll(bytes, &entries);
  if (found == Found::Other) return false;
  // A record cut short was never followed by a write of its files.
  bool finished = true;
  const QByteArray recordName(name);
  // A record whose entries name their folder: a file not found where it
  // was may have been moved to another folder, whose look finds it by its
  // mark (the mark names this record): the record waits for that look, for
  // a while. Its name taken by another file (a copy put in its place) is
  // another file now, which no look will find: nothing to wait for.
  const bool waitsForMissing = std::time(nullptr) - st.st_mtim.tv_sec < kMissingFileWait;
  // All entries of one folder (every record a save writes now lies beside
  // its files): where that folder's path is gone, the record's own folder
  // is it, renamed or moved with the record in it.
  const bool oneFolder = std::all_of(entries.begin(), entries.end(),
                                     [&](const Record& r) { return r.folder == entries.front().folder; });
  // A record in the nearest folder that holds all of its files' folders:
  // each lies below it still, under the path it had below the folder the
  // record was written in (the entries' common folder), or elsewhere below
  // it (an album moved to another artist, an artist renamed).
  const bool common = isCommonMagic(bytes) && !oneFolder;
  std::string origin;
  if (common) {
    QList<QByteArray> names;
    for (size_t i = 0; i < entries.size(); ++i) {
      QList<QByteArray> these;
      namesOfPath(QByteArray::fromStdString(entries[i].folder), &these);
      names = i == 0 ? these : commonNames(names, these);
    }
    if (!names.isEmpty()) origin = pathOfNames(names).toStdString();
  }
  // Entries of a common record whose file is not where its path says: each
  // with whether its folder is there.
  std::vector<std::pair<const Record*, bool>> lost;
  for (const Record& r : entries) {
    Absent absent = Absent::No;
    if (r.folder.empty()) {
      if (!finishEntry(dfd, r, st, recordName, known, held, &absent)) finished = false;
      continue;
    }
    // Its folder by its path. Where that is gone, or the file not in it,
    // the record's own folder may hold it (the record's folder renamed
    // with the file in it, or the file moved to the record): its inode
    // tells, as it does under its name.
    int efd = ::open(r.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (efd < 0 && (errno == ENOENT || errno == ENOTDIR) && common && r.folder.size() > origin.size() + 1) {
      // The folders above the record's renamed: the same path below it.
      efd = ::openat(dfd, r.folder.c_str() + origin.size() + 1, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (efd < 0 && errno != ENOENT && errno != ENOTDIR) errno = EACCES;
    }
    if (efd < 0 && errno != ENOENT && errno != ENOTDIR) {
      finished = false;  // refused: looked at again at the next look
      continue;
    }
    const bool folderThere = efd >= 0;
    bool done = false;
    if (efd >= 0) {
      done = finishEntry(efd, r, st, recordName, known, held, &absent);
      struct stat a {}, b {};
      const bool same = ::fstat(efd, &a) == 0 && ::fstat(dfd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
      ::close(efd);
      if (absent != Absent::No && !same) {
        // Its name there taken tells; the record's folder only finds it.
        Absent here = Absent::No;
        done = finishEntry(dfd, r, st, recordName, -1, held, &here);
        if (here == Absent::No) absent = Absent::No;
      }
    } else {
      done = finishEntry(dfd, r, st, recordName, known, held, &absent);
      // Another folder's record does not tell of this file's name.
      if (absent == Absent::Taken && !oneFolder) absent = Absent::Gone;
    }
    if (common && done && absent == Absent::Gone) {
      lost.emplace_back(&r, folderThere);
      continue;
    }
    if (!done || (absent == Absent::Gone && waitsForMissing)) finished = false;
  }
  if (!lost.empty()) {
    std::vector<uint64_t> inos;
    for (const auto& [r, there] : lost) inos.push_back(r->ino);
    bool whole = false;
    std::vector<std::pair<uint64_t, int>> found = filesBelow(dfd, inos, &whole);
    for (const auto& [r, there] : lost) {
      const auto it = std::find_if(found.begin(), found.end(), [&](const auto& f) { return f.first == r->ino; });
      Absent absent = Absent::No;
      if (it != found.end()) {
        if (!finishEntry(-1, *r, st, recordName, it->second, held, &absent)) finished = false;
        continue;
      }
      // Nowhere below the record. Its folder there, the file alone went:
      // moved to a folder whose look has not come yet, or deleted; the
      // record waits for it, as for any file of a record of several
      // folders. Its folder gone from below the record too (deleted with
      // its files, or moved out of the folder the record lies in), there
      // is nothing left here to wait for (where the walk looked everywhere
      // below).
      if ((there || !whole) && waitsForMissing) finished = false;
    }
    for (const auto& f : found) ::close(f.second);
  }
  if (!finished) return false;
  struct stat now {};
  if (::fstatat(dfd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
    return false;
  if (::unlinkat(dfd, name, 0) != 0) return false;
  syncFolder(dfd);
  return true;
}

// The pieces of a region's old bytes for a record being written: stretches
// the save moves within one page of the file name the new bytes they are
// found at; the rest, and anything that does not match, is held.
void piecesOf(Region& g, std::string_view old, std::string_view now, std::vector<UndoMove> moved) {
  std::sort(moved.begin(), moved.end(), [](const UndoMove& a, const UndoMove& b) { return a.from < b.from; });
  g.heldBytes.clear();
  auto add = [&](int64_t at, int64_t len, int64_t from) {
    if (len <= 0) return;
    if (from < 0) {
      g.heldBytes.append(old.substr(static_cast<size_t>(at), static_cast<size_t>(len)));
      if (!g.pieces.empty() && g.pieces.back().from < 0) {
        g.pieces.back().len += len;
        return;
      }
    }
    g.pieces.push_back(Piece{at, len, from, 0});
  };
  size_t m = 0;
  for (int64_t a = g.offset; a < g.offset + g.oldSize;) {
    const PageSpan p = spanOf(g, a);
    a = g.offset + p.end;
    for (int64_t x = p.begin; x < p.oldEnd;) {
      const int64_t ax = g.offset + x;
      while (m < moved.size() && moved[m].from + moved[m].len <= ax) ++m;
      if (m == moved.size() || moved[m].from > ax) {
        const int64_t next = m == moved.size() ? p.oldEnd : std::min(p.oldEnd, moved[m].from - g.offset);
        add(x, next - x, -1);
        x = next;
        continue;
      }
      const UndoMove& mv = moved[m];
      const int64_t end = std::min(p.oldEnd, mv.from + mv.len - g.offset);
      const int64_t y = x + (mv.to - mv.from);
      int64_t n;
      if (y >= p.begin && y < p.newEnd) {
        n = std::min(end - x, p.newEnd - y);
        if (std::memcmp(old.data() + x, now.data() + y, static_cast<size_t>(n)) == 0) {
          add(x, n, y);
          x += n;
          continue;
        }
      } else if (y < p.begin) {
        n = std::min(end - x, p.begin - y);
      } else {
        n = end - x;
      }
      add(x, n, -1);
      x += n;
    }
  }
}

}  // namespace

bool isUndoRecordName(const char* name) { return isMadeName(name, kUndoPrefix, kUndoPrefixLen); }

UndoRecord::~UndoRecord() { Leave(); }

int UndoRecord::Prepare(const QByteArray& name, int fileFd, int64_t oldLen, int64_t newLen,
                        const std::vector<UndoRegion>& regions, std::string* out) {
  struct stat fs {};
  if (::fstat(fileFd, &fs) != 0) return errno;
  Record r;
  r.dev = static_cast<uint64_t>(fs.st_dev);
  r.ino = static_cast<uint64_t>(fs.st_ino);
  r.oldLen = oldLen;
  r.newLen = newLen;
  r.name = name.toStdString();
  for (const UndoRegion& u : regions) {
    Region g;
    g.offset = u.offset;
    g.oldSize = static_cast<int64_t>(u.old.size());
    g.newSize = static_cast<int64_t>(u.now.size());
    for (int64_t a = g.offset; a < g.offset + std::max(g.oldSize, g.newSize);) {
      const PageSpan p = spanOf(g, a);
      g.pages.push_back(PageSums{sumOf(u.old.data() + p.begin, static_cast<size_t>(p.oldEnd - p.begin)),
                                 sumOf(u.now.data() + p.begin, static_cast<size_t>(p.newEnd - p.begin))});
      a = g.offset + p.end;
    }
    piecesOf(g, u.old, u.now, u.moved);
    r.regions.push_back(std::move(g));
  }
  // Their held bytes in place, they are viewed.
  for (Region& g : r.regions) g.held = g.heldBytes;
  encode(r, *out);
  return 0;
}

int UndoRecord::Write(const QByteArray& folder, const QByteArray& name, int fileFd, int64_t oldLen, int64_t newLen,
                      const std::vector<UndoRegion>& regions) {
  Remove();
  thread_local std::string bytes;
  int err = Prepare(name, fileFd, oldLen, newLen, regions, &bytes);
  if (!err) err = WriteEntries(folder, {&bytes});
  if (!err) err = Mark(fileFd, (folder.isEmpty() ? QByteArrayLiteral(".") : folder) + '/' + name);
  // Its name too, and the mark, reach the disk before the file is written.
  if (!err) err = Flush();
  if (err) Remove();
  return err;
}

int UndoRecord::WriteEntries(const QByteArray& folder, const std::vector<const std::string*>& entries) {
  Remove();
  if (entries.empty()) return EINVAL;
  // One entry is a record of its own, as a save outside a group writes it.
  thread_local std::string group;
  const std::string* bytes = entries.front();
  if (entries.size() > 1) {
    size_t size = kUndoGroupHead + 4;
    for (const std::string* e : entries) size += e->size();
    group.clear();
    group.reserve(size);
    group.append(kUndoMagicGroup, sizeof kUndoMagicGroup);
    put64(group, size);
    put32(group, static_cast<uint32_t>(entries.size()));
    for (const std::string* e : entries) group += *e;
    put32(group, crcOf(group.data(), group.size()));
    bytes = &group;
  }
  return writeRecord(folder, {std::string_view(*bytes)}, entries);
}

int UndoRecord::WriteShared(const QByteArray& folder, const std::vector<SharedEntry>& entries, bool common) {
  Remove();
  if (entries.empty()) return EINVAL;
  // Absolute, so that the look at any folder finds the file's.
  QByteArray cwd;
  std::vector<QByteArray> paths(entries.size());
  QByteArray own;
  if (const int e = absolutePath(folder, cwd, &own)) return e;
  for (size_t i = 0; i < entries.size(); ++i)
    if (const int e = absolutePath(entries[i].folder, cwd, &paths[i])) return e;
  // Written from the entries where they are, not copied into one buffer:
  // a group of large tags in many folders would hold its record twice.
  uint64_t total = kUndoGroupHead + 4;
  for (size_t i = 0; i < entries.size(); ++i) total += 4 + static_cast<uint64_t>(paths[i].size()) + entries[i].entry->size();
  std::string head(common ? kUndoMagicCommon : kUndoMagicShared, sizeof kUndoMagicShared);
  put64(head, total);
  put32(head, static_cast<uint32_t>(entries.size()));
  std::vector<std::string> prefixes(entries.size());
  std::vector<std::string_view> parts{head};
  std::vector<const std::string*> of;
  for (size_t i = 0; i < entries.size(); ++i) {
    put32(prefixes[i], static_cast<uint32_t>(paths[i].size()));
    prefixes[i].append(paths[i].constData(), static_cast<size_t>(paths[i].size()));
    parts.emplace_back(prefixes[i]);
    parts.emplace_back(*entries[i].entry);
    of.push_back(entries[i].entry);
  }
  uLong crc = ::crc32_z(0L, Z_NULL, 0);
  for (std::string_view p : parts) crc = ::crc32_z(crc, reinterpret_cast<const Bytef*>(p.data()), p.size());
  std::string tail;
  put32(tail, static_cast<uint32_t>(crc));
  parts.emplace_back(tail);
  const int e = writeRecord(folder, parts, of);
  named_ = !e;
  return e;
}

namespace {

// Whether a group's record may lie in `folder`, the nearest that holds all
// of its files: a folder of this user, which the user may write, on the
// files' file system and not its root (a stick's or a disk's top folder,
// or "/"): there each folder gets its own.
bool mayHoldGroup(const QByteArray& folder, dev_t dev) {
  struct stat st {}, up {};
  if (::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != dev || st.st_uid != ::geteuid())
    return false;
  if (::stat((folder + "/..").constData(), &up) != 0 || up.st_dev != st.st_dev || up.st_ino == st.st_ino) return false;
  return ::access(folder.constData(), W_OK | X_OK) == 0;
}

}  // namespace

std::vector<UndoRecord::Pile> UndoRecord::Place(const std::vector<GroupEntry>& group, Layout layout) {
  std::vector<Pile> piles;
  std::vector<std::pair<dev_t, bool>> named;  // per file system, asked once
  for (size_t i = 0; i < group.size(); ++i) {
    struct stat fs {};
    bool marks = false;
    if (::fstat(group[i].fd, &fs) == 0) {
      const auto known = std::find_if(named.begin(), named.end(), [&](const auto& d) { return d.first == fs.st_dev; });
      marks = known != named.end() ? known->second : sharesRecords(group[i].fd);
      if (known == named.end()) named.emplace_back(fs.st_dev, marks);
    }
    // Where the files carry marks, a group's files of one file system share
    // one record (see below, or, in an earlier build's layout, in the folder
    // of its first file); elsewhere the record lies beside its files.
    auto it = std::find_if(piles.begin(), piles.end(), [&](const Pile& p) {
      return p.named == marks && (marks ? p.dev == fs.st_dev : p.folder == group[i].folder);
    });
    if (it == piles.end()) it = piles.insert(piles.end(), Pile{group[i].folder, marks, {}, fs.st_dev});
    it->entries.push_back(i);
  }
  if (layout != Layout::Common) return piles;
  // A shared record lies in the nearest folder that holds all of its files
  // (the library's folder for a run over its albums): renaming or moving
  // an album or an artist keeps it above them, and the marks name it by
  // its path from each file as well as by its own. Where that folder is not
  // the user's to write, or is the file system's root, each folder gets a
  // record of its own again.
  std::vector<Pile> placed;
  QByteArray cwd;
  for (Pile& p : piles) {
    if (!p.named) {
      placed.push_back(std::move(p));
      continue;
    }
    // By names alone: a path with "." or ".." among them gets no record
    // above its folder.
    QList<QByteArray> common;
    bool ok = true;
    for (size_t k = 0; k < p.entries.size() && ok; ++k) {
      QByteArray abs;
      QList<QByteArray> names;
      ok = absolutePath(group[p.entries[k]].folder, cwd, &abs) == 0 && namesOfPath(abs, &names);
      common = k == 0 ? names : commonNames(common, names);
    }
    const QByteArray folder = pathOfNames(common);
    if (ok && !common.isEmpty() && mayHoldGroup(folder, p.dev)) {
      p.folder = folder;
      p.common = true;
      placed.push_back(std::move(p));
      continue;
    }
    // One per folder.
    for (const size_t i : p.entries) {
      auto it = std::find_if(placed.begin(), placed.end(),
                             [&](const Pile& q) { return q.named && q.dev == p.dev && q.folder == group[i].folder; });
      if (it == placed.end()) it = placed.insert(placed.end(), Pile{group[i].folder, true, {}, p.dev});
      it->entries.push_back(i);
    }
  }
  return placed;
}

int UndoRecord::WritePile(const Pile& pile, const std::vector<GroupEntry>& group, std::vector<size_t>* unmarked) {
  int e = 0;
  if (pile.named) {
    std::vector<SharedEntry> entries;
    entries.reserve(pile.entries.size());
    for (const size_t i : pile.entries) entries.push_back({group[i].folder, group[i].entry});
    e = WriteShared(pile.folder, entries, pile.common);
  } else {
    std::vector<const std::string*> entries;
    entries.reserve(pile.entries.size());
    for (const size_t i : pile.entries) entries.push_back(group[i].entry);
    e = WriteEntries(pile.folder, entries);
  }
  if (e) {
    Remove();
    return e;
  }
  // An entry of a record that names its folder is finished only while its
  // file carries the mark: one that could not be marked writes a record of
  // its own (so does a file of several names that cannot be, in any record).
  size_t marked = 0;
  for (const size_t i : pile.entries) {
    if (Mark(group[i].fd, group[i].markPath, pile.named) != 0) unmarked->push_back(i);
    else ++marked;
  }
  if (!marked) Remove();
  return 0;
}

int UndoRecord::writeRecord(const QByteArray& folder, const std::vector<std::string_view>& parts,
                            const std::vector<const std::string*>& entries) {
  QByteArray base = folder.isEmpty() ? QByteArrayLiteral(".") : folder;
  if (!base.endsWith('/')) base += '/';
  int fd = -1;
  QByteArray path;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    path = base + kUndoPrefix + QByteArrayLiteral("XXXXXX");
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    ::fchmod(fd, 0600);
    struct stat st {};
    // Another process's look at the folder holds the new name and removes it
    // (empty, it counts as a record cut short): another name then.
    if ((::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return EEXIST;
  fd_ = fd;
  path_ = path;
  // Each entry begins as a record of one file does: magic, length, device, inode.
  files_.clear();
  for (const std::string* e : entries)
    if (e->size() >= 32) files_.emplace_back(u64At(*e, 16), u64At(*e, 24));
  int err = 0;
  for (size_t i = 0; i < parts.size() && !err;) {
    // As many parts as one call takes.
    struct iovec iov[64];
    int n = 0;
    size_t bytes = 0;
    for (; i < parts.size() && n < 64; ++i, ++n) {
      iov[n].iov_base = const_cast<char*>(parts[i].data());
      iov[n].iov_len = parts[i].size();
      bytes += parts[i].size();
    }
    const ssize_t w = ::writev(fd, iov, n);
    if (w < 0 && errno == EINTR) {
      i -= static_cast<size_t>(n);
      continue;
    }
    if (w < 0) {
      err = errno ? errno : EIO;
    } else if (static_cast<size_t>(w) != bytes) {
      // Cut short (a full disk stops a write part of the way): the rest
      // one part at a time, from where it stopped.
      size_t done = static_cast<size_t>(w);
      for (size_t k = i - static_cast<size_t>(n); k < i && !err; ++k) {
        const size_t len = parts[k].size();
        if (done >= len) {
          done -= len;
          continue;
        }
        if (!writeAll(fd, parts[k].data() + done, len - done)) err = errno ? errno : EIO;
        done = 0;
      }
    }
  }
  if (err) Remove();
  return err;
}

void UndoRecord::Remove() {
  files_.clear();
  named_ = false;
  if (fd_ < 0) return;
  ::unlink(path_.constData());
  forgetMarksOf(path_, true);
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

int UndoRecord::Mark(int fileFd, const QByteArray& filePath, bool required) {
  if (fd_ < 0) return EBADF;
  struct stat rs {}, fs {};
  if (::fstat(fd_, &rs) != 0 || ::fstat(fileFd, &fs) != 0) return errno;
  // One name, beside its record: the look at its folder finds the record
  // without the mark.
  const auto failed = [&fs, required](int e) { return required || fs.st_nlink > 1 ? e : 0; };
  QByteArray cwd, record, folder;
  if (const int e = absolutePath(path_, cwd, &record)) return failed(e);
  // Its path from the file's folder too: renaming a folder above both (the
  // artist's, the library's) leaves it leading to the record.
  const QByteArray rel =
      absolutePath(folderOf(filePath), cwd, &folder) == 0 ? relativePath(folder, record) : QByteArray();
  if (rel.size() > 4096) return failed(ENAMETOOLONG);
  std::string value(kMarkMagic, sizeof kMarkMagic);
  put64(value, static_cast<uint64_t>(rs.st_ino));
  value.push_back(static_cast<char>(rel.size() & 0xFF));
  value.push_back(static_cast<char>((rel.size() >> 8) & 0xFF));
  value.append(rel.constData(), static_cast<size_t>(rel.size()));
  value.append(record.constData(), static_cast<size_t>(record.size()));
  if (value.size() > kMostMark) return failed(ENAMETOOLONG);
  if (::fsetxattr(fileFd, kUndoMark, value.data(), value.size(), 0) != 0) return failed(errno);
  std::lock_guard<std::mutex> hold(recordMutex);
  MarkedFiles& marked = markedFiles[path_];
  marked.recordIno = static_cast<uint64_t>(rs.st_ino);
  marked.files.push_back({filePath, static_cast<uint64_t>(fs.st_dev), static_cast<uint64_t>(fs.st_ino)});
  return 0;
}

int UndoRecord::Flush() {
  if (fd_ < 0) return EBADF;
  if (::fsync(fd_) != 0) return errno ? errno : EIO;
  const int dfd = ::open(folderOf(path_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int err = dfd < 0 || ::fsync(dfd) != 0 ? (errno ? errno : EIO) : 0;
  if (dfd >= 0) ::close(dfd);
  return err;
}

bool syncFileSystem(int fd) {
  // The first sync writes and waits for each write; the second's flush of
  // the disk's cache covers them all (without a journal, ext4 flushes the
  // cache within a sync before it writes the folders and inodes it
  // changed; with one, the second finds nothing left but that flush).
  return ::syncfs(fd) == 0 && ::syncfs(fd) == 0;
}

namespace {

// Whether the file system of the file open as `fd` is ext2/3/4 mounted
// without a journal (no jbd2 journal of its device; where that cannot be
// told, taken for one without). Asked once per device.
bool withoutJournal(int fd) {
  struct statfs fs {};
  struct stat st {};
  if (::fstatfs(fd, &fs) != 0 || static_cast<unsigned long>(fs.f_type) != 0xEF53UL || ::fstat(fd, &st) != 0)
    return false;
  static std::mutex mutex;
  static std::map<dev_t, bool> known;
  std::lock_guard<std::mutex> hold(mutex);
  const auto it = known.find(st.st_dev);
  if (it != known.end()) return it->second;
  bool without = true;
  char link[4096];
  const QByteArray sys = "/sys/dev/block/" + QByteArray::number(major(st.st_dev)) + ':' +
                         QByteArray::number(minor(st.st_dev));
  const ssize_t n = ::readlink(sys.constData(), link, sizeof link - 1);
  if (n > 0) {
    const QByteArray device = QByteArray(link, n).mid(QByteArray(link, n).lastIndexOf('/') + 1);
    // jbd2 lists each journal it runs as "<device>-<journal inode>".
    if (DIR* d = ::opendir("/proc/fs/jbd2")) {
      while (const struct dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name.startsWith(device + '-') && name.size() > device.size() + 1 &&
            std::all_of(name.begin() + device.size() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
          without = false;
      }
      ::closedir(d);
    }
  }
  known[st.st_dev] = without;
  return without;
}

}  // namespace

bool UndoRecord::FlushGroup(const std::vector<UndoRecord*>& group) {
  // Each file system's records by folder, the first made there first.
  struct System {
    dev_t dev;
    std::vector<const UndoRecord*> records;
    std::vector<QByteArray> folders;
  };
  std::vector<System> systems;
  for (const UndoRecord* r : group) {
    struct stat st {};
    if (r->fd_ < 0) continue;
    if (::fstat(r->fd_, &st) != 0) return false;
    auto it = std::find_if(systems.begin(), systems.end(), [&](const System& s) { return s.dev == st.st_dev; });
    if (it == systems.end()) it = systems.insert(systems.end(), System{st.st_dev, {}, {}});
    it->records.push_back(r);
    const QByteArray folder = folderOf(r->path_);
    if (std::find(it->folders.begin(), it->folders.end(), folder) == it->folders.end()) it->folders.push_back(folder);
  }
  bool ok = true;
  for (const System& s : systems) {
    if (s.folders.size() > 1) {
      // Records in several folders: one sync of the file system instead of
      // a flush of each record and of each folder, two waits for the disk
      // per folder. Through the first record made there, whose descriptor
      // was opened before any of them was written: its sync reports a
      // failed write of any of them: the records, their names and their
      // files' marks.
      if (!syncFileSystem(s.records.front()->fd_)) ok = false;
      continue;
    }
    // One folder: its records and the folder, which costs no more than
    // the sync, and waits for no other program's writes. The marks of
    // their files (other inodes, in other folders too) reach the disk with
    // that flush through the journal's commit; without a journal a sync of
    // the file system writes them first, and the flushes that follow carry
    // them to the disk.
    const bool marked = std::any_of(s.records.begin(), s.records.end(), [](const UndoRecord* r) { return r->named_; });
    if (marked && withoutJournal(s.records.front()->fd_) && ::syncfs(s.records.front()->fd_) != 0) ok = false;
    for (const UndoRecord* r : s.records) ::sync_file_range(r->fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    for (const UndoRecord* r : s.records)
      if (::fdatasync(r->fd_) != 0) ok = false;
    const int dfd = ::open(s.folders.front().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0 || ::fsync(dfd) != 0) ok = false;
    if (dfd >= 0) ::close(dfd);
  }
  return ok;
}

UndoRecord::Kept UndoRecord::Keep() {
  Kept kept;
  if (fd_ < 0) return kept;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    Leave();
    return kept;
  }
  kept.path = path_;
  kept.dev = static_cast<uint64_t>(st.st_dev);
  kept.ino = static_cast<uint64_t>(st.st_ino);
  kept.fd = fd_;
  kept.files = std::move(files_);
  kept.named = named_;
  named_ = false;
  {
    std::lock_guard<std::mutex> hold(recordMutex);
    keptRecords.insert({kept.dev, kept.ino});
  }
  // The descriptor, and with it the lock, goes with the kept record.
  fd_ = -1;
  path_.clear();
  files_.clear();
  return kept;
}

namespace {

// Removes the record `kept` names while its name still is that record
// (one gone or replaced meanwhile leaves nothing of it there). 0, or the
// errno of a failed removal.
int unlinkKept(const UndoRecord::Kept& kept) {
  struct stat st {};
  if (::lstat(kept.path.constData(), &st) != 0 || static_cast<uint64_t>(st.st_dev) != kept.dev ||
      static_cast<uint64_t>(st.st_ino) != kept.ino)
    return 0;
  return ::unlink(kept.path.constData()) == 0 ? 0 : errno;
}

void forgetKept(const UndoRecord::Kept& kept) {
  if (kept.fd >= 0) ::close(kept.fd);
  std::lock_guard<std::mutex> hold(recordMutex);
  keptRecords.erase({kept.dev, kept.ino});
}

// The entries of a record as written, each the bytes of a record of one
// file, and in a record of several folders its file's folder.
bool entriesOf(std::string_view s, std::vector<std::string_view>* out, std::vector<QByteArray>* folders,
               bool* shared) {
  std::vector<Record> decoded;
  if (decodeAll(s, &decoded) != Found::Whole) return false;
  *shared = s.size() >= sizeof kUndoMagicShared && isSharedMagic(s);
  if (!*shared && std::memcmp(s.data(), kUndoMagicGroup, sizeof kUndoMagicGroup) != 0) {
    out->push_back(s);
    folders->emplace_back();
    return true;
  }
  for (size_t at = kUndoGroupHead; at + 4 < s.size();) {
    QByteArray folder;
    if (*shared) {
      const uint32_t k = static_cast<uint32_t>(u64At(s, at) & 0xFFFFFFFFu);
      folder = QByteArray(s.data() + at + 4, static_cast<qsizetype>(k));
      at += 4 + k;
    }
    const uint64_t len = u64At(s, at + 8);
    out->push_back(s.substr(at, static_cast<size_t>(len)));
    folders->push_back(folder);
    at += static_cast<size_t>(len);
  }
  return out->size() == decoded.size();
}

}  // namespace

void UndoRecord::RemoveKept(const Kept& kept) {
  if (kept.path.isEmpty()) return;
  // Removed while still locked: no look takes it for a stale one meanwhile.
  unlinkKept(kept);
  forgetMarksOf(kept.path, true);
  forgetKept(kept);
}

bool UndoRecord::UnmarkKept(const Kept& kept) {
  if (kept.path.isEmpty() || !kept.named) return false;
  return forgetMarksOf(kept.path, true);
}

void UndoRecord::LeaveKept(const Kept& kept) {
  if (kept.path.isEmpty()) return;
  forgetMarksOf(kept.path, false);
  forgetKept(kept);
}

bool UndoRecord::Covers(const Kept& kept, uint64_t dev, uint64_t ino) {
  return !kept.path.isEmpty() &&
         std::find(kept.files.begin(), kept.files.end(), std::pair<uint64_t, uint64_t>{dev, ino}) != kept.files.end();
}

int UndoRecord::DropFromKept(Kept& kept, int fileFd) {
  struct stat fs {};
  if (::fstat(fileFd, &fs) != 0) return errno;
  const std::pair<uint64_t, uint64_t> id{static_cast<uint64_t>(fs.st_dev), static_cast<uint64_t>(fs.st_ino)};
  if (!Covers(kept, id.first, id.second)) return 0;
  // The earlier save of the file on the disk: it needs its entry no more.
  if (::fdatasync(fileFd) != 0) return errno ? errno : EIO;
  UndoRecord renewed;
  const bool others = std::any_of(kept.files.begin(), kept.files.end(), [&](const auto& f) { return f != id; });
  if (others) {
    // The other files' entries, in a record of their own on the disk before
    // this one goes: they stay covered throughout.
    struct stat st {};
    std::string bytes;
    std::vector<std::string_view> entries;
    std::vector<QByteArray> folders;
    bool shared = false;
    if (kept.fd < 0 || ::fstat(kept.fd, &st) != 0) return errno ? errno : EBADF;
    if (st.st_size > kMostRecord || !readAt(kept.fd, 0, st.st_size, &bytes) ||
        !entriesOf(bytes, &entries, &folders, &shared))
      return EIO;
    std::vector<std::string> rest;
    std::vector<QByteArray> restFolders;
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string_view e = entries[i];
      if (e.size() >= 32 && std::pair<uint64_t, uint64_t>{u64At(e, 16), u64At(e, 24)} == id) continue;
      rest.emplace_back(e);
      restFolders.push_back(folders[i]);
    }
    std::vector<const std::string*> ptrs;
    std::vector<SharedEntry> sharedPtrs;
    for (size_t i = 0; i < rest.size(); ++i) {
      ptrs.push_back(&rest[i]);
      sharedPtrs.push_back({restFolders[i], &rest[i]});
    }
    // Entries all of the record's own folder are written as a record of
    // that folder is when it is not a group's: only a record that still
    // names files elsewhere (an earlier build's layout) names their folders.
    bool across = false;
    if (shared) {
      QByteArray cwd, own;
      across = absolutePath(folderOf(kept.path), cwd, &own) != 0 ||
               std::any_of(restFolders.begin(), restFolders.end(), [&](const QByteArray& f) { return f != own; });
    }
    int e = ptrs.empty() ? 0
            : across     ? renewed.WriteShared(folderOf(kept.path), sharedPtrs, isCommonMagic(bytes))
                         : renewed.WriteEntries(folderOf(kept.path), ptrs);
    if (!e && renewed.Active()) {
      // The files this record marked, but this one, name the new record
      // before the old one goes: a file with several names stays marked.
      std::vector<MarkedFile> marked;
      {
        std::lock_guard<std::mutex> hold(recordMutex);
        const auto it = markedFiles.find(kept.path);
        if (it != markedFiles.end()) marked = it->second.files;
      }
      for (const MarkedFile& m : marked) {
        if (m.dev == id.first && m.ino == id.second) continue;
        const int mfd = ::open(m.path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (mfd < 0) continue;
        struct stat ms {};
        if (::fstat(mfd, &ms) == 0 && static_cast<uint64_t>(ms.st_dev) == m.dev &&
            static_cast<uint64_t>(ms.st_ino) == m.ino)
          renewed.Mark(mfd, m.path, across);
        ::close(mfd);
      }
      e = renewed.Flush();
    }
    if (e) {
      renewed.Remove();
      return e;
    }
  }
  const int failed = unlinkKept(kept);
  const QByteArray folder = folderOf(kept.path);
  // Marks that still name it (the file's, when its later save has no record
  // of its own) go with it.
  forgetMarksOf(kept.path, true);
  forgetKept(kept);
  kept = renewed.Active() ? renewed.Keep() : Kept{};
  if (failed) return failed;
  // Its going on the disk before the file is written again.
  const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int err = dfd < 0 || ::fsync(dfd) != 0 ? (errno ? errno : EIO) : 0;
  if (dfd >= 0) ::close(dfd);
  return err;
}

void UndoRecord::Leave() {
  files_.clear();
  named_ = false;
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

bool marksKept(int fd) { return ::fgetxattr(fd, kUndoMark, nullptr, 0) >= 0 || errno != ENOTSUP; }

bool sharesRecords(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4: one journal, committed in order
    case 0x58465342UL:  // xfs: one log, forced in order
    case 0x01021994UL:  // tmpfs: nothing to reach
      return marksKept(fd);
    default:
      return false;
  }
}

namespace {

// A record's folder gone from the path its mark names: one folder on that
// path renamed, or moved to another place under the same name (an album, an
// artist or the library's own folder given a new name; an album moved to
// another artist), after the kill. Found by the record's unique name and
// inode: for each folder on the path, from the deepest that is still
// there, each folder beside the one the path names is tried in its place.
// The folder opened, or -1 with errno ENOENT. Only asked where the mark's
// folder is gone, which a look meets seldom.
int openMovedRecordFolder(const MarkOf& m, dev_t dev) {
  const QByteArray name = m.name();
  const QList<QByteArray> parts = folderOf(m.record).split('/');  // parts[0] is empty: the path is absolute
  // Folders looked into at each step, at most: a look must end soon.
  constexpr int kMostTried = 4096;
  for (qsizetype j = parts.size() - 1; j >= 1; --j) {
    QByteArray prefix = "/";
    for (qsizetype k = 1; k < j; ++k) prefix += parts[k] + '/';
    QByteArray rest;
    for (qsizetype k = j + 1; k < parts.size(); ++k) rest += '/' + parts[k];
    const int pfd = ::open(prefix.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pfd < 0) continue;
    DIR* d = ::fdopendir(pfd);
    if (!d) {
      ::close(pfd);
      continue;
    }
    int found = -1, tried = 0;
    while (const struct dirent* e = ::readdir(d)) {
      if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0 || e->d_name == parts[j]) continue;
      if (++tried > kMostTried) break;
      const QByteArray there = QByteArray(e->d_name) + rest;
      struct stat rs {};
      if (::fstatat(pfd, (there + '/' + name).constData(), &rs, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(rs.st_mode) || rs.st_dev != dev || static_cast<uint64_t>(rs.st_ino) != m.ino) continue;
      found = ::openat(pfd, there.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      break;
    }
    ::closedir(d);  // closes pfd
    if (found >= 0) return found;
  }
  errno = ENOENT;
  return -1;
}

// Whether an entry of the record open as `rfd` (whose stat is `rs`) is of
// the file whose stat is `fs`; a record that cannot be read whole may be.
bool namesFile(int rfd, const struct stat& rs, const struct stat& fs) {
  std::string bytes;
  std::vector<Record> entries;
  if (rs.st_size > kMostRecord || !readAt(rfd, 0, rs.st_size, &bytes) || decodeAll(bytes, &entries) != Found::Whole)
    return true;
  return std::any_of(entries.begin(), entries.end(),
                     [&](const Record& r) { return isEntryFile(r, fs, static_cast<uint64_t>(rs.st_dev)); });
}

}  // namespace

int finishMarkedRecord(const QByteArray& path) {
  // Most files have no mark: asked by name, it costs no open.
  {
    char v[kMostMark];
    const ssize_t n = ::getxattr(path.constData(), kUndoMark, v, sizeof v);
    MarkOf m;
    if (n <= 0 || !parseMark(v, n, &m)) return 0;
  }
  int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat fs {};
  MarkOf m;
  if (::fstat(fd, &fs) != 0 || !S_ISREG(fs.st_mode) || !readMark(fd, &m)) {
    ::close(fd);
    return 0;
  }
  // The record gone, or its name another file's now: the mark is stale.
  // It goes under the file's lock, so that a save marking it anew meanwhile
  // keeps its own.
  const auto stale = [&] {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      clearMark(fd, m.ino, m.name());
      ::flock(fd, LOCK_UN);
    }
    return 0;
  };
  int result = 0;
  // By its path from the file first: the folders above both may have been
  // renamed since. Then by its own path.
  int dfd = openRecordFolderFrom(m, path);
  if (dfd < 0) dfd = ::open(folderOf(m.record).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    // The record's folder renamed or moved (an album folder given a new
    // name) after the kill: the file stays torn until the record is found,
    // so a save of it meanwhile must not write over it.
    dfd = openMovedRecordFolder(m, fs.st_dev);
    if (dfd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
      result = stale();
      ::close(fd);
      return result;
    }
  }
  if (dfd < 0) {
    result = errno;
    ::close(fd);
    return result;
  }
  const QByteArray name = m.name();
  const int rfd = ::openat(dfd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat rs {};
  if (rfd < 0) {
    result = errno == ENOENT || errno == ELOOP || errno == ENXIO ? stale() : errno;
  } else if (::fstat(rfd, &rs) != 0) {
    result = errno;
  } else if (!S_ISREG(rs.st_mode) || static_cast<uint64_t>(rs.st_ino) != m.ino) {
    result = stale();
  } else if (rs.st_uid != ::geteuid() || rs.st_nlink != 1) {
    // Not what a killed save of this user leaves: not ours to finish.
    result = ENOTRECOVERABLE;
  } else {
    bool kept = false;
    {
      std::lock_guard<std::mutex> hold(recordMutex);
      kept = keptRecords.count({static_cast<uint64_t>(rs.st_dev), static_cast<uint64_t>(rs.st_ino)}) > 0;
    }
    bool held = false;
    if (kept) {
      // This process's own, of a save whose file waits for its sync.
      result = 0;
    } else if (::flock(rfd, LOCK_EX | LOCK_NB) != 0) {
      result = EBUSY;
    } else if (finishRecord(dfd, name.constData(), rfd, rs, &held, fd)) {
      // A record that was not of this file after all leaves no mark on it.
      clearMark(fd, m.ino, name);
    } else if (!markedFor(fd, rs, name)) {
      // This file's entry is finished (its mark went with it); the record
      // stays for another of its files.
      result = 0;
    } else if (!namesFile(rfd, rs, fs)) {
      // No entry of the record is this file: a copy of one of its files put
      // in its place, the mark copied along. The record can neither put it
      // back nor need it; the record is finished by its own rules.
      result = stale();
    } else {
      result = held ? EBUSY : ENOTRECOVERABLE;
    }
  }
  if (rfd >= 0) ::close(rfd);
  ::close(dfd);
  ::close(fd);
  return result;
}

bool carriesMark(int fd) {
  MarkOf m;
  return readMark(fd, &m);
}

bool finishMarksFromElsewhere(const QByteArray& folder, const struct stat& fst, const std::vector<QByteArray>& names,
                              std::vector<bool>* unmarked) {
  bool held = false;
  char v[kMostMark];
  if (unmarked) unmarked->assign(names.size(), false);
  // One path made again for each name: a folder of thousands of files
  // costs no allocation per name.
  QByteArray path = folder + '/';
  const qsizetype stem = path.size();
  for (size_t i = 0; i < names.size(); ++i) {
    const QByteArray& name = names[i];
    path.truncate(stem);
    path += name;
    const ssize_t n = ::lgetxattr(path.constData(), kUndoMark, v, sizeof v);
    MarkOf m;
    if (n <= 0 || !parseMark(v, n, &m)) {
      if (unmarked) (*unmarked)[i] = true;
      continue;
    }
    // A record in this folder is the look's own to finish.
    struct stat rf {};
    const int rfd = openRecordFolderFrom(m, path);
    const bool here = rfd >= 0 ? ::fstat(rfd, &rf) == 0 : ::stat(folderOf(m.record).constData(), &rf) == 0;
    if (rfd >= 0) ::close(rfd);
    if (here && rf.st_dev == fst.st_dev && rf.st_ino == fst.st_ino) continue;
    if (finishMarkedRecord(path) == EBUSY) held = true;
  }
  return held;
}

bool isKeptRecord(uint64_t dev, uint64_t ino) {
  std::lock_guard<std::mutex> hold(recordMutex);
  return keptRecords.count({dev, ino}) > 0;
}

bool finishStaleRecord(int dfd, const char* name, int rfd, const struct stat& st, bool* held) {
  return finishRecord(dfd, name, rfd, st, held);
}

}  // namespace platform::files
