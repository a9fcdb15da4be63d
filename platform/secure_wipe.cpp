/*
 * Zeroes buffers with explicit_bzero; a null pointer or zero size is skipped.
 */
#include "platform/secure_wipe.h"

#include <string.h>

namespace platform {

void SecureWipe(void* data, std::size_t size) {
  if (data != nullptr && size > 0) explicit_bzero(data, size);
}

void SecureWipe(std::string& text) {
  // Capacity rather than size, so bytes left past the end by earlier, longer contents are zeroed
  // too.
  SecureWipe(text.data(), text.capacity());
  text.clear();
}

}  // namespace platform
