#include "editors/EditorHelpers.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWidget>
#include <algorithm>

#include "platform/paths.h"
#include "services/clsRegistry.h"
#include "services/modBase.h"
#include "tagmodel/TextCodec.h"
#include "tagmodel/V2Frames.h"

namespace {

const QStringList& genreNames() {
  if (GenreNames.size() < 126) BuildLookupTables();
  return GenreNames;
}

// The sort key of the combo lists: what the system's order looks at.
QString sortKey(const QString& text) {
  QString k = text.toLower();
  k.remove(QLatin1Char('-'));
  k.remove(QLatin1Char('\''));
  return k;
}

// The 126 names in the order the genre boxes list them.
const QStringList& sortedGenreEntries() {
  static QStringList sorted;
  if (sorted.isEmpty()) {
    for (int i = 0; i <= 125; ++i) sorted << V1GenreEntryName(i);
    std::stable_sort(sorted.begin(), sorted.end(), ComboSortLess);
  }
  return sorted;
}

class KeyPressFilter : public QObject {
 public:
  KeyPressFilter(QObject* parent, std::function<void(int&)> handler)
      : QObject(parent), handler_(std::move(handler)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || sending_) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Shortcuts (copy, paste, ...) are no typed characters.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    int code = 0;
    switch (key->key()) {
      case Qt::Key_Backspace: code = 8; break;
      case Qt::Key_Return:
      case Qt::Key_Enter: code = 13; break;
      // Escape belongs to the window, not to the control: it cancels the
      // window from every field, so no handler may swallow it.
      case Qt::Key_Escape:
      case Qt::Key_Tab:
      case Qt::Key_Backtab:
      case Qt::Key_Delete: return false;
      default:
        if (key->text().isEmpty()) return false;
        code = key->text().at(0).unicode();
        if (code < 32) return false;
    }
    const int typed = code;
    handler_(code);
    if (code == typed) return false;
    if (code != 0) {
      // Another character than the one typed goes in instead.
      const QString text(QChar(static_cast<char16_t>(code)));
      QKeyEvent replaced(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
      sending_ = true;
      QCoreApplication::sendEvent(watched, &replaced);
      sending_ = false;
    }
    return true;
  }

 private:
  std::function<void(int&)> handler_;
  bool sending_ = false;
};

// One key of a window, seen before any control of the window gets it (the
// window's key preview). It sits on the application because the keyboard
// delivers to the focus widget, and every control, also one made later, must
// be covered. A shortcut of the window's own would not do: X11 reports the
// keypad's divide key to shortcuts as the main keyboard's "/".
class WindowKeyFilter : public QObject {
 public:
  WindowKeyFilter(QWidget* window, QKeyCombination keys, std::function<void()> action)
      : QObject(window), window_(window), keys_(keys), action_(std::move(action)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != window_) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != keys_.key()) return false;
    if (type == QEvent::KeyRelease) {
      // The release of a press this filter took goes nowhere either, whichever
      // modifier was let go first.
      if (!held_ || key->isAutoRepeat()) return false;
      held_ = false;
      return true;
    }
    constexpr Qt::KeyboardModifiers kCompared = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier |
                                                Qt::MetaModifier | Qt::KeypadModifier;
    if ((key->modifiers() & kCompared) != keys_.keyboardModifiers()) return false;
    if (type == QEvent::ShortcutOverride) {
      // Claimed: no shortcut or access key takes it, the press comes here.
      key->accept();
      return true;
    }
    held_ = true;
    // Once per stroke: a held key does not repeat the action. The action may
    // close the window and this filter with it: it runs from a copy, and
    // nothing of the filter is touched after it.
    if (!key->isAutoRepeat()) {
      const std::function<void()> action = action_;
      action();
    }
    return true;
  }

 private:
  QWidget* window_;
  QKeyCombination keys_;
  std::function<void()> action_;
  bool held_ = false;
};

QString ini() { return ProgramIniFile(); }

}  // namespace

// --- Genre lists ------------------------------------------------------------

QString V1GenreEntryName(int number) {
  if (number < 0 || number > 125) return QString::fromLatin1(kUndefinedGenre);
  if (number == 62) return QStringLiteral("Pop/Funk");
  return genreNames().value(number);
}

int V1GenreEntryNumber(const QString& entryName) {
  for (int i = 0; i <= 125; ++i)
    if (V1GenreEntryName(i) == entryName) return i;
  return 255;
}

bool ComboSortLess(const QString& a, const QString& b) {
  const int c = sortKey(a).compare(sortKey(b));
  if (c != 0) return c < 0;
  return a < b;
}

int AddSortedItem(QComboBox* combo, const QString& text, const QVariant& data) {
  if (!combo) return -1;
  int i = 0;
  const int n = combo->count();
  // After every entry that does not sort behind the new one: equal texts keep
  // the order in which they came.
  while (i < n && !ComboSortLess(text, combo->itemText(i))) ++i;
  const QString shown = combo->isEditable() ? combo->currentText() : QString();
  combo->insertItem(i, text, data);
  if (combo->isEditable() && combo->currentText() != shown) combo->setEditText(shown);
  return i;
}

void FillV1GenreList(QComboBox* combo) {
  if (!combo) return;
  combo->clear();
  combo->addItem(QString::fromLatin1(kUndefinedGenre), 255);
  for (const QString& name : sortedGenreEntries()) combo->addItem(name, V1GenreEntryNumber(name));
  combo->setCurrentIndex(0);
}

void SelectV1Genre(QComboBox* combo, int genre) {
  if (!combo) return;
  for (int i = 0; i < combo->count(); ++i) {
    if (combo->itemData(i).toInt() == genre) {
      combo->setCurrentIndex(i);
      return;
    }
  }
  combo->setCurrentIndex(combo->count() > 0 ? 0 : -1);
}

uint8_t SelectedV1Genre(const QComboBox* combo) {
  if (!combo || combo->currentIndex() < 0) return 255;
  bool ok = false;
  const int v = combo->currentData().toInt(&ok);
  return ok && v >= 0 && v <= 255 ? static_cast<uint8_t>(v) : 255;
}

void SelectV1GenreByName(QComboBox* combo, const QString& name) {
  if (!combo) return;
  const int i = combo->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
  combo->setCurrentIndex(i >= 0 ? i : (combo->count() > 0 ? 0 : -1));
}

void FillV2GenreList(QComboBox* combo) {
  if (!combo) return;
  const QString shown = combo->isEditable() ? combo->currentText() : QString();
  combo->clear();
  combo->addItem(QString());
  combo->addItems(sortedGenreEntries());
  if (combo->isEditable()) combo->setEditText(shown);
}

void SetupEditableCombo(QComboBox* combo) {
  if (!combo) return;
  combo->setEditable(true);
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setCompleter(nullptr);
  combo->setDuplicatesEnabled(true);
}

void SetupLimitedField(QLineEdit* edit, int limit) {
  if (!edit) return;
  edit->setProperty("orvelleLimit", limit);
  edit->setMaxLength(limit > 0 ? limit : 32767);
  QObject::connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& text) {
    const int l = edit->property("orvelleLimit").toInt();
    if (l > 0) edit->setMaxLength(std::max(l, static_cast<int>(text.size())));
  });
}

void SetLimitedText(QLineEdit* edit, const QString& text) {
  if (!edit) return;
  const int l = edit->property("orvelleLimit").toInt();
  if (l > 0) edit->setMaxLength(std::max(l, static_cast<int>(text.size())));
  edit->setText(text);
}

// --- Key filters ------------------------------------------------------------

void InstallKeyPress(QWidget* target, std::function<void(int& keyAscii)> handler) {
  if (!target) return;
  // On the widget itself, also for an editable combo box: the box has the
  // focus and hands its keys to its edit field directly, past any filter there.
  target->installEventFilter(new KeyPressFilter(target, std::move(handler)));
}

void AddWindowKey(QWidget* window, QKeyCombination keys, std::function<void()> action) {
  if (!window) return;
  qApp->installEventFilter(new WindowKeyFilter(window, keys, std::move(action)));
}

void AddAltOKeys(QWidget* dialog, std::function<void()> ok) {
  AddWindowKey(dialog, QKeyCombination(Qt::AltModifier, Qt::Key_O), ok);
  AddWindowKey(dialog, QKeyCombination(Qt::AltModifier | Qt::KeypadModifier, Qt::Key_Slash), std::move(ok));
}

void ComboTypeAhead(QComboBox* combo, int& keyAscii) {
  if (keyAscii < 32 || !combo) return;
  QLineEdit* edit = combo->lineEdit();
  if (!edit) return;
  const QString typed(QChar(static_cast<char16_t>(keyAscii)));
  const QString text = edit->text();
  const QString s = edit->hasSelectedText() ? text.left(edit->selectionStart()) + typed : text + typed;
  int found = -1;
  for (int i = 0; i < combo->count(); ++i) {
    if (combo->itemText(i).startsWith(s, Qt::CaseInsensitive)) {
      found = i;
      break;
    }
  }
  if (found < 0) return;
  const QString entry = combo->itemText(found);
  combo->setCurrentIndex(found);
  combo->setEditText(entry);
  const int start = static_cast<int>(s.size());
  edit->setSelection(start, static_cast<int>(entry.size()) - start);
  keyAscii = 0;
}

void SetTabChain(std::initializer_list<QWidget*> chain) {
  QWidget* previous = nullptr;
  for (QWidget* w : chain) {
    if (!w) continue;
    if (previous) QWidget::setTabOrder(previous, w);
    previous = w;
  }
}

void DigitKeyFilter(int& keyAscii, bool slashAllowed) {
  if (keyAscii == 8) return;
  const int low = slashAllowed ? 47 : 48;
  if (keyAscii < low || keyAscii > 57) keyAscii = 0;
}

// --- Fields that take no paste ----------------------------------------------

namespace {

// Pasting bypasses the key filter: its text arrives whole. Paste keys and
// the middle button (the X11 selection) are eaten before the field sees them.
class NoPasteFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ShortcutOverride:
      case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool shiftInsert = key->key() == Qt::Key_Insert && key->modifiers() == Qt::ShiftModifier;
        if (key->matches(QKeySequence::Paste) || shiftInsert) {
          event->accept();  // no shortcut elsewhere takes it either
          return true;
        }
        break;
      }
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton) return true;
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

void NoPaste(QLineEdit* edit) {
  if (!edit) return;
  edit->installEventFilter(new NoPasteFilter(edit));
  edit->setAcceptDrops(false);
  // Nor the context menu, whose Paste cannot be told apart reliably.
  edit->setContextMenuPolicy(Qt::NoContextMenu);
}

// --- Own genres -------------------------------------------------------------

QString ProgramIniFile() { return platform::programIniPath(); }

QStringList OwnGenreNames() {
  QStringList names;
  const QString marker = QString::fromLatin1(kEndOfGenreDefinition);
  for (int i = 1;; ++i) {
    const QString v = ReadINI(QStringLiteral("Genre"), QString::number(i), marker, ini());
    if (v == marker) break;
    names << v;
  }
  return names;
}

void LoadOwnGenres(QComboBox* tcon, QComboBox* tconSingle) {
  for (const QString& name : OwnGenreNames()) {
    AddSortedItem(tcon, name);
    AddSortedItem(tconSingle, name);
  }
}

QString OwnGenreNameProblem(const QString& name) {
  if (name.contains(QLatin1Char('=')) || name.contains(QLatin1Char('\r')) || name.contains(QLatin1Char('\n')))
    return QStringLiteral("A genre name must not contain \"=\" or a line break.");
  if (name.startsWith(QLatin1Char('[')) || name.startsWith(QLatin1Char(';')))
    return QStringLiteral("A genre name must not begin with \"[\" or \";\".");
  // The INI file takes one pair of enclosing double quotes off a value.
  if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
    return QStringLiteral("A genre name must not both begin and end with a double quote (\").");
  if (name == QLatin1String(kEndOfGenreDefinition))
    return QStringLiteral("The name \"EndOfGenreDefinition\" is reserved.");
  // The INI file holds ISO-8859-1: any other character would be stored as "?".
  if (id3text::FromLatin1(id3text::Latin1Bytes(name)) != name)
    return QStringLiteral("A genre name must consist of Western European (ISO-8859-1) characters only.");
  return QString();
}

void ShowRefusedGenreName(const QString& name, const QString& problem) {
  Answer = ShowMsg(QStringLiteral("The genre \"") + name + QStringLiteral("\" cannot be stored.") + QChar(13) + problem,
                   48, QStringLiteral("Invalid genre name"));
}

uint8_t GenreLinkNumber(const QString& value) {
  const QString t = TrimBlanks(value);
  if (t.isEmpty()) return 255;
  for (QChar c : t)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return 255;
  bool ok = false;
  const int n = t.toInt(&ok);
  if (!ok || n < 0 || n > 125) return 255;
  return static_cast<uint8_t>(n);
}

// --- Frame makers -----------------------------------------------------------

namespace {
uint8_t tagVersionForText(uint8_t version) {
  if (version == 3 || version == 4) return version;
  return static_cast<uint8_t>(NewTagVersion());
}
}  // namespace

std::shared_ptr<V2TextFrame> NewTextFrame(const QString& frameID, const QString& text, uint8_t version) {
  auto f = std::make_shared<V2TextFrame>();
  f->FrameHeader_FrameID(id3text::Latin1Bytes(frameID));
  id3text::SetFrameText(*f, TrimBlanks(text), tagVersionForText(version));
  return f;
}

std::shared_ptr<V2TextFrame> MakeTextFrame(const QString& frameID, const QString& text, uint8_t version) {
  auto f = NewTextFrame(frameID, text, version);
  if (text.isEmpty()) f->Remove(true);
  return f;
}

std::shared_ptr<V2WebFrame> MakeWebFrame(const QString& frameID, const QString& text) {
  auto f = std::make_shared<V2WebFrame>();
  f->FrameHeader_FrameID(id3text::Latin1Bytes(frameID));
  id3text::SetFrameText(*f, TrimBlanks(text), 3);
  if (text.isEmpty()) f->Remove(true);
  return f;
}

// --- Format histories -------------------------------------------------------

QString FormatSettingOf(const QString& section) {
  static const struct {
    const char* section;
    const char* value;
  } table[] = {{kHistTAG1ToFName, "Parameter\\TAG1ToFilename"},
               {kHistTAG2ToFName, "Parameter\\TAG2ToFilename"},
               {kHistFNameToTAG1, "Parameter\\FilenameToTAG1"},
               {kHistFNameToTAG2, "Parameter\\FilenameToTAG2"},
               {kHistOrganize, "Parameter\\Organize"}};
  for (const auto& row : table)
    if (section.compare(QLatin1String(row.section), Qt::CaseInsensitive) == 0) return QString::fromLatin1(row.value);
  return QString();
}

QString ReadCurrentFormat(const QString& section, const QString& def) {
  const QString value = FormatSettingOf(section);
  if (value.isEmpty()) return def;
  return ReadSetting(value, def);
}

void LoadFormatList(const QString& section, QComboBox* combo) {
  if (!combo) return;
  const QString none = QStringLiteral("-1");
  const QString keys = ReadINIKeys(section, none, ini());
  if (keys == none) return;
  // A history grown by hand holds more than the window ever keeps: only the
  // entries it keeps are loaded (the next save drops the others).
  const int count = std::min(static_cast<int>(keys.count(QChar(0))), kFormatHistoryEntries);
  const QString shown = combo->isEditable() ? combo->currentText() : QString();
  for (int i = 0; i < count; ++i) combo->addItem(ReadINI(section, QString::number(i), QString(), ini()));
  if (combo->isEditable()) combo->setEditText(shown);
}

void SaveFormatList(const QString& section, QComboBox* combo) {
  if (!combo) return;
  // The section is written anew with one write: a removed entry never comes
  // back from a key beyond the new list.
  QList<QPair<QString, QString>> entries;
  for (int i = 0; i < combo->count(); ++i) entries.append({QString::number(i), combo->itemText(i)});
  WriteINISection(section, entries, ini());
  const QString text = combo->currentText();
  const QString value = FormatSettingOf(section);
  if (!text.isEmpty() && !value.isEmpty()) clsRegistry::Set(SettingPath(value), text, 1);
}

void AddFormatEntry(QComboBox* combo) {
  if (!combo) return;
  const QString text = combo->currentText();
  combo->insertItem(0, text);
  while (combo->count() > kFormatHistoryEntries) combo->removeItem(combo->count() - 1);
  if (combo->isEditable()) combo->setEditText(text);
  combo->setFocus();
}

void RemoveFormatEntry(QComboBox* combo) {
  if (!combo) return;
  if (combo->currentIndex() >= 0) {
    const QString text = combo->currentText();
    for (int i = 0; i < combo->count(); ++i) {
      if (combo->itemText(i) == text) {
        combo->removeItem(i);
        if (combo->isEditable()) combo->setEditText(text);
        break;
      }
    }
  }
  combo->setFocus();
}
