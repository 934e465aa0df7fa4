// The name resolver (see resolver.h).
#include "plugins/socket/resolver.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/host.h"

namespace sockets::resolver {

// Runs lookups on detached threads and keeps a single result in one State guarded by its mutex.
// The two start functions go through startLookup, which numbers a Job and hands it to lookupMain;
// that thread looks up without the lock, then stores its result only if its number is still
// current. resetResolver and abortLookup advance the number, so threads still running become
// stale. Callers read the status and the result through the getters, each of which takes the lock.
LookupFunction hostLookup = systemLookup;

namespace {

// Lookups left running after an abort still hold a thread each; past this
// many no new lookup starts.
constexpr int maxLiveThreads = 8;

// Never destroyed: a lookup thread may finish while static destructors run.
struct State {
  std::mutex lock;
  int32_t semaphore = 0;
  bool busy = false;
  uint64_t current = 0;  // the number of the lookup that may answer
  int liveThreads = 0;
  std::string name;
  uint32_t address = 0;
  int32_t error = 0;
};
State& state() {
  static State* s = new State;
  return *s;
}

// Belongs to the new thread once pthread_create succeeds, and lookupMain deletes it; if creation
// fails, startLookup does.
struct Job {
  uint64_t number;
  Lookup request;
  LookupFunction lookup;  // as it was when the lookup started
};

void* lookupMain(void* argument) {
  Job* job = static_cast<Job*>(argument);
  std::string name;
  uint32_t address = 0;
  // Runs without the lock, so status and abort calls need not wait for a slow host lookup.
  int32_t error = job->lookup(job->request, name, address);
  State& s = state();
  {
    // The signal is recorded before the status shows the answer.
    std::lock_guard<std::mutex> hold(s.lock);
    // Stale lookups count down too, which frees their place under maxLiveThreads.
    s.liveThreads--;
    if (s.busy && s.current == job->number) {
      if (error == 0) {
        s.name = name;
        // An address lookup finds only a name, so the address that was asked about becomes the
        // stored one.
        s.address = job->request.byName ? address : job->request.address;
      } else {
        s.error = error;
      }
      s.busy = false;
      if (s.semaphore > 0) hostSignalSemaphore(s.semaphore);
    }
  }
  delete job;
  return nullptr;
}

// With the lock held: starts a thread for `request` as the current lookup.
bool startLookup(State& s, Lookup request) {
  if (s.liveThreads >= maxLiveThreads) return false;
  Job* job = new Job{++s.current, std::move(request), hostLookup};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // No one joins these threads, so they are detached to release their resources when they end.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int result = pthread_create(&thread, &attributes, lookupMain, job);
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    delete job;
    return false;
  }
  // The new thread cannot count down before this line, because it needs the lock that is held
  // here.
  s.liveThreads++;
  s.busy = true;
  return true;
}

// Makes a positive error number from a getaddrinfo code: glibc's EAI_NONAME, -2, becomes 2.
// EAI_SYSTEM puts the cause in errno, so this must run before another call can change it; EIO
// keeps the answer from being 0.
int32_t errorOf(int code) {
  if (code == EAI_SYSTEM) return errno != 0 ? errno : EIO;
  return code < 0 ? -code : code;
}

}  // namespace

void resetResolver(int32_t semaphore) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.semaphore = semaphore;
  s.busy = false;
  s.current++;
  s.name.clear();
  s.address = 0;
  s.error = 0;
}

int32_t resolverStatus() {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.busy) return busy;
  return s.error != 0 ? failed : ready;
}

bool startNameLookup(const uint8_t* name, size_t length) {
  State& s = state();
  int32_t semaphore;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.busy) return true;
    std::string requested(reinterpret_cast<const char*>(name), length);
    // The stored name is empty after a reset, so an empty request must not pass for one already
    // answered.
    if (requested != s.name || requested.empty()) {
      s.name = requested;
      s.error = 0;
      return startLookup(s, Lookup{true, std::move(requested), 0});
    }
    semaphore = s.semaphore;  // the same name: the earlier answer stands
  }
  // No thread runs in this case, so the signal that a caller waits for is sent from here, after
  // the lock is released.
  if (semaphore > 0) hostSignalSemaphore(semaphore);
  return true;
}

bool startAddressLookup(uint32_t address) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.busy) return true;
  return startLookup(s, Lookup{false, {}, address});
}

void abortLookup() {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  if (!s.busy) return;
  s.busy = false;
  s.current++;
  // With the name cleared, asking for the same name again starts a new lookup. An abort sends no
  // signal.
  s.name.clear();
}

uint32_t resolvedAddress() {
  std::lock_guard<std::mutex> hold(state().lock);
  return state().address;
}

std::string resolvedName() {
  std::lock_guard<std::mutex> hold(state().lock);
  return state().name;
}

int32_t resolverError() {
  std::lock_guard<std::mutex> hold(state().lock);
  return state().error;
}

uint32_t localAddress() {
  ifaddrs* list = nullptr;
  uint32_t found = 0, loopback = 0;
  int32_t error = 0;
  if (getifaddrs(&list) != 0) {
    error = errno != 0 ? errno : EIO;
  } else {
    // Stops at the first running interface that is not loopback; the first loopback address is
    // kept as a fallback.
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
      uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
      if (i->ifa_flags & IFF_LOOPBACK) {
        if (!loopback) loopback = a;
      } else {
        found = a;
      }
    }
    freeifaddrs(list);
    if (!found) found = loopback;
    if (!found) error = EADDRNOTAVAIL;
  }
  std::lock_guard<std::mutex> hold(state().lock);
  // Stored on success as well, so finding an address clears an earlier error.
  state().error = error;
  return found;
}

int32_t systemLookup(const Lookup& request, std::string& name, uint32_t& address) {
  if (request.byName) {
    // A zero byte would end c_str() early and look up a different name.
    if (request.name.empty() || request.name.find('\0') != std::string::npos) return errorOf(EAI_NONAME);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    int code = getaddrinfo(request.name.c_str(), nullptr, &hints, &result);
    if (code != 0) return errorOf(code);
    if (!result || !result->ai_addr || result->ai_family != AF_INET) {
      if (result) freeaddrinfo(result);
      return errorOf(EAI_NONAME);
    }
    name = result->ai_canonname ? result->ai_canonname : request.name;
    if (name.size() > maxNameBytes) name.resize(maxNameBytes);
    address = ntohl(reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(result);
    return 0;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(request.address);
  char host[NI_MAXHOST];
  // Without NI_NAMEREQD an address that has no name would succeed with its own digits as text.
  int code = getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0,
                         NI_NAMEREQD);
  if (code != 0) return errorOf(code);
  name = host;
  if (name.size() > maxNameBytes) name.resize(maxNameBytes);
  return 0;
}

}  // namespace sockets::resolver
