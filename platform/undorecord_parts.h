#pragma once
// What the parts of the undo record share; the unit's face, and its
// design text, are in undorecord.h. The parts, each what changes together:
// - undorecord_bytes.cpp: the record's bytes and the mark's (the table of
//   layouts at the top of undorecord.h), and what a record says of the
//   pages of a file;
// - undorecord_place.cpp: where a record lies, its writing, flushing and
//   going (UndoRecord), and the paths and this process's own records;
// - undorecord_look.cpp: how a look finds a record and each entry's file,
//   and finishes it.
// - undorecord_folder.cpp: the look at a folder (removeStaleCopies): the
//   copies, rename records and undo records killed processes left there,
//   the marks naming records elsewhere and the records above; what it keeps
//   between looks (the folders found clean, the looks under way, the marks
//   read and found none).
// Nothing outside platform/undorecord_*.cpp includes it.
#include <QByteArray>
#include <QList>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "platform/undorecord.h"
#include "platform/userkey.h"

namespace platform::files::undo {

// --- The record's bytes (undorecord_bytes.cpp) ------------------------------

inline constexpr char kUndoPrefix[] = ".orvelle-undo-";
inline constexpr size_t kUndoPrefixLen = sizeof kUndoPrefix - 1;
// The record of one file as its entry in a record (the entries of every
// record are of this layout): its own length and CRC-32.
inline constexpr char kUndoMagic[8] = {'O', 'R', 'V', 'U', 'N', 'D', 'O', '2'};
// A record as it lies in a folder: the entries, what they name, when it was
// written, and the proof that this user's Orvelle wrote it (the table at the
// top of undorecord.h).
inline constexpr char kUndoMagicProven[8] = {'O', 'R', 'V', 'U', 'N', 'D', 'O', '6'};
// Magic, total length, time written, what the entries name, their number;
// the proof of these follows them.
inline constexpr size_t kUndoHead = 32;
// What a record's entries name (the u32 at 24).
enum class Names : uint32_t {
  Nothing = 0,  // no folder: each file lies beside the record
  Folders = 1,  // each its file's folder; the files carry the record's mark
  Common = 2,   // as Folders, the record in the nearest folder of them all
};
inline constexpr int64_t kUndoPage = 4096;
inline constexpr uint32_t kMostEntries = kMostRecordEntries;
// The most bytes a record holds: a group of saves stops taking more once
// it holds 8 MiB of tags, and the last one it took holds at most one tag's
// old bytes (a tag is at most 256 MiB) with a sum of each page. A file
// beyond it is no record of ours, and is neither read nor hashed.
inline constexpr off_t kMostRecord = (off_t(8) << 20) + (off_t(256) << 20) + (off_t(2) << 20);
// How long a record whose entries name their folder waits for an entry's
// file it cannot find (moved to a folder whose look has not come yet, or
// deleted) before it takes that file for gone, counted from the time
// written in it.
inline constexpr int64_t kMissingFileWait = 30 * 24 * 3600;
// How often a record walks below its folder at most (the walk is in
// undorecord_look.cpp): once a day, counted from the time its memory holds,
// so that a walk cut by its bounds is not started again by the next look.
inline constexpr int64_t kWalkEvery = 24 * 3600;
// Whether a record that last walked at `walked` (0 never) may walk at `now`:
// a day after it, either way, so that a clock set back since holds a walk
// back for no more than a day.
bool walkDue(int64_t walked, int64_t now);
// Whether a record written at `written` (seconds since the epoch) still
// waits at `now`: within kMissingFileWait of it, either way, so that a clock
// set back since keeps it waiting no longer than twice that.
bool stillYoung(int64_t written, int64_t now);

uint32_t crcOf(const char* data, size_t n);
// The check sum of a page, old or new.
uint64_t sumOf(const char* p, size_t n);
// Numbers are stored little-endian, in 4 or 8 bytes.
void put64(std::string& out, uint64_t v);
void put32(std::string& out, uint32_t v);
uint64_t u64At(std::string_view s, size_t at);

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
  uint64_t dev = 0, ino = 0;
  int64_t oldLen = 0, newLen = 0;
  std::string name;
  // The absolute path of the file's folder, in a record of several folders;
  // empty: the record's own folder.
  std::string folder;
  std::vector<Region> regions;
  uint64_t sum(const char* p, size_t n) const { return sumOf(p, n); }
};

// The page of the file at `a` within a region: where it ends, and how far
// the old and the new bytes reach into it (offsets from the region's start).
struct PageSpan {
  int64_t begin, oldEnd, newEnd, end;
};
PageSpan spanOf(const Region& g, int64_t a);

// Encodes into `out`, whose room is kept from record to record: a run of
// saves does not fault in a new buffer for each.
void encode(const Record& r, std::string& out);
// The pieces of a region's old bytes for a record being written: stretches
// the save moves within one page of the file name the new bytes they are
// found at; the rest, and anything that does not match, is held.
void piecesOf(Region& g, std::string_view old, std::string_view now, std::vector<UndoMove> moved);

// What a look at a record finds: a record this user's Orvelle wrote, whole,
// its proof holding, or anything else (cut short, of an earlier format,
// another's, damaged), which is not ours to act on.
// A record cut short whose head is proven is ours: its save had not written
// its files yet, so it goes, nothing written back.
enum class Found { Whole, CutShort, NotOurs };
// What a record says of itself besides its entries.
struct Head {
  int64_t written = 0;  // seconds since the epoch
  Names names = Names::Nothing;
};
// Whether a file of `size` bytes may be a record of ours at all (none is
// larger than kMostRecord): asked before a byte of it is read.
bool mayBeRecord(int64_t size);
// The record's entries, each as a record of one file (in a record whose
// entries name their folder, with that folder), and its head. Every proof
// of one record is checked under one key, `key`.
Found decodeAll(std::string_view s, const userkey::Key& key, std::vector<Record>* out, Head* head = nullptr);
// Reads the record open as `fd`, a file of `size` bytes, into `bytes` and
// decodes it (decodeAll), reading no more than it must: its head and the
// head's own proof first, which every save writes, and the rest only where
// that proof holds and the length the head gives is the file's and no more
// than a save group writes. Whatever lies on the disk, a file that is not
// ours costs one read of a page.
Found readRecord(int fd, int64_t size, const userkey::Key& key, std::string* bytes, std::vector<Record>* out,
                 Head* head = nullptr);
// The entries of a record as written, each the bytes of a record of one
// file, and where they name their folder, its file's folder.
bool entriesOf(std::string_view s, const userkey::Key& key, std::vector<std::string_view>* out,
               std::vector<QByteArray>* folders, Head* head);
// A record's bytes around `entries`, each a record of one file and, where
// `names` is not Names::Nothing, its folder's absolute path before it:
// the head before them and the proof after them, in `head` and `tail`,
// both proven under the one key read for it, `*key`.
// 0, or kNoRecordKey where nothing can be proven (no key; noKeyError),
// EFBIG beyond what a record may hold.
// Why a proof asked for just now could not be made: the key's file refused
// (userkey::kKeyShared, kKeyNotOwn), or kNoRecordKey.
int noKeyError();
int frame(Names names, const std::vector<std::string_view>& entries, const std::vector<QByteArray>& folders,
          std::vector<std::string>* prefixes, std::string* head, std::string* tail, userkey::Key* key);

bool readAt(int fd, int64_t off, int64_t n, std::string* out);

// What a file holds of an entry's regions, page by page: all its new bytes,
// all its old ones, each page old or new (a save killed in the middle), or
// some page neither (written by another since, or another file).
enum class Holds { New, Old, Mixed, Other };
Holds holdsOf(int fd, int64_t len, const Record& r);
// The old bytes of every page of a region that holds new ones, made from the
// record and that page: each written back only once all are made and match
// their sums, so that a record that cannot put a page back writes none.
bool oldPages(int fd, const Record& r, const Region& g, std::vector<std::pair<int64_t, std::string>>* out);

// The mark, its bytes ending in the proof of all before it.
inline constexpr char kMarkMagic[4] = {'O', 'R', 'V', 'P'};
// Room for the value of any mark: two paths of at most PATH_MAX bytes.
inline constexpr size_t kMostMark = sizeof kMarkMagic + 8 + 2 + 2 * 4096 + 32;
// The bytes of a mark naming the record of inode `ino` by its path from the
// marked file's folder and its absolute path, proven under `key` (its
// record's); empty where nothing can be proven (no key).
std::string markBytes(uint64_t ino, const QByteArray& relative, const QByteArray& record, const userkey::Key& key);

// What a mark says: the record's inode, its absolute path, and its path
// from the folder of the file marked (empty where there is none).
struct MarkOf {
  uint64_t ino = 0;
  QByteArray record;
  QByteArray relative;
  QByteArray name() const { return record.mid(record.lastIndexOf('/') + 1); }
};
// Checked under `key` where given (the one a record's own marks were
// proven under), else under the key now.
bool parseMark(const char* v, ssize_t n, MarkOf* m, const userkey::Key* key = nullptr);
bool readMark(int fd, MarkOf* m, const userkey::Key* key = nullptr);
// Removes the mark of the file open as `fd` when it names the record of
// inode `ino` called `name`: a mark another save set since stays. False
// where the file may still carry that mark.
bool clearMark(int fd, uint64_t ino, const QByteArray& name, const userkey::Key* key = nullptr);

// The record's memory of its entries finished for good by earlier looks
// (the extended attribute kDoneMark of the record's own file), its bytes
// ending in the proof of all before it, bound to the record's proof and to
// the record file's device and inode.
inline constexpr char kDoneMark[] = "user.orvelle.done";
inline constexpr char kDoneMagic[4] = {'O', 'R', 'V', 'D'};
// Room for the value of any memory: a bit for each of the most entries,
// and the time of the last walk.
inline constexpr size_t kMostDone = sizeof kDoneMagic + 4 + kMostEntries / 8 + 8 + 32;
// The bytes of a memory that the entries `done` (one for each entry of the
// record whose bytes are `record`, of that device and inode) are finished,
// and that the record last walked below its folder at `walked` (seconds
// since the epoch; 0 never), proven under `key`, the one the record was
// read under; empty where nothing can be proven (no key).
std::string doneBytes(std::string_view record, uint64_t dev, uint64_t ino, const std::vector<bool>& done,
                      int64_t walked, const userkey::Key& key);
// What a memory `v` says of a record of `entries` entries: false where it is
// not this record's file's memory (its proof fails: another key, another
// record's, a copy's, one of an earlier layout), which is then no memory at
// all.
bool parseDone(std::string_view v, std::string_view record, uint64_t dev, uint64_t ino, size_t entries,
               std::vector<bool>* done, int64_t* walked, const userkey::Key& key);

// --- Paths and this process's records (undorecord_place.cpp) ----------------

// `path` made absolute against the working folder (read into `cwd` the
// first time it is needed), without a trailing slash. 0, or the errno.
int absolutePath(const QByteArray& path, QByteArray& cwd, QByteArray* out);
// The names of the absolute path `abs`, first to last ("/" has none).
// False where one is empty, "." or "..": the folders of such a path are not
// known by its names alone.
bool namesOfPath(const QByteArray& abs, QList<QByteArray>* names);
// The absolute path of `names` ("/" for none).
QByteArray pathOfNames(const QList<QByteArray>& names);
// The names two paths' names begin with alike: their nearest common folder.
QList<QByteArray> commonNames(const QList<QByteArray>& a, const QList<QByteArray>& b);

}  // namespace platform::files::undo

// The look's own calls between the unit's parts (the look at a folder,
// undorecord_folder.cpp; a record's look, undorecord_look.cpp; where it
// lies, undorecord_place.cpp): nobody else finishes a record.
namespace platform::files {

// Whether the record of that device and inode is one of this process's
// kept records (a look leaves it alone).
bool isKeptRecord(uint64_t dev, uint64_t ino);
// For the look at a folder (removeStaleCopies) whose stat is `fst`: the
// files `names` of it whose mark names a record in another folder (a
// group's record above its folders, or the file moved here after the kill) have that record finished (finishMarkedRecord). True when one
// of them is held by a live process. With `unmarked`, (*unmarked)[i] tells
// that names[i] was read and carries no mark: what finishMarkedRecord would
// find at once in its place.
bool finishMarksFromElsewhere(const QByteArray& folder, const struct stat& fst, const std::vector<QByteArray>& names,
                              std::vector<bool>* unmarked = nullptr);
// What a look did with a record it met: it went; it was left for a later
// look (it waits for a file, or is not this user's Orvelle's to finish);
// a live process holds it or a file of it (looked at again soon).
enum class RecordLook { Gone, Left, Held };
// The record `name` in the folder `dfd`, met by the look at that folder
// (`below` -1) or at the folder open as `below`, below it: finished by the
// rule at the top, where it is ours to finish.
RecordLook lookAtRecord(int dfd, const char* name, int below = -1);
// The records in the folders above the folder open as `dfd`: a group's
// record of files in several folders lies in the nearest folder that holds
// them all (the library's, above its albums), which may hold no file to
// look at itself. A record there that no marked file leads to any more (a
// run killed after its files lost their marks, or before they got them) is
// finished from below. Up to the first folder that could not hold such a
// record (not this user's, or the file system's root); each folder once a
// second at most.
void lookAtRecordsAbove(int dfd);

}  // namespace platform::files
