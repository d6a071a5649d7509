#include <windows.h>

#include "platform/secure_memory.h"

namespace platform {

void SecureZero(void* data, std::size_t size) { ::SecureZeroMemory(data, size); }

}  // namespace platform
