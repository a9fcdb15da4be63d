#pragma once
// Tells whether the main thread is inside one of an object's own
// notifications. A worker that hands a notification over waits until it has
// run, so the owner must not wait for that worker from inside it.

namespace platform {

// Main thread only.
class NotificationDepth {
 public:
  // Marks the span of one notification; nested notifications count up.
  class Scope {
   public:
    explicit Scope(NotificationDepth& depth);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    NotificationDepth& depth_;
  };

  bool Inside() const { return depth_ > 0; }

 private:
  int depth_ = 0;
};

}  // namespace platform
