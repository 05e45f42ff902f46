// The QS9 plug-in's lock with a second thread: while one slot holds it, the
// poll and the event fetch only try it and come back at once.
#include <unistd.h>

#include <atomic>
#include <thread>

#include "qs9plugin_fixture.h"

namespace {

using namespace qs9test;
using QUORPLUGIN::CPropertyInfo;

// While a setting waits for another writer's lock on the settings file, the
// plug-in's lock is held: the poll reports nothing and the fetch is busy.
TEST_F(Qs9Plugin, BusyLockGivesCountZeroAndThirteen) {
  Start(Section());
  const std::string lock = std::string(kIni) + ".lck";
  m_Sim.System().write_file(lock, std::to_string(getpid()) + " 1-0\n");
  Model().queue_event(0x80000209, {6}, 2);  // SMART failure, disk 6

  // Threads of the library that wait for work are blocked on the clock too.
  const size_t idle = m_Sim.Clock().blocked();
  std::atomic<int> result{-1};
  std::thread writer([&] {
    CPropertyInfo p(1191, -1, true);
    int choices[2] = {2205, 2206};
    p.CreateChoice(2205, choices, 2);
    CIdentificationInfo at;
    result = m_Plugin->AdapterSetProperty(at, p);
  });
  // The writer sleeps between its tries of the file's lock, holding the
  // plug-in's write side.
  const bool waiting = m_Sim.Clock().wait_blocked(idle + 1);
  EXPECT_TRUE(waiting);
  if (waiting) {
    unsigned count = 5;
    EXPECT_EQ(0, Poll(count));
    EXPECT_EQ(0u, count);
    CIdentificationInfo id;
    VCWrap::TVector<CEventInfo> events(1);
    EXPECT_EQ(13, m_Plugin->AdapterGetEvents(id, events));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(1u, Model().queued_events());  // nothing taken from the driver
  }

  m_Sim.System().remove(lock);
  while (result == -1) {
    m_Sim.Clock().advance_to_next();
    if (result == -1) m_Sim.Clock().wait_blocked(idle + 1, 1000);
  }
  writer.join();
  EXPECT_EQ(0, result);
  EXPECT_NE(std::string::npos, IniText().find("Hotspare=Enabled"));
  std::vector<CEventInfo> after = PollAndFetch();
  ASSERT_EQ(2u, after.size());
  EXPECT_EQ(10041, after[0].EventID);
  EXPECT_EQ(10317, after[1].EventID);
}

}  // namespace
