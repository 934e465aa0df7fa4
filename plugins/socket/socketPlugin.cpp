// SocketPlugin's primitives and module entries: the thin layer that checks
// the image's arguments (records, addresses, ports, buffer ranges) before
// anything reaches the socket table or the resolver.
//
// Every primitive checks its argument count first, so a method declared
// with the wrong arity fails instead of popping what is not its own.
#include "plugins/socket/socketPlugin.h"

#include <cstring>
#include <string>

#include "platform/host.h"
#include "plugins/socket/resolver.h"
#include "plugins/socket/socketOps.h"
#include "vm/modules/bufferRange.h"
#include "vm/modules/moduleTable.h"

namespace sockets {

namespace {

// Every helper and primitive below calls through this pointer, so setInterpreter has to run before
// anything else in the module is used.
InterpreterProxy* vm;

// Only marks the failure and does not unwind, so callers must return at once. The primitives write
// "return fail();", which is legal because both return void.
void fail() { vm->failPrimitive(); }

// Fails the primitive itself on a mismatch, so a caller that gets false just returns. The receiver
// is not counted in n.
bool argumentCountIs(int32_t n) {
  if (vm->currentArgumentCount() == n) return true;
  fail();
  return false;
}

// A byte object that is no compiled method.
bool isBytes(oop o) { return !vm->isSmallIntegerOop(o) && vm->isWordOrByteObject(o) && vm->isByteObject(o); }

// Depth 0 is the top of the stack, which is the last argument. A value that is no integer is
// reported through the failure flag rather than the result, so `value` must not be used when this
// answers false. No extra fail() is needed, because the flag is already set.
bool integerAt(int32_t depth, int32_t& value) {
  value = vm->stackIntegerAt(depth);
  return !vm->hasFailed();
}

bool portAt(int32_t depth, uint32_t& port) {
  int32_t value;
  if (!integerAt(depth, value)) return false;
  // The range is checked while the value is still signed: after the cast, -1 would become
  // 4294967295. Port 0 passes.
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
  if (!isBytes(o) || vm->byteCountOf(o) != 4) {
    fail();
    return false;
  }
  const auto* b = static_cast<const uint8_t*>(vm->firstIndexableFieldAddress(o));
  // Each byte is widened to unsigned before the shift, because a byte of 128 or more shifted left
  // by 24 does not fit a signed int. The bytes 192, 168, 1, 2 give 0xC0A80102, the host order that
  // the socket operations and the resolver take.
  address = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  return true;
}

// Checks the shape only, a byte object of exactly 12 bytes. Whether the record names a live socket
// is decided later, under the table lock, by the operation that receives it. `recordOop` is for a
// caller that wants to write the object back.
bool recordAt(int32_t depth, SocketRecord& record, oop* recordOop = nullptr) {
  oop o = vm->stackAt(depth);
  if (!isBytes(o) || vm->byteCountOf(o) != static_cast<int32_t>(recordBytes)) {
    fail();
    return false;
  }
  // The record is copied out, so later steps work on plain values and do not depend on the object
  // staying where it is.
  memcpy(&record, vm->firstIndexableFieldAddress(o), recordBytes);
  if (recordOop) *recordOop = o;
  return true;
}

// Writes 12 bytes without checking the size, so `o` must come from recordAt or from an instantiate
// of recordBytes.
void storeRecord(oop o, const SocketRecord& record) {
  memcpy(vm->firstIndexableFieldAddress(o), &record, recordBytes);
}

// An answer of 0 means that the primitive has already failed, so callers return without failing
// again or touching the stack.
oop instantiate(oop cls, int32_t size) {
  oop o = vm->instantiateWithSize(cls, size);
  if (vm->hasFailed() || !o) {
    fail();
    return 0;
  }
  return o;
}

// `pops` is the argument count plus one, because the receiver is replaced by the answer too. If
// the allocation fails nothing is popped, so the stack is as the caller left it.
void answerAddress(int32_t pops, uint32_t address) {
  oop o = instantiate(vm->classByteArray(), 4);
  if (!o) return;
  auto* b = static_cast<uint8_t*>(vm->firstIndexableFieldAddress(o));
  // The inverse of addressAt: the shifts run 24, 16, 8, 0, so 0xC0A80102 is stored as 192, 168, 1,
  // 2.
  for (int i = 0; i < 4; i++) b[i] = static_cast<uint8_t>(address >> (24 - 8 * i));
  vm->popThenPush(pops, o);
}

void answerInteger(int32_t pops, int32_t value) { vm->popThenPush(pops, vm->signed32BitFor(value)); }
void answerBoolean(int32_t pops, bool flag) { vm->popThenPush(pops, flag ? vm->trueObject() : vm->falseObject()); }

// The record of a one-argument primitive on a socket, or false after failing.
bool onlyRecord(SocketRecord& record, oop* recordOop = nullptr) {
  // The count is checked first, because with another count depth 0 would not be the socket
  // argument.
  return argumentCountIs(1) && recordAt(0, record, recordOop);
}

// Shared by the four status queries. On false the primitive has already failed and the outputs
// must not be read; on true the socket argument is still on the stack for the caller to pop.
bool stateOf(uint32_t& state, int32_t& error) {
  SocketRecord record;
  if (!onlyRecord(record)) return false;
  if (!socketState(record, state, error)) {
    fail();
    return false;
  }
  return true;
}

// Both answers pop 2, the socket and the receiver. When the host cannot tell the address the
// primitive still succeeds, answering port 0 or four zero bytes; only a record that is not valid
// fails.
void answerEnd(bool remote, bool wantPort) {
  SocketRecord record;
  uint32_t address, port;
  if (!onlyRecord(record)) return;
  if (!socketAddress(record, remote, address, port)) return fail();
  if (wantPort) return answerInteger(2, static_cast<int32_t>(port));
  answerAddress(2, address);
}

// Receive and send: socket, array (bytes or words), startIndex, count.
struct Buffer {
  SocketRecord record;
  // Points straight into the image's array and owns nothing. The transfer must therefore come
  // before any step that could create an object, which is why the receive and send primitives
  // build their answer last.
  uint8_t* bytes = nullptr;
  // In bytes, not in elements as the image passes it; dividing by elementSize turns a byte total
  // back into elements.
  size_t count = 0;
  uint32_t elementSize = 1;
};

// The last argument is on top: count at depth 0, startIndex at 1, the array at 2 and the socket at
// 3. `intoArray` is true for a receive, which writes to the array, and false for a send. Nothing
// is popped here, so a failure at any check leaves all four arguments in place.
bool bufferArguments(Buffer& b, bool intoArray) {
  if (!argumentCountIs(4)) return false;
  int32_t count, startIndex;
  if (!integerAt(0, count) || !integerAt(1, startIndex)) return false;
  auto range = bufferRange::of(vm, vm->stackAt(2), startIndex, count, intoArray);
  if (!range) {
    fail();
    return false;
  }
  if (!recordAt(3, b.record)) return false;
  b.bytes = range->bytes;
  b.count = static_cast<size_t>(range->byteCount);
  b.elementSize = range->elementSize;
  return true;
}

// TCP listens without a backlog take the first connection in place.
void listenWith(bool withBacklog) {
  int32_t arguments = withBacklog ? 3 : 2;
  if (!argumentCountIs(arguments)) return;
  // With two arguments this value is merely passed along, next to a `withBacklog` of false.
  int32_t backlog = 1;
  uint32_t port;
  SocketRecord record;
  if (withBacklog && !integerAt(0, backlog)) return;
  // The depths depend on the count. With three arguments the port is at 1 and the socket at 2;
  // with two the port is at 0 and the socket at 1.
  if (!portAt(arguments - 2, port) || !recordAt(arguments - 1, record)) return;
  if (!hostSocketAccessAllowed()) return fail();
  if (!listenSocket(record, port, withBacklog, backlog)) return fail();
  // Popping only the arguments leaves the receiver on the stack as the primitive's answer.
  vm->pop(arguments);
}

void primitiveUnsupported() { fail(); }

}  // namespace

int32_t setInterpreter(InterpreterProxy* proxy) { return acceptInterpreterProxy(proxy, vm); }
const char* getModuleName() { return "SocketPlugin 3 May 2002 (i)"; }
// Ending the session here brings its id back to 0, which is what lets the next
// primitiveInitializeNetwork start a new one.
int32_t initialiseModule() {
  shutdownNetwork();  // a socket left from an earlier life of the module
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
  if (!argumentCountIs(1) || !integerAt(0, semaphore)) return;
  // A repeated call while a session runs succeeds without effect: the open sockets survive and the
  // new semaphore is ignored. The resolver is reset before the session starts, because the lookup
  // primitives are refused until the session id is nonzero.
  if (networkSessionId() == 0) {
    resolver::resetResolver(semaphore);
    startNetworkSession();
  }
  vm->pop(1);
}

void primitiveResolverStatus() {
  if (!argumentCountIs(0)) return;
  // Without a session the resolver is not asked at all.
  answerInteger(1, networkSessionId() == 0 ? resolver::notInitialised : resolver::resolverStatus());
}

void primitiveResolverStartNameLookup() {
  if (!argumentCountIs(1)) return;
  oop name = vm->stackAt(0);
  // The length is bounded before the bytes are handed over. They go with an explicit count, since
  // an image string carries no terminating zero.
  if (!isBytes(name) || vm->byteCountOf(name) > static_cast<int32_t>(resolver::maxNameBytes) ||
      networkSessionId() == 0)
    return fail();
  if (!resolver::startNameLookup(static_cast<const uint8_t*>(vm->firstIndexableFieldAddress(name)),
                                 static_cast<size_t>(vm->byteCountOf(name))))
    return fail();
  vm->pop(1);
}

void primitiveResolverStartAddressLookup() {
  uint32_t address;
  if (!argumentCountIs(1) || !addressAt(0, address)) return;
  // Success only means that the lookup was started; the image follows it through
  // primitiveResolverStatus and fetches the name with primitiveResolverAddressLookupResult.
  if (networkSessionId() == 0 || !resolver::startAddressLookup(address)) return fail();
  vm->pop(1);
}

void primitiveResolverNameLookupResult() {
  if (argumentCountIs(0)) answerAddress(1, resolver::resolvedAddress());
}

void primitiveResolverAddressLookupResult() {
  if (!argumentCountIs(0)) return;
  // One local copy supplies both the size of the new string and its contents, so the two agree
  // even if the resolver's result changes meanwhile.
  std::string name = resolver::resolvedName();
  oop s = instantiate(vm->classString(), static_cast<int32_t>(name.size()));
  if (!s) return;
  memcpy(vm->firstIndexableFieldAddress(s), name.data(), name.size());
  vm->popThenPush(1, s);
}

void primitiveResolverError() {
  if (argumentCountIs(0)) answerInteger(1, resolver::resolverError());
}

void primitiveResolverLocalAddress() {
  if (argumentCountIs(0)) answerAddress(1, resolver::localAddress());
}

void primitiveResolverAbortLookup() {
  // With no arguments there is nothing to pop, and the receiver stays as the answer.
  if (argumentCountIs(0)) resolver::abortLookup();
}

// --- sockets -----------------------------------------------------------------------

// netType, socketType, receiveBufferSize, sendBufferSize, semaphoreIndex;
// the network type and the sizes are not used.
void primitiveSocketCreate() {
  int32_t semaphore, type;
  if (!argumentCountIs(5) || !integerAt(0, semaphore) || !integerAt(3, type)) return;
  if (!hostSocketAccessAllowed() || (type != tcpSocket && type != udpSocket)) return fail();
  // The record object is made before the host socket. In the other order a failed allocation would
  // leave an open socket whose record the image never received.
  oop recordOop = instantiate(vm->classByteArray(), recordBytes);
  if (!recordOop) return;
  SocketRecord record;
  if (!createSocket(type, semaphore, record)) return fail();
  storeRecord(recordOop, record);
  // Five arguments and the receiver make 6.
  vm->popThenPush(6, recordOop);
}

void primitiveSocketConnectToPort() {
  SocketRecord record;
  uint32_t address, port;
  if (!argumentCountIs(3) || !portAt(0, port) || !addressAt(1, address) || !recordAt(2, record)) return;
  // For TCP, success means the connect has begun, not that it is finished; the image watches
  // primitiveSocketConnectionStatus for the outcome.
  if (!hostSocketAccessAllowed() || !connectSocket(record, address, port)) return fail();
  vm->pop(3);
}

void primitiveSocketListenOnPort() { listenWith(false); }
void primitiveSocketListenOnPortBacklog() { listenWith(true); }
// Any count other than 2 takes the backlog form, whose own check then insists on 3. A call with 4
// arguments therefore fails there.
void primitiveSocketListenWithOrWithoutBacklog() { listenWith(vm->currentArgumentCount() != 2); }

// listening socket, receiveBufferSize, sendBufferSize, semaphoreIndex.
void primitiveSocketAccept() {
  int32_t semaphore;
  SocketRecord listener;
  if (!argumentCountIs(4) || !integerAt(0, semaphore) || !recordAt(3, listener)) return;
  // Allocated before the accept for the same reason as in primitiveSocketCreate: a connection
  // taken off the queue must have a record to go into.
  oop recordOop = instantiate(vm->classByteArray(), recordBytes);
  if (!recordOop) return;
  SocketRecord record;
  if (!acceptSocket(listener, semaphore, record)) return fail();
  storeRecord(recordOop, record);
  vm->popThenPush(5, recordOop);
}

void primitiveSocketConnectionStatus() {
  uint32_t state;
  int32_t error;
  // The mask drops the readable, writable and bound bits, so a state of 0x30002 answers 2,
  // connected.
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
  // Both conditions must hold: 0x20002 answers true, while 0x20003, readable but closed by the
  // other end, answers false.
  if (stateOf(state, error)) answerBoolean(2, (state & readableBit) && (state & statusMask) == connected);
}

void primitiveSocketSendDone() {
  uint32_t state;
  int32_t error;
  // The same test on the writable bit: 0x10002 answers true, and a connect still in progress,
  // status 1, answers false.
  if (stateOf(state, error)) answerBoolean(2, (state & writableBit) && (state & statusMask) == connected);
}

void primitiveSocketReceiveDataBufCount() {
  Buffer b;
  size_t moved;
  if (!bufferArguments(b, true)) return;
  // False means the record was not valid. Receiving nothing is a success that answers 0, with the
  // reason left for the status and error primitives.
  if (!receiveInto(b.record, b.bytes, b.count, moved)) return fail();
  // The image counts in elements of its array: 12 bytes moved at an element size of 4 answer 3.
  // The pops are four arguments and the receiver.
  answerInteger(5, static_cast<int32_t>(moved / b.elementSize));
}

void primitiveSocketSendDataBufCount() {
  Buffer b;
  size_t moved;
  if (!bufferArguments(b, false)) return;
  // A send may take fewer bytes than asked and still succeed, so the image has to use the answer
  // to find where the rest begins.
  if (!sendFrom(b.record, b.bytes, b.count, moved)) return fail();
  answerInteger(5, static_cast<int32_t>(moved / b.elementSize));
}

// The two flags of these four are `remote` and `wantPort`.
void primitiveSocketLocalAddress() { answerEnd(false, false); }
void primitiveSocketLocalPort() { answerEnd(false, true); }
void primitiveSocketRemoteAddress() { answerEnd(true, false); }
void primitiveSocketRemotePort() { answerEnd(true, true); }

void primitiveSocketCloseConnection() {
  SocketRecord record;
  if (!onlyRecord(record)) return;
  // The image's record is left as it is, because it still names the socket and a later
  // primitiveSocketDestroy needs it.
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
  // Zeroes the image's own record, but only after the destroy succeeded. Session 0 never matches a
  // live socket, so reusing this object fails cleanly in every socket primitive that takes a
  // record.
  storeRecord(recordOop, SocketRecord{});
  vm->pop(1);
}

void primitiveHasSocketAccess() {
  if (argumentCountIs(0)) answerBoolean(1, hostSocketAccessAllowed());
}

void primitiveDisableSocketAccess() {
  // Create, connect and listen ask hostSocketAccessAllowed on each call, so no answer is cached
  // here that would need updating.
  if (argumentCountIs(0)) hostDisableSocketAccess();
}

// The argument selects the overload from socketOps.h that takes a FILE*, so this is not a
// recursive call.
void dumpNetworkState() { dumpNetworkState(stdout); }

namespace {

// Pairs each name with its function. A new primitive needs a row here besides its declaration. The
// cast on dumpNetworkState is required because the name is overloaded and the compiler could not
// otherwise choose the version without arguments.
const modules::ExportRow exports[] = {
    modules::entryRow("SocketPlugin", "setInterpreter", setInterpreter),
    modules::entryRow("SocketPlugin", "getModuleName", getModuleName),
    modules::entryRow("SocketPlugin", "initialiseModule", initialiseModule),
    modules::entryRow("SocketPlugin", "shutdownModule", shutdownModule),
    modules::functionRow("SocketPlugin", "dumpNetworkState", static_cast<void (*)()>(dumpNetworkState)),
    modules::primitiveRow("SocketPlugin", "primitiveInitializeNetwork", primitiveInitializeNetwork),
    modules::primitiveRow("SocketPlugin", "primitiveResolverStatus", primitiveResolverStatus),
    modules::primitiveRow("SocketPlugin", "primitiveResolverStartNameLookup", primitiveResolverStartNameLookup),
    modules::primitiveRow("SocketPlugin", "primitiveResolverStartAddressLookup",
                          primitiveResolverStartAddressLookup),
    modules::primitiveRow("SocketPlugin", "primitiveResolverNameLookupResult", primitiveResolverNameLookupResult),
    modules::primitiveRow("SocketPlugin", "primitiveResolverAddressLookupResult",
                          primitiveResolverAddressLookupResult),
    modules::primitiveRow("SocketPlugin", "primitiveResolverError", primitiveResolverError),
    modules::primitiveRow("SocketPlugin", "primitiveResolverLocalAddress", primitiveResolverLocalAddress),
    modules::primitiveRow("SocketPlugin", "primitiveResolverAbortLookup", primitiveResolverAbortLookup),
    modules::primitiveRow("SocketPlugin", "primitiveSocketCreate", primitiveSocketCreate),
    modules::primitiveRow("SocketPlugin", "primitiveSocketConnectToPort", primitiveSocketConnectToPort),
    modules::primitiveRow("SocketPlugin", "primitiveSocketListenOnPort", primitiveSocketListenOnPort),
    modules::primitiveRow("SocketPlugin", "primitiveSocketListenOnPortBacklog", primitiveSocketListenOnPortBacklog),
    modules::primitiveRow("SocketPlugin", "primitiveSocketListenWithOrWithoutBacklog",
                          primitiveSocketListenWithOrWithoutBacklog),
    modules::primitiveRow("SocketPlugin", "primitiveSocketAccept", primitiveSocketAccept),
    modules::primitiveRow("SocketPlugin", "primitiveSocketConnectionStatus", primitiveSocketConnectionStatus),
    modules::primitiveRow("SocketPlugin", "primitiveSocketError", primitiveSocketError),
    modules::primitiveRow("SocketPlugin", "primitiveSocketReceiveDataAvailable",
                          primitiveSocketReceiveDataAvailable),
    modules::primitiveRow("SocketPlugin", "primitiveSocketReceiveDataBufCount", primitiveSocketReceiveDataBufCount),
    modules::primitiveRow("SocketPlugin", "primitiveSocketSendDataBufCount", primitiveSocketSendDataBufCount),
    modules::primitiveRow("SocketPlugin", "primitiveSocketSendDone", primitiveSocketSendDone),
    modules::primitiveRow("SocketPlugin", "primitiveSocketLocalAddress", primitiveSocketLocalAddress),
    modules::primitiveRow("SocketPlugin", "primitiveSocketLocalPort", primitiveSocketLocalPort),
    modules::primitiveRow("SocketPlugin", "primitiveSocketRemoteAddress", primitiveSocketRemoteAddress),
    modules::primitiveRow("SocketPlugin", "primitiveSocketRemotePort", primitiveSocketRemotePort),
    modules::primitiveRow("SocketPlugin", "primitiveSocketCloseConnection", primitiveSocketCloseConnection),
    modules::primitiveRow("SocketPlugin", "primitiveSocketAbortConnection", primitiveSocketAbortConnection),
    modules::primitiveRow("SocketPlugin", "primitiveSocketDestroy", primitiveSocketDestroy),
    modules::primitiveRow("SocketPlugin", "primitiveHasSocketAccess", primitiveHasSocketAccess),
    modules::primitiveRow("SocketPlugin", "primitiveDisableSocketAccess", primitiveDisableSocketAccess),
    // Not offered on this host: the image falls back to its own code.
    modules::primitiveRow("SocketPlugin", "primitiveSocketCreate3Semaphores", primitiveUnsupported),
    modules::primitiveRow("SocketPlugin", "primitiveSocketAccept3Semaphores", primitiveUnsupported),
    modules::primitiveRow("SocketPlugin", "primitiveSocketReceiveUDPDataBufCount", primitiveUnsupported),
    modules::primitiveRow("SocketPlugin", "primitiveSocketSendUDPDataBufCount", primitiveUnsupported),
    modules::primitiveRow("SocketPlugin", "primitiveSocketSetOptions", primitiveUnsupported),
    modules::primitiveRow("SocketPlugin", "primitiveSocketGetOptions", primitiveUnsupported),
};
MORROW_EXPORTS(exports);

}  // namespace

}  // namespace sockets
