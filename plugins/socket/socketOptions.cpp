// The socket option table (see socketOptions.h).
#include "plugins/socket/socketOptions.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace sockets {

namespace {

// Tells which argument the host expects: a plain int, or the two-field linger structure.
enum class Kind : uint8_t { integer, linger };

struct Option {
  std::string_view name;
  int level, number;
  Kind kind = Kind::integer;
};

// Entries without a fourth value take Kind::integer. Being listed does not make an option
// writable: SO_ERROR and SO_TYPE can only be read, so setting them brings back the host's error.
constexpr Option options[] = {
    {"SO_DEBUG", SOL_SOCKET, SO_DEBUG},
    {"SO_REUSEADDR", SOL_SOCKET, SO_REUSEADDR},
    {"SO_DONTROUTE", SOL_SOCKET, SO_DONTROUTE},
    {"SO_BROADCAST", SOL_SOCKET, SO_BROADCAST},
    {"SO_SNDBUF", SOL_SOCKET, SO_SNDBUF},
    {"SO_RCVBUF", SOL_SOCKET, SO_RCVBUF},
    {"SO_KEEPALIVE", SOL_SOCKET, SO_KEEPALIVE},
    {"SO_OOBINLINE", SOL_SOCKET, SO_OOBINLINE},
    {"SO_PRIORITY", SOL_SOCKET, SO_PRIORITY},
    {"SO_LINGER", SOL_SOCKET, SO_LINGER, Kind::linger},
    {"SO_RCVLOWAT", SOL_SOCKET, SO_RCVLOWAT},
    {"SO_SNDLOWAT", SOL_SOCKET, SO_SNDLOWAT},
    {"SO_ERROR", SOL_SOCKET, SO_ERROR},
    {"SO_TYPE", SOL_SOCKET, SO_TYPE},
    {"IP_TTL", IPPROTO_IP, IP_TTL},
    {"IP_TOS", IPPROTO_IP, IP_TOS},
    {"IP_MULTICAST_TTL", IPPROTO_IP, IP_MULTICAST_TTL},
    {"IP_MULTICAST_LOOP", IPPROTO_IP, IP_MULTICAST_LOOP},
    {"TCP_NODELAY", IPPROTO_TCP, TCP_NODELAY},
    {"TCP_MAXSEG", IPPROTO_TCP, TCP_MAXSEG},
    {"TCP_KEEPIDLE", IPPROTO_TCP, TCP_KEEPIDLE},
    {"TCP_KEEPINTVL", IPPROTO_TCP, TCP_KEEPINTVL},
    {"TCP_KEEPCNT", IPPROTO_TCP, TCP_KEEPCNT},
};

// The match is exact, including case, and an unknown name gives null. The pointer stays valid
// because the table is constant.
const Option* optionNamed(std::string_view name) {
  for (const Option& o : options)
    if (o.name == name) return &o;
  return nullptr;
}

int hostSet(int fd, const Option& o, int32_t value) {
  int result;
  if (o.kind == Kind::linger) {
    // A value of 5 turns lingering on for 5 seconds; 0 or a negative value turns it off with a
    // time of 0.
    linger l{value > 0 ? 1 : 0, value > 0 ? value : 0};
    result = setsockopt(fd, o.level, o.number, &l, sizeof l);
  } else {
    int v = value;
    result = setsockopt(fd, o.level, o.number, &v, sizeof v);
  }
  return result == 0 ? 0 : errno;
}

int hostGet(int fd, const Option& o, int32_t& value) {
  value = 0;
  int result;
  if (o.kind == Kind::linger) {
    linger l{};
    socklen_t length = sizeof l;
    result = getsockopt(fd, o.level, o.number, &l, &length);
    // Lingering that is on with 0 seconds reads as 0, the same as off.
    if (result == 0) value = l.l_onoff ? l.l_linger : 0;
  } else {
    int v = 0;
    socklen_t length = sizeof v;
    result = getsockopt(fd, o.level, o.number, &v, &length);
    if (result == 0) value = v;
  }
  return result == 0 ? 0 : errno;
}

// The option and the open descriptor of a valid record, under the lock.
template <typename F>
bool withOption(const SocketRecord& record, std::string_view name, int32_t& error, int32_t& result, F act) {
  // The table is constant, so the name is looked up before the lock is taken.
  const Option* o = optionNamed(name);
  if (!o) return false;
  std::lock_guard<std::mutex> hold(tableLock());
  Socket* s = socketFor(record);
  if (!s) return false;
  result = 0;
  // A closed socket is reported as EBADF in the error field while the call itself still succeeds;
  // only an unknown name or an invalid record answers false.
  error = s->fd < 0 ? EBADF : act(s->fd, *o);
  if (error != 0) result = 0;
  return true;
}

}  // namespace

bool setSocketOption(const SocketRecord& record, std::string_view name, int32_t value, int32_t& error,
                     int32_t& result) {
  return withOption(record, name, error, result, [&](int fd, const Option& o) {
    int e = hostSet(fd, o, value);
    // Read back because the host may adjust the value: Linux doubles SO_SNDBUF, so setting 8192
    // can read as 16384. When the set fails, nothing is read and the result stays 0.
    return e != 0 ? e : hostGet(fd, o, result);
  });
}

bool getSocketOption(const SocketRecord& record, std::string_view name, int32_t& error, int32_t& result) {
  return withOption(record, name, error, result, [&](int fd, const Option& o) { return hostGet(fd, o, result); });
}

}  // namespace sockets
