// Host services: the full-write routine (complete writes; a full disk given
// up after the retry budget) and the signal path from host threads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "platform/fullWrite.h"

namespace {

TEST(FullWrite, WritesEverythingToAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<uint8_t> data(40000, 7);  // below the pipe's capacity
  EXPECT_EQ(hostio::writeFully(fds[1], data.data(), data.size()), data.size());
  std::vector<uint8_t> back(data.size());
  size_t got = 0;
  while (got < back.size()) got += static_cast<size_t>(read(fds[0], back.data() + got, back.size() - got));
  EXPECT_EQ(back, data);
  close(fds[0]);
  close(fds[1]);
}

TEST(FullWrite, AFullDiskIsGivenUpAfterTwentyAttemptsWithoutProgress) {
  int fd = open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  hostio::fullWriteRetryDelay = 0;
  char data[16] = {};
  int attempts = 0;
  EXPECT_EQ(hostio::writeFully(fd, data, sizeof data, &attempts), 0u);
  EXPECT_EQ(attempts, hostio::fullWriteRetryBudget);
  hostio::fullWriteRetryDelay = 500;
  close(fd);
}

}  // namespace

#include <thread>

#include "platform/host.h"

namespace {

TEST(HostSignals, AHostThreadsSignalEndsAnIdleWait) {
  hostRelinquishProcessor(0);  // clears any earlier wake-up
  auto start = std::chrono::steady_clock::now();
  std::thread signaller([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    hostSignalSemaphore(1);
  });
  hostRelinquishProcessor(30 * 1000 * 1000);
  signaller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
