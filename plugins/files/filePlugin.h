// FilePlugin: the image's files and directories. Open files are 20-byte
// records (fileTable.h); names are confined to the user directory while
// file access is off (fileNames.h).
#pragma once

#include <cstdint>
#include <string>

#include "vm/modules/interpreterProxy.h"

namespace files {

int32_t setInterpreter(InterpreterProxy* proxy);
const char* getModuleName();
int32_t initialiseModule();  // a new file session
int32_t shutdownModule();

void primitiveFileOpen();
void primitiveFileClose();
void primitiveFileAtEnd();
void primitiveFileGetPosition();
void primitiveFileSetPosition();
void primitiveFileSize();
void primitiveFileRead();
void primitiveFileWrite();
void primitiveFileFlush();
void primitiveFileDelete();
void primitiveFileRename();
void primitiveFileStdioHandles();
void primitiveDirectoryCreate();
void primitiveDirectoryDelete();
void primitiveDirectoryLookup();
void primitiveDirectoryDelimitor();
void primitiveDirectoryGetMacTypeAndCreator();
void primitiveDirectorySetMacTypeAndCreator();
void primitiveHasFileAccess();
void primitiveDisableFileAccess();

// For other plugins: no effect, answers 1.
int32_t setMacFileTypeAndCreator(const char* fileName, const char* type, const char* creator);

// Seconds since 1 January 1901 00:00 for a local calendar time (year at
// least 1901), unsigned 32-bit as the image's clock counts them.
uint32_t secondsSince1901(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                          int32_t second);
// A host time (seconds since 1970, UTC) in local seconds since 1901; 0 for
// times before 1901.
uint32_t localSecondsSince1901(int64_t unixSeconds);

}  // namespace files
