#pragma once
// Proof that this user's Orvelle wrote a file: a keyed hash (HMAC-SHA-256)
// under a random key of this user's.
//
// Files named like the program's own (an undo record, a rename record, a
// mark) reach a user's folders from anywhere: an archive extracted into the
// library, a stick someone hands over, a copy of another user's folder. A
// look at a folder acts on such a file only where its proof holds: nobody
// without the key can make one that does.
//
// The key is 32 random bytes in the file "records.key" of the per-user
// folder (platform::perUserFolder), mode 0600, made on first need. A key
// file that others could read (any of the mode bits 077), or that is no
// regular file of this user of a key's size (a link, another owner's),
// proves nothing: whoever could read it could make records this user's
// Orvelle follows. So does one whose mode bits deny its owner reading it
// (root reads it all the same), or that this user cannot open: it is no
// key of this user's. It is not made anew either: the user's records were
// proven by it, and it is theirs to mend (chmod 600, or their own key put
// back). The file is looked at again (one fstatat) before each record,
// mark or memory is proven (Key), and read again where it changed: a
// running process takes a key replaced meanwhile, as the next one will. Two
// processes that start together make one key: each writes a candidate under
// a name of its own and links it to the key's name, which only the first
// link gets; the other takes that one. The key never leaves this unit: it is
// in no record, no library folder and no trace line.
#include <QByteArray>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

namespace platform::userkey {

// Why there is no key where the key's file is there (errno values, as the
// writer of a record returns them): others can read it; it is no regular
// file of this user of a key's size.
inline constexpr int kKeyShared = EKEYREJECTED;
inline constexpr int kKeyNotOwn = EKEYREVOKED;

// The size of a proof in bytes.
inline constexpr int kProofSize = 32;

// The key as its file holds it at one moment, read once. Every proof of one
// record (its head's and its whole's), of one mark and of one memory is made
// with one such, as is every check of one: a key replaced meanwhile (a
// settings folder restored while a run saves) never leaves a record proven
// half under one key and half under another, which no look would follow
// under either.
class Key {
 public:
  bool isEmpty() const { return bytes_.isEmpty(); }
  // `what` names the proof for the seam of tests (setBeforeProofForTests).
  QByteArray proofOf(std::string_view bytes, const char* what = nullptr) const;
  QByteArray proofOfParts(const std::vector<std::string_view>& parts, const char* what = nullptr) const;
  bool proves(std::string_view bytes, std::string_view proof) const;
  // Whether the key's file holds this key still: a record proven under a
  // key no longer in place is one no later look follows.
  bool inPlace() const;

 private:
  friend Key current();
  QByteArray bytes_;
};

// The key now (one fstatat; its file read again where it changed since it
// was last read, made where there is none). Empty where it can be neither
// read nor made (errno set as for proofOf).
Key current();

// The proof of `bytes` under this user's key (kProofSize bytes), or an empty
// array where the key can be neither read nor made (errno set: kKeyShared or
// kKeyNotOwn where its file is refused): nothing can be proven then, and a
// writer must not count on a look to finish its file.
QByteArray proofOf(std::string_view bytes);
// The proof of `parts` one after another, as of their bytes in one piece: a
// writer that writes a file from pieces where they lie need not copy them.
QByteArray proofOfParts(const std::vector<std::string_view>& parts);

// Whether `proof` is the proof of `bytes` under this user's key. False where
// there is no key: what nobody can prove is never followed.
bool proves(std::string_view bytes, std::string_view proof);

// The key's file (for tests, and for the README's list of what lies in the
// per-user folder).
QByteArray keyPath();

// What the last need of the key found of its file: kKeyShared, kKeyNotOwn,
// or 0 (a key, or no file refused). And how many needs found it refused so
// far: an operation that compares the count before and after tells its user
// once that records were neither written nor followed.
int refusal();
uint64_t refusals();

// For tests: proofs are then made under `key` instead of the user's key
// (empty: the user's key again), as another user's Orvelle would make them.
void setKeyForTests(const QByteArray& key);

// For tests: `before` is called before each proof a Key makes that is named
// ("head", "whole", "mark", "memory"), with that name; null: none. A test
// replaces the key's file there.
void setBeforeProofForTests(void (*before)(const char* what));

}  // namespace platform::userkey
