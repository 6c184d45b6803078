/*
 * Helpers for the tag tests: running outside programs and reporting their errors as test failures,
 * making the shared MPEG audio once, a fresh folder per test, writing and reading whole files,
 * SHA-256 hex digests, and running Python snippets.
 */
#include "tests/tagmodel/tagtest.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace tagtest {

int tool(const QString& program, const QStringList& args, std::string* out) {
  QProcess p;
  p.start(program, args);
  // Two minutes at most; a program still running by then gives -1 and its output is not read.
  if (!p.waitForFinished(120000)) return -1;
  if (out) *out = p.readAllStandardOutput().toStdString();
  const QByteArray err = p.readAllStandardError();
  // A failure is added only when the exit code is non-zero and stderr has text; a silent non-zero
  // exit just returns its code.
  if (p.exitCode() != 0 && !err.isEmpty()) ADD_FAILURE() << program.toStdString() << ": " << err.toStdString();
  // A program that crashed gives -1 instead of its exit code.
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

const std::string& audio() {
  // Built by the first caller only: one second of a 440 Hz stereo tone at 44.1 kHz, encoded by
  // lame at a constant 128 kbit/s.
  static const std::string data = [] {
    const QString d = testsupport::makeTempDir(QStringLiteral("audio"));
    const QString wav = d + QStringLiteral("/a.wav"), mp3 = d + QStringLiteral("/a.mp3");
    tool(QStringLiteral("ffmpeg"), {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                                    QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("sine=frequency=440:duration=1"), QStringLiteral("-ac"),
                                    QStringLiteral("2"), QStringLiteral("-ar"), QStringLiteral("44100"), wav});
    tool(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("128"), wav, mp3});
    return slurp(mp3);
  }();
  return data;
}

QString dir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Outside a running test the name is "t"; slashes are replaced because the name becomes one path
  // component.
  QString name = info ? QString::fromLatin1(info->name()) : QStringLiteral("t");
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  return testsupport::makeTempDir(name);
}

QString put(const QString& name, const std::string& content) {
  const QString path = dir() + QLatin1Char('/') + name;
  QFile f(path);
  // A failed open is reported, yet the path is still returned, so the caller goes on with a
  // missing or empty file.
  if (!f.open(QIODevice::WriteOnly)) ADD_FAILURE() << "cannot write " << path.toStdString();
  f.write(content.data(), static_cast<qint64>(content.size()));
  return path;
}

std::string slurp(const QString& path) {
  QFile f(path);
  // An unreadable file gives an empty string, the same as an empty file.
  if (!f.open(QIODevice::ReadOnly)) return std::string();
  return f.readAll().toStdString();
}

QString sha(const std::string& data) {
  return QString::fromLatin1(
      QCryptographicHash::hash(QByteArray(data.data(), static_cast<qsizetype>(data.size())),
                               QCryptographicHash::Sha256).toHex());
}

std::string py(const QString& script, const QStringList& args) {
  std::string out;
  // The script is passed with -c, so `args` reach it as sys.argv[1:].
  const int rc = tool(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args, &out);
  EXPECT_EQ(rc, 0) << "python failed";
  return out;
}

}  // namespace tagtest
