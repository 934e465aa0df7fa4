// SurfacePlugin's registry: ids and their reuse, growth, lookups with the
// wrong table, forwarding with the owner's handle, calls on unknown ids,
// and refusing to shut down while a surface is registered.
#include <gtest/gtest.h>

#include "plugins/surface/surfacePlugin.h"
#include "tests/support/heapBuilder.h"
#include "vm/interpreter/interpreter.h"
#include "vm/modules/interpreterProxy.h"

namespace {

// The surface functions below store what they were called with here, and the tests read it to see
// what the plugin passed on. SetUp does not reset these, so a test must first make a forwarded
// call.
int32_t lastHandle = 0;
int32_t lastArgs[4] = {};
uint32_t pixels[4];

int32_t format(int32_t handle, int32_t* w, int32_t* h, int32_t* d, int32_t* msb) {
  lastHandle = handle;
  *w = 2, *h = 2, *d = -16, *msb = 0;
  return 1;
}
void* lock(int32_t handle, int32_t* pitch, int32_t l, int32_t t, int32_t w, int32_t h) {
  lastHandle = handle;
  lastArgs[0] = l, lastArgs[1] = t, lastArgs[2] = w, lastArgs[3] = h;
  *pitch = 4;
  return pixels;
}
int32_t unlock(int32_t handle, int32_t, int32_t, int32_t, int32_t) { return lastHandle = handle, 1; }
// Returns 7 rather than 1, so a test can tell that the plugin hands back the function's own result
// and not a success value.
int32_t show(int32_t handle, int32_t, int32_t, int32_t, int32_t) { return lastHandle = handle, 7; }

const surface::SurfaceDispatch table = {1, 0, format, lock, unlock, show};
// A second table with a null show: it serves as the wrong table in a lookup and as an owner that
// does not supply a function.
const surface::SurfaceDispatch other = {1, 0, format, lock, unlock, nullptr};

class SurfacePlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture::buildHeap();
    ASSERT_EQ(surface::setInterpreter(modules::buildInterpreterProxy()), 1);
    ASSERT_EQ(surface::initialiseModule(), 1);
    // The flag is global and some tests leave it false, so it is set before each test.
    interp::successFlag = true;
  }
  // shutdownModule answers 0 while a surface is registered, and several tests leave some behind,
  // so the module is initialised again instead.
  void TearDown() override { surface::initialiseModule(); }
  static int32_t add(int32_t handle, const surface::SurfaceDispatch* t = &table) {
    int32_t id = -1;
    EXPECT_EQ(surface::ioRegisterSurface(handle, t, &id), 1);
    return id;
  }
};

TEST_F(SurfacePlugin, IdsCountUpReuseTheLowestFreeAndGrow) {
  EXPECT_STREQ(surface::getModuleName(), "SurfacePlugin");
  EXPECT_EQ(add(100), 0);
  EXPECT_EQ(add(101), 1);
  EXPECT_EQ(add(102), 2);
  EXPECT_EQ(surface::registryCapacity(), 10);
  EXPECT_EQ(surface::ioUnregisterSurface(1), 1);
  EXPECT_EQ(surface::ioUnregisterSurface(1), 0);
  EXPECT_EQ(add(103), 1);
  for (int32_t i = 3; i < 10; i++) EXPECT_EQ(add(100 + i), i);
  EXPECT_EQ(surface::registryCapacity(), 10);
  // Ids 0 to 9 fill the first 10 slots; the eleventh surface makes the registry grow to 30 and
  // takes the next id, 10.
  EXPECT_EQ(add(110), 10);
  EXPECT_EQ(surface::registryCapacity(), 30);
  // Both ends of the id range: -1 lies below it and 30 equals the capacity.
  EXPECT_EQ(surface::ioUnregisterSurface(-1), 0);
  EXPECT_EQ(surface::ioUnregisterSurface(30), 0);
}

TEST_F(SurfacePlugin, RefusesTablesOfAnotherVersionOnlyWhenBothNumbersDiffer) {
  int32_t id = -1;
  const surface::SurfaceDispatch v21 = {2, 1, format, lock, unlock, show};
  const surface::SurfaceDispatch v20 = {2, 0, format, lock, unlock, show};
  EXPECT_EQ(surface::ioRegisterSurface(1, &v21, &id), 0);
  EXPECT_EQ(surface::ioRegisterSurface(1, nullptr, &id), 0);
  EXPECT_EQ(id, -1);
  // v21 differs from table's 1 and 0 in both numbers, v20 in the first alone, which is accepted.
  EXPECT_EQ(surface::ioRegisterSurface(1, &v20, &id), 1);
  EXPECT_TRUE(interp::successFlag);
}

TEST_F(SurfacePlugin, FindsAndForwardsWithTheOwnersHandle) {
  const int32_t id = add(4242);
  int32_t handle = 0;
  EXPECT_EQ(surface::ioFindSurface(id, &other, &handle), 0);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(surface::ioFindSurface(id, nullptr, &handle), 1);
  EXPECT_EQ(handle, 4242);
  int32_t w, h, d, msb, pitch = 0;
  EXPECT_EQ(surface::ioGetSurfaceFormat(id, &w, &h, &d, &msb), 1);
  EXPECT_EQ(d, -16);
  EXPECT_EQ(surface::ioLockSurface(id, &pitch, 1, 2, 3, 4), pixels);
  EXPECT_EQ(pitch, 4);
  EXPECT_EQ(lastHandle, 4242);
  EXPECT_EQ(lastArgs[2], 3);
  EXPECT_EQ(surface::ioShowSurface(id, 0, 0, 1, 1), 7);
  EXPECT_TRUE(interp::successFlag);
}

TEST_F(SurfacePlugin, UnknownIdsAndMissingFunctionsFailThePrimitive) {
  int32_t pitch = 0;
  EXPECT_EQ(surface::ioLockSurface(0, &pitch, 0, 0, 1, 1), nullptr);
  EXPECT_FALSE(interp::successFlag);
  // Set back before the next call, or the following EXPECT_FALSE would pass on the earlier
  // failure.
  interp::successFlag = true;
  const int32_t id = add(1, &other);
  EXPECT_EQ(surface::ioShowSurface(id, 0, 0, 1, 1), 0);
  EXPECT_FALSE(interp::successFlag);
  interp::successFlag = true;
  EXPECT_EQ(surface::ioUnlockSurface(id + 1, 0, 0, 0, 0), 0);
  EXPECT_FALSE(interp::successFlag);
}

TEST_F(SurfacePlugin, ShutsDownOnlyWhenEmpty) {
  const int32_t id = add(5);
  EXPECT_EQ(surface::shutdownModule(), 0);
  // The refused shutdown left the surface registered. The null handle pointer makes this a pure
  // test for existence.
  EXPECT_EQ(surface::ioFindSurface(id, nullptr, nullptr), 1);
  surface::ioUnregisterSurface(id);
  EXPECT_EQ(surface::shutdownModule(), 1);
  EXPECT_EQ(surface::registryCapacity(), 0);
}

}  // namespace
