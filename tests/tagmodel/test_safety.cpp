// Nothing half-written: kills in the middle of saves, a full disk, a rename
// across file systems. Every file ends wholly old or wholly new.
#include "services/modBase.h"
#include "tagmodel/MP3.h"
#include "tagmodel/TextCodec.h"
#include "tests/tagmodel/tagtest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include <random>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>

using namespace tagtest;

namespace {

struct Safety : ::testing::Test {
  void SetUp() override {
    BuildLookupTables();
    UnSyncSetting = false;
    SingleCOMMSetting = false;
  }
};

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

// A small file system made for the test fills up: saves that need room
// fail with "disk full" and leave the file exactly as it was (an appended
// ID3v1 tag is cut off again, a copy is removed); a save that fits its room
// still works. Skipped where mounting is not allowed.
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
    auto t = std::make_shared<V2TextFrame>();
    t->FrameHeader_FrameID("TIT2");
    t->Content(std::string(3000, 'g'));
    m.V2Tag.Add(t);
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
    auto t = std::make_shared<V2TextFrame>();
    t->FrameHeader_FrameID("TIT2");
    t->Content("fits the room");
    m.V2Tag.Add(t);
    EXPECT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
    MP3 again;
    again.ExploreMP3(inPlace);
    EXPECT_EQ(again.V2Tag.Item(1).Content(), "fits the room");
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
    auto t = std::make_shared<V2TextFrame>();
    t->FrameHeader_FrameID("TIT2");
    t->Content("moved" + std::string(extra, 'm'));
    m.V2Tag.Add(t);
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

}  // namespace
