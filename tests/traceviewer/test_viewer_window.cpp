// The trace window: how lines are appended, and log files saved and opened.
#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QToolButton>
#include <QToolBar>
#include <QToolTip>
#include <QDir>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QToolBar>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QToolButton>

#include <csignal>
#include <sys/resource.h>

#include "platform/trace.h"
#include "traceviewer/ProtoKvInfo.h"
#include "viewer_test_support.h"

namespace {

// Drives an offline trace window, one that is not listening, through received messages, typed
// keys, its actions and file dialogs. Each test checks the window by saving its text through a
// scripted dialog and comparing the bytes. Op, AppendCase and the local Step and Case structs
// describe table-driven cases. The window is reset with ActionClearExecute between cases. Received
// lines are queued and shown later by a timer, so several tests check that every user action first
// takes in the queued lines. File tests cover line ends, encodings, size limits, failed opens and
// writes, and saving in place.
struct Op {
  enum Kind { Send, Type, Clear, Close } kind;
  QByteArray text;
};

// One table row: the operations applied to a cleared window and the exact bytes that saving must
// then produce.
struct AppendCase {
  const char* name;
  QList<Op> ops;
  QByteArray log;  // the saved log afterwards
};

class ViewerWindow : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  ScriptedDialogs dialogs;
  // Built without listening, so these tests open no socket and cannot collide with a running
  // viewer or with each other.
  TFormKvReport form{QString(), /*listen=*/false};

  QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
  // Always saves to the same out.log, overwriting it, by queueing that name as the save dialog's
  // answer; a failed save leaves the previous file or yields the unreadable marker.
  QByteArray savedLog() {
    dialogs.fileAnswers = {path("out.log")};
    form.ActionSaveExecute();
    return readAll(path("out.log"));
  }
};

TEST_F(ViewerWindow, AppendsEachTraceTextAsOneLine) {
  // Worked example for the length limit: 255 'y' plus 'z' is 256 characters, so 254 'y' remain and
  // the line break follows; 254 characters arrive whole. In the four-byte case, 253 'y' plus that
  // character plus 'z' makes 255 characters, so only the 'z' is cut and the pair is never split.
  const AppendCase cases[] = {
      {"lines in order", {{Op::Send, "a"}, {Op::Send, "b"}}, "a\r\nb\r\n"},
      {"empty text gives an empty line", {{Op::Send, ""}, {Op::Send, "b"}}, "\r\nb\r\n"},
      {"typed text without a final break", {{Op::Type, "typed"}, {Op::Send, "x"}, {Op::Send, "y"}},
       "typed\r\nx\r\ny"},
      {"typed text with a final break", {{Op::Type, "typed\n"}, {Op::Send, "x"}}, "typed\r\nx\r\n"},
      {"text ends at its first zero byte", {{Op::Send, QByteArray("ab\0cd", 5)}}, "ab\r\n"},
      {"at most 254 characters", {{Op::Send, QByteArray(255, 'y') + "z"}}, QByteArray(254, 'y') + "\r\n"},
      {"exactly 254 characters stay whole", {{Op::Send, QByteArray(254, 'q')}}, QByteArray(254, 'q') + "\r\n"},
      // Texts are UTF-8: file names in any script and a dash arrive intact.
      {"UTF-8 texts stay whole",
       {{Op::Send, "Exploring: /m/\xe6\x97\xa5\xe6\x9c\xac \xce\xb1\xce\xb2 \xd0\x96 \xe2\x80\x93 caf\xc3\xa9.mp3"}},
       "Exploring: /m/\xe6\x97\xa5\xe6\x9c\xac \xce\xb1\xce\xb2 \xd0\x96 \xe2\x80\x93 caf\xc3\xa9.mp3\r\n"},
      {"bytes that are not UTF-8 show as replacement characters", {{Op::Send, "a\xe4\xff"}},
       "a\xef\xbf\xbd\xef\xbf\xbd\r\n"},
      // 254 characters, not bytes; a character is never cut, nor a surrogate pair.
      {"254 two-byte characters", {{Op::Send, QString(255, QChar(0xe9)).toUtf8()}},
       QString(254, QChar(0xe9)).toUtf8() + "\r\n"},
      {"a character beyond the basic plane counts once",
       {{Op::Send, QByteArray(253, 'y') + "\xf0\x9f\x8e\xb5z"}}, QByteArray(253, 'y') + "\xf0\x9f\x8e\xb5\r\n"},
      {"clear and close messages do nothing",
       {{Op::Send, "a"}, {Op::Clear, ""}, {Op::Close, ""}, {Op::Send, "b"}}, "a\r\nb\r\n"},
      {"breaks inside texts and empty texts after typed text",
       {{Op::Type, "typed"}, {Op::Send, ""}, {Op::Send, "x\r\n"}, {Op::Send, "y"}}, "typed\r\nx\r\n\r\ny\r\n"},
      {"a text whose last line has no break", {{Op::Type, "typed"}, {Op::Send, "a\nb"}, {Op::Send, "c"}},
       "typed\r\na\r\nb\r\nc"},
  };
  // Lines received together are shown together: the result is the same as
  // when each is shown as it arrives.
  for (const bool oneByOne : {false, true}) {
    // Each case runs twice, once with every queued line shown after each operation and once with
    // all of them shown at the save, and both runs must give the same log.
    for (const AppendCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (oneByOne ? ", shown one by one" : ", shown in one batch"));
      form.ActionClearExecute();
      for (const Op& op : c.ops) {
        switch (op.kind) {
          case Op::Send: form.HandleMessage(platform::trace::kSend, op.text); break;
          // Typed text is inserted at the cursor without any key events and without going through
          // the message queue.
          case Op::Type: form.Memo1->insertPlainText(QString::fromLatin1(op.text)); break;
          case Op::Clear: form.HandleMessage(platform::trace::kClear, op.text); break;
          case Op::Close: form.HandleMessage(platform::trace::kClose, op.text); break;
        }
        // ShowPendingLines empties the queue now instead of waiting for the timer.
        if (oneByOne) form.ShowPendingLines();
      }
      // The save itself must include lines still waiting in the queue; the batch run depends on
      // that.
      EXPECT_EQ(savedLog(), c.log);
    }
  }
}

// Received lines wait a moment before they are shown; whatever the user
// does in that moment sees every line received so far.
TEST_F(ViewerWindow, WhatTheUserDoesSeesTheWaitingLines) {
  // Steps mix received messages, waits for the display timer and user actions that go through the
  // real actions and key events.
  enum Kind { Send, Wait, Type, Clear, Save, Open, Close };
  struct Step {
    Kind kind;
    QByteArray text;  // sent, typed, the log expected by Save, or the file to open
  };
  struct Case {
    const char* name;
    QList<Step> steps;
    QString shown;  // the text area at the end
  };
  // Example: in "typed text goes after them", 'a' is still queued when 't' is typed, so the queue
  // is flushed first and the log reads a, t, b.
  const Case cases[] = {
      {"the timer shows them", {{Send, "a"}, {Send, "b"}, {Wait, ""}}, "a\nb\n"},
      {"save writes them", {{Send, "a"}, {Wait, ""}, {Send, "b"}, {Save, "a\r\nb\r\n"}, {Send, "c"}, {Save, "a\r\nb\r\nc\r\n"}},
       "a\nb\nc\n"},
      {"clear takes them too", {{Send, "a"}, {Wait, ""}, {Send, "b"}, {Clear, ""}, {Wait, ""}, {Send, "c"}, {Save, "c\r\n"}},
       "c\n"},
      {"typed text goes after them", {{Send, "a"}, {Type, "t"}, {Send, "b"}, {Save, "a\r\nt\r\nb"}}, "a\nt\nb"},
      {"an opened log replaces them", {{Send, "a"}, {Open, "from file\r\n"}, {Wait, ""}}, "from file\n"},
      {"closing shows them", {{Send, "a"}, {Send, "b"}, {Close, ""}}, "a\nb\n"},
  };
  form.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Shown again in every case, since the Close case runs the exit action, which hides the
    // window.
    form.show();
    form.ActionClearExecute();
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Send: form.HandleMessage(platform::trace::kSend, step.text); break;
        case Wait:
          // Lets the event loop run until the timer has moved every queued line into the text
          // area.
          EXPECT_TRUE(waitUntil([&] { return form.PendingLines() == 0; }, 3000));
          break;
        case Type: {
          form.activateWindow();
          form.Memo1->setFocus();
          // Key events go to the focus widget, and an offscreen window may take a moment to gain
          // focus, so the test waits before typing.
          ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == form.Memo1; }, 3000));
          for (const char ch : step.text) {
            const QChar c = QLatin1Char(ch);
            // Qt key codes for letters equal the code of the upper-case letter.
            const auto key = Qt::Key(c.toUpper().unicode());
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(QApplication::focusWidget(), &press);
            QCoreApplication::sendEvent(QApplication::focusWidget(), &release);
          }
          break;
        }
        case Clear: form.ActionClear->trigger(); break;
        case Save: EXPECT_EQ(savedLog(), step.text); break;
        case Open:
          ASSERT_TRUE(writeAll(path("in.log"), step.text));
          dialogs.fileAnswers = {path("in.log")};
          form.ActionOpen->trigger();
          break;
        case Close: form.ActionExit->trigger(); break;
      }
    }
    EXPECT_EQ(form.Memo1->toPlainText(), c.shown);
    // Every case must end with nothing queued and, in the next line, no message box shown.
    EXPECT_EQ(form.PendingLines(), 0);
    EXPECT_TRUE(dialogs.messages.isEmpty());
  }
}

// Each file is opened and then saved again; the saved bytes show how it was read.
TEST_F(ViewerWindow, SaveThenOpenRoundTripsEveryLineEnd) {
  struct Case {
    const char* name;
    QByteArray file;
    QByteArray resaved;
  } cases[] = {
      {"CR LF", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"LF only", "one\ntwo\n", "one\r\ntwo\r\n"},
      {"CR only", "one\rtwo\r", "one\r\ntwo\r\n"},
      {"LF CR is one break", "one\n\rtwo", "one\r\ntwo"},
      {"empty lines kept", "one\r\n\r\n\ntwo\r\r", "one\r\n\r\n\r\ntwo\r\n\r\n"},
      {"no final break", "one\r\ntwo", "one\r\ntwo"},
      {"ends at a zero byte", QByteArray("one\r\ntw\0o\r\n", 11), "one\r\ntw"},
      {"UTF-8 stays UTF-8", "\xc3\xa4\xe2\x80\x93\xf0\x9f\x8e\xb5\r\n", "\xc3\xa4\xe2\x80\x93\xf0\x9f\x8e\xb5\r\n"},
      {"an older log in ISO-8859-1 loses no character", "\xe4\xf6\xfc\xa0\xdf\r\n",
       "\xc3\xa4\xc3\xb6\xc3\xbc\xc2\xa0\xc3\x9f\r\n"},
      {"empty file", "", ""},
  };
  // A case loads an invalid UTF-8 log: each byte is taken as one ISO-8859-1 character and saved as
  // UTF-8, so 5 bytes become 10. A zero byte ends reading, so "tw" is the last text kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeAll(path("in.log"), c.file));
    dialogs.fileAnswers = {path("in.log")};
    form.ActionOpenExecute();
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_EQ(savedLog(), c.resaved);
  }
  // The same lines show whatever the line ends.
  writeAll(path("lf.log"), "a\nb\nc");
  dialogs.fileAnswers = {path("lf.log")};
  form.ActionOpenExecute();
  const QString lf = form.Memo1->toPlainText();
  writeAll(path("crlf.log"), "a\r\nb\r\nc");
  dialogs.fileAnswers = {path("crlf.log")};
  form.ActionOpenExecute();
  // LF-only and CR LF files must give the same text, three blocks for a, b and c.
  EXPECT_EQ(form.Memo1->toPlainText(), lf);
  EXPECT_EQ(form.Memo1->document()->blockCount(), 3);
}

TEST_F(ViewerWindow, SaveDialogDetails) {
  form.HandleMessage(platform::trace::kSend, "line");
  dialogs.fileAnswers = {path("named")};
  form.ActionSaveExecute();
  ASSERT_EQ(dialogs.fileRequests.size(), 1);
  EXPECT_EQ(dialogs.fileRequests[0].kind, platform::FileDialogRequest::SaveFile);
  EXPECT_TRUE(dialogs.fileRequests[0].filter.startsWith(QStringLiteral("Logfile (*.log)")));
  // The dialog answered "named" and the file appears as named.log, so the extension was added.
  EXPECT_EQ(readAll(path("named.log")), "line\r\n") << "the default extension is added";

  // Cancelled: nothing is written.
  dialogs.fileAnswers = {QString()};
  form.ActionSaveExecute();
  // Only named.log exists, so the cancelled dialog, given an empty answer, wrote nothing.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);

  // An empty text area writes an empty file, replacing an old one without a question.
  writeAll(path("old.log"), "old content\r\n");
  form.ActionClearExecute();
  dialogs.fileAnswers = {path("old.log")};
  form.ActionSaveExecute();
  EXPECT_EQ(readAll(path("old.log")), QByteArray());
  EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(ViewerWindow, FailedOpenKeepsTheShownLines) {
  // A line received, not shown yet, is kept like a shown one.
  form.HandleMessage(platform::trace::kSend, "kept");
  // Still queued, the line must survive a failed open just as a shown line would.
  const QString before = QStringLiteral("kept\n");

  dialogs.fileAnswers = {path("missing.log")};
  form.ActionOpenExecute();
  ASSERT_EQ(dialogs.messages.size(), 1);
  EXPECT_EQ(dialogs.messages[0].prompt,
            QStringLiteral("Datei %1 kann nicht geöffnet werden.").arg(path("missing.log")));
  EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Orvelle Report"));
  // The message style asserted here is the value 16 passed in the request.
  EXPECT_EQ(dialogs.messages[0].style, 16);
  EXPECT_EQ(form.Memo1->toPlainText(), before);

  // A folder is no log either.
  dialogs.fileAnswers = {dir.path()};
  form.ActionOpenExecute();
  EXPECT_EQ(dialogs.messages.size(), 2);
  EXPECT_EQ(form.Memo1->toPlainText(), before);

  // More than the text area takes (a sparse file, nothing is read).
  QFile big(path("big.log"));
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  // A sparse file one byte over kMemoCapacity is rejected by its size; the later checks show no
  // text changed.
  ASSERT_TRUE(big.resize(TFormKvReport::kMemoCapacity + 1));
  big.close();
  dialogs.fileAnswers = {path("big.log")};
  form.ActionOpenExecute();
  ASSERT_EQ(dialogs.messages.size(), 3);
  EXPECT_EQ(dialogs.messages[2].prompt, QStringLiteral("Text überschreitet Memo-Kapazität."));
  EXPECT_EQ(form.Memo1->toPlainText(), before);
}

TEST_F(ViewerWindow, OpenTakesTheNameWithTheDefaultExtension) {
  writeAll(path("trace.log"), "from file\r\n");
  dialogs.fileAnswers = {path("trace")};
  form.ActionOpenExecute();
  EXPECT_TRUE(dialogs.messages.isEmpty());
  EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("from file\n"));
}

TEST_F(ViewerWindow, SaveThatCannotCreateTheFileReports) {
  form.HandleMessage(platform::trace::kSend, "line");
  const QString target = path("no-such-folder/out.log");
  dialogs.fileAnswers = {target};
  form.ActionSaveExecute();
  ASSERT_EQ(dialogs.messages.size(), 1);
  EXPECT_EQ(dialogs.messages[0].prompt, QStringLiteral("Datei %1 kann nicht erstellt werden.").arg(target));
  EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Orvelle Report"));
  EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("line\n"));
}

TEST_F(ViewerWindow, FailedWriteKeepsTheOldLog) {
  const QByteArray old = "the old log\r\n";
  ASSERT_TRUE(writeAll(path("keep.log"), old));
  // 200 lines of 200 bytes plus CR LF each is 40,400 bytes, far over the 4096-byte limit set
  // below.
  for (int i = 0; i < 200; ++i) form.HandleMessage(platform::trace::kSend, QByteArray(200, 'w'));

  // Writes beyond 4 KiB fail (EFBIG) while the limit holds; root is not exempt.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // With SIGXFSZ ignored, an oversized write fails with an error instead of ending the test
  // process.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  dialogs.fileAnswers = {path("keep.log")};
  form.ActionSaveExecute();
  // Limit and handler are restored before any assertion can return early and leave them in place.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_EQ(dialogs.messages.size(), 1);
  EXPECT_EQ(dialogs.messages[0].prompt, QStringLiteral("Stream-Write-Fehler."));
  EXPECT_EQ(readAll(path("keep.log")), old);
  // Hidden files count too, so a leftover temporary file beside keep.log would fail the check.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";
}

TEST_F(ViewerWindow, EnterDoesNotBreakTheLine) {
  form.Memo1->setFocus();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QCoreApplication::sendEvent(form.Memo1, &enter);
  // Plain Enter adds no block; only Ctrl+Enter breaks the line.
  EXPECT_EQ(form.Memo1->document()->blockCount(), 1);
  QKeyEvent ctrlEnter(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier, QStringLiteral("\r"));
  QCoreApplication::sendEvent(form.Memo1, &ctrlEnter);
  EXPECT_EQ(form.Memo1->document()->blockCount(), 2);
}

TEST_F(ViewerWindow, ActionsMenuAndToolBar) {
  struct { QAction* action; const char* caption; } actions[] = {
      {form.ActionSave, "Save"}, {form.ActionOpen, "Open"}, {form.ActionClear, "Clear"},
      {form.ActionExit, "Exit"}, {form.ActionAbout, "About"}, {form.ActionSwitchOnTop, "Allways On Top"},
  };
  for (const auto& a : actions) {
    EXPECT_EQ(a.action->text(), QString::fromLatin1(a.caption));
    EXPECT_TRUE(a.action->shortcut().isEmpty());
  }
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Orvelle Report"));
  EXPECT_EQ(form.File1->title(), QStringLiteral("File"));
  // The last menu item is bound to Exit, not Clear.
  EXPECT_EQ(form.Clear1->text(), QStringLiteral("Exit"));
  // The toolbar buttons are looked up by object name; each must exist.
  for (const char* button : {"ToolButton1", "ToolButton2", "ToolButton3", "ToolButton9", "ToolButton4", "ToolButton8"})
    EXPECT_NE(form.ToolBar1->findChild<QToolButton*>(QString::fromLatin1(button)), nullptr) << button;

  form.show();
  ASSERT_TRUE(form.isVisible());
  // The last menu item runs the exit action, which hides the window.
  form.Clear1->trigger();
  EXPECT_FALSE(form.isVisible());
}

TEST_F(ViewerWindow, AlwaysOnTopKeepsTheLines) {
  form.show();
  form.HandleMessage(platform::trace::kSend, "before");
  // Changing window flags hides a Qt widget, so the test checks the window is visible again and
  // both lines are kept.
  form.ActionSwitchOnTop->trigger();
  EXPECT_TRUE(form.ActionSwitchOnTop->isChecked());
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(form.isVisible());
  form.HandleMessage(platform::trace::kSend, "after");
  form.ActionSwitchOnTop->trigger();
  EXPECT_FALSE(form.ActionSwitchOnTop->isChecked());
  EXPECT_FALSE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(savedLog(), "before\r\nafter\r\n");
}

// Only "Allways On Top" has a hint: the other buttons show no tooltip, and
// the hint survives switching the state.
TEST_F(ViewerWindow, OnlyAllwaysOnTopHasATooltip) {
  form.show();
  auto tipOf = [&](const char* name) {
    auto* button = form.ToolBar1->findChild<QToolButton*>(QString::fromLatin1(name));
    EXPECT_NE(button, nullptr) << name;
    if (!button) return QString(QStringLiteral("<none>"));
    QToolTip::hideText();
    waitUntil([] { return !QToolTip::isVisible(); }, 2000);
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), button->mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(button, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  for (const char* name : {"ToolButton1", "ToolButton2", "ToolButton3", "ToolButton4", "ToolButton8"})
    EXPECT_EQ(tipOf(name), QString()) << name;
  EXPECT_EQ(tipOf("ToolButton9"), QStringLiteral("Allways On Top"));
  form.ActionSwitchOnTop->trigger();
  EXPECT_EQ(tipOf("ToolButton9"), QStringLiteral("Allways On Top"));
  EXPECT_EQ(tipOf("ToolButton2"), QString());
  QToolTip::hideText();
}

// A writable log in a folder the user cannot write to is saved over in
// place (no temporary file can be made beside it). Run as root, the save
// runs as an ordinary user, for whom the folder's mode counts.
TEST_F(ViewerWindow, SavesOverAWritableFileInAFolderThatIsNotWritable) {
  // mkdtemp fills in the XXXXXX and creates the folder; the folder is then set to 0555 and the
  // file to 0666.
  char templ[] = "/tmp/orvelle-lockedXXXXXX";
  ASSERT_NE(::mkdtemp(templ), nullptr);
  const QString folder = QString::fromLatin1(templ);
  const QString log = folder + QStringLiteral("/old.log");
  ASSERT_TRUE(writeAll(log, "old content that is longer\r\n"));
  ::chmod(templ, 0555);
  ::chmod(QFile::encodeName(log).constData(), 0666);
  form.HandleMessage(platform::trace::kSend, "new \xe2\x80\x93 line");
  const bool root = ::geteuid() == 0;
  if (root) {
    // Only the save runs as user 65534; root is restored at once so the cleanup below can run.
    ASSERT_EQ(::seteuid(65534), 0);
  }
  const bool saved = form.SaveToFile(log);
  if (root) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  EXPECT_TRUE(saved);
  EXPECT_TRUE(dialogs.messages.isEmpty()) << (dialogs.messages.isEmpty() ? "" : dialogs.messages[0].prompt.toStdString());
  EXPECT_EQ(readAll(log), "new \xe2\x80\x93 line\r\n");
  ::chmod(templ, 0755);
  QDir(folder).removeRecursively();
}

}  // namespace
