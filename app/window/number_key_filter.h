#pragma once
// The number boxes' key filter: a typed character passes only if it is a
// digit, Backspace or Escape; every other typed character is swallowed.
// Text set by the program or pasted from the menu is left alone, and the
// focus keys (Tab, Shift+Tab) pass.

#include <QObject>

namespace app {

class NumberKeyFilter : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  static bool Accepts(QChar c);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace app
