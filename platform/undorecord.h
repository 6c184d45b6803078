#pragma once
// The undo record of a save in place: its format, its writing, its mark on
// the file, how a look finds it and finishes it. Its parts (what each holds
// is at the top of undorecord_parts.h): its bytes, undorecord_bytes.cpp;
// where it lies, undorecord_place.cpp; how a look finds and finishes it,
// undorecord_look.cpp; the look at a folder, undorecord_folder.cpp.
//
// The design in short:
// - What a record holds: for each file it is of (one file, or the files of
//   one folder saved as a group), the file's device, inode and name (and,
//   where the file system keeps marks, the absolute path of its folder),
//   its length before and after, and for each region the save writes the
//   sums of its old and new bytes page by page and those old bytes that a
//   page written whole cannot give back; the time it was written, and the
//   proof that this user's Orvelle wrote it, end it. Nothing else of the file is in it: it can put back only what the save
//   itself wrote.
// - Where it lies (UndoRecord::Place): a record of one save beside its
//   file. A group of saves whose files carry marks (below) writes one
//   record for each file system, in the nearest folder that holds all of
//   its files: the album's for an album, the artist's or the library's for
//   a group across albums. A file's repair so needs only the file and the
//   folders that hold it: renaming, moving or deleting any other folder
//   leaves it whole; renaming a folder that holds it (the album, the
//   artist, the library) leaves the record where the marks' paths from the
//   files lead; an album moved anywhere (to another artist, a folder
//   renamed below the record, or elsewhere) is found by the look at its
//   new folder, through the marks of its files. Where
//   that nearest folder is not the user's to write, or is the file
//   system's root, and where files carry no marks (FAT sticks, Btrfs), each
//   folder of the group gets a record of its own, beside its files, which
//   travels with their folder. One record where there were one per album:
//   measured on the album benchmark (a mass update of 1,000 and 5,000
//   files in 82 and 407 album folders), 57 us per added file against 105
//   for a record in each album on ext4 without a journal, 63 against 110
//   with one: the flushes of a group's records in a dozen folders held its
//   saves back.
//   A group's records reach the disk through one flush of each record and
//   of its folder where they lie in one folder, and through one sync of
//   their file system otherwise (FlushGroup); at a run's end their removal
//   needs no flush of their folders where they lie in many (UnmarkKept).
// - Two layouts of a group's record: where the file system keeps marks and
//   commits in order (one journal or log: ext4, XFS; tmpfs, which reaches
//   no disk) each entry names its folder and the record finishes only
//   entries whose file still carries its mark: it can wait for a file moved
//   away after the kill (the look at the file's new folder finds the record
//   through the mark) without ever putting old bytes back over a later
//   save. Elsewhere (no marks, or Btrfs, whose flush of one file carries
//   no other file's attributes) the entries name no folder, the record
//   asks for no mark, and a file not in its folder counts as gone.
// - The order of flushes: the files' marks (naming the record), the record
//   and its name in its folder, all on the disk, and only then the first
//   byte of a file; the files' sync comes before the record goes. A record
//   of its own is flushed with its folder (Flush). A group's records (one
//   in the nearest folder of its files, or one in each of its folders) are
//   written and marked first and then reach the disk together
//   (FlushGroup): those of one folder each flushed, and the folder, whose
//   journal commit carries the marks of files in other folders along;
//   those of several folders through one sync of their
//   file system, taken twice, as a flush of each record and of each folder
//   waits for the disk twice per folder, where the sync writes them all
//   and waits once. The second sync's flush of the disk's cache covers
//   what the first wrote after its own (ext4 without a journal writes the
//   folders and inodes last). The sync writes whatever else of the file
//   system is waiting too (which the batch's own background sync does every
//   25 ms anyway): for one folder, the flushes cost no more and wait for no
//   other program's writes. Measured on the album benchmark (a mass update
//   of 1,000 and 5,000 files in 82 and 407 album folders, on a busy
//   machine): flushed per folder, 191 us per added file on ext4 without a
//   journal and 208 with one; through the sync, 111 and 106. On ext2/3/4
//   mounted without a journal (no jbd2 journal runs for its device), a
//   flush of records in one folder carries no other file's mark: a sync
//   of the file system writes the marks first, and the records' flushes
//   that follow carry them to the disk (it cost nothing measurable on the
//   album benchmark: the batch's background sync leaves it little to
//   write). Safe because
//   a kill or a power cut at any point leaves either files not yet
//   written, or a record on the disk, found from its folder and from every
//   name of its files, that tells each page old from new; and a record
//   never goes before the bytes it covers are on the disk.
// - The end of a record that names its files' folders (UnmarkKept): once
//   its files are on the disk, their marks go, a sync puts that on the
//   disk, and the record goes without a flush of its folder (where a run's
//   records lie in more than a few folders; in a few, the flushes of those
//   folders cost no more than the sync). Its removal
//   may be lost to a power cut; the record that comes back is finished:
//   finishFile counts an entry of such a record only while its file
//   carries the record's mark (inode and name), which no file does any
//   more (a later save's mark names its own record), so the look removes
//   it and writes nothing, whatever was saved in its files since (one of
//   whose files is no longer in its folder waits for it, as any record that
//   names its folders does, and writes nothing either). A file
//   that could not be unmarked (not found under the name it was marked
//   by), and every record whose entries do not name their folder, has its
//   folder flushed after the record's removal, as before.
// - Who may finish a record: only what this user's Orvelle wrote is
//   followed. A file named like a record or carrying a mark reaches a
//   user's folders from anywhere (an archive extracted into the library or
//   the home folder, a stick someone hands over, a copy of another user's
//   folder), owned by the user and of one name, as tar, zip, cp and sticks
//   make every file: a record is acted on only where its proof holds, a
//   keyed hash (HMAC-SHA-256) over all of its bytes under the user's key
//   (platform/userkey.h, "records.key" in the per-user folder), and a mark
//   is followed only where its own proof holds. Anything else (of another
//   key or none, damaged, of an earlier format, cut short in its head, of a
//   shape no save writes: more entries than a save group holds, larger than
//   one can be, an entry naming no plain name of its folder, a mark's path
//   with a ".", ".." or empty step) is not ours: a look writes, truncates,
//   renames and deletes nothing because of it, and leaves the file itself
//   as it is. Its head and the head's own proof are read and checked
//   first (readRecord): whatever its size, a file whose head is not proven
//   costs a look one read of 64 bytes, and the rest is read only up to the
//   length a proven head gives, never more than a save group writes
//   (kMostRecord, beyond which the writer writes none). So a stick's record is finished where the key lives: on
//   another machine or for another user it is left, and the torn file is
//   put right when the stick comes back. Where no key can be had, a save
//   that needs a record fails (kNoRecordKey): a record nobody follows
//   protects nothing. Then, as before: a process of the user who owns it,
//   and only a record that is whole, has one name and is held by no live
//   process. One with a second name (a copy of the folder by links) would
//   stay under that name once finished, to put its old bytes back over a
//   later save. A record cut short (its head proven on its own, its length
//   not reached) was never followed by a write of its files (those wait for
//   its flush): it goes, nothing written
//   back. The saving process holds its record locked until its file is on
//   the disk, and a run keeps the records of its finished saves locked until
//   its end-of-run sync (UndoRecord::Kept), dropping a file's entry before it
//   writes that file again: a look of another process can never put a live
//   save's old bytes back over newer ones. Pages that hold neither the old
//   nor the new bytes were written by another program since: the file is
//   left as it is and its entry is done.
// - How a look finds a record and each entry's file, and when the record
//   waits (finishRecord says it step by step): the look at a folder
//   finishes the records in it and in the folders above it (those no marked
//   file leads to any more: a run killed as its files lost their marks), and
//   the record each of its files' marks names elsewhere. A record looks for
//   each entry's file: the file whose mark led to it; the entry's own folder
//   (by its path; for a record in the nearest folder of its files, the same
//   path below the record's folder), the record's folder, and the folder of
//   the file whose mark led to it (its album moved or copied elsewhere, a
//   second name), each by name, then by inode; then, for an entry whose
//   name another file took, below the record's folder by inode (one walk,
//   bounded in names, depth and time, which every record of the process
//   whose folder it read shares; a record walks once a day at most,
//   kWalkEvery, whole or cut, which its memory below holds). A file merely
//   missing asks for no walk: the look at its new folder finds the record
//   through the file's mark; only a record whose wait is over walks for it
//   once before it goes (unless it walked within the day).
//   Every look costs each record one reading of each folder it asks and
//   one question per name, however many entries ask. The
//   records beside it (a run's other groups) are looked at with that
//   file's folder too: their files may have gone there unmarked. A
//   file found is finished. An entry is given up only where the record
//   knows: its file is whole or put right, or carries no mark of the
//   record. Another file under its name (a copy renamed over it, put right
//   as a marked copy below; a backup; another program's file) sends it to
//   the walk below, which finds it under another name there (its album
//   renamed, a second name) but gives nothing up: the file may live on
//   under a second name outside the record's folder, carrying the mark
//   that leads the look at that folder here, and the record keeps no link
//   count that would tell it had none. So it waits as a file found nowhere
//   does. A file found nowhere was moved or deleted, which nothing tells
//   apart, and one found only under another name while its own is gone may
//   have been copied elsewhere first: a record whose entries name their
//   folder waits for it (kMissingFileWait, 30 days, after which the file
//   counts as gone), its other entries finished meanwhile, each once. Every
//   file of such a record is marked before the record reaches the disk and
//   loses the mark when its entry is finished: an entry whose file carries
//   no mark of the record is done, so a waiting record never puts old bytes
//   back over a later save. A record whose entries name no folder asks for
//   no mark and so cannot wait: a file not in its folder counts as gone.
// - What a waiting record remembers: the entries finished for good (their
//   files whole, put right, or without its mark), and when it last walked
//   below its folder, in an extended attribute of its own file (kDoneMark),
//   so that a later look from any folder does not wait for a file it
//   finished before and can no longer reach by name (an artist folder
//   renamed since), and a walk that a large library or a deep folder chain
//   cuts short is not started again by every look. The
//   memory only ever ends a wait: an entry it holds done is looked for as
//   any other, and its file, come back under the record's mark (a backup
//   put back over it), is put right again. It is read and written under
//   the record's lock, and proven under the user's key together with the
//   record's own proof and the record file's device and inode: a copy of
//   the record (cp -a takes attributes along), a record of the same bytes
//   elsewhere, or a disk mounted again, has none. A memory that fails its
//   proof (one of the earlier layout without the walk's time too), or
//   cannot be written, is none: the look finds every file again, and may
//   walk.
// - A marked copy (a file of no entry's inode whose mark names a live
//   record: cp -a, a move to another file system) is checked against the
//   record's page sums, as a remounted stick's file is: where they prove it
//   holds one entry's old bytes, its new ones or some of each, it is put
//   right as that file would be; its mark goes either way. A look that
//   came through a marked copy does so for every file of that copy's
//   folder that carries the record's mark. A copy is not that file: the
//   record still looks for it (and waits where it was deleted, or where a
//   copy renamed over it left it only, if at all, under another name).
// - A record copied along with its files (cp -a of the library, the
//   original then deleted, moved to another disk, or the copy put back
//   over its own path): the copied marks still name the record copied
//   from, by its inode. Where that one is gone, a proven record of its
//   name where a mark's paths lead from the file is its copy, and stands
//   in for it: a mark of the record's name whose paths lead to a record
//   counts as that record's (markOn), whatever its inode, and the file,
//   a copy whatever its own inode (a file system may give a copy the
//   number its original had), is put right by the copy's page sums. A
//   look takes no mark from a file it neither put right nor found whole
//   while such a record is there: a copy held, or whose write failed,
//   keeps it, and the record stays for it. Where the original is kept, a
//   copied record met from any folder puts right the marked copies at its
//   entries' paths below it, so that none is left torn once the
//   original's record has gone.
// - A mark names its record by inode, by its path from the marked file's
//   folder ("../../.orvelle-undo-…"), which renaming the folders above
//   both keeps, and by its absolute path, which moving the file elsewhere
//   keeps. Where neither leads to it (a folder on the path renamed, or
//   moved under its own name), the record is found by its unique name
//   and inode with one folder of the path taken for another beside it; a
//   record not found so, with no copy of it where the mark's paths lead
//   (above), is gone (its folder deleted) and the mark goes, as does a
//   mark of a record gone from the file's own folder.
// - A record's age, for the wait above, is the time written in its proven
//   bytes, not its file's time, which anyone may set: it waits while that
//   time lies within kMissingFileWait of the clock, either way, so that a
//   clock set back since keeps it waiting twice that at most, and a time far
//   ahead of the clock waits no more.
//
// The bytes, all numbers little-endian (u32, u64: 4 and 8 bytes):
//
//   A record ("ORVUNDO6"), as it lies in a folder:
//     0   8  "ORVUNDO6"
//     8   8  u64 total length, the proof included
//     16  8  u64 the time it was written, seconds since the epoch
//     24  4  u32 what its entries name: 0 no folder (its files lie beside
//            it), 1 each its file's folder, 2 as 1, the record lying in the
//            nearest folder of them all
//     28  4  u32 n, the number of entries (1 to kMostRecordEntries)
//     32  32 the proof of the 32 bytes before it: a record cut short after
//            it is known as ours
//     64  -  n entries, each (where they name their folder) preceded by
//            u32 k and k bytes, the absolute path of its file's folder
//     -   32 the proof of every byte before it
//   The proof is userkey::proofOf (HMAC-SHA-256 under the user's key). Both
//   proofs of a record, and its marks, are made under one key read once for
//   it (userkey::Key); a look checks them, and proves the record's memory,
//   under one key too. A record is at most kMostRecord bytes, as a save
//   group writes it.
//   An entry, the record of one file ("ORVUNDO2"):
//     0   8  "ORVUNDO2"
//     8   8  u64 its length, the trailing sum included
//     16  8  u64 device of the file      24  8  u64 inode of the file
//     32  8  u64 length before           40  8  u64 length after
//     48  4  u32 n, then n bytes: the file's name (no '/', not "." or "..",
//            no name the program makes: ".orvelle-…")
//         4  u32 number of regions (at most 16), then for each region:
//              u64 offset, u64 old size, u64 new size, u32 pages P,
//              u32 pieces Q, u64 held bytes H,
//              P x (u64 sum of the page's old bytes, u64 of its new ones),
//              Q x (u64 length, u64 from: -1 held in the record, else the
//                   offset within the region's new bytes it lies at)
//         the held bytes of each region, in order (H bytes each)
//         4  u32 CRC-32 of everything before it
//   The sum of a page is sumOf (64 bits); a page is 4096 bytes of the file.
//   A record's file name: ".orvelle-undo-" and six letters or digits.
//   Earlier formats ("ORVUNDO1" to "ORVUNDO5": one file alone, groups with
//   a CRC-32 of all) carry no proof: they are left as they are.
//
//   The mark, the extended attribute "user.orvelle.undo" of a file:
//     0   4  "ORVP"
//     4   8  u64 inode of the record
//     12  2  u16 k, then k bytes: the record's path from the folder of the
//            file marked ("../" steps, then names; none where it cannot be
//            had)
//     -   -  the record's absolute path (no trailing NUL)
//     -   32 the proof of every byte before it
//   Earlier marks ("ORVM", "ORVN") carry no proof and lead nowhere.
//
//   The memory, the extended attribute "user.orvelle.done" of a record's
//   own file:
//     0   4  "ORVD"
//     4   4  u32 n, the number of the record's entries
//     8   -  (n + 7) / 8 bytes: bit i % 8 of byte i / 8 set where entry i
//            is done
//     -   8  u64 when the record last walked below its folder, seconds
//            since the epoch (0 never)
//     -   32 the proof of: the record's last 32 bytes (its own proof), u64
//            device and u64 inode of the record's file, then every byte
//            before it
#include <QByteArray>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "platform/userkey.h"

namespace platform::files {

namespace undo {
enum class Names : uint32_t;
}

// In detail: a save that writes more than one page of a file in place first
// writes what it needs to put the bytes it is about to overwrite back into
// a hidden record beside the file, named ".orvelle-undo-" and six
// letters or digits: the file's device, inode and name, its length before
// and after, for each region written the check sums of its old and its new
// bytes page by page and its old bytes, and a check sum of the whole record.
// Old bytes that the save moves within their page of the file (a picture
// shifted by a few bytes) are not held but named where the new bytes hold
// them: a page written whole gives them back. The record reaches the disk (and its name
// with the folder) before the first byte of the file is written, the file
// reaches it before the record goes. The process that writes holds the
// record under an exclusive flock until then. One record may hold the
// entries of several files of its folder, saved as one group: each entry
// is what a record of its own would hold.
//
// A look at the folder (removeStaleCopies, which calls lookAtRecord)
// finishes what a killed save left by such a record, by the rules of ownership (exactly
// that pattern, a regular file of this user with that one name, nobody
// holding its lock):
// - a whole record whose file holds the new bytes goes (the file is flushed
//   first);
// - one whose file holds the old bytes, or in each page old or new ones,
//   puts the old bytes and the old length back, flushes the file and goes;
// - one whose file holds bytes that are neither (another program wrote it
//   since) leaves the file as it is; so does one whose file has bytes where
//   the save was to end it or past where its old bytes ended (an ID3v1
//   block another program appended or wrote where the save was to cut one
//   off): a page counts as old or new only with nothing of another's after
//   those bytes;
// - a record cut short (a save killed while writing it, before it wrote a
//   byte of the file) goes, and nothing is written back;
// - a record goes once each of its entries is finished so, or given up
//   (the design text above); while one cannot be (its file held by a live
//   process, a write that failed, pages it cannot make again, a file it
//   waits for) the record stays for the next look, and remembers the
//   entries finished meanwhile (the design text above), which the next
//   look looks at again, harmlessly;
// - anything else (another user's, damaged, not ours) stays as it is.
// How a look finds an entry's file is in the design text above. A file
// system that came back under another device number (a disk mounted again)
// still holds the record's inode: there the number the record was written
// with is not asked for, the inode, the name and the page checks are.
//
// The record is found from any name of its file too: before the record
// reaches the disk, the file itself gets a mark, the user extended
// attribute kUndoMark naming the record, which goes when the record goes.
// A save or a look through another name (a hard link in another folder)
// finishes the record the mark names first (finishMarkedRecord), and so
// does the look at a folder for each file of it whose mark names a record
// elsewhere (finishMarksFromElsewhere).
// The bytes are the caller's, alive while the record is written.
// Bytes of the file that the save moves: the `len` bytes at `from` now lie
// at `to` in its new bytes (offsets in the file, 0-based). A hint only:
// what does not match is held in the record.
struct UndoMove {
  int64_t from = 0, to = 0, len = 0;
};

struct UndoRegion {
  int64_t offset = 0;    // 0-based
  std::string_view old;  // the bytes there now (none where bytes are appended)
  std::string_view now;  // what the save writes there (none where it cuts)
  std::vector<UndoMove> moved;
};

class UndoRecord {
 public:
  UndoRecord() = default;
  ~UndoRecord();
  UndoRecord(const UndoRecord&) = delete;
  UndoRecord& operator=(const UndoRecord&) = delete;
  // Writes and flushes the record for the file open as `fileFd`, named
  // `name` in `folder`, whose length goes from `oldLen` to `newLen`.
  // 0, or the errno of the failure (nothing is left behind then).
  int Write(const QByteArray& folder, const QByteArray& name, int fileFd, int64_t oldLen, int64_t newLen,
            const std::vector<UndoRegion>& regions);
  // What Write would put into a record for that file, made into `out`
  // without writing anything: an entry, of which one record may hold
  // several (WriteEntries). 0, or the errno of the failure.
  static int Prepare(const QByteArray& name, int fileFd, int64_t oldLen, int64_t newLen,
                     const std::vector<UndoRegion>& regions, std::string* out);
  // Writes one record in `folder` holding `entries` (each made by Prepare,
  // of a file in that folder), without a flush: Flush or FlushGroup makes
  // it reach the disk before any of their files is written. 0, or the errno
  // of the failure (nothing is left behind then).
  int WriteEntries(const QByteArray& folder, const std::vector<const std::string*>& entries);
  // An entry of a record of several folders: the folder of its file, and
  // what Prepare made of it.
  struct SharedEntry {
    QByteArray folder;
    const std::string* entry = nullptr;
  };
  // Writes one record in `folder` holding `entries` of files in any
  // folders of its file system, each named with its folder, without a
  // flush. Only where every file of them carries the mark (Mark with
  // `required`, sharesRecords): the look at a folder of theirs finds the
  // record through the mark. 0, or the errno of the failure.
  // With `common`, `folder` is the nearest that holds all of their files.
  int WriteShared(const QByteArray& folder, const std::vector<SharedEntry>& entries, bool common = false);
  // Marks the file open as `fileFd`, whose path is `filePath`, as one this
  // record (written, not yet flushed) is of: the mark reaches the disk with
  // the record's flush, whose commit carries the file's attributes along on
  // a journalling file system. It goes with Remove or RemoveKept. 0, or the
  // errno of the failure; a failure is no error for a file of one name,
  // whose record the look at its folder finds (ENOTSUP where the file
  // system keeps no such mark: a caller saves a file of several names
  // through a copy there, marksKept).
  // With `required`, any failure is one (a file in another folder than its
  // record is found only through its mark).
  int Mark(int fileFd, const QByteArray& filePath, bool required = false);
  // A save's part in a group of saves whose records reach the disk
  // together: the folder of its file, the file open, its path (for the
  // mark), and what Prepare made of it.
  struct GroupEntry {
    QByteArray folder;
    int fd = -1;
    QByteArray markPath;
    const std::string* entry = nullptr;
  };
  // Where a group's records lie (the rule and its reasons are in the
  // design text above): one for each file system in the nearest folder that
  // holds all of its files, or one in each folder where that may not be.
  struct Pile {
    QByteArray folder;
    bool named = false;           // entries name their folder; files must carry the mark
    std::vector<size_t> entries;  // into the group's entries, in their order
    dev_t dev = 0;
    bool common = false;          // `folder` holds all of their files' folders
  };
  static std::vector<Pile> Place(const std::vector<GroupEntry>& group);
  // Writes the record of `pile` without a flush (FlushGroup next) and marks
  // its files. An entry whose file could not carry the mark as the pile
  // needs goes to `unmarked`: its save writes a record of its own; a pile
  // none of whose files could be marked so writes none. 0, or the errno of
  // the failure (nothing is left behind then).
  int WritePile(const Pile& pile, const std::vector<GroupEntry>& group, std::vector<size_t>* unmarked);
  // Makes a record written without a flush reach the disk, its name too.
  // 0, or the errno of the failure; kRecordKeyReplaced where the key in
  // place is no longer the one the record was proven under.
  int Flush();
  // Makes records written without a flush reach the disk, their names too:
  // each starts its way to the disk, then each is waited for, then each
  // folder that names them is flushed. The first wait commits what the
  // others need too, so several cost little more than one. False when any
  // of that failed, or any record's key is no longer the one in place.
  static bool FlushGroup(const std::vector<UndoRecord*>& group);
  // The file holds its new bytes on disk, or its old ones again: the record
  // goes.
  void Remove();
  // The file could not be put back: the record stays, unlocked, for the
  // next look at the folder to finish.
  void Leave();
  // The save is complete but its file may not be on the disk yet: the
  // record stays, locked by its descriptor, until the caller has synced the
  // file and calls RemoveKept. Held so, no look of another process can finish
  // it while this one may write its files again (which would put an earlier
  // save's old bytes back over a later one's), and this process's own looks
  // leave it alone. Each kept record costs a descriptor: the caller lets go
  // of them (RemoveKept, LeaveKept) before they near the process's limit.
  struct Kept {
    QByteArray path;
    uint64_t dev = 0, ino = 0;
    int fd = -1;  // holds the lock
    // Device and inode of each file it holds an entry of.
    std::vector<std::pair<uint64_t, uint64_t>> files;
    // Its entries name their folder: each counts only while its file
    // carries the record's mark (UnmarkKept).
    bool named = false;
  };
  Kept Keep();
  // Removes a kept record, as long as its name still is that record.
  static void RemoveKept(const Kept& kept);
  // The files of a kept record whose entries name their folder, all of
  // them on the disk now, lose their marks; the record stays, locked, for
  // RemoveKept. Once the marks' removal is on the disk (a sync of the file
  // system), the record is finished whether or not its own removal reaches
  // the disk: should a power cut bring it back, the look at its folder finds
  // no file marked for it and removes it, writing nothing. Its folder so
  // needs no flush of its own for it. False where a file of it may still
  // carry the mark (not found under the name it was marked by), or the
  // record's entries do not name their folder: then its removal has to
  // reach the disk, its folder flushed.
  static bool UnmarkKept(const Kept& kept);
  // Its file may not have reached the disk: a kept record stays, unlocked,
  // for the next look at its folder, this process's own included, to finish.
  static void LeaveKept(const Kept& kept);
  // Whether `kept` holds an entry of the file of that device and inode.
  static bool Covers(const Kept& kept, uint64_t dev, uint64_t ino);
  // The process that keeps `kept` is about to write the file open as
  // `fileFd` again: the record must not put the earlier save's old bytes of
  // it back over the later one. The file reaches the disk (the earlier save
  // needs no record then); then the record is renewed without that file's
  // entry (a new record of its other entries reaches the disk first) or, the
  // file's alone, goes; its going reaches the disk before this returns.
  // `kept` becomes the renewed record, or empty. 0, or the errno of the
  // failure (the file must not be written then).
  static int DropFromKept(Kept& kept, int fileFd);
  bool Active() const { return fd_ >= 0; }
  // Its entries name their folder (WriteShared): each counts only while its
  // file carries the record's mark.
  bool Named() const { return fd_ >= 0 && named_; }
  const QByteArray& Path() const { return path_; }

 private:
  int writeFramed(const QByteArray& folder, undo::Names names, const std::vector<std::string_view>& views,
                  const std::vector<QByteArray>& paths, const std::vector<const std::string*>& entries);
  int writeRecord(const QByteArray& folder, const std::vector<std::string_view>& parts,
                  const std::vector<const std::string*>& entries);
  int fd_ = -1;
  bool named_ = false;  // written by WriteShared
  QByteArray path_;
  userkey::Key key_;  // the record was proven under, and its marks are
  std::vector<std::pair<uint64_t, uint64_t>> files_;  // of its entries, by device and inode
};

// What a save that needs an undo record returns where no record can be
// proven (the key in the per-user folder can be neither read nor made): a
// record no look would follow protects nothing, so the file is not written.
// Where the key's file is there but refused (others can read it, or it is
// no private file of this user's), the save returns userkey::kKeyShared or
// kKeyNotOwn instead, which tell the user what to mend.
constexpr int kNoRecordKey = ENOKEY;
// What Flush and FlushGroup find where the key's file no longer holds the
// key the record and its marks were proven under (replaced while the save
// ran): no look would follow that record, so the file is not written on its
// strength. A group's saves then write records of their own, under the key
// in place; a save alone fails, its file as it was.
constexpr int kRecordKeyReplaced = EKEYEXPIRED;

// The most entries one record holds: no save group holds more saves, and a
// look reads no record of more.
inline constexpr uint32_t kMostRecordEntries = 128;

// The user extended attribute that marks a file with an unfinished record
// (its bytes are in the table at the top).
inline constexpr char kUndoMark[] = "user.orvelle.undo";

// Syncs the file system of the file open as `fd`, so that everything
// written to it before is on the disk, the disk's cache flushed after the
// last of it; through a descriptor opened before those writes, a failed
// one among them is reported. False on a failure.
bool syncFileSystem(int fd);

// Whether the file system of the file open as `fd` keeps the mark.
bool marksKept(int fd);
// Whether a save of the file open as `fd` may put its entry into a record
// of several folders (UndoRecord::WriteShared): its file system keeps the
// mark, and its flushes reach the disk in the order they were made (one
// journal), so that the record's own flush carries every mark set before
// it.
bool sharesRecords(int fd);

// Finishes the record that a mark on the file at `path` (a link is
// followed) names, by the rules of removeStaleCopies, wherever it lies, or
// where it is gone, its copy where the mark's paths lead (a folder copied
// by cp -a); a mark whose record is gone, and no copy of it there, is
// removed. 0 when the file has no unfinished
// record left (none, or finished now, or one of this process's own saves
// that waits for its sync); EBUSY while a live process holds the record or
// the file; ENOTRECOVERABLE for one that cannot be finished (another
// user's, damaged, with a second name, pages it cannot make again); another
// errno where the record cannot be looked at.
int finishMarkedRecord(const QByteArray& path);
// Whether the file open as `fd` carries a mark that names a record: where
// it does not, finishMarkedRecord on its path has nothing to do.
bool carriesMark(int fd);

// Whether `name` has exactly the pattern of an undo record.
bool isUndoRecordName(const char* name);

}  // namespace platform::files
