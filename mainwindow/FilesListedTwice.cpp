#include "mainwindow/FilesListedTwice.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

#include "tagmodel/MP3.h"
#include "tagmodel/SaveBatch.h"

namespace {

using FileKey = std::pair<uint64_t, uint64_t>;

// The file an object last found, as it recorded it: no look at the disk.
bool KeyOf(MP3& m, FileKey* key) {
  FileState read;
  if (!m.file().StateRead(&read)) return false;
  *key = {uint64_t(read.dev), uint64_t(read.ino)};
  return true;
}

}  // namespace

void HoldBodiesOfFilesListedTwice(const std::vector<MP3*>& changed) {
  std::set<FileKey> seen;
  for (MP3* m : changed) {
    FileKey key;
    if (!KeyOf(*m, &key)) continue;
    if (seen.insert(key).second) continue;
    try {
      m->V2Tag.HoldStoredBodies();
    } catch (...) {
    }
  }
}

std::vector<size_t> RowsToReadAgain(const std::vector<MP3*>& rows, const std::vector<bool>& saved) {
  std::vector<size_t> out;
  if (std::find(saved.begin(), saved.end(), true) == saved.end()) return out;
  // Every row's file as its object recorded it, each object looked at once
  // (a list of thousands is thousands of objects apart in memory); sorted,
  // the rows of one file stand together.
  struct Row {
    FileKey key;
    size_t at;
  };
  std::vector<Row> keyed;
  keyed.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    FileKey key;
    if (rows[i] && KeyOf(*rows[i], &key)) keyed.push_back({key, i});
  }
  std::sort(keyed.begin(), keyed.end(),
            [](const Row& a, const Row& b) { return a.key != b.key ? a.key < b.key : a.at < b.at; });
  for (size_t from = 0; from < keyed.size();) {
    size_t to = from + 1;
    bool several = false, savedOne = from < saved.size() && saved[keyed[from].at];
    for (; to < keyed.size() && keyed[to].key == keyed[from].key; ++to) {
      several = several || rows[keyed[to].at] != rows[keyed[from].at];
      savedOne = savedOne || (keyed[to].at < saved.size() && saved[keyed[to].at]);
    }
    if (several && savedOne)
      for (size_t k = from; k < to; ++k)
        if (!rows[keyed[k].at]->Changed()) out.push_back(keyed[k].at);
    from = to;
  }
  std::sort(out.begin(), out.end());
  return out;
}
