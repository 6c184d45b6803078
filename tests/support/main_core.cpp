// Test main without widgets: a private settings folder and trace socket per process.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The environment is set before the application starts, so every test sees the private folders;
// they live inside tmp, which is removed when main returns.
int main(int argc, char** argv) {
  QTemporaryDir tmp;
  qputenv("ORVELLE_HOME", (tmp.path() + QStringLiteral("/home")).toLocal8Bit());
  qputenv("XDG_RUNTIME_DIR", (tmp.path() + QStringLiteral("/run")).toLocal8Bit());
  qputenv("ORVELLE_TEST_TMP", (tmp.path() + QStringLiteral("/work")).toLocal8Bit());
  for (const char* d : {"/home", "/run", "/work"}) QDir().mkpath(tmp.path() + QLatin1String(d));
  // The runtime folder is left to its owner alone (mode 0700), as the XDG rules ask of
  // XDG_RUNTIME_DIR.
  QFile::setPermissions(tmp.path() + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
