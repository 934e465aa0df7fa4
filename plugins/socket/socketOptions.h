// Socket options by their classic names (SO_*, IP_*, TCP_*), each mapped to
// the host's option level and number; every value is an integer (a flag,
// a size, a count, or for SO_LINGER the seconds to linger, 0 for off).
// Names outside the table are refused, so the image reaches no other
// host option.
#pragma once

#include <cstdint>
#include <string_view>

#include "plugins/socket/socketTable.h"

namespace sockets {

// Sets the named option to `value` and reads it back into `result`, or
// reads it only; false (nothing done) when the record is not valid now or
// the name is unknown. A host refusal is `error` (errno) with `result` 0.
bool setSocketOption(const SocketRecord& record, std::string_view name, int32_t value, int32_t& error,
                     int32_t& result);
bool getSocketOption(const SocketRecord& record, std::string_view name, int32_t& error, int32_t& result);

}  // namespace sockets
