/*
 * Tests NotificationDepth as a per-object nesting count. Inside stays true while any Scope on that
 * object lives, including after an inner Scope closes. It is false again once the last Scope ends,
 * whether that happens normally or by an exception.
 */
#include "platform/notification_depth.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using platform::NotificationDepth;

TEST(NotificationDepth, InsideOnlyWhileAScopeIsOpenNestedOrNot) {
  NotificationDepth depth;
  EXPECT_FALSE(depth.Inside());
  {
    NotificationDepth::Scope outer(depth);
    EXPECT_TRUE(depth.Inside());
    {
      NotificationDepth::Scope inner(depth);
      EXPECT_TRUE(depth.Inside());
    }
    EXPECT_TRUE(depth.Inside()) << "the outer notification is still running";
  }
  EXPECT_FALSE(depth.Inside());
}

TEST(NotificationDepth, ANotificationLeftByAnExceptionIsLeft) {
  NotificationDepth depth;
  EXPECT_THROW(
      {
        NotificationDepth::Scope scope(depth);
        throw std::runtime_error("handler failed");
      },
      std::runtime_error);
  // The Scope's destructor ran during stack unwinding, so the depth went back down.
  EXPECT_FALSE(depth.Inside());
}

TEST(NotificationDepth, ObjectsCountApart) {
  NotificationDepth a;
  NotificationDepth b;
  NotificationDepth::Scope scope(a);
  EXPECT_TRUE(a.Inside());
  EXPECT_FALSE(b.Inside());
}

}  // namespace
