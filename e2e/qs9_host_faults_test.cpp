// Failed seam calls under the QS9 plug-in as the host meets them: the
// stand-in host's own library loads libpiYQS9, which loads
// libKestrunRaidAPIQS9, over a QS9-only system in stepped time. One session
// starts the plug-in (commands 1 and 2), reads the tree and the properties of
// every object, lets the worker poll, asks the adapter for a rescan, lets the
// worker rescan, reads everything again and stops; a report session only
// starts, reads everything and stops. With one seam call failing (once, or
// from then on) every answer of the session is a failure code or what the
// session answers when nothing fails, and nothing is left behind. With two
// adapters, one that stops answering costs the other nothing.
//
// The test thread drives the clock and sends the host commands between the
// worker's rounds (the worker then waits for its period, and the QS9 calls
// never wait on the clock), so that each session makes the same calls in the
// same order and a fault always meets the same call. Only command 3, which
// sleeps until the worker has ended, runs on a thread of its own.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hwio/hwio.h"
#include "sim/qs9_family.h"
#include "vzhost/PluginHost.h"
#include "vzhost/Render.h"
#include "vztest/paths.h"
#include "vztest/process.h"
#include "vztest/sanitizers.h"
#include "vztest/simulation.h"
#include "vztest/text.h"

namespace {

using nlohmann::json;

constexpr int kPeriodMs = 2000;
constexpr int kRescan = 50007;

// The default system's QS9 controller alone, the worker polling every two
// seconds.
json Qs9Scenario() {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/default.json");
  json s = json::parse(in);
  json qs9 = s["families"]["qs9"];
  s["families"] = json{{"qs9", qs9}};
  json files = json::object();
  files["/proc/scsi/scsi"] = s["files"]["/proc/scsi/scsi"];
  files["/opt/vzhost/bin/piYQS9.ini"] =
      "LegacyPlugin=KestrunRaidAPIQS9\nPollInterval=" + std::to_string(kPeriodMs / 1000) + "\n";
  s["files"] = files;
  return s;
}

// One answer of the session: what was asked, its result and its data.
struct Answer {
  std::string what;
  int result;
  std::string data;
};
using Trace = std::vector<Answer>;
bool operator==(const Answer& a, const Answer& b) {
  return a.what == b.what && a.result == b.result && a.data == b.data;
}
void PrintTo(const Answer& a, std::ostream* os) { *os << a.what << " -> " << a.result << "\n" << a.data; }

std::string ObjectText(const PI::CObject& o) {
  std::ostringstream s;
  s << vzhost::HexID(o.m_ID) << " kind " << o.m_Type << " parents";
  for (unsigned long long p : o.m_Parents) s << ' ' << vzhost::HexID(p);
  s << " children";
  for (unsigned long long c : o.m_Children) s << ' ' << vzhost::HexID(c);
  return s.str();
}

std::string PropertiesText(const std::vector<PI::CProperty>& list) {
  std::vector<std::string> lines;
  for (const PI::CProperty& p : list) vzhost::PropertyLines(p, "", lines);
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

bool IsTopology(const std::string& what) {
  const std::string tail = " topology";
  return what.size() >= tail.size() && what.compare(what.size() - tail.size(), tail.size(), tail) == 0;
}

// A tree that only leaves out objects a failed read kept from it, which
// arrive later behind the others: every object it lists is in the
// fault-free tree with the same kind and parents, and lists no child that
// one does not.
bool LeavesOut(const std::string& got, const std::string& expected) {
  struct Line {
    std::string kind, parents;
    std::vector<std::string> children;
  };
  auto parse = [](const std::string& text) {
    std::map<std::string, Line> objects;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
      const size_t p = l.find(" parents"), c = l.find(" children");
      if (p == std::string::npos || c == std::string::npos) continue;
      Line& o = objects[l.substr(0, l.find(' '))];
      o.kind = l.substr(0, p);
      o.parents = l.substr(p, c - p);
      std::istringstream ids(l.substr(c + 9));
      for (std::string id; ids >> id;) o.children.push_back(id);
    }
    return objects;
  };
  const std::map<std::string, Line> g = parse(got), e = parse(expected);
  for (const auto& [id, o] : g) {
    const auto it = e.find(id);
    if (it == e.end() || it->second.kind != o.kind || it->second.parents != o.parents) return false;
    for (const std::string& c : o.children)
      if (std::find(it->second.children.begin(), it->second.children.end(), c) == it->second.children.end())
        return false;
  }
  return true;
}

class Qs9HostFaults : public vztest::SimTest {
 protected:
  void TearDown() override {
    hwio::clear_faults();
    vztest::SimTest::TearDown();
  }

  // A host command on a thread of its own while time moves as the plug-in's
  // threads need it to; simulated time let pass.
  void Threaded(const std::function<void()>& command) { vztest::RunBesideClock(m_Sim.Clock(), command); }
  void Pass(int64_t ms) { vztest::PassTime(m_Sim.Clock(), ms); }

  void Boot() {
    unsetenv("VZ_PI_CONFIG_DIR");
    ASSERT_TRUE(m_Sim.Boot(m_Scenario));
    m_Sim.Clock().drive_from_this_thread();
  }

  // The plug-in loaded, started (commands 1 and 2) and half a period off the
  // worker's rounds.
  void Start() {
    Boot();
    ASSERT_FALSE(HasFatalFailure());
    std::string error;
    ASSERT_TRUE(m_Host.Load(vztest::LibDir() + "/libpiYQS9.so", error)) << error;
    m_Host.SetFetchInCallback(true);
    std::vector<PI::CAdapterID> adapters;
    ASSERT_EQ(m_Host.Initialize(adapters), 0);
    for (size_t i = 0; i < adapters.size(); ++i) adapters[i].m_HostNumber = int(i);
    ASSERT_EQ(m_Host.SetAdapterIDs(adapters), 0);
    Pass(kPeriodMs / 2);
  }

  // The tree, then the properties of every object in it.
  void ReadAll(const std::string& phase, Trace& t) {
    std::vector<PI::CObject> objects;
    int rc = -1;
    rc = m_Host.GetTopology(objects);
    std::string text;
    for (const PI::CObject& o : objects) text += ObjectText(o) + "\n";
    t.push_back({phase + " topology", rc, text});
    for (const PI::CObject& o : objects) {
      std::vector<PI::CProperty> list;
      rc = m_Host.GetProperties(o.m_ID, list);
      t.push_back({phase + " properties " + vzhost::HexID(o.m_ID), rc, PropertiesText(list)});
    }
  }

  // One session on a freshly booted system and a freshly loaded plug-in;
  // the fault (when a call is named) is armed just before the load.
  Trace Session(const char* call = nullptr, unsigned after = 0, bool persistent = false,
                std::map<std::string, unsigned long>* calls = nullptr, bool full = true) {
    Trace t;
    const int fds = vztest::OpenDescriptorCount();
    Boot();
    if (HasFatalFailure()) return t;
    const vztest::SeamCalls seam;
    if (call) hwio::inject_fault(call, after, EIO, persistent);

    std::string error;
    if (!m_Host.Load(vztest::LibDir() + "/libpiYQS9.so", error)) {
      ADD_FAILURE() << error;
      return t;
    }
    m_Host.SetFetchInCallback(true);  // no collector thread outside the clock
    std::vector<PI::CAdapterID> adapters;
    int rc = -1;
    rc = m_Host.Initialize(adapters);
    t.push_back({"initialize", rc, std::to_string(adapters.size()) + " adapter(s)"});
    for (size_t i = 0; i < adapters.size(); ++i) adapters[i].m_HostNumber = int(i);
    if (rc == 0) {
      rc = m_Host.SetAdapterIDs(adapters);
      t.push_back({"set adapter ids", rc, ""});
      Pass(kPeriodMs / 2);  // half a period off the worker's rounds
      ReadAll("started:", t);
    }
    if (rc == 0 && full) {
      Pass(kPeriodMs);  // a poll
      ReadAll("polled:", t);
      unsigned long long adapter = 0;
      std::vector<PI::CObject> objects;
      m_Host.GetTopology(objects);
      for (const PI::CObject& o : objects)
        if (o.m_Type == PI::OBJ_ADAPTER_SATA && adapter == 0) adapter = o.m_ID;
      PI::COperation scan;
      scan.SetID(kRescan);
      rc = m_Host.ExecuteOperation(adapter, scan);
      t.push_back({"rescan", rc, ""});
      Pass(kPeriodMs);  // the poll that takes the rescan's event, and rescans
      ReadAll("rescanned:", t);
    }
    Threaded([&] { m_Host.DeInitialize(); });
    EXPECT_TRUE(m_Host.Unload()) << "every plug-in thread ended";
    EXPECT_EQ(m_Host.ThreadsRunning(), 0u);
    hwio::clear_faults();
    if (calls) *calls = seam.Since();
    for (int a = 0; a < 2; ++a)
      m_AdapterRequests[a] = m_Sim.Family<simqs9::Qs9Family>("qs9")->model().adapter_requests(a);
    const size_t deviceFds = m_Sim.System().open_device_fds();
    m_Sim.Shutdown();
    m_Leaked = deviceFds != 0 || vztest::OpenDescriptorCount() != fds;
    return t;
  }

  // Answers that succeeded with other data than the fault-free session's
  // answer to the same question (or to a question it never asked).
  static std::vector<std::string> WrongSuccesses(const Trace& good, const Trace& t) {
    std::map<std::string, const Answer*> expected;
    for (const Answer& a : good) expected[a.what] = &a;
    std::vector<std::string> wrong;
    for (const Answer& a : t) {
      if (a.result != 0) continue;
      auto it = expected.find(a.what);
      if (it == expected.end())
        wrong.push_back(a.what + ": succeeded where nothing failing never asked it");
      else if (it->second->result != 0)
        wrong.push_back(a.what + ": succeeded where it failed without faults");
      // An initialize with fewer adapters left out one it could not read,
      // which arrives later: the cost of a failed read, not a wrong value.
      else if (it->second->data != a.data && !(IsTopology(a.what) && LeavesOut(a.data, it->second->data)) &&
               !(a.what == "initialize" && std::atoi(a.data.c_str()) < std::atoi(it->second->data.c_str())))
        wrong.push_back(a.what + ": other data, " +
                        vztest::FirstLineDifference(a.data, it->second->data, "got", "lacks"));
    }
    return wrong;
  }

  json m_Scenario = Qs9Scenario();
  vzhost::CPluginHost m_Host;
  bool m_Leaked = false;                        // the last session left a descriptor open
  unsigned long m_AdapterRequests[2] = {0, 0};  // driver requests of the last session naming each adapter
};

// Seam entries that count but never fail.
bool CanFail(const std::string& call) {
  static const char* const kCounted[] = {"sync",      "now_ms",  "sleep_ms",  "rand",         "srand",
                                         "steady_ms", "cv_wait", "cv_notify", "thread_create"};
  return std::none_of(std::begin(kCounted), std::end(kCounted), [&](const char* c) { return call == c; });
}

// Under the sanitizers every call is many times dearer: the report walk
// then fails every fourth call (every sixteenth under the thread sanitizer),
// once and from then on in turn, which keeps it near a minute of processor
// time there.
using vztest::kSanitized;
using vztest::kThreadSanitized;
constexpr unsigned long kReportStride = kThreadSanitized ? 16 : kSanitized ? 4 : 1;

// The seam entries of the report walk's cases; "other": every entry the
// others do not name.
const char* const kWalkShards[] = {"ioctl", "open", "read", "close", "stat", "other"};

// The walk: for every seam entry the session uses, up to kSamples of its
// calls spread evenly over them (call k·n/kSamples for k = 0, 1, ...; every
// call when there are fewer), each failing once and from then on.
TEST_F(Qs9HostFaults, EveryFailedSeamCallGivesAFailureOrTheRightData) {
  constexpr unsigned long kSamples = 6;
  std::map<std::string, unsigned long> calls;
  const Trace good = Session(nullptr, 0, false, &calls);
  ASSERT_FALSE(HasFailure());
  ASSERT_FALSE(m_Leaked);
  ASSERT_GE(good.size(), 3u);
  ASSERT_EQ(good[0].result, 0) << "initialize";
  ASSERT_EQ(Session(), good) << "the fault-free session is the same each time";

  std::string kinds;
  for (const auto& [call, count] : calls)
    if (CanFail(call) && count != 0) kinds += " " + call + "=" + std::to_string(count);
  std::printf("seam calls of the session:%s\n", kinds.c_str());
  unsigned long walked = 0, wrongOnce = 0, wrongPersistent = 0;
  std::vector<std::string> leaked;
  for (const auto& [call, count] : calls) {
    if (!CanFail(call) || count == 0) continue;
    const unsigned long samples = std::min(count, kSamples);
    for (unsigned long k = 0; k < samples; ++k) {
      const unsigned long n = k * count / samples;
      for (bool persistent : {false, true}) {
        SCOPED_TRACE(call + " #" + std::to_string(n) + (persistent ? " from then on" : " once"));
        const Trace t = Session(call.c_str(), unsigned(n), persistent);
        const std::vector<std::string> wrong = WrongSuccesses(good, t);
        if (!wrong.empty()) {
          std::string text;
          for (const std::string& w : wrong) text += "\n  " + w;
          ADD_FAILURE() << wrong.size() << " wrong answer(s):" << text;
        }
        (persistent ? wrongPersistent : wrongOnce) += wrong.empty() ? 0 : 1;
        if (m_Leaked) leaked.push_back(call + " #" + std::to_string(n) + (persistent ? " from then on" : " once"));
        ++walked;
        if (HasFatalFailure()) return;
      }
    }
  }
  std::printf("walked %lu sessions; wrong success: %lu once, %lu from then on\n", walked, wrongOnce, wrongPersistent);
  for (const std::string& l : leaked) ADD_FAILURE() << "descriptor left open after: " << l;
  EXPECT_GE(walked, 80u);
}

// The walk of a report session (start, read the tree and every object's
// properties, stop): every seam call of the kinds named by the parameter
// fails in turn, once and from then on. The kinds are walked as separate
// cases so that they run side by side.
class Qs9HostReportWalk : public Qs9HostFaults, public ::testing::WithParamInterface<const char*> {};

TEST_P(Qs9HostReportWalk, EveryFailedSeamCallOfAReportGivesAFailureOrTheRightData) {
  const std::string kinds = std::string(" ") + GetParam() + " ";
  auto walks = [&](const std::string& call) {
    if (kinds == " other ")
      return std::none_of(std::begin(kWalkShards), std::end(kWalkShards), [&](const char* k) {
        return (std::string(" ") + k + " ").find(" " + call + " ") != std::string::npos;
      });
    return kinds.find(" " + call + " ") != std::string::npos;
  };
  std::map<std::string, unsigned long> calls;
  const Trace good = Session(nullptr, 0, false, &calls, false);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(good[0].result, 0) << "initialize";
  std::string walked_kinds;
  unsigned long walked = 0, wrongOnce = 0, wrongPersistent = 0;
  std::vector<std::string> leaked;
  for (const auto& [call, count] : calls) {
    if (!CanFail(call) || count == 0 || !walks(call)) continue;
    walked_kinds += " " + call + "=" + std::to_string(count);
    for (unsigned long n = 0; n < count; n += kReportStride) {
      for (bool persistent : {false, true}) {
        if (kSanitized && persistent != ((n / kReportStride) % 2 == 1)) continue;
        const std::string at = call + " #" + std::to_string(n) + (persistent ? " from then on" : " once");
        const Trace t = Session(call.c_str(), unsigned(n), persistent, nullptr, false);
        const std::vector<std::string> wrong = WrongSuccesses(good, t);
        for (const std::string& w : wrong) ADD_FAILURE() << at << ": " << w;
        (persistent ? wrongPersistent : wrongOnce) += wrong.empty() ? 0 : 1;
        if (m_Leaked) leaked.push_back(at);
        ++walked;
        if (HasFatalFailure()) return;
      }
    }
  }
  std::printf("walked%s: %lu sessions; wrong success: %lu once, %lu from then on\n", walked_kinds.c_str(), walked,
              wrongOnce, wrongPersistent);
  for (const std::string& l : leaked) ADD_FAILURE() << "descriptor left open after: " << l;
  if (kinds != " other ") EXPECT_GT(walked, kSanitized ? 10u : 100u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Qs9HostReportWalk, ::testing::ValuesIn(kWalkShards),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           std::string n = i.param;
                           for (char& c : n)
                             if (c == ' ') c = '_';
                           return n;
                         });

// Lost availability: with two adapters, every driver request naming the
// second fails in turn, once and from then on. Whatever the second adapter
// then answers, command 1 succeeds and every object of the first answers
// exactly as with both well.
// Two adapters, each on a controller of its own on the PCI bus, the second
// given the first's parts.
void TwoAdapters(json& scenario) {
  json second = scenario["families"]["qs9"]["adapters"][0];
  second["slot"] = 3;
  second["scsi_target_base"] = 8;
  scenario["families"]["qs9"]["adapters"].push_back(second);
  for (int dev : {1, 2})
    scenario["pci"].push_back(
        {{"bus", 2}, {"dev", dev}, {"fn", 0}, {"vendor", "0x105a"}, {"device", "0x6622"}, {"class", "0x010400"}});
}

// The ids of the first adapter and the objects below it, from a tree's text.
std::vector<std::string> FirstAdapterObjects(const std::string& tree) {
  std::vector<std::string> first;
  std::map<std::string, std::vector<std::string>> parents;
  std::string adapter;
  std::istringstream lines(tree);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string id, word;
    words >> id;
    if (adapter.empty() && line.find(" kind 19007 ") != std::string::npos) adapter = id;
    bool inParents = false;
    parents[id];
    while (words >> word) {
      if (word == "parents" || word == "children")
        inParents = word == "parents";
      else if (inParents)
        parents[id].push_back(word);
    }
  }
  std::function<bool(const std::string&)> under = [&](const std::string& id) {
    if (id == adapter) return true;
    for (const std::string& p : parents[id])
      if (under(p)) return true;
    return false;
  };
  for (const auto& entry : parents)
    if (under(entry.first)) first.push_back(entry.first);
  return first;
}

TEST_F(Qs9HostFaults, AFailureOfOneAdapterLeavesTheOthersAnswersAsTheyAre) {
  TwoAdapters(m_Scenario);
  const json plain = m_Scenario;
  const Trace good = Session(nullptr, 0, false, nullptr, false);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(good[0].result, 0) << "initialize";
  const unsigned long requests = m_AdapterRequests[1];
  ASSERT_GT(requests, 3u);
  const std::vector<std::string> first = FirstAdapterObjects(good[2].data);
  ASSERT_GT(first.size(), 5u);
  std::map<std::string, const Answer*> expected;
  for (const Answer& a : good) expected[a.what] = &a;
  unsigned long walked = 0, lost = 0;
  for (unsigned long n = 0; n < requests; n += kReportStride) {
    for (bool persistent : {false, true}) {
      if (kSanitized && persistent != ((n / kReportStride) % 2 == 1)) continue;
      const std::string at = "request " + std::to_string(n) + (persistent ? " from then on" : " once");
      m_Scenario = plain;
      m_Scenario["families"]["qs9"]["faults"] =
          json::array({{{"adapter", 1}, {"errno", "EIO"}, {"after", n}, {"persistent", persistent}}});
      const Trace t = Session(nullptr, 0, false, nullptr, false);
      for (const std::string& w : WrongSuccesses(good, t)) ADD_FAILURE() << at << ": " << w;
      bool ok = !t.empty() && t[0].result == 0;
      if (!ok) ADD_FAILURE() << at << ": command 1 failed";
      for (const std::string& id : first) {
        const std::string what = "started: properties " + id;
        auto it = std::find_if(t.begin(), t.end(), [&](const Answer& a) { return a.what == what; });
        if (it == t.end() || !(*it == *expected[what])) {
          ok = false;
          ADD_FAILURE() << at << ": " << what << (it == t.end() ? " not asked" : " answered otherwise");
        }
      }
      lost += ok ? 0 : 1;
      ++walked;
      if (HasFatalFailure()) return;
    }
  }
  std::printf("walked %lu sessions; %lu lost the first adapter's answers\n", walked, lost);
}

// Of two adapters, the second silent from the start: command 1 succeeds
// with the first whole, and stays so while the second stays silent (its
// arrival when it answers: the plug-in's and vzhost's tests). Then the
// second goes silent after a good read: the first answers as before, the
// second keeps its objects, and nothing hangs.
TEST_F(Qs9HostFaults, OfTwoAdaptersOneDeadFromTheStartCostsNothingAndOneDyingLaterKeepsItsTree) {
  TwoAdapters(m_Scenario);
  const json plain = m_Scenario;
  const Trace good = Session(nullptr, 0, false, nullptr, false);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(good[0].result, 0);
  ASSERT_EQ(good[0].data, "2 adapter(s)");
  const std::vector<std::string> first = FirstAdapterObjects(good[2].data);
  std::map<std::string, const Answer*> expected;
  for (const Answer& a : good) expected[a.what] = &a;
  auto model = [&]() -> simqs9::Qs9Model& { return m_Sim.Family<simqs9::Qs9Family>("qs9")->model(); };
  auto adapters = [&]() {
    std::vector<PI::CObject> objects;
    EXPECT_EQ(m_Host.GetTopology(objects), 0);
    return std::count_if(objects.begin(), objects.end(),
                         [](const PI::CObject& o) { return o.m_Type == PI::OBJ_ADAPTER_SATA; });
  };
  auto firstAsBefore = [&](const Trace& t) {
    for (const std::string& id : first) {
      const std::string what = "started: properties " + id;
      auto it = std::find_if(t.begin(), t.end(), [&](const Answer& a) { return a.what == what; });
      EXPECT_TRUE(it != t.end() && *it == *expected[what]) << what;
    }
  };
  auto start = [&](Trace& t) {
    Boot();
    ASSERT_FALSE(HasFatalFailure());
    std::string error;
    ASSERT_TRUE(m_Host.Load(vztest::LibDir() + "/libpiYQS9.so", error)) << error;
    m_Host.SetFetchInCallback(true);
    std::vector<PI::CAdapterID> ids;
    const int rc = m_Host.Initialize(ids);
    t.push_back({"initialize", rc, std::to_string(ids.size()) + " adapter(s)"});
    ASSERT_EQ(rc, 0);
    for (size_t i = 0; i < ids.size(); ++i) ids[i].m_HostNumber = int(i);
    t.push_back({"set adapter ids", m_Host.SetAdapterIDs(ids), ""});
    Pass(kPeriodMs / 2);
    ReadAll("started:", t);
  };
  auto stop = [&]() {
    Threaded([&] { m_Host.DeInitialize(); });
    EXPECT_TRUE(m_Host.Unload());
    EXPECT_EQ(m_Host.ThreadsRunning(), 0u);
    m_Sim.Shutdown();
  };

  {
    SCOPED_TRACE("dead from the start");
    m_Scenario = plain;
    m_Scenario["families"]["qs9"]["faults"] = json::array({{{"adapter", 1}, {"errno", "EIO"}, {"persistent", true}}});
    Trace t;
    start(t);
    ASSERT_FALSE(HasFatalFailure());
    firstAsBefore(t);
    for (const std::string& w : WrongSuccesses(good, t)) ADD_FAILURE() << w;
    Pass(kPeriodMs);
    Pass(kPeriodMs);
    EXPECT_EQ(adapters(), 1) << "still silent";
    Trace after;
    ReadAll("started:", after);
    firstAsBefore(after);
    stop();
  }
  {
    SCOPED_TRACE("dying after a good read");
    m_Scenario = plain;
    Trace t;
    start(t);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(t, Trace(good.begin(), good.begin() + std::ptrdiff_t(t.size())));
    model().add_fault({1, EIO, 0, true});
    PI::COperation scan;
    scan.SetID(kRescan);
    EXPECT_EQ(m_Host.ExecuteOperation(0x011b000000000001ull, scan), 0);
    Pass(kPeriodMs);
    Pass(kPeriodMs);
    Trace after;
    ReadAll("started:", after);
    firstAsBefore(after);
    for (const std::string& w : WrongSuccesses(good, after)) ADD_FAILURE() << w;
    EXPECT_EQ(adapters(), 2) << "the silent adapter keeps its objects";
    stop();
  }
}

// A logical drive the host deleted leaves the tree although every driver
// request after the deletion fails, so that the rescan after it cannot read
// the system: what our own operation removed is never shown as it was.
TEST_F(Qs9HostFaults, ADeletedLogicalDriveLeavesTheTreeWhenTheRescanAfterItFails) {
  Start();
  ASSERT_FALSE(HasFatalFailure());
  std::vector<PI::CObject> objects;
  ASSERT_EQ(m_Host.GetTopology(objects), 0);
  unsigned long long data = 0;
  for (const PI::CObject& o : objects) {
    std::vector<PI::CProperty> list;
    if (o.m_Type == PI::OBJ_LOGICAL_DRIVE && m_Host.GetProperties(o.m_ID, list) == 0 &&
        PropertiesText(list).find("\"Data\"") != std::string::npos)
      data = o.m_ID;
  }
  ASSERT_NE(data, 0u);
  PI::COperation remove;
  remove.SetID(50050);
  ASSERT_EQ(m_Host.ExecuteOperation(data, remove), 0);
  hwio::inject_fault("ioctl", 0, EIO, true);
  Pass(kPeriodMs);
  Pass(kPeriodMs);
  objects.clear();
  EXPECT_EQ(m_Host.GetTopology(objects), 0);
  for (const PI::CObject& o : objects) EXPECT_NE(o.m_ID, data) << "the deleted drive is still in the tree";
  std::vector<PI::CProperty> list;
  EXPECT_NE(m_Host.GetProperties(data, list), 0);
  hwio::clear_faults();
  Threaded([&] { m_Host.DeInitialize(); });
  EXPECT_TRUE(m_Host.Unload());
}

// One object's property read with each of its driver requests failing once
// in turn, in a started session: every answer is a failure code or the
// object's properties as they read with nothing failing, and the next read
// gives them all again.
class Qs9HostReadFaults : public Qs9HostFaults {
 protected:
  void TearDown() override {
    if (m_Host.Loaded()) {
      Threaded([&] { m_Host.DeInitialize(); });
      EXPECT_TRUE(m_Host.Unload());
    }
    Qs9HostFaults::TearDown();
  }
  unsigned long long FirstOfKind(int kind) {
    std::vector<PI::CObject> objects;
    EXPECT_EQ(m_Host.GetTopology(objects), 0);
    for (const PI::CObject& o : objects)
      if (o.m_Type == kind) return o.m_ID;
    return 0;
  }
  std::string Read(unsigned long long id, int& rc) {
    std::vector<PI::CProperty> list;
    rc = m_Host.GetProperties(id, list);
    return PropertiesText(list);
  }
  // Returns how many of the read's requests were failed.
  unsigned long EachRequestFailingOnce(unsigned long long id, const std::string& mustHave) {
    int rc = -1;
    const std::string good = Read(id, rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(good.find(mustHave), std::string::npos) << good;
    const unsigned long before = hwio::call_count("ioctl");
    Read(id, rc);
    const unsigned long requests = hwio::call_count("ioctl") - before;
    for (unsigned long k = 0; k < requests; ++k) {
      SCOPED_TRACE("request " + std::to_string(k) + " of the read failing");
      hwio::inject_fault("ioctl", unsigned(k), EIO, false);
      const std::string got = Read(id, rc);
      hwio::clear_faults();
      if (rc == 0) EXPECT_EQ(got, good) << vztest::FirstLineDifference(got, good, "got", "lacks");
      EXPECT_EQ(Read(id, rc), good);
      EXPECT_EQ(rc, 0);
    }
    return requests;
  }
};

// A disk's name, status and sizes come whole or the read fails: a failed
// request never gives the host the disk with a part of them missing.
TEST_F(Qs9HostReadFaults, ADiskReadWithAFailedRequestFailsRatherThanAnswerWithPartOfTheDisk) {
  Start();
  const unsigned long long disk = FirstOfKind(PI::OBJ_PHYSICAL_DISK);
  ASSERT_NE(disk, 0u);
  EXPECT_GT(EachRequestFailingOnce(disk, "\"VZSIM HD080A (0)\""), 3u);
}

// The battery's state is read as the driver gives it or the read fails: a
// failed request never turns a charged battery (40028) into one without its
// pack (40005), nor drops its temperature and voltage.
TEST_F(Qs9HostReadFaults, ABatteryReadWithAFailedRequestFailsRatherThanChangeItsStateOrDropItsValues) {
  Start();
  const unsigned long long battery = FirstOfKind(PI::OBJ_BATTERY);
  ASSERT_NE(battery, 0u);
  EXPECT_GT(EachRequestFailingOnce(battery, "40028 of"), 3u);
  int rc = -1;
  const std::string text = Read(battery, rc);
  EXPECT_NE(text.find("30069 float    24.9"), std::string::npos) << text;
  EXPECT_NE(text.find("30142 float    8.24"), std::string::npos) << text;
}

}  // namespace
