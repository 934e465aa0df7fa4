// The full-write routine (see fullWrite.h).
#include "platform/fullWrite.h"

#include <unistd.h>

#include <cerrno>

namespace hostio {

// Repeats write until nothing remains or the retries run out, and derives both the next address
// and the answer from the bytes remaining.
int fullWriteRetryDelay = 500;

uint64_t writeFully(int fd, const void* buffer, uint64_t total, int* attempts) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  uint64_t remaining = total;
  int budget = fullWriteRetryBudget;
  int calls = 0;
  while (remaining > 0) {
    uint64_t chunk = remaining > (1u << 30) ? (1u << 30) : remaining;
    calls++;
    ssize_t n = write(fd, bytes + (total - remaining), static_cast<size_t>(chunk));
    // An interrupted call costs no retry and no pause.
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      remaining -= static_cast<uint64_t>(n);
      budget = fullWriteRetryBudget;  // progress: the disk may yet take the rest
      continue;
    }
    if (n < 0 && errno != ENOSPC && errno != EDQUOT) break;  // a real error
    // A write of 0 bytes counts here like a full disk. The twentieth failure in a row leaves
    // before pausing, so at most 19 pauses separate two successes.
    if (--budget == 0) break;
    fsync(fd);
    if (fullWriteRetryDelay > 0) usleep(static_cast<useconds_t>(fullWriteRetryDelay) * 1000);
  }
  if (attempts) *attempts = calls;
  return total - remaining;
}

}  // namespace hostio
