// The stand-in host, in process: loading, the command order, callbacks,
// threads and the event fetch, over the test plug-in.
#include <gtest/gtest.h>

#include <string>

#include "vzhost/PluginHost.h"

#ifndef VZ_TESTPLUGIN
#error "VZ_TESTPLUGIN must name the test plug-in"
#endif

namespace {

using vzhost::CPluginHost;

// Waits (without a time limit of its own: ctest's time-out is the guard) until
// the host has handled a wake-up that brought at least one event.
std::vector<PI::CEvent> WaitForEvents(CPluginHost& host) {
  std::vector<PI::CEvent> all;
  while (all.empty()) {
    host.WaitForWakeup(100);
    for (const PI::CEvent& e : host.TakeEvents()) all.push_back(e);
  }
  return all;
}

TEST(PluginHost, FullSessionRunsEveryCommandAndJoinsTheWorker) {
  CPluginHost host;
  std::string error;
  ASSERT_TRUE(host.Load(VZ_TESTPLUGIN, error)) << error;
  EXPECT_EQ(host.ModuleNumber(), 999);
  EXPECT_NE(host.VersionInfo().find("libtestplugin.so"), std::string::npos);

  ASSERT_EQ(host.Start(), 0);
  ASSERT_EQ(host.Adapters().size(), 1u);
  EXPECT_EQ(host.Adapters()[0].m_HostNumber, 0);

  std::vector<PI::CObject> objects;
  ASSERT_EQ(host.GetTopology(objects), 0);
  ASSERT_EQ(objects.size(), 3u);
  const unsigned long long plugin = host.PluginObjectID();
  EXPECT_EQ(plugin, 999ULL << 48);

  std::vector<PI::CProperty> props;
  EXPECT_EQ(host.GetProperties(plugin, props), 0);
  EXPECT_EQ(props.size(), 2u);
  PI::CProperty poll(PI::PROP_POLL_INTERVAL, false);
  ASSERT_EQ(host.GetProperty(plugin, poll), 0);
  poll.SetValue(300, poll.m_Minimum, poll.m_Maximum, poll.m_Step);
  EXPECT_EQ(host.SetProperty(plugin, poll), 0);
  ASSERT_EQ(host.GetProperty(plugin, poll), 0);
  int v = 0;
  poll.GetValue(v);
  EXPECT_EQ(v, 255);
  EXPECT_EQ(host.SetProperties(plugin, {poll}), 0);

  const unsigned long long drive = objects[2].m_ID;
  std::vector<PI::COperation> ops;
  ASSERT_EQ(host.GetOperations(drive, ops), 0);
  ASSERT_EQ(ops.size(), 1u);
  PI::COperation check = ops[0];
  EXPECT_EQ(host.CheckOperation(drive, check), 0);
  EXPECT_EQ(host.ExecuteOperation(drive, check), 0);

  // The worker wakes the host at its start and after the change: the events
  // arrive through operation 50002 from the collector thread.
  std::vector<PI::CEvent> events = WaitForEvents(host);
  while (events.size() < 2) {
    host.WaitForWakeup(100);
    for (const PI::CEvent& e : host.TakeEvents()) events.push_back(e);
  }
  // The worker's first event and the check's event, in whichever order the
  // two threads queued them.
  bool started = false, checked = false;
  for (const PI::CEvent& e : events) {
    started = started || e.GetText(0) == "worker started";
    checked = checked || e.GetEventID() == 10062;
  }
  EXPECT_TRUE(started);
  EXPECT_TRUE(checked);
  EXPECT_GE(host.WakeupCount(), 1u);
  // Each wake-up also reads the topology again: the one after the check
  // shows the plugin object changed by the two property writes.
  auto pluginChanges = [&] {
    for (const PI::CObject& o : host.LastTopology())
      if (o.m_Type == PI::OBJ_PLUGIN) return int(o.m_ChangeCounter);
    return -1;
  };
  while (pluginChanges() != 2) host.WaitForWakeup(100);
  EXPECT_EQ(host.LastTopology().size(), 3u);

  EXPECT_EQ(host.Stop(), 0);
  EXPECT_EQ(host.ThreadsStarted(), 1u);
  EXPECT_TRUE(host.Unload());
  EXPECT_FALSE(host.Loaded());
}

TEST(PluginHost, FetchFromInsideTheWakeupDoesNotDeadlock) {
  CPluginHost host;
  host.SetFetchInCallback(true);
  std::string error;
  ASSERT_TRUE(host.Load(VZ_TESTPLUGIN, error)) << error;
  ASSERT_EQ(host.Start(), 0);
  const std::vector<PI::CEvent> events = WaitForEvents(host);
  EXPECT_EQ(events[0].GetText(0), "worker started");
  host.Stop();
  EXPECT_TRUE(host.Unload());
}

struct Bad {
  const char* what;
  int command;
  unsigned long long id;
  int expected;
};

TEST(PluginHost, UnknownCommandsAndIdsGiveTheirCodes) {
  CPluginHost host;
  std::string error;
  ASSERT_TRUE(host.Load(VZ_TESTPLUGIN, error)) << error;
  ASSERT_EQ(host.Start(), 0);
  const Bad rows[] = {
      {"command 0", 0, 0, 20002},
      {"command 12", 12, 0, 20002},
      {"properties of an unknown id", 5, 12345, 20008},
      {"operations of an unknown id", 9, 12345, 20008},
  };
  for (const Bad& r : rows) {
    TLXX::CBuffer b;
    b.StartWrite();
    unsigned long long id = r.id;
    EXPECT_EQ(host.Execute(r.command, id, b), r.expected) << r.what;
  }
  // A request buffer that is not ours reaches the plug-in's reader.
  TLXX::CBuffer junk("junk", 4);
  unsigned long long id = host.PluginObjectID();
  EXPECT_EQ(host.Execute(7, id, junk), 20006);
  host.Stop();
  EXPECT_TRUE(host.Unload());
}

TEST(PluginHost, MalformedAnswerIsAFailureNotACrash) {
  setenv("VZ_TESTPLUGIN_MODE", "badanswer", 1);
  CPluginHost host;
  std::string error;
  ASSERT_TRUE(host.Load(VZ_TESTPLUGIN, error)) << error;
  ASSERT_EQ(host.Start(), 0);
  std::vector<PI::CObject> objects;
  EXPECT_EQ(host.GetTopology(objects), PI::ERR_GENERAL_ERROR);
  EXPECT_TRUE(objects.empty());
  host.Stop();
  EXPECT_TRUE(host.Unload());
  unsetenv("VZ_TESTPLUGIN_MODE");
}

TEST(PluginHost, LoadFailuresAreExplained) {
  struct Row {
    const char* path;
    const char* says;
  };
  const Row rows[] = {
      {VZ_NOCREATEIF, "has no createIf"},
      {"/nonexistent/libpiNothing.so", "cannot load"},
  };
  for (const Row& r : rows) {
    CPluginHost host;
    std::string error;
    EXPECT_FALSE(host.Load(r.path, error));
    EXPECT_NE(error.find(r.says), std::string::npos) << error;
    EXPECT_FALSE(host.Loaded());
  }
}

TEST(PluginHost, CreateThenReleaseWithoutCommands) {
  CPluginHost host;
  std::string error;
  ASSERT_TRUE(host.Load(VZ_TESTPLUGIN, error)) << error;
  EXPECT_EQ(host.Stop(), 0);  // nothing started: no command 3
  EXPECT_TRUE(host.Unload());
  EXPECT_EQ(host.ThreadsStarted(), 0u);
}

}  // namespace
