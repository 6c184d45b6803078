// Nothing half-written: kills in the middle of saves, a full disk, a rename
// across file systems. Every file ends wholly old or wholly new.
#include "services/modBase.h"
#include "services/progress.h"
#include "tagmodel/SaveBatch.h"
#include "tagmodel/MP3.h"
#include "tagmodel/TextCodec.h"
#include "tests/tagmodel/tagtest.h"
#include "platform/files.h"
#include "platform/undorecord.h"
#include "stalecopies.h"
#include "undobytes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <numeric>
#include <optional>
#include <random>
#include <utility>
#include <chrono>
#include <ctime>
#include <csignal>
#include <map>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <iostream>
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

extern char** environ;

using namespace tagtest;

namespace {

struct Safety : ::testing::Test {
  void SetUp() override {
    BuildLookupTables();
    UnSyncSetting = false;
    SingleCOMMSetting = false;
  }
};

// Gives the object's ID3v2 tag a new TIT2 frame holding `title`.
void addTitle(MP3& m, const std::string& title) {
  auto t = std::make_shared<V2TextFrame>();
  t->FrameHeader_FrameID("TIT2");
  t->Content(title);
  m.V2Tag.Add(t);
}

int leftovers(const QString& folder) {
  return static_cast<int>(QDir(folder).entryList({".orvelle-*", "*.tmp", "ID3*"}, QDir::Files | QDir::Hidden).size());
}

// The save round a file holds, by its ID3v2 tag and by its ID3v1 tag (0:
// the original file, -1: unreadable), whether its audio is whole, and its picture.
struct State {
  int v2 = -1, v1 = -1;
  bool audioWhole = false;
  std::string picture;  // the body of its APIC frame
};

State stateOf(const QString& p, const std::string& original, const std::string& picture) {
  State s;
  const std::string bytes = slurp(p);
  if (bytes == original) return State{0, 0, true, picture};
  MP3 m;
  if (!MP3::Usable(m.ExploreMP3(p), m)) return s;
  for (V2Frame& f : m.V2Tag) {
    if (f.FrameHeader_FrameID() == "TXXX" && id3text::FrameDescriptor(f) == "round")
      s.v2 = id3text::FrameText(f).section(':', 0, 0).toInt();
    if (f.FrameHeader_FrameID() == "APIC") s.picture = f.Content();
  }
  const std::string t = m.ID3V1_Title();
  if (t.rfind("round ", 0) == 0) s.v1 = std::stoi(t.substr(6));
  const size_t start = 10 + static_cast<size_t>(m.TagHeader_Size());
  s.audioWhole = bytes.size() >= start + 128 && bytes.substr(start, bytes.size() - start - 128) == audio();
  return s;
}

// A save loop in another process is killed (SIGKILL) at random moments,
// again and again; after every kill each file holds the tags of one whole
// save (both tags of the same round, or the file as it was), its audio and
// its picture (carried from the file at every save).
TEST_F(Safety, KilledSavesLeaveEveryFileOldOrNew) {
  const QString folder = dir();
  std::mt19937 bytes(7);
  std::string picture = std::string("\0image/jpeg\0\3\0", 14);
  for (int i = 0; i < 300000; ++i) picture += static_cast<char>(bytes());
  const std::string pictures[] = {std::string(), std::string(), picture};
  std::vector<std::string> originals;
  QStringList files;
  for (int i = 0; i < 3; ++i) {
    const std::string frames = frame3("TIT2", std::string("\0T", 2)) + (pictures[i].empty() ? "" : frame3("APIC", pictures[i]));
    originals.push_back(tag(3, 0, frames + std::string(100, '\0')) + audio() + v1block("old", "", "", "", "", 0, 255));
    files << folder + QString("/f%1.mp3").arg(i);
    testsupport::writeFile(files.back(), QByteArray::fromStdString(originals.back()));
  }
  std::mt19937 rng(20261214);
  int kills = 0, savedRounds = 0;
  for (int attempt = 0; attempt < 24; ++attempt) {
    QProcess loop;
    loop.start(testsupport::binDir() + "/tagmodel_save_loop", files);
    ASSERT_TRUE(loop.waitForStarted());
    // Some attempts let a whole round finish first, so kills also hit
    // files that were saved before.
    if (attempt % 4 == 3) loop.waitForReadyRead(5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 180));
    if (loop.state() == QProcess::Running) {
      loop.kill();  // SIGKILL
      ++kills;
    }
    loop.waitForFinished();
    const QByteArray said = loop.readAllStandardOutput();
    savedRounds += static_cast<int>(said.count("round"));
    EXPECT_TRUE(loop.exitStatus() == QProcess::CrashExit) << loop.readAllStandardError().toStdString();
    for (int i = 0; i < files.size(); ++i) {
      const QString& f = files[i];
      const State s = stateOf(f, originals[i], pictures[i]);
      EXPECT_GE(s.v2, 0) << f.toStdString() << " after kill " << kills;
      EXPECT_EQ(s.v2, s.v1) << f.toStdString() << " after kill " << kills;
      EXPECT_TRUE(s.audioWhole) << f.toStdString();
      EXPECT_TRUE(s.picture == pictures[i]) << f.toStdString() << " after kill " << kills;
    }
    // A kill in the middle of a copy leaves that copy behind, under a
    // hidden name of its own that no later save needs.
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
      if (name.startsWith("f")) continue;
      EXPECT_TRUE(name.startsWith(".orvelle-")) << name.toStdString();
      QFile::remove(folder + "/" + name);
    }
    // Each attempt starts again from the original files, so the tags stay small.
    for (int i = 0; i < files.size(); ++i)
      testsupport::writeFile(files[i], QByteArray::fromStdString(originals[i]));
  }
  EXPECT_GE(kills, 20);
  EXPECT_GT(savedRounds, 0) << "the loop never finished a round: the kills hit nothing but the start";
}

// What mutagen reads of each file, against the file before the save and
// after a whole one: "old", "new", "new v2 old v1" (the ID3v2 tag written,
// the ID3v1 block not yet), or "broken: why". Every frame counts, pictures
// and objects by their bytes; the audio by its sha256.
const char* const kOldOrNew = R"(
import hashlib, sys
from mutagen.id3 import ID3
def frame(f):
    parts = [f.HashKey]
    for a in ('mime', 'desc', 'type', 'filename', 'lang', 'text'):
        if hasattr(f, a):
            parts.append(repr(getattr(f, a)))
    if hasattr(f, 'data'):
        parts.append(hashlib.sha256(f.data).hexdigest())
    return '|'.join(parts)
def state(path):
    data = open(path, 'rb').read()
    v1 = data[-128:] if data[-128:-125] == b'TAG' else None
    try:
        t = ID3(path, translate=False, load_v1=False)
    except Exception as e:
        return None, v1, 'unreadable ID3v2 tag (%s)' % e
    end = len(data) - (128 if v1 else 0)
    audio = hashlib.sha256(data[t.size:end]).hexdigest()
    return (t.version, sorted(frame(f) for f in t.values())), v1, audio
old, new, audio = state(sys.argv[1]), state(sys.argv[2]), sys.argv[3]
assert old[2] == audio and new[2] == audio and old[0] != new[0] and old[1] != new[1]
for p in sys.argv[4:]:
    v2, v1, a = state(p)
    if a != audio:
        print('broken: ' + (a if v2 is None else 'audio changed'))
    elif (v2, v1) == old[:2]:
        print('old')
    elif (v2, v1) == new[:2]:
        print('new')
    elif v2 == new[0] and v1 == old[1]:
        print('new v2 old v1')
    elif v2 not in (old[0], new[0]):
        print('broken: an ID3v2 tag neither old nor new')
    else:
        print('broken: an ID3v1 tag neither old nor new')
)";

// Starts a program with the test's environment; its pid.
pid_t spawn(const QString& program, const QStringList& args) {
  std::vector<QByteArray> keep{QFile::encodeName(program)};
  for (const QString& a : args) keep.push_back(QFile::encodeName(a));
  std::vector<char*> argv;
  for (QByteArray& k : keep) argv.push_back(k.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0) << program.toStdString();
  return pid;
}

bool sameStat(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Saves of files with several MB of pictures, killed (SIGKILL) at the moment
// the file or its folder first changes (and up to 8 ms later), and at random
// moments: written in place within a page (the tag leads with its large
// bodies, a longer title still fits), in place over several pages with an
// undo record (the title comes first, so a longer one moves the pictures
// within the room of the tag), the same by the unattended mass update, and
// through a copy (a title that outgrows the room); and the mass update over
// 70 files with smaller covers in two folders, whose saves are grouped (32
// at most), each group sharing one record per folder. Each killed file has
// a second name in another folder. After one look at the folders by another
// run of the program, every file is wholly old or wholly new (the same bytes
// as the file before the save or after a whole one, both read in mutagen,
// else read in mutagen itself), its audio untouched, no record left; a file
// written in place is still one file under both names. Only a save within
// a page may be killed between its two tags, leaving the new ID3v2 tag with
// the old ID3v1.
TEST_F(Safety, KilledSavesOfLargeTagsLeaveThemOldOrNew) {
  std::mt19937 rng(2612);
  auto blob = [&](size_t n) {
    std::string b(n, '\0');
    for (char& c : b) c = static_cast<char>(rng());
    return b;
  };
  const std::string front = std::string("\0image/jpeg\0\3Front\0", 19) + blob(2 << 20);
  const std::string back = std::string("\0image/png\0\4Back\0", 17) + blob(2 << 20);
  const std::string geobHead = std::string("\0application/octet-stream\0data.bin\0Data\0", 41);
  const std::string pictures = frame4("APIC", front) + frame4("APIC", back);
  const std::string cover = frame4("APIC", front.substr(0, 30000));
  // The small frames start 100 bytes into a page when they follow the large
  // ones: the change of the title then lies within that page.
  const size_t bare = 10 + pictures.size() + 10 + geobHead.size() + 300 * 1024;
  const std::string geob = frame4("GEOB", geobHead + blob(300 * 1024 + (4096 + 100 - bare % 4096) % 4096));
  const std::string small = frame4("TIT2", std::string("\0Old title", 10)) + frame4("TPE1", std::string("\0Artist", 7)) +
                            frame4("COMM", std::string("\0eng\0A comment", 14));
  const struct {
    const char* name;
    bool inPlace;
    std::string frames;
    bool massUpdate;
    size_t padding;
    bool onePage;
    int perRun = 1;  // files saved by one run
  } cases[] = {{"in place within a page", true, pictures + geob + small, false, 64 * 1024, true},
               {"in place with an undo record", true, small + pictures + geob, false, 64 * 1024, false},
               {"in place with an undo record, by the mass update", true, small + pictures + geob, true, 64 * 1024, false},
               {"in place with group records, by the mass update", true, small + cover, true, 8192, false,
                int(SaveGroup<int>::kSize) * 2 + 6},
               {"through a copy", false, small + pictures + geob, false, 0, false}};
  const std::string title = "A longer title, still fitting";
  // On a file system in memory where there is one: a kill ends a write there
  // as on a disk, and the flushes of the copies cost nothing.
  const QString shm = QString("/dev/shm/orvelle-kills-%1").arg(::getpid());
  const bool inMemory = QDir().mkpath(shm);
  struct Remove {
    QString at;
    ~Remove() { QDir(at).removeRecursively(); }
  } remove{inMemory ? shm : QString()};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString folder = (inMemory ? shm : dir()) + "/" + QString::fromLatin1(c.name);
    QDir().mkpath(folder);
    // Second names of the files, in a folder of their own.
    const QString links = folder + "-links";
    QDir().mkpath(links);
    // A run of several files puts every other one into a second folder.
    const QString second = folder + "-second";
    QDir().mkpath(second);
    const auto linkOf = [&](const QString& file) { return links + "/" + QFileInfo(file).fileName(); };
    const auto link = [&](const QString& file) {
      ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(linkOf(file)).constData()), 0);
    };
    const std::string original =
        tag(4, 0, c.frames + std::string(c.padding, '\0')) + audio() + v1block("Old title", "Artist", "", "", "", 1, 255);
    const QString saveOnce = testsupport::binDir() + "/tagmodel_save_once";
    // The save of one file, in a process of its own: the tag model's alone,
    // or the program's unattended mass update over a data file naming it.
    int dataFiles = 0;
    const auto startSave = [&](const QStringList& run) {
      if (!c.massUpdate) return spawn(saveOnce, {run.front(), QString::fromStdString(title)});
      // Beside the folder, whose first change is the save's.
      const QString data = folder + QString("-data/update%1.ini").arg(dataFiles++);
      QDir().mkpath(folder + "-data");
      QByteArray lines = "[Files]\r\nCount=" + QByteArray::number(run.size()) + "\r\n";
      for (int i = 0; i < run.size(); ++i)
        lines += "[File" + QByteArray::number(i + 1) + "]\r\nPath=" + QFile::encodeName(run[i]) +
                 "\r\nTIT2=" + QByteArray::fromStdString(title) + "\r\nID3V1-Title=" +
                 QByteArray::fromStdString(title) + "\r\n";
      testsupport::writeFile(data, lines);
      return spawn(testsupport::binDir() + "/Orvelle", {"/I=" + data, "/A=TRUE"});
    };
    if (c.massUpdate) qputenv("QT_QPA_PLATFORM", "offscreen");
    // One save run whole: the new state, the way it wrote and how long it runs.
    const QString oldRef = folder + "/old.ref", newRef = folder + "/new.ref";
    testsupport::writeFile(oldRef, QByteArray::fromStdString(original));
    testsupport::writeFile(newRef, QByteArray::fromStdString(original));
    link(newRef);
    QStringList refRun{newRef};
    for (int i = 1; i < c.perRun; ++i) {
      refRun << (i % 2 ? second : folder) + QString("/ref%1.mp3").arg(i);
      testsupport::writeFile(refRun.back(), QByteArray::fromStdString(original));
    }
    struct stat before {}, after {};
    ASSERT_EQ(::stat(QFile::encodeName(newRef).constData(), &before), 0);
    const auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    const pid_t ref = startSave(refRun);
    ASSERT_EQ(::waitpid(ref, &status, 0), ref);
    const auto whole = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(::stat(QFile::encodeName(newRef).constData(), &after), 0);
    EXPECT_EQ(before.st_ino == after.st_ino, c.inPlace) << "the save did not write as this case means";
    // In place, both names are the file saved; a copy parts them.
    EXPECT_EQ(slurp(linkOf(newRef)) == slurp(newRef), c.inPlace);

    const std::string savedBytes = slurp(newRef);
    // Each way of killing is tried until it killed kEach saves (a save that
    // ends before its kill counts for nothing), at most kTries times.
    constexpr int kEach = 15, kTries = 4 * kEach;
    QStringList files;
    std::vector<bool> atFirstChange;
    const QByteArray folderName = QFile::encodeName(folder);
    int killed = 0, leftChanged = 0;
    for (const bool firstChange : {true, false}) {
      int killedHere = 0;
      for (int attempt = 0; attempt < kTries && killedHere < kEach; ++attempt) {
        QStringList run;
        for (int i = 0; i < c.perRun; ++i) {
          run << (i % 2 ? second : folder) + QString("/k%1.mp3").arg(files.size());
          files << run.back();
          atFirstChange.push_back(firstChange);
          testsupport::writeFile(files.back(), QByteArray::fromStdString(original));
          link(files.back());
        }
        const QByteArray name = QFile::encodeName(run.front());
        struct stat file0 {}, folder0 {}, now {};
        ASSERT_EQ(::stat(name.constData(), &file0), 0);
        ASSERT_EQ(::stat(folderName.constData(), &folder0), 0);
        std::vector<struct stat> runStats(static_cast<size_t>(run.size()));
        for (int i = 0; i < run.size(); ++i)
          ASSERT_EQ(::stat(QFile::encodeName(run[i]).constData(), &runStats[static_cast<size_t>(i)]), 0);
        const pid_t pid = startSave(run);
        ASSERT_GT(pid, 0);
        bool done = false;
        if (firstChange) {
          // The first change: the file written, or a copy made in its folder.
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (!done && std::chrono::steady_clock::now() < until) {
            if (::waitpid(pid, &status, WNOHANG) == pid) done = true;
            else if (::stat(name.constData(), &now) != 0 || !sameStat(now, file0)) break;
            else if (::stat(folderName.constData(), &now) != 0 || !sameStat(now, folder0)) break;
          }
          // A record and the writes after it take a few ms at most.
          std::this_thread::sleep_for(std::chrono::microseconds(rng() % (c.inPlace && !c.onePage ? 3001 : 8001)));
        } else if (c.perRun > 1 && attempt % 2 == 1) {
          // Once a file of the run holds its whole new tag: a kill then
          // comes after a group was written however the load stretched the
          // run against the reference run's time.
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          bool written = false;
          while (!done && !written && std::chrono::steady_clock::now() < until) {
            if (::waitpid(pid, &status, WNOHANG) == pid) done = true;
            for (int i = 0; i < run.size() && !written; ++i) {
              struct stat st {};
              written = ::stat(QFile::encodeName(run[i]).constData(), &st) == 0 &&
                        !sameStat(st, runStats[static_cast<size_t>(i)]) && slurp(run[i]) == savedBytes;
            }
          }
          std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3001));
        } else {
          std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(whole) * (rng() % 1201) /
                                      1000);
        }
        if (!done) {
          ::kill(pid, SIGKILL);
          ASSERT_EQ(::waitpid(pid, &status, 0), pid);
          if (WIFSIGNALED(status)) ++killedHere;
          // A kill that left a record (the next save into the folder
          // finishes it).
          // A run's record of files in several folders lies in the folder
          // that holds them all.
          if (!QDir(folder).entryList({".orvelle-undo-*"}, QDir::Files | QDir::Hidden).isEmpty() ||
              !QDir(second).entryList({".orvelle-undo-*"}, QDir::Files | QDir::Hidden).isEmpty() ||
              !QDir(QFileInfo(folder).path()).entryList({".orvelle-undo-*"}, QDir::Files | QDir::Hidden).isEmpty())
            ++leftChanged;
        }
      }
      killed += killedHere;
    }
    EXPECT_GE(killed, kEach) << "too few saves were killed: the timing missed them";
    // One look at the folder by another run of the program finishes what
    // the killed saves left.
    const QStringList looks = c.perRun > 1 ? QStringList{files[0], files[1]} : QStringList{files.front()};
    EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", looks).exitCode, 0);
    for (const QString& f : {folder, second, QFileInfo(folder).path()})
      EXPECT_TRUE(QDir(f).entryList({".orvelle-*"}, QDir::Files | QDir::Hidden).isEmpty())
          << QDir(f).entryList({".orvelle-*"}, QDir::Files | QDir::Hidden).join(' ').toStdString();
    for (const QString& f : files) {
      struct stat a {}, b {};
      ASSERT_EQ(::stat(QFile::encodeName(f).constData(), &a), 0);
      ASSERT_EQ(::stat(QFile::encodeName(linkOf(f)).constData(), &b), 0);
      if (c.inPlace) EXPECT_EQ(a.st_ino, b.st_ino) << f.toStdString() << ": written in place, still one file";
      if (a.st_ino != b.st_ino) EXPECT_EQ(slurp(linkOf(f)), original) << "the other name keeps the file as it was";
    }
    // A file byte for byte as before the save or after the whole one reads
    // as that in mutagen; mutagen reads the others themselves.
    const std::string saved = slurp(newRef);
    QStringList states, others;
    for (const QString& f : files) {
      const std::string now = slurp(f);
      states << (now == original ? "old" : now == saved ? "new" : "");
      if (states.back().isEmpty()) others << f;
    }
    const QString sums = QString::fromStdString(py(kOldOrNew, QStringList{oldRef, newRef, sha(audio())} + others));
    QStringList read = sums.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(read.size(), others.size()) << sums.toStdString();
    std::map<QString, int> seen;
    for (int i = 0; i < files.size(); ++i) {
      if (states[i].isEmpty()) states[i] = read.takeFirst();
      ++seen[states[i]];
      const bool fine = states[i] == "old" || states[i] == "new" || (c.onePage && states[i] == "new v2 old v1");
      EXPECT_TRUE(fine) << files[i].toStdString()
                        << (atFirstChange[static_cast<size_t>(i)] ? " (killed at its first change)" : " (killed at random)")
                        << ": " << states[i].toStdString();
    }
    EXPECT_GT(seen["old"], 0) << "no kill came before the save";
    // A save with a record killed before it removed the record is put back.
    if (c.onePage || !c.inPlace) EXPECT_GT(files.size() - seen["old"], 0) << "no kill came after the save";
    if (c.inPlace && !c.onePage) EXPECT_GT(leftChanged, 0) << "no kill came while a record was there";
    // A run killed after a group was written keeps that group's files new.
    if (c.perRun > 1) EXPECT_GT(seen["new"], 0) << "no kill came after a group of saves";
    std::cout << c.name << ": " << killed << " killed, " << leftChanged << " left a record, " << seen["new"]
              << " new\n";
  }
}

// A small file system made for the test fills up: saves that need room
// fail with "disk full" and leave the file exactly as it was (an appended
// ID3v1 tag is cut off again, a copy is removed); a save that fits its room
// still works; saves of a group whose shared record finds no room each
// write their own or fail, never writing a file without its record. Skipped
// where mounting is not allowed.
TEST_F(Safety, FullDiskLeavesEveryFileAsItWas) {
  const QString mnt = dir() + "/small";
  QDir().mkpath(mnt);
  if (::mount("tmpfs", mnt.toLocal8Bit().constData(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a small file system here (" << std::strerror(errno) << "); the full disk is not tested";
  struct Unmount {
    QString at;
    ~Unmount() { ::umount2(at.toLocal8Bit().constData(), MNT_DETACH); }
  } unmount{mnt};
  const std::string withTag = tag(3, 0, frame3("TIT2", std::string("\0Old", 4)) + std::string(200, '\0')) + audio();
  // A file of whole pages: an appended tag needs a new one.
  std::string noV1 = audio();
  noV1.resize((noV1.size() / 4096 + 1) * 4096, '\0');
  const QString grow = mnt + "/grow.mp3", append = mnt + "/append.mp3", inPlace = mnt + "/inplace.mp3";
  testsupport::writeFile(grow, QByteArray::fromStdString(withTag));
  testsupport::writeFile(append, QByteArray::fromStdString(noV1));
  testsupport::writeFile(inPlace, QByteArray::fromStdString(withTag));
  // Saves of a group whose title of the same length changes two pages: each
  // needs a record of some 5 KB.
  const std::string longTitle =
      tag(3, 0, frame3("TIT2", std::string("\0", 1) + std::string(5000, 'a')) + std::string(200, '\0')) + audio();
  QStringList grouped;
  for (int i = 1; i <= 3; ++i) {
    grouped << mnt + QString("/group%1.mp3").arg(i);
    testsupport::writeFile(grouped.back(), QByteArray::fromStdString(longTitle));
  }
  // Fill the rest of the file system.
  {
    QFile filler(mnt + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {}
    const QByteArray byte(1, 'f');
    while (filler.write(byte) == 1 && filler.flush()) {}
  }
  testsupport::ScriptedDialogs dialogs;
  {
    MP3 m;
    ASSERT_EQ(m.ExploreMP3(grow), 240);
    addTitle(m, std::string(3000, 'g'));
    m.ID3V1_Present(true);
    m.ID3V1_Title("new");
    EXPECT_FALSE(m.WriteTags(true, false));
    EXPECT_EQ(m.LastError(), "disk full");
    EXPECT_EQ(slurp(grow), withTag);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].title, "Writing failed.");
    EXPECT_TRUE(dialogs.messages[0].prompt.contains(grow));
    EXPECT_TRUE(dialogs.messages[0].prompt.endsWith("Cause: disk full"));
  }
  {
    MP3 m;
    ASSERT_EQ(m.ExploreMP3(append), 176);
    m.ID3V1_Present(true);
    m.ID3V1_Title("appended");
    EXPECT_FALSE(m.WriteTags(false, false));
    EXPECT_EQ(m.LastError(), "disk full");
    EXPECT_EQ(slurp(append), noV1);
  }
  {
    MP3 m;
    ASSERT_EQ(m.ExploreMP3(inPlace), 240);
    addTitle(m, "fits the room");
    EXPECT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
    MP3 again;
    again.ExploreMP3(inPlace);
    EXPECT_EQ(again.V2Tag.Item(1).Content(), "fits the room");
  }
  // Room for one record of one save, not for the group's: each save then
  // writes its own, the first saves and keeps its record until the batch
  // ends, the others fail as the disk is full, their files untouched.
  {
    QFile filler(mnt + "/filler");
    ASSERT_TRUE(filler.resize((filler.size() + 4095) / 4096 * 4096 - 2 * 4096));
  }
  {
    std::vector<std::unique_ptr<MP3>> saves;
    std::map<int, QString> failed;
    {
      const SaveBatch batch(true);
      SaveGroup<int> group;
      for (int i = 0; i < grouped.size(); ++i) {
        saves.push_back(std::make_unique<MP3>());
        MP3& m = *saves.back();
        ASSERT_EQ(m.ExploreMP3(grouped[i]), 240);
        addTitle(m, std::string(5000, 'b'));
        ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
        ASSERT_TRUE(m.SavePending());
        group.Add(m, i);
      }
      group.Finish([&](int i, MP3& m, bool saved) {
        if (!saved) failed[i] = m.LastError();
      });
    }
    EXPECT_EQ(failed, (std::map<int, QString>{{1, "disk full"}, {2, "disk full"}}));
    for (int i = 0; i < grouped.size(); ++i) {
      MP3 again;
      ASSERT_EQ(again.ExploreMP3(grouped[i]), 240);
      EXPECT_EQ(again.V2Tag.Item(1).Content(), std::string(5000, i == 0 ? 'b' : 'a')) << i;
      if (i > 0) EXPECT_EQ(slurp(grouped[i]), longTitle);
    }
  }
  EXPECT_EQ(leftovers(mnt), 0);
}

// A pending rename onto another file system ends with the edited file at
// the new path and nothing at the old one. Skipped where /dev/shm is on the
// same file system as the test's folder.
TEST_F(Safety, RenameAcrossFileSystemsCarriesTheEdit) {
  const QString from = put("cross.mp3", tag(3, 0, frame3("TIT2", std::string("\0Old", 4)) + std::string(200, '\0')) + audio());
  struct stat a {}, b {};
  if (::stat("/dev/shm", &b) != 0 || ::stat(from.toLocal8Bit().constData(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  for (int extra : {0, 2000}) {  // in place, and through a copy
    SCOPED_TRACE(extra);
    testsupport::writeFile(from, QByteArray::fromStdString(
                                     tag(3, 0, frame3("TIT2", std::string("\0Old", 4)) + std::string(200, '\0')) + audio()));
    const QString shm = QString("/dev/shm/orvelle-cross-%1").arg(::getpid());
    QDir(shm).removeRecursively();
    QDir().mkpath(shm);
    const QString to = shm + "/moved.mp3";
    MP3 m;
    ASSERT_EQ(m.ExploreMP3(from), 240);
    m.MP3File_OrigFileName(from);
    m.MP3File_FileName(to);
    addTitle(m, "moved" + std::string(extra, 'm'));
    m.ID3V1_Present(true);
    m.ID3V1_Title("moved");
    ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
    EXPECT_FALSE(QFile::exists(from));
    MP3 again;
    ASSERT_EQ(again.ExploreMP3(to), 240);
    EXPECT_EQ(again.V2Tag.Item(1).Content(), "moved" + std::string(extra, 'm'));
    EXPECT_EQ(again.ID3V1_Title(), "moved");
    EXPECT_EQ(leftovers(shm), 0);
    EXPECT_EQ(leftovers(QFileInfo(from).absolutePath()), 0);
    QDir(shm).removeRecursively();
  }
}

// Hidden copies that killed saves left behind go with the next save into
// their folder, whichever way it writes (in place, through a copy, nothing
// at all for an unchanged tag, a pending rename onto another file system);
// a copy another live process holds stays until it lets go, and nothing
// that only looks like a copy is touched.
// The workers of a run look at the folder of their files at the same
// moment: every look returns with the folder cleaned, whichever thread did
// the work, and each stale copy is counted once.
TEST_F(Safety, LooksAtOneFolderFromSeveralThreadsEachReturnItClean) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const QString folder = dir() + QStringLiteral("/threads %1").arg(round);
    ASSERT_TRUE(QDir().mkpath(folder));
    constexpr int kCopies = 300;
    for (int i = 0; i < kCopies; ++i)
      testsupport::writeFile(folder + QStringLiteral("/.orvelle-T%1").arg(i, 5, 10, QLatin1Char('0')),
                             stalecopies::CopyStart());
    constexpr int kThreads = 6;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<int> removed(kThreads, -1), left(kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        ++ready;
        while (!go) std::this_thread::yield();
        removed[t] = platform::files::removeStaleCopies(QFile::encodeName(folder));
        left[t] = static_cast<int>(stalecopies::hidden(folder).size());
      });
    while (ready < kThreads) std::this_thread::yield();
    go = true;
    for (std::thread& t : threads) t.join();
    int total = 0;
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(left[t], 0) << "thread " << t;
      total += removed[t];
    }
    EXPECT_EQ(total, kCopies);
  }
}

TEST_F(Safety, StaleCopiesGoWithTheNextSaveHeldOnesStay) {
  const std::string tagged = tag(3, 0, frame3("TIT2", std::string("\0Old", 4)) + std::string(200, '\0')) + audio();
  struct stat a {}, b {};
  const bool otherFs = ::stat("/dev/shm", &b) == 0 && ::stat(QDir::tempPath().toLocal8Bit().constData(), &a) == 0 &&
                       a.st_dev != b.st_dev;
  enum Kind { InPlace, ThroughCopy, Unchanged, RenamedAcross };
  for (const Kind kind : {InPlace, ThroughCopy, Unchanged, RenamedAcross}) {
    SCOPED_TRACE(kind);
    if (kind == RenamedAcross && !otherFs) continue;
    const QString folder = dir();
    auto holder = stalecopies::make(folder);
    ASSERT_FALSE(stalecopies::unlocked(folder + "/" + stalecopies::kHeld));
    const QString shm = QString("/dev/shm/orvelle-stale-%1").arg(::getpid());
    QString p = folder + "/song.mp3";
    if (kind == RenamedAcross) {
      QDir().mkpath(shm);
      p = shm + "/song.mp3";
    }
    testsupport::writeFile(p, QByteArray::fromStdString(tagged));
    MP3 m;
    ASSERT_EQ(m.ExploreMP3(p), 240);
    if (kind == RenamedAcross) {
      m.MP3File_OrigFileName(p);
      m.MP3File_FileName(folder + "/song.mp3");
    }
    if (kind != Unchanged) {
      addTitle(m, kind == ThroughCopy ? std::string(3000, 'n') : "New");
    }
    m.Changed(true);
    ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
    stalecopies::expectCleaned(folder);
    // Let go, the held copy is stale too: a save a second later (the folder
    // is looked at again no sooner) removes it.
    holder->release();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    m.Changed(true);
    ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
    EXPECT_FALSE(QFile::exists(folder + "/" + stalecopies::kHeld));
    QDir(shm).removeRecursively();
  }
}

// A folder with a large file for the save loop (its copies take a while)
// and a small one for the test's own saves.
struct LoopFolder {
  LoopFolder() {
    const std::string small = tag(3, 0, frame3("TIT2", std::string("\0T", 2)) + std::string(100, '\0'));
    big = small;
    for (int i = 0; i < 200; ++i) big += audio();
    testsupport::writeFile(looped, QByteArray::fromStdString(big));
    testsupport::writeFile(other, QByteArray::fromStdString(small + audio()));
  }
  QString folder = dir();
  QString looped = folder + "/looped.mp3", other = folder + "/other.mp3";
  std::string big;
};

// A save loop in another process killed with SIGKILL in the middle of a
// save through a copy leaves the copy unlocked; the next save of another
// file in that folder, written in place, removes it.
TEST_F(Safety, KilledSavesCopyGoesWithTheNextSave) {
  const LoopFolder f;
  const QString &folder = f.folder, &looped = f.looped, &other = f.other;
  const auto copies = [&] { return QDir(folder).entryList({".orvelle-*"}, QDir::Files | QDir::Hidden); };
  std::mt19937 rng(1214);
  QStringList left;
  for (int attempt = 0; attempt < 40 && left.isEmpty(); ++attempt) {
    QProcess loop;
    loop.start(testsupport::binDir() + "/tagmodel_save_loop", {looped});
    ASSERT_TRUE(loop.waitForStarted());
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + rng() % 120));
    loop.kill();
    loop.waitForFinished();
    left = copies();
  }
  ASSERT_FALSE(left.isEmpty()) << "no kill hit a save in the middle of its copy";
  for (const QString& name : left) EXPECT_TRUE(stalecopies::unlocked(folder + "/" + name)) << name.toStdString();
  MP3 m;
  ASSERT_EQ(m.ExploreMP3(other), 240);
  m.ID3V1_Present(true);
  m.ID3V1_Title("next");
  ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
  EXPECT_TRUE(copies().isEmpty()) << copies().join(' ').toStdString();
  EXPECT_GE(QFileInfo(looped).size(), static_cast<qint64>(f.big.size()));
}

// Saves of a live process keep their copies: while a save loop rewrites a
// large file through copies again and again, saves of other files in that
// folder and clean-ups of it never take a copy in the making, and every one
// of the loop's saves succeeds.
TEST_F(Safety, CleanUpsNeverTakeALiveSavesCopy) {
  const LoopFolder f;
  const QString &folder = f.folder, &looped = f.looped, &other = f.other;
  QProcess loop;
  loop.start(testsupport::binDir() + "/tagmodel_save_loop", {looped});
  ASSERT_TRUE(loop.waitForStarted());
  ASSERT_TRUE(loop.waitForReadyRead(10000));
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  int saves = 0, sawCopy = 0;
  while (std::chrono::steady_clock::now() < until && loop.state() == QProcess::Running) {
    if (!QDir(folder).entryList({".orvelle-*"}, QDir::Files | QDir::Hidden).isEmpty()) ++sawCopy;
    // It may take a name the loop has just created and not yet locked: the
    // loop then makes its copy under another name.
    platform::files::removeStaleCopies(QFile::encodeName(folder));
    MP3 m;
    ASSERT_EQ(m.ExploreMP3(other), 240);
    m.ID3V1_Present(true);
    m.ID3V1_Title("save " + std::to_string(++saves));
    ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
  }
  EXPECT_EQ(loop.state(), QProcess::Running) << loop.readAllStandardError().toStdString();
  loop.kill();
  loop.waitForFinished();
  EXPECT_GT(sawCopy, 0) << "the loop's copies were never seen: nothing was tested";
  EXPECT_GT(loop.readAllStandardOutput().count("round"), 1);
}

// Causes a user can act on.
TEST_F(Safety, FailedSavesNameTheirCause) {
  {
    const QString p = put("ro.mp3", audio());
    ::chmod(p.toLocal8Bit().constData(), 0444);
    MP3 m;
    m.ExploreMP3(p);
    m.ID3V1_Present(true);
    testsupport::TraceListener trace;
    EXPECT_FALSE(m.WriteTags(false, false));
    EXPECT_EQ(m.LastError(), "read-only file");
    const QStringList lines = trace.Lines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last().toStdString(), ("clsMP3.WriteTags - Error: Path/File access error (read-only file): " + p + " -  75").toStdString());
  }
  {
    const QString p = put("gone.mp3", audio());
    MP3 m;
    m.ExploreMP3(p);
    QFile::remove(p);
    m.ID3V1_Present(true);
    EXPECT_FALSE(m.WriteTags(false, false));
    EXPECT_EQ(m.LastError(), "file not found");
  }
  {
    const QString p = put("busy.mp3", audio());
    MP3 holder;
    holder.ExploreMP3(p);
    ASSERT_TRUE(holder.MP3File_OpenFileLocked());
    MP3 m;
    m.ExploreMP3(p);
    m.ID3V1_Present(true);
    EXPECT_FALSE(m.WriteTags(false, false));
    EXPECT_EQ(m.LastError(), "file in use");
    holder.MP3File_CloseFile();
  }
}


// What is at a path, to tell afterwards that nothing there was touched: a
// link by its target and the target's bytes, a folder by its entries, a
// file by its bytes.
std::string snapshot(const QString& path) {
  const QFileInfo info(path);
  if (info.isSymLink()) return "link " + info.symLinkTarget().toStdString() + " " + sha(slurp(path)).toStdString();
  if (info.isDir()) return "folder " + QDir(path).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).join(',').toStdString();
  if (!info.exists()) return "absent";
  return "file " + sha(slurp(path)).toStdString();
}

// Another file put in the place of the one read, between the read and the
// save, is refused with its cause and left as it is: by a plain save, a save
// with a pending rename (which renames nothing then), a save through the
// descriptor the read kept open, and a later read of the file (a frame body
// read on demand). The program's own saves and renames move the identity
// along, so a second edit saves.
TEST_F(Safety, AnotherFileInThePlaceOfTheOneReadIsNeverWritten) {
  const std::string original = tag(3, 0, frame3("TIT2", std::string("\0Old", 4)) + std::string(200, '\0')) + audio() +
                               v1block("old", "", "", "", "", 1, 255);
  const std::string otherMp3 = tag(4, 0, frame4("TIT2", std::string("\0Other", 6)) + std::string(100, '\0')) + audio();
  const std::string text = [] {
    std::string t;
    for (int i = 0; i < 40; ++i) t += "A line of plain text, long enough to pass for a file.\n";
    return t;
  }();
  // Of the same size, so that only the change time tells it from the file read.
  const std::string sameSize = [&] {
    std::string t = original;
    t.replace(t.find("Old"), 3, "New");
    return t;
  }();
  enum Kind { Text, Link, OtherMp3, Folder, Deleted, EditedInPlace, RewrittenKeepingSizeAndTimes, SameInodeAndTimes };
  enum Mode { Plain, Rename, KeptOpen, Read };
  const struct {
    Kind kind;
    const char* name;
  } kinds[] = {{Text, "text"}, {Link, "link"}, {OtherMp3, "other mp3"}, {Folder, "folder"}, {Deleted, "deleted"},
               {EditedInPlace, "edited in place"}, {RewrittenKeepingSizeAndTimes, "rewritten, size and times kept"},
               {SameInodeAndTimes, "deleted, another of the same size in its inode, times set back"}};
  const QString elsewhere = dir();
  const QString linked = elsewhere + "/linked.mp3";
  for (Mode mode : {Plain, Rename, KeptOpen, Read}) {
    for (const auto& k : kinds) {
      SCOPED_TRACE(std::string(k.name) + " mode " + std::to_string(mode));
      testsupport::writeFile(linked, QByteArray::fromStdString(otherMp3));
      const QString p = put("song.mp3", original);
      const QString renamed = QFileInfo(p).absolutePath() + "/renamed.mp3";
      MP3 m;
      ASSERT_TRUE(MP3::Usable(m.ExploreMP3(p, mode == KeptOpen ? kExploreKeepOpen | kExploreTagsOnly : 0), m));
      m.ID3V1_Title("edited");
      m.Changed(true);
      if (mode == Rename) {
        m.MP3File_OrigFileName(p);
        m.MP3File_FileName(renamed);
      }
      struct stat read {};
      ASSERT_EQ(::stat(p.toLocal8Bit().constData(), &read), 0);
      const auto setTimesBack = [&] {
        const struct timespec times[2] = {read.st_atim, read.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.toLocal8Bit().constData(), times, 0), 0);
        struct stat now {};
        ASSERT_EQ(::stat(p.toLocal8Bit().constData(), &now), 0);
        EXPECT_EQ(now.st_size, read.st_size);
        EXPECT_EQ(now.st_mtim.tv_nsec, read.st_mtim.tv_nsec);
        if (now.st_ino != read.st_ino) std::cout << "(the file system gave the new file another inode)\n";
      };
      if (k.kind != RewrittenKeepingSizeAndTimes) ASSERT_TRUE(QFile::remove(p) || k.kind == Deleted);
      switch (k.kind) {
        case Text: testsupport::writeFile(p, QByteArray::fromStdString(text)); break;
        case Link: ASSERT_TRUE(QFile::link(linked, p)); break;
        case OtherMp3: {
          const QString tmp = elsewhere + "/other.mp3";
          testsupport::writeFile(tmp, QByteArray::fromStdString(otherMp3));
          ASSERT_EQ(::rename(tmp.toLocal8Bit().constData(), p.toLocal8Bit().constData()), 0);
          break;
        }
        case Folder: ASSERT_TRUE(QDir().mkdir(p)); break;
        case Deleted: QFile::remove(p); break;
        case EditedInPlace: testsupport::writeFile(p, QByteArray::fromStdString(original + "x")); break;
        case RewrittenKeepingSizeAndTimes:
        case SameInodeAndTimes:
          testsupport::writeFile(p, QByteArray::fromStdString(sameSize));
          setTimesBack();
          break;
      }
      const std::string before = snapshot(p);
      const QString linkedBefore = sha(slurp(linked));
      const QString cause = k.kind == Deleted ? "file not found" : "changed on disk since it was read";
      if (mode == Read) {
        EXPECT_FALSE(m.MP3File_OpenFile());
        EXPECT_EQ(m.file().LastErrno(), k.kind == Deleted ? ENOENT : MP3File::kChangedOnDisk);
      } else {
        EXPECT_FALSE(m.WriteTags(false, false));
        EXPECT_EQ(m.LastError(), cause);
        EXPECT_TRUE(m.Changed());
      }
      EXPECT_EQ(snapshot(p), before);
      EXPECT_EQ(sha(slurp(linked)), linkedBefore);
      EXPECT_FALSE(QFileInfo::exists(renamed));
      QDir(p).removeRecursively();
      QFile::remove(p);
    }
  }

  // The program's own saves: in place, through a copy, with a rename; each
  // next edit of the same object saves, and mutagen reads the last one.
  const QString p = put("own.mp3", original);
  MP3 m;
  ASSERT_EQ(m.ExploreMP3(p), 248 & ~8);
  const auto setTitle = [&](const std::string& title) {
    addTitle(m, title);
    m.Changed(true);
  };
  setTitle("in place");
  ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
  setTitle(std::string(1000, 'c'));  // outgrows the tag: a copy replaces the file
  ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
  const QString moved = QFileInfo(p).absolutePath() + "/moved.mp3";
  m.MP3File_OrigFileName(p);
  m.MP3File_FileName(moved);
  setTitle("renamed");
  ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
  m.ID3V1_Title("after the rename");
  m.Changed(true);
  ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
  EXPECT_EQ(py("import sys\nfrom mutagen.id3 import ID3\nprint(ID3(sys.argv[1])['TIT2'].text[0])", {moved}), "renamed\n");
  EXPECT_EQ(slurp(moved).substr(slurp(moved).size() - 125, 16), std::string("after the rename"));
}

// Another file takes the name while a save copies the file (a long copy of a
// large file leaves time for that), or another program rewrites the file in
// place and puts its size and time back: the copy never replaces it, and
// nothing of the copy stays behind.
TEST_F(Safety, AFileReplacedDuringTheCopyIsNotReplaced) {
  struct Swapper : ProgressSink {
    std::function<void()> swap;
    void SetCaption(const QString&) override {}
    void SetTotalMax(int64_t) override {}
    void SetTotalValue(int64_t) override {}
    void SetWriteMax(int64_t) override {}
    void SetWriteValue(int64_t value) override {
      if (value > 0 && swap) std::exchange(swap, nullptr)();
    }
    void SetCancelEnabled(bool) override {}
  } swapper;
  const std::string original = tag(3, 0, frame3("TIT2", std::string("\0Old", 4))) + audio();
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "rewritten in place" : "another file under its name");
    const std::string other = inPlace ? tag(3, 0, frame3("TIT2", std::string("\0Oth", 4))) + audio()
                                      : tag(3, 0, frame3("TIT2", std::string("\0Other", 6))) + audio() + "other";
    const QString p = put(inPlace ? "rewritten.mp3" : "swapped.mp3", original);
    const QString folder = QFileInfo(p).absolutePath();
    MP3 m;
    ASSERT_TRUE(MP3::Usable(m.ExploreMP3(p), m));
    addTitle(m, std::string(4000, 'n'));  // outgrows the tag: the save copies the file
    m.Changed(true);
    swapper.swap = [&] {
      const QByteArray name = p.toLocal8Bit();
      if (inPlace) {
        struct stat was {};
        ASSERT_EQ(::stat(name.constData(), &was), 0);
        const int fd = ::open(name.constData(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
        ::close(fd);
        const struct timespec times[2] = {was.st_atim, was.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
      } else {
        const QString tmp = dir() + "/other.mp3";
        testsupport::writeFile(tmp, QByteArray::fromStdString(other));
        ASSERT_EQ(::rename(tmp.toLocal8Bit().constData(), name.constData()), 0);
      }
    };
    SetActiveProgress(&swapper);
    const bool saved = m.WriteTags(false, true);
    SetActiveProgress(nullptr);
    ASSERT_FALSE(swapper.swap) << "the save made no copy";
    EXPECT_FALSE(saved);
    EXPECT_EQ(m.LastError(), "changed on disk since it was read");
    EXPECT_EQ(slurp(p), other);
    EXPECT_EQ(leftovers(folder), 0);
  }
}

// A run of saves through copies, as the mass update makes them: when the
// run ends every file it replaced has been let go (no descriptor stays
// open, so no old file keeps its blocks), for a run shorter than one wake of
// the threads that let them go and for one longer than they hold at once.
// Every file holds its new title and its picture.
TEST_F(Safety, ARunLetsGoOfEveryFileItReplaced) {
  const auto openFiles = [] { return QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size(); };
  const std::string picture = std::string("\0image/png\0\3\0", 13) + std::string(20000, 'p');
  const std::string original =
      tag(3, 0, frame3("TIT2", std::string("\0Old", 4)) + frame3("APIC", picture) + std::string(100, '\0')) + audio();
  for (const int files : {3, 150}) {
    SCOPED_TRACE(files);
    const QString folder = dir() + QString("/run of %1").arg(files);
    QDir().mkpath(folder);
    QStringList paths;
    for (int i = 0; i < files; ++i) {
      paths << folder + QString("/f%1.mp3").arg(i);
      testsupport::writeFile(paths.back(), QByteArray::fromStdString(original));
    }
    struct stat first {};
    ASSERT_EQ(::stat(paths.first().toLocal8Bit().constData(), &first), 0);
    const auto before = openFiles();
    {
      const SaveBatch run;
      for (int i = 0; i < files; ++i) {
        MP3 m;
        ASSERT_TRUE(MP3::Usable(m.ExploreMP3(paths[i], kExploreKeepOpen | kExploreTagsOnly), m));
        m.MP3File_DropAfterSave();
        // Too long for the room: a copy replaces the file.
        addTitle(m, "New title " + std::to_string(i) + std::string(200, '.'));
        m.Changed(true);
        ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
      }
    }
    EXPECT_EQ(openFiles(), before);
    EXPECT_EQ(leftovers(folder), 0);
    struct stat now {};
    ASSERT_EQ(::stat(paths.first().toLocal8Bit().constData(), &now), 0);
    EXPECT_NE(now.st_ino, first.st_ino) << "the save did not go through a copy";
    const QString read = QString::fromStdString(
        py("import sys\nfrom mutagen.id3 import ID3\nfor p in sys.argv[1:]:\n"
           "    t = ID3(p)\n    print(t['TIT2'].text[0], len(t.getall('APIC')[0].data))",
           {paths.first(), paths.last()}));
    EXPECT_EQ(read, QString("New title 0%2 20000\nNew title %1%2 20000\n").arg(files - 1).arg(QString(200, '.')));
  }
}

// A copy another live process holds does not make every save into its
// folder read the folder again: it is looked at again a second later, as a
// folder that keeps changing is. A copy left by a killed save meanwhile goes
// with the first save after that second.
TEST_F(Safety, AHeldCopyLetsTheFolderBeReadOnlyOnceASecond) {
  const QString folder = dir();
  const std::string tagged = tag(3, 0, frame3("TIT2", std::string("\0Old", 4)) + std::string(200, '\0')) + audio();
  const QString p = folder + "/song.mp3";
  testsupport::writeFile(p, QByteArray::fromStdString(tagged));
  testsupport::writeFile(folder + "/" + stalecopies::kHeld, stalecopies::CopyStart());
  stalecopies::Holder holder(folder + "/" + stalecopies::kHeld);
  MP3 m;
  ASSERT_EQ(m.ExploreMP3(p), 240);
  const auto save = [&](const std::string& title) {
    addTitle(m, title);
    m.Changed(true);
    ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
  };
  const auto started = std::chrono::steady_clock::now();
  save("first");  // reads the folder: the held copy stays
  const QString stale = folder + "/" + stalecopies::kStale;
  testsupport::writeFile(stale, stalecopies::CopyStart());
  for (int i = 0; i < 20; ++i) save("again " + std::to_string(i));
  if (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(900))
    EXPECT_TRUE(QFile::exists(stale)) << "the folder was read again within the second";
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  save("a second later");
  EXPECT_FALSE(QFile::exists(stale));
  EXPECT_TRUE(QFile::exists(folder + "/" + stalecopies::kHeld));
  EXPECT_EQ(py("import sys\nfrom mutagen.id3 import ID3\nprint(ID3(sys.argv[1])['TIT2'].text[0])", {p}), "a second later\n");
}

// A save through a copy keeps the file's owner, group, permission bits and
// extended attributes as far as the saving user may set them: root keeps
// them all; an ordinary user in the file's group keeps the group, the bits
// and the attributes (the owner becomes the user, who cannot give files
// away). Each case saves a title that outgrows the tag, so that a copy
// replaces the file; mutagen reads the new title.
TEST_F(Safety, ACopySaveKeepsOwnerGroupModeAndAttributes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr uid_t kUser = 65534;
  constexpr gid_t kGroup = 4242;  // a group the user is a member of
  const QString folder = dir();
  // The user reaches the folder and writes in it.
  for (QString at = folder; at != "/" && !at.isEmpty(); at = QFileInfo(at).path()) {
    struct stat st {};
    ::stat(at.toLocal8Bit().constData(), &st);
    ::chmod(at.toLocal8Bit().constData(), (st.st_mode & 07777) | 0005);
  }
  ::chmod(folder.toLocal8Bit().constData(), 0777);
  bool xattrs = true;
  const struct Case {
    const char* name;
    bool asUser;  // saved by the ordinary user, else by root
    uid_t owner;
    gid_t group;
    mode_t mode;
    uid_t ownerAfter;
  } cases[] = {
      {"root saves another user's file", false, kUser, kGroup, 0604, kUser},
      {"a group member saves root's group-writable file", true, 0, kGroup, 0664, kUser},
      {"the user saves a file of their own in a shared group", true, kUser, kGroup, 0640, kUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tagged = tag(3, 0, frame3("TIT2", std::string("\0Old", 4)) + std::string(200, '\0')) + audio();
    const QString p = folder + "/" + QString::number(&c - cases) + ".mp3";
    testsupport::writeFile(p, QByteArray::fromStdString(tagged));
    const QByteArray path = p.toLocal8Bit();
    ASSERT_EQ(::chown(path.constData(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(path.constData(), c.mode), 0);
    if (::setxattr(path.constData(), "user.orvelle.note", "kept", 4, 0) != 0) xattrs = false;
    struct stat before {};
    ASSERT_EQ(::stat(path.constData(), &before), 0);
    const int saved = testsupport::inChildAs(c.asUser, kUser, kGroup, [&] {
      MP3 m;
      if (m.ExploreMP3(p) != 240) return 91;
      addTitle(m, std::string(1500, 'n'));
      m.Changed(true);
      return m.WriteTags(false, false) ? 0 : 92;
    });
    ASSERT_EQ(saved, 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.constData(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "the save went through a copy";
    EXPECT_EQ(after.st_uid, c.ownerAfter);
    EXPECT_EQ(after.st_gid, c.group);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    if (xattrs) {
      char value[16] = {};
      EXPECT_EQ(::getxattr(path.constData(), "user.orvelle.note", value, sizeof value), 4);
      EXPECT_EQ(std::string(value), "kept");
    }
    EXPECT_EQ(py("import sys\nfrom mutagen.id3 import ID3\nprint(len(ID3(sys.argv[1])['TIT2'].text[0]))", {p}), "1500\n");
    EXPECT_EQ(leftovers(folder), 0);
  }
  if (!xattrs) std::cout << "(extended attributes not tested: the file system has none)\n";
}

}  // namespace

// Undo records as killed saves and others leave them, each in a folder of
// its own, met by one look at that folder: a record whose file holds its
// new bytes goes; one whose file holds old ones or some of each (page by
// page) puts the old bytes back and goes; one whose file is gone, is another
// file now or was written by another program since goes, the file left as
// it is; a record cut short (its save never wrote the file) goes, nothing
// written back. Another user's record, a damaged one and one a live process
// holds stay, and their file is not touched. Each case is met by a record of
// that one file and by a record it shares with another file of a group of
// saves (whose file holds its new bytes).
TEST_F(Safety, UndoRecordsAreFinishedByTheirRules) {
  const int64_t at = 100, n = 10000;
  const std::string original = std::string(at, 'A') + std::string(n, 'o') + std::string(10000, 'Z');
  std::string saved = original;
  saved.replace(at, n, std::string(n, 'n'));
  std::string mixed = original;  // killed after its first page
  mixed.replace(at, 4096 - at, std::string(4096 - at, 'n'));
  std::string foreign = mixed;  // a page of neither, written since
  foreign.replace(5000, 10, "0123456789");
  enum Record { Kept, Removed };
  // The record a save of folder/f.mp3 (holding `original`) writes before it
  // writes `saved`; `write` then writes into the file; the record is left as
  // a kill leaves it. In a `group`, the record holds first the entry of
  // folder/g.mp3, saved alike and written whole. Its path.
  const auto recordOf = [&](const QString& folder, bool group, const std::function<void(int)>& write) {
    const int fd = ::open(QFile::encodeName(folder + "/f.mp3").constData(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    platform::files::UndoRecord record;
    platform::files::UndoRegion region;
    region.offset = at;
    region.old = std::string_view(original).substr(at, n);
    region.now = std::string_view(saved).substr(at, n);
    const auto len = static_cast<int64_t>(original.size());
    if (group) {
      const QString twin = folder + "/g.mp3";
      testsupport::writeFile(twin, QByteArray::fromStdString(original));
      const int other = ::open(QFile::encodeName(twin).constData(), O_RDWR | O_CLOEXEC);
      EXPECT_GE(other, 0);
      std::string its, mine;
      EXPECT_EQ(platform::files::UndoRecord::Prepare("g.mp3", other, len, len, {region}, &its), 0);
      EXPECT_EQ(platform::files::UndoRecord::Prepare("f.mp3", fd, len, len, {region}, &mine), 0);
      EXPECT_EQ(record.WriteEntries(QFile::encodeName(folder), {&its, &mine}), 0);
      EXPECT_EQ(record.Flush(), 0);
      EXPECT_EQ(testsupport::readFile(QFile::decodeName(record.Path())).left(8), QByteArray("ORVUNDO6"));
      ::close(other);
      testsupport::writeFile(twin, QByteArray::fromStdString(saved));
    } else {
      EXPECT_EQ(record.Write(QFile::encodeName(folder), "f.mp3", fd, len, len, {region}), 0);
    }
    const QString path = QFile::decodeName(record.Path());
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(".orvelle-undo-"));
    write(fd);
    record.Leave();
    ::close(fd);
    return path;
  };
  const struct {
    const char* name;
    std::string file;  // what the file holds before the look
    std::function<void(const QString& folder, const QString& record)> make;
    std::string after;  // "" for: as it was before the look
    Record record;
  } cases[] = {
      {"the file holds the new bytes", saved, nullptr, saved, Removed},
      {"the file holds the old bytes", original, nullptr, original, Removed},
      {"the file holds new and old pages", mixed, nullptr, original, Removed},
      {"the file was written by another since", foreign, nullptr, "", Removed},
      {"the file is gone", mixed,
       [](const QString& folder, const QString&) { QFile::remove(folder + "/f.mp3"); }, "", Removed},
      {"another file has the name", mixed,
       [&](const QString& folder, const QString&) {
         // Made while the old one still has its inode, holding what a
         // killed save leaves: only the inode tells it apart.
         testsupport::writeFile(folder + "/other", QByteArray::fromStdString(mixed));
         ASSERT_EQ(::rename(QFile::encodeName(folder + "/other").constData(),
                            QFile::encodeName(folder + "/f.mp3").constData()),
                   0);
       },
       "", Removed},
      {"the record is cut short", mixed,
       [](const QString&, const QString& record) { QFile(record).resize(QFileInfo(record).size() / 2); }, "", Removed},
      {"the record is damaged", mixed,
       [](const QString&, const QString& record) {
         QFile r(record);
         ASSERT_TRUE(r.open(QIODevice::ReadWrite));
         r.seek(r.size() - 200);
         r.write("x");
       },
       "", Kept},
      {"the record is another user's", mixed,
       [](const QString&, const QString& record) {
         if (::geteuid() == 0) ASSERT_EQ(::chown(QFile::encodeName(record).constData(), 65534, 65534), 0);
       },
       "", ::geteuid() == 0 ? Kept : Removed},
      {"the record has a second name", mixed,
       [](const QString& folder, const QString& record) {
         ASSERT_EQ(::link(QFile::encodeName(record).constData(), QFile::encodeName(folder + "/second").constData()), 0);
       },
       "", Kept},
  };
  for (const bool group : {false, true})
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (group ? ", a record of a group" : ""));
    const QString folder = dir() + "/" + QString::fromLatin1(c.name) + (group ? " group" : "");
    QDir().mkpath(folder);
    const QString file = folder + "/f.mp3";
    testsupport::writeFile(file, QByteArray::fromStdString(original));
    const QString recordPath = recordOf(folder, group, [](int) {});
    testsupport::writeFile(file, QByteArray::fromStdString(c.file));
    if (c.make) c.make(folder, recordPath);
    const std::string before = QFile::exists(file) ? slurp(file) : std::string();
    const QByteArray recordBefore = testsupport::readFile(recordPath);
    platform::files::removeStaleCopies(QFile::encodeName(folder));
    if (QFile::exists(file)) EXPECT_TRUE(slurp(file) == (c.after.empty() ? before : c.after)) << "the file";
    EXPECT_EQ(QFile::exists(recordPath), c.record == Kept);
    if (c.record == Kept) EXPECT_EQ(testsupport::readFile(recordPath), recordBefore);
    if (group) EXPECT_TRUE(slurp(folder + "/g.mp3") == saved) << "the other file of the group";
  }
  // A record a live process holds stays while it holds it.
  const QString folder = dir() + "/held";
  QDir().mkpath(folder);
  const QString file = folder + "/f.mp3";
  testsupport::writeFile(file, QByteArray::fromStdString(original));
  const QString recordPath = recordOf(folder, false, [&](int fd) {
    ASSERT_EQ(::pwrite(fd, saved.data() + at, 4096 - at, at), 4096 - at);  // its first page written
  });
  {
    stalecopies::Holder holder(recordPath);
    platform::files::removeStaleCopies(QFile::encodeName(folder));
    EXPECT_TRUE(QFile::exists(recordPath));
    EXPECT_TRUE(slurp(file) == mixed);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a folder is looked at once a second
  platform::files::removeStaleCopies(QFile::encodeName(folder));
  EXPECT_FALSE(QFile::exists(recordPath)) << "let go, the record is finished";
  EXPECT_TRUE(slurp(file) == original);
}

namespace {

// The undo record a save of `folder`/f.mp3, which holds `original`, writes
// before its file goes to `newLen` bytes, left as a kill leaves it (the file
// not yet touched). Its path.
QString recordLeftBy(const QString& folder, const std::string& original, int64_t newLen,
                     const std::vector<platform::files::UndoRegion>& regions) {
  QDir().mkpath(folder);
  const QString file = folder + "/f.mp3";
  testsupport::writeFile(file, QByteArray::fromStdString(original));
  const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  platform::files::UndoRecord record;
  EXPECT_EQ(record.Write(QFile::encodeName(folder), "f.mp3", fd, static_cast<int64_t>(original.size()), newLen, regions),
            0);
  const QString path = QFile::decodeName(record.Path());
  record.Leave();
  ::close(fd);
  return path;
}

}  // namespace

// A save that moves a picture and cuts the ID3v1 tag off keeps both in one
// record: killed after the cut with its ID3v2 tag half written, the file gets
// its old tag and its ID3v1 block back; killed after both, it keeps them new.
TEST_F(Safety, AnUndoRecordPutsACutID3v1BlockBack) {
  const int64_t at = 100, n = 10000;
  const std::string v1 = v1block("old v1", "", "", "", "", 1, 255);
  const std::string original = std::string(at, 'A') + std::string(n, 'o') + std::string(10000, 'Z') + v1;
  std::string saved = original.substr(0, original.size() - 128);
  saved.replace(at, n, std::string(n, 'n'));
  std::string halfCut = saved;
  halfCut.replace(4096, at + n - 4096, original.substr(4096, at + n - 4096));
  for (const auto& [left, after] : {std::pair{halfCut, original}, std::pair{saved, saved},
                                    std::pair{original.substr(0, original.size() - 128), original}}) {
    const QString folder = dir() + QString("/cut %1").arg(after == original ? (left == halfCut ? 1 : 3) : 2);
    const QString file = folder + "/f.mp3";
    platform::files::UndoRegion tag2, tag1;
    tag2.offset = at;
    tag2.old = std::string_view(original).substr(at, n);
    tag2.now = std::string_view(saved).substr(at, n);
    tag1.offset = static_cast<int64_t>(original.size()) - 128;
    tag1.old = v1;
    recordLeftBy(folder, original, static_cast<int64_t>(saved.size()), {tag2, tag1});
    testsupport::writeFile(file, QByteArray::fromStdString(left));
    platform::files::removeStaleCopies(QFile::encodeName(folder));
    EXPECT_TRUE(slurp(file) == after);
    EXPECT_TRUE(QDir(folder).entryList({".orvelle-undo-*"}, QDir::Files | QDir::Hidden).isEmpty());
  }
}

namespace {

// The file as a save killed in the middle leaves it: page by page of the
// file, the old bytes or the new ones, as `newPage` says.
std::string pagesMixed(const std::string& old, const std::string& now, const std::function<bool(size_t)>& newPage) {
  std::string out = old;
  for (size_t a = 0, k = 0; a < old.size(); a += 4096, ++k)
    if (newPage(k)) out.replace(a, std::min<size_t>(4096, old.size() - a), now.substr(a, std::min<size_t>(4096, old.size() - a)));
  return out;
}

}  // namespace

// A picture the save moves within its pages is named in the record, not
// held: the record holds a few bytes a page, and a save killed with any
// mixture of old and new pages gets its old bytes back from the pages that
// hold new ones. A move of more than a page, or a stretch that does not
// hold what the save says it moved, is held whole and comes back too.
TEST_F(Safety, MovedBytesAreNamedInTheRecordAndComeBackFromAnyMixture) {
  std::mt19937 random(7);
  std::string picture(60000, '\0');
  for (char& c : picture) c = static_cast<char>(random());
  const int64_t tagSize = 70000, at = 300;
  const auto tagWith = [&](int64_t pictureAt, const std::string& title) {
    std::string tag = "ID3" + std::string(7, '\1') + title;
    tag.resize(static_cast<size_t>(pictureAt), 'f');
    tag += picture;
    tag.resize(static_cast<size_t>(tagSize), '\0');
    return tag;
  };
  const std::string audio(20000, 'Z');
  const std::string original = tagWith(at, "old title") + audio;
  const struct {
    const char* name;
    int64_t shift;         // where the picture goes
    bool hintTrue;         // the save says truly where it went
    int64_t mostRecord;    // the record is at most this long
  } cases[] = {
      {"a longer title moves it by a few bytes", 7, true, 15 * (7 + 40) + 2000},
      {"a shorter title moves it back", -5, true, 15 * (5 + 40) + 2000},
      {"the small frames go behind it", -260, true, 15 * (260 + 40) + 2000},
      {"it moves by more than a page", 5000, true, 1 << 20},
      {"the save names bytes that are not those", 7, false, 1 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string saved = tagWith(at + c.shift, "new title") + audio;
    const std::vector<std::function<bool(size_t)>> mixtures = {
        [](size_t) { return true; },
        [](size_t) { return false; },
        [](size_t k) { return k % 2 == 0; },
        [](size_t k) { return k % 3 != 1; },
        [](size_t k) { return k < 9; },
        [](size_t k) { return k >= 4; },
    };
    for (size_t mix = 0; mix < mixtures.size(); ++mix) {
      SCOPED_TRACE(mix);
      const QString folder = dir() + QString("/%1 %2").arg(QString::fromLatin1(c.name)).arg(mix);
      const QString file = folder + "/f.mp3";
      platform::files::UndoRegion tag;
      // Up to the last byte that differs, as a save writes it.
      const size_t span = static_cast<size_t>(at + std::max<int64_t>(0, c.shift)) + picture.size();
      tag.offset = 0;
      tag.old = std::string_view(original).substr(0, span);
      tag.now = std::string_view(saved).substr(0, span);
      tag.moved.push_back({at, at + c.shift + (c.hintTrue ? 0 : 1), static_cast<int64_t>(picture.size())});
      const QString recordPath = recordLeftBy(folder, original, static_cast<int64_t>(original.size()), {tag});
      EXPECT_LE(QFileInfo(recordPath).size(), c.mostRecord);
      if (c.mostRecord > (1 << 19)) EXPECT_GT(QFileInfo(recordPath).size(), int64_t(picture.size()) / 2);
      const bool allNew = mix == 0;
      testsupport::writeFile(file, QByteArray::fromStdString(pagesMixed(original, saved, mixtures[mix])));
      platform::files::removeStaleCopies(QFile::encodeName(folder));
      EXPECT_TRUE(slurp(file) == (allNew ? saved : original));
      EXPECT_FALSE(QFile::exists(recordPath));
    }
  }
}

// A record of the first layout (every old byte held, the new pages summed
// with CRC-32), as a save killed under an earlier build left it, carries no
// proof of who wrote it: a look leaves it and its file as they are, a file
// of old and new pages too.
TEST_F(Safety, ARecordOfTheFirstLayoutIsLeftAsItIs) {
  const int64_t at = 100, n = 10000;
  const std::string original = std::string(at, 'A') + std::string(n, 'o') + std::string(10000, 'Z');
  std::string saved = original;
  saved.replace(at, n, std::string(n, 'n'));
  const QString folder = dir() + "/first layout";
  QDir().mkpath(folder);
  const QString file = folder + "/f.mp3";
  testsupport::writeFile(file, QByteArray::fromStdString(original));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
  std::string r;
  const auto put = [&r](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) r += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const auto crc = [](const char* p, size_t len) {
    return static_cast<uint32_t>(::crc32_z(::crc32_z(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(p), len));
  };
  r = "ORVUNDO1";
  put(0, 8);
  put(st.st_dev, 8);
  put(st.st_ino, 8);
  put(original.size(), 8);
  put(original.size(), 8);
  put(5, 4);
  r += "f.mp3";
  put(1, 4);
  put(at, 8);
  put(n, 8);
  put(n, 8);
  std::vector<uint32_t> sums;
  for (int64_t a = at; a < at + n;) {
    const int64_t b = std::min(at + n, (a / 4096 + 1) * 4096);
    sums.push_back(crc(saved.data() + a, static_cast<size_t>(b - a)));
    a = b;
  }
  put(sums.size(), 4);
  for (uint32_t s : sums) put(s, 4);
  r += original.substr(at, n);
  const uint64_t total = r.size() + 4;
  for (int i = 0; i < 8; ++i) r[8 + i] = static_cast<char>((total >> (8 * i)) & 0xFF);
  put(crc(r.data(), r.size()), 4);
  const QString recordPath = folder + "/.orvelle-undo-a1B2c3";
  testsupport::writeFile(recordPath, QByteArray::fromStdString(r));
  const std::string torn = pagesMixed(original, saved, [](size_t k) { return k == 1; });
  testsupport::writeFile(file, QByteArray::fromStdString(torn));
  platform::files::removeStaleCopies(QFile::encodeName(folder));
  EXPECT_TRUE(slurp(file) == torn);
  EXPECT_EQ(slurp(recordPath), r);
}

// A record a group of saves shared, left by a kill with its files in every
// state: each entry is finished by the rules of a record of its own (new
// bytes kept, old ones or a mixture of pages put back, a file gone or
// replaced by another left as it is). While a live process holds one of the
// files, its entry cannot be finished: the record stays as it was, and goes
// at the next look once that file is let go, which puts its pages back.
TEST_F(Safety, EachEntryOfAGroupRecordIsFinishedByItsOwnState) {
  const int64_t at = 100, n = 10000;
  const std::string original = std::string(at, 'A') + std::string(n, 'o') + std::string(10000, 'Z');
  std::string saved = original;
  saved.replace(at, n, std::string(n, 'n'));
  const std::string mixed = pagesMixed(original, saved, [](size_t k) { return k == 1; });
  const QString folder = dir() + "/group of saves";
  QDir().mkpath(folder);
  const auto path = [&](const char* name) { return folder + "/" + name; };
  const struct {
    const char* name;
    std::function<void(const QString& file)> leave;  // what the kill left of it
    std::string after;                               // "" for: gone
  } files[] = {
      {"new.mp3", [&](const QString& f) { testsupport::writeFile(f, QByteArray::fromStdString(saved)); }, saved},
      {"old.mp3", [](const QString&) {}, original},
      {"mixed.mp3", [&](const QString& f) { testsupport::writeFile(f, QByteArray::fromStdString(mixed)); }, original},
      {"gone.mp3", [](const QString& f) { QFile::remove(f); }, ""},
      {"replaced.mp3",
       [&](const QString& f) {
         testsupport::writeFile(f + ".other", QByteArray::fromStdString(mixed));
         ASSERT_EQ(::rename(QFile::encodeName(f + ".other").constData(), QFile::encodeName(f).constData()), 0);
       },
       mixed},
      {"locked.mp3", [&](const QString& f) { testsupport::writeFile(f, QByteArray::fromStdString(mixed)); }, original},
  };
  platform::files::UndoRegion region;
  region.offset = at;
  region.old = std::string_view(original).substr(at, n);
  region.now = std::string_view(saved).substr(at, n);
  const auto len = static_cast<int64_t>(original.size());
  std::vector<std::string> entries;
  for (const auto& f : files) {
    testsupport::writeFile(path(f.name), QByteArray::fromStdString(original));
    const int fd = ::open(QFile::encodeName(path(f.name)).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    entries.emplace_back();
    ASSERT_EQ(platform::files::UndoRecord::Prepare(f.name, fd, len, len, {region}, &entries.back()), 0);
    ::close(fd);
  }
  QString recordPath;
  {
    std::vector<const std::string*> all;
    for (const std::string& e : entries) all.push_back(&e);
    platform::files::UndoRecord record;
    ASSERT_EQ(record.WriteEntries(QFile::encodeName(folder), all), 0);
    ASSERT_EQ(record.Flush(), 0);
    recordPath = QFile::decodeName(record.Path());
    record.Leave();
  }
  for (const auto& f : files) f.leave(path(f.name));
  const QByteArray recordBefore = testsupport::readFile(recordPath);
  ASSERT_TRUE(recordBefore.startsWith("ORVUNDO6"));
  const auto check = [&](bool held) {
    for (const auto& f : files) {
      SCOPED_TRACE(f.name);
      if (f.after.empty()) {
        EXPECT_FALSE(QFile::exists(path(f.name)));
      } else {
        const bool stillMixed = held && std::string(f.name) == "locked.mp3";
        EXPECT_TRUE(slurp(path(f.name)) == (stillMixed ? mixed : f.after));
      }
    }
  };
  {
    stalecopies::Holder holder(path("locked.mp3"));
    platform::files::removeStaleCopies(QFile::encodeName(folder));
    check(true);
    EXPECT_EQ(testsupport::readFile(recordPath), recordBefore) << "the record stays while a file of it is held";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a folder is looked at once a second
  platform::files::removeStaleCopies(QFile::encodeName(folder));
  check(false);
  EXPECT_FALSE(QFile::exists(recordPath)) << "every entry finished, the record goes";
}

namespace {

// A file of real size (4 MB of audio, a 300 KB cover after its title) with
// a second name, and what saves make of it in place: a longer ID3v2 title
// that moves the cover within the room of the tag and a new ID3v1 title
// (`saved`), and, from the file as it was, a new artist (`newArtist`).
struct RealFile {
  std::string original, saved, newArtist;
};

void setArtist(MP3& m, const std::string& artist) {
  auto t = std::make_shared<V2TextFrame>();
  t->FrameHeader_FrameID("TPE1");
  t->Content(artist);
  m.V2Tag.Add(t);
}

const RealFile& realFile() {
  static const RealFile made = [] {
    RealFile r;
    std::string sound;
    while (sound.size() < (size_t(4) << 20)) sound += audio();
    std::mt19937 rng(42);
    std::string cover = std::string("\0image/jpeg\0\3Cover\0", 19);
    for (int i = 0; i < 300 * 1024; ++i) cover += static_cast<char>(rng());
    const std::string frames = frame3("TIT2", std::string("\0Old title", 10)) +
                               frame3("TPE1", std::string("\0Artist", 7)) +
                               frame3("COMM", std::string("\0eng\0A comment", 14)) + frame3("APIC", cover);
    r.original = tag(3, 0, frames + std::string(16 * 1024, '\0')) + sound + v1block("Old title", "Artist", "", "", "", 1, 255);
    const QString scratch = put("real size.mp3", r.original);
    {
      MP3 m;
      EXPECT_TRUE(MP3::Usable(m.ExploreMP3(scratch), m));
      addTitle(m, "A much longer title than the old one");
      m.ID3V1_Title("New title");
      EXPECT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
      r.saved = slurp(scratch);
    }
    testsupport::writeFile(scratch, QByteArray::fromStdString(r.original));
    {
      MP3 m;
      EXPECT_TRUE(MP3::Usable(m.ExploreMP3(scratch), m));
      setArtist(m, "A new artist");
      EXPECT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
      r.newArtist = slurp(scratch);
    }
    return r;
  }();
  return made;
}

// The undo record a save of `realFile` through `file` writes, left as a
// kill in the middle of the writes leaves it: every other page of the file
// new. The record's path.
QString tornThrough(const QString& file) {
  const RealFile& r = realFile();
  const auto len = static_cast<int64_t>(r.original.size());
  size_t first = 0, last = static_cast<size_t>(len) - 129;
  while (r.original[first] == r.saved[first]) ++first;
  while (r.original[last] == r.saved[last]) --last;
  platform::files::UndoRegion tag2, tag1;
  tag2.offset = static_cast<int64_t>(first);
  tag2.old = std::string_view(r.original).substr(first, last - first + 1);
  tag2.now = std::string_view(r.saved).substr(first, last - first + 1);
  tag1.offset = len - 128;
  tag1.old = std::string_view(r.original).substr(static_cast<size_t>(len - 128));
  tag1.now = std::string_view(r.saved).substr(static_cast<size_t>(len - 128));
  const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  platform::files::UndoRecord record;
  EXPECT_EQ(record.Write(QFile::encodeName(QFileInfo(file).path()), QFile::encodeName(QFileInfo(file).fileName()), fd,
                         len, len, {tag2, tag1}),
            0);
  const QString path = QFile::decodeName(record.Path());
  record.Leave();
  const std::string torn = pagesMixed(r.original, r.saved, [](size_t k) { return k % 2 == 0; });
  EXPECT_EQ(::pwrite(fd, torn.data(), torn.size(), 0), static_cast<ssize_t>(torn.size()));
  ::close(fd);
  return path;
}

// Gives a record of one file the device number `dev`, proven anew.
void setRecordDevice(const QString& record, uint64_t dev) {
  const std::string r = slurp(record);
  ASSERT_EQ(r.substr(0, 8), "ORVUNDO6");
  ASSERT_EQ(r[24], 0);
  std::string entry = r.substr(64, r.size() - 64 - 32);
  const uint32_t n = static_cast<uint8_t>(entry[48]) | static_cast<uint8_t>(entry[49]) << 8;
  const uint64_t ino = undobytes::u64(entry, 24);
  entry = undobytes::renamed(entry, entry.substr(52, n), dev, ino);
  undobytes::Wrapped w;
  w.key = undobytes::userKey();
  testsupport::writeFile(record, QByteArray::fromStdString(undobytes::record({entry}, {}, w)));
}

bool marked(const QString& file) {
  return ::getxattr(QFile::encodeName(file).constData(), "user.orvelle.undo", nullptr, 0) >= 0;
}

// What mutagen reads of each file: every frame (bodies by their sha256), the
// audio by its sha256, the ID3v1 block; or why it cannot.
const char* const kWhatMutagenReads = R"(
import hashlib, json, sys
from mutagen.id3 import ID3
for p in sys.argv[1:]:
    data = open(p, 'rb').read()
    v1 = data[-128:] if data[-128:-125] == b'TAG' else b''
    try:
        t = ID3(p, translate=False, load_v1=False)
    except Exception as e:
        print('unreadable: %s' % e)
        continue
    frames = sorted(f.HashKey + '=' + (hashlib.sha256(f.data).hexdigest() if hasattr(f, 'data') else repr(f.text))
                    for f in t.values())
    audio = hashlib.sha256(data[t.size:len(data) - len(v1)]).hexdigest()
    print(json.dumps([frames, audio, v1.hex()]))
)";

}  // namespace

// A save killed in the middle of its writes leaves its file torn (every
// other page new) and its undo record beside the name it saved through.
// The record is found and finished from wherever the file is reached: a
// look or a save through its other name, in another folder (the record is
// found by the mark on the file); a look at its folder after the file was
// renamed there (by its inode); a look at a file system that came back under
// another device number (by inode, name and pages). A save that cannot
// finish it (held by a live process, or a record with a second name, which
// is not ours alone to finish) refuses and says why, and leaves the file as
// it is. A record that goes takes the file's mark along. Every file is read
// back in mutagen: whole as it was, or whole with the save's change.
TEST_F(Safety, AnUnfinishedRecordIsFoundFromAnyNameOfItsFile) {
  const RealFile& real = realFile();
  ASSERT_EQ(real.original.size(), real.saved.size()) << "the save was not in place";
  ASSERT_GT(pagesMixed(real.original, real.saved, [](size_t k) { return k % 2 == 0; }) != real.original, 0);
  enum Act { LookThroughFirst, SaveThroughFirst, LookHeldThenSave, SaveWhileHeld, LookAtFolder };
  enum After { Original, WithNewArtist, Torn };
  const struct {
    const char* name;
    bool besideSecond;  // the record lies beside the second name, else beside the first
    std::function<void(const QString& first, const QString& second, const QString& record)> make;
    Act act;
    After after;
    bool recordStays;
    const char* refusal;  // the save's cause; null: the save succeeds (or none is made)
  } cases[] = {
      {"a look through the other name", true, nullptr, LookThroughFirst, Original, false, nullptr},
      {"a save through the other name", true, nullptr, SaveThroughFirst, WithNewArtist, false, nullptr},
      {"held at the look, a save through the other name later", true, nullptr, LookHeldThenSave, Original, false,
       "changed on disk since it was read"},
      {"held by a live process at the save", true, nullptr, SaveWhileHeld, Torn, true, "file in use"},
      {"a record with a second name, a save through the other name", true,
       [](const QString&, const QString& second, const QString& record) {
         const QString copies = QFileInfo(second).path() + " copy";
         QDir().mkpath(copies);
         ASSERT_EQ(::link(QFile::encodeName(record).constData(),
                          QFile::encodeName(copies + "/" + QFileInfo(record).fileName()).constData()),
                   0);
       },
       SaveThroughFirst, Torn, true, "an interrupted save of this file cannot be finished"},
      {"renamed in its folder", false,
       [](const QString& first, const QString&, const QString&) {
         ASSERT_EQ(::rename(QFile::encodeName(first).constData(),
                            QFile::encodeName(QFileInfo(first).path() + "/a renamed.mp3").constData()),
                   0);
       },
       LookAtFolder, Original, false, nullptr},
      {"renamed, and another file took its name", false,
       [](const QString& first, const QString&, const QString&) {
         ASSERT_EQ(::rename(QFile::encodeName(first).constData(),
                            QFile::encodeName(QFileInfo(first).path() + "/a renamed.mp3").constData()),
                   0);
         testsupport::writeFile(first, QByteArray::fromStdString(realFile().saved));
       },
       LookAtFolder, Original, false, nullptr},
      {"its file system under another device number", false,
       [](const QString&, const QString&, const QString& record) {
         struct stat st {};
         ASSERT_EQ(::stat(QFile::encodeName(record).constData(), &st), 0);
         setRecordDevice(record, static_cast<uint64_t>(st.st_dev) + 77);
       },
       LookAtFolder, Original, false, nullptr},
  };
  const QString newRef = put("new artist.mp3", real.newArtist), oldRef = put("old.mp3", real.original);
  QStringList files, refs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString base = dir() + "/" + QString::fromLatin1(c.name);
    QDir().mkpath(base + "/first folder");
    QDir().mkpath(base + "/другая");
    QString first = base + "/first folder/a.mp3";
    const QString second = base + "/другая/b.mp3";
    testsupport::writeFile(first, QByteArray::fromStdString(real.original));
    ASSERT_EQ(::link(QFile::encodeName(first).constData(), QFile::encodeName(second).constData()), 0);
    const QString record = tornThrough(c.besideSecond ? second : first);
    const std::string torn = slurp(first);
    ASSERT_TRUE(torn != real.original && torn != real.saved);
    if (c.make) c.make(first, second, record);
    const std::string otherBefore = slurp(first);
    if (QFile::exists(base + "/first folder/a renamed.mp3")) first = base + "/first folder/a renamed.mp3";

    MP3 m;
    bool saved = true;
    const auto save = [&] {
      setArtist(m, "A new artist");
      saved = m.WriteTags(false, false);
    };
    switch (c.act) {
      case LookThroughFirst:
        m.ExploreMP3(first);
        EXPECT_EQ(m.V2Tag.Count(), 4);
        break;
      case SaveThroughFirst:
        m.ExploreMP3(first);
        save();
        break;
      case LookHeldThenSave: {
        {
          stalecopies::Holder holder(record);
          m.ExploreMP3(first);
        }
        save();
        break;
      }
      case SaveWhileHeld: {
        stalecopies::Holder holder(record);
        m.ExploreMP3(first);
        save();
        break;
      }
      case LookAtFolder:
        platform::files::removeStaleCopies(QFile::encodeName(QFileInfo(record).path()));
        break;
    }
    if (c.refusal) {
      EXPECT_FALSE(saved);
      EXPECT_EQ(m.LastError().toStdString(), c.refusal);
    } else {
      EXPECT_TRUE(saved) << m.LastError().toStdString();
    }
    const std::string now = slurp(first);
    EXPECT_TRUE(now == (c.after == Original ? real.original : c.after == Torn ? torn : now)) << "the file";
    EXPECT_TRUE(slurp(second) == now) << "one file under both names";
    EXPECT_EQ(QFile::exists(record), c.recordStays);
    EXPECT_EQ(marked(first), c.recordStays) << "the mark goes with its record, and only then";
    if (QFileInfo(first).fileName() != "a.mp3" && !otherBefore.empty())
      EXPECT_TRUE(slurp(base + "/first folder/a.mp3") == otherBefore) << "the file that took the name";
    if (c.after != Torn) {
      files << first;
      refs << (c.after == Original ? oldRef : newRef);
    }
  }
  // Whole in mutagen: every frame, the cover and the audio as they were, or
  // with the new artist.
  const QStringList read = QString::fromStdString(py(kWhatMutagenReads, refs + files)).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(read.size(), 2 * files.size());
  for (int i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].toStdString());
    EXPECT_FALSE(read[i].startsWith("unreadable")) << read[i].toStdString();
    EXPECT_EQ(read[files.size() + i].toStdString(), read[i].toStdString());
  }
}

// A listing asks each file for its mark once, at the look at its folder:
// a file that got a mark after that look (its save through another name
// killed meanwhile) is still put right when it is read, and a neighbour
// read after that look is read as it is.
TEST_F(Safety, AFileMarkedAfterTheLookAtItsFolderIsPutRightWhenRead) {
  const RealFile& real = realFile();
  const QString base = dir() + "/marked after the look";
  QDir().mkpath(base + "/album");
  QDir().mkpath(base + "/другая");
  const QString first = base + "/album/a.mp3", neighbour = base + "/album/c.mp3", second = base + "/другая/b.mp3";
  testsupport::writeFile(first, QByteArray::fromStdString(real.original));
  testsupport::writeFile(neighbour, QByteArray::fromStdString(real.saved));
  ASSERT_EQ(::link(QFile::encodeName(first).constData(), QFile::encodeName(second).constData()), 0);
  MP3 look;
  look.ExploreMP3(neighbour);  // the look at the album reads every mark there: none
  const QString record = tornThrough(second);
  ASSERT_TRUE(marked(first));
  MP3 m;
  m.ExploreMP3(first);
  EXPECT_EQ(m.V2Tag.Count(), 4);
  EXPECT_TRUE(slurp(first) == real.original) << "the torn file put back";
  EXPECT_FALSE(QFile::exists(record));
  EXPECT_FALSE(marked(first));
  MP3 again;
  again.ExploreMP3(neighbour);
  EXPECT_TRUE(slurp(neighbour) == real.saved);
  EXPECT_GT(again.V2Tag.Count(), 0);
}

// A copy keeps the extended attributes of the file it replaces, but not the
// mark of an undo record: the copy is no file that record is of.
TEST_F(Safety, ACopyDoesNotCarryTheMarkOfARecord) {
  const QString from = put("from.mp3", "abc"), to = put("to.mp3", "");
  const QByteArray f = QFile::encodeName(from);
  if (::setxattr(f.constData(), "user.note", "kept", 4, 0) != 0) GTEST_SKIP() << "no user attributes here";
  ASSERT_EQ(::setxattr(f.constData(), "user.orvelle.undo", "ORVM", 4, 0), 0);
  const int in = ::open(f.constData(), O_RDONLY | O_CLOEXEC), out = ::open(QFile::encodeName(to).constData(), O_RDWR | O_CLOEXEC);
  struct stat st {};
  ASSERT_EQ(::fstat(in, &st), 0);
  platform::files::keepAttributes(in, st, out);
  ::close(in);
  ::close(out);
  char v[16] = {};
  EXPECT_EQ(::getxattr(QFile::encodeName(to).constData(), "user.note", v, sizeof v), 4);
  EXPECT_LT(::getxattr(QFile::encodeName(to).constData(), "user.orvelle.undo", v, sizeof v), 0);
}

// On a file system that keeps no user attributes (ramfs), a file cannot
// carry the mark that lets its other names find an undo record: a save that
// needs a record goes through a copy for a file of several names (the other
// name keeps the file as it was, whole), and stays in place for a file of
// one name, whose record the look at its folder finds. Both read back in
// mutagen with the new title. Skipped where mounting is not allowed.
TEST_F(Safety, WithoutMarksAFileOfSeveralNamesIsSavedThroughACopy) {
  const QString mnt = dir() + "/no attributes";
  QDir().mkpath(mnt);
  if (::mount("ramfs", QFile::encodeName(mnt).constData(), "ramfs", 0, nullptr) != 0)
    GTEST_SKIP() << "cannot mount a file system here (" << std::strerror(errno) << ")";
  struct Unmount {
    QString at;
    ~Unmount() { ::umount2(QFile::encodeName(at).constData(), MNT_DETACH); }
  } unmount{mnt};
  const RealFile& real = realFile();
  for (const bool linked : {true, false}) {
    SCOPED_TRACE(linked ? "two names" : "one name");
    const QString file = mnt + (linked ? "/linked.mp3" : "/single.mp3"), other = mnt + "/other name.mp3";
    testsupport::writeFile(file, QByteArray::fromStdString(real.original));
    if (linked) ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(other).constData()), 0);
    struct stat before {}, after {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &before), 0);
    MP3 m;
    ASSERT_TRUE(MP3::Usable(m.ExploreMP3(file), m));
    addTitle(m, "A much longer title than the old one");
    m.ID3V1_Title("New title");
    ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &after), 0);
    EXPECT_EQ(before.st_ino == after.st_ino, !linked) << "in place only for a file of one name";
    if (linked) EXPECT_TRUE(slurp(other) == real.original) << "the other name keeps the file as it was";
    const QString ref = put(linked ? "saved ref linked.mp3" : "saved ref single.mp3", real.saved);
    const QStringList read =
        QString::fromStdString(py(kWhatMutagenReads, {ref, file})).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(read.size(), 2);
    EXPECT_FALSE(read[1].startsWith("unreadable")) << read[1].toStdString();
    // The copy lays the tag out anew; what it holds is the same.
    EXPECT_EQ(read[1].toStdString(), read[0].toStdString());
    EXPECT_TRUE(QDir(mnt).entryList({".orvelle-*"}, QDir::Files | QDir::Hidden).isEmpty());
  }
}

namespace {

// What mutagen reads of each file: the ID3v2 title, the picture's sha256,
// the ID3v1 title ("-" without a block) and the audio's sha256.
const char* const kReadBack = R"(
import hashlib, sys
from mutagen.id3 import ID3
for p in sys.argv[1:]:
    data = open(p, 'rb').read()
    t = ID3(p, translate=False, load_v1=False)
    v1 = data[-128:] if data[-128:-125] == b'TAG' else None
    end = len(data) - (128 if v1 else 0)
    print('|'.join([str(t.get('TIT2')), hashlib.sha256(t.getall('APIC')[0].data).hexdigest(),
                    v1[3:33].rstrip(b'\0').decode('latin1') if v1 else '-', hashlib.sha256(data[t.size:end]).hexdigest()]))
)";

// Runs `saves` in a child process, as one run of saves whose undo records
// are grouped, and kills it (SIGKILL) where they return: what a kill leaves.
// `saves` returns false when a save failed (the child then exits instead).
void runKilled(const std::function<bool()>& saves) {
  std::cout.flush();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    bool ok = false;
    {
      SaveBatch batch(true);
      ok = saves();
      if (ok) ::raise(SIGKILL);
    }
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "a save of the run failed";
}

// Reads `path` as the mass update does, lets `edit` change it and saves it;
// with `killAtWrite` the save stops (the process killed) once its undo
// record is on the disk, before its first write into the file.
bool saveOf(const QString& path, const std::function<void(MP3&)>& edit, bool killAtWrite) {
  MP3 m;
  if (!MP3::Usable(m.ExploreMP3(path, kExploreKeepOpen | kExploreTagsOnly), m)) return false;
  edit(m);
  if (!m.WriteTags(false, false)) return false;
  if (!m.SavePending()) return !killAtWrite;
  MP3::FlushPendingRecords({&m});
  if (killAtWrite) ::raise(SIGKILL);
  return m.FinishSave();
}

}  // namespace

// Records left by runs killed on real-size files (3 MB of audio, a 300 KB
// picture after the title, 1 KB of padding), each file with a second name
// in another folder, and what another program did before the next look:
// - killed at its first write into the file, after its record reached the
//   disk, nothing else done: the file keeps its old bytes, the record goes;
// - the same, then another program appended its ID3v1 block (the save was
//   to add one): the block stays, the file is left as it is;
// - the same for a save that was to cut the ID3v1 block off, which another
//   program rewrote meanwhile: its block stays;
// - a run that saved the file (a longer title, an ID3v1 title) and then
//   again (the ID3v1 title back, within one page), killed after both: the
//   file keeps what the later save wrote.
// After one look by another run of the program, mutagen reads the expected
// tags under both names, which still are one file, and no record is left.
TEST_F(Safety, RecordsOfKilledRunsUndoOnlyTheirOwnBytes) {
  std::mt19937 rng(4242);
  std::string picture = std::string("\0image/jpeg\0\3Front\0", 19);
  for (int i = 0; i < 300 * 1024; ++i) picture += static_cast<char>(rng());
  std::string audio3;
  while (audio3.size() < (size_t(3) << 20)) audio3 += audio();
  const std::string head = frame4("TIT2", std::string("\0Old title", 10)) + frame4("APIC", picture);
  const std::string v1old = v1block("Old v1", "Artist", "", "", "", 1, 255);
  const std::string longer = "A longer title than the old one";
  const auto longerTitle = [&](MP3& m) { addTitle(m, longer); };
  const std::string pictureSha = sha(picture.substr(19)).toStdString(), audioSha = sha(audio3).toStdString();
  const auto read = [&](const std::string& title, const std::string& v1) {
    return title + "|" + pictureSha + "|" + v1 + "|" + audioSha;
  };
  const QString id3v2Tool = QStringLiteral("id3v2");
  const struct {
    const char* name;
    bool v1;  // the file has an ID3v1 block before the run
    std::function<bool(const QString& file)> run;  // in the killed process
    std::function<void(const QString& file)> since;  // another program, after the kill
    std::string expected;  // what mutagen reads after the look
  } cases[] = {
      {"killed at its first write", false,
       [&](const QString& f) {
         return saveOf(f, [&](MP3& m) { longerTitle(m); m.ID3V1_Present(true); m.ID3V1_Title("New"); }, true);
       },
       nullptr, read("Old title", "-")},
      {"bytes appended after the kill", false,
       [&](const QString& f) {
         return saveOf(f, [&](MP3& m) { longerTitle(m); m.ID3V1_Present(true); m.ID3V1_Title("New"); }, true);
       },
       [&](const QString& f) { EXPECT_EQ(tool(id3v2Tool, {"-1", "-t", "Written by id3v2", f}), 0); },
       read("Old title", "Written by id3v2")},
      {"an ID3v1 block rewritten after the kill of a save that cuts it", true,
       [&](const QString& f) { return saveOf(f, [&](MP3& m) { longerTitle(m); m.RemoveID3V1(); }, true); },
       [&](const QString& f) { EXPECT_EQ(tool(id3v2Tool, {"-1", "-t", "Written by id3v2", f}), 0); },
       read("Old title", "Written by id3v2")},
      {"a later write of the same run", true,
       [&](const QString& f) {
         return saveOf(f, [&](MP3& m) { longerTitle(m); m.ID3V1_Title("New"); }, false) &&
                saveOf(f, [&](MP3& m) { m.ID3V1_Title("Old v1"); }, false);
       },
       nullptr, read(longer, "Old v1")},
      {"a later write of the same run, the earlier record shared with another file", true,
       [&](const QString& f) {
         // g.mp3 beside it, saved in the same group: its entry stays, in a
         // record of its own, until the run's end.
         const QString g = QFileInfo(f).path() + "/g.mp3";
         if (!QFile::copy(f, g)) return false;
         MP3 mf, mg;
         for (MP3* m : {&mf, &mg}) {
           if (!MP3::Usable(m->ExploreMP3(m == &mf ? f : g, kExploreKeepOpen | kExploreTagsOnly), *m)) return false;
           longerTitle(*m);
           m->ID3V1_Title("New");
           if (!m->WriteTags(false, false) || !m->SavePending()) return false;
         }
         MP3::FlushPendingRecords({&mf, &mg});
         if (!mf.FinishSave() || !mg.FinishSave()) return false;
         if (!saveOf(f, [&](MP3& m) { m.ID3V1_Title("Old v1"); }, false)) return false;
         // Only the other file's entry is left, in a record of one file.
         const QDir folder(QFileInfo(f).path());
         const QStringList records = folder.entryList({".orvelle-undo-*"}, QDir::Files | QDir::Hidden);
         if (records.size() != 1) return false;
         const QByteArray r = testsupport::readFile(folder.filePath(records[0]));
         return r.startsWith("ORVUNDO6") && r.size() > 32 && r[24] == 0 && r[28] == 1;
       },
       nullptr, read(longer, "Old v1")},
  };
  const QString base = dir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString folder = base + "/" + QString::fromLatin1(c.name), links = folder + " links";
    QDir().mkpath(folder);
    QDir().mkpath(links);
    const QString file = folder + "/f.mp3", second = links + "/f.mp3";
    const std::string original = tag(4, 0, head + std::string(1024, '\0')) + audio3 + (c.v1 ? v1old : std::string());
    testsupport::writeFile(file, QByteArray::fromStdString(original));
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(second).constData()), 0);
    runKilled([&] { return c.run(file); });
    if (c.since)
      EXPECT_FALSE(QDir(folder).entryList({".orvelle-undo-*"}, QDir::Files | QDir::Hidden).isEmpty())
          << "the kill left no record to look at";
    if (c.since) c.since(file);
    EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", {file}).exitCode, 0);
    EXPECT_TRUE(QDir(folder).entryList({".orvelle-*"}, QDir::Files | QDir::Hidden).isEmpty());
    struct stat a {}, b {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(second).constData(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino) << "still one file under both names";
    const QStringList lines = QString::fromStdString(py(kReadBack, {file, second})).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].toStdString(), c.expected);
    EXPECT_EQ(lines[1].toStdString(), c.expected);
    if (QFile::exists(folder + "/g.mp3"))
      EXPECT_EQ(py(kReadBack, {folder + "/g.mp3"}), read(longer, "New") + "\n") << "the other file of the group";
  }
}

// A file whose longer title moves a 20 KB picture within its padding: a
// save in place that writes an undo record.
std::string fileWithPicture(unsigned seed) {
  std::mt19937 rng(seed);
  std::string picture = std::string("\0image/jpeg\0\3Front\0", 19);
  for (int i = 0; i < 20000; ++i) picture += static_cast<char>(rng());
  return tag(4, 0, frame4("TIT2", std::string("\0Old title", 10)) + frame4("APIC", picture) + std::string(1024, '\0')) +
         audio();
}

// A run keeps the records of its finished saves until its end, each locked:
// another process's look at their folders meanwhile (tagdump) finishes none
// of them. They hold a descriptor each, so a run of many folders lets go of
// them early, after a sync of what they cover, well inside the process's
// limit of open files (lowered here). After the run every file holds its new
// title, read back in mutagen, and no record is left.
TEST_F(Safety, ARunKeepsItsRecordsLockedAndWithinTheLimitOfOpenFiles) {
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct Restore {
    struct rlimit lim;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &lim); }
  } restore{saved};
  struct rlimit low = saved;
  low.rlim_cur = 160;  // a tenth of it for the kept records: 10
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const auto openRecords = [] {
    int n = 0;
    for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::Files | QDir::System))
      if (fd.symLinkTarget().contains("/.orvelle-undo-")) ++n;
    return n;
  };
  const std::string original = fileWithPicture(77);
  const std::string title = "A longer title than the old one";
  const QString base = dir();
  QStringList files;
  for (int i = 0; i < 30; ++i) {
    const QString folder = base + QString("/folder %1").arg(i);
    QDir().mkpath(folder);
    files << folder + "/f.mp3";
    testsupport::writeFile(files.back(), QByteArray::fromStdString(original));
  }
  int mostOpen = 0;
  {
    SaveBatch batch(true);
    for (int i = 0; i < files.size(); ++i) {
      MP3 m;
      ASSERT_TRUE(MP3::Usable(m.ExploreMP3(files[i], kExploreKeepOpen | kExploreTagsOnly), m));
      addTitle(m, title);
      ASSERT_TRUE(m.WriteTags(false, false));
      ASSERT_TRUE(m.SavePending()) << "the save was to wait for its group's record";
      MP3::FlushPendingRecords({&m});
      ASSERT_TRUE(m.FinishSave());
      mostOpen = std::max(mostOpen, openRecords());
      if (i == 3) {
        // Another process looks at the folders of the saves so far.
        EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", files.mid(0, 4)).exitCode, 0);
        for (int k = 0; k <= 3; ++k)
          EXPECT_EQ(QDir(QFileInfo(files[k]).path()).entryList({".orvelle-undo-*"}, QDir::Files | QDir::Hidden).size(), 1)
              << "another process finished a record the run keeps: " << files[k].toStdString();
      }
    }
    EXPECT_GT(mostOpen, 0) << "the kept records hold no descriptor";
    EXPECT_LE(mostOpen, 10) << "kept records beyond their share of the limit";
    EXPECT_TRUE(batch.End().Empty());
  }
  EXPECT_EQ(openRecords(), 0);
  const std::string read = py(kReadBack, files);
  for (const QString& f : files) EXPECT_TRUE(QDir(QFileInfo(f).path()).entryList({".orvelle-*"}, QDir::Files | QDir::Hidden).isEmpty());
  const QStringList lines = QString::fromStdString(read).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), files.size());
  for (const QString& l : lines) EXPECT_TRUE(l.startsWith(QString::fromStdString(title) + "|")) << l.toStdString();
}

// A group launched while the next fills: the records of the saves in flight
// reach the disk on a thread of their own, their files are written once
// they are there, before the files of the saves that came after them, and
// a save in flight holds its file. Dropped, saves in flight and waiting
// alike leave their files as they were. Read back in mutagen: every file
// has its new title, its picture and its audio; no record is left.
TEST_F(Safety, LaunchedGroupsWriteTheirFilesInOrderAfterTheirRecords) {
  const std::string original = fileWithPicture(91);
  const std::string title = "A longer title than the old one";
  const QString base = dir();
  QStringList files;
  for (int i = 0; i < 18; ++i) {
    const QString folder = base + QString("/album %1").arg(i / 6);
    QDir().mkpath(folder);
    files << folder + QString("/%1.mp3").arg(i);
    testsupport::writeFile(files.back(), QByteArray::fromStdString(original));
  }
  const std::string before = py(kReadBack, {files[0]});
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropped" : "finished");
    std::vector<std::unique_ptr<MP3>> saves;
    std::vector<int> told;
    int launched = 0;
    {
      SaveBatch batch(true);
      // Room for a few of these saves: a launch every few.
      SaveGroup<int> group(100 * 1024);
      const auto done = [&](int i, MP3& m, bool saved) {
        EXPECT_TRUE(saved) << i << ": " << m.LastError().toStdString();
        told.push_back(i);
      };
      for (int i = 0; i < files.size(); ++i) {
        saves.push_back(std::make_unique<MP3>());
        MP3& m = *saves.back();
        ASSERT_TRUE(MP3::Usable(m.ExploreMP3(files[i], kExploreKeepOpen | kExploreTagsOnly), m));
        addTitle(m, title);
        ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
        ASSERT_TRUE(m.SavePending()) << "the save was to wait for its group's record";
        group.Add(m, i);
        if (!group.Ready()) continue;
        group.Launch(done);
        ++launched;
        EXPECT_TRUE(group.Holds(FileIdOf(files[i]))) << "a save in flight let go of its file";
        EXPECT_FALSE(group.Empty());
      }
      if (drop) {
        group.Drop([&](int i) { told.push_back(i); });
      } else {
        group.Finish(done);
      }
      EXPECT_TRUE(group.Empty());
      EXPECT_TRUE(batch.End().Empty());
    }
    saves.clear();
    EXPECT_GE(launched, 3);
    if (drop) {
      // The files of the groups that landed before the drop are written.
      for (size_t k = 1; k < told.size(); ++k) EXPECT_LT(told[k - 1], told[k]) << "told out of order";
    } else {
      std::vector<int> all(files.size());
      std::iota(all.begin(), all.end(), 0);
      EXPECT_EQ(told, all) << "files written out of the order their saves came";
    }
    EXPECT_EQ(int(told.size()), int(files.size()));
    // The records of saves dropped after their flush stay for the next look,
    // which finds their files as they were and removes them and their marks.
    if (drop) EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", files).exitCode, 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(leftovers(base + QString("/album %1").arg(k)), 0);
    for (const QString& f : files) {
      char mark[512];
      EXPECT_LT(::getxattr(f.toLocal8Bit().constData(), "user.orvelle.undo", mark, sizeof mark), 0)
          << f.toStdString() << ": still marked";
    }
    const QStringList lines = QString::fromStdString(py(kReadBack, files)).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), files.size());
    const QStringList old = QString::fromStdString(before).split('|');
    for (const QString& l : lines) {
      const QStringList f = l.split('|');
      ASSERT_EQ(f.size(), 4) << l.toStdString();
      EXPECT_EQ(f[1], old[1]) << "the picture changed";
      EXPECT_EQ(f[3].trimmed(), old[3].trimmed()) << "the audio changed";
      if (!drop) EXPECT_EQ(f[0].toStdString(), title);
    }
    if (drop) {
      // Saves that never landed left their files byte for byte as they were.
      int untouched = 0;
      for (const QString& f : files) untouched += slurp(f) == original;
      EXPECT_GT(untouched, 0) << "nothing was in flight or waiting when the group was dropped";
    }
    for (const QString& f : files) testsupport::writeFile(f, QByteArray::fromStdString(original));
  }
}

namespace {

// Saves of `files` that need a record each (a longer title moves what
// follows it), made pending as one group, whose records are then flushed
// together; the saves are in `saves`, their group in `group`.
bool groupFlushed(const QStringList& files, std::vector<std::unique_ptr<MP3>>* saves, std::vector<MP3*>* group) {
  for (const QString& f : files) {
    saves->push_back(std::make_unique<MP3>());
    MP3& m = *saves->back();
    if (!MP3::Usable(m.ExploreMP3(f, kExploreKeepOpen | kExploreTagsOnly), m)) return false;
    addTitle(m, "A much longer title than the old one");
    m.ID3V1_Title("New title");
    if (!m.WriteTags(false, false) || !m.SavePending()) return false;
    group->push_back(&m);
  }
  MP3::FlushPendingRecords(*group);
  return true;
}

// A run saving `files` (each a copy of `realFile`) as one group, whose undo
// records reach the disk together, killed after `finished` of them were
// written and, with `tear`, the next one half-written (every other page
// new), as a kill in the middle of its writes leaves it.
void groupKilled(const QStringList& files, size_t finished, bool tear) {
  const RealFile& real = realFile();
  const std::string torn = pagesMixed(real.original, real.saved, [](size_t k) { return k % 2 == 0; });
  runKilled([&] {
    std::vector<std::unique_ptr<MP3>> saves;
    std::vector<MP3*> group;
    if (!groupFlushed(files, &saves, &group)) return false;
    for (size_t i = 0; i < finished; ++i)
      if (!group[i]->FinishSave()) return false;
    if (tear) {
      const int fd = ::open(QFile::encodeName(files[static_cast<int>(finished)]).constData(), O_WRONLY | O_CLOEXEC);
      if (fd < 0 || ::pwrite(fd, torn.data(), torn.size(), 0) != static_cast<ssize_t>(torn.size())) return false;
      ::close(fd);
    }
    return true;
  });
}

// The undo records anywhere below `base`.
QStringList recordsBelow(const QString& base) { return testsupport::hiddenFilesBelow(base, ".orvelle-undo-*"); }

}  // namespace

// A group of saves in two album folders of one artist: one undo record, in
// the artist's folder, naming each file with its folder.
// Killed after the record reached the disk (before any write, or with the
// first file written and the second half-written, or with both written
// before the run's end), one look finishes every entry, wherever it is made:
// at the record's folder, at the other file's folder, or at the folder of a
// third name of the second file (a hard link); also after the torn file was
// moved to another folder under another name (the record waits for it at
// the look at the first album, and the mark finds it from the new one and
// puts it right; found only under another name, its own gone, it may have
// been copied elsewhere first, so the record waits on), and after the first
// album's folder was renamed (looked at from the other album first, the
// record waits for the renamed one's look, which finishes it through its
// file's mark). Each file is then whole, old or new as
// mutagen reads it, audio and cover unchanged, still one file under its two
// names, with no mark left, and no record but the one that waits.
TEST_F(Safety, ARecordOfSeveralFoldersIsFinishedFromAnyOfThem) {
  const RealFile& real = realFile();
  const QString oldRef = put("shared old ref.mp3", real.original), newRef = put("shared new ref.mp3", real.saved);
  const QString albumA = "Artist/Album one", albumB = "Artist/Альбом два", links = "links", elsewhere = "Other artist";
  const struct {
    const char* name;
    size_t finished;
    bool tear;
    std::function<void(const QString& base)> since;  // after the kill
    QStringList looks;                               // folders, looked at one after the other
    QString a, b;                                    // where the files are then
    bool aSaved, bStaysAfterFirstLook;
    bool waits = false;  // b found only under another name: the record waits
  } cases[] = {
      {"killed after the record's flush, a look at the other folder", 0, false, nullptr, {albumB},
       albumA + "/a.mp3", albumB + "/b.mp3", false, false},
      {"killed while writing the second folder, a look at the record's folder", 1, true, nullptr, {albumA},
       albumA + "/a.mp3", albumB + "/b.mp3", true, false},
      {"killed while writing the second folder, a look at that folder", 1, true, nullptr, {albumB},
       albumA + "/a.mp3", albumB + "/b.mp3", true, false},
      {"killed while writing the second folder, a look at a third name", 1, true, nullptr, {links},
       albumA + "/a.mp3", albumB + "/b.mp3", true, false},
      {"killed before the run's end, a look at a third name", 2, false, nullptr, {links},
       albumA + "/a.mp3", albumB + "/b.mp3", true, false},
      {"the torn file moved to another folder, the first album looked at first", 1, true,
       [&](const QString& base) {
         ASSERT_EQ(::rename(QFile::encodeName(base + "/" + albumB + "/b.mp3").constData(),
                            QFile::encodeName(base + "/" + elsewhere + "/b moved.mp3").constData()),
                   0);
       },
       {albumA, elsewhere}, albumA + "/a.mp3", elsewhere + "/b moved.mp3", true, true, true},
      {"the torn file moved to another folder, looked at there", 1, true,
       [&](const QString& base) {
         ASSERT_EQ(::rename(QFile::encodeName(base + "/" + albumB + "/b.mp3").constData(),
                            QFile::encodeName(base + "/" + elsewhere + "/b moved.mp3").constData()),
                   0);
       },
       {elsewhere}, albumA + "/a.mp3", elsewhere + "/b moved.mp3", true, false, true},
      {"the first album renamed", 1, true,
       [&](const QString& base) {
         ASSERT_EQ(::rename(QFile::encodeName(base + "/" + albumA).constData(),
                            QFile::encodeName(base + "/" + albumA + " (2019)").constData()),
                   0);
       },
       {albumA + " (2019)"}, albumA + " (2019)/a.mp3", albumB + "/b.mp3", true, false},
      {"the first album renamed, the other album looked at first", 1, true,
       [&](const QString& base) {
         ASSERT_EQ(::rename(QFile::encodeName(base + "/" + albumA).constData(),
                            QFile::encodeName(base + "/" + albumA + " (2019)").constData()),
                   0);
       },
       {albumB, albumA + " (2019)"}, albumA + " (2019)/a.mp3", albumB + "/b.mp3", true, true},
  };
  QStringList files, refs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString base = dir() + "/shared " + QString::fromLatin1(c.name);
    for (const QString& f : {albumA, albumB, links, elsewhere}) QDir().mkpath(base + "/" + f);
    const QString a = base + "/" + albumA + "/a.mp3", b = base + "/" + albumB + "/b.mp3", link = base + "/links/b.mp3";
    testsupport::writeFile(a, QByteArray::fromStdString(real.original));
    testsupport::writeFile(b, QByteArray::fromStdString(real.original));
    ASSERT_EQ(::link(QFile::encodeName(b).constData(), QFile::encodeName(link).constData()), 0);
    groupKilled({a, b}, c.finished, c.tear);
    const QStringList left = recordsBelow(base);
    ASSERT_EQ(left.size(), 1) << "one record for the group";
    EXPECT_EQ(QFileInfo(left[0]).path(), base + "/Artist") << "in the nearest folder of both";
    EXPECT_TRUE(testsupport::readFile(left[0]).startsWith("ORVUNDO6"));
    if (c.since) c.since(base);
    for (int i = 0; i < c.looks.size(); ++i) {
      QStringList there;
      for (const QString& f : QDir(base + "/" + c.looks[i]).entryList({"*.mp3"}, QDir::Files))
        there << base + "/" + c.looks[i] + "/" + f;
      ASSERT_FALSE(there.isEmpty());
      EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", there).exitCode, 0);
      if (i == 0 && c.bStaysAfterFirstLook) {
        EXPECT_EQ(recordsBelow(base).size(), 1) << "the record waits for the file it did not find";
        EXPECT_TRUE(slurp(base + "/" + c.a) == (c.aSaved ? real.saved : real.original)) << "the file it found";
      }
    }
    const QString aNow = base + "/" + c.a, bNow = base + "/" + c.b;
    EXPECT_EQ(recordsBelow(base).size(), c.waits ? 1 : 0) << (c.waits ? "no record waits" : "a record left");
    EXPECT_FALSE(marked(aNow));
    EXPECT_FALSE(marked(bNow));
    EXPECT_TRUE(slurp(aNow) == (c.aSaved ? real.saved : real.original)) << "the first file";
    EXPECT_TRUE(slurp(bNow) == (c.finished == 2 ? real.saved : real.original)) << "the second file";
    struct stat sb {}, sl {};
    ASSERT_EQ(::stat(QFile::encodeName(bNow).constData(), &sb), 0);
    ASSERT_EQ(::stat(QFile::encodeName(link).constData(), &sl), 0);
    EXPECT_EQ(sb.st_ino, sl.st_ino) << "still one file under both names";
    files << aNow << link;
    refs << (c.aSaved ? newRef : oldRef) << (c.finished == 2 ? newRef : oldRef);
  }
  const QStringList read = QString::fromStdString(py(kWhatMutagenReads, refs + files)).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(read.size(), 2 * files.size());
  for (int i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].toStdString());
    EXPECT_FALSE(read[files.size() + i].startsWith("unreadable")) << read[files.size() + i].toStdString();
    EXPECT_EQ(read[files.size() + i].toStdString(), read[i].toStdString());
  }
}

// A record of several folders that waits for a file moved away never puts
// old bytes back over later bytes of another of its files: that file's entry
// was finished at the first look, its mark gone with it. Pages of the
// record's old and new bytes side by side there since (another save, made
// without a kill) stay as they are at every later look, the one at the
// moved file's new folder too (which puts that file right; found only under
// another name, it may have been copied elsewhere first: the record waits
// on).
TEST_F(Safety, ARecordWaitingForAMovedFileLeavesItsOtherFilesAlone) {
  const RealFile& real = realFile();
  // Moved out of the folder that holds the group's record (the nearest of
  // both albums), where no walk below the record finds it.
  const QString top = dir(), base = top + "/waiting", a = base + "/Album one/a.mp3", b = base + "/Album two/b.mp3",
                moved = top + "/waiting elsewhere/b moved.mp3";
  for (const char* f : {"Album one", "Album two"}) QDir().mkpath(base + "/" + f);
  QDir().mkpath(top + "/waiting elsewhere");
  testsupport::writeFile(a, QByteArray::fromStdString(real.original));
  testsupport::writeFile(b, QByteArray::fromStdString(real.original));
  groupKilled({a, b}, 1, true);
  ASSERT_EQ(::rename(QFile::encodeName(b).constData(), QFile::encodeName(moved).constData()), 0);
  EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", {a}).exitCode, 0);
  ASSERT_EQ(recordsBelow(base).size(), 1) << "the record waits for the file moved away";
  ASSERT_TRUE(slurp(a) == real.saved);
  EXPECT_FALSE(marked(a));
  const std::string later = pagesMixed(real.original, real.saved, [](size_t k) { return k % 2 == 1; });
  {
    const int fd = ::open(QFile::encodeName(a).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, later.data(), later.size()), static_cast<ssize_t>(later.size()));
    ::close(fd);
  }
  EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", {a}).exitCode, 0);
  EXPECT_TRUE(slurp(a) == later) << "a later look at the record's folder";
  EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", {moved}).exitCode, 0);
  EXPECT_TRUE(slurp(a) == later) << "the look that finishes the record";
  EXPECT_TRUE(slurp(moved) == real.original);
  EXPECT_EQ(recordsBelow(base).size(), 1);
  EXPECT_FALSE(marked(moved));
  EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", {a, moved}).exitCode, 0);
  EXPECT_TRUE(slurp(a) == later) << "a look while the record waits";
  EXPECT_TRUE(slurp(moved) == real.original);
}

// A group's record above its albums, a file of it torn by the kill, which
// the look at the other album cannot find by name: its album renamed below
// the record, or moved away alone (its album still there) to a folder
// outside the record's. The record waits for it (no look walks the library
// for a file merely missing), and the look at its new folder puts it back
// through its mark. Nothing is left either way.
TEST_F(Safety, ARecordAboveItsAlbumsWaitsForAFileMovedBelowItOrAway) {
  const RealFile& real = realFile();
  struct Case {
    const char* name;
    const char* from;  // what is renamed after the kill, below the test's folder
    const char* to;
    const char* moved;  // where b is then
    bool waits;
  } cases[] = {
      {"its album renamed", "above/Album two", "above/Album two (live)", "above/Album two (live)/b.mp3", true},
      {"moved away alone", "above/Album two/b.mp3", "outside/b.mp3", "outside/b.mp3", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString base = dir() + "/" + c.name, a = base + "/above/Album one/a.mp3", b = base + "/above/Album two/b.mp3";
    for (const char* f : {"above/Album one", "above/Album two", "outside"}) QDir().mkpath(base + "/" + f);
    testsupport::writeFile(a, QByteArray::fromStdString(real.original));
    testsupport::writeFile(b, QByteArray::fromStdString(real.original));
    groupKilled({a, b}, 1, true);
    ASSERT_EQ(recordsBelow(base), QStringList{base + "/above/" + QFileInfo(recordsBelow(base).value(0)).fileName()})
        << "one record, above both albums";
    ASSERT_EQ(::rename(QFile::encodeName(base + "/" + c.from).constData(), QFile::encodeName(base + "/" + c.to).constData()),
              0);
    const QString moved = base + "/" + c.moved;
    EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", {a}).exitCode, 0);
    EXPECT_TRUE(slurp(a) == real.saved);
    EXPECT_FALSE(marked(a));
    EXPECT_EQ(recordsBelow(base).size(), c.waits ? 1 : 0);
    EXPECT_EQ(slurp(moved) == real.original, !c.waits) << "put back by the look at the other album";
    EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", {moved}).exitCode, 0);
    EXPECT_TRUE(slurp(moved) == real.original);
    EXPECT_FALSE(marked(moved));
    EXPECT_TRUE(recordsBelow(base).isEmpty());
  }
}

namespace {

// A group's record above two albums, of a.mp3 saved and b.mp3 torn by the
// kill (each still marked), below `base`: the record's path.
QString killedAboveTwoAlbums(const QString& base, QString* a, QString* b) {
  const RealFile& real = realFile();
  *a = base + "/Artist/Album one/a.mp3";
  *b = base + "/Artist/Album two/b.mp3";
  for (const char* f : {"Artist/Album one", "Artist/Album two"}) QDir().mkpath(base + "/" + f);
  testsupport::writeFile(*a, QByteArray::fromStdString(real.original));
  testsupport::writeFile(*b, QByteArray::fromStdString(real.original));
  groupKilled({*a, *b}, 1, true);
  const QStringList records = recordsBelow(base);
  return records.size() == 1 && QFileInfo(records[0]).path() == base + "/Artist" ? records[0] : QString();
}

std::string memoryOf(const QString& record) {
  char v[256];
  const ssize_t n = ::getxattr(QFile::encodeName(record).constData(), "user.orvelle.done", v, sizeof v);
  return n > 0 ? std::string(v, static_cast<size_t>(n)) : std::string();
}

}  // namespace

// A record that waits remembers the files it finished: the look from the
// first album, which cannot find the torn file (its album renamed below the
// record), leaves the record waiting with a memory of the first file on the
// record's own file (the same bytes the test makes from the user's key). A
// memory that claims the torn file done too is followed only where it is
// the record's own: one proven under another key, one whose proof fails,
// one bound to another inode or device (a copy of the record by cp -a takes
// the attribute along), or to another record's bytes, is no memory. The
// look from the first album then still leaves the record waiting, and the
// look at the renamed album puts the torn file back through its mark.
TEST_F(Safety, ARecordsMemoryIsFollowedOnlyWhereItIsTheRecordsOwn) {
  const RealFile& real = realFile();
  const QByteArray key = undobytes::userKey();
  ASSERT_FALSE(key.isEmpty());
  const std::vector<bool> both{true, true};
  using Made = std::function<std::string(const std::string& record, const struct stat& rs)>;
  const struct {
    const char* name;
    Made memory;
  } cases[] = {
      {"proven under another key",
       [&](const std::string& r, const struct stat& rs) {
         return undobytes::memory(r, rs.st_dev, rs.st_ino, both, QByteArray(32, 'k'));
       }},
      {"its proof damaged",
       [&](const std::string& r, const struct stat& rs) {
         std::string m = undobytes::memory(r, rs.st_dev, rs.st_ino, both, key);
         m.back() = static_cast<char>(m.back() ^ 1);
         return m;
       }},
      {"of another inode, as a copy of the record has it",
       [&](const std::string& r, const struct stat& rs) {
         return undobytes::memory(r, rs.st_dev, rs.st_ino + 1, both, key);
       }},
      {"of another device",
       [&](const std::string& r, const struct stat& rs) {
         return undobytes::memory(r, rs.st_dev + 1, rs.st_ino, both, key);
       }},
      {"of another record's bytes",
       [&](const std::string& r, const struct stat& rs) {
         std::string other = r;
         other.back() = static_cast<char>(other.back() ^ 1);
         return undobytes::memory(other, rs.st_dev, rs.st_ino, both, key);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString base = dir() + "/memory " + c.name;
    QString a, b;
    const QString record = killedAboveTwoAlbums(base, &a, &b);
    ASSERT_FALSE(record.isEmpty()) << "one record, above both albums";
    const QString renamed = base + "/Artist/Album two (live)", moved = renamed + "/b.mp3";
    ASSERT_EQ(::rename(QFile::encodeName(QFileInfo(b).path()).constData(), QFile::encodeName(renamed).constData()), 0);
    EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", {a}).exitCode, 0);
    ASSERT_EQ(recordsBelow(base), QStringList{record}) << "the record waits for the torn file";
    EXPECT_TRUE(slurp(a) == real.saved);
    EXPECT_FALSE(marked(a));
    const std::string bytes = slurp(record);
    struct stat rs {};
    ASSERT_EQ(::stat(QFile::encodeName(record).constData(), &rs), 0);
    EXPECT_EQ(memoryOf(record), undobytes::memory(bytes, rs.st_dev, rs.st_ino, {true, false}, key))
        << "the record's memory of the file it finished";
    const std::string forged = c.memory(bytes, rs);
    ASSERT_EQ(::setxattr(QFile::encodeName(record).constData(), "user.orvelle.done", forged.data(), forged.size(), 0), 0);
    EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", {a}).exitCode, 0);
    EXPECT_EQ(recordsBelow(base), QStringList{record}) << "the record followed a memory not its own";
    EXPECT_TRUE(marked(moved));
    EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", {moved}).exitCode, 0);
    EXPECT_TRUE(slurp(moved) == real.original) << "the torn file put back";
    EXPECT_FALSE(marked(moved));
    EXPECT_TRUE(recordsBelow(base).isEmpty());
  }
}

// A record walks below its folder once a day at most, and its memory says
// when it last did. The torn file's name taken by a copy renamed over it
// (its file may live on elsewhere: the record waits), the record's memory
// set to a walk at various times: the look from the first album walks where
// none is remembered, where the one remembered lies a day or more back, or
// a day or more ahead of the clock (a clock set back since); not where it
// lies within the day. Its memory then holds the time of the walk it made,
// or the one it had. A walk that finishes nothing is remembered all the
// same: with the other file remembered done and the last walk two days
// old, the look walks, its memory holds the walk's time, and a second look
// reads no folder below the record's (a third album only a walk reaches).
TEST_F(Safety, ARecordWalksBelowItsFolderOnceADayAtMost) {
  const QByteArray key = undobytes::userKey();
  ASSERT_FALSE(key.isEmpty());
  constexpr int64_t kDay = 24 * 3600;
  const int64_t now = std::time(nullptr);
  const struct {
    const char* name;
    int64_t walked;  // the walk remembered; 0: no memory
    bool walks;
    bool otherDone = false;  // the memory holds the first file done
  } cases[] = {
      {"no walk remembered", 0, true},
      {"a walk an hour ago", now - 3600, false},
      {"a walk two days ago", now - 2 * kDay, true},
      {"a walk an hour ahead of the clock", now + 3600, false},
      {"a walk two days ahead of the clock", now + 2 * kDay, true},
      {"a walk two days ago that finishes nothing", now - 2 * kDay, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString base = dir() + "/walks " + c.name;
    QString a, b;
    const QString record = killedAboveTwoAlbums(base, &a, &b);
    ASSERT_FALSE(record.isEmpty()) << "one record, above both albums";
    testsupport::writeFile(b + ".new", QByteArray("another file"));
    ASSERT_EQ(::rename(QFile::encodeName(b + ".new").constData(), QFile::encodeName(b).constData()), 0);
    const std::string bytes = slurp(record);
    struct stat rs {};
    ASSERT_EQ(::stat(QFile::encodeName(record).constData(), &rs), 0);
    const QString third = base + "/Artist/Album three";
    QDir().mkpath(third);
    if (c.otherDone) {
      // The first file finished by an earlier look: this one finishes nothing.
      ASSERT_EQ(::removexattr(QFile::encodeName(a).constData(), "user.orvelle.undo"), 0);
    }
    if (c.walked != 0) {
      const std::string m = undobytes::memory(bytes, rs.st_dev, rs.st_ino, {c.otherDone, false}, key, c.walked);
      ASSERT_EQ(::setxattr(QFile::encodeName(record).constData(), "user.orvelle.done", m.data(), m.size(), 0), 0);
    }
    EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", {a}).exitCode, 0);
    EXPECT_FALSE(marked(a));
    ASSERT_EQ(recordsBelow(base), QStringList{record}) << "the record waits for the file whose name was taken";
    const std::string memory = memoryOf(record);
    ASSERT_EQ(memory.size(), 4u + 4 + 1 + 8 + 32);
    int64_t walked = 0;
    for (int i = 0; i < 8; ++i) walked |= int64_t(static_cast<unsigned char>(memory[9 + i])) << (8 * i);
    if (c.walks) {
      EXPECT_GE(walked, now) << "no walk";
      EXPECT_LE(walked, int64_t(std::time(nullptr)));
    } else {
      EXPECT_EQ(walked, c.walked) << "walked again within the day";
    }
    EXPECT_EQ(memory, undobytes::memory(bytes, rs.st_dev, rs.st_ino, {true, false}, key, walked));
    if (!c.otherDone) continue;
    if (testsupport::run(QStringLiteral("strace"), {QStringLiteral("-V")}).exitCode != 0) {
      ADD_FAILURE() << "no strace";
      continue;
    }
    const QString log = base + "/second look.strace";
    EXPECT_EQ(testsupport::run(QStringLiteral("strace"),
                               {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), log,
                                QStringLiteral("-e"), QStringLiteral("trace=open,openat,openat2"),
                                testsupport::binDir() + "/tagdump", a})
                  .exitCode,
              0);
    const QList<QByteArray> calls = testsupport::straceCalls(log);
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const QByteArray& l) { return l.contains("Album one"); }))
        << "the trace shows the look's opens";
    EXPECT_FALSE(std::any_of(calls.begin(), calls.end(), [](const QByteArray& l) { return l.contains("Album three"); }))
        << "the second look walked below the record's folder";
    EXPECT_EQ(memoryOf(record), memory) << "the second look walked";
  }
}

// A file the record remembers finishing comes back torn, under its mark: a
// backup made after the kill (cp -a, the mark along) put back over it by
// cp -a, which writes into the same file. The record waits for another file
// (its album renamed below the record), its memory holding the first one
// done; the next look puts the file right all the same, whether it comes
// through the file's own mark or from the other album by the file's name.
TEST_F(Safety, ARememberedFileThatComesBackUnderItsMarkIsPutRightAgain) {
  const RealFile& real = realFile();
  const struct {
    const char* name;
    bool throughItsMark;
  } cases[] = {{"looked at through its mark", true}, {"looked at from the other album", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString base = dir() + "/comes back " + c.name;
    QString a, b;
    const QString record = killedAboveTwoAlbums(base, &a, &b);
    ASSERT_FALSE(record.isEmpty()) << "one record, above both albums";
    const QString backup = base + "/b backup.mp3";
    EXPECT_EQ(testsupport::run("cp", {"-a", b, backup}).exitCode, 0);
    ASSERT_TRUE(marked(backup));
    const QString renamed = base + "/Artist/Album one (2019)", movedA = renamed + "/a.mp3";
    ASSERT_EQ(::rename(QFile::encodeName(QFileInfo(a).path()).constData(), QFile::encodeName(renamed).constData()), 0);
    EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", {b}).exitCode, 0);
    ASSERT_EQ(recordsBelow(base), QStringList{record}) << "the record waits for the file of the renamed album";
    ASSERT_TRUE(slurp(b) == real.original);
    ASSERT_FALSE(marked(b));
    ASSERT_FALSE(memoryOf(record).empty()) << "the record remembers the file it finished";
    struct stat before {}, after {};
    ASSERT_EQ(::stat(QFile::encodeName(b).constData(), &before), 0);
    EXPECT_EQ(testsupport::run("cp", {"-a", backup, b}).exitCode, 0);
    ASSERT_EQ(::stat(QFile::encodeName(b).constData(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino) << "cp wrote into the file";
    ASSERT_TRUE(marked(b));
    ASSERT_FALSE(slurp(b) == real.original || slurp(b) == real.saved) << "the file is torn again";
    EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", {c.throughItsMark ? b : movedA}).exitCode, 0);
    EXPECT_TRUE(slurp(b) == real.original) << "the file the record remembered is put right again";
    EXPECT_FALSE(marked(b));
    EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", {movedA}).exitCode, 0);
    EXPECT_TRUE(slurp(movedA) == real.saved);
    EXPECT_FALSE(marked(movedA));
    EXPECT_TRUE(recordsBelow(base).isEmpty());
  }
}

// A group's record whose 30 days of waiting are over (the time written in
// it made 31 days old, its proofs made again under the user's key) while
// its torn file's album was renamed below it, and no look reached that
// album: before it goes, the look from the other album looks below the
// record's folder once, puts the torn file back and takes its mark away.
TEST_F(Safety, ARecordWhoseWaitIsOverLooksBelowItsFolderBeforeItGoes) {
  const RealFile& real = realFile();
  const QString base = dir() + "/wait over";
  QString a, b;
  const QString record = killedAboveTwoAlbums(base, &a, &b);
  ASSERT_FALSE(record.isEmpty()) << "one record, above both albums";
  const QString renamed = base + "/Artist/Album two (live)", moved = renamed + "/b.mp3";
  ASSERT_EQ(::rename(QFile::encodeName(QFileInfo(b).path()).constData(), QFile::encodeName(renamed).constData()), 0);
  {
    const QByteArray key = undobytes::userKey();
    std::string bytes = slurp(record);
    const int64_t written = std::time(nullptr) - 31 * 24 * 3600;
    for (int i = 0; i < 8; ++i) bytes[16 + i] = static_cast<char>((static_cast<uint64_t>(written) >> (8 * i)) & 0xFF);
    bytes.replace(32, 32, undobytes::hmac(bytes.substr(0, 32), key));
    bytes.replace(bytes.size() - 32, 32, undobytes::hmac(bytes.substr(0, bytes.size() - 32), key));
    testsupport::writeFile(record, QByteArray::fromStdString(bytes));
  }
  ASSERT_TRUE(marked(moved));
  EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", {a}).exitCode, 0);
  EXPECT_TRUE(slurp(a) == real.saved);
  EXPECT_TRUE(slurp(moved) == real.original) << "the torn file left torn as its record went";
  EXPECT_FALSE(marked(moved));
  EXPECT_TRUE(recordsBelow(base).isEmpty());
}

// A file of a group in another folder than the group's record that cannot
// carry the mark (its room for attributes full) would not be found from its
// own folder: its save writes and flushes a record of its own beside it
// first. Killed with that file half-written, the look at its folder alone
// puts it back; the look at the group's folder then finishes the rest, and
// nothing is left.
TEST_F(Safety, AFileOfAGroupThatCannotBeMarkedHasARecordBesideIt) {
  const RealFile& real = realFile();
  const QString base = dir() + "/unmarkable", a = base + "/Album one/a.mp3", b = base + "/Album two/b.mp3";
  QDir().mkpath(base + "/Album one");
  QDir().mkpath(base + "/Album two");
  testsupport::writeFile(a, QByteArray::fromStdString(real.original));
  testsupport::writeFile(b, QByteArray::fromStdString(real.original));
  // Fills the room the file system gives a file's attributes.
  const QByteArray bb = QFile::encodeName(b);
  std::string fill(4096, 'x');
  while (!fill.empty() && ::setxattr(bb.constData(), "user.fill", fill.data(), fill.size(), 0) != 0) fill.resize(fill.size() - 16);
  if (fill.empty()) GTEST_SKIP() << "no user attributes here";
  std::string probe(200, 'p');
  if (::setxattr(bb.constData(), "user.probe", probe.data(), probe.size(), 0) == 0)
    GTEST_SKIP() << "the room for attributes does not fill up here";
  // Both saved, then the second torn as a kill in the middle of its writes
  // leaves it: its records were on the disk before its first write.
  groupKilled({a, b}, 2, false);
  {
    const std::string torn = pagesMixed(real.original, real.saved, [](size_t k) { return k % 2 == 0; });
    const int fd = ::open(bb.constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, torn.data(), torn.size(), 0), static_cast<ssize_t>(torn.size()));
    ::close(fd);
  }
  const QStringList left = recordsBelow(base);
  ASSERT_EQ(left.size(), 2) << "the group's record, and the unmarked file's own";
  EXPECT_FALSE(marked(b));
  EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", {b}).exitCode, 0);
  EXPECT_TRUE(slurp(b) == real.original) << "put back from its own record";
  EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", {a}).exitCode, 0);
  EXPECT_TRUE(slurp(a) == real.saved);
  EXPECT_TRUE(slurp(b) == real.original);
  EXPECT_TRUE(recordsBelow(base).isEmpty());
  const QStringList read =
      QString::fromStdString(py(kWhatMutagenReads, {put("unmarkable new ref.mp3", real.saved),
                                                    put("unmarkable old ref.mp3", real.original), a, b}))
          .split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(read.size(), 4);
  EXPECT_EQ(read[2].toStdString(), read[0].toStdString());
  EXPECT_EQ(read[3].toStdString(), read[1].toStdString());
}

namespace {

// Two objects read one file through its two names (a hard link in another
// folder), the second before the first's save; the cover, 20 KB, is left in
// the file by both reads. Within one run of saves the first saves a longer
// title in place (its cover moves within the tag), then the second saves
// another: it finds the file changed by its own run, follows its cover to
// where the first save carried it, and writes its tag over the first's.
// Both names read the second title with the cover and audio as before in
// mutagen. Outside a run, or in runs of their own, the second save is
// refused as changed on disk, and the file holds the first save.
TEST_F(Safety, ASecondNameSavedLaterInTheSameRunFollowsTheFirstSave) {
  const std::string original = fileWithPicture(48);
  for (const int runs : {1, 0, 2}) {
    SCOPED_TRACE(runs == 1 ? "one run" : runs == 0 ? "no run" : "a run each");
    const QString base = dir();
    QDir().mkpath(base + "/album");
    QDir().mkpath(base + "/links");
    const QString a = base + "/album/song.mp3", b = base + "/links/song.mp3";
    testsupport::writeFile(a, QByteArray::fromStdString(original));
    ASSERT_EQ(::link(QFile::encodeName(a).constData(), QFile::encodeName(b).constData()), 0);
    const QStringList before = QString::fromStdString(py(kReadBack, {a})).trimmed().split('|');
    ASSERT_EQ(before.size(), 4);
    MP3 first, second;
    ASSERT_TRUE(MP3::Usable(first.ExploreMP3(a), first));
    ASSERT_TRUE(MP3::Usable(second.ExploreMP3(b), second));
    addTitle(first, "A longer title of the first name");
    addTitle(second, "A longer title still, of the second name");
    bool saved = false;
    {
      std::optional<SaveBatch> run;
      if (runs > 0) run.emplace();
      ASSERT_TRUE(first.WriteTags(false, false));
      if (runs == 2) {
        run.reset();
        run.emplace();
      }
      saved = second.WriteTags(false, false);
    }
    EXPECT_EQ(saved, runs == 1) << second.LastError().toStdString();
    if (!saved) {
      EXPECT_EQ(second.LastError(), QStringLiteral("changed on disk since it was read"));
    }
    const QStringList read = QString::fromStdString(py(kReadBack, {a, b})).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0], read[1]);
    const QStringList now = read[0].split('|');
    ASSERT_EQ(now.size(), 4);
    EXPECT_EQ(now[0], saved ? "A longer title still, of the second name" : "A longer title of the first name");
    EXPECT_EQ(now[1], before[1]) << "the cover changed";
    EXPECT_EQ(now[3], before[3]) << "the audio changed";
    EXPECT_EQ(leftovers(base + "/album"), 0);
    EXPECT_EQ(leftovers(base + "/links"), 0);
  }
}

}  // namespace

namespace {

// Every file below `folder` (hidden ones too): its bytes and its mark, by
// its path from there.
std::map<QString, std::pair<QByteArray, QByteArray>> filesAndMarks(const QString& folder) {
  std::map<QString, std::pair<QByteArray, QByteArray>> all;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    char v[9000];
    const ssize_t n = ::lgetxattr(QFile::encodeName(path).constData(), "user.orvelle.undo", v, sizeof v);
    // The bytes by their hash: a crafted record may be hundreds of MiB of holes.
    QFile f(path);
    QCryptographicHash bytes(QCryptographicHash::Sha256);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly) && bytes.addData(&f)) << path.toStdString();
    all[path.mid(folder.size())] = {bytes.result(), n > 0 ? QByteArray(v, int(n)) : QByteArray()};
  }
  return all;
}

// The entry of a save of the file at `path` that would write ten bytes at
// its start and make it a byte longer, killed half way: the file as it is
// holds its new bytes in that page but not its new length, so a look that
// followed a record of it would write "XXXXXXXXXX" over its first bytes.
std::string entryFor(const QString& path, const std::string& name) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path.toStdString();
  const std::string now = slurp(path);
  platform::files::UndoRegion region;
  region.offset = 0;
  const std::string old(10, 'X');
  region.old = old;
  region.now = std::string_view(now).substr(0, 10);
  std::string entry;
  EXPECT_EQ(platform::files::UndoRecord::Prepare(QByteArray::fromStdString(name), fd, int64_t(now.size()),
                                                 int64_t(now.size()) + 1, {region}, &entry),
            0);
  ::close(fd);
  return entry;
}

// The bytes this process read so far (rchar: whatever read and pread
// returned, holes of a sparse file too).
int64_t bytesReadByThisProcess() {
  const QByteArray io = testsupport::readFile(QStringLiteral("/proc/self/io"));
  const qsizetype at = io.indexOf("rchar:");
  EXPECT_GE(at, 0) << "no /proc/self/io";
  return at < 0 ? 0 : io.mid(at + 6, io.indexOf('\n', at) - at - 6).trimmed().toLongLong();
}

}  // namespace

// The most bytes a record a save group writes holds (8 MiB of tags, then
// one tag of up to 256 MiB with its page sums).
constexpr off_t kMostRecordSize = (off_t(8) << 20) + (off_t(256) << 20) + (off_t(2) << 20);

// Files named like the program's own that it did not write: an archive
// extracted into the library or the home folder, a stick someone hands
// over, records and marks of an earlier build or another user's Orvelle,
// records of a shape no save writes. Each is put together from the format;
// a look (tagdump of a file there, the look at a folder, the look through a
// mark) changes no byte, no name and no mark of any file, the crafted one
// included.
TEST_F(Safety, WhatThisUsersOrvelleDidNotWriteIsNeverFollowed) {
  const QByteArray mine = undobytes::userKey(), theirs(32, '\x5A');
  ASSERT_EQ(mine.size(), 32);
  using undobytes::Format;
  using undobytes::Wrapped;
  // The folder of a row: Music/Album/01.mp3 and a home folder with
  // .bashrc above it (home/Music/Album/01.mp3).
  struct Row {
    const char* name;
    // Writes the crafted file(s) below `base`; returns the file to look at.
    std::function<QString(const QString& base)> make;
    enum Look { Tagdump, Folder, FolderWithoutLastingInodes, Mark } look;
    // The fixture's own check: the same, proven and of the right shape,
    // is followed, and puts the track's old bytes back.
    bool followed = false;
    // The most bytes a look at the folder (in this process, before the
    // row's look) reads; -1: not counted.
    int64_t mostRead = -1;
  };
  const auto album = [](const QString& base) { return base + "/home/Music/Album"; };
  const auto track = [&](const QString& base) { return album(base) + "/01.mp3"; };
  const auto stat = [](const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return st;
  };
  // A record of the track beside it, in `format`.
  const auto beside = [&](Wrapped w) {
    return [=](const QString& base) {
      const QString t = track(base);
      const std::string folder = QFile::encodeName(album(base)).toStdString();
      testsupport::writeFile(album(base) + "/.orvelle-undo-abc123",
                             QByteArray::fromStdString(undobytes::record({entryFor(t, "01.mp3")}, {folder}, w)));
      return t;
    };
  };
  // A record proven by this user's key in Elsewhere, of the track (which
  // carries its mark, proven as `key`, naming it by `relative` and
  // `absolute`, "%" standing for the test's folder).
  const auto marked = [&](QByteArray key, std::string relative, std::string absolute) {
    return [=](const QString& base) {
      const QString t = track(base), other = base + "/Elsewhere";
      QDir().mkpath(other);
      Wrapped w;
      w.names = 1;
      w.key = mine;
      const QString record = other + "/.orvelle-undo-def456";
      testsupport::writeFile(record, QByteArray::fromStdString(undobytes::record(
                                         {entryFor(t, "01.mp3")}, {QFile::encodeName(album(base)).toStdString()}, w)));
      const std::string b = QFile::encodeName(base).toStdString();
      std::string rel = relative, abs = absolute;
      for (std::string* s : {&rel, &abs})
        for (size_t at; (at = s->find('%')) != std::string::npos;) s->replace(at, 1, b);
      const std::string v = undobytes::mark(uint64_t(stat(record).st_ino), rel, abs, key);
      EXPECT_EQ(::setxattr(QFile::encodeName(t).constData(), "user.orvelle.undo", v.data(), v.size(), 0), 0);
      return t;
    };
  };
  Wrapped wrongKey, noProof, v2, v3, v4, v5, proven;
  wrongKey.key = theirs;
  proven.key = mine;
  v2.format = Format::V2;
  v3.format = Format::V3;
  v4.format = Format::V4;
  v5.format = Format::V5;
  const Row rows[] = {
      {"a record proven by this user's key", beside(proven), Row::Tagdump, true},
      {"a record proven by another user's key", beside(wrongKey), Row::Tagdump},
      {"a record without proof", beside(noProof), Row::Tagdump},
      {"an earlier format: one file (ORVUNDO2)", beside(v2), Row::Tagdump},
      {"an earlier format: a group (ORVUNDO3)", beside(v3), Row::Tagdump},
      {"an earlier format: a group naming folders (ORVUNDO4)", beside(v4), Row::Tagdump},
      {"an earlier format: a group above its folders (ORVUNDO5)", beside(v5), Row::Tagdump},
      {"an earlier format in the home folder naming .bashrc by its inode",
       [&](const QString& base) {
         const QString bashrc = base + "/home/.bashrc";
         testsupport::writeFile(bashrc, QByteArray("# ~/.bashrc: executed by bash(1) for non-login shells.\n").repeated(8));
         const std::string e = entryFor(bashrc, ".bashrc");
         std::vector<std::string> entries;
         for (int d = -2; d <= 2; ++d) entries.push_back(undobytes::renamed(e, ".bashrc", 0, uint64_t(stat(bashrc).st_ino + d)));
         testsupport::writeFile(base + "/home/.orvelle-undo-abc123",
                                QByteArray::fromStdString(undobytes::record(entries, {}, v3)));
         return track(base);
       },
       Row::Tagdump},
      {"an earlier format on a stick naming a track by its name alone",
       [&](const QString& base) {
         const std::string e = undobytes::renamed(entryFor(track(base), "01.mp3"), "01.mp3", 0, 1);
         testsupport::writeFile(album(base) + "/.orvelle-undo-abc123",
                                QByteArray::fromStdString(undobytes::record({e}, {}, v3)));
         return track(base);
       },
       Row::FolderWithoutLastingInodes},
      {"a proven record naming a made name",
       [&](const QString& base) {
         const QString made = album(base) + "/.orvelle-zzz999";
         testsupport::writeFile(made, QByteArray(5000, 'm'));
         Wrapped w;
         w.key = mine;
         testsupport::writeFile(album(base) + "/.orvelle-undo-abc123",
                                QByteArray::fromStdString(undobytes::record({entryFor(made, ".orvelle-zzz999")}, {}, w)));
         return track(base);
       },
       Row::Folder},
      {"a sparse record of the size cap whose head is not proven",
       [&](const QString& base) {
         // What anyone can hand over: a few KB on the disk, in an archive too.
         const QString record = album(base) + "/.orvelle-undo-abcdef";
         std::string head = "ORVUNDO6";
         undobytes::put(head, uint64_t(kMostRecordSize), 8);
         undobytes::put(head, uint64_t(std::time(nullptr)), 8);
         undobytes::put(head, 0, 4);
         undobytes::put(head, 1, 4);
         std::mt19937_64 random(63);
         for (int i = 0; i < 4; ++i) undobytes::put(head, random(), 8);
         testsupport::writeFile(record, QByteArray::fromStdString(head));
         EXPECT_EQ(::truncate(QFile::encodeName(record).constData(), kMostRecordSize), 0);
         return track(base);
       },
       // Its head's proof checked before more is read: one read of a page,
       // not the 266 MiB of holes.
       Row::Tagdump, false, 1 << 20},
      {"a record whose head is proven but whose body is not",
       [&](const QString& base) {
         Wrapped w;
         w.key = mine;
         std::string bytes = undobytes::record({entryFor(track(base), "01.mp3")}, {}, w);
         // Its entry whole, and proven under another key: followed, it
         // would write its "XXXXXXXXXX" over the track.
         bytes.resize(bytes.size() - 32);
         bytes += undobytes::hmac(bytes, theirs);
         testsupport::writeFile(album(base) + "/.orvelle-undo-abc123", QByteArray::fromStdString(bytes));
         return track(base);
       },
       Row::Tagdump},
      {"a proven record of more entries than a save group writes",
       [&](const QString& base) {
         Wrapped w;
         w.key = mine;
         const std::vector<std::string> entries(129, entryFor(track(base), "01.mp3"));
         testsupport::writeFile(album(base) + "/.orvelle-undo-abc123",
                                QByteArray::fromStdString(undobytes::record(entries, {}, w)));
         return track(base);
       },
       Row::Folder},
      {"a mark proven by this user's key",
       marked(mine, "../../../Elsewhere/.orvelle-undo-def456", "%/Elsewhere/.orvelle-undo-def456"), Row::Mark, true},
      {"a mark proven by another user's key",
       marked(theirs, "../../../Elsewhere/.orvelle-undo-def456", "%/Elsewhere/.orvelle-undo-def456"), Row::Mark},
      {"a mark whose path has a '.' step",
       marked(mine, "../../.././Elsewhere/.orvelle-undo-def456", "%/./Elsewhere/.orvelle-undo-def456"), Row::Mark},
      {"a mark whose path has an empty step",
       marked(mine, "../../..//Elsewhere/.orvelle-undo-def456", "%//Elsewhere/.orvelle-undo-def456"), Row::Mark},
      {"a mark whose path climbs after a name",
       marked(mine, "../../../home/../Elsewhere/.orvelle-undo-def456", "%/home/../Elsewhere/.orvelle-undo-def456"),
       Row::Mark},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QString base = dir() + "/" + QString::fromLatin1(row.name).replace('/', '_').replace('.', '_');
    QDir().mkpath(album(base));
    std::string content;
    for (int i = 0; i < 3000; ++i) content += "track bytes " + std::to_string(i) + "\n";
    testsupport::writeFile(track(base), QByteArray::fromStdString(content));
    testsupport::writeFile(album(base) + "/02.mp3", QByteArray::fromStdString(content));
    const QString look = row.make(base);
    const auto before = filesAndMarks(base);
    if (row.mostRead >= 0) {
      const int64_t was = bytesReadByThisProcess();
      platform::files::removeStaleCopies(QFile::encodeName(QFileInfo(look).path()));
      EXPECT_LE(bytesReadByThisProcess() - was, row.mostRead) << "bytes the look read";
    }
    switch (row.look) {
      case Row::Tagdump:
        EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", {look}).exitCode, 0);
        break;
      case Row::Folder:
        platform::files::removeStaleCopies(QFile::encodeName(QFileInfo(look).path()));
        break;
      case Row::FolderWithoutLastingInodes:
        platform::files::setNoLastingInodesForTests(true);
        platform::files::removeStaleCopies(QFile::encodeName(QFileInfo(look).path()));
        platform::files::setNoLastingInodesForTests(false);
        break;
      case Row::Mark:
        platform::files::finishMarkedRecord(QFile::encodeName(look));
        EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", {look}).exitCode, 0);
        break;
    }
    const auto after = filesAndMarks(base);
    if (row.followed) {
      EXPECT_EQ(testsupport::readFile(track(base)).left(10), QByteArray(10, 'X'));
      EXPECT_EQ(recordsBelow(base), QStringList());
      continue;
    }
    EXPECT_EQ(after.size(), before.size()) << "no file made or removed";
    for (const auto& [path, was] : before) {
      const auto it = after.find(path);
      if (it == after.end()) {
        ADD_FAILURE() << path.toStdString() << " is gone";
        continue;
      }
      EXPECT_TRUE(it->second.first == was.first) << path.toStdString() << ": its bytes changed";
      EXPECT_TRUE(it->second.second == was.second) << path.toStdString() << ": its mark changed";
    }
  }
}

// A record's age is the time written in its proven bytes: its file's times
// are anyone's to set. A record that waits for a file it cannot find (moved
// away, or deleted) waits within 30 days of that time, either way: one
// written a day in the future (a clock set back since) still waits, one
// written years ahead of the clock waits no more than one written 31 days
// ago, whatever its file's time says.
TEST_F(Safety, ARecordsAgeIsTheTimeWrittenInIt) {
  const int64_t now = std::time(nullptr), day = 24 * 3600;
  const struct {
    const char* name;
    int64_t written;
    int64_t mtime;
    bool waits;
  } cases[] = {
      {"written now", now, now, true},
      {"written 31 days ago, its file touched now", now - 31 * day, now, false},
      {"written a day ahead of the clock", now + day, now, true},
      {"written ten years ahead of the clock", now + 3650 * day, now + 3650 * day, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString base = dir() + "/" + QString::fromLatin1(c.name), album = base + "/Album";
    QDir().mkpath(album);
    const QString gone = album + "/gone.mp3";
    testsupport::writeFile(gone, QByteArray(20000, 'g'));
    const std::string e = entryFor(gone, "gone.mp3");
    QFile::remove(gone);
    undobytes::Wrapped w;
    w.key = undobytes::userKey();
    w.names = 1;
    w.written = c.written;
    const QString record = album + "/.orvelle-undo-abc123";
    testsupport::writeFile(record, QByteArray::fromStdString(
                                       undobytes::record({e}, {QFile::encodeName(album).toStdString()}, w)));
    const struct timespec times[2] = {{c.mtime, 0}, {c.mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(record).constData(), times, 0), 0);
    platform::files::removeStaleCopies(QFile::encodeName(album));
    EXPECT_EQ(QFile::exists(record), c.waits);
  }
}

// Where no key can be had (the folder of the settings cannot be made), a
// save that needs an undo record would write one nobody follows: it fails,
// saying why, and leaves the file as it was, with no record beside it.
TEST_F(Safety, WithoutAKeyASaveThatNeedsARecordFailsSayingWhy) {
  const RealFile& real = realFile();
  const QString folder = dir() + "/no key", file = folder + "/f.mp3";
  QDir().mkpath(folder);
  testsupport::writeFile(file, QByteArray::fromStdString(real.original));
  testsupport::writeFile(folder + "/a file", "not a folder");
  const QByteArray home = qgetenv("ORVELLE_HOME");
  qputenv("ORVELLE_HOME", QFile::encodeName(folder + "/a file/settings"));
  MP3 m;
  ASSERT_TRUE(MP3::Usable(m.ExploreMP3(file, kExploreKeepOpen | kExploreTagsOnly), m));
  addTitle(m, "A much longer title than the old one");
  m.ID3V1_Title("New title");
  const bool saved = m.WriteTags(false, false);
  const QString why = m.LastError();
  qputenv("ORVELLE_HOME", home);
  EXPECT_FALSE(saved);
  EXPECT_TRUE(why.contains(QStringLiteral("no undo record can be kept"))) << why.toStdString();
  EXPECT_TRUE(slurp(file) == real.original);
  EXPECT_EQ(recordsBelow(folder), QStringList());
}

// The key is private or it is no key. A records.key that group or others can
// read, or that is no regular file of this user of a key's size, proves
// nothing: a save that needs an undo record fails naming the key's file and
// what to do, its file as it was and no record left; a look follows no
// record (this process's own looks included, the key read before), and the
// key is not made anew over it. Made private again, the next look follows
// the record. A key replaced while the process runs is the one it proves
// and follows by from then on, as the next process will.
TEST_F(Safety, AKeyOthersCanReadOrNotTheUsersOwnProvesNothing) {
  const RealFile& real = realFile();
  const QByteArray home = qgetenv("ORVELLE_HOME");
  const QByteArray other(32, '\x3C');
  const auto chmodKey = [](mode_t mode) {
    return [mode](const QByteArray& key) { ASSERT_EQ(::chmod(key.constData(), mode), 0); };
  };
  const struct Row {
    const char* name;
    std::function<void(const QByteArray& key)> make;
    const char* fix;    // what a refused key's failure tells the user to do; null: not refused
    bool mended;        // chmod 600 makes it a key again
  } rows[] = {
      {"mode 0644", chmodKey(0644), "chmod 600", true},
      {"mode 0640", chmodKey(0640), "chmod 600", true},
      {"mode 0604", chmodKey(0604), "chmod 600", true},
      {"a symbolic link to the key",
       [](const QByteArray& key) {
         const QByteArray aside = key + ".aside";
         ASSERT_EQ(::rename(key.constData(), aside.constData()), 0);
         ASSERT_EQ(::symlink(aside.constData(), key.constData()), 0);
       },
       "rm ", false},
      {"another owner's", [](const QByteArray& key) { ASSERT_EQ(::chown(key.constData(), 4242, 4242), 0); },
       "put this user's own key back there, or remove it: rm ", false},
      // Its owner may not read it: root reads it all the same, the mode bits say.
      {"the user's own, mode 0200", chmodKey(0200), "put this user's own key back there, or remove it: rm ", false},
      {"one byte too long",
       [](const QByteArray& key) {
         QFile f(QFile::decodeName(key));
         ASSERT_TRUE(f.open(QIODevice::Append));
         f.write("k");
       },
       "rm ", false},
      {"replaced while the process runs",
       [&](const QByteArray& key) {
         const QByteArray made = key + ".new";
         const int fd = ::open(made.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, other.constData(), 32), 32);
         ::close(fd);
         ASSERT_EQ(::rename(made.constData(), key.constData()), 0);
       },
       nullptr, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QString base = dir() + "/key " + QString::fromLatin1(row.name), album = base + "/Album",
                  saves = base + "/Saves", track = album + "/01.mp3", file = saves + "/f.mp3";
    QDir().mkpath(album);
    QDir().mkpath(saves);
    qputenv("ORVELLE_HOME", QFile::encodeName(base + "/settings ü"));
    const QByteArray key = platform::userkey::keyPath();
    // The key this process has read, and a record of a torn track proven by
    // the key the look is to follow.
    const QByteArray mine = undobytes::userKey();
    ASSERT_EQ(mine.size(), 32);
    std::string content;
    for (int i = 0; i < 3000; ++i) content += "track bytes " + std::to_string(i) + "\n";
    testsupport::writeFile(track, QByteArray::fromStdString(content));
    undobytes::Wrapped w;
    w.key = row.fix ? mine : other;
    const QString record = album + "/.orvelle-undo-abc123";
    testsupport::writeFile(record, QByteArray::fromStdString(undobytes::record({entryFor(track, "01.mp3")}, {}, w)));
    testsupport::writeFile(file, QByteArray::fromStdString(real.original));
    row.make(key);
    struct stat made {};
    ASSERT_EQ(::lstat(key.constData(), &made), 0);

    platform::files::removeStaleCopies(QFile::encodeName(album));
    MP3 m;
    ASSERT_TRUE(MP3::Usable(m.ExploreMP3(file, kExploreKeepOpen | kExploreTagsOnly), m));
    addTitle(m, "A much longer title than the old one");
    m.ID3V1_Title("New title");
    const bool saved = m.WriteTags(false, false);
    const QString why = m.LastError();
    m.CloseFile();
    if (row.fix) {
      EXPECT_TRUE(QFile::exists(record)) << "a look follows no record";
      EXPECT_TRUE(testsupport::readFile(track) == QByteArray::fromStdString(content)) << "the track as it was";
      EXPECT_FALSE(saved);
      EXPECT_TRUE(why.contains(QFile::decodeName(key)) && why.contains(QString::fromLatin1(row.fix)))
          << why.toStdString();
      EXPECT_FALSE(why.contains(QStringLiteral("folder of settings"))) << why.toStdString();
      EXPECT_TRUE(slurp(file) == real.original) << "the saved file as it was";
      EXPECT_EQ(recordsBelow(saves), QStringList());
      EXPECT_EQ(platform::userkey::refusal(), row.mended ? platform::userkey::kKeyShared : platform::userkey::kKeyNotOwn);
      struct stat now {};
      ASSERT_EQ(::lstat(key.constData(), &now), 0);
      EXPECT_TRUE(now.st_ino == made.st_ino && now.st_mode == made.st_mode && now.st_size == made.st_size)
          << "no key made over it";
      // A rename that needs a record of its own (made of a link and an
      // unlink, as on a disk through ntfs-3g) says it is the rename's.
      const QString song = saves + "/song.mp3";
      testsupport::writeFile(song, QByteArray("song"));
      platform::files::setLinkRenamesOnlyForTests(true);
      const QString renameWhy = CauseOfErrno(platform::files::renameNoReplace(song, saves + "/renamed.mp3"));
      platform::files::setLinkRenamesOnlyForTests(false);
      EXPECT_TRUE(renameWhy.startsWith(QStringLiteral("no record of the rename can be kept: ")) &&
                  renameWhy.contains(QString::fromLatin1(row.fix)))
          << renameWhy.toStdString();
      EXPECT_TRUE(QFile::exists(song) && !QFile::exists(saves + "/renamed.mp3"));
      if (!row.mended) continue;
      ASSERT_EQ(::chmod(key.constData(), 0600), 0);
      // The next look (this process looked at the folder within the second).
      EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", {track}).exitCode, 0);
    } else {
      EXPECT_TRUE(saved) << why.toStdString();
      EXPECT_FALSE(slurp(file) == real.original);
      EXPECT_EQ(platform::userkey::proofOf("bytes").toStdString(), undobytes::hmac("bytes", other))
          << "records are proven by the key there now";
    }
    EXPECT_FALSE(QFile::exists(record)) << "the record followed";
    EXPECT_EQ(testsupport::readFile(track).left(10), QByteArray(10, 'X'));
  }
  qputenv("ORVELLE_HOME", home);
}

namespace {

// The seam of the test below: the key's file replaced by one holding
// `replacement`, once, before the proof named `replaceAt`.
const char* replaceAt = nullptr;
QByteArray replacement;

void replaceKey(const QByteArray& with) {
  const QByteArray key = platform::userkey::keyPath(), made = key + ".new";
  const int fd = ::open(made.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = ::write(fd, with.constData(), size_t(with.size())) == with.size();
  ::close(fd);
  if (written) ::rename(made.constData(), key.constData());
}

// The record the mark of `file` names by its absolute path, proven or not;
// empty without a mark.
QString recordOfMark(const QString& file) {
  char v[9000];
  const ssize_t n = ::lgetxattr(QFile::encodeName(file).constData(), "user.orvelle.undo", v, sizeof v);
  if (n < 14 + 32) return QString();
  const size_t k = static_cast<unsigned char>(v[12]) | size_t(static_cast<unsigned char>(v[13])) << 8;
  return 14 + ssize_t(k) > n - 32 ? QString() : QFile::decodeName(QByteArray(v + 14 + k, int(n - 32 - 14 - ssize_t(k))));
}

void replaceKeyAt(const char* what) {
  if (!replaceAt || std::strcmp(what, replaceAt) != 0) return;
  replaceAt = nullptr;
  replaceKey(replacement);
}

}  // namespace

// One record, one mark and one memory are proven under one key, read once
// for it. The key's file replaced (a settings folder restored while a run
// saves) before each proof in turn: the record's head, its whole, the mark
// of its file, as a group of two saves proves them; the group's record is
// then refused, and its saves write records of their own under the key in
// place. The run killed after the first file was saved and the second's
// record, where it stands, reached the disk (the second file then torn as
// a kill in its writes leaves it): one look leaves the first file new and
// the second old, no record and no mark. A save alone whose key is
// replaced before its mark fails saying so, its file as it was. A look's
// memory of a record is proven under the key the record was read under:
// with that key back, the memory is the record's own.
TEST_F(Safety, ARecordItsMarksAndItsMemoryAreProvenUnderOneKey) {
  const RealFile& real = realFile();
  const QByteArray home = qgetenv("ORVELLE_HOME");
  const QByteArray other(32, '\x7E');
  const std::string torn = pagesMixed(real.original, real.saved, [](size_t k) { return k % 2 == 0; });
  for (const char* point : {"head", "whole", "mark"}) {
    SCOPED_TRACE(point);
    const QString base = dir() + "/key replaced at the " + point, album = base + "/Album";
    const QString a = album + "/a.mp3", b = album + "/b.mp3";
    QDir().mkpath(album);
    qputenv("ORVELLE_HOME", QFile::encodeName(base + "/settings"));
    ASSERT_EQ(undobytes::userKey().size(), 32);
    for (const QString& f : {a, b}) testsupport::writeFile(f, QByteArray::fromStdString(real.original));
    runKilled([&] {
      replaceAt = point;
      replacement = other;
      platform::userkey::setBeforeProofForTests(&replaceKeyAt);
      std::vector<std::unique_ptr<MP3>> saves;
      std::vector<MP3*> group;
      if (!groupFlushed({a, b}, &saves, &group)) return false;
      return group[0]->FinishSave();
    });
    EXPECT_TRUE(slurp(a) == real.saved) << "the first file saved";
    ASSERT_TRUE(slurp(b) == real.original);
    // Its save would write it next where a record of it stands.
    const QString itsRecord = recordOfMark(b);
    if (!itsRecord.isEmpty() && QFile::exists(itsRecord)) testsupport::writeFile(b, QByteArray::fromStdString(torn));
    EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", {a}).exitCode, 0);
    EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", {b}).exitCode, 0);
    EXPECT_TRUE(slurp(a) == real.saved);
    EXPECT_TRUE(slurp(b) == real.original) << "the second file put back";
    EXPECT_FALSE(marked(a) || marked(b));
    EXPECT_EQ(recordsBelow(base), QStringList()) << "a record no look follows";
  }
  {
    SCOPED_TRACE("mark, a save alone");
    const QString base = dir() + "/key replaced at the mark of a save alone", file = base + "/f.mp3";
    QDir().mkpath(base);
    qputenv("ORVELLE_HOME", QFile::encodeName(base + "/settings"));
    ASSERT_EQ(undobytes::userKey().size(), 32);
    testsupport::writeFile(file, QByteArray::fromStdString(real.original));
    MP3 m;
    ASSERT_TRUE(MP3::Usable(m.ExploreMP3(file, kExploreKeepOpen | kExploreTagsOnly), m));
    addTitle(m, "A much longer title than the old one");
    m.ID3V1_Title("New title");
    replaceAt = "mark";
    replacement = other;
    platform::userkey::setBeforeProofForTests(&replaceKeyAt);
    const bool saved = m.WriteTags(false, false);
    platform::userkey::setBeforeProofForTests(nullptr);
    const QString why = m.LastError();
    m.CloseFile();
    EXPECT_EQ(replaceAt, nullptr) << "no mark proven";
    EXPECT_FALSE(saved);
    EXPECT_TRUE(why.contains(QStringLiteral("was replaced while the file was saved"))) << why.toStdString();
    EXPECT_TRUE(slurp(file) == real.original);
    EXPECT_EQ(recordsBelow(base), QStringList());
    EXPECT_FALSE(marked(file));
  }
  {
    SCOPED_TRACE("memory");
    const QString base = dir() + "/key replaced at the memory";
    qputenv("ORVELLE_HOME", QFile::encodeName(base + "/settings"));
    const QByteArray key = undobytes::userKey();
    ASSERT_EQ(key.size(), 32);
    QString a, b;
    const QString record = killedAboveTwoAlbums(base, &a, &b);
    ASSERT_FALSE(record.isEmpty()) << "one record, above both albums";
    const QString renamed = base + "/Artist/Album two (live)", moved = renamed + "/b.mp3";
    ASSERT_EQ(::rename(QFile::encodeName(QFileInfo(b).path()).constData(), QFile::encodeName(renamed).constData()), 0);
    replaceAt = "memory";
    replacement = other;
    platform::userkey::setBeforeProofForTests(&replaceKeyAt);
    platform::files::finishMarkedRecord(QFile::encodeName(a));
    platform::userkey::setBeforeProofForTests(nullptr);
    EXPECT_EQ(replaceAt, nullptr) << "no memory proven";
    ASSERT_EQ(recordsBelow(base), QStringList{record}) << "the record waits for the torn file";
    EXPECT_TRUE(slurp(a) == real.saved);
    replaceKey(key);
    const std::string bytes = slurp(record);
    struct stat rs {};
    ASSERT_EQ(::stat(QFile::encodeName(record).constData(), &rs), 0);
    EXPECT_EQ(memoryOf(record), undobytes::memory(bytes, rs.st_dev, rs.st_ino, {true, false}, key))
        << "the memory proven under the record's key";
    EXPECT_EQ(testsupport::run(testsupport::binDir() + "/tagdump", {moved}).exitCode, 0);
    EXPECT_TRUE(slurp(moved) == real.original) << "the torn file put back";
    EXPECT_TRUE(recordsBelow(base).isEmpty());
  }
  qputenv("ORVELLE_HOME", home);
}
