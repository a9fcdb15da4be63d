#pragma once
// Clearing secrets (passwords and the buffers they pass through) so they
// do not linger in memory: a wipe the compiler may not leave out as a dead
// store.

#include <cstddef>
#include <string>

namespace platform {

void SecureWipe(void* data, std::size_t size);
// Wipes the whole capacity (the short-string buffer too) and empties it.
void SecureWipe(std::string& text);

}  // namespace platform
