// The beep's tone on the null audio device stepped by hand: 100 ms of a
// faded tone, the device closed once it has played, and a beep asked for
// while one plays dropped.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/audio.h"
#include "platform/beep.h"

namespace {

struct Beep : ::testing::Test {
  void SetUp() override {
    audio::useBackend(audio::Backend::null);
    audio::nullDevice::reset();
    audio::nullDevice::setManual(true);
    audio::nullDevice::capturePlayed(true);
  }
  void TearDown() override { audio::nullDevice::reset(); }
};

TEST_F(Beep, PlaysOneShortToneAndCloses) {
  const int32_t handle = beep::play();
  ASSERT_NE(handle, 0);
  EXPECT_EQ(beep::play(), 0) << "one beep at a time";
  ASSERT_TRUE(audio::nullDevice::advance(handle, beep::frames));
  std::vector<uint8_t> bytes = audio::nullDevice::takePlayed();
  ASSERT_EQ(bytes.size(), beep::frames * 2);
  std::vector<int16_t> samples(beep::frames);
  std::memcpy(samples.data(), bytes.data(), bytes.size());
  int16_t loudest = 0;
  for (int16_t s : samples) loudest = std::max<int16_t>(loudest, s);
  EXPECT_GT(loudest, 9000);
  EXPECT_LT(std::abs(samples.front()), 100) << "faded in";
  EXPECT_LT(std::abs(samples.back()), 100) << "faded out";
  EXPECT_FALSE(audio::nullDevice::advance(handle, 1)) << "the device closed after the tone";
  const int32_t again = beep::play();
  EXPECT_NE(again, 0) << "the next beep sounds";
  audio::nullDevice::advance(again, beep::frames);
}

}  // namespace
