// SocketPlugin: non-blocking IPv4 TCP and UDP sockets and the name
// resolver. The image holds sockets as 12-byte records (socketTable.h); the
// host side is socketOps.h, the resolver resolver.h.
#pragma once

#include <cstdint>

#include "vm/modules/interpreterProxy.h"

namespace sockets {

int32_t setInterpreter(InterpreterProxy* proxy);
const char* getModuleName();
int32_t initialiseModule();
int32_t shutdownModule();

void primitiveInitializeNetwork();
void primitiveResolverStatus();
void primitiveResolverStartNameLookup();
void primitiveResolverStartAddressLookup();
void primitiveResolverNameLookupResult();
void primitiveResolverAddressLookupResult();
void primitiveResolverError();
void primitiveResolverLocalAddress();
void primitiveResolverAbortLookup();

void primitiveSocketCreate();
void primitiveSocketConnectToPort();
void primitiveSocketListenOnPort();
void primitiveSocketListenOnPortBacklog();
void primitiveSocketListenWithOrWithoutBacklog();
void primitiveSocketAccept();
void primitiveSocketConnectionStatus();
void primitiveSocketError();
void primitiveSocketReceiveDataAvailable();
void primitiveSocketReceiveDataBufCount();
void primitiveSocketSendDataBufCount();
void primitiveSocketSendDone();
void primitiveSocketLocalAddress();
void primitiveSocketLocalPort();
void primitiveSocketRemoteAddress();
void primitiveSocketRemotePort();
void primitiveSocketCloseConnection();
void primitiveSocketAbortConnection();
void primitiveSocketDestroy();
void primitiveSocketCreate3Semaphores();
void primitiveSocketAccept3Semaphores();
void primitiveSocketReceiveUDPDataBufCount();
void primitiveSocketSendUDPDataBufCount();
void primitiveSocketSetOptions();
void primitiveSocketGetOptions();
void primitiveHasSocketAccess();
void primitiveDisableSocketAccess();

// The "Dump network state" command: every socket's fields on standard output.
void dumpNetworkState();

}  // namespace sockets
