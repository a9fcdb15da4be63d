#include "app/window/window_main.h"

#include <QApplication>
#include <QTimer>
#include <memory>

#include "app/icq_messenger.h"
#include "app/window/main_window.h"
#include "app/window/message_boxes.h"
#include "app/window/qt_loop_backend.h"

namespace app {

int RunWindow(char* program, const Settings& settings) {
  // Qt sees no options of ours; its own come from the environment.
  int argc = 1;
  char* argv[] = {program, nullptr};
  QApplication application(argc, argv);
  QCoreApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  QtLoopBackend backend;

  ReplyTable table;
  StandardMessageBoxes boxes;
  auto messenger = std::make_unique<IcqMessenger>(settings);
  {
    TForm1 form(settings, *messenger, table, boxes);
    form.show();
    form.CentreOnScreen();
    if (settings.connect) QTimer::singleShot(0, &form, &TForm1::Button1Click);
    platform::Loop().Run();
  }
  // Closing the window destroys the component; no sign-off is sent.
  messenger.reset();
  return 0;
}

}  // namespace app
