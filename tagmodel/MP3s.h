#pragma once
// An ordered collection of MP3 objects with 1-based positions and optional keys.
#include "tagmodel/MP3.h"

#include <QString>
#include <memory>
#include <utility>
#include <vector>

class MP3s {
 public:
  // Appends; a non-empty key already in use throws VBError 457.
  std::shared_ptr<MP3> Add(std::shared_ptr<MP3> objMP3, const QString& sKey = QString());
  // Position 1..Count or a key; anything else throws VBError 9.
  MP3& Item(int vntIndexKey) const;
  MP3& Item(const QString& vntIndexKey) const;
  std::shared_ptr<MP3> ItemPtr(int vntIndexKey) const;
  int Count() const { return static_cast<int>(items_.size()); }
  void Remove(int vntIndexKey);
  // Puts `objMP3` at position 1..Count in place of the object there, which
  // keeps its key; anything else throws VBError 9 (a null object 91).
  void Replace(int vntIndexKey, std::shared_ptr<MP3> objMP3);
  void Remove(const QString& vntIndexKey);
  void Clear() { items_.clear(); }

  class iterator {
   public:
    using It = std::vector<std::pair<QString, std::shared_ptr<MP3>>>::const_iterator;
    explicit iterator(It it) : it_(it) {}
    MP3& operator*() const { return *it_->second; }
    MP3* operator->() const { return it_->second.get(); }
    iterator& operator++() { ++it_; return *this; }
    bool operator!=(const iterator& o) const { return it_ != o.it_; }
    bool operator==(const iterator& o) const { return it_ == o.it_; }
   private:
    It it_;
  };
  iterator begin() const { return iterator(items_.begin()); }
  iterator end() const { return iterator(items_.end()); }

 private:
  int indexOf(const QString& key) const;
  std::vector<std::pair<QString, std::shared_ptr<MP3>>> items_;
};

// The process-wide list of the files the main window shows.
MP3s& MP3List();
