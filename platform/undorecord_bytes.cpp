// The record's bytes and the mark's: the table of layouts at the top of
// undorecord.h, and what a record says of the pages of a file.
#include "platform/undorecord_parts.h"

#include "platform/userkey.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

namespace platform::files::undo {

uint32_t crcOf(const char* data, size_t n) {
  return static_cast<uint32_t>(::crc32_z(::crc32_z(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data), n));
}

namespace {

uint64_t rotl(uint64_t v, int s) { return (v << s) | (v >> (64 - s)); }

uint64_t word(const char* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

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

namespace {

// Numbers are stored little-endian, in 4 or 8 bytes.
template <typename T>
void put(std::string& out, T v) {
  for (size_t i = 0; i < sizeof(T); ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

void put64(std::string& out, uint64_t v) { put(out, v); }

void put32(std::string& out, uint32_t v) { put(out, v); }

namespace {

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

}  // namespace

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

namespace {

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

// One entry: a record of one file, whole, its own CRC-32 holding. Its
// name is a name in its folder, and no name the program makes.
bool decode(std::string_view s, Record* r) {
  if (s.size() < 16 || std::memcmp(s.data(), kUndoMagic, sizeof kUndoMagic) != 0) return false;
  Reader in{s};
  in.at = 8;
  const uint64_t total = in.u64();
  if (s.size() != total || total < 16 + 4) return false;
  uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) stored |= static_cast<uint32_t>(static_cast<unsigned char>(s[total - 4 + i])) << (8 * i);
  if (crcOf(s.data(), total - 4) != stored) return false;
  r->dev = in.u64();
  r->ino = in.u64();
  r->oldLen = static_cast<int64_t>(in.u64());
  r->newLen = static_cast<int64_t>(in.u64());
  r->name = in.bytes(in.u32());
  const uint32_t n = in.u32();
  if (!in.ok || n > 16) return false;
  std::vector<uint64_t> heldSizes;
  for (uint32_t i = 0; i < n && in.ok; ++i) {
    Region g;
    g.offset = static_cast<int64_t>(in.u64());
    // Offsets within any file there is, sizes below (before any sum of them).
    if (g.offset < 0 || g.offset > (int64_t(1) << 56)) return false;
    g.oldSize = static_cast<int64_t>(in.u64());
    g.newSize = static_cast<int64_t>(in.u64());
    const uint32_t pages = in.u32(), pieces = in.u32();
    heldSizes.push_back(in.u64());
    if (pages > s.size() / 16 || pieces > s.size() / 16 || g.oldSize < 0 || g.newSize < 0 ||
        g.oldSize > (int64_t(1) << 48) || g.newSize > (int64_t(1) << 48))
      return false;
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
    r->regions.push_back(std::move(g));
  }
  for (uint32_t i = 0; i < n && in.ok; ++i) {
    if (heldSizes[i] > total - 4 - in.at) return false;
    r->regions[i].held = s.substr(in.at, static_cast<size_t>(heldSizes[i]));
    in.at += static_cast<size_t>(heldSizes[i]);
  }
  const bool sane = in.ok && in.at == total - 4 && r->oldLen >= 0 && r->newLen >= 0 && !r->name.empty() &&
                    r->name.find('/') == std::string::npos && r->name.find('\0') == std::string::npos &&
                    r->name != "." && r->name != ".." && r->name.rfind(".orvelle-", 0) != 0;
  if (!sane) return false;
  for (Region& g : r->regions)
    if (!placePieces(g) || g.pages.size() != pagesOf(g.offset, std::max(g.oldSize, g.newSize))) return false;
  return true;
}

}  // namespace

uint64_t u64At(std::string_view s, size_t at) {
  Reader in{s};
  in.at = at;
  return in.u64();
}

bool walkDue(int64_t walked, int64_t now) {
  return walked == 0 || now - walked >= kWalkEvery || walked - now >= kWalkEvery;
}

bool stillYoung(int64_t written, int64_t now) {
  return now - written < kMissingFileWait && written - now < kMissingFileWait;
}

bool mayBeRecord(int64_t size) { return size >= 0 && size <= kMostRecord; }

namespace {

// The entries of a proven record's bytes `s`, as they lie: each entry's
// bytes and, where the entries name their folder, that folder. False for
// anything but a whole record of this user's Orvelle: the proof is checked
// before anything else of it is believed, and the size and the number of
// entries before the proof (a crafted record costs no more than one of ours).
bool split(std::string_view s, const userkey::Key& key, std::vector<std::string_view>* entries,
           std::vector<std::string_view>* folders, Head* head) {
  constexpr size_t kFirst = kUndoHead + userkey::kProofSize;
  if (!mayBeRecord(static_cast<int64_t>(s.size())) || s.size() < kFirst + userkey::kProofSize ||
      std::memcmp(s.data(), kUndoMagicProven, sizeof kUndoMagicProven) != 0)
    return false;
  Reader in{s};
  in.at = 8;
  const uint64_t total = in.u64();
  const uint64_t written = in.u64();
  const uint32_t names = in.u32(), n = in.u32();
  if (total != s.size() || names > static_cast<uint32_t>(Names::Common) || n == 0 || n > kMostEntries) return false;
  in.at = kFirst;
  const size_t end = s.size() - userkey::kProofSize;
  if (!key.proves(s.substr(0, end), s.substr(end))) return false;
  head->written = static_cast<int64_t>(written);
  head->names = static_cast<Names>(names);
  for (uint32_t i = 0; i < n; ++i) {
    std::string_view folder;
    if (head->names != Names::Nothing) {
      // An absolute path, of no more than a path can be.
      const uint32_t k = in.u32();
      if (!in.ok || k < 1 || k > 4096 || k > end - std::min(in.at, end)) return false;
      folder = s.substr(in.at, k);
      in.at += k;
      if (folder[0] != '/' || folder.find('\0') != std::string_view::npos) return false;
    }
    if (end - std::min(in.at, end) < 16) return false;
    const uint64_t len = u64At(s, in.at + 8);
    if (len < 16 + 4 || len > end - in.at) return false;
    entries->push_back(s.substr(in.at, static_cast<size_t>(len)));
    folders->push_back(folder);
    in.at += static_cast<size_t>(len);
  }
  return in.ok && in.at == end;
}

// A record whose head this user's Orvelle wrote (its own proof holds) but
// whose bytes stop short of the length it gives: a save killed while it
// wrote the record, which had not written a byte of its file yet. An empty
// file of a record's name is one killed before its first byte.
bool cutShort(std::string_view s, const userkey::Key& key) {
  constexpr size_t kFirst = kUndoHead + userkey::kProofSize;
  if (s.empty()) return true;
  if (s.size() < kFirst || std::memcmp(s.data(), kUndoMagicProven, sizeof kUndoMagicProven) != 0 ||
      u64At(s, 8) <= s.size() || u64At(s, 8) > static_cast<uint64_t>(kMostRecord))
    return false;
  return key.proves(s.substr(0, kUndoHead), s.substr(kUndoHead, userkey::kProofSize));
}

}  // namespace

Found decodeAll(std::string_view s, const userkey::Key& key, std::vector<Record>* out, Head* head) {
  std::vector<std::string_view> entries, folders;
  Head h;
  if (cutShort(s, key)) return Found::CutShort;
  if (!split(s, key, &entries, &folders, &h)) return Found::NotOurs;
  std::vector<Record> records(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!decode(entries[i], &records[i])) return Found::NotOurs;
    records[i].folder = std::string(folders[i]);
  }
  for (Record& r : records) out->push_back(std::move(r));
  if (head) *head = h;
  return Found::Whole;
}

Found readRecord(int fd, int64_t size, const userkey::Key& key, std::string* bytes, std::vector<Record>* out,
                 Head* head) {
  constexpr int64_t kFirst = kUndoHead + userkey::kProofSize;
  bytes->clear();
  if (!mayBeRecord(size)) return Found::NotOurs;
  // A file shorter than a head is empty (a save killed before its first
  // byte) or nothing of ours; decodeAll tells which.
  if (!readAt(fd, 0, std::min(size, kFirst), bytes)) return Found::NotOurs;
  if (size < kFirst) return decodeAll(*bytes, key, out, head);
  const uint64_t total = u64At(*bytes, 8);
  const uint32_t names = static_cast<uint32_t>(u64At(*bytes, 24)), n = static_cast<uint32_t>(u64At(*bytes, 28));
  if (std::memcmp(bytes->data(), kUndoMagicProven, sizeof kUndoMagicProven) != 0 ||
      total < static_cast<uint64_t>(kFirst + userkey::kProofSize) || total > static_cast<uint64_t>(kMostRecord) ||
      names > static_cast<uint32_t>(Names::Common) || n == 0 || n > kMostEntries ||
      !key.proves(std::string_view(*bytes).substr(0, kUndoHead),
                  std::string_view(*bytes).substr(kUndoHead, userkey::kProofSize)))
    return Found::NotOurs;
  // Its head is this user's Orvelle's: a file shorter than the length it
  // gives is a record whose save was killed while writing it (decodeAll
  // says so from what is here); a longer one is no record a save wrote.
  if (total < static_cast<uint64_t>(size)) return Found::NotOurs;
  if (total == static_cast<uint64_t>(size) && !readAt(fd, 0, size, bytes)) return Found::NotOurs;
  return decodeAll(*bytes, key, out, head);
}

bool entriesOf(std::string_view s, const userkey::Key& key, std::vector<std::string_view>* out,
               std::vector<QByteArray>* folders, Head* head) {
  std::vector<Record> decoded;
  std::vector<std::string_view> entries, named;
  if (decodeAll(s, key, &decoded, head) != Found::Whole || !split(s, key, &entries, &named, head)) return false;
  for (size_t i = 0; i < entries.size(); ++i) {
    out->push_back(entries[i]);
    folders->push_back(QByteArray(named[i].data(), static_cast<qsizetype>(named[i].size())));
  }
  return true;
}

int noKeyError() {
  const int e = errno;
  return e == userkey::kKeyShared || e == userkey::kKeyNotOwn ? e : kNoRecordKey;
}

int frame(Names names, const std::vector<std::string_view>& entries, const std::vector<QByteArray>& folders,
          std::vector<std::string>* prefixes, std::string* head, std::string* tail, userkey::Key* key) {
  if (entries.empty() || entries.size() > kMostEntries) return EFBIG;
  uint64_t total = kUndoHead + 2 * userkey::kProofSize;
  prefixes->assign(entries.size(), std::string());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (names != Names::Nothing) {
      put32((*prefixes)[i], static_cast<uint32_t>(folders[i].size()));
      (*prefixes)[i].append(folders[i].constData(), static_cast<size_t>(folders[i].size()));
    }
    total += (*prefixes)[i].size() + entries[i].size();
  }
  if (total > static_cast<uint64_t>(kMostRecord)) return EFBIG;
  head->assign(kUndoMagicProven, sizeof kUndoMagicProven);
  put64(*head, total);
  put64(*head, static_cast<uint64_t>(std::time(nullptr)));
  put32(*head, static_cast<uint32_t>(names));
  put32(*head, static_cast<uint32_t>(entries.size()));
  // The head proven on its own too: a record cut short is known as ours.
  // Both proofs under the key read once here.
  *key = userkey::current();
  if (key->isEmpty()) return noKeyError();
  const QByteArray first = key->proofOf(*head, "head");
  if (first.size() != userkey::kProofSize) return noKeyError();
  head->append(first.constData(), static_cast<size_t>(first.size()));
  std::vector<std::string_view> parts{*head};
  for (size_t i = 0; i < entries.size(); ++i) {
    parts.emplace_back((*prefixes)[i]);
    parts.push_back(entries[i]);
  }
  const QByteArray proof = key->proofOfParts(parts, "whole");
  if (proof.size() != userkey::kProofSize) return noKeyError();
  tail->assign(proof.constData(), static_cast<size_t>(proof.size()));
  return 0;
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

namespace {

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

}  // namespace

Holds holdsOf(int fd, int64_t len, const Record& r) {
  const int64_t lo = std::min(r.oldLen, r.newLen), hi = std::max(r.oldLen, r.newLen);
  if (len < lo || len > hi) return Holds::Other;
  // Bytes between the two lengths are the save's only within its regions,
  // whose pages tell: any other byte there is another's.
  for (int64_t covered = lo; covered < len;) {
    const int64_t was = covered;
    for (const Region& g : r.regions)
      if (g.offset <= covered && g.offset + std::max(g.oldSize, g.newSize) > covered)
        covered = g.offset + std::max(g.oldSize, g.newSize);
    if (covered == was) return Holds::Other;
  }
  bool allNew = len == r.newLen, allOld = len == r.oldLen;
  std::string disk;
  for (const Region& g : r.regions) {
    size_t k = 0;
    for (int64_t a = g.offset; a < g.offset + std::max(g.oldSize, g.newSize); ++k) {
      const PageSpan p = spanOf(g, a);
      readAt(fd, a, std::max(p.oldEnd, p.newEnd) - p.begin, &disk);
      const PageState s = pageState(r, g, k, p, disk);
      if (s == PageState::Neither) return Holds::Other;
      if (s == PageState::Old) allNew = false;
      if (s == PageState::New) allOld = false;
      a = g.offset + p.end;
    }
  }
  return allNew ? Holds::New : allOld ? Holds::Old : Holds::Mixed;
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

namespace {

// Whether each step of `path` is a name: none empty, "." or "..", after
// as many leading ".." as `ups` allows (a path from the marked file's folder
// climbs first, then names).
bool stepsAreNames(const QByteArray& path, bool ups) {
  bool climbing = ups;
  for (const QByteArray& step : path.split('/')) {
    if (climbing && step == "..") continue;
    climbing = false;
    if (step.isEmpty() || step == "." || step == "..") return false;
  }
  return true;
}

}  // namespace

std::string markBytes(uint64_t ino, const QByteArray& relative, const QByteArray& record, const userkey::Key& key) {
  std::string value(kMarkMagic, sizeof kMarkMagic);
  put64(value, ino);
  value.push_back(static_cast<char>(relative.size() & 0xFF));
  value.push_back(static_cast<char>((relative.size() >> 8) & 0xFF));
  value.append(relative.constData(), static_cast<size_t>(relative.size()));
  value.append(record.constData(), static_cast<size_t>(record.size()));
  const QByteArray proof = key.proofOf(value, "mark");
  if (proof.size() != userkey::kProofSize) return {};
  value.append(proof.constData(), static_cast<size_t>(proof.size()));
  return value;
}

// A mark of this user's Orvelle (its proof holds), of the shape one writes:
// each path's steps names, the absolute path's and the relative path's
// last step the record's name. Anything else leads nowhere.
bool parseMark(const char* v, ssize_t n, MarkOf* m, const userkey::Key* key) {
  constexpr ssize_t kProof = userkey::kProofSize;
  if (n < static_cast<ssize_t>(sizeof kMarkMagic + 8 + 2) + kProof || n > static_cast<ssize_t>(kMostMark) ||
      std::memcmp(v, kMarkMagic, sizeof kMarkMagic) != 0)
    return false;
  const size_t k = static_cast<unsigned char>(v[12]) | size_t(static_cast<unsigned char>(v[13])) << 8;
  const ssize_t at = 14 + static_cast<ssize_t>(k);
  if (at > n - kProof) return false;
  if (!(key ? *key : userkey::current())
           .proves(std::string_view(v, static_cast<size_t>(n - kProof)),
                   std::string_view(v + n - kProof, static_cast<size_t>(kProof))))
    return false;
  m->ino = 0;
  for (int i = 0; i < 8; ++i) m->ino |= static_cast<uint64_t>(static_cast<unsigned char>(v[4 + i])) << (8 * i);
  m->relative = QByteArray(v + 14, static_cast<qsizetype>(k));
  m->record = QByteArray(v + at, n - kProof - at);
  return m->record.startsWith('/') && !m->record.contains('\0') && !m->relative.contains('\0') &&
         !m->relative.startsWith('/') && stepsAreNames(m->record.mid(1), false) &&
         (m->relative.isEmpty() || stepsAreNames(m->relative, true)) && isUndoRecordName(m->name().constData()) &&
         (m->relative.isEmpty() || m->relative.mid(m->relative.lastIndexOf('/') + 1) == m->name());
}

bool readMark(int fd, MarkOf* m, const userkey::Key* key) {
  char v[kMostMark];
  const ssize_t n = ::fgetxattr(fd, kUndoMark, v, sizeof v);
  return n > 0 && parseMark(v, n, m, key);
}

// Removes the mark of the file open as `fd` when it names the record of
// inode `ino` called `name`: a mark another save set since stays. False
// where the file may still carry that mark.
bool clearMark(int fd, uint64_t ino, const QByteArray& name, const userkey::Key* key) {
  MarkOf m;
  if (readMark(fd, &m, key) && m.ino == ino && m.name() == name) return ::fremovexattr(fd, kUndoMark) == 0;
  return true;
}

namespace {

// What the memory's proof covers besides its own bytes: the record's proof
// (its last bytes), which ties the memory to that record's bytes, and the
// record file's device and inode, which tie it to that file: a copy of the
// record (cp -a copies attributes along) starts with no memory.
std::string doneProven(std::string_view record, uint64_t dev, uint64_t ino, std::string_view value) {
  std::string proven(record.substr(record.size() - std::min<size_t>(record.size(), userkey::kProofSize)));
  put64(proven, dev);
  put64(proven, ino);
  proven.append(value);
  return proven;
}

}  // namespace

std::string doneBytes(std::string_view record, uint64_t dev, uint64_t ino, const std::vector<bool>& done,
                      int64_t walked, const userkey::Key& key) {
  std::string value(kDoneMagic, sizeof kDoneMagic);
  put32(value, static_cast<uint32_t>(done.size()));
  std::string bits((done.size() + 7) / 8, '\0');
  for (size_t i = 0; i < done.size(); ++i)
    if (done[i]) bits[i / 8] = static_cast<char>(bits[i / 8] | (1 << (i % 8)));
  value += bits;
  put64(value, static_cast<uint64_t>(walked));
  const QByteArray proof = key.proofOf(doneProven(record, dev, ino, value), "memory");
  if (proof.size() != userkey::kProofSize) return {};
  value.append(proof.constData(), static_cast<size_t>(proof.size()));
  return value;
}

bool parseDone(std::string_view v, std::string_view record, uint64_t dev, uint64_t ino, size_t entries,
               std::vector<bool>* done, int64_t* walked, const userkey::Key& key) {
  constexpr size_t kProof = userkey::kProofSize;
  const size_t bits = (entries + 7) / 8;
  if (v.size() != sizeof kDoneMagic + 4 + bits + 8 + kProof ||
      std::memcmp(v.data(), kDoneMagic, sizeof kDoneMagic) != 0)
    return false;
  Reader count{v, sizeof kDoneMagic};
  if (count.u32() != entries) return false;
  const std::string_view value = v.substr(0, v.size() - kProof);
  if (!key.proves(doneProven(record, dev, ino, value), v.substr(v.size() - kProof))) return false;
  done->assign(entries, false);
  for (size_t i = 0; i < entries; ++i)
    (*done)[i] = (static_cast<unsigned char>(v[sizeof kDoneMagic + 4 + i / 8]) >> (i % 8)) & 1;
  *walked = static_cast<int64_t>(u64At(v, sizeof kDoneMagic + 4 + bits));
  return true;
}

}  // namespace platform::files::undo
