// The full-write routine: writes every byte or says how far it got. A full
// disk is waited out (flush, pause, retry) while writes make progress, and
// given up after 20 attempts in a row that wrote nothing. Used by the image
// file writer and the file primitives.
#pragma once

#include <cstdint>

namespace hostio {

constexpr int fullWriteRetryBudget = 20;
// Pause between attempts on a full disk, in milliseconds (tests set 0).
extern int fullWriteRetryDelay;

// Answers the bytes written; *attempts (if given) counts the write calls.
uint64_t writeFully(int fd, const void* buffer, uint64_t total, int* attempts = nullptr);

}  // namespace hostio
