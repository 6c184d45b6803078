// Large frame bodies (pictures, objects) are left in the file at the read
// and read where they are needed; every save carries them byte for byte, as
// mutagen reads them back.
#include "services/modBase.h"
#include "services/vberror.h"
#include "tagmodel/MP3.h"
#include "tagmodel/TextCodec.h"
#include "tests/tagmodel/pictures.h"
#include "tests/tagmodel/tagtest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <sys/stat.h>
#include <gtest/gtest.h>

using namespace tagtest;

namespace {

struct Bodies : ::testing::Test {
  void SetUp() override {
    BuildLookupTables();
    UnSyncSetting = false;
    SingleCOMMSetting = false;
  }
  void TearDown() override { UnSyncSetting = false; }
};

const QStringList kSizes = {QStringLiteral("300000"), QStringLiteral("5000000")};

QString madeFile(const QString& name, int version) {
  const QString p = put(name, audio());
  pictures::Tag(p, version, kSizes);
  return p;
}

void setTitle(MP3& m, const QString& text) {
  auto f = std::make_shared<V2TextFrame>();
  f->FrameHeader_FrameID("TIT2");
  id3text::SetFrameText(*f, text, m.TagHeader_Version());
  m.V2Tag.Add(f);
}

void addText(MP3& m, const QString& descriptor, const QString& text) {
  auto f = std::make_shared<V2UserTexWebFrame>();
  f->FrameHeader_FrameID("TXXX");
  id3text::SetFrameText(*f, descriptor, text, m.TagHeader_Version());
  m.V2Tag.Add(f);
}

QString sha1Tail(const std::string& body, int64_t n) {
  if (static_cast<int64_t>(body.size()) < n) return QString();
  return QString::fromLatin1(
      QCryptographicHash::hash(QByteArray(body.data() + body.size() - n, static_cast<qsizetype>(n)),
                               QCryptographicHash::Sha1).toHex());
}

// What the frames of the model hold, in mutagen's terms: "<length> <sha1>"
// of the data at the end of each picture's and object's body.
QJsonObject modelView(const MP3& m, const QJsonObject& like) {
  QJsonObject out;
  for (const V2Frame& f : m.V2Tag) {
    const std::string id = f.FrameHeader_FrameID();
    if (id != "APIC" && id != "GEOB") continue;
    const std::string body = f.Content();
    for (auto it = like.begin(); it != like.end(); ++it) {
      if (!it.key().startsWith(QString::fromLatin1(id.c_str()))) continue;
      const int64_t n = it.value().toString().section(' ', 0, 0).toLongLong();
      const QString v = QStringLiteral("%1 %2").arg(n).arg(sha1Tail(body, n));
      if (v == it.value().toString()) out[it.key()] = v;
    }
  }
  return out;
}

// The pictures stay in the file at the read, and the frames hand out the
// same bytes mutagen reads.
TEST_F(Bodies, ReadLeavesLargeBodiesInTheFile) {
  for (int version : {3, 4}) {
    SCOPED_TRACE(version);
    const QString p = madeFile(QStringLiteral("v%1.mp3").arg(version), version);
    const QJsonObject want = pictures::Read(p).value("data").toObject();
    ASSERT_EQ(want.size(), 3);
    MP3 m;
    ASSERT_TRUE(MP3::Usable(m.ExploreMP3(p), m));
    int left = 0;
    for (const V2Frame& f : m.V2Tag) {
      const std::string id = f.FrameHeader_FrameID();
      EXPECT_EQ(f.LeftInFile(), id == "APIC" || id == "GEOB") << id;
      left += f.LeftInFile();
    }
    EXPECT_EQ(left, 3);
    EXPECT_EQ(modelView(m, want), want);
  }
}

// One object saved again and again: each save finds the pictures where the
// last one put them, in place, through the copy, under a new name, with
// the unsynchronisation setting on and off.
TEST_F(Bodies, EverySaveCarriesThePicturesByteForByte) {
  for (int version : {3, 4}) {
    SCOPED_TRACE(version);
    const QString dir = QFileInfo(madeFile(QStringLiteral("probe.mp3"), version)).absolutePath();
    QString p = madeFile(QStringLiteral("a%1.mp3").arg(version), version);
    const QJsonObject want = pictures::Read(p).value("data").toObject();
    MP3 m;
    ASSERT_TRUE(MP3::Usable(m.ExploreMP3(p), m));
    struct Step {
      const char* what;
      std::function<void()> change;
    };
    int n = 0;
    const Step steps[] = {
        {"title edit in place", [&] { setTitle(m, QStringLiteral("After")); }},
        {"a longer title in place moves the pictures",
         [&] { setTitle(m, QStringLiteral("After, and longer than before")); }},
        {"grow-save through the copy", [&] { addText(m, QStringLiteral("long"), QString(20000, QChar('x'))); }},
        {"title edit after the copy", [&] { setTitle(m, QStringLiteral("Again")); }},
        {"rename", [&] {
           const QString to = dir + QStringLiteral("/renamed%1.mp3").arg(version);
           m.MP3File_OrigFileName(p);
           m.MP3File_FileName(to);
           p = to;
           setTitle(m, QStringLiteral("Renamed"));
         }},
        {"unsynchronisation on", [&] {
           UnSyncSetting = true;
           setTitle(m, QStringLiteral("Unsynchronised"));
         }},
        {"unsynchronisation off", [&] {
           UnSyncSetting = false;
           setTitle(m, QStringLiteral("Plain again"));
         }},
        {"the tag cut to its frames", [&] {
           for (V2Frame& f : m.V2Tag)
             if (f.FrameHeader_FrameID() == "TXXX") f.Remove(true);
           m.V2Tag.ClearFrames();
           setTitle(m, QStringLiteral("Short"));
         }},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(s.what);
      s.change();
      m.Changed(true);
      ASSERT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
      const QJsonObject got = pictures::Read(p);
      EXPECT_EQ(got.value("data").toObject(), want);
      EXPECT_EQ(got.value("version").toInt(), version);
      EXPECT_EQ(modelView(m, want), want);
      ++n;
    }
    EXPECT_EQ(n, 8);
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/a%1.mp3").arg(version)));
    // Read afresh, the file holds what the object held.
    MP3 again;
    ASSERT_TRUE(MP3::Usable(again.ExploreMP3(p), again));
    EXPECT_EQ(modelView(again, want), want);
    EXPECT_EQ(pictures::Read(p).value("title").toString(), QStringLiteral("Short"));
  }
}

// The file was replaced on disk after the read: the bodies are not where
// they were, so the save fails, names why, and leaves the replacement as it
// is; the picture itself cannot be read either.
TEST_F(Bodies, ReplacedFileFailsTheSaveAndIsLeftAlone) {
  const QString p = madeFile(QStringLiteral("a.mp3"), 3);
  MP3 m;
  ASSERT_TRUE(MP3::Usable(m.ExploreMP3(p), m));
  const QString other = put("other.mp3", audio());
  pictures::Tag(other, 3, {QStringLiteral("1000")});
  ASSERT_TRUE(QFile::remove(p));
  ASSERT_TRUE(QFile::rename(other, p));
  const std::string replacement = slurp(p);
  setTitle(m, QStringLiteral("After"));
  m.Changed(true);
  EXPECT_FALSE(m.WriteTags(false, false));
  EXPECT_FALSE(m.LastError().isEmpty());
  EXPECT_EQ(slurp(p), replacement);
  for (const V2Frame& f : m.V2Tag)
    if (f.FrameHeader_FrameID() == "APIC") EXPECT_THROW(f.Content(), VBError);
}

// A frame taken out of the tag before a save keeps no place in the file that
// save rewrote: put back afterwards, it cannot be read and the next save
// fails, rather than write what now lies at its old place.
TEST_F(Bodies, FrameHeldOutsideTheTagAcrossASaveIsNeverReadFromItsOldPlace) {
  const QString p = madeFile(QStringLiteral("a.mp3"), 4);
  MP3 m;
  ASSERT_TRUE(MP3::Usable(m.ExploreMP3(p), m));
  std::shared_ptr<V2Frame> kept;
  for (int i = 1; i <= m.V2Tag.Count(); ++i)
    if (m.V2Tag.Item(i).FrameHeader_FrameID() == "APIC") kept = m.V2Tag.ItemPtr(i);
  ASSERT_TRUE(kept && kept->LeftInFile());
  kept->Remove(true);
  m.V2Tag.ClearFrames();
  kept->Remove(false);
  addText(m, QStringLiteral("long"), QString(20000, QChar('x')));
  m.Changed(true);
  ASSERT_TRUE(m.WriteTags(false, false));
  EXPECT_THROW(kept->Content(), VBError);
  m.V2Tag.Add(kept);
  const std::string saved = slurp(p);
  EXPECT_FALSE(m.WriteTags(false, false));
  EXPECT_EQ(m.LastError(), QStringLiteral("changed on disk since it was read"));
  EXPECT_EQ(slurp(p), saved);
}

// Another program rewrites the tag in place with a longer title, keeping
// the file's size (less padding) and putting its modification time back to
// the nanosecond. The change time tells: a body left in the file is not read
// from it, and a save refuses it, the file as the other program left it.
// After this program moved the file (a move sets the change time itself, so
// only size and modification time can tell there) the frame header before
// each body, no longer where it was, refuses it all the same. Read for a
// save, the file stays open and locked with its tag in memory: the other
// program heeds no lock, and what was loaded then serves no body before the
// save has looked at the file again.
TEST_F(Bodies, NoBodyIsReadFromAFileChangedBehindTheProgramsBack) {
  enum Mode { Read, Moved, KeptOpen };
  for (const Mode mode : {Read, Moved, KeptOpen}) {
    const bool moved = mode == Moved;
    SCOPED_TRACE(moved ? "moved by this program after the change"
                       : mode == KeptOpen ? "kept open and locked since the read" : "where it was read");
    const QString p = madeFile(QStringLiteral("behind-%1.mp3").arg(int(mode)), 4);
    MP3 m;
    ASSERT_NE(m.ExploreMP3(p, mode == KeptOpen ? kExploreKeepOpen | kExploreTagsOnly : 0) & kExploreFrames, 0);
    const std::string changed = py(QStringLiteral(R"(
import os, sys
from mutagen.id3 import ID3, TIT2
p = sys.argv[1]
st = os.stat(p)
t = ID3(p)
t.setall('TIT2', [TIT2(encoding=3, text=['Title of the other program, longer than before'])])
t.save(p, v2_version=4, padding=lambda info: info.padding)
os.utime(p, ns=(st.st_atime_ns, st.st_mtime_ns))
now = os.stat(p)
assert (now.st_size, now.st_mtime_ns, now.st_ino) == (st.st_size, st.st_mtime_ns, st.st_ino)
sys.stdout.write('changed')
)"),
                                   {p});
    ASSERT_EQ(changed, "changed");
    QString path = p;
    if (moved) {
      path = p + QStringLiteral(".moved.mp3");
      ASSERT_TRUE(QFile::rename(p, path));
      m.MP3File_FileName(path);
      ASSERT_TRUE(m.MP3File_AdoptMoved());
    }
    const std::string before = slurp(path);
    int pictures = 0, refused = 0;
    for (int i = 1; i <= m.V2Tag.Count(); ++i) {
      V2Frame& f = m.V2Tag.Item(i);
      if (f.FrameHeader_FrameID() != "APIC") continue;
      ++pictures;
      try {
        f.Content();
      } catch (const VBError& e) {
        if (e.Description() == QStringLiteral("changed on disk since it was read")) ++refused;
      }
    }
    EXPECT_EQ(pictures, 2);
    EXPECT_EQ(refused, pictures);
    setTitle(m, QStringLiteral("Mine"));
    EXPECT_FALSE(m.WriteTags(false, false));
    EXPECT_EQ(m.LastError(), QStringLiteral("changed on disk since it was read"));
    EXPECT_EQ(slurp(path), before);
    EXPECT_EQ(pictures::Read(path)["title"].toString(), QStringLiteral("Title of the other program, longer than before"));
  }
}

// The frames as the tag model reads them, in file order: pictures and
// objects by their size in thousands of bytes, comments by descriptor.
std::vector<std::string> frameOrder(const QString& p) {
  MP3 m;
  EXPECT_TRUE(MP3::Usable(m.ExploreMP3(p), m));
  std::vector<std::string> out;
  for (const V2Frame& f : m.V2Tag) {
    const std::string id = f.FrameHeader_FrameID();
    if (id == "APIC" || id == "GEOB") out.push_back(id + " " + std::to_string(f.Content().size() / 1000) + "k");
    else if (id == "COMM") out.push_back(id + " " + id3text::FrameDescriptor(f).toStdString());
    else out.push_back(id);
  }
  return out;
}

void addFrame(MP3& m, const std::string& id, const QString& descriptor, const std::string& data) {
  if (id == "COMM") {
    auto f = std::make_shared<V2LDCFrame>();
    f->FrameHeader_FrameID(id);
    f->Lan("eng");
    id3text::SetFrameText(*f, descriptor, QString::fromStdString(data), m.TagHeader_Version());
    m.V2Tag.Add(f);
    return;
  }
  auto f = std::make_shared<V2BinFrame>();
  f->FrameHeader_FrameID(id);
  f->Content(std::string("\0image/png\0\1", 12) + descriptor.toStdString() + std::string(1, '\0') + data);
  m.V2Tag.Add(f, QString(), true);  // one more picture, beside the others
}

// A tag the program writes through a copy leads with its large bodies, so
// that later edits of titles and comments of any length are written in
// place, within one page, the pictures untouched, whatever the order the
// tag had before. Frames of one identifier keep their order: a large
// picture added after a small one stays after it, both before the titles.
TEST_F(Bodies, TagsLeadWithLargeBodiesSoLaterEditsStayInPlace) {
  for (int version : {3, 4}) {
    SCOPED_TRACE(version);
    const QString p = madeFile(QStringLiteral("layout%1.mp3").arg(version), version);
    const QJsonObject want = pictures::Read(p).value("data").toObject();
    ASSERT_EQ(frameOrder(p).front(), "TIT2");  // mutagen puts the title first
    auto inode = [&] {
      struct stat st {};
      EXPECT_EQ(::stat(QFile::encodeName(p).constData(), &st), 0);
      return st.st_ino;
    };
    // Each save from a fresh read, as the unattended mass update makes them.
    auto save = [&](const std::function<void(MP3&)>& change) {
      MP3 m;
      EXPECT_TRUE(MP3::Usable(m.ExploreMP3(p), m));
      change(m);
      EXPECT_TRUE(m.WriteTags(false, false)) << m.LastError().toStdString();
    };
    const ino_t first = inode();
    save([&](MP3& m) {
      setTitle(m, QStringLiteral("A title of another length"));
      addFrame(m, "COMM", QStringLiteral("a"), "first");
      addFrame(m, "COMM", QStringLiteral("b"), "second");
      addFrame(m, "APIC", QStringLiteral("icon"), std::string(1000, 'i'));
    });
    EXPECT_NE(inode(), first) << "the pictures moved: the save must go through a copy";
    EXPECT_EQ(frameOrder(p),
              (std::vector<std::string>{"GEOB 9k", "APIC 300k", "APIC 5000k", "TIT2", "COMM a", "COMM b", "APIC 1k"}));
    save([&](MP3& m) { addFrame(m, "APIC", QStringLiteral("late"), std::string(20000, 'l')); });
    EXPECT_EQ(frameOrder(p), (std::vector<std::string>{"GEOB 9k", "APIC 300k", "APIC 5000k", "APIC 1k", "APIC 20k",
                                                       "TIT2", "COMM a", "COMM b"}));
    const ino_t laidOut = inode();
    const QString titles[] = {QStringLiteral("Short"), QStringLiteral("A much longer title than any before it"),
                              QStringLiteral("Mid-length title")};
    int n = 0;
    for (const QString& title : titles) {
      SCOPED_TRACE(title.toStdString());
      const std::string before = slurp(p);
      save([&](MP3& m) {
        setTitle(m, title);
        addFrame(m, "COMM", QStringLiteral("a"), "comment " + std::to_string(++n));
      });
      const std::string after = slurp(p);
      EXPECT_EQ(inode(), laidOut) << "not written in place";
      ASSERT_EQ(after.size(), before.size());
      size_t a = 0, b = after.size();
      while (a < b && after[a] == before[a]) ++a;
      while (b > a && after[b - 1] == before[b - 1]) --b;
      ASSERT_LT(a, b) << "nothing was written";
      EXPECT_EQ(a / 4096, (b - 1) / 4096) << "the bytes written reach over " << a << " to " << b;
      const QJsonObject got = pictures::Read(p);
      EXPECT_EQ(got.value("title").toString(), title);
      QJsonObject pics = got.value("data").toObject();
      pics.remove("APIC icon");
      pics.remove("APIC late");
      EXPECT_EQ(pics, want);
    }
  }
}

}  // namespace
