// Threads sharing one TEVO library take turns: no firmware request of one
// scan runs while another thread's scan is inside the library.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hwio/hwio.h"
#include "model/TevoLib.h"
#include "tevo_fixture.h"

using nlohmann::json;

namespace {
hwio::ioctl_fn gTevoThrPrev = nullptr;
// Number of threads inside the hook at this moment.
std::atomic<int> gTevoThrInside{0};
std::atomic<int> gTevoThrOverlaps{0};
std::atomic<int> gTevoThrCalls{0};

int tevoThrIoctl(int fd, unsigned long request, void* arg) {
  // fetch_add returns the value before the addition: 0 for a thread that is alone, 1 or more when
  // another is still inside, which counts as an overlap.
  if (gTevoThrInside.fetch_add(1) != 0) gTevoThrOverlaps.fetch_add(1);
  gTevoThrCalls.fetch_add(1);
  std::this_thread::yield();  // give another thread the chance to come in
  int r = gTevoThrPrev(fd, request, arg);
  gTevoThrInside.fetch_sub(1);
  return r;
}
}  // namespace

class TevoThreads : public TevoSim {};

TEST_F(TevoThreads, ScansOfTwoThreadsAreSerialised) {
  json devices = json::array();
  // The six disks alternate between ports 0 and 1, so id 3 sits on port 1.
  for (int i = 0; i < 6; ++i) devices.push_back({{"port", i % 2}, {"id", i}, {"capacity", 204800}});
  json lds = {{{"access", 3}, {"members", {{{"device", 0}}, {{"device", 1}}}}}};
  start({{"controllers",
          {{{"driver", "TVRA"},
            {"host", 5},
            {"firmware", {{"adapter", {{"interface", 5}}}, {"devices", devices}, {"logical_drives", lds}}}}}}});
  // Hooking after start() keeps discovery's requests out of the counts. The previous function must
  // be saved before it is replaced, since the hook calls it.
  gTevoThrPrev = reinterpret_cast<hwio::ioctl_fn>(hwio::get("ioctl"));
  hwio::set_fn("ioctl", &tevoThrIoctl);
  TevoLib lib;
  std::vector<std::string> texts(2);
  auto scan = [&](int k) {
    for (int i = 0; i < 4; ++i) {
      char* text = nullptr;
      lib.getSystemConfig(&text);
      // Each thread writes only its own slot, so the vector needs no lock.
      texts[size_t(k)] = text ? text : "";
      delete[] text;
      Addr drive(0, RIV_NOT_SET, RIV_NOT_SET, 0, 2);
      lib.setPhysicalDriveCache(drive, EnumHardDriveCacheMode(0));
    }
  };
  std::thread a(scan, 0), b(scan, 1);
  a.join();
  b.join();
  // The old function returns only after both joins, when no thread can still be in the hook.
  hwio::set_fn("ioctl", gTevoThrPrev);
  // Without any calls the overlap check below would pass without proving anything.
  EXPECT_GT(gTevoThrCalls.load(), 0);
  EXPECT_EQ(gTevoThrOverlaps.load(), 0);
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_NE(texts[0].find("<LogicalDrive "), std::string::npos);
}
