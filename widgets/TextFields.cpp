#include "widgets/TextFields.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <algorithm>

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
