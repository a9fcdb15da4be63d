#pragma once
// Drives the component's main loop from Qt's event loop: wake-ups become
// queued calls on the GUI thread, the loop's next timer a single-shot QTimer.

#include <QObject>
#include <QTimer>

#include "platform/main_loop.h"

namespace app {

class QtLoopBackend : public QObject, public platform::LoopBackend {
  Q_OBJECT
 public:
  // Installs itself as the main loop's backend; construct on the GUI thread.
  explicit QtLoopBackend(QObject* parent = nullptr);
  ~QtLoopBackend() override;

  void Wake() override;
  void ScheduleTimer(std::optional<platform::Clock::time_point> due) override;
  void Run() override;
  void Quit() override;

 private:
  void Dispatch();
  QTimer timer_;
};

}  // namespace app
