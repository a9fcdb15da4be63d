/*
 * Scope counts notification nesting up on construction and back down on destruction.
 */
#include "platform/notification_depth.h"

namespace platform {

NotificationDepth::Scope::Scope(NotificationDepth& depth) : depth_(depth) { ++depth_.depth_; }

NotificationDepth::Scope::~Scope() { --depth_.depth_; }

}  // namespace platform
