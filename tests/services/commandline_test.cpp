// The command line with POSIX paths: switches start an argument, values run to the next switch.
#include <gtest/gtest.h>

#include "services/clsCommandLine.h"

namespace {

// Checks how clsCommandLine turns a command line into a path, a filename, a data file and two
// flags. Each Expect row pairs an input text with the values a fresh object must report after
// ResolveText. The empty row shows the defaults: empty strings, AutoModus false and Save true. A
// second test passes separate arguments to Resolve instead of one string.
struct Expect {
  const char* text;
  const char* path;
  const char* filename;
  const char* dataFile;
  bool autoModus;
  bool save;
};

// The rows cover a lower-case switch, quoted values with blanks, ignored unknown switches and bare
// words, repeated switches where the first wins, and blanks around "=" voiding the switch.
TEST(CommandLine, Cases) {
  const Expect cases[] = {
      {"", "", "", "", false, true},
      {"     ", "", "", "", false, true},
      {"\"", "", "", "", false, true},
      {"/P=/home/me/Music/", "/home/me/Music/", "", "", false, true},
      {"/P=\"/home/me/My Music/Song.MP3\"", "/home/me/My Music", "Song.MP3", "", false, true},
      {"/p=/home/me/Music", "/home/me/Music", "", "", false, true},
      {"/P=/song.mp3", "/", "song.mp3", "", false, true},
      {"/P=song.mp3", "", "song.mp3", "", false, true},
      {"/I=/tmp/data.ini /A=true /S=no", "", "", "/tmp/data.ini", true, false},
      {"/I=\"/tmp/my data.ini\" /A=TRUE", "", "", "/tmp/my data.ini", true, true},
      {"\"/P=/home/me/x /S=NO\"", "/home/me/x", "", "", false, false},
      {"/X=foo /P=/home/a", "/home/a", "", "", false, true},
      {"word /S=NO", "", "", "", false, false},
      {"/A=TRUE /A=FALSE /S=NO /S=YES", "", "", "", true, false},
      {"/P=/a/b=c/d /A=yes", "/a/b=c/d", "", "", false, true},
      {"/P = /x", "", "", "", false, true},
      {"/P=/home/me/a /b=1", "/home/me/a", "", "", false, true},
  };
  for (const Expect& c : cases) {
    SCOPED_TRACE(c.text);
    // A new object per row keeps values from earlier rows from carrying over.
    clsCommandLine cl;
    cl.ResolveText(QString::fromUtf8(c.text));
    EXPECT_EQ(cl.Path(), QString::fromUtf8(c.path));
    EXPECT_EQ(cl.Filename(), QString::fromUtf8(c.filename));
    EXPECT_EQ(cl.DataFilePath(), QString::fromUtf8(c.dataFile));
    EXPECT_EQ(cl.AutoModus(), c.autoModus);
    EXPECT_EQ(cl.Save(), c.save);
  }
}

TEST(CommandLine, FilenameSurvivesLaterFolderValue) {
  clsCommandLine cl;
  // The second /P names only a folder, so it replaces the path but leaves the filename taken from
  // the first.
  cl.Resolve({QStringLiteral("/P=/m/a.mp3"), QStringLiteral("/P=/other")});
  EXPECT_EQ(cl.Filename(), QStringLiteral("a.mp3"));
  EXPECT_EQ(cl.Path(), QStringLiteral("/other"));
}

}  // namespace
