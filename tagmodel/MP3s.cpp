/*
 * Keeps shared MP3 objects in insertion order as key/object pairs, reached by 1-based position or
 * by a non-empty key found through a linear scan in indexOf. Bad positions or keys throw VBError
 * 9, null objects 91 and duplicate keys 457. MP3List hands out one function-local static
 * collection.
 */
#include "tagmodel/MP3s.h"

#include "services/vberror.h"

namespace {
[[noreturn]] void badIndex(const char* member) {
  throw VBError(9, QString::fromLatin1(member), QStringLiteral("Subscript out of range"));
}
}  // namespace

std::shared_ptr<MP3> MP3s::Add(std::shared_ptr<MP3> objMP3, const QString& sKey) {
  if (!objMP3) throw VBError(91, QStringLiteral("MP3s.Add"), QStringLiteral("Object variable not set"));
  // Empty keys are never checked, so any number of unkeyed objects may be added.
  if (!sKey.isEmpty() && indexOf(sKey) >= 0)
    throw VBError(457, QStringLiteral("MP3s.Add"),
                  QStringLiteral("This key is already associated with an element of this collection"));
  items_.emplace_back(sKey, objMP3);
  return objMP3;
}

int MP3s::indexOf(const QString& key) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (!items_[i].first.isEmpty() && items_[i].first == key) return static_cast<int>(i);
  return -1;
}

MP3& MP3s::Item(int vntIndexKey) const { return *ItemPtr(vntIndexKey); }

std::shared_ptr<MP3> MP3s::ItemPtr(int vntIndexKey) const {
  if (vntIndexKey < 1 || vntIndexKey > Count()) badIndex("MP3s.Item");
  return items_[static_cast<size_t>(vntIndexKey - 1)].second;
}

MP3& MP3s::Item(const QString& vntIndexKey) const {
  const int i = indexOf(vntIndexKey);
  if (i < 0) badIndex("MP3s.Item");
  return *items_[static_cast<size_t>(i)].second;
}

void MP3s::Remove(int vntIndexKey) {
  if (vntIndexKey < 1 || vntIndexKey > Count()) badIndex("MP3s.Remove");
  // Later objects move down one position: removing 2 of 4 makes the old 3 position 2.
  items_.erase(items_.begin() + (vntIndexKey - 1));
}

void MP3s::Replace(int vntIndexKey, std::shared_ptr<MP3> objMP3) {
  if (!objMP3) throw VBError(91, QStringLiteral("MP3s.Replace"), QStringLiteral("Object variable not set"));
  if (vntIndexKey < 1 || vntIndexKey > Count()) badIndex("MP3s.Replace");
  items_[static_cast<size_t>(vntIndexKey - 1)].second = std::move(objMP3);
}

void MP3s::Remove(const QString& vntIndexKey) {
  const int i = indexOf(vntIndexKey);
  if (i < 0) badIndex("MP3s.Remove");
  items_.erase(items_.begin() + i);
}

MP3s& MP3List() {
  static MP3s list;
  return list;
}
