// Test main: a private settings folder, trace socket and work folder per
// process, so no test touches a real user's settings or a running viewer.
// Built twice: with ORVELLE_TEST_GUI for tests that drive windows (offscreen).
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifdef ORVELLE_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
#ifdef ORVELLE_TEST_GUI
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
  QTemporaryDir tmp;
  for (const char* d : {"/home", "/run", "/work"}) QDir().mkpath(tmp.path() + QLatin1String(d));
  QFile::setPermissions(tmp.path() + QStringLiteral("/run"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // A test process started by another one (a save to be killed) is the same
  // user: it keeps that one's settings folder, whose key proves its undo
  // records to the look of the one that started it.
  if (qgetenv("ORVELLE_TEST_TMP").isEmpty() || qgetenv("ORVELLE_HOME").isEmpty())
    qputenv("ORVELLE_HOME", (tmp.path() + QStringLiteral("/home")).toLocal8Bit());
  qputenv("XDG_RUNTIME_DIR", (tmp.path() + QStringLiteral("/run")).toLocal8Bit());
  qputenv("ORVELLE_TEST_TMP", (tmp.path() + QStringLiteral("/work")).toLocal8Bit());
  TestApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
