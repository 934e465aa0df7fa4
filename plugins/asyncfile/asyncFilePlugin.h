// AsynchFilePlugin: reads and writes that do not block the interpreter. The
// image starts one transfer on an open asynchronous file, the file's worker
// thread performs it and signals the file's semaphore, and the image
// collects the result. Records and workers live in asyncFileTable.h; names
// pass FilePlugin's access checks and confinement.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/modules/interpreterProxy.h"

namespace asyncfile {

int32_t setInterpreter(InterpreterProxy* proxy);
const char* getModuleName();
int32_t initialiseModule();
int32_t shutdownModule();

// Result answers while a transfer runs and after a failed one.
constexpr int32_t resultBusy = -1, resultError = -2;
// Longest name accepted by open.
constexpr size_t maxNameBytes = 255;

void primitiveAsyncFileOpen();
void primitiveAsyncFileClose();
void primitiveAsyncFileReadStart();
void primitiveAsyncFileReadResult();
void primitiveAsyncFileWriteStart();
void primitiveAsyncFileWriteResult();

}  // namespace asyncfile
