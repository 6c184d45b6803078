#pragma once
// The frames of one ID3v2 tag in stored order, the add-or-replace rules, and
// the serialisation of the whole tag.
#include "tagmodel/FileCopy.h"
#include "tagmodel/V2Frames.h"

#include <QString>
#include <memory>
#include <string>
#include <vector>

struct OwnChange;

class MP3File;
class TagHeader;

class ID3V2 {
 public:
  // Frames whose stored body a tag holds byte for byte, with its 0-based
  // offset in that tag.
  using Placement = std::vector<std::pair<std::shared_ptr<V2Frame>, int64_t>>;
  // The whole tag for V2TagHeader, padded against the tag on disk that
  // V2Check describes (its room, counting a kept extended header). Large
  // bodies left in the file (see V2Frame::LeftInFile) that the tag does not
  // hold byte for byte are read into memory: the save changes the file;
  // `placed` receives where it holds the others.
  std::string CreateID3V2(TagHeader& V2TagHeader, const TagHeader& V2Check, Placement* placed = nullptr);

  // A tag as a save writes it: its bytes in order, as pieces held in memory
  // and as ranges of the file being saved (stored bodies left there, which
  // the save never reads: it copies them within the file, or leaves them
  // where they lie).
  struct Image {
    // Bytes, or a range of the file: the pieces a copy is made of.
    using Piece = CopyPiece;
    std::vector<Piece> pieces;
    // Whether it has a large frame: without one, every order is the
    // collection's.
    bool anyLarge = false;
    int64_t Size() const;
  };
  // The order of the frames in a tag made by CreateTag. Frames of one
  // identifier always keep their order in the collection.
  enum class Order {
    // The collection's order.
    List,
    // Frames of a large stored body first, the others after them, so that
    // a later change of a small frame moves no large body and touches only
    // the few bytes after them.
    LargeFirst,
  };
  // CreateID3V2 for a save of `file`: its bodies left in `file` stay there
  // (ranges of the image); every other body is held in memory.
  Image CreateTag(TagHeader& V2TagHeader, const TagHeader& V2Check, const MP3File& file, Order order,
                  Placement* placed);
  // ReadOnly True appends unchecked. Otherwise adds or replaces the stored
  // frame of the same identity (the replacement goes to the end) and notes
  // changes in Changed. Throws VBError when the collection is Locked (a tag
  // whose frames were never read: version 2.2, or an unsynchronised 2.3 tag
  // that could not be resynchronised): such frames could not be written.
  std::shared_ptr<V2Frame> Add(std::shared_ptr<V2Frame> objTagElement, const QString& Key = QString(),
                               bool ReadOnly = false);
  // Drops every frame marked Remove, keeping the order of the rest.
  void ClearFrames();
  // 1-based position, or a key. Throws VBError 9 when there is none.
  V2Frame& Item(int vntIndexKey) const;
  V2Frame& Item(const QString& vntIndexKey) const;
  std::shared_ptr<V2Frame> ItemPtr(int vntIndexKey) const;
  int Count() const { return static_cast<int>(frames_.size()); }
  // Room for n frames, so that reading a tag does not grow the list step by step.
  void Reserve(int n) { frames_.reserve(static_cast<size_t>(n)); }
  void Remove(int vntIndexKey);
  void Remove(const QString& vntIndexKey);
  bool Changed() const { return changed_; }
  void Changed(bool v) { changed_ = v; }

  // A save rewrote `file`, with the tag CreateID3V2 made at its start: the
  // bodies it placed that were left in that file now lie there; places in
  // it noted before are out of date.
  static void Saved(const Placement& placed, MP3File& file);
  // Saves of the same run through other names of `file` (open) changed it
  // since it was read (`chain`, in their order): the bodies left in it go
  // where those saves carried them; one they wrote over is gone, and a save
  // that needs it fails ("changed on disk since it was read").
  void FollowOwnChanges(const std::vector<OwnChange>& chain, MP3File& file);
  // Reads every unedited body left in the file into memory: for a save that
  // drops the tag.
  void HoldStoredBodies();

  // The tag on disk has frames this model never read (see Add); WriteTags
  // then leaves that tag as it is unless it is removed.
  bool Locked() const { return locked_; }
  void Locked(bool v) { locked_ = v; }

  // Enumeration in stored order; dereferences to V2Frame&.
  class iterator {
   public:
    using It = std::vector<std::pair<QString, std::shared_ptr<V2Frame>>>::const_iterator;
    explicit iterator(It it) : it_(it) {}
    V2Frame& operator*() const { return *it_->second; }
    V2Frame* operator->() const { return it_->second.get(); }
    iterator& operator++() { ++it_; return *this; }
    bool operator!=(const iterator& o) const { return it_ != o.it_; }
    bool operator==(const iterator& o) const { return it_ == o.it_; }
   private:
    It it_;
  };
  iterator begin() const { return iterator(frames_.begin()); }
  iterator end() const { return iterator(frames_.end()); }

 private:
  int indexOf(const QString& key) const;
  Image create(TagHeader& V2TagHeader, const TagHeader& V2Check, const MP3File* file, Order order,
               Placement* placed);
  void holdUnplaced(const Placement& placed);
  std::vector<std::pair<QString, std::shared_ptr<V2Frame>>> frames_;
  bool changed_ = false;
  bool locked_ = false;
};
