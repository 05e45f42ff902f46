// The Vorm plug-in's SATA adapter behind a spy server that answers late or
// not at all, through vzhost live with the production poll intervals and
// bounds. A server that answers every reply after 6 s is not silent: the
// SATA adapter comes to read exactly as with no delay (values, which
// settings may be set, the logical drive's name), while the start, every
// read and every topology wait for no reply and the unload leaves the reply
// on its way behind. A server that stops answering leaves the SATA adapter
// reading as it last did. What "as with no delay" means is read from a
// fault-free session beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "adapter_view.h"
#include "live_host.h"
#include "vztest/paths.h"
#include "vztest/tempdir.h"

namespace spy_late_answers {

using e2e::Clock;
using e2e::LiveHost;
using e2e::Since;
using nlohmann::json;

constexpr int KIND_SATA_ADAPTER = 19007;
constexpr int KIND_ADAPTER = 19004;

constexpr int64_t kStartMs = 5000;  // vzhost's start, command 1 and the first topology
constexpr int64_t kReadMs = 1000;   // any read, any topology
constexpr int64_t kUnloadMs = 5000;
constexpr int64_t kWholeWithinMs = 180000;
// The silent server: it answers until then, and nothing after.
constexpr int64_t kSilentFromMs = 40000;
// Long enough for a reply to be overdue (the client's bound is 30 s) and
// for the polls after it.
constexpr int64_t kWatchSilentMs = 60000;

// The default system's Vorm share: a Brevix, an MPT and the SATA adapter
// behind the spy server, with the spy server's faults.
json Scenario(const json& spyFaults) {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/default.json");
  json s = json::parse(in);
  json families = json::object();
  for (const char* f : {"vormlib", "spy", "mpt"}) families[f] = s["families"][f];
  if (!spyFaults.empty()) families["spy"]["faults"] = spyFaults;
  s["families"] = families;
  return s;
}

// The objects by id (keys up to the SATA adapter), the SATA adapter and the
// first other adapter.
struct Tree : e2e::view::Tree {
  unsigned long long sata = 0, other = 0;

  explicit Tree(const json& t) : e2e::view::Tree(t, KIND_SATA_ADAPTER) {
    if (!adapters.empty()) sata = adapters.back();
    if (!t.is_object() || !t.contains("objects")) return;
    for (const json& o : t["objects"])
      if (o["kind"] == KIND_ADAPTER && other == 0) other = o["id"];
  }
};

// The SATA adapter's subtree as it reads: per object its children and its
// properties (each with its settable flag), ids replaced by keys.
using e2e::view::Normal;
using e2e::view::View;

// The first line that differs, with its object.
std::string Difference(const View& got, const View& expected) {
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      out.push_back(text.substr(at, end - at));
    out.push_back(text.substr(at));
    return out;
  };
  for (const auto& [key, text] : expected) {
    auto it = got.find(key);
    if (it == got.end()) return key + " is missing";
    if (it->second == text) continue;
    const std::vector<std::string> a = lines(it->second), b = lines(text);
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
      const std::string x = i < a.size() ? a[i] : "(nothing)", y = i < b.size() ? b[i] : "(nothing)";
      if (x != y) return key + " reads\n  " + x + "\nnot\n  " + y;
    }
  }
  for (const auto& [key, text] : got)
    if (!expected.count(key)) return key + " is new";
  return "";
}

struct Seen {
  int64_t start = -1, slowestRead = 0, slowestTopology = 0, wholeAt = -1, unload = -1;
  size_t reads = 0, topologies = 0;
  bool sataFirst = false;
  std::string difference = "never read";
};

class Session {
 public:
  Session(const std::string& scenario, Seen& seen)
      : m_T0(Clock::now()), m_Host(scenario, vztest::LibDir() + "/libpiDWYVormLib.so"), m_Seen(seen) {
    const json first = m_Host.Ask("topology");
    seen.start = Since(m_T0);
    m_Tree = Tree(first);
    seen.sataFirst = m_Tree.sata != 0;
  }
  int64_t Now() const { return Since(m_T0); }
  const Tree& Last() const { return m_Tree; }

  json Props(unsigned long long id) {
    const Clock::time_point before = Clock::now();
    const json p = m_Host.Ask("props " + std::to_string(id));
    m_Seen.slowestRead = std::max(m_Seen.slowestRead, Since(before));
    ++m_Seen.reads;
    return p;
  }

  // A topology and a read of another adapter, then the SATA adapter's
  // subtree read whole; one round a second at most.
  View Round() {
    const Clock::time_point begin = Clock::now();
    const Clock::time_point before = Clock::now();
    const json t = m_Host.Ask("topology");
    m_Seen.slowestTopology = std::max(m_Seen.slowestTopology, Since(before));
    ++m_Seen.topologies;
    if (t.is_object()) m_Tree = Tree(t);
    if (m_Tree.other != 0) Props(m_Tree.other);
    View view;
    if (m_Tree.sata != 0)
      for (unsigned long long id : m_Tree.Below(m_Tree.sata)) {
        const json& o = m_Tree.objects.at(id);
        std::set<std::string> children;
        for (const json& c : o["children"]) children.insert(m_Tree.Key(c.get<unsigned long long>()));
        std::string text = "children";
        for (const std::string& c : children) text += " " + c;
        const json props = Props(id);
        if (!props.is_object()) {
          text += "\nno answer";
        } else if (props["result"]["code"] != 0) {
          text += "\nresult " + props["result"]["code"].dump();
        } else {
          for (json p : props["properties"]) {
            const json value = p["value"];
            p.erase("value");
            text += "\n" + p.dump() + " = " + Normal(m_Tree, value);
          }
        }
        view[m_Tree.Key(id)] = text;
      }
    const int64_t rest = 1000 - Since(begin);
    if (rest > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rest));
    return view;
  }

  void End() {
    const Clock::time_point stop = Clock::now();
    EXPECT_NE(m_Host.End(), 3) << "plug-in threads left running";
    m_Seen.unload = Since(stop);
  }

 private:
  Clock::time_point m_T0;
  LiveHost m_Host;
  Seen& m_Seen;
  Tree m_Tree{json()};
};

void Print(const char* name, const Seen& s) {
  std::printf(
      "%s: start %lld ms, %zu reads (slowest %lld ms), %zu topologies (slowest %lld ms), SATA adapter as without "
      "the fault at %lld ms, unload %lld ms\n",
      name, (long long)s.start, s.reads, (long long)s.slowestRead, s.topologies, (long long)s.slowestTopology,
      (long long)s.wholeAt, (long long)s.unload);
}

void CheckBounds(const Seen& s) {
  EXPECT_LE(s.start, kStartMs) << "the start";
  EXPECT_TRUE(s.sataFirst) << "the SATA adapter in the first topology";
  EXPECT_GT(s.reads, 10u);
  EXPECT_LE(s.slowestRead, kReadMs) << "reads";
  EXPECT_LE(s.slowestTopology, kReadMs) << "topologies";
  EXPECT_GE(s.unload, 0);
  EXPECT_LE(s.unload, kUnloadMs) << "the unload";
}

// The fault-free SATA adapter, once its first poll has read it.
void Reference(const std::string& scenario, View& whole, Seen& seen) {
  Session s(scenario, seen);
  ASSERT_TRUE(seen.sataFirst);
  View last;
  // Two rounds alike: the adapter has settled.
  while (s.Now() < 30000) {
    View view = s.Round();
    if (view == last) break;
    last = view;
  }
  whole = last;
  s.End();
}

template <typename Body>
std::thread Guarded(const char* name, Body body) {
  return e2e::InTurn(name, std::move(body));
}

TEST(SpyLateAnswers, SixSecondsAReplyTheSataAdapterReadsAsWithoutTheDelay) {
  vztest::TempDir dir;
  const std::string none = dir.Write("none.json", Scenario(json::array()).dump());
  const std::string slow = dir.Write(
      "slow.json", Scenario(json::array({{{"kind", "slow"}, {"delay_ms", 6000}, {"persistent", true}}})).dump());
  View whole;
  Seen atNone, atSlow;
  Guarded("no delay", [&] { Reference(none, whole, atNone); }).join();
  ASSERT_FALSE(whole.empty()) << "the fault-free SATA adapter";
  Guarded("6 s a reply", [&] {
    Session s(slow, atSlow);
    while (s.Now() < kWholeWithinMs) {
      const View view = s.Round();
      atSlow.difference = Difference(view, whole);
      if (atSlow.difference.empty()) {
        atSlow.wholeAt = s.Now();
        break;
      }
    }
    // Some more rounds as the polls go on asking: it stays so.
    for (int i = 0; i < 5 && atSlow.wholeAt >= 0; ++i) {
      const std::string d = Difference(s.Round(), whole);
      EXPECT_EQ(d, "") << "the SATA adapter after it read whole";
    }
    s.End();
  }).join();
  Print("no delay", atNone);
  Print("6 s a reply", atSlow);
  CheckBounds(atSlow);
  EXPECT_GE(atSlow.wholeAt, 0) << "the SATA adapter as without the delay: " << atSlow.difference;
  EXPECT_LE(atSlow.wholeAt, kWholeWithinMs);
}

TEST(SpyLateAnswers, SilentServerLeavesTheSataAdapterAsItLastRead) {
  vztest::TempDir dir;
  const std::string none = dir.Write("none.json", Scenario(json::array()).dump());
  // Silent from kSilentFromMs: a reply that would take ten minutes.
  const std::string silent = dir.Write(
      "silent.json",
      Scenario(json::array({{{"kind", "slow"}, {"delay_ms", 600000}, {"persistent", true}, {"at_ms", kSilentFromMs}}}))
          .dump());
  View whole;
  Seen atNone, atSilent;
  std::string before = "never read", after = "never read";
  Guarded("no delay", [&] { Reference(none, whole, atNone); }).join();
  ASSERT_FALSE(whole.empty()) << "the fault-free SATA adapter";
  Guarded("silent", [&] {
    Session s(silent, atSilent);
    while (s.Now() < kSilentFromMs) {
      before = Difference(s.Round(), whole);
      if (before.empty() && atSilent.wholeAt < 0) atSilent.wholeAt = s.Now();
    }
    while (s.Now() < kSilentFromMs + kWatchSilentMs) {
      after = Difference(s.Round(), whole);
      EXPECT_EQ(after, "") << "at " << s.Now() << " ms, silent since " << kSilentFromMs << " ms";
      if (!after.empty()) break;
    }
    s.End();
  }).join();
  Print("no delay", atNone);
  Print("silent", atSilent);
  CheckBounds(atSilent);
  EXPECT_EQ(before, "") << "before the silence";
  EXPECT_EQ(after, "") << "while silent";
}

}  // namespace spy_late_answers
