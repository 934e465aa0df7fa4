// SocketPlugin through the real interpreter proxy on fixture heaps, over
// loopback only (127.0.0.1, ephemeral ports): records and sessions, TCP
// connect, listen in place and with a backlog, transfers at element
// offsets, closes seen by the peer, UDP datagrams, the access switch and the
// resolver (the host's lookups only for localhost; failures and slow
// lookups through a replaced lookup). Waits are for conditions, with a
// deadline.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/startup.h"
#include "plugins/socket/resolver.h"
#include "plugins/socket/socketOps.h"
#include "plugins/socket/socketPlugin.h"
#include "plugins/socket/socketTable.h"
#include "tests/support/heapBuilder.h"
#include "tests/unit/pluginCall.h"
#include "vm/interpreter/processes.h"
#include "vm/modules/moduleTable.h"
#include "vm/modules/namedPrimitives.h"

using namespace memory;
namespace S = sockets;

namespace {

constexpr uint32_t loopback = 0x7F000001;

// Each test gets a fresh heap and a freshly initialised module, and calls primitives through
// run(), which pushes a receiver and arguments as the interpreter would. The helpers turn answers
// into C++ values and treat the oop 0 as a failed primitive, which is distinct from an answer of
// nilObject.
class SocketPlugin : public ::testing::Test {
 protected:
  // The plugin is given its interpreter proxy before initialiseModule() runs, and the interrupt
  // state is reset last, so that signals counted by a test start from a known state.
  void SetUp() override {
    fixture::buildHeap({.heapBytes = 4u << 20});
    ASSERT_EQ(S::setInterpreter(modules::buildInterpreterProxy()), 1);
    S::initialiseModule();
    startup::readSecuritySettings(startup::Options{});  // socket access on
    interp::resetInterruptState();
  }
  // The access switch and the lookup hook are process-wide and some tests change them, so both are
  // put back here; otherwise a test that disabled sockets or installed a stub would affect those
  // that follow it.
  void TearDown() override {
    S::shutdownModule();
    startup::readSecuritySettings(startup::Options{});
    S::resolver::hostLookup = S::resolver::systemLookup;
  }

  // The first element is the receiver and the rest are the arguments, so the length of the list
  // also sets the argument count that a primitive sees. The result is the primitive's answer, or 0
  // when it failed.
  oop run(void (*primitive)(), std::initializer_list<oop> receiverAndArgs) {
    return stack.run(primitive, receiverAndArgs);
  }
  static oop integer(int32_t v) { return smallIntegerFor(v); }
  // Writes the most significant octet first whatever the host's byte order: 0x7F000001 becomes the
  // bytes 127, 0, 0, 1.
  static oop address(uint32_t a) {
    const uint8_t b[] = {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
    return fixture::newByteArray(b);
  }
  static uint32_t addressOf(oop o) {
    EXPECT_EQ(byteSizeOf(o), 4u);
    const uint8_t* b = firstIndexableBytes(o);
    // The casts to uint32_t keep the shifts unsigned; a plain uint8_t would be promoted to int,
    // and a first octet of 128 or more would then run into the sign bit.
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  }
  // Takes the length from the object and not from a terminator, so zero bytes inside the data are
  // kept.
  static std::string textOf(oop o) {
    return {reinterpret_cast<const char*>(firstIndexableBytes(o)), byteSizeOf(o)};
  }

  // A void helper because the ASSERT macros return from the function they stand in; a failure here
  // leaves this helper and does not by itself end the calling test.
  void initialise(int32_t semaphore = 9) {
    ASSERT_EQ(run(S::primitiveInitializeNetwork, {nilObject, integer(semaphore)}), nilObject);
  }
  // Answers the socket's record as an oop, or 0 if the primitive refused. The semaphore index is
  // the one the plugin signals on events of this socket.
  oop create(int32_t type, int32_t semaphore = 3) {
    return run(S::primitiveSocketCreate,
               {nilObject, integer(0), integer(type), integer(8192), integer(8192), integer(semaphore)});
  }
  int32_t ask(void (*primitive)(), oop socket) { return pluginCall::intOf(run(primitive, {nilObject, socket})); }
  // The tests below rely on these values: 0 is unconnected, 1 is waiting (listening or
  // connecting), 2 is connected and 3 is closed by the other end.
  int32_t status(oop socket) { return ask(S::primitiveSocketConnectionStatus, socket); }
  int32_t localPort(oop socket) { return ask(S::primitiveSocketLocalPort, socket); }
  bool flag(void (*primitive)(), oop socket) { return run(primitive, {nilObject, socket}) == trueObject; }
  // True means that the primitive succeeded, since a successful answer of nilObject is not 0. Port
  // 0 lets the host choose a free port, which localPort() then reports; the tests use this to
  // avoid fixed port numbers.
  bool listen(oop socket, int32_t port) {
    return run(S::primitiveSocketListenOnPort, {nilObject, socket, integer(port)}) != 0;
  }
  bool listenBacklog(oop socket, int32_t port, int32_t backlog) {
    return run(S::primitiveSocketListenOnPortBacklog, {nilObject, socket, integer(port), integer(backlog)}) != 0;
  }
  // For TCP, true says that the connect was started and not that it is complete, so callers wait
  // until status() is 2 before they rely on the connection.
  bool connect(oop socket, int32_t port, uint32_t to = loopback) {
    return run(S::primitiveSocketConnectToPort, {nilObject, socket, address(to), integer(port)}) != 0;
  }
  // Answers the record of a new socket, or 0 when no connection is pending. It does not block, so
  // tests call it repeatedly inside waitFor().
  oop accept(oop listener, int32_t semaphore = 4) {
    return run(S::primitiveSocketAccept, {nilObject, listener, integer(0), integer(0), integer(semaphore)});
  }
  // Starts at element 1, as indexes are 1-based, and answers the number of elements the primitive
  // took, which for a string is a number of bytes.
  int32_t send(oop socket, const std::string& text) {
    oop bytes = fixture::newString(text);
    return pluginCall::intOf(run(S::primitiveSocketSendDataBufCount,
                                 {nilObject, socket, bytes, integer(1), integer(int32_t(text.size()))}));
  }
  // Receives until `n` bytes came or the deadline passed.
  std::string receive(oop socket, size_t n) {
    // The buffer is made at its full size first, and each partial receive fills the next stretch
    // of it.
    oop buffer = fixture::newString(std::string(n, '\0'));
    size_t got = 0;
    // The start index moves with what has arrived: for n = 6 with 2 bytes already in, the next
    // call asks for 4 elements from index 3. An answer of 0 means nothing is waiting yet. After
    // the deadline the shorter prefix is returned, so the caller's comparison fails and shows what
    // did come.
    waitFor([&] {
      int32_t r = pluginCall::intOf(run(S::primitiveSocketReceiveDataBufCount,
                                        {nilObject, socket, buffer, integer(int32_t(got) + 1),
                                         integer(int32_t(n - got))}));
      if (r > 0) got += size_t(r);
      return got == n;
    });
    return textOf(buffer).substr(0, got);
  }
  // Polls `condition`, idling until a host thread signals or 20 ms pass.
  static bool waitFor(const std::function<bool()>& condition, int seconds = 5) {
    // A steady clock is used so that a change of the system time can neither stretch nor cut the
    // wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is tested before the deadline, so one that already holds returns without
    // idling. It may run many times, so a condition with a side effect, such as an accept, has to
    // store its result itself.
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      hostRelinquishProcessor(20000);
    }
    return true;
  }
  // A connected pair over loopback: client and the server side accepted in place.
  void connectedPair(oop& client, oop& server) {
    server = create(S::tcpSocket);
    ASSERT_TRUE(listen(server, 0));
    client = create(S::tcpSocket);
    ASSERT_TRUE(connect(client, localPort(server)));
    // Both ends are awaited because they are updated separately: the client can be connected
    // before the listening socket has taken over the accepted connection.
    ASSERT_TRUE(waitFor([&] { return status(client) == 2 && status(server) == 2; }));
  }

  pluginCall::Stack stack;
};

TEST_F(SocketPlugin, IsFoundByNameAndForwardedFromTheOldNumbers) {
  EXPECT_STREQ(S::getModuleName(), "SocketPlugin 3 May 2002 (i)");
  // The lookup by name has to give the very function linked into this program, so the addresses
  // are compared.
  EXPECT_EQ(modules::loadFunctionFrom("primitiveSocketAccept", "SocketPlugin"),
            reinterpret_cast<void*>(S::primitiveSocketAccept));
  // Primitive number 225 belongs to the old indexed range that is now forwarded to named
  // primitives.
  EXPECT_TRUE(modules::isObsoleteIndexedPrimitive(225));
}

TEST_F(SocketPlugin, TcpConnectToAListenerAcceptedInPlaceCarriesDataBothWays) {
  initialise();
  // Server and client get different semaphore indexes, so their two signals are separate events in
  // the count taken below.
  oop server = create(S::tcpSocket, 5);
  ASSERT_NE(server, 0u);
  EXPECT_EQ(status(server), 0);
  ASSERT_TRUE(listen(server, 0));
  EXPECT_EQ(status(server), 1);
  int32_t port = localPort(server);
  ASSERT_GT(port, 0);

  oop client = create(S::tcpSocket, 6);
  // Read before the connect starts, so that the signals of both the connect and the accept fall
  // after it.
  int before = interp::pendingExternalSignals();
  ASSERT_TRUE(connect(client, port));
  // A connect over loopback can finish before the primitive returns, so either state is right at
  // this point.
  EXPECT_TRUE(status(client) == 1 || status(client) == 2);
  // No accept call is made: a listener without a backlog becomes the connection itself, and its
  // own record goes from state 1 to state 2.
  ASSERT_TRUE(waitFor([&] { return status(client) == 2 && status(server) == 2; }));
  EXPECT_TRUE(waitFor([&] { return interp::pendingExternalSignals() >= before + 2; }))
      << "the connect and the accept each signal their socket's semaphore";
  EXPECT_TRUE(flag(S::primitiveSocketSendDone, client));

  EXPECT_EQ(addressOf(run(S::primitiveSocketRemoteAddress, {nilObject, client})), loopback);
  EXPECT_EQ(ask(S::primitiveSocketRemotePort, client), port);
  // Each side's remote port must be the other side's local port, which shows that both records
  // describe the same connection.
  EXPECT_EQ(ask(S::primitiveSocketRemotePort, server), localPort(client));
  EXPECT_EQ(addressOf(run(S::primitiveSocketLocalAddress, {nilObject, server})), loopback);

  EXPECT_EQ(send(client, "hello"), 5);
  ASSERT_TRUE(waitFor([&] { return flag(S::primitiveSocketReceiveDataAvailable, server); }));
  EXPECT_EQ(receive(server, 5), "hello");
  EXPECT_EQ(send(server, "world!"), 6);
  EXPECT_EQ(receive(client, 6), "world!");
  // Drained: not readable until the watcher sees more.
  oop buffer = fixture::newString("x");
  // With nothing left to read, a receive answers 0 instead of failing, and the readable flag stays
  // down; the connection itself is still open and has no error.
  EXPECT_EQ(run(S::primitiveSocketReceiveDataBufCount, {nilObject, client, buffer, integer(1), integer(1)}),
            integer(0));
  EXPECT_FALSE(flag(S::primitiveSocketReceiveDataAvailable, client));
  EXPECT_EQ(ask(S::primitiveSocketError, client), 0);
}

TEST_F(SocketPlugin, TransfersCoverElementsOfByteAndWordArraysAndCheckTheirRange) {
  initialise();
  oop client, server;
  connectedPair(client, server);
  // Words: elements 2..3 of a 4-word Bitmap are bytes 4..11.
  const uint32_t words[] = {0, 0x64636261, 0x68676665, 0};
  oop bitmap = fixture::newBitmap(words);
  // Start and count are in elements of the array, and so is the answer: 2 words are taken although
  // 8 bytes travel.
  EXPECT_EQ(run(S::primitiveSocketSendDataBufCount, {nilObject, client, bitmap, integer(2), integer(2)}),
            integer(2));
  EXPECT_EQ(receive(server, 8), "abcdefgh");
  // Bytes: into the middle of a string.
  EXPECT_EQ(send(client, "XY"), 2);
  oop into = fixture::newString("----");
  ASSERT_TRUE(waitFor([&] { return flag(S::primitiveSocketReceiveDataAvailable, server); }));
  EXPECT_EQ(run(S::primitiveSocketReceiveDataBufCount, {nilObject, server, into, integer(1), integer(0)}), integer(0))
      << "count 0 answers 0 and leaves the data";
  // Start 2 and count 2 put X and Y into elements 2 and 3, and the dashes around them prove that
  // nothing outside the range was written.
  ASSERT_TRUE(waitFor([&] {
    return run(S::primitiveSocketReceiveDataBufCount, {nilObject, server, into, integer(2), integer(2)}) ==
           integer(2);
  }));
  EXPECT_EQ(textOf(into), "-XY-");

  // Ranges that do not fit the four elements of "-XY-": start 0 lies before the first element, a
  // count is negative, 4 with count 2 would reach element 5, and 6 with count 0 begins beyond the
  // end even though it is empty.
  struct Range {
    int32_t start, count;
  } bad[] = {{0, 1}, {1, -1}, {4, 2}, {6, 0}};
  for (const Range& r : bad) {
    EXPECT_EQ(run(S::primitiveSocketReceiveDataBufCount,
                  {nilObject, server, into, integer(r.start), integer(r.count)}),
              0u)
        << r.start << " " << r.count;
    EXPECT_EQ(run(S::primitiveSocketSendDataBufCount, {nilObject, client, into, integer(r.start), integer(r.count)}),
              0u);
  }
  // The last element, and an empty range just past the end.
  EXPECT_EQ(run(S::primitiveSocketSendDataBufCount, {nilObject, client, into, integer(4), integer(1)}), integer(1));
  // Start 5 is one more than the size of 4 and is accepted because the count is 0, unlike start 6
  // in the table above.
  EXPECT_EQ(run(S::primitiveSocketSendDataBufCount, {nilObject, client, into, integer(5), integer(0)}), integer(0));
  // Neither pointers nor compiled code as buffers.
  oop array = fixture::newArray(4);
  EXPECT_EQ(run(S::primitiveSocketReceiveDataBufCount, {nilObject, server, array, integer(1), integer(1)}), 0u);
}

TEST_F(SocketPlugin, ACloseOrAResetByThePeerShowsAsOtherEndClosed) {
  initialise();
  // Runs the same steps for an orderly close and for an abort, since the peer has to end in state
  // 3 either way.
  for (auto end : {S::primitiveSocketCloseConnection, S::primitiveSocketAbortConnection}) {
    oop client, server;
    connectedPair(client, server);
    EXPECT_EQ(send(client, "bye"), 3);
    ASSERT_EQ(run(end, {nilObject, client}), nilObject);
    EXPECT_EQ(status(client), 0);
    // The receive belongs in the loop: after an orderly close the three bytes of "bye" come before
    // the end of the stream, so they have to be read before the close can be noticed. The state is
    // asked after each receive.
    ASSERT_TRUE(waitFor([&] {
      oop buffer = fixture::newString("....");
      run(S::primitiveSocketReceiveDataBufCount, {nilObject, server, buffer, integer(1), integer(4)});
      return status(server) == 3;
    }));
    EXPECT_FALSE(flag(S::primitiveSocketReceiveDataAvailable, server));
    // The closed socket's record stays valid; it moves nothing.
    EXPECT_EQ(send(client, "more"), 0);
    EXPECT_NE(ask(S::primitiveSocketError, client), 0);
    // Both records are released so that the second round begins with sockets of its own.
    run(S::primitiveSocketDestroy, {nilObject, client});
    run(S::primitiveSocketDestroy, {nilObject, server});
  }
}

TEST_F(SocketPlugin, ListenWithABacklogQueuesConnectionsForAccept) {
  initialise();
  oop listener = create(S::tcpSocket);
  // With a backlog the listener stays a listener, and accept() hands out each connection as a new
  // socket.
  ASSERT_TRUE(listenBacklog(listener, 0, 5));
  int32_t port = localPort(listener);
  EXPECT_EQ(accept(listener), 0u) << "nothing pending yet";
  std::vector<oop> clients;
  for (int i = 0; i < 3; i++) {
    clients.push_back(create(S::tcpSocket));
    ASSERT_TRUE(connect(clients.back(), port));
  }
  std::vector<oop> accepted;
  ASSERT_TRUE(waitFor([&] {
    // A successful accept removes the connection from the queue, so the record is stored at once
    // and the loop goes on until three have been collected.
    if (oop a = accept(listener)) accepted.push_back(a);
    return accepted.size() == 3;
  }));
  // State 1 is the listener's waiting state, to which it is back once the queue is empty.
  EXPECT_EQ(status(listener), 1) << "the last pending connection was taken";
  EXPECT_EQ(accept(listener), 0u);
  std::vector<int32_t> peers;
  for (oop a : accepted) {
    EXPECT_EQ(status(a), 2);
    peers.push_back(ask(S::primitiveSocketRemotePort, a));
  }
  // The order in which connections are accepted need not be the order of the connect calls, so
  // each client is matched by looking for its local port among the peers' ports.
  for (size_t i = 0; i < clients.size(); i++) {
    ASSERT_TRUE(waitFor([&] { return status(clients[i]) == 2; }));
    EXPECT_NE(std::find(peers.begin(), peers.end(), localPort(clients[i])), peers.end());
    // Each client sends a letter of its own, a, b or c, so that the connections can be told apart
    // at the receiving end.
    EXPECT_EQ(send(clients[i], std::string(1, char('a' + i))), 1);
  }
  // Each accepted socket is its own connection.
  std::string got;
  for (oop a : accepted) got += receive(a, 1);
  // Sorted because the accept order is not fixed; "abc" then means that each accepted socket
  // delivered a different client's byte.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, "abc");
  // The listener still listens.
  oop late = create(S::tcpSocket);
  ASSERT_TRUE(connect(late, port));
  EXPECT_TRUE(waitFor([&] { return accept(listener) != 0; }));
}

TEST_F(SocketPlugin, AnAcceptWithoutFreeDescriptorsNotesTheErrorAndRecovers) {
  initialise();
  oop listener = create(S::tcpSocket);
  ASSERT_TRUE(listenBacklog(listener, 0, 2));
  // Made before the limit is lowered, because creating a socket needs a descriptor too.
  oop client = create(S::tcpSocket);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // dup() gives the lowest free descriptor number, which shows where the gap-free run of used
  // descriptors ends; it is closed again at once.
  int lowestFree = dup(0);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  rlimit none = saved;
  // The soft limit is one above the highest number allowed. If the lowest free descriptor is 12, a
  // limit of 12 permits 0 to 11, all of them in use, so the next new descriptor fails with EMFILE.
  none.rlim_cur = rlim_t(lowestFree);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  // Outcomes are kept in variables and asserted after the limit has been restored; an ASSERT that
  // left the test earlier would keep the whole process short of descriptors.
  bool started = connect(client, localPort(listener));
  bool noted = started && waitFor([&] { return ask(S::primitiveSocketError, listener) == EMFILE; });
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(started);
  EXPECT_TRUE(noted);
  // The connection that could not be accepted is still pending at the host, so it can be taken
  // later without a new connect.
  EXPECT_TRUE(waitFor([&] { return accept(listener) != 0; })) << "accepted once descriptors are free again";
}

TEST_F(SocketPlugin, WithOrWithoutBacklogChoosesByArgumentCount) {
  initialise();
  oop plain = create(S::tcpSocket);
  ASSERT_EQ(run(S::primitiveSocketListenWithOrWithoutBacklog, {nilObject, plain, integer(0)}), nilObject);
  oop queued = create(S::tcpSocket);
  // The extra argument is what selects the queueing form: two arguments listen in place, three
  // listen with a backlog.
  ASSERT_EQ(run(S::primitiveSocketListenWithOrWithoutBacklog, {nilObject, queued, integer(0), integer(2)}),
            nilObject);
  oop a = create(S::tcpSocket), b = create(S::tcpSocket);
  ASSERT_TRUE(connect(a, localPort(plain)));
  ASSERT_TRUE(connect(b, localPort(queued)));
  EXPECT_TRUE(waitFor([&] { return status(plain) == 2; })) << "accepted in place";
  EXPECT_TRUE(waitFor([&] { return accept(queued) != 0; })) << "queued for accept";
  // The plain listener has turned into a connection and has no queue, so an accept on it has
  // nothing to give.
  EXPECT_EQ(accept(plain), 0u);
}

TEST_F(SocketPlugin, AConnectNobodyAnswersEndsUnconnectedWithItsError) {
  initialise();
  // A port that was just free: bound by a probe socket, then closed.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(loopback);
  // The port in the address is still 0, so the host picks a free one, which getsockname() then
  // reads back.
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t length = sizeof a;
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &length);
  close(probe);
  oop client = create(S::tcpSocket);
  if (!connect(client, ntohs(a.sin_port))) return;  // refused at once: the primitive failed, as it should
  // The state goes back from waiting to unconnected when the refusal arrives, and the reason is
  // left for primitiveSocketError.
  ASSERT_TRUE(waitFor([&] { return status(client) == 0; }));
  EXPECT_EQ(ask(S::primitiveSocketError, client), ECONNREFUSED);
  EXPECT_FALSE(flag(S::primitiveSocketSendDone, client));
}

TEST_F(SocketPlugin, ListeningOnAPortInUseFails) {
  initialise();
  oop first = create(S::tcpSocket);
  ASSERT_TRUE(listen(first, 0));
  oop second = create(S::tcpSocket);
  EXPECT_FALSE(listen(second, localPort(first)));
  // The failed listen leaves the host's error in the record, and the socket stays unconnected and
  // usable for the calls below.
  EXPECT_EQ(ask(S::primitiveSocketError, second), EADDRINUSE);
  EXPECT_EQ(status(second), 0);
  // Ports end at 65535, so this is the first value beyond the range.
  EXPECT_FALSE(listen(second, 65536)) << "no such port";
  oop udp = create(S::udpSocket), otherUdp = create(S::udpSocket);
  ASSERT_TRUE(listen(udp, 0));
  EXPECT_FALSE(listen(otherUdp, localPort(udp))) << "a UDP port is not shared";
  EXPECT_FALSE(listen(second, -1));
}

TEST_F(SocketPlugin, UdpSendsDatagramsToThePeerAndRepliesToTheSender) {
  initialise();
  oop a = create(S::udpSocket), b = create(S::udpSocket);
  // A UDP socket needs no handshake and counts as connected, and ready to send, from its creation.
  EXPECT_EQ(status(a), 2);
  EXPECT_TRUE(flag(S::primitiveSocketSendDone, a));
  ASSERT_TRUE(listen(a, 0));
  ASSERT_TRUE(listen(b, 0));
  EXPECT_EQ(status(b), 2);
  // For UDP a connect sets the peer for later sends, so its result can be checked without waiting.
  ASSERT_TRUE(connect(a, localPort(b)));
  EXPECT_EQ(ask(S::primitiveSocketRemotePort, a), localPort(b));
  EXPECT_EQ(send(a, "ping"), 4);
  ASSERT_TRUE(waitFor([&] { return flag(S::primitiveSocketReceiveDataAvailable, b); }));
  EXPECT_EQ(receive(b, 4), "ping");
  EXPECT_EQ(ask(S::primitiveSocketRemotePort, b), localPort(a)) << "the sender becomes the peer";
  EXPECT_EQ(send(b, "pong"), 4);
  EXPECT_EQ(receive(a, 4), "pong");
  // An empty datagram is no close; a datagram from elsewhere changes the peer.
  EXPECT_EQ(send(a, ""), 0);
  int raw = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(localPort(b)));
  to.sin_addr.s_addr = htonl(loopback);
  // An empty datagram goes ahead of the real one. On a TCP socket a read of 0 bytes would mean the
  // end of the stream; here the receive loop must pass over it and still get "z".
  ASSERT_EQ(sendto(raw, "", 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  ASSERT_EQ(sendto(raw, "z", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1);
  sockaddr_in from{};
  socklen_t length = sizeof from;
  // The raw socket was never bound explicitly; its first sendto() gave it a port, so the name is
  // read after sending.
  getsockname(raw, reinterpret_cast<sockaddr*>(&from), &length);
  EXPECT_EQ(receive(b, 1), "z");
  close(raw);
  EXPECT_EQ(status(b), 2);
  EXPECT_EQ(ask(S::primitiveSocketRemotePort, b), ntohs(from.sin_port));
}

TEST_F(SocketPlugin, ForgedStaleAndMisshapenRecordsFailEveryPrimitive) {
  initialise();
  oop live = create(S::tcpSocket);
  S::SocketRecord record;
  // The record is copied out of its heap object so that forged ones can be built that differ from
  // a valid one in a chosen field.
  memcpy(&record, firstIndexableBytes(live), sizeof record);
  auto recordFrom = [](S::SocketRecord r) {
    return fixture::newByteArray({reinterpret_cast<const uint8_t*>(&r), sizeof r});
  };
  oop destroyed = create(S::tcpSocket);
  ASSERT_EQ(run(S::primitiveSocketDestroy, {nilObject, destroyed}), nilObject);
  // Twelve bytes is the length of a whole record, so none of its fields survives the destroy.
  EXPECT_EQ(std::vector<uint8_t>(firstIndexableBytes(destroyed), firstIndexableBytes(destroyed) + 12),
            std::vector<uint8_t>(12, 0))
      << "a destroyed record is cleared";
  // The first three entries each change one field of a live record, while the others are a used-up
  // record, an object one byte short of 12 and two objects of the wrong kind.
  std::vector<std::pair<const char*, oop>> bad = {
      {"other generation", recordFrom({record.session, record.slot, record.generation + 1})},
      {"other slot", recordFrom({record.session, record.slot + 7, record.generation})},
      {"other session", recordFrom({record.session + 1, record.slot, record.generation})},
      {"destroyed", destroyed},
      {"11 bytes", fixture::newByteArray(std::vector<uint8_t>(11, 1))},
      {"SmallInteger", integer(1)},
      {"pointers", fixture::newArray(3)},
  };
  oop buffer = fixture::newString("abcd");
  for (auto& [what, r] : bad) {
    SCOPED_TRACE(what);
    // These primitives take the socket as their one argument, so they can share a loop; the calls
    // after it need arguments of their own.
    for (auto p : {S::primitiveSocketConnectionStatus, S::primitiveSocketError, S::primitiveSocketReceiveDataAvailable,
                   S::primitiveSocketSendDone, S::primitiveSocketLocalAddress, S::primitiveSocketLocalPort,
                   S::primitiveSocketRemoteAddress, S::primitiveSocketRemotePort, S::primitiveSocketCloseConnection,
                   S::primitiveSocketAbortConnection, S::primitiveSocketDestroy})
      EXPECT_EQ(run(p, {nilObject, r}), 0u);
    EXPECT_EQ(run(S::primitiveSocketConnectToPort, {nilObject, r, address(loopback), integer(1)}), 0u);
    EXPECT_FALSE(listen(r, 0));
    EXPECT_FALSE(listenBacklog(r, 0, 2));
    EXPECT_EQ(accept(r), 0u);
    // Start 1 and count 4 fit the four elements of "abcd", so the range is not what makes the
    // transfers fail.
    EXPECT_EQ(run(S::primitiveSocketReceiveDataBufCount, {nilObject, r, buffer, integer(1), integer(4)}), 0u);
    EXPECT_EQ(run(S::primitiveSocketSendDataBufCount, {nilObject, r, buffer, integer(1), integer(4)}), 0u);
    EXPECT_EQ(run(S::primitiveSocketAccept3Semaphores,
                  {nilObject, r, integer(0), integer(0), integer(1), integer(2), integer(3)}),
              0u);
    EXPECT_EQ(run(S::primitiveSocketReceiveUDPDataBufCount, {nilObject, r, buffer, integer(1), integer(4)}), 0u);
    EXPECT_EQ(run(S::primitiveSocketSendUDPDataBufCount,
                  {nilObject, r, buffer, address(loopback), integer(1), integer(1), integer(4)}),
              0u);
    EXPECT_EQ(run(S::primitiveSocketSetOptions, {nilObject, r, fixture::newString("TCP_NODELAY"), integer(1)}), 0u);
    EXPECT_EQ(run(S::primitiveSocketGetOptions, {nilObject, r, fixture::newString("TCP_NODELAY")}), 0u);
  }
  EXPECT_EQ(status(live), 0) << "the real record still works";
  // A wrong address, and a method declared with the wrong arity.
  EXPECT_EQ(run(S::primitiveSocketConnectToPort, {nilObject, live, fixture::newString("abc"), integer(1)}), 0u);
  // The surplus argument alone must fail the call, although the record in front of it is valid.
  EXPECT_EQ(run(S::primitiveSocketConnectionStatus, {nilObject, live, integer(0)}), 0u);

  // After a shutdown, even once the network is up again.
  S::shutdownModule();
  initialise();
  // The network is running again, but the record carries the session of the earlier run and must
  // not match a socket of the new one.
  EXPECT_EQ(run(S::primitiveSocketConnectionStatus, {nilObject, live}), 0u);
}

TEST_F(SocketPlugin, CreateNeedsTheNetworkAKnownTypeAndSocketAccess) {
  EXPECT_EQ(create(S::tcpSocket), 0u) << "the network is not initialised";
  initialise();
  oop first = create(S::tcpSocket);
  ASSERT_NE(first, 0u);
  initialise(17);  // a second initialisation changes nothing
  // The earlier record still answers, which shows that the second initialisation did not start a
  // new session.
  EXPECT_EQ(status(first), 0);
  // The two known types are 0 and 1, so 2 and -1 are the nearest values on either side of them.
  EXPECT_EQ(create(2), 0u);
  EXPECT_EQ(create(-1), 0u);

  EXPECT_EQ(run(S::primitiveHasSocketAccess, {nilObject}), trueObject);
  // Made while access is still on, so that the listen below is refused for the switch and not for
  // want of a socket.
  oop listener = create(S::tcpSocket);
  EXPECT_EQ(run(S::primitiveDisableSocketAccess, {nilObject}), nilObject);
  EXPECT_EQ(run(S::primitiveHasSocketAccess, {nilObject}), falseObject);
  EXPECT_EQ(create(S::tcpSocket), 0u);
  EXPECT_EQ(create(S::udpSocket), 0u);
  EXPECT_FALSE(listen(listener, 0));
  EXPECT_FALSE(connect(first, 1));
  EXPECT_EQ(status(first), 0) << "sockets made before still answer";
}

TEST_F(SocketPlugin, ThreeSemaphoreSocketsAreMadeAndAcceptedWithCheckedArguments) {
  initialise();
  // The type and the read semaphore are passed as oops and not as integers, so that a test can
  // hand in something that is no integer.
  auto create3 = [&](oop type, oop read) {
    return run(S::primitiveSocketCreate3Semaphores,
               {nilObject, integer(0), type, integer(0), integer(0), integer(5), read, integer(7)});
  };
  EXPECT_EQ(create3(integer(2), integer(6)), 0u) << "an unknown type";
  EXPECT_EQ(create3(integer(S::tcpSocket), nilObject), 0u) << "a semaphore index that is no integer";
  EXPECT_EQ(run(S::primitiveSocketCreate3Semaphores, {nilObject, integer(0), integer(0), integer(0), integer(0),
                                                      integer(5), integer(6)}),
            0u)
      << "six arguments";
  oop listener = create3(integer(S::tcpSocket), integer(6));
  ASSERT_NE(listener, 0u);
  ASSERT_TRUE(listenBacklog(listener, 0, 2));
  auto accept3 = [&] {
    return run(S::primitiveSocketAccept3Semaphores,
               {nilObject, listener, integer(0), integer(0), integer(21), integer(22), integer(23)});
  };
  EXPECT_EQ(accept3(), 0u) << "nothing pending";
  oop client = create3(integer(S::tcpSocket), integer(6));
  ASSERT_TRUE(connect(client, localPort(listener)));
  oop server = 0;
  // The assignment inside the condition keeps the accepted record; calling accept3() again after
  // the wait would ask for another connection.
  ASSERT_TRUE(waitFor([&] { return (server = accept3()) != 0; }));
  ASSERT_TRUE(waitFor([&] { return status(client) == 2; }));
  EXPECT_EQ(send(client, "three"), 5);
  EXPECT_EQ(receive(server, 5), "three");
}

TEST_F(SocketPlugin, UdpDatagramsGoToAndComeFromExplicitAddresses) {
  initialise();
  oop a = create(S::udpSocket), b = create(S::udpSocket), tcp = create(S::tcpSocket);
  ASSERT_TRUE(listen(a, 0));
  ASSERT_TRUE(listen(b, 0));
  // Follows the argument order of the primitive: the address and the port come between the buffer
  // and its range.
  auto sendTo = [&](oop socket, oop bytes, oop to, int32_t port, int32_t start, int32_t count) {
    return run(S::primitiveSocketSendUDPDataBufCount,
               {nilObject, socket, bytes, to, integer(port), integer(start), integer(count)});
  };
  auto receiveFrom = [&](oop socket, oop into) {
    return run(S::primitiveSocketReceiveUDPDataBufCount,
               {nilObject, socket, into, integer(1), integer(int32_t(byteSizeOf(into)))});
  };
  oop text = fixture::newString("datagram");
  // Elements 5 to 8 of "datagram" are "gram", which is what the first receive below has to
  // deliver.
  EXPECT_EQ(sendTo(a, text, address(loopback), localPort(b), 5, 4), integer(4)) << "elements 5..8";
  EXPECT_EQ(sendTo(tcp, text, address(loopback), localPort(b), 1, 1), 0u) << "not UDP";
  EXPECT_EQ(sendTo(a, text, fixture::newString("abc"), localPort(b), 1, 1), 0u) << "a 3-byte address";
  EXPECT_EQ(sendTo(a, text, address(loopback), 70000, 1, 1), 0u) << "no port";
  // Start 8 with count 2 would need a ninth element of an eight-character string.
  EXPECT_EQ(sendTo(a, text, address(loopback), localPort(b), 8, 2), 0u) << "past the end";
  EXPECT_EQ(sendTo(a, text, address(loopback), localPort(b), 1, 8), integer(8));

  oop into = fixture::newString("xxxxxx");
  oop answer = 0;
  // A receive with nothing waiting still succeeds and answers a size of 0, so the loop tests
  // element 0 as well as the answer. The elements are, in order, the size, the sender's address,
  // its port and whether data was cut off.
  ASSERT_TRUE(waitFor([&] {
    answer = receiveFrom(b, into);
    return answer != 0 && fetchPointer(0, answer) != integer(0);
  }));
  EXPECT_EQ(fetchPointer(0, answer), integer(4));
  EXPECT_EQ(addressOf(fetchPointer(1, answer)), loopback);
  EXPECT_EQ(fetchPointer(2, answer), integer(localPort(a)));
  EXPECT_EQ(fetchPointer(3, answer), falseObject);
  // The four bytes overwrite the start of the buffer, and the last two x's show that nothing was
  // written beyond the reported size.
  EXPECT_EQ(textOf(into), "gramxx");
  ASSERT_TRUE(waitFor([&] {
    answer = receiveFrom(b, into);
    return answer != 0 && fetchPointer(0, answer) != integer(0);
  }));
  EXPECT_EQ(fetchPointer(0, answer), integer(6));
  EXPECT_EQ(fetchPointer(3, answer), trueObject) << "8 bytes into 6: the rest is lost";
  EXPECT_EQ(textOf(into), "datagr");
  // The two bytes cut off before are not kept for this call: one receive uses up one whole
  // datagram.
  answer = receiveFrom(b, into);
  ASSERT_NE(answer, 0u);
  EXPECT_EQ(fetchPointer(0, answer), integer(0)) << "none waiting";
  EXPECT_EQ(addressOf(fetchPointer(1, answer)), 0u);
  EXPECT_EQ(receiveFrom(tcp, into), 0u);
  EXPECT_EQ(ask(S::primitiveSocketRemotePort, a), 0) << "the implicit peer stays unset";
}

TEST_F(SocketPlugin, OptionsAreSetAndReadByTheirClassicNames) {
  initialise();
  oop s = create(S::tcpSocket);
  auto set = [&](const char* name, oop value) {
    return run(S::primitiveSocketSetOptions, {nilObject, s, fixture::newString(name), value});
  };
  auto get = [&](const char* name) { return run(S::primitiveSocketGetOptions, {nilObject, s, fixture::newString(name)}); };
  // A failed primitive becomes (-1, -1), which matches none of the expected answers, so it cannot
  // be mistaken for an error reported by the host.
  auto pair = [](oop answer) {
    return answer ? std::pair{pluginCall::intOf(fetchPointer(0, answer)), pluginCall::intOf(fetchPointer(1, answer))}
                  : std::pair{-1, -1};
  };
  struct Case {
    const char* name;
    oop value;
    std::pair<int32_t, int32_t> answer;  // error, value now
  };
  // Values may be SmallIntegers or strings of digits. "-5" is a proper integer, so the primitive
  // succeeds and passes on the host's refusal as EINVAL with value 0; text that is no integer
  // fails the primitive itself, as tested below.
  const Case cases[] = {
      {"TCP_NODELAY", integer(0), {0, 0}},
      {"TCP_NODELAY", fixture::newString("1"), {0, 1}},
      {"SO_KEEPALIVE", integer(1), {0, 1}},
      {"SO_LINGER", integer(9), {0, 9}},
      {"SO_LINGER", integer(0), {0, 0}},
      {"IP_TTL", fixture::newString("33"), {0, 33}},
      {"IP_TTL", fixture::newString("-5"), {EINVAL, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pair(set(c.name, c.value)), c.answer);
    // The value is read back where the set succeeded; after a refusal a read would report on the
    // option as it stands and not repeat the EINVAL.
    if (c.answer.first == 0) {
      EXPECT_EQ(pair(get(c.name)), c.answer);
    }
  }
  EXPECT_EQ(pair(get("SO_TYPE")), std::pair(0, int32_t(SOCK_STREAM)));
  // Trailing text, no digits at all, a number too large for 32 bits and an object that is neither
  // a string nor an integer.
  for (oop bad : {fixture::newString("1x"), fixture::newString(""), fixture::newString("99999999999"), nilObject})
    EXPECT_EQ(set("IP_TTL", bad), 0u) << "a value that is no integer";
  EXPECT_EQ(set("SO_BINDTODEVICE", integer(1)), 0u) << "a name outside the table";
  EXPECT_EQ(get(std::string(65, 'S').c_str()), 0u);
  EXPECT_EQ(run(S::primitiveSocketGetOptions, {nilObject, s, integer(1)}), 0u);
  ASSERT_EQ(run(S::primitiveSocketCloseConnection, {nilObject, s}), nilObject);
  // The record is still valid after the close, so the primitive succeeds and carries the error in
  // its answer; a destroyed record would make it fail.
  EXPECT_EQ(pair(get("TCP_NODELAY")), std::pair(EBADF, 0)) << "a closed socket answers the host's error";
}

TEST_F(SocketPlugin, TheNetworkDumpListsEverySocketsFields) {
  const modules::ExportRow* row = modules::findExportRow("SocketPlugin", "dumpNetworkState");
  ASSERT_NE(row, nullptr) << "the preferences menu finds the dump by name";
  // dumpNetworkState is overloaded, with one form that takes no arguments and another that takes a
  // stream; the cast selects the first, which is the one exported by name.
  EXPECT_EQ(row->address, reinterpret_cast<void*>(static_cast<void (*)()>(S::dumpNetworkState)));
  initialise();
  oop listener = create(S::tcpSocket, 12);
  ASSERT_TRUE(listenBacklog(listener, 0, 3));
  create(S::udpSocket, 13);
  char* text = nullptr;
  size_t size = 0;
  // The stream grows a buffer on the C heap. Its pointer and size can be relied on after fclose(),
  // so the text is copied after that and the buffer is then freed by the caller.
  FILE* out = open_memstream(&text, &size);
  S::dumpNetworkState(out);
  fclose(out);
  std::string dump(text, size);
  free(text);
  // A single search string covers the consecutive lines of the listener's entry, so their order
  // and layout are checked along with the values: TCP, waiting, no error, semaphore 12.
  EXPECT_NE(dump.find("\tType: 0\n\tState: 1\n\tError: 0\n\tSema: 12\n\tPending accepts: 0\n\tRead Watcher Op: 4\n"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("\tType: 1\n\tState: 2 [writable]"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("### Socket"), 0u);
  EXPECT_NE(dump.find("\tIn write select: "), std::string::npos);
}

// --- resolver ---------------------------------------------------------------

class Resolver : public SocketPlugin {
 protected:
  // The tests below rely on these values: 0 before the network is initialised, 1 ready, 2 busy and
  // 3 after a failed lookup.
  int32_t resolverStatus() { return pluginCall::intOf(run(S::primitiveResolverStatus, {nilObject})); }
  // True means that the primitive succeeded. The result is to be read after finished(), since the
  // lookup itself may still be running.
  bool startName(const std::string& name) {
    return run(S::primitiveResolverStartNameLookup, {nilObject, fixture::newString(name)}) != 0;
  }
  bool startAddress(uint32_t a) {
    return run(S::primitiveResolverStartAddressLookup, {nilObject, address(a)}) != 0;
  }
  // Waits until the resolver is no longer busy, which includes ending with an error, so tests
  // check the status separately.
  bool finished() {
    return waitFor([&] { return resolverStatus() != S::resolver::busy; });
  }
  uint32_t nameResult() { return addressOf(run(S::primitiveResolverNameLookupResult, {nilObject})); }
  std::string addressResult() { return textOf(run(S::primitiveResolverAddressLookupResult, {nilObject})); }
  int32_t error() { return pluginCall::intOf(run(S::primitiveResolverError, {nilObject})); }
};

TEST_F(Resolver, LooksUpLocalhostBothWaysAndShortCutsTheSameName) {
  EXPECT_EQ(resolverStatus(), 0);
  EXPECT_FALSE(startName("localhost")) << "the network is not initialised";
  initialise();
  EXPECT_EQ(resolverStatus(), 1);
  ASSERT_TRUE(startName("localhost"));
  ASSERT_TRUE(finished());
  ASSERT_EQ(resolverStatus(), 1) << error();
  EXPECT_EQ(nameResult(), loopback);
  EXPECT_EQ(addressResult(), "localhost");

  // The repeated name must signal exactly once and within the call itself, which is why the count
  // is compared directly instead of being awaited.
  int before = interp::pendingExternalSignals();
  ASSERT_TRUE(startName("localhost"));
  EXPECT_EQ(resolverStatus(), 1) << "the same name answers at once";
  EXPECT_EQ(interp::pendingExternalSignals(), before + 1);

  ASSERT_TRUE(startAddress(loopback));
  ASSERT_TRUE(finished());
  EXPECT_EQ(resolverStatus(), 1);
  EXPECT_EQ(addressResult(), "localhost");

  EXPECT_FALSE(startName(std::string(257, 'a')));
  // The text has three bytes, and an address must have four.
  EXPECT_FALSE(run(S::primitiveResolverStartAddressLookup, {nilObject, fixture::newString("127")}));
  oop local = run(S::primitiveResolverLocalAddress, {nilObject});
  EXPECT_NE(addressOf(local), 0u);
  EXPECT_EQ(error(), 0);
}

// Together these form a gate that holds a lookup back until the test lets it go: gateLock guards
// gateOpen, and gateChanged wakes the waiting lookup.
std::mutex gateLock;
std::condition_variable gateChanged;
bool gateOpen = false;
// Set by the thread that runs the lookup and polled by the test, hence atomic.
std::atomic<bool> gatedLookupDone{false};

// Stands in for the host's lookup. It waits at the gate and then gives an answer that differs from
// localhost's in both name and address, so a late answer that got through would be visible.
int32_t gatedLookup(const S::resolver::Lookup& request, std::string& name, uint32_t& address) {
  {
    std::unique_lock<std::mutex> hold(gateLock);
    gateChanged.wait(hold, [] { return gateOpen; });
  }
  name = "late." + request.name;
  address = 0x01020304;
  // Set after both results are filled in, so a test that sees it knows that the lookup got past
  // the gate and has its answer.
  gatedLookupDone = true;
  return 0;
}

// The nonzero return value is the error code that primitiveResolverError is later expected to
// answer.
int32_t failingLookup(const S::resolver::Lookup&, std::string&, uint32_t&) { return 2; }

TEST_F(Resolver, AFailedLookupShowsItsErrorUntilTheNextNameLookup) {
  initialise();
  S::resolver::hostLookup = failingLookup;
  ASSERT_TRUE(startName("nowhere"));
  ASSERT_TRUE(finished());
  EXPECT_EQ(resolverStatus(), 3);
  EXPECT_EQ(error(), 2);
  ASSERT_TRUE(startAddress(loopback));
  ASSERT_TRUE(finished());
  EXPECT_EQ(resolverStatus(), 3) << "an address lookup leaves the error";
  // The hook is exchanged after finished(), when no lookup is running.
  S::resolver::hostLookup = S::resolver::systemLookup;
  ASSERT_TRUE(startName("localhost"));
  ASSERT_TRUE(finished());
  EXPECT_EQ(resolverStatus(), 1);
  EXPECT_EQ(error(), 0);
}

TEST_F(Resolver, AnAbortedLookupIsForgottenAndItsLateAnswerDropped) {
  initialise();
  // The gate is closed before the lookup starts, so the lookup is sure to be still running when
  // the status is checked for busy.
  gateOpen = false;
  gatedLookupDone = false;
  S::resolver::hostLookup = gatedLookup;
  ASSERT_TRUE(startName("slow"));
  EXPECT_EQ(resolverStatus(), 2);
  ASSERT_TRUE(startName("other")) << "a second lookup while one runs does nothing";
  // The abort has to free the resolver at once, although the lookup is still held at the gate and
  // cannot end yet.
  EXPECT_EQ(run(S::primitiveResolverAbortLookup, {nilObject}), nilObject);
  EXPECT_EQ(resolverStatus(), 1);
  EXPECT_EQ(addressResult(), "");
  S::resolver::hostLookup = S::resolver::systemLookup;
  // This lookup finishes while the aborted one is still held back, so the late answer arrives when
  // there is a good result that it could overwrite.
  ASSERT_TRUE(startName("localhost"));
  ASSERT_TRUE(finished());
  {
    // The flag is changed under the lock so that the lookup cannot miss the wake-up between
    // testing the flag and starting to wait.
    std::lock_guard<std::mutex> hold(gateLock);
    gateOpen = true;
  }
  gateChanged.notify_all();
  // Waiting for the late lookup makes the checks below run after it has produced its answer;
  // without this they could pass before there was anything to drop.
  ASSERT_TRUE(waitFor([] { return gatedLookupDone.load(); }));
  EXPECT_EQ(resolverStatus(), 1);
  EXPECT_EQ(nameResult(), loopback) << "the aborted lookup's answer is dropped";
  EXPECT_EQ(addressResult(), "localhost");
}

}  // namespace
