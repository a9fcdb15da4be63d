/*
 * Adapts the platform main loop to Qt: the constructor binds the loop to the GUI thread and
 * installs itself as backend, Wake posts a queued Dispatch, and a single-shot precise QTimer runs
 * Dispatch when the loop's next timer is due.
 */
#include "app/window/qt_loop_backend.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <chrono>

namespace app {

QtLoopBackend::QtLoopBackend(QObject* parent) : QObject(parent) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &QtLoopBackend::Dispatch);
  platform::Loop().BindToCurrentThread();
  platform::Loop().SetBackend(this);
}

QtLoopBackend::~QtLoopBackend() { platform::Loop().SetBackend(nullptr); }

void QtLoopBackend::Wake() {
  // Any thread: the queued call runs on this object's (the GUI) thread.
  QMetaObject::invokeMethod(this, &QtLoopBackend::Dispatch, Qt::QueuedConnection);
}

void QtLoopBackend::ScheduleTimer(std::optional<platform::Clock::time_point> due) {
  if (!due) {
    timer_.stop();
    return;
  }
  // Rounded up so the timer never fires early, and a due time already past gives zero; for example
  // 2.3 ms ahead waits 3 ms.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - platform::Clock::now());
  timer_.start(std::max<std::chrono::milliseconds>(wait, std::chrono::milliseconds(0)));
}

void QtLoopBackend::Run() { QCoreApplication::exec(); }

void QtLoopBackend::Quit() { QCoreApplication::quit(); }

void QtLoopBackend::Dispatch() { platform::Loop().Dispatch(); }

}  // namespace app
