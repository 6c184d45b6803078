// Files named like a rename record reach a user's folders from anywhere (an
// archive, a stick someone hands over): a look follows only what this user's
// Orvelle wrote, in the shape it writes. Each row is a record written from
// the format by the test beside a few files of the user's; a look at the
// folder (in this process, and tagdump's in another) must change no name and
// no byte below it, the record's own included. The last rows are records a
// killed rename of this user's left, which the same look finishes.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QDir>
#include <QDirIterator>
#include <QMap>

#include <deque>
#include <functional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/pathbytes.h"
#include "platform/renamerecord.h"
#include "platform/userkey.h"
#include "testsupport.h"

namespace {

namespace files = platform::files;
namespace userkey = platform::userkey;

using Tree = QMap<QString, QByteArray>;  // path below the root -> bytes ("<dir>" for a folder)

Tree TreeBelow(const QString& root) {
  Tree out;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString p = it.next();
    out.insert(QDir(root).relativeFilePath(p), it.fileInfo().isDir() ? QByteArray("<dir>") : testsupport::readFile(p));
  }
  return out;
}

QByteArray Names(std::initializer_list<const char*> names) {
  QByteArray out;
  for (const char* n : names) out += QByteArray(n) + '\0';
  return out;
}

// The format a record had before it carried proof.
QByteArray EarlierFormat(std::initializer_list<const char*> names) {
  return QByteArray("orvelle case rename\n") + Names(names);
}

QByteArray Proven(char kind, const QList<QByteArray>& names) {
  return platform::renamerecord::recordBytesForTests(kind, names);
}

QByteArray UnderAnotherKey(char kind, const QList<QByteArray>& names) {
  userkey::setKeyForTests(QByteArray(32, '\x5a'));
  const QByteArray bytes = Proven(kind, names);
  userkey::setKeyForTests(QByteArray());
  return bytes;
}

struct Row {
  const char* name;
  // The record's bytes, given the folder's absolute path (none: no record file).
  std::function<QByteArray(const QByteArray& folder)> record;
  // A file under the free name beside it (as a killed rename leaves it).
  const char* freeName = nullptr;
};

const char* Kept(const QByteArray& name) {
  static std::deque<QByteArray> kept;
  return kept.emplace_back(name).constData();
}

// A free name that carries its record, as this user's Orvelle or another
// user's (another key) makes it.
const char* Carrying(const QByteArray& six, const QByteArray& newName, bool anotherKey = false) {
  if (anotherKey) userkey::setKeyForTests(QByteArray(32, '\x5a'));
  const QByteArray name = platform::renamerecord::carryingNameForTests(six, newName);
  if (anotherKey) userkey::setKeyForTests(QByteArray());
  return Kept(name);
}

// The user's files in every row: an album folder, tracks, a file another
// program wrote, and a second name of a track.
void Fill(const QString& folder) {
  ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/My Album")));
  ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("/My Album/01.mp3"), "album track"));
  ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("/evil.mp3"), "ID3\x03"));
  ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("/01 Mine.mp3"), "mine"));
  ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("/song.mp3"), "song"));
  ASSERT_EQ(::link((folder + QStringLiteral("/01 Mine.mp3")).toLocal8Bit().constData(),
                   (folder + QStringLiteral("/Fav 01.mp3")).toLocal8Bit().constData()),
            0);
}

TEST(CraftedRenameRecords, ALookChangesNothingForWhatThisUsersOrvelleDidNotWrite) {
  // A record's own six letters, as a killed rename names its free name.
  const char* own = "orvelle-renaming-abc123.mp3";
  const std::vector<Row> rows = {
      {"the earlier format: an album hidden under a made name",
       [](const QByteArray&) { return EarlierFormat({"My Album", "x", ".gone"}); }},
      {"the earlier format: a track given a made name that a look deletes",
       [](const QByteArray&) { return EarlierFormat({"01 Mine.mp3", "x", ".orvelle-zzz999"}); }},
      {"the earlier format, of the right shape but without proof",
       [own](const QByteArray&) { return EarlierFormat({own, "song.mp3", "Song.mp3"}); }, own},
      {"proven under another user's key",
       [own](const QByteArray&) { return UnderAnotherKey('c', {own, "song.mp3", "Song.mp3"}); }, own},
      {"proven, its bytes cut short",
       [own](const QByteArray&) { return Proven('c', {own, "song.mp3", "Song.mp3"}).chopped(1); }, own},
      {"proven, a byte added after the proof",
       [own](const QByteArray&) { return Proven('c', {own, "song.mp3", "Song.mp3"}) + 'x'; }, own},
      {"a proof of other bytes",
       [own](const QByteArray&) {
         QByteArray b = Proven('c', {own, "song.mp3", "Song.mp3"});
         b.replace("Song.mp3", "SONG.mp3");
         return b;
       },
       own},
      {"the free name is not the record's own letters",
       [](const QByteArray&) { return Proven('c', {"My Album", "x.mp3", "X.mp3"}); }},
      {"the free name of another record",
       [](const QByteArray&) {
         return Proven('c', {"orvelle-renaming-zzz999.mp3", "song.mp3", "Song.mp3"});
       },
       "orvelle-renaming-zzz999.mp3"},
      {"the free name without the new name's extension",
       [](const QByteArray&) { return Proven('c', {"orvelle-renaming-abc123", "song.mp3", "Song.mp3"}); },
       "orvelle-renaming-abc123"},
      {"old and new differ in more than case",
       [own](const QByteArray&) { return Proven('c', {own, "song.mp3", "gone.mp3"}); }, own},
      {"old and new the same",
       [own](const QByteArray&) { return Proven('c', {own, "song.mp3", "song.mp3"}); }, own},
      {"a made name",
       [](const QByteArray&) {
         return Proven('c', {"orvelle-renaming-abc123", ".orvelle-ZZZ999", ".orvelle-zzz999"});
       },
       "orvelle-renaming-abc123"},
      {"a name with a slash",
       [own](const QByteArray&) { return Proven('c', {own, "../song.mp3", "../Song.mp3"}); }, own},
      {"an empty name",
       [own](const QByteArray&) { return Proven('c', {own, "", ""}); }, own},
      {"two names where three belong",
       [own](const QByteArray&) { return Proven('c', {own, "Song.mp3"}); }, own},
      {"a kind no rename writes",
       [own](const QByteArray&) { return Proven('x', {own, "song.mp3", "Song.mp3"}); }, own},
      {"a link rename under another user's key",
       [](const QByteArray& folder) { return UnderAnotherKey('l', {"01 Mine.mp3", folder + "/Fav 01.mp3"}); }},
      {"a link rename to a relative path",
       [](const QByteArray&) { return Proven('l', {"01 Mine.mp3", "Fav 01.mp3"}); }},
      {"a link rename through a dot step",
       [](const QByteArray& folder) { return Proven('l', {"01 Mine.mp3", folder + "/./Fav 01.mp3"}); }},
      {"a link rename through a step up",
       [](const QByteArray& folder) {
         return Proven('l', {"01 Mine.mp3", folder + "/My Album/../Fav 01.mp3"});
       }},
      {"a link rename from a made name",
       [](const QByteArray& folder) { return Proven('l', {".orvelle-abcdef", folder + "/Fav 01.mp3"}); }},
      {"a free name carrying a rename, under another user's key", nullptr, Carrying("abc123", "Gone.mp3", true)},
      {"a free name carrying a rename to a made name", nullptr, Carrying("abc123", ".orvelle-zzz999")},
      {"a free name carrying a rename, its proof for another name", nullptr,
       Kept(QByteArray(Carrying("abc123", "Gone.mp3")).replace("Gone.mp3", "Lost.mp3"))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QString folder = testsupport::makeTempDir(QStringLiteral("Музыка и пробелы"));
    Fill(folder);
    const QByteArray f = platform::pathToBytes(folder);
    if (row.record) {
      ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("/.orvelle-renaming-abc123"), row.record(f)));
    }
    if (row.freeName) {
      ASSERT_TRUE(*row.freeName);
      ASSERT_TRUE(testsupport::writeFile(folder + QLatin1Char('/') + QString::fromUtf8(row.freeName), "free"));
    }
    const Tree before = TreeBelow(folder);
    const auto r = testsupport::run(testsupport::binDir() + QStringLiteral("/tagdump"),
                                    {folder + QStringLiteral("/evil.mp3")});
    EXPECT_EQ(TreeBelow(folder), before) << "tagdump: " << r.err.toStdString();
    files::removeStaleCopies(f);
    EXPECT_EQ(TreeBelow(folder), before) << "a listing's look";
  }
}

// The same look finishes what a killed rename of this user's left: the
// file under its free name takes its new name, a second name left by a
// link rename goes, an empty record (killed before its one write) goes.
TEST(CraftedRenameRecords, ALookFinishesWhatAKilledRenameOfThisUsersLeft) {
  const char* own = "orvelle-renaming-abc123.mp3";
  struct Finished {
    const char* name;
    std::function<QByteArray(const QByteArray& folder)> record;
    const char* freeName;
    QStringList gone, added;  // below the folder, the record aside
  };
  const std::vector<Finished> rows = {
      {"a case rename between its renames",
       [own](const QByteArray&) { return Proven('c', {own, "Song.mp3", "SONG.mp3"}); }, own, {own}, {"SONG.mp3"}},
      {"a case rename before its first rename",
       [own](const QByteArray&) { return Proven('c', {own, "song.mp3", "Song.mp3"}); }, nullptr, {}, {}},
      {"a link rename between its link and its unlink",
       [](const QByteArray& folder) { return Proven('l', {"01 Mine.mp3", folder + "/Fav 01.mp3"}); }, nullptr,
       {"01 Mine.mp3"}, {}},
      {"a link rename whose new name is another file",
       [](const QByteArray& folder) { return Proven('l', {"song.mp3", folder + "/evil.mp3"}); }, nullptr, {}, {}},
      {"a record killed before its one write", [](const QByteArray&) { return QByteArray(); }, nullptr, {}, {}},
      {"a free name carrying a case rename", nullptr, Carrying("abc123", "Gone.mp3"),
       {QString::fromUtf8(Carrying("abc123", "Gone.mp3"))}, {"Gone.mp3"}},
  };
  for (const Finished& row : rows) {
    SCOPED_TRACE(row.name);
    const QString folder = testsupport::makeTempDir(QStringLiteral("Музыка и пробелы"));
    Fill(folder);
    const QByteArray f = platform::pathToBytes(folder);
    if (row.freeName) {
      ASSERT_TRUE(testsupport::writeFile(folder + QLatin1Char('/') + QString::fromUtf8(row.freeName), "free"));
    }
    Tree expected = TreeBelow(folder);
    for (const QString& g : row.gone) expected.remove(g);
    for (const QString& a : row.added) expected.insert(a, "free");
    if (row.record) {
      ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("/.orvelle-renaming-abc123"), row.record(f)));
    }
    files::removeStaleCopies(f);
    EXPECT_EQ(TreeBelow(folder), expected);
  }
}

// A copy (Copy files, or a move's) takes its name from its hidden one,
// ".orvelle-abcdef", by a link and an unlink where the folder has no rename
// that refuses an existing name, with a link record beside it. The look
// finishes that record on its own wherever a kill left it: the hidden name
// goes where it still shares the file with the new name, a copy that never
// took its name goes (its source is still there), and a record whose hidden
// name is gone goes; where a move's record names the copy, that record
// decides, with the same end. What the look cannot tell waits: a copy a live
// process holds, a new name in another folder, a hidden name that is a
// second name of another file, a hidden name gone while the new name shares
// its file with another (which the user's rename of the hidden name leaves).
TEST(CraftedRenameRecords, ACopysLinkRecordIsFinishedWhereTheLookCanTellWhatTheKillLeft) {
  struct CopyRow {
    const char* name;
    const char* hidden;   // what lies under the hidden name: a second name of that file, "alone", "held" or nothing
    const char* newName;  // the link record's new name, below the folder
    const char* moved;    // the copy a move's record beside it names, if any
    bool finished;        // the hidden name and the records go
  };
  const CopyRow rows[] = {
      {"a copy killed between its link and its unlink", "song.mp3", "song.mp3", nullptr, true},
      {"a copy killed before its link", "alone", "new.mp3", nullptr, true},
      {"a copy killed after its unlink", nullptr, "song.mp3", nullptr, true},
      {"a copy killed before its link, its hidden name removed since", nullptr, "new.mp3", nullptr, true},
      {"a move's copy between its link and its unlink", "song.mp3", "song.mp3", ".orvelle-abcdef", true},
      {"a move's copy before its link", "alone", "new.mp3", ".orvelle-abcdef", true},
      {"a copy beside a move's record of another copy", "song.mp3", "song.mp3", ".orvelle-zzz999", true},
      {"a copy a live process holds", "held", "new.mp3", nullptr, false},
      {"a new name in another folder", "My Album/01.mp3", "My Album/01.mp3", nullptr, false},
      {"a hidden name that is a second name of another file", "01 Mine.mp3", "song.mp3", nullptr, false},
      {"a hidden name gone, the new name sharing its file with another", nullptr, "Fav 01.mp3", nullptr, false},
  };
  for (const CopyRow& row : rows) {
    SCOPED_TRACE(row.name);
    const QString folder = testsupport::makeTempDir(QStringLiteral("Музыка и пробелы"));
    Fill(folder);
    const QByteArray f = platform::pathToBytes(folder), hidden = f + "/.orvelle-abcdef";
    const QByteArray what = row.hidden ? QByteArray(row.hidden) : QByteArray();
    int holder = -1;
    if (what == "alone" || what == "held") {
      ASSERT_TRUE(testsupport::writeFile(platform::pathFromBytes(hidden), "the copy"));
      if (what == "held") {
        holder = ::open(hidden.constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
      }
    } else if (!what.isEmpty()) {
      ASSERT_EQ(::link((f + '/' + what).constData(), hidden.constData()), 0);
    }
    Tree expected = TreeBelow(folder);
    ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("/.orvelle-renaming-abc123"),
                                       Proven('l', {".orvelle-abcdef", f + '/' + row.newName})));
    if (row.moved) {
      ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("/.orvelle-renaming-def456"),
                                         Proven('d', {row.newName, QByteArray("/nowhere/") + row.newName, row.moved})));
    }
    if (row.finished) {
      expected.remove(QStringLiteral(".orvelle-abcdef"));
    } else {
      expected = TreeBelow(folder);
    }
    files::removeStaleCopies(f);
    if (holder >= 0) ::close(holder);
    EXPECT_EQ(TreeBelow(folder), expected);
    struct stat st {};
    ASSERT_EQ(::stat((f + "/song.mp3").constData(), &st), 0);
    EXPECT_EQ(st.st_nlink, what == "song.mp3" && !row.finished ? 2u : 1u);
  }
}

}  // namespace

// The names no window renames or moves: those a rename leaves while it lasts
// and an interrupted one leaves behind, whoever's key proves them; names
// merely like them are a user's own, and so is a free name with no record
// beside it (a user's own file, or one copied without the hidden record).
TEST(NamesLeftByARename, AreTheShapesARenameGivesThem) {
  const QByteArray carried = platform::renamerecord::carryingNameForTests("1N2s7Q", "Track 043 Some Song Name.mp3");
  userkey::setKeyForTests(QByteArray(32, '\x5a'));
  const QByteArray theirs = platform::renamerecord::carryingNameForTests("1N2s7Q", "Track 043 Some Song Name.mp3");
  userkey::setKeyForTests(QByteArray());
  ASSERT_FALSE(carried.isEmpty() || theirs.isEmpty());
  ASSERT_NE(carried, theirs);
  // The record of the free names below lies in their folder.
  const QByteArray folder = QFile::encodeName(testsupport::makeTempDir(QStringLiteral("names left")));
  ASSERT_TRUE(testsupport::writeFile(QFile::decodeName(folder + "/.orvelle-renaming-Xy3k9Z"), QByteArray("any bytes")));
  const std::pair<QByteArray, bool> rows[] = {
      {carried, true},
      {theirs, true},  // whoever's key proves it
      {"orvelle-renaming-Xy3k9Z.mp3", true},
      {"orvelle-renaming-Xy3k9Z", true},
      {"orvelle-renaming-Xy3k9Z.flac123", true},
      {".orvelle-renaming-Xy3k9Z", true},
      {"orvelle-renaming-Qw3rt9.mp3", false},  // no record beside it
      {"orvelle-renaming-Qw3rt9", false},
      {"Orvelle-renaming-Xy3k9Z.mp3", false},   // what a case conversion made of one
      {"Orvelle-renaming-1n2s7q-" + carried.mid(24), false},
      {"orvelle-renaming-Xy3k9.mp3", false},
      {"orvelle-renaming-Xy3k9Z.mp3.mp3", false},
      {"orvelle-renaming-Xy3k9Z.longerext", false},
      {"orvelle-renaming-Xy3k9Z-track.mp3", false},
      {".orvelle-Xy3k9Z", false},  // a hidden copy: none of a window's
      {"orvelle-renaming notes.mp3", false},
      {"song.mp3", false},
  };
  for (const auto& [name, left] : rows)
    EXPECT_EQ(platform::renamerecord::isLeftByRename(folder + '/' + name), left) << name.constData();
}

// A rename whose record the key cannot prove (the key's file refused) tells
// that it is a rename's record that cannot be kept, not a save's: its own
// codes, whichever way the key is refused. No record is left.
TEST(RenameRecords, ARefusedKeyIsToldAsTheRenamesRecord) {
  const QByteArray saved = qgetenv("ORVELLE_HOME");
  const struct Row {
    const char* name;
    mode_t mode;
    uid_t owner;
    int code;
  } rows[] = {
      {"others can read it", 0644, ::geteuid(), platform::renamerecord::kKeySharedForRename},
      {"another user's", 0600, ::geteuid() + 4242, platform::renamerecord::kKeyNotOwnForRename},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QString home = testsupport::makeTempDir(QStringLiteral("refused key"));
    qputenv("ORVELLE_HOME", QFile::encodeName(home + QStringLiteral("/settings")));
    ASSERT_EQ(userkey::proofOf("made").size(), userkey::kProofSize);
    const QByteArray key = userkey::keyPath();
    if (row.owner != ::geteuid() && ::chown(key.constData(), row.owner, row.owner) != 0) {
      qputenv("ORVELLE_HOME", saved);
      GTEST_SKIP() << "cannot give the key to another user";
    }
    ASSERT_EQ(::chmod(key.constData(), row.mode), 0);
    const QByteArray from = QFile::encodeName(home + QStringLiteral("/song.mp3"));
    ASSERT_TRUE(testsupport::writeFile(QFile::decodeName(from), QByteArray("song")));
    platform::renamerecord::Held held;
    EXPECT_EQ(platform::renamerecord::beginLinkRename(from, QFile::encodeName(home + QStringLiteral("/Song.mp3")), &held),
              row.code);
  }
  qputenv("ORVELLE_HOME", saved);
}
