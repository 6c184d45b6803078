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
//                                          folder is missing (it waits),
//                                          proven under the user's key: more
//                                          than a save writes, so its bytes
//                                          are put together here
//   bench_records mark RECORD INO          the value (hex) of a mark naming
//                                          RECORD (any path) by inode INO,
//                                          proven under the user's key
// Each under the key of the per-user folder it runs with (ORVELLE_HOME):
// the looks measured must take the records and marks for their own.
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
#include "tests/support/undobytes.h"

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
    const std::string name = file.mid(file.lastIndexOf('/') + 1).toStdString();
    const uint64_t dev = undobytes::u64(entry, 16);
    std::vector<std::string> entries, folders;
    entries.reserve(static_cast<size_t>(n) + 1);
    for (long i = 0; i < n; ++i) {
      entries.push_back(undobytes::renamed(entry, name, dev, 0x7F000000ULL + static_cast<uint64_t>(i)));
      folders.push_back(folderOf(file).toStdString());
    }
    entries.push_back(undobytes::renamed(entry, name, dev, 0x7E000000ULL));
    folders.push_back((folder + "/a folder that is not there").toStdString());
    undobytes::Wrapped w;
    w.names = 1;
    w.key = undobytes::userKey();
    if (w.key.isEmpty()) return fail("key");
    const std::string bytes = undobytes::record(entries, folders, w);
    const QByteArray path = folder + "/.orvelle-undo-crafty";
    const int out = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || ::write(out, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::close(out) != 0)
      return fail("crafted record");
    std::printf("%s\n", path.constData());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "mark") == 0) {
    const QByteArray key = undobytes::userKey();
    if (key.isEmpty()) return fail("key");
    const std::string value = undobytes::mark(std::strtoull(argv[3], nullptr, 10), "", argv[2], key);
    std::printf("%s\n", QByteArray::fromStdString(value).toHex().constData());
    return 0;
  }
  std::fprintf(stderr, "usage: %s waiting FOLDER FILE... | crafted FOLDER FILE N | mark RECORD INO\n", argv[0]);
  return 2;
}
