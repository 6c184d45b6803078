// Test main of the trace viewer's tests: a fresh settings folder and runtime
// folder per process (so no test meets a real user's settings or a running
// viewer), headless widgets. The viewer shares nothing with the tag editor,
// so neither do its tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home(QDir::tempPath() + QStringLiteral("/orvelle-viewer-test-XXXXXX"));
  QTemporaryDir runtime(QDir::tempPath() + QStringLiteral("/orvelle-viewer-run-XXXXXX"));
  if (!home.isValid() || !runtime.isValid()) return 2;
  QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qputenv("ORVELLE_HOME", QFile::encodeName(home.path()));
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
