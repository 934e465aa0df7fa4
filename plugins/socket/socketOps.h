// The host side of every socket primitive: non-blocking IPv4 TCP and UDP
// sockets in the socket table, with the watcher arming each side. Nothing
// here touches objects; the primitive layer validates the image's arguments
// and passes plain values and buffers.
//
// Each operation takes the table lock, answers false (doing nothing) when
// the record is not valid now, and otherwise follows the socket's state
// machine. Addresses and ports are in host order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "plugins/socket/socketTable.h"

namespace sockets {

// A new socket of `type` (tcpSocket or udpSocket) signalling `semaphores`;
// false for another type, without a session, or when the host refuses.
bool createSocket(int32_t type, Semaphores semaphores, SocketRecord& record);
// TCP: starts a connect (false when the host refuses at once); UDP: sets
// the peer for sends.
bool connectSocket(const SocketRecord& record, uint32_t address, uint32_t port);
// Binds to any address and `port`; TCP then listens. Without a backlog the
// first connection takes the listener's place; with one, connections queue
// (up to `backlog`) for acceptSocket. False when the host refuses the bind
// or the listen (the error is noted).
bool listenSocket(const SocketRecord& record, uint32_t port, bool withBacklog, int32_t backlog);
// Takes the oldest queued connection of a listener as a new socket.
bool acceptSocket(const SocketRecord& listener, Semaphores semaphores, SocketRecord& record);
// Up to `count` bytes in or out; `moved` is what went (0 when nothing could,
// with the reason in the state or the error field).
bool receiveInto(const SocketRecord& record, uint8_t* bytes, size_t count, size_t& moved);
bool sendFrom(const SocketRecord& record, const uint8_t* bytes, size_t count, size_t& moved);
// UDP datagrams to and from an explicit address (the peer set by connect
// stays); false for a TCP socket. A receive answers the sender and whether
// the datagram was longer than `count` (its rest is lost); moved is 0 when
// none was waiting.
bool receiveDatagram(const SocketRecord& record, uint8_t* bytes, size_t count, size_t& moved,
                     uint32_t& address, uint32_t& port, bool& truncated);
bool sendDatagram(const SocketRecord& record, const uint8_t* bytes, size_t count, uint32_t address,
                  uint32_t port, size_t& moved);
// Graceful close (the descriptor is released; the record stays valid).
bool closeConnection(const SocketRecord& record);
// Abortive close: the peer sees a reset.
bool abortConnection(const SocketRecord& record);
// Aborts and frees the socket: the record is invalid from now on.
bool destroySocket(const SocketRecord& record);

bool socketState(const SocketRecord& record, uint32_t& state, int32_t& error);
// The socket's own or its peer's address and port; 0 and 0 when the host
// cannot tell.
bool socketAddress(const SocketRecord& record, bool remote, uint32_t& address, uint32_t& port);

// Ends the session (every socket aborted) and stops the watcher.
void shutdownNetwork();

// Every socket's fields, one block per socket.
void dumpNetworkState(FILE* out);

}  // namespace sockets
