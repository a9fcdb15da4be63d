#include "app/window/number_key_filter.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

namespace app {

bool NumberKeyFilter::Accepts(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'0' && u <= u'9') || u == 8 || u == 27;
}

bool NumberKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Delete and the navigation keys type no character; Tab and Shift+Tab
    // move the focus on, as they do in every other box.
    if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
      return false;
    for (QChar c : key->text())
      if (!Accepts(c)) return true;
  } else if (event->type() == QEvent::InputMethod) {
    auto* im = static_cast<QInputMethodEvent*>(event);
    for (QChar c : im->commitString())
      if (!Accepts(c)) return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace app
