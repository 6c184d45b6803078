// The records the waiting-records benchmark (records_bench.py) puts into its
// library, written by the record's own writer as a killed save leaves them:
//   bench_records waiting FOLDER FILE...   one record in FOLDER (the nearest
//                                          folder of the files) of a save of
//                                          each FILE, its files marked; the
//                                          process ends as a kill would, the
//                                          record left (the driver then
//                                          deletes the files: it waits)
//   bench_records crafted FOLDER FILE N    one record in FOLDER of N entries
//                                          naming FILE's name with inodes no
//                                          file has, and one entry whose
//                                          folder is missing (it waits)
#include <QByteArray>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/files.h"
#include "platform/undorecord.h"

using platform::files::UndoRecord;
using platform::files::UndoRegion;

namespace {

QByteArray folderOf(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// What a save of a few bytes at the file's start would put into its record.
bool entryOf(const QByteArray& path, int* fd, std::string* entry) {
  *fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
  if (*fd < 0) return false;
  struct stat st {};
  char old[16] = {};
  if (::fstat(*fd, &st) != 0 || ::pread(*fd, old, sizeof old, 0) != static_cast<ssize_t>(sizeof old)) return false;
  char now[16];
  for (size_t i = 0; i < sizeof now; ++i) now[i] = static_cast<char>(old[i] ^ 0x5A);
  const std::vector<UndoRegion> regions{{0, std::string_view(old, sizeof old), std::string_view(now, sizeof now), {}}};
  const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
  return UndoRecord::Prepare(name, *fd, st.st_size, st.st_size, regions, entry) == 0;
}

// A record's entry of another inode: the inode is its bytes 24 to 31.
std::string withInode(std::string entry, uint64_t ino) {
  for (int i = 0; i < 8; ++i) entry[24 + i] = static_cast<char>((ino >> (8 * i)) & 0xFF);
  return entry;
}

int fail(const char* what) {
  std::fprintf(stderr, "bench_records: %s: %s\n", what, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "waiting") == 0) {
    const QByteArray folder(argv[2]);
    std::vector<std::string> bytes(static_cast<size_t>(argc - 3));
    std::vector<int> fds(bytes.size(), -1);
    std::vector<UndoRecord::SharedEntry> entries;
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (!entryOf(QByteArray(argv[3 + i]), &fds[i], &bytes[i])) return fail(argv[3 + i]);
      entries.push_back({folderOf(QByteArray(argv[3 + i])), &bytes[i]});
    }
    UndoRecord record;
    if (record.WriteShared(folder, entries, true) != 0) return fail("record");
    for (size_t i = 0; i < fds.size(); ++i)
      if (record.Mark(fds[i], QByteArray(argv[3 + i]), true) != 0) return fail("mark");
    if (record.Flush() != 0) return fail("flush");
    std::printf("%s\n", record.Path().constData());
    std::fflush(stdout);
    _exit(0);  // as a kill: the record stays
  }
  if (argc == 5 && std::strcmp(argv[1], "crafted") == 0) {
    const QByteArray folder(argv[2]), file(argv[3]);
    const long n = std::atol(argv[4]);
    int fd = -1;
    std::string entry;
    if (!entryOf(file, &fd, &entry)) return fail(argv[3]);
    std::vector<std::string> bytes;
    bytes.reserve(static_cast<size_t>(n) + 1);
    for (long i = 0; i < n; ++i) bytes.push_back(withInode(entry, 0x7F000000ULL + static_cast<uint64_t>(i)));
    bytes.push_back(withInode(entry, 0x7E000000ULL));
    std::vector<UndoRecord::SharedEntry> entries;
    for (long i = 0; i < n; ++i) entries.push_back({folderOf(file), &bytes[static_cast<size_t>(i)]});
    entries.push_back({folder + "/a folder that is not there", &bytes.back()});
    UndoRecord record;
    if (record.WriteShared(folder, entries, false) != 0) return fail("record");
    if (record.Flush() != 0) return fail("flush");
    std::printf("%s\n", record.Path().constData());
    std::fflush(stdout);
    _exit(0);
  }
  std::fprintf(stderr, "usage: %s waiting FOLDER FILE... | crafted FOLDER FILE N\n", argv[0]);
  return 2;
}
