#include "services/clsCommandLine.h"

#include <QVector>

#include "services/modReport.h"

namespace {

QString trimBlanks(const QString& s) {
  int b = 0, e = s.size();
  while (b < e && s.at(b) == QLatin1Char(' ')) ++b;
  while (e > b && s.at(e - 1) == QLatin1Char(' ')) --e;
  return s.mid(b, e - b);
}

QString unquote(QString s) {
  if (s.startsWith(QLatin1Char('"'))) s.remove(0, 1);
  if (s.endsWith(QLatin1Char('"'))) s.chop(1);
  return s;
}

// A switch starts at a slash that begins an argument, followed by a letter and "=".
bool isSwitchAt(const QString& t, int i) {
  return t.at(i) == QLatin1Char('/') && (i == 0 || t.at(i - 1) == QLatin1Char(' ')) && i + 2 < t.size() &&
         t.at(i + 1).isLetter() && t.at(i + 2) == QLatin1Char('=');
}

}  // namespace

void clsCommandLine::Resolve(const QStringList& arguments) { ResolveText(arguments.join(QLatin1Char(' '))); }

void clsCommandLine::ResolveText(const QString& argumentText) {
  QString text = trimBlanks(argumentText);
  if (text.isEmpty()) return;
  if (text.startsWith(QLatin1Char('"'))) {
    text.remove(0, 1);
    if (text.endsWith(QLatin1Char('"'))) text.chop(1);
  }
  text = trimBlanks(text);
  SendReport(text);

  QVector<int> starts;
  for (int i = 0; i < text.size(); ++i)
    if (isSwitchAt(text, i)) starts << i;

  for (int k = 0; k < starts.size(); ++k) {
    const int s = starts[k];
    const int end = k + 1 < starts.size() ? starts[k + 1] : text.size();
    const QString sw = text.mid(s, 3).toUpper();
    const QString raw = text.mid(s + 3, end - s - 3);
    // Every value is trimmed before and after its quotes come off, so a quoted
    // value followed by a further switch never keeps its closing quote.
    const QString value = trimBlanks(unquote(trimBlanks(raw)));
    if (sw == QLatin1String("/P=")) {
      path_ = value;
      if (value.endsWith(QLatin1Char('/'))) {
        filename_.clear();
      } else if (value.right(4).toLower() == QLatin1String(".mp3")) {
        const int slash = value.lastIndexOf(QLatin1Char('/'));
        if (slash < 0) {
          // A bare file name: the stored start folder is shown.
          filename_ = value;
          path_.clear();
        } else {
          filename_ = value.mid(slash + 1);
          path_ = slash == 0 ? QStringLiteral("/") : value.left(slash);
        }
      }
    } else if (sw == QLatin1String("/I=")) {
      dataFilePath_ = value;
    } else if (sw == QLatin1String("/A=")) {
      if (value.toUpper() == QLatin1String("TRUE")) autoModus_ = true;
    } else if (sw == QLatin1String("/S=")) {
      if (value.toUpper() == QLatin1String("NO")) save_ = false;
    }
  }
}

clsCommandLine& CmdLine() {
  static clsCommandLine instance;
  return instance;
}
