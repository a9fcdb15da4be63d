#pragma once
// The standard error boxes (conversion and I/O errors), behind an
// interface so tests can record them instead of blocking on a dialog.

#include <QString>

class QWidget;

namespace app {

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  virtual void Error(QWidget* parent, const QString& text) = 0;
};

// Modal QMessageBox with the application title as caption.
class StandardMessageBoxes : public MessageBoxes {
 public:
  void Error(QWidget* parent, const QString& text) override;
};

}  // namespace app
