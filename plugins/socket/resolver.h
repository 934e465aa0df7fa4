// The name resolver: one lookup at a time, on a host thread, that signals
// the resolver semaphore when it ends. The image polls the status and then
// reads the result.
//
// The thread never touches objects. An aborted lookup's thread cannot be
// stopped in the host's resolver, so it runs on and its answer is dropped:
// each lookup carries a number, and only the current one may write the
// result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sockets::resolver {

enum Status : int32_t { notInitialised = 0, ready = 1, busy = 2, failed = 3 };

constexpr size_t maxNameBytes = 256;

// Forgets everything (an unfinished lookup is dropped) and signals
// `semaphore` from now on.
void resetResolver(int32_t semaphore);
int32_t resolverStatus();  // ready, busy or failed

// Starts a lookup unless one is running (both answer true then too). A name
// equal to the last result's name signals at once and keeps that result.
// False when the host cannot start a thread.
bool startNameLookup(const uint8_t* name, size_t length);
bool startAddressLookup(uint32_t address);
void abortLookup();

uint32_t resolvedAddress();  // host order
std::string resolvedName();
int32_t resolverError();     // 0 = none

// The host's own IPv4 address (an interface that is up, other than loopback
// when there is one), found without asking a name server; 0 with the
// resolver error set when there is none.
uint32_t localAddress();

// The host's lookups, replaceable by tests. A name lookup answers the
// official name and the first address (host order); an address lookup the
// name. Both answer 0 or a non-zero error code.
struct Lookup {
  bool byName;
  std::string name;
  uint32_t address;
};
using LookupFunction = int32_t (*)(const Lookup& request, std::string& name, uint32_t& address);
extern LookupFunction hostLookup;
int32_t systemLookup(const Lookup& request, std::string& name, uint32_t& address);

}  // namespace sockets::resolver
