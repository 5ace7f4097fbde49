// Reading a serial-number file the way the device kernel's serial files are read.
#pragma once

#include <cstdint>

namespace vexa {

enum class SerialReadResult { kOk, kOpenFailed, kReadFailed };

// Reads at most VEXA_SERIAL_TEXT_MAX bytes of szPath in one read into szText, which holds
// VEXA_SERIAL_BUFFER_SIZE bytes and is cleared first, and drops one line feed at the end.
SerialReadResult SerialFileRead(const char *szPath, char *szText);

} // namespace vexa
