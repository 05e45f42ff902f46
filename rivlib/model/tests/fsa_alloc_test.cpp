// Allocation failures injected into the FSA library: each allocation of a
// call fails in turn; the call answers, never throws, and a failed call
// leaves the current tree and the caller's text as they were. The program
// replaces the global allocator, so it holds these cases only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "FsaLib.h"
#include "FsaxFake.h"
#include "vztest/simulation.h"

namespace {
long allocFailAt = -1;  // the allocation to fail, counted from arming; -1 off
long allocSeen = 0;
bool allocFailed = false;
}  // namespace

void* operator new(std::size_t bytes) {
  if (allocFailAt >= 0 && ++allocSeen == allocFailAt) {
    allocFailed = true;
    throw std::bad_alloc();
  }
  void* p = std::malloc(bytes ? bytes : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

void armAllocFailure(long at) {
  allocSeen = 0;
  allocFailed = false;
  allocFailAt = at;
}

// Disarms; true when the armed allocation was reached and failed.
bool disarmAllocFailure() {
  allocFailAt = -1;
  return allocFailed;
}

std::string allocFixture(const char* name) {
  std::ifstream in(std::string(RIVMODEL_FIXTURES) + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FsaLibraryAlloc : public vztest::SimTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Sim.Boot(nlohmann::json::object()));
    std::filesystem::create_directories(m_Sim.System().sandbox() + "/var/lock");
    config = allocFixture("two-controllers.xml");
    fsaxfake::reset();
    fsaxfake::state().config = config;
  }
  void TearDown() override {
    fsaxfake::reset();
    vztest::SimTest::TearDown();
  }
  void prepare() {
    fsaxfake::reset();
    fsaxfake::state().config = config;
    fsaxfake::queueEvents(0, "<eventlog><event eventType=\"status\" status_bits=\"1\" adapterID=\"0\"/></eventlog>");
  }
  std::string config;
};

TEST_F(FsaLibraryAlloc, EveryFailedAllocationKeepsTheTree) {
  FsaLib lib;
  char* text = nullptr;
  ASSERT_EQ(lib.getSystemConfig(&text).getReturn(), 0);
  const std::string golden = text;

  struct Call {
    const char* name;
    std::function<Ret()> run;
  };
  StorEventCollection events;
  std::unique_ptr<FsaLib> fresh;  // made before each run, outside the failures
  const Call calls[] = {
      {"getSystemConfig(text)", [&] { return lib.getSystemConfig(&text); }},
      {"getSystemConfig()", [&] { return lib.getSystemConfig(); }},
      {"getCachedSystemConfig on a fresh library",
       [&] {
         char* own = nullptr;
         Ret r = fresh->getCachedSystemConfig(&own);
         if (r.getReturn() == 0 && (!own || golden != own)) r = Ret(-100);
         if (r.getReturn() != 0 && fresh->getSystem()->getChildCount() != 0) r = Ret(-101);
         delete[] own;
         return r;
       }},
      {"getEvents", [&] { return lib.getEvents(Addr(0), events); }},
  };
  for (const Call& call : calls) {
    // A dry run counts the call's allocations; about 150 of them fail in turn.
    prepare();
    fresh = std::make_unique<FsaLib>();
    armAllocFailure(0x7FFFFFFF);
    ASSERT_EQ(call.run().getReturn(), 0) << call.name;
    const long total = allocSeen;
    disarmAllocFailure();
    ASSERT_GT(total, 0) << call.name;
    const long stride = total / 150 + 1;
    for (long at = 1; at <= total; at += stride) {
      prepare();
      fresh = std::make_unique<FsaLib>();
      System* kept = lib.getSystem();
      const char* keptText = text;
      Ret r;
      bool threw = false;
      armAllocFailure(at);
      try {
        r = call.run();
      } catch (...) {
        threw = true;
      }
      const bool hit = disarmAllocFailure();
      EXPECT_FALSE(threw) << call.name << " allocation " << at;
      if (!hit || r.getReturn() == 0) continue;
      EXPECT_EQ(r.getReturn(), -13) << call.name << " allocation " << at;
      EXPECT_EQ(lib.getSystem(), kept) << call.name << " allocation " << at;
      EXPECT_EQ(text, keptText) << call.name << " allocation " << at;
      EXPECT_EQ(golden, text) << call.name << " allocation " << at;
    }
  }
  // The library still works afterwards.
  prepare();
  ASSERT_EQ(lib.getSystemConfig(&text).getReturn(), 0);
  EXPECT_EQ(golden, text);
  delete[] text;
}

}  // namespace
