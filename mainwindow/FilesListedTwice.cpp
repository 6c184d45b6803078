#include "mainwindow/FilesListedTwice.h"

#include <cstdint>
#include <map>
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
  // The files the run saved, each with whether a second object names it.
  struct File {
    MP3* first = nullptr;
    bool several = false;
  };
  std::map<FileKey, File> files;
  for (size_t i = 0; i < rows.size() && i < saved.size(); ++i) {
    FileKey key;
    if (saved[i] && rows[i] && KeyOf(*rows[i], &key)) files.emplace(key, File{});
  }
  if (files.empty()) return out;
  // One pass over the list, in memory: the rows of those files.
  std::vector<std::pair<size_t, File*>> named;
  for (size_t i = 0; i < rows.size(); ++i) {
    FileKey key;
    if (!rows[i] || !KeyOf(*rows[i], &key)) continue;
    const auto it = files.find(key);
    if (it == files.end()) continue;
    File& f = it->second;
    if (!f.first) f.first = rows[i];
    else if (f.first != rows[i]) f.several = true;
    named.emplace_back(i, &f);
  }
  for (const auto& [i, f] : named)
    if (f->several && !rows[i]->Changed()) out.push_back(i);
  return out;
}
