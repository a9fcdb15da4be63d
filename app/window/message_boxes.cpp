/*
 * Shows an error as a modal critical box captioned with the application name.
 */
#include "app/window/message_boxes.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace app {

void StandardMessageBoxes::Error(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QCoreApplication::applicationName(), text);
}

}  // namespace app
