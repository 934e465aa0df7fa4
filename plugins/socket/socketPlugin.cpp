// SocketPlugin's primitives and module entries: the thin layer that checks
// the image's arguments (records, addresses, ports, buffer ranges) before
// anything reaches the socket table or the resolver.
//
// Every primitive checks its argument count first, so a method declared
// with the wrong arity fails instead of popping what is not its own.
#include "plugins/socket/socketPlugin.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "plugins/socket/resolver.h"
#include "plugins/socket/socketOps.h"
#include "plugins/socket/socketOptions.h"
#include "vm/modules/bufferRange.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/pluginSupport.h"

namespace sockets {
using pluginSupport::takes;
using pluginSupport::isBytes;
using pluginSupport::instantiate;

namespace {

// Filled in by setInterpreter, which must run before any primitive here, since the helpers below
// all work through it.
InterpreterProxy* vm;

// Only marks the primitive as failed; the caller still has to return, and must leave the stack as
// it was.
void fail() { vm->failPrimitive(); }

// A bad argument shows in the interpreter's failure flag and not in the value. The flag also stays
// set from an earlier failure, so a chain of these checks stops at the first bad argument.
bool integerAt(int32_t depth, int32_t& value) {
  value = vm->stackIntegerAt(depth);
  return !vm->hasFailed();
}

bool portAt(int32_t depth, uint32_t& port) {
  int32_t value;
  if (!integerAt(depth, value)) return false;
  // Checked while still signed, so that -1 is refused instead of turning into a huge port.
  // inetAddress relies on this range when it cuts the port to 16 bits.
  if (value < 0 || value > 0xFFFF) {
    fail();
    return false;
  }
  port = static_cast<uint32_t>(value);
  return true;
}

// A 4-byte address, most significant byte first.
bool addressAt(int32_t depth, uint32_t& address) {
  oop o = vm->stackAt(depth);
  if (!isBytes(vm, o) || vm->byteCountOf(o) != 4) {
    fail();
    return false;
  }
  const auto* b = static_cast<const uint8_t*>(vm->firstIndexableFieldAddress(o));
  // The bytes 127, 0, 0, 1 give 0x7F000001. Each byte is widened to unsigned before its shift, as
  // a first byte of 128 or more moved up 24 places would not fit a signed int.
  address = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  return true;
}

bool recordAt(int32_t depth, SocketRecord& record, oop* recordOop = nullptr) {
  oop o = vm->stackAt(depth);
  // The length must match exactly, so the copy below cannot run past the object. Whether the
  // record names a living socket is decided later, by socketFor under the table lock.
  if (!isBytes(vm, o) || vm->byteCountOf(o) != static_cast<int32_t>(recordBytes)) {
    fail();
    return false;
  }
  // The record is copied out, so it stays usable when a later allocation moves the object, and the
  // bytes need no particular alignment.
  memcpy(&record, vm->firstIndexableFieldAddress(o), recordBytes);
  if (recordOop) *recordOop = o;
  return true;
}

// The object must hold recordBytes bytes: callers pass one just made with that size or one that
// recordAt has checked.
void storeRecord(oop o, const SocketRecord& record) {
  memcpy(vm->firstIndexableFieldAddress(o), &record, recordBytes);
}

void answerAddress(int32_t pops, uint32_t address) {
  oop o = instantiate(vm, vm->classByteArray(), 4);
  // Without an object nothing is popped, so the arguments are still on the stack when the
  // primitive ends.
  if (!o) return;
  auto* b = static_cast<uint8_t*>(vm->firstIndexableFieldAddress(o));
  // The reverse of addressAt: 0x7F000001 is shifted by 24, 16, 8 and 0 and gives 127, 0, 0, 1.
  for (int i = 0; i < 4; i++) b[i] = static_cast<uint8_t>(address >> (24 - 8 * i));
  vm->popThenPush(pops, o);
}

// The count of pops includes the receiver, here and in the other answering helpers: a primitive
// with one argument passes 2, one with none passes 1.
void answerInteger(int32_t pops, int32_t value) { vm->popThenPush(pops, vm->signed32BitFor(value)); }
void answerBoolean(int32_t pops, bool flag) { vm->popThenPush(pops, flag ? vm->trueObject() : vm->falseObject()); }

// The record of a one-argument primitive on a socket, or false after failing.
bool onlyRecord(SocketRecord& record, oop* recordOop = nullptr) {
  return takes(vm, 1) && recordAt(0, record, recordOop);
}

// Shared by the status, error, data-available and send-done primitives, which each use one part of
// what it fetches. On false the primitive has already failed, so the caller just returns.
bool stateOf(uint32_t& state, int32_t& error) {
  SocketRecord record;
  if (!onlyRecord(record)) return false;
  if (!socketState(record, state, error)) {
    fail();
    return false;
  }
  return true;
}

void answerEnd(bool remote, bool wantPort) {
  SocketRecord record;
  uint32_t address, port;
  if (!onlyRecord(record)) return;
  // This fails only for an invalid record. An end the host cannot name, such as the peer of an
  // unconnected TCP socket, answers port 0 or address 0.0.0.0.
  if (!socketAddress(record, remote, address, port)) return fail();
  if (wantPort) return answerInteger(2, static_cast<int32_t>(port));
  answerAddress(2, address);
}

// Receive and send: socket, array (bytes or words), startIndex, count, at
// these depths (the datagram send has its address and port between).
struct Buffer {
  SocketRecord record;
  // Points into the image's own array. An allocation could move that array, so none may come
  // between bufferArguments and the use of this pointer.
  uint8_t* bytes = nullptr;
  // Counts bytes, while the image counts elements: 10 elements of 4 bytes make 40 here, and the
  // answer is divided by elementSize to get back to elements.
  size_t count = 0;
  uint32_t elementSize = 1;
};

bool bufferArguments(Buffer& b, bool intoArray, int32_t recordDepth = 3, int32_t arrayDepth = 2) {
  // The record is the deepest argument, so its depth plus one is the argument count: 4 for the
  // usual form, 6 for the datagram send, which passes depths 5 and 4.
  if (!takes(vm, recordDepth + 1)) return false;
  int32_t count, startIndex;
  if (!integerAt(0, count) || !integerAt(1, startIndex)) return false;
  // The start index and count come from the image, so the range is checked against the array
  // before a pointer is used. The last argument tells whether the array will be written to, as in
  // a receive, or only read.
  auto range = bufferRange::of(vm, vm->stackAt(arrayDepth), startIndex, count, intoArray);
  if (!range) {
    fail();
    return false;
  }
  if (!recordAt(recordDepth, b.record)) return false;
  b.bytes = range->bytes;
  b.count = static_cast<size_t>(range->byteCount);
  b.elementSize = range->elementSize;
  return true;
}

// The semaphore indices of create and accept, the last argument deepest
// but one: one index, or the connection, read and write indices.
Semaphores semaphoresAt(int32_t count) {
  int32_t a = 0, b = 0, c = 0;
  if (count == 1) return integerAt(0, a) ? Semaphores::one(a) : Semaphores{};
  // The chain stops at the first argument that is no integer and leaves the rest 0. The result
  // does not show this, so callers must test hasFailed before using it.
  integerAt(2, a) && integerAt(1, b) && integerAt(0, c);
  return {a, b, c};
}

// netType, socketType, receiveBufferSize, sendBufferSize, then the
// semaphores; the network type and the sizes are not used.
void createWith(int32_t semaphoreCount) {
  // That makes 5 arguments with one semaphore and 7 with three. The network type is the deepest,
  // so the socket type lies at depth 3 or 5, which is arguments - 2.
  int32_t arguments = 4 + semaphoreCount, type;
  if (!takes(vm, arguments)) return;
  Semaphores semaphores = semaphoresAt(semaphoreCount);
  if (vm->hasFailed() || !integerAt(arguments - 2, type)) return;
  // Access is tested before anything is made, so a refused image leaves neither an object nor a
  // socket behind.
  if (!hostSocketAccessAllowed() || (type != tcpSocket && type != udpSocket)) return fail();
  // The record object is made before the socket: if the allocation failed afterwards, a socket
  // would stay open with no record in the image to close it by.
  oop recordOop = instantiate(vm, vm->classByteArray(), recordBytes);
  if (!recordOop) return;
  SocketRecord record;
  if (!createSocket(type, semaphores, record)) return fail();
  storeRecord(recordOop, record);
  vm->popThenPush(arguments + 1, recordOop);
}

// listening socket, receiveBufferSize, sendBufferSize, then the semaphores.
void acceptWith(int32_t semaphoreCount) {
  // The listener is the deepest argument, at depth 3 with one semaphore and 5 with three.
  int32_t arguments = 3 + semaphoreCount;
  SocketRecord listener;
  if (!takes(vm, arguments)) return;
  Semaphores semaphores = semaphoresAt(semaphoreCount);
  if (vm->hasFailed() || !recordAt(arguments - 1, listener)) return;
  // Allocated before a connection is taken, so when there is no memory the connection stays in the
  // listener's queue for another try. The listener's record was copied above and is not affected
  // if objects move.
  oop recordOop = instantiate(vm, vm->classByteArray(), recordBytes);
  if (!recordOop) return;
  SocketRecord record;
  if (!acceptSocket(listener, semaphores, record)) return fail();
  storeRecord(recordOop, record);
  vm->popThenPush(arguments + 1, recordOop);
}

// An option's name (a byte object) at `depth`.
bool optionNameAt(int32_t depth, std::string_view& name) {
  oop o = vm->stackAt(depth);
  if (!isBytes(vm, o) || vm->byteCountOf(o) > 64) {
    fail();
    return false;
  }
  // The view points into the object and copies nothing, so it must be used before the next
  // allocation. The option primitives keep to this by building their answer only after the option
  // call has returned.
  name = {static_cast<const char*>(vm->firstIndexableFieldAddress(o)), static_cast<size_t>(vm->byteCountOf(o))};
  return true;
}

// An option's value: a SmallInteger, or its decimal digits (with a sign)
// as the classic images pass it.
bool optionValueAt(int32_t depth, int32_t& value) {
  oop o = vm->stackAt(depth);
  if (vm->isSmallIntegerOop(o)) return integerAt(depth, value);
  // The comma marks the failure and yields false in one statement; the same form is used for the
  // other refusals below.
  if (!isBytes(vm, o)) return fail(), false;
  std::string_view text{static_cast<const char*>(vm->firstIndexableFieldAddress(o)),
                        static_cast<size_t>(vm->byteCountOf(o))};
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  // This refuses empty text, a lone minus sign, and anything over ten digits. Ten digits are
  // enough for 2147483648, and the largest such number, 9999999999, still fits in 64 bits, so the
  // loop cannot overflow.
  if (text.empty() || text.size() > 10) return fail(), false;
  int64_t v = 0;
  for (char c : text) {
    // Only a leading minus was removed above, so a plus sign, a space or a second minus fails
    // here.
    if (c < '0' || c > '9') return fail(), false;
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  // Tested after the sign is applied, because the range is not symmetric: -2147483648 is taken and
  // 2147483648 is refused.
  if (v < INT32_MIN || v > INT32_MAX) return fail(), false;
  value = static_cast<int32_t>(v);
  return true;
}

// An Array of the given SmallIntegers, answered in place of the receiver
// and `pops` - 1 arguments.
void answerOptionResult(int32_t pops, int32_t error, int32_t result) {
  oop a = instantiate(vm, vm->classArray(), 2);
  if (!a) return;
  vm->storePointerIntoField(0, a, vm->signed32BitFor(error));
  vm->storePointerIntoField(1, a, vm->signed32BitFor(result));
  vm->popThenPush(pops, a);
}

// TCP listens without a backlog take the first connection in place.
void listenWith(bool withBacklog) {
  // With a backlog the arguments from the top are backlog, port and socket; without one, port and
  // socket. So the port is at depth 1 or 0 and the socket at 2 or 1.
  int32_t arguments = withBacklog ? 3 : 2;
  if (!takes(vm, arguments)) return;
  int32_t backlog = 1;
  uint32_t port;
  SocketRecord record;
  if (withBacklog && !integerAt(0, backlog)) return;
  if (!portAt(arguments - 2, port) || !recordAt(arguments - 1, record)) return;
  if (!hostSocketAccessAllowed()) return fail();
  if (!listenSocket(record, port, withBacklog, backlog)) return fail();
  // Popping just the arguments leaves the receiver on the stack as the answer. The other
  // primitives without a result of their own do the same.
  vm->pop(arguments);
}

}  // namespace

int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }
const char* getModuleName() { return "SocketPlugin 3 May 2002 (i)"; }
int32_t initialiseModule() {
  shutdownNetwork();  // a socket left from an earlier life of the module
  // Semaphore 0 stands in until primitiveInitializeNetwork passes the image's own index.
  resolver::resetResolver(0);
  return 1;
}
int32_t shutdownModule() {
  shutdownNetwork();
  resolver::resetResolver(0);
  return 1;
}

// --- network and resolver ------------------------------------------------------

void primitiveInitializeNetwork() {
  int32_t semaphore;
  if (!takes(vm, 1) || !integerAt(0, semaphore)) return;
  // Calling this again while a session runs changes nothing: the resolver goes on signalling the
  // semaphore given first, and open sockets stay as they are.
  if (networkSessionId() == 0) {
    resolver::resetResolver(semaphore);
    startNetworkSession();
  }
  vm->pop(1);
}

void primitiveResolverStatus() {
  if (!takes(vm, 0)) return;
  // The resolver reports only ready, busy or failed and knows nothing of sessions, so the case of
  // no session is added here.
  answerInteger(1, networkSessionId() == 0 ? resolver::notInitialised : resolver::resolverStatus());
}

void primitiveResolverStartNameLookup() {
  if (!takes(vm, 1)) return;
  oop name = vm->stackAt(0);
  // A name of exactly 256 bytes is still taken. The object's bytes do not end in a zero, so the
  // length goes along with the pointer.
  if (!isBytes(vm, name) || vm->byteCountOf(name) > static_cast<int32_t>(resolver::maxNameBytes) ||
      networkSessionId() == 0)
    return fail();
  if (!resolver::startNameLookup(static_cast<const uint8_t*>(vm->firstIndexableFieldAddress(name)),
                                 static_cast<size_t>(vm->byteCountOf(name))))
    return fail();
  vm->pop(1);
}

void primitiveResolverStartAddressLookup() {
  uint32_t address;
  if (!takes(vm, 1) || !addressAt(0, address)) return;
  // A true answer means that a lookup is running, not that it has found anything; the image waits
  // for the semaphore or polls the status.
  if (networkSessionId() == 0 || !resolver::startAddressLookup(address)) return fail();
  vm->pop(1);
}

void primitiveResolverNameLookupResult() {
  if (takes(vm, 0)) answerAddress(1, resolver::resolvedAddress());
}

void primitiveResolverAddressLookupResult() {
  if (!takes(vm, 0)) return;
  // Taken as a copy before the allocation, so the string's size and the bytes put into it come
  // from the same result even if a lookup ends in between.
  std::string name = resolver::resolvedName();
  oop s = instantiate(vm, vm->classString(), static_cast<int32_t>(name.size()));
  if (!s) return;
  memcpy(vm->firstIndexableFieldAddress(s), name.data(), name.size());
  vm->popThenPush(1, s);
}

void primitiveResolverError() {
  if (takes(vm, 0)) answerInteger(1, resolver::resolverError());
}

void primitiveResolverLocalAddress() {
  if (takes(vm, 0)) answerAddress(1, resolver::localAddress());
}

void primitiveResolverAbortLookup() {
  // Nothing is popped, because with no arguments the receiver is already the answer.
  if (takes(vm, 0)) resolver::abortLookup();
}

// --- sockets -----------------------------------------------------------------------

void primitiveSocketCreate() { createWith(1); }
void primitiveSocketCreate3Semaphores() { createWith(3); }

void primitiveSocketConnectToPort() {
  SocketRecord record;
  uint32_t address, port;
  // The arguments from the top are port, address and socket.
  if (!takes(vm, 3) || !portAt(0, port) || !addressAt(1, address) || !recordAt(2, record)) return;
  // For TCP, success may mean only that the connect has begun; primitiveSocketConnectionStatus
  // shows how it ended.
  if (!hostSocketAccessAllowed() || !connectSocket(record, address, port)) return fail();
  vm->pop(3);
}

void primitiveSocketListenOnPort() { listenWith(false); }
void primitiveSocketListenOnPortBacklog() { listenWith(true); }
// Two arguments mean no backlog. Any other count goes to the backlog form, whose own check then
// refuses everything but three.
void primitiveSocketListenWithOrWithoutBacklog() { listenWith(vm->currentArgumentCount() != 2); }

void primitiveSocketAccept() { acceptWith(1); }
void primitiveSocketAccept3Semaphores() { acceptWith(3); }

void primitiveSocketConnectionStatus() {
  uint32_t state;
  int32_t error;
  // The mask removes the readable, writable and bound flags that share the same word, so the image
  // sees the plain status number.
  if (stateOf(state, error)) answerInteger(2, static_cast<int32_t>(state & statusMask));
}

void primitiveSocketError() {
  uint32_t state;
  int32_t error;
  if (stateOf(state, error)) answerInteger(2, error);
}

void primitiveSocketReceiveDataAvailable() {
  uint32_t state;
  int32_t error;
  // The readable flag alone is not enough: the status must also be connected.
  if (stateOf(state, error)) answerBoolean(2, (state & readableBit) && (state & statusMask) == connected);
}

void primitiveSocketSendDone() {
  uint32_t state;
  int32_t error;
  if (stateOf(state, error)) answerBoolean(2, (state & writableBit) && (state & statusMask) == connected);
}

void primitiveSocketReceiveDataBufCount() {
  Buffer b;
  size_t moved;
  if (!bufferArguments(b, true)) return;
  if (!receiveInto(b.record, b.bytes, b.count, moved)) return fail();
  // Five pops are the four arguments and the receiver. An answer of 0 is no failure: the reason is
  // in the socket's status or error.
  answerInteger(5, static_cast<int32_t>(moved / b.elementSize));
}

void primitiveSocketSendDataBufCount() {
  Buffer b;
  size_t moved;
  if (!bufferArguments(b, false)) return;
  if (!sendFrom(b.record, b.bytes, b.count, moved)) return fail();
  answerInteger(5, static_cast<int32_t>(moved / b.elementSize));
}

// socket, array, startIndex, count: an Array of the elements received, the
// sender's address and port, and whether the datagram was cut short.
void primitiveSocketReceiveUDPDataBufCount() {
  if (!takes(vm, 4)) return;
  // The answer is made first, so that no datagram is taken and then lost.
  oop address = instantiate(vm, vm->classByteArray(), 4);
  if (!address) return;
  // The second allocation may move the first object, so that one waits on the remap stack, where
  // the interpreter keeps its address current. It is popped before the answer is tested, so the
  // stack stays balanced on failure too.
  vm->pushRemappable(address);
  oop answer = instantiate(vm, vm->classArray(), 4);
  address = vm->popRemappable();
  if (!answer) return;
  Buffer b;
  size_t moved;
  uint32_t from, port;
  bool truncated;
  // Comes after both allocations, since the buffer pointer it yields would be stale if the array
  // moved afterwards.
  if (!bufferArguments(b, true)) return;
  if (!receiveDatagram(b.record, b.bytes, b.count, moved, from, port, truncated)) return fail();
  auto* a = static_cast<uint8_t*>(vm->firstIndexableFieldAddress(address));
  for (int i = 0; i < 4; i++) a[i] = static_cast<uint8_t>(from >> (24 - 8 * i));
  vm->storePointerIntoField(0, answer, vm->signed32BitFor(static_cast<int32_t>(moved / b.elementSize)));
  vm->storePointerIntoField(1, answer, address);
  vm->storePointerIntoField(2, answer, vm->signed32BitFor(static_cast<int32_t>(port)));
  vm->storePointerIntoField(3, answer, truncated ? vm->trueObject() : vm->falseObject());
  vm->popThenPush(5, answer);
}

// socket, array, address, port, startIndex, count: the elements sent.
void primitiveSocketSendUDPDataBufCount() {
  Buffer b;
  size_t moved;
  uint32_t address, port;
  // From the top the arguments are count, startIndex, port, address, array and socket, at depths 0
  // to 5.
  if (!bufferArguments(b, false, 5, 4) || !portAt(2, port) || !addressAt(3, address)) return;
  if (!sendDatagram(b.record, b.bytes, b.count, address, port, moved)) return fail();
  // Seven pops are the six arguments and the receiver.
  answerInteger(7, static_cast<int32_t>(moved / b.elementSize));
}

// socket, name, value: an Array of the host's error (0 for none) and the
// value the option has now.
void primitiveSocketSetOptions() {
  SocketRecord record;
  std::string_view name;
  int32_t value, error, result;
  // The value is read first but the name is still only a view, so no step between here and
  // setSocketOption may allocate.
  if (!takes(vm, 3) || !optionValueAt(0, value) || !optionNameAt(1, name) || !recordAt(2, record)) return;
  if (!setSocketOption(record, name, value, error, result)) return fail();
  // A refusal by the host reaches the image as the Array's first element; the primitive itself
  // fails only for an unknown name, an invalid record or a bad argument.
  answerOptionResult(4, error, result);
}

// socket, name: as above, reading only.
void primitiveSocketGetOptions() {
  SocketRecord record;
  std::string_view name;
  int32_t error, result;
  if (!takes(vm, 2) || !optionNameAt(0, name) || !recordAt(1, record)) return;
  if (!getSocketOption(record, name, error, result)) return fail();
  answerOptionResult(3, error, result);
}

void primitiveSocketLocalAddress() { answerEnd(false, false); }
void primitiveSocketLocalPort() { answerEnd(false, true); }
void primitiveSocketRemoteAddress() { answerEnd(true, false); }
void primitiveSocketRemotePort() { answerEnd(true, true); }

void primitiveSocketCloseConnection() {
  SocketRecord record;
  if (!onlyRecord(record)) return;
  // The record stays valid, so status and error can still be read; primitiveSocketDestroy is what
  // frees the socket.
  if (!closeConnection(record)) return fail();
  vm->pop(1);
}

void primitiveSocketAbortConnection() {
  SocketRecord record;
  if (!onlyRecord(record)) return;
  if (!abortConnection(record)) return fail();
  vm->pop(1);
}

void primitiveSocketDestroy() {
  SocketRecord record;
  oop recordOop;
  if (!onlyRecord(record, &recordOop)) return;
  if (!destroySocket(record)) return fail();
  // The image's own record is overwritten with a blank one, so that object no longer names the
  // freed socket. Nothing has been allocated since recordOop was fetched, so it still points at
  // the object.
  storeRecord(recordOop, SocketRecord{});
  vm->pop(1);
}

void primitiveHasSocketAccess() {
  if (takes(vm, 0)) answerBoolean(1, hostSocketAccessAllowed());
}

void primitiveDisableSocketAccess() {
  // No primitive in the table below turns access on again. Creating, connecting and listening test
  // it; sockets already open can still send and receive.
  if (takes(vm, 0)) hostDisableSocketAccess();
}

// The form without arguments, for callers that find it by name in the table; the work is done by
// the overload that takes a stream.
void dumpNetworkState() { dumpNetworkState(stdout); }

namespace {

constexpr modules::ModuleRows rows{"SocketPlugin"};
// A new primitive needs a row here to be exported, with the name spelled as the image asks for it.
// The cast on dumpNetworkState chooses the overload without arguments, as the bare name would be
// ambiguous.
const modules::ExportRow exports[] = {
    rows.entry("setInterpreter", setInterpreter),
    rows.entry("getModuleName", getModuleName),
    rows.entry("initialiseModule", initialiseModule),
    rows.entry("shutdownModule", shutdownModule),
    rows.function("dumpNetworkState", static_cast<void (*)()>(dumpNetworkState)),
    rows.primitive("primitiveInitializeNetwork", primitiveInitializeNetwork),
    rows.primitive("primitiveResolverStatus", primitiveResolverStatus),
    rows.primitive("primitiveResolverStartNameLookup", primitiveResolverStartNameLookup),
    rows.primitive("primitiveResolverStartAddressLookup",
                          primitiveResolverStartAddressLookup),
    rows.primitive("primitiveResolverNameLookupResult", primitiveResolverNameLookupResult),
    rows.primitive("primitiveResolverAddressLookupResult",
                          primitiveResolverAddressLookupResult),
    rows.primitive("primitiveResolverError", primitiveResolverError),
    rows.primitive("primitiveResolverLocalAddress", primitiveResolverLocalAddress),
    rows.primitive("primitiveResolverAbortLookup", primitiveResolverAbortLookup),
    rows.primitive("primitiveSocketCreate", primitiveSocketCreate),
    rows.primitive("primitiveSocketConnectToPort", primitiveSocketConnectToPort),
    rows.primitive("primitiveSocketListenOnPort", primitiveSocketListenOnPort),
    rows.primitive("primitiveSocketListenOnPortBacklog", primitiveSocketListenOnPortBacklog),
    rows.primitive("primitiveSocketListenWithOrWithoutBacklog",
                          primitiveSocketListenWithOrWithoutBacklog),
    rows.primitive("primitiveSocketAccept", primitiveSocketAccept),
    rows.primitive("primitiveSocketConnectionStatus", primitiveSocketConnectionStatus),
    rows.primitive("primitiveSocketError", primitiveSocketError),
    rows.primitive("primitiveSocketReceiveDataAvailable",
                          primitiveSocketReceiveDataAvailable),
    rows.primitive("primitiveSocketReceiveDataBufCount", primitiveSocketReceiveDataBufCount),
    rows.primitive("primitiveSocketSendDataBufCount", primitiveSocketSendDataBufCount),
    rows.primitive("primitiveSocketSendDone", primitiveSocketSendDone),
    rows.primitive("primitiveSocketLocalAddress", primitiveSocketLocalAddress),
    rows.primitive("primitiveSocketLocalPort", primitiveSocketLocalPort),
    rows.primitive("primitiveSocketRemoteAddress", primitiveSocketRemoteAddress),
    rows.primitive("primitiveSocketRemotePort", primitiveSocketRemotePort),
    rows.primitive("primitiveSocketCloseConnection", primitiveSocketCloseConnection),
    rows.primitive("primitiveSocketAbortConnection", primitiveSocketAbortConnection),
    rows.primitive("primitiveSocketDestroy", primitiveSocketDestroy),
    rows.primitive("primitiveHasSocketAccess", primitiveHasSocketAccess),
    rows.primitive("primitiveDisableSocketAccess", primitiveDisableSocketAccess),
    rows.primitive("primitiveSocketCreate3Semaphores", primitiveSocketCreate3Semaphores),
    rows.primitive("primitiveSocketAccept3Semaphores", primitiveSocketAccept3Semaphores),
    rows.primitive("primitiveSocketReceiveUDPDataBufCount", primitiveSocketReceiveUDPDataBufCount),
    rows.primitive("primitiveSocketSendUDPDataBufCount", primitiveSocketSendUDPDataBufCount),
    rows.primitive("primitiveSocketSetOptions", primitiveSocketSetOptions),
    rows.primitive("primitiveSocketGetOptions", primitiveSocketGetOptions),
};
MORROW_EXPORTS(exports);

}  // namespace

}  // namespace sockets
