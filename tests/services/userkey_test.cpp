// The key that proves a record this user's: one per user, however many
// processes start at once, and a proof under any other key fails.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <vector>

#include "platform/userkey.h"
#include "testsupport.h"

namespace {

namespace userkey = platform::userkey;

TEST(UserKey, ProcessesStartingTogetherMakeOneKeyOfTheUsersAlone) {
  const QString home = testsupport::makeTempDir(QStringLiteral("key ü"));
  const QByteArray saved = qgetenv("ORVELLE_HOME");
  qputenv("ORVELLE_HOME", home.toLocal8Bit());
  // Each child makes a proof of the same bytes as soon as all are ready: the
  // proofs agree only where all of them took one key.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::vector<std::pair<pid_t, int>> children;
  for (int i = 0; i < 12; ++i) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[1]);
      char c;
      (void)!::read(ready[0], &c, 1);
      const QByteArray proof = userkey::proofOf("the same bytes");
      (void)!::write(out[1], proof.constData(), size_t(proof.size()));
      ::_exit(proof.size() == userkey::kProofSize ? 0 : 1);
    }
    ::close(out[1]);
    children.emplace_back(pid, out[0]);
  }
  ::close(ready[0]);
  ::close(ready[1]);  // all go at once
  QByteArray first;
  for (auto [pid, fd] : children) {
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const QByteArray proof(buf, int(n));
    if (first.isEmpty()) first = proof;
    EXPECT_EQ(proof, first);
  }
  // This process takes the key the children made, and proves their bytes.
  EXPECT_TRUE(userkey::proves("the same bytes", std::string_view(first.constData(), size_t(first.size()))));
  EXPECT_FALSE(userkey::proves("other bytes", std::string_view(first.constData(), size_t(first.size()))));
  struct stat st {};
  ASSERT_EQ(::lstat(userkey::keyPath().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  // Nothing but the key is left in the folder.
  EXPECT_EQ(QDir(home).entryList(QDir::Files | QDir::Hidden).size(), 1);

  // Another user's Orvelle (another key) proves nothing here, nor does a proof cut short.
  userkey::setKeyForTests(QByteArray(32, 'k'));
  const QByteArray foreign = userkey::proofOf("the same bytes");
  userkey::setKeyForTests({});
  EXPECT_NE(foreign, first);
  EXPECT_FALSE(userkey::proves("the same bytes", std::string_view(foreign.constData(), size_t(foreign.size()))));
  EXPECT_FALSE(userkey::proves("the same bytes", std::string_view(first.constData(), 31)));
  qputenv("ORVELLE_HOME", saved);
}

TEST(UserKey, AKeyFileThatIsNoKeyOfTheUsersProvesNothing) {
  const QString home = testsupport::makeTempDir(QStringLiteral("badkey"));
  const QByteArray saved = qgetenv("ORVELLE_HOME");
  qputenv("ORVELLE_HOME", home.toLocal8Bit());
  // A link where the key should be: never followed, never replaced.
  const QByteArray target = (home + QStringLiteral("/elsewhere")).toLocal8Bit();
  testsupport::writeFile(QString::fromLocal8Bit(target), QByteArray(32, 'x'));
  ASSERT_EQ(::symlink(target.constData(), userkey::keyPath().constData()), 0);
  EXPECT_TRUE(userkey::proofOf("bytes").isEmpty());
  EXPECT_FALSE(userkey::proves("bytes", std::string_view(QByteArray(32, 'x').constData(), 32)));
  qputenv("ORVELLE_HOME", saved);
}

// A key file this user cannot open is no key of theirs either: another
// user's (mode 0600, theirs to read alone), or the user's own whose mode
// keeps even its owner from reading it (0200). Either is refused as not the
// user's own (what a save then says: put your own key back, or remove it),
// never taken for a settings folder that cannot be written, and not made
// anew over. Run as another user than root, who opens anything: a child
// that gives root up.
TEST(UserKey, AKeyFileThisUserCannotOpenIsRefusedAsNotTheirOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run a child as another user";
  constexpr uid_t kOther = 4242, kUser = 4243;
  const struct Row {
    const char* name;
    uid_t owner;
    mode_t mode;
  } rows[] = {
      {"another user's, mode 0600", kOther, 0600},
      {"the user's own, mode 0200", kUser, 0200},
  };
  const QByteArray saved = qgetenv("ORVELLE_HOME");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QString home = testsupport::makeTempDir(QStringLiteral("key of %1").arg(row.owner));
    ASSERT_EQ(::chmod(home.toLocal8Bit().constData(), 0777), 0);
    // The test's own temporary folders above it, for the child to pass.
    for (QString up = QFileInfo(home).path(); up.startsWith(QDir::tempPath() + QLatin1Char('/'));
         up = QFileInfo(up).path()) {
      struct stat st {};
      if (::stat(up.toLocal8Bit().constData(), &st) == 0 && st.st_uid == ::geteuid())
        ::chmod(up.toLocal8Bit().constData(), (st.st_mode & 07777) | 0111);
    }
    qputenv("ORVELLE_HOME", home.toLocal8Bit());
    const QByteArray key = userkey::keyPath();
    ASSERT_TRUE(testsupport::writeFile(QString::fromLocal8Bit(key), QByteArray(32, 'k')));
    ASSERT_EQ(::chown(key.constData(), row.owner, row.owner), 0);
    ASSERT_EQ(::chmod(key.constData(), row.mode), 0);
    std::cout.flush();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 ||
          ::setresuid(kUser, kUser, kUser) != 0)
        ::_exit(10);
      struct stat st {};
      if (::stat(key.constData(), &st) != 0) ::_exit(77);  // a temporary folder others cannot enter
      const uint64_t before = userkey::refusals();
      errno = 0;
      const bool none = userkey::proofOf("bytes").isEmpty();
      const int e = errno;
      ::_exit(!none ? 11 : e != userkey::kKeyNotOwn ? 12 : userkey::refusal() != userkey::kKeyNotOwn ? 13
              : userkey::refusals() == before                                                ? 14
                                                                                             : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
      qputenv("ORVELLE_HOME", saved);
      GTEST_SKIP() << "the temporary folder is closed to other users";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "11: proven; 12: another reason than not the user's own; 13, 14: not told";
    struct stat st {};
    ASSERT_EQ(::lstat(key.constData(), &st), 0);
    EXPECT_TRUE(st.st_uid == row.owner && (st.st_mode & 07777) == row.mode) << "no key made over it";
  }
  qputenv("ORVELLE_HOME", saved);
}

}  // namespace
