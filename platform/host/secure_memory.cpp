#include "platform/secure_memory.h"

#include <string.h>

namespace platform {

void SecureZero(void* data, std::size_t size) { explicit_bzero(data, size); }

}  // namespace platform
