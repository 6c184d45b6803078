// Reading a folder of tagged files: ExploreMP3 against the floor (what any
// reader must at least do: open, read the head, read the last 128 bytes,
// close) and against TagLib's MPEG reader, side by side in one run, warm
// cache. Then the memory of holding one MP3 object per file.
//
//   tagmodel_bench DIR [--rounds N] [--only floor|explore|taglib]
//
// --only runs one reader and skips the memory figure, for a profiler.
// DIR is a folder made by bench/make_corpus.py.
#include "services/modBase.h"
#include "tagmodel/MP3.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tstring.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct File {
  std::string native;
  QString path;
};

// Keeps the compiler from dropping work whose result nobody looks at.
volatile long long gSink = 0;

void floorRead(const File& f) {
  static char buf[64 * 1024];
  const int fd = ::open(f.native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  long long got = ::read(fd, buf, sizeof buf);
  const off_t len = ::lseek(fd, 0, SEEK_END);
  got += ::pread(fd, buf, 128, len - 128);
  ::close(fd);
  gSink = gSink + got + buf[0];
}

void exploreRead(const File& f) {
  MP3 m;
  const uint8_t st = m.ExploreMP3(f.path);
  gSink = gSink + st + m.V2Tag.Count() + m.MP3Header_BitRate();
}

void taglibRead(const File& f) {
  TagLib::MPEG::File t(f.native.c_str(), true, TagLib::AudioProperties::Average);
  long long n = 0;
  if (TagLib::ID3v2::Tag* tag = t.ID3v2Tag()) n += tag->frameList().size() + tag->title().size();
  if (auto* p = t.audioProperties()) n += p->bitrate();
  gSink = gSink + n;
}

long maxRssKiB() {
  rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

size_t heapInUse() {
  const struct mallinfo2 mi = ::mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tagmodel_bench DIR [--rounds N]\n");
    return 2;
  }
  int rounds = 7;
  std::string only;
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
  }

  // No trace viewer listens in a fresh runtime folder, as for a user without one.
  QTemporaryDir runtime;
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  QCoreApplication app(argc, argv);
  BuildLookupTables();

  const QDir dir(QString::fromLocal8Bit(argv[1]));
  const QStringList names = dir.entryList({QStringLiteral("*.mp3")}, QDir::Files, QDir::Name);
  std::vector<File> files;
  for (const QString& n : names) {
    const QString p = dir.absoluteFilePath(n);
    files.push_back({QFile::encodeName(p).toStdString(), p});
  }
  if (files.empty()) {
    std::fprintf(stderr, "no *.mp3 files in %s (make them with bench/make_corpus.py)\n", argv[1]);
    return 2;
  }

  // Warm cache: every byte of every file once through the page cache.
  long long total = 0;
  {
    std::vector<char> buf(1 << 20);
    for (const File& f : files) {
      const int fd = ::open(f.native.c_str(), O_RDONLY | O_CLOEXEC);
      ssize_t r;
      while ((r = ::read(fd, buf.data(), buf.size())) > 0) total += r;
      ::close(fd);
    }
  }
  std::printf("%zu files, %.1f MB, %d rounds, warm cache\n", files.size(), total / 1e6, rounds);

  // Memory first, before the other readers have grown the heap.
  if (only.empty()) {
    const long rssBefore = maxRssKiB();
    const size_t heapBefore = heapInUse();
    std::vector<std::unique_ptr<MP3>> held;
    held.reserve(files.size());
    int usable = 0;
    long long frames = 0;
    for (const File& f : files) {
      auto m = std::make_unique<MP3>();
      const uint8_t st = m->ExploreMP3(f.path);
      if (MP3::Usable(st, *m)) ++usable;
      frames += m->V2Tag.Count();
      held.push_back(std::move(m));
    }
    const size_t heapAfter = heapInUse();
    const long rssAfter = maxRssKiB();
    std::printf("holding %zu MP3 objects (%d usable, %lld frames): heap %.1f MB (%.0f bytes per file), "
                "peak RSS %+.1f MB (%.1f -> %.1f MB)\n",
                held.size(), usable, frames, (heapAfter - heapBefore) / 1e6,
                double(heapAfter - heapBefore) / held.size(), (rssAfter - rssBefore) / 1024.0,
                rssBefore / 1024.0, rssAfter / 1024.0);
  }
  ::malloc_trim(0);

  struct Reader {
    const char* name;
    std::function<void(const File&)> read;
    std::vector<double> times;
  };
  std::vector<Reader> readers = {
      {"floor (open, 64 KiB head, 128-byte tail, close)", floorRead, {}},
      {"ExploreMP3", exploreRead, {}},
      {"TagLib MPEG::File", taglibRead, {}},
  };
  if (!only.empty()) {
    const std::vector<std::pair<std::string, void (*)(const File&)>> by = {
        {"floor", floorRead}, {"explore", exploreRead}, {"taglib", taglibRead}};
    for (const auto& [n, fn] : by) {
      if (n != only) continue;
      const auto t0 = Clock::now();
      for (int round = 0; round < rounds; ++round)
        for (const File& f : files) fn(f);
      std::printf("%s: %.1f us per file\n", n.c_str(), seconds(Clock::now() - t0) / rounds / files.size() * 1e6);
      return 0;
    }
    std::fprintf(stderr, "--only takes floor, explore or taglib\n");
    return 2;
  }
  for (Reader& r : readers)  // one unmeasured pass each
    for (const File& f : files) r.read(f);
  for (int round = 0; round < rounds; ++round) {
    // The order turns with the round, so no reader always follows the same one.
    for (size_t k = 0; k < readers.size(); ++k) {
      Reader& r = readers[(k + round) % readers.size()];
      const auto t0 = Clock::now();
      for (const File& f : files) r.read(f);
      r.times.push_back(seconds(Clock::now() - t0));
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double floorMed = median(readers[0].times);
  const double exploreMed = median(readers[1].times);
  const double taglibMed = median(readers[2].times);
  std::printf("%-50s %10s %10s %12s\n", "reader", "median s", "best s", "us per file");
  for (const Reader& r : readers) {
    const double med = median(r.times);
    std::printf("%-50s %10.4f %10.4f %12.1f\n", r.name, med, *std::min_element(r.times.begin(), r.times.end()),
                med / files.size() * 1e6);
  }
  std::printf("ExploreMP3 / floor: %.2fx (goal: at most 2x)\n", exploreMed / floorMed);
  std::printf("TagLib / ExploreMP3: %.2fx (goal: at least 2x)\n", taglibMed / exploreMed);
  return gSink == 42 ? 1 : 0;
}
