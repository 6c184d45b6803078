// The multi-file ID3v2 edit applied to real files without its window: files
// made by lame and tagged by mutagen, edited through the tag model, saved,
// and read back by mutagen and id3v2.
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

#include "batch/ID3V2MultiApply.h"
#include "mp3fixture.h"
#include "services/clsRegistry.h"
#include "services/modBase.h"
#include "tagmodel/MP3.h"
#include "tagmodel/TextCodec.h"
#include "tests/tagmodel/pictures.h"

using namespace id3v2multi;

namespace {

struct Loaded {
  std::unique_ptr<MP3> mp3 = std::make_unique<MP3>();
  Result result;
};

// Reads the file, applies the input and saves what changed, as the window and
// the main window's save do; returns the object and the outcome.
Loaded ApplyAndSave(const QString& path, const Input& in) {
  Loaded l;
  const uint8_t st = l.mp3->ExploreMP3(path);
  EXPECT_TRUE(MP3::Usable(st, *l.mp3)) << path.toStdString();
  l.result = Apply(in, *l.mp3);
  if (l.result.outcome == Outcome::Changed) {
    if (!l.mp3->TagHeader_Present()) l.mp3->TagHeader_Present(true);
    l.mp3->Changed(true);
    EXPECT_TRUE(l.mp3->WriteTags(false, false)) << path.toStdString();
  }
  return l;
}

QStringList Texts(const QJsonObject& dump, const QString& key) {
  QStringList out;
  for (const auto& v : dump.value(QStringLiteral("frames")).toObject().value(key).toArray())
    out << v.toString();
  return out;
}

bool Has(const QJsonObject& dump, const QString& key) {
  return dump.value(QStringLiteral("frames")).toObject().contains(key);
}

QJsonObject Frames(const QJsonObject& dump) { return dump.value(QStringLiteral("frames")).toObject(); }

class ID3V2MultiApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildLookupTables();
    SingleCOMMSetting = false;
    dir_ = testsupport::makeTempDir(QStringLiteral("multi"));
  }
  void TearDown() override { SingleCOMMSetting = false; }
  QString Make(const QString& name, const QByteArray& spec) { return mp3fixture::Make(dir_ + "/" + name, spec); }
  QString dir_;
};

// The merge of number and total with what each file holds, read by mutagen.
TEST_F(ID3V2MultiApplyTest, TrackAndSetPositionMergeWithEachFilesValue) {
  struct Case {
    const char* number;
    const char* total;
    const char* withBoth;    // file holding 5/12
    const char* withNumber;  // file holding 5
    const char* without;     // file without the frame ("" = still none)
  };
  const Case cases[] = {
      {"7", "", "7/12", "7", "7"},
      {"", "14", "5/14", "5/14", "/14"},
      {"7", "9", "7/9", "7/9", "7/9"},
      {"", "", "", "", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (const char* id : {"TRCK", "TPOS"}) {
      SCOPED_TRACE(std::string(id) + " number '" + c.number + "' total '" + c.total + "'");
      const QString sid = QString::fromLatin1(id);
      const QString both = Make(QStringLiteral("both%1.mp3").arg(n),
                                QStringLiteral(R"({"v2": 3, "frames": [["T", "%1", "5/12"], ["T", "TIT2", "x"]]})")
                                    .arg(sid).toUtf8());
      const QString num = Make(QStringLiteral("num%1.mp3").arg(n),
                               QStringLiteral(R"({"v2": 4, "frames": [["T", "%1", "5"], ["T", "TIT2", "x"]]})")
                                   .arg(sid).toUtf8());
      const QString none = Make(QStringLiteral("none%1.mp3").arg(n), R"({"v2": 3, "frames": [["T", "TIT2", "x"]]})");
      ++n;
      const QByteArray noneBefore = mp3fixture::Md5(none);
      Input in;
      in.mark[sid == QLatin1String("TRCK") ? 8 : 9] = true;
      in.field[sid] = QString::fromLatin1(c.number);
      in.field[sid + QStringLiteral("Total")] = QString::fromLatin1(c.total);
      ApplyAndSave(both, in);
      ApplyAndSave(num, in);
      const Loaded l = ApplyAndSave(none, in);
      auto expect = [&](const QString& path, const char* want) {
        const QJsonObject d = mp3fixture::Dump(path);
        if (*want) EXPECT_EQ(Texts(d, sid), QStringList{QString::fromLatin1(want)}) << path.toStdString();
        else EXPECT_FALSE(Has(d, sid)) << path.toStdString();
        EXPECT_EQ(Texts(d, QStringLiteral("TIT2")), QStringList{QStringLiteral("x")});
      };
      expect(both, c.withBoth);
      expect(num, c.withNumber);
      expect(none, c.without);
      if (!*c.number && !*c.total) {
        EXPECT_EQ(l.result.outcome, Outcome::Unchanged);
        EXPECT_EQ(mp3fixture::Md5(none), noneBefore);
      }
    }
  }
}

// An edit of several files at once keeps every file's pictures byte for
// byte, whether the new title fits the tag's room or the file is copied.
TEST_F(ID3V2MultiApplyTest, PicturesSurviveAnEditOfManyFiles) {
  QStringList files;
  std::vector<QJsonObject> want;
  for (int ver : {3, 4}) {
    const QString p = Make(QStringLiteral("p%1.mp3").arg(ver), R"({"v2": 3, "frames": []})");
    pictures::Tag(p, ver, {QStringLiteral("300000"), QStringLiteral("5000000")});
    files << p;
    want.push_back(pictures::Read(p).value(QStringLiteral("data")).toObject());
  }
  for (const QString& title : {QStringLiteral("Short"), QString(3000, QLatin1Char('L'))}) {
    Input in;
    in.mark[4] = true;
    in.field["TIT2"] = title;
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i].toStdString() + " " + title.left(10).toStdString());
      EXPECT_EQ(ApplyAndSave(files[i], in).result.outcome, Outcome::Changed);
      const QJsonObject got = pictures::Read(files[i]);
      EXPECT_EQ(got.value(QStringLiteral("title")).toString(), title);
      EXPECT_EQ(got.value(QStringLiteral("data")).toObject(), want[i]);
    }
  }
}

TEST(ID3V2MultiRules, MergeTableAndDates) {
  EXPECT_EQ(MergeNumberTotal("5/12", "7", ""), "7/12");
  EXPECT_EQ(MergeNumberTotal("5/12", "", "14"), "5/14");
  EXPECT_EQ(MergeNumberTotal("5/12", "7", "9"), "7/9");
  EXPECT_EQ(MergeNumberTotal("5", "", "12"), "5/12");
  EXPECT_EQ(MergeNumberTotal("5", "7", ""), "7");
  EXPECT_EQ(MergeNumberTotal("a/b/c", "", "9"), "a/9");

  EXPECT_EQ(Pad4("7"), "0007");
  EXPECT_EQ(Pad4("98"), "0098");
  EXPECT_EQ(Pad4("12345"), "2345");

  struct D {
    const char *year, *date;
    bool dateMark;
    const char* time;
    bool timeMark;
    const char* want;
  };
  const D ds[] = {
      {"1998", "1705", true, "930", true, "1998-05-17T09:30"},
      {"1998", "1705", false, "930", true, "1998"},
      {"1998", "0005", true, "930", true, "1998-05"},
      {"1998", "1705", true, "", true, "1998-05-17"},
      {"1998", "1705", true, "930", false, "1998-05-17"},
      {"98", "512", true, "", false, "0098-12-05"},
      {"1998", "4513", true, "", false, "1998-13-45"},
      {"", "1705", true, "930", true, ""},
  };
  for (const D& d : ds)
    EXPECT_EQ(Tdrc(d.year, d.date, d.dateMark, d.time, d.timeMark), QString::fromLatin1(d.want)) << d.want;

  EXPECT_EQ(LanguageCode("deu - German"), "deu");
  EXPECT_EQ(LanguageCode(""), "eng");
}

// Dates by the file's version: TDRC in 2.4, TYER/TDAT/TIME/TRDA in 2.3 (read
// by id3v2), and the version of new tags for a file without one.
TEST_F(ID3V2MultiApplyTest, DatesByVersion) {
  Input in;
  in.mark[10] = in.mark[19] = in.mark[20] = in.mark[21] = in.mark[26] = true;
  in.field["TYER"] = "98";
  in.field["TDAT"] = "512";
  in.field["TIME"] = "930";
  in.field["TRDA"] = "May 5th";
  in.field["TORY"] = "77";

  const QString v23 = Make("v23.mp3", R"({"v2": 3, "frames": [["T", "TIT2", "x"]]})");
  ApplyAndSave(v23, in);
  const auto r = testsupport::run(QStringLiteral("id3v2"), {QStringLiteral("-l"), v23});
  const QString listing = QString::fromUtf8(r.out);
  EXPECT_TRUE(listing.contains("TYER (Year): 0098")) << listing.toStdString();
  EXPECT_TRUE(listing.contains("TDAT (Date): 0512")) << listing.toStdString();
  EXPECT_TRUE(listing.contains("TIME (Time): 0930")) << listing.toStdString();
  EXPECT_TRUE(listing.contains("TRDA (Recording dates): May 5th")) << listing.toStdString();
  EXPECT_TRUE(listing.contains("TORY (Original release year): 0077")) << listing.toStdString();
  EXPECT_FALSE(listing.contains("TDRC")) << listing.toStdString();

  in.field["TYER"] = "1998";
  in.field["TDAT"] = "1705";
  const QString v24 = Make("v24.mp3", R"({"v2": 4, "frames": [["T", "TIT2", "x"], ["T", "TDRC", "2001"]]})");
  ApplyAndSave(v24, in);
  QJsonObject d = mp3fixture::Dump(v24);
  EXPECT_EQ(d["v2version"].toInt(), 4);
  EXPECT_EQ(Texts(d, "TDRC"), QStringList{"1998-05-17 09:30"});  // mutagen's way of showing it
  EXPECT_TRUE(testsupport::readFile(v24).contains("1998-05-17T09:30"));
  EXPECT_EQ(Texts(d, "TDOR"), QStringList{"0077"});
  for (const char* id : {"TYER", "TDAT", "TIME", "TRDA", "TORY"}) EXPECT_FALSE(Has(d, id)) << id;

  // An empty year removes TDRC whatever date and time hold; the date and time
  // marks without the year mark change nothing in a 2.4 tag.
  const QString v24b = Make("v24b.mp3", R"({"v2": 4, "frames": [["T", "TDRC", "2001-02-03"]]})");
  Input onlyDate;
  onlyDate.mark[19] = onlyDate.mark[20] = onlyDate.mark[21] = true;
  onlyDate.field["TDAT"] = "1705";
  onlyDate.field["TIME"] = "1200";
  const QByteArray before = mp3fixture::Md5(v24b);
  EXPECT_EQ(ApplyAndSave(v24b, onlyDate).result.outcome, Outcome::Unchanged);
  EXPECT_EQ(mp3fixture::Md5(v24b), before);
  Input emptyYear = onlyDate;
  emptyYear.mark[10] = true;
  ApplyAndSave(v24b, emptyYear);
  EXPECT_FALSE(Has(mp3fixture::Dump(v24b), "TDRC"));

  // No tag yet: the version of new tags decides.
  for (int ver : {3, 4}) {
    const QString bare = Make(QStringLiteral("bare%1.mp3").arg(ver), R"({})");
    Input y;
    y.mark[10] = true;
    y.field["TYER"] = "2003";
    y.newTagVersion = ver;
    clsRegistry::Set(SettingPath("Settings\\ID3V2Ver"), QString::number(ver), 4);
    ApplyAndSave(bare, y);
    d = mp3fixture::Dump(bare);
    EXPECT_EQ(d["v2version"].toInt(), ver);
    EXPECT_EQ(Texts(d, ver == 3 ? "TYER" : "TDRC"), QStringList{"2003"});
  }
}

// Two genres make one TCON that mutagen reads as two values, in either version.
TEST_F(ID3V2MultiApplyTest, GenreListAndSingleGenre) {
  for (int ver : {3, 4}) {
    const QString p = Make(QStringLiteral("g%1.mp3").arg(ver),
                           QStringLiteral(R"({"v2": %1, "frames": [["T", "TCON", "Jazz"]]})").arg(ver).toUtf8());
    Input in;
    in.mark[34] = true;
    in.genres = QStringList{"Rock", "Pop"};
    ApplyAndSave(p, in);
    // v2.3 has no multi-value texts: its readers would see only "Rock".
    EXPECT_EQ(Texts(mp3fixture::Dump(p), "TCON"), (ver == 4 ? QStringList{"Rock", "Pop"} : QStringList{"Rock/Pop"})) << ver;
    // An empty list with the mark set removes the genre.
    in.genres.clear();
    ApplyAndSave(p, in);
    EXPECT_FALSE(Has(mp3fixture::Dump(p), "TCON"));
  }
  const QString s = Make("single.mp3", R"({"v2": 3, "frames": [["T", "TCON", "Jazz"]]})");
  Input in;
  in.single = true;
  in.mark[36] = true;
  in.field["TCONSingle"] = "  Acid Jazz ";
  in.genres = QStringList{"Ignored"};
  ApplyAndSave(s, in);
  EXPECT_EQ(Texts(mp3fixture::Dump(s), "TCON"), QStringList{"Acid Jazz"});
}

// Comments by (language, descriptor): replaced, removed and added; the others kept.
TEST_F(ID3V2MultiApplyTest, CommentsByLanguageAndDescriptor) {
  const QByteArray spec = R"({"v2": 3, "frames": [["COMM", "eng", "A", "old a"], ["COMM", "eng", "B", "b"],
      ["COMM", "deu", "A", "de"], ["COMM", "eng", "", "plain"]]})";
  const QString p = Make("c.mp3", spec);
  Input in;
  in.comments = {{"A", "eng", "new a"}, {"B", "eng", ""}, {"C", "fra", "line 1\nline 2"}, {"Z", "eng", ""},
                 {"E", "", "no language"}};
  ApplyAndSave(p, in);
  const QJsonObject f = Frames(mp3fixture::Dump(p));
  QStringList keys;
  for (auto it = f.begin(); it != f.end(); ++it)
    if (it.key().startsWith("COMM")) keys << it.key() + "=" + it.value().toArray().at(0).toString();
  keys.sort();
  EXPECT_EQ(keys, (QStringList{"COMM::eng=plain", "COMM:A:deu=de", "COMM:A:eng=new a", "COMM:C:fra=line 1\nline 2",
                               "COMM:E:eng=no language"}));

  // "Remove all comments first": exactly one comment per non-empty row.
  const QString q = Make("c2.mp3", spec);
  Input all;
  all.commRemAll = true;
  all.comments = {{"A", "eng", "old a"}, {"N", "eng", "n"}, {"B", "eng", ""}};
  ApplyAndSave(q, all);
  QStringList left;
  const QJsonObject g = Frames(mp3fixture::Dump(q));
  for (auto it = g.begin(); it != g.end(); ++it)
    if (it.key().startsWith("COMM")) left << it.key();
  left.sort();
  EXPECT_EQ(left, (QStringList{"COMM:A:eng", "COMM:N:eng"}));

  // Single mode: one comment, the others gone; no language chosen means "eng".
  const QString s = Make("c3.mp3", spec);
  SingleCOMMSetting = true;
  Input single;
  single.single = true;
  single.mark[37] = true;
  single.field["Descriptor"] = "D";
  single.field["Comment"] = " only ";
  ApplyAndSave(s, single);
  SingleCOMMSetting = false;
  QStringList one;
  const QJsonObject h = Frames(mp3fixture::Dump(s));
  for (auto it = h.begin(); it != h.end(); ++it)
    if (it.key().startsWith("COMM")) one << it.key() + "=" + it.value().toArray().at(0).toString();
  EXPECT_EQ(one, QStringList{"COMM:D:eng=only"});
}

// A comment whose descriptor another program stored in UTF-16 is the same
// comment: replaced or removed, never doubled.
TEST_F(ID3V2MultiApplyTest, CommentStoredInAnotherEncodingIsReplaced) {
  const QString p = Make("u.mp3", R"({"v2": 3, "frames": [["T", "TIT2", "x"]]})");
  const auto r = testsupport::python(QStringLiteral(R"(
import sys
from mutagen.id3 import ID3, COMM
t = ID3(sys.argv[1])
t.add(COMM(encoding=1, lang='eng', desc='Rip', text=['old']))
t.add(COMM(encoding=1, lang='eng', desc='Gone', text=['x']))
t.save(sys.argv[1], v2_version=3)
)"), {p});
  ASSERT_EQ(r.exitCode, 0) << r.err.constData();
  Input in;
  in.comments = {{"Rip", "eng", "new"}, {"Gone", "eng", ""}};
  ApplyAndSave(p, in);
  const QJsonObject f = Frames(mp3fixture::Dump(p));
  QStringList keys;
  for (auto it = f.begin(); it != f.end(); ++it)
    if (it.key().startsWith("COMM")) keys << it.key() + "=" + it.value().toArray().at(0).toString();
  EXPECT_EQ(keys, QStringList{"COMM:Rip:eng=new"});

  // Single mode, the same text as the UTF-16 comment: it stays the only comment.
  const auto r2 = testsupport::python(QStringLiteral(R"(
import sys
from mutagen.id3 import ID3, COMM
t = ID3(sys.argv[1])
t.add(COMM(encoding=1, lang='eng', desc='Other', text=['o']))
t.add(COMM(encoding=1, lang='eng', desc='Rip', text=['new']))
t.save(sys.argv[1], v2_version=3)
)"), {p});
  ASSERT_EQ(r2.exitCode, 0) << r2.err.constData();
  SingleCOMMSetting = true;
  Input single;
  single.single = true;
  single.mark[37] = true;
  single.field["Descriptor"] = "Rip";
  single.field["Language"] = "eng - English";
  single.field["Comment"] = "new";
  ApplyAndSave(p, single);
  SingleCOMMSetting = false;
  const QJsonObject g = Frames(mp3fixture::Dump(p));
  keys.clear();
  for (auto it = g.begin(); it != g.end(); ++it)
    if (it.key().startsWith("COMM")) keys << it.key() + "=" + it.value().toArray().at(0).toString();
  EXPECT_EQ(keys, QStringList{"COMM:Rip:eng=new"});
}

// Text frames and URLs by the text rule; a text outside Latin-1 survives in
// both versions; unmarked fields leave every frame's bytes as they were.
TEST_F(ID3V2MultiApplyTest, MarkedFieldsOnlyAndTheTextRule) {
  const QString title = QString::fromUtf8("Ça ira – Ǆ");
  for (int ver : {3, 4}) {
    const QString p = Make(QStringLiteral("t%1.mp3").arg(ver),
                           QStringLiteral(R"({"v2": %1, "frames": [["T", "TPE1", "Old artist"], ["T", "TALB", "Old album"],
                               ["T", "TCOM", "Composer"], ["W", "WOAR", "http://old"], ["COMM", "eng", "", "c"],
                               ["W", "WCOM", "http://shop"], ["POPM", "me@x", 128]]})")
                               .arg(ver)
                               .toUtf8());
    Input in;
    in.mark[4] = true;
    in.field["TIT2"] = "  " + title + " ";
    in.mark[7] = true;
    in.field["TALB"] = "";  // removes
    in.mark[14] = true;
    in.field["WOAR"] = "http://new";
    in.mark[11] = true;
    in.field["TMED"] = "< undefined >";
    in.field["TPE1"] = "not marked";
    in.field["TCOM"] = "not marked";
    in.commInfo = {"http://shop", "http://other"};
    ApplyAndSave(p, in);
    const QJsonObject d = mp3fixture::Dump(p);
    EXPECT_EQ(Texts(d, "TIT2"), QStringList{title}) << ver;
    EXPECT_FALSE(Has(d, "TALB"));
    EXPECT_EQ(Texts(d, "TPE1"), QStringList{"Old artist"});
    EXPECT_EQ(Texts(d, "TCOM"), QStringList{"Composer"});
    EXPECT_TRUE(Has(d, "WOAR:http://new"));
    EXPECT_FALSE(Has(d, "WOAR:http://old"));
    EXPECT_FALSE(Has(d, "TMED"));
    EXPECT_TRUE(Has(d, "WCOM:http://shop"));
    EXPECT_TRUE(Has(d, "WCOM:http://other"));
    EXPECT_TRUE(Has(d, "COMM::eng"));
    EXPECT_TRUE(Has(d, "POPM:me@x"));

    // Nothing marked and empty lists: not one byte changes.
    const QByteArray before = mp3fixture::Md5(p);
    Input none;
    for (const char* id : {"TPE1", "TIT2", "TALB", "TRCK", "TYER", "WOAR", "TCONSingle"}) none.field[id] = "x";
    none.genres = {"Rock"};
    EXPECT_EQ(ApplyAndSave(p, none).result.outcome, Outcome::Unchanged);
    EXPECT_EQ(mp3fixture::Md5(p), before);

    // The same values again: nothing differs, the file is not marked changed.
    EXPECT_EQ(ApplyAndSave(p, in).result.outcome, Outcome::Unchanged);
    EXPECT_EQ(mp3fixture::Md5(p), before);
  }
  // The commercial-URL mark with an empty list removes every WCOM.
  const QString w = Make("w.mp3", R"({"v2": 3, "frames": [["W", "WCOM", "http://a"], ["W", "WCOM", "http://b"]]})");
  Input wc;
  wc.mark[35] = true;
  ApplyAndSave(w, wc);
  const QJsonObject d = mp3fixture::Dump(w);
  EXPECT_FALSE(Has(d, "WCOM:http://a"));
  EXPECT_FALSE(Has(d, "WCOM:http://b"));
}

// A version 2.2 tag, or one whose frames could not be read, is left as it is
// and reported.
TEST_F(ID3V2MultiApplyTest, TagThatCannotBeChangedIsSkippedAndReported) {
  const QString p = Make("v22.mp3", R"({"v22": true})");
  const QByteArray before = mp3fixture::Md5(p);
  Input in;
  in.mark[4] = true;
  in.field["TIT2"] = "New";
  in.comments = {{"", "eng", "c"}};
  const Loaded l = ApplyAndSave(p, in);
  EXPECT_EQ(l.result.outcome, Outcome::Skipped);
  EXPECT_FALSE(l.result.reason.isEmpty());
  EXPECT_TRUE(l.result.reason.contains("2.2")) << l.result.reason.toStdString();
  EXPECT_FALSE(l.mp3->Changed());
  EXPECT_EQ(mp3fixture::Md5(p), before);
}

}  // namespace
