// Directory listing one entry per call: a cached host search answers entry
// i + 1 right after entry i in one step; any other request restarts the
// search and walks to the entry asked for. "." and ".." are never answered.
#pragma once

#include <cstdint>
#include <string>

namespace files {

struct DirectoryEntry {
  std::string name;
  uint32_t creationTime = 0, modificationTime = 0;  // local seconds since 1901
  bool directory = false;
  uint64_t size = 0;  // 0 for directories
};

enum class LookupResult { entry, noMore, badPath };

// Entry `index` (from 1) of the directory `path` (a host name that passed
// the directory check; empty means "/").
LookupResult lookupEntry(const std::string& path, int64_t index, DirectoryEntry& entry);
// Closes the cached search.
void forgetDirectorySearch();

}  // namespace files
