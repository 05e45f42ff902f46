// The rescan merge over random changes of a scripted system: drives come,
// go and come back between rescans. After each merge the drives are the
// survivors in their old order, then the new ones in scan order; a
// survivor keeps its id, a new drive gets one no other drive has, and each
// port lists exactly its drives, the survivors first.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "FakeLegacy.h"
#include "piDWYVormLib.h"

namespace {

using NAMESPACE_piDWYVormLib::CObjectLists;
using NAMESPACE_piDWYVormLib::IPLUGINAPI_IMPL;
using Where = std::tuple<int, int, int>;  // adapter, port, target

// Two adapters of three ports with six targets give 36 places, few enough that random picks often
// hit a place used before, so drives return as well as come and go.
const int kAdapters = 2, kPorts = 3, kTargets = 6;

// Builds the fixture text for one state of the system. Adapters and ports are the same in each
// fixture and only the drives differ, so a rescan's changes come from the drives alone.
std::string Fixture(const std::set<Where>& drives) {
  std::string j = "{\"provider\": {\"adapters\": " + std::to_string(kAdapters) + "}, \"adapters\": [";
  std::string channels, list;
  for (int a = 0; a < kAdapters; ++a) {
    j += std::string(a ? "," : "") + "{\"adapter\": " + std::to_string(a) + ", \"params\": [" + std::to_string(kPorts) +
         ", 16, 8]}";
    // Channels of both adapters go into one flat list, so the comma depends on whether the text is
    // still empty, not on p: adapter 1 port 0 has p == 0 and still needs one.
    for (int p = 0; p < kPorts; ++p)
      channels += std::string(channels.empty() ? "" : ",") + "{\"adapter\": " + std::to_string(a) +
                  ", \"channel\": " + std::to_string(p) + ", \"params\": [" + std::to_string(kTargets) + ", 1]}";
  }
  // The set iterates by adapter, port, then target, so the drives are written in ascending order.
  // The test appends new drives in this same order when it works out what to expect.
  for (const Where& w : drives)
    list += std::string(list.empty() ? "" : ",") + "{\"adapter\": " + std::to_string(std::get<0>(w)) +
            ", \"channel\": " + std::to_string(std::get<1>(w)) + ", \"target\": " + std::to_string(std::get<2>(w)) +
            ", \"params\": [0]}";
  return j + "], \"channels\": [" + channels + "], \"physicalDrives\": [" + list + "], \"logicalDrives\": []}";
}

TEST(RescanMerge, RandomDrivesComeAndGoAndTheListsFollowTheRule) {
  // A fixed seed repeats the same changes on each run, so the round number in a failure message is
  // enough to find the case again.
  std::mt19937 random(151226);
  std::set<Where> present;
  for (int a = 0; a < kAdapters; ++a)
    for (int p = 0; p < kPorts; ++p)
      for (int t = 0; t < kTargets; ++t)
        if (random() % 2) present.insert(Where(a, p, t));

  FAKELEGACY::CFakeLegacy fake;
  std::string error;
  ASSERT_TRUE(fake.LoadFixture(Fixture(present), error)) << error;
  IPLUGINAPI_IMPL plugin;
  plugin.m_legacyIf = &fake;
  plugin.m_API.SetLegacyPlugin(&fake);
  plugin.m_AdapterCount = plugin.m_API.GetPluginAdapterCount();
  ASSERT_EQ(0, plugin.ScanSystem(plugin.m_Lists, true));

  // The model: drives in list order with their ids.
  std::vector<std::pair<Where, unsigned long long>> model;
  // The ids are taken from the first scan as they are, not predicted. The rounds below only check
  // that they stay the same and do not collide.
  for (const auto& d : plugin.m_Lists.m_PhysicalDrives)
    model.emplace_back(Where(d.m_Adapter, d.m_Port, d.m_Target), d.GetID());
  ASSERT_EQ(present.size(), model.size());

  for (int round = 0; round < 60; ++round) {
    // A few drives change each round; some rounds change nothing.
    const int changes = int(random() % 4);
    for (int c = 0; c < changes; ++c) {
      const Where w(int(random() % kAdapters), int(random() % kPorts), int(random() % kTargets));
      // This toggles a place: erase returns 0 for an absent drive, which is then inserted. The
      // same place drawn twice in one round ends as it began, so a round with changes may still
      // leave the system as it was.
      if (!present.erase(w)) present.insert(w);
    }
    ASSERT_TRUE(fake.LoadFixture(Fixture(present), error)) << error;
    fake.Calls().clear();
    CObjectLists fresh;
    // The scan fills a separate list and leaves m_Lists to UpdateSystem, so the check below sees
    // the outcome of a merge and not of a plain scan.
    ASSERT_EQ(0, plugin.ScanSystem(fresh, false));
    plugin.UpdateSystem(fresh);

    std::vector<std::pair<Where, unsigned long long>> expected;
    std::set<Where> kept;
    for (const auto& m : model)
      if (present.count(m.first)) {
        expected.push_back(m);
        kept.insert(m.first);
      }
    // Entries below this index are survivors whose ids are known. Those from it on are new drives,
    // entered with 0 until the merged list shows the id they were given.
    const size_t survivors = expected.size();
    for (const Where& w : present)
      if (!kept.count(w)) expected.emplace_back(w, 0);

    const auto& drives = plugin.m_Lists.m_PhysicalDrives;
    ASSERT_EQ(expected.size(), drives.size()) << "round " << round;
    std::set<unsigned long long> ids;
    for (size_t i = 0; i < drives.size(); ++i) {
      // A wrong place ends the test here, because from then on the model would pair ids with the
      // wrong drives and each later round would fail as well.
      ASSERT_EQ(expected[i].first, Where(drives[i].m_Adapter, drives[i].m_Port, drives[i].m_Target))
          << "round " << round << " drive " << i;
      if (i < survivors) EXPECT_EQ(expected[i].second, drives[i].GetID()) << "round " << round;
      // The insert reports false for an id already seen in this list, so a new drive that took a
      // survivor's id is caught here.
      EXPECT_TRUE(ids.insert(drives[i].GetID()).second) << "round " << round;
      // Must come after the survivor check, which would otherwise compare the id with itself. It
      // replaces the 0 of a new drive, so that the port lists below and the next round's model
      // work with real ids.
      expected[i].second = drives[i].GetID();
    }
    // Since expected holds survivors before new drives, picking out one port's entries in that
    // order gives the child list the port must have. The comparison includes the order, and a port
    // without drives must have an empty list.
    for (const auto& port : plugin.m_Lists.m_Ports) {
      std::vector<unsigned long long> mine;
      for (const auto& e : expected)
        if (std::get<0>(e.first) == port.m_Adapter && std::get<1>(e.first) == port.m_Port) mine.push_back(e.second);
      // Each port's own children: its drives in list order.
      EXPECT_EQ(mine, port.m_Children) << "round " << round << " port " << port.m_Adapter << "/" << port.m_Port;
    }
    model = expected;
  }
  // The fake is a local of this test and not the plugin's to release, so the pointer is taken away
  // before the plugin is destroyed.
  plugin.m_legacyIf = nullptr;
}

// Every member of a record, its CObject part included.
auto Members(const NAMESPACE_piDWYVormLib::CDWYVORMLIBAdapter& r) {
  // Ids, links, change counter and busy flag are not in these tuples; ExpectEqualLists compares
  // them beside the tuple. A field added to a record goes unchecked until it is added here. The
  // overloads must stay above that template, since ordinary name lookup there sees only what is
  // declared before it.
  return std::make_tuple(r.m_Adapter, r.m_Location, r.m_Name, r.m_PortCount, r.m_PciBus, r.m_PciDevice,
                         r.m_PciFunction);
}
auto Members(const NAMESPACE_piDWYVormLib::CDWYVORMLIBBattery& r) {
  return std::make_tuple(r.m_Adapter, r.m_Location, r.m_Name);
}
auto Members(const NAMESPACE_piDWYVormLib::CDWYVORMLIBPort& r) {
  return std::make_tuple(r.m_Adapter, r.m_Port, r.m_Location, r.m_Name);
}
auto Members(const NAMESPACE_piDWYVormLib::CDWYVORMLIBEnclosure& r) {
  return std::make_tuple(r.m_Adapter, r.m_Port, r.m_Target, r.m_Location, r.m_Name);
}
auto Members(const NAMESPACE_piDWYVormLib::CDWYVORMLIBPhysicalDrive& r) {
  return std::make_tuple(r.m_Adapter, r.m_Port, r.m_Target, r.m_PortKind, r.m_Location, r.m_Name, r.m_Activity,
                         r.m_Progress);
}
auto Members(const NAMESPACE_piDWYVormLib::CDWYVORMLIBLogicalDrive& r) {
  return std::make_tuple(r.m_Adapter, r.m_LogicalDrive, r.m_Location, r.m_Name, r.m_Activity, r.m_Progress);
}
// Fans, sensors and power supplies are compared through this overload, as they have none of their
// own.
auto Members(const NAMESPACE_piDWYVormLib::CDWYVORMLIBEnclosurePart& r) {
  return std::make_tuple(r.m_Adapter, r.m_Port, r.m_Target, r.m_Index, r.m_Location, r.m_Name);
}

// A size mismatch leaves only this function, not the test, which keeps the index below within both
// lists. The caller goes on to the other lists and has to ask HasFailure itself.
template <typename Record>
void ExpectEqualLists(const std::vector<Record>& want, const std::vector<Record>& got, const std::string& where) {
  ASSERT_EQ(want.size(), got.size()) << where;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_TRUE(want[i] == got[i]) << where << " #" << i << " (CObject part)";
    EXPECT_EQ(want[i].m_ChangeCounter, got[i].m_ChangeCounter) << where << " #" << i;
    EXPECT_EQ(want[i].m_Busy, got[i].m_Busy) << where << " #" << i;
    EXPECT_TRUE(Members(want[i]) == Members(got[i])) << where << " #" << i << ": " << got[i].m_Location;
  }
}

void ExpectEqualLists(const CObjectLists& want, const CObjectLists& got, const std::string& where) {
  ExpectEqualLists(want.m_Adapters, got.m_Adapters, where + " adapters");
  ExpectEqualLists(want.m_Batteries, got.m_Batteries, where + " batteries");
  ExpectEqualLists(want.m_Ports, got.m_Ports, where + " ports");
  ExpectEqualLists(want.m_Enclosures, got.m_Enclosures, where + " enclosures");
  ExpectEqualLists(want.m_PhysicalDrives, got.m_PhysicalDrives, where + " drives");
  ExpectEqualLists(want.m_LogicalDrives, got.m_LogicalDrives, where + " logical drives");
  ExpectEqualLists(want.m_Fans, got.m_Fans, where + " fans");
  ExpectEqualLists(want.m_Sensors, got.m_Sensors, where + " sensors");
  ExpectEqualLists(want.m_PowerSupplies, got.m_PowerSupplies, where + " power supplies");
}

// Marks every member of every record, as stale values a rescan must not keep.
template <typename Record>
void Scribble(std::vector<Record>& list) {
  for (Record& r : list) {
    // Some marks replace a value and others add to it: the id moves by 7, the links gain an entry,
    // the location gets a tail. A rescan that forgets to reset a field, or appends to a list
    // without emptying it, then differs from the plain plugin.
    r.SetID(r.GetID() + 7);
    r.SetType(1);
    r.AddParent(99);
    r.AddChild(98);
    r.SetChangeCounter(77);
    r.SetBusy(1);
    r.m_Adapter = 66;
    r.m_Location += "&stale";
    r.m_Name = "stale";
  }
}

// The worker's rescans build over the records of the last one. Over random
// changes of a system with every kind of object (ports changing type and
// losing it, SAS enclosures and enclosure devices with their parts coming
// and going, drives changing kind, the battery and logical drives), with
// the records left behind scribbled on between rescans, both its scan and
// its merged lists are, member for member, what a rescan into new, empty
// lists gives.
TEST(RescanMerge, ARescanOverTheLastRescansRecordsGivesWhatNewListsGive) {
  std::ifstream file(std::string(VZ_WRAPPER_FIXTURES) + "/every_kind.json");
  std::stringstream text;
  text << file.rdbuf();
  std::mt19937 random(20261216);
  auto pick = [&](int n) { return int(random() % unsigned(n)); };

  // Each plugin has its own fake, and both fakes get the same changes. The two then make the same
  // requests in the same order, which is what allows even their ids to be compared.
  FAKELEGACY::CFakeLegacy fakes[2];
  IPLUGINAPI_IMPL plugins[2];
  for (int i = 0; i < 2; ++i) {
    std::string error;
    ASSERT_TRUE(fakes[i].LoadFixture(text.str(), error)) << error;
    plugins[i].m_legacyIf = &fakes[i];
    plugins[i].m_API.SetLegacyPlugin(&fakes[i]);
    plugins[i].m_AdapterCount = plugins[i].m_API.GetPluginAdapterCount();
    // The plugin object draws its id before the first scan on both sides, so the ids handed out
    // afterwards run in step.
    plugins[i].m_Plugin.SetID(plugins[i].NewID());
    ASSERT_EQ(0, plugins[i].ScanSystem(plugins[i].m_Lists, true));
  }
  IPLUGINAPI_IMPL& recycling = plugins[0];
  IPLUGINAPI_IMPL& plain = plugins[1];
  // What the changes draw from.
  const FAKELEGACY::CFixture original = fakes[0].Fixture();
  // The results of find are used unchecked, so every_kind.json must have a drive entry at channel
  // 0 target 0 and an enclosure at target 6.
  const FAKELEGACY::CObjectScript disk = original.m_PhysicalDrives.find(std::make_tuple(0, 0, 0))->second;
  const FAKELEGACY::CObjectScript enclosure = original.m_PhysicalDrives.find(std::make_tuple(0, 0, 6))->second;
  // Entry 0 is an empty property list, which takes a port's type away; the channels' own lists
  // follow. The index drawn below runs from 0 to 4, so the fixture must have at least four
  // channels.
  std::vector<std::vector<QUORPLUGIN::CPropertyInfo>> portProperties{{}};
  for (const auto& c : original.m_Channels) portProperties.push_back(c.second.m_Properties);

  for (int round = 0; round < 50; ++round) {
    const int changes = pick(5);
    for (int c = 0; c < changes; ++c) {
      // All four values are drawn before the loop over the fakes. Drawing inside it would give the
      // two systems different changes, and the comparison would mean nothing.
      const int what = pick(4), port = pick(4), target = pick(8), value = pick(5);
      for (FAKELEGACY::CFakeLegacy& fake : fakes) {
        FAKELEGACY::CFixture& f = fake.Fixture();
        switch (what) {
          case 0: {
            const auto at = std::make_tuple(0, port, target);
            // Value 4 removes the object, 3 puts the enclosure there and 0 to 2 put the disk, with
            // the value also written as its first parameter. Values 1 and then 2 at one target
            // thus keep a disk but change that parameter.
            if (value == 4) {
              f.m_PhysicalDrives.erase(at);
            } else {
              f.m_PhysicalDrives[at] = value == 3 ? enclosure : disk;
              f.m_PhysicalDrives[at].m_Params[0] = value;
            }
            break;
          }
          case 1: f.m_Channels[{0, port}].m_Properties = portProperties[size_t(value)]; break;
          case 2:
            // The properties are restored first and then cleared for values 0 and 1, so the
            // adapter can get back what an earlier round took away.
            f.m_Adapters[0].m_Properties = original.m_Adapters.find(0)->second.m_Properties;
            if (value < 2) f.m_Adapters[0].m_Properties.clear();
            break;
          default:
            // The modulo keeps to logical drives 0 and 1. Both are recreated from the script of
            // drive 1, so that one must be in the fixture.
            if (value < 2)
              f.m_LogicalDrives.erase({0, target % 2});
            else
              f.m_LogicalDrives[{0, target % 2}] = original.m_LogicalDrives.find({0, 1})->second;
            break;
        }
      }
    }
    bool retry = false;
    // Only the plain plugin starts from empty lists. The recycling one keeps the records scribbled
    // on at the end of the last round, and this difference is what the test is about.
    plain.m_Scratch = CObjectLists();
    const int plainResult = plain.RescanSystem(retry);
    // The results need only agree; a rescan that fails must fail in the same way on both sides.
    ASSERT_EQ(plainResult, recycling.RescanSystem(retry));
    const std::string where = "round " + std::to_string(round);
    ExpectEqualLists(plain.m_Scratch, recycling.m_Scratch, where + " scan");
    ExpectEqualLists(plain.m_Lists, recycling.m_Lists, where + " merged");
    EXPECT_EQ(plain.m_Plugin.m_Children, recycling.m_Plugin.m_Children) << where;
    // Leaves the loop and not the test, so that the pointers to the local fakes are still cleared
    // below.
    if (HasFailure()) break;
    CObjectLists& left = recycling.m_Scratch;
    Scribble(left.m_Adapters);
    Scribble(left.m_Batteries);
    Scribble(left.m_Ports);
    Scribble(left.m_Enclosures);
    Scribble(left.m_PhysicalDrives);
    Scribble(left.m_LogicalDrives);
    Scribble(left.m_Fans);
    Scribble(left.m_Sensors);
    Scribble(left.m_PowerSupplies);
    // These fields do not exist in all record types, so the Scribble template cannot set them.
    for (auto& d : left.m_PhysicalDrives) d.m_Activity = d.m_Progress = d.m_PortKind = 5;
    for (auto& d : left.m_LogicalDrives) d.m_Activity = d.m_Progress = 5;
  }
  for (IPLUGINAPI_IMPL& plugin : plugins) plugin.m_legacyIf = nullptr;
}

// The merge as the rule states it, one linear search per record: what the
// walk and the indexes must give, record for record.
template <typename Record, typename Parent, typename Key, typename Refresh>
void PlainMerge(std::vector<Record>& current, const std::vector<Record>& fresh, std::vector<Parent>* parents, Key key,
                Refresh refresh, std::set<unsigned long long>& registered) {
  // The index moves on only when a record stays. After an erase the next record has moved into
  // place i and must be looked at there.
  for (size_t i = 0; i < current.size();) {
    Record& c = current[i];
    // The first fresh record with the key wins, so later duplicates never refresh anything.
    // Several current records with the same key all survive, each refreshed from that one record.
    auto f = std::find_if(fresh.begin(), fresh.end(), [&](const Record& r) { return key(r) == key(c); });
    if (f != fresh.end()) {
      // A survivor's counter rises by two even if nothing about it changed: once before the
      // refresh and once after. ExpectSameRecords compares the counters, so UpdateSystem must
      // count the same way.
      c.IncrementChangeCounter();
      refresh(c, *f);
      c.IncrementChangeCounter();
      ++i;
      continue;
    }
    // Only parents the record itself names are searched; a parent that lists the child without
    // being named keeps the entry. The erase takes out all copies of the id, because a parent may
    // list a child twice.
    if (parents != nullptr)
      for (Parent& p : *parents)
        for (int j = 0; j < c.GetParentCount(); ++j)
          if (p.GetID() == c.GetParent(j))
            p.m_Children.erase(std::remove(p.m_Children.begin(), p.m_Children.end(), c.GetID()), p.m_Children.end());
    // The id must be read before the record is erased, because c refers to the element that goes.
    registered.erase(c.GetID());
    current.erase(current.begin() + std::ptrdiff_t(i));
  }
  // Records are appended to the list being searched, so of two fresh records with one key the
  // second finds the first and is skipped.
  for (const Record& f : fresh) {
    if (std::any_of(current.begin(), current.end(), [&](const Record& r) { return key(r) == key(f); })) continue;
    // Parents are matched by id, not by key. If fresh port 20 only refreshed current port 5, a new
    // drive naming 20 finds no parent here and is linked nowhere.
    if (parents != nullptr)
      for (Parent& p : *parents)
        for (int j = 0; j < f.GetParentCount(); ++j)
          if (p.GetID() == f.GetParent(j) &&
              std::find(p.m_Children.begin(), p.m_Children.end(), f.GetID()) == p.m_Children.end())
            p.AddChild(f.GetID());
    current.push_back(f);
  }
}

// Child and parent lists are compared with their order and repeated entries, so a merge that
// tidied up duplicates would fail here.
template <typename Record>
void ExpectSameRecords(const std::vector<Record>& want, const std::vector<Record>& got, const std::string& where) {
  ASSERT_EQ(want.size(), got.size()) << where;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i].GetID(), got[i].GetID()) << where << " #" << i;
    EXPECT_EQ(want[i].m_Name, got[i].m_Name) << where << " #" << i;
    EXPECT_EQ(want[i].m_ChangeCounter, got[i].m_ChangeCounter) << where << " #" << i;
    EXPECT_EQ(want[i].m_Children, got[i].m_Children) << where << " #" << i;
    EXPECT_EQ(want[i].m_Parents, got[i].m_Parents) << where << " #" << i;
  }
}

// Hand-made lists in every order a caller may give: ascending as a scan
// gives them, ascending but for one swap, and shuffled with duplicate keys;
// parents listing children twice, children naming parents that do not exist.
TEST(RescanMerge, AnyOrderOfEitherListMergesAsTheLinearRuleDoes) {
  std::mt19937 random(20261215);
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  for (int round = 0; round < 120; ++round) {
    unsigned long long nextId = 1;
    // Keys from small ranges, so that duplicates are common when allowed.
    auto makeList = [&](auto& list, int count, int range, auto setKey, auto keyOf) {
      const int order = pick(3);
      for (int n = 0; n < count; ++n) {
        list.emplace_back();
        list.back().SetID(nextId++);
        list.back().m_Name = "r" + std::to_string(round) + "/" + std::to_string(n);
        setKey(list.back(), pick(range));
      }
      using R = typename std::decay_t<decltype(list)>::value_type;
      if (order < 2) {
        std::stable_sort(list.begin(), list.end(), [&](const R& a, const R& b) { return keyOf(a) < keyOf(b); });
        list.erase(std::unique(list.begin(), list.end(), [&](const R& a, const R& b) { return keyOf(a) == keyOf(b); }),
                   list.end());
        if (order == 1 && list.size() > 1) {
          // With at least two records the draw runs from 0 to size - 2, so at + 1 is still inside
          // the list. A shorter list would ask for a remainder by zero.
          const size_t at = size_t(pick(int(list.size()) - 1));
          std::swap(list[at], list[at + 1]);
        }
      }
    };
    auto adapterKey = [](const NAMESPACE_piDWYVormLib::CDWYVORMLIBAdapter& r) { return r.m_Adapter; };
    auto portKey = [](const NAMESPACE_piDWYVormLib::CDWYVORMLIBPort& r) { return std::make_pair(r.m_Adapter, r.m_Port); };
    auto driveKey = [](const NAMESPACE_piDWYVormLib::CDWYVORMLIBPhysicalDrive& r) {
      return std::make_tuple(r.m_Adapter, r.m_Port, r.m_Target);
    };
    auto setAdapter = [](auto& r, int k) { r.m_Adapter = k; };
    auto setPort = [](auto& r, int k) {
      r.m_Adapter = k / 4;
      r.m_Port = k % 4;
    };
    // The key is split into base-4 digits: 39 gives adapter 2, port 1, target 3. With keys up to
    // 39 and ports up to 11, drives often fall on ports that the lists hold.
    auto setDrive = [](auto& r, int k) {
      r.m_Adapter = k / 16;
      r.m_Port = k / 4 % 4;
      r.m_Target = k % 4;
    };
    CObjectLists current, fresh;
    // Both lists draw on the same nextId, so no fresh record shares an id with a current one, and
    // a match can come only from the key.
    for (CObjectLists* l : {&current, &fresh}) {
      makeList(l->m_Adapters, pick(5), 4, setAdapter, adapterKey);
      makeList(l->m_Ports, pick(12), 12, setPort, portKey);
      makeList(l->m_PhysicalDrives, pick(40), 40, setDrive, driveKey);
    }
    // Links: each record names one or two parents (some unknown), and the
    // parents of the current lists list children, some twice.
    auto link = [&](auto& children, auto& parents) {
      for (auto& c : children) {
        for (int n = pick(3); n > 0; --n) {
          // One draw in five names an id that no record has. The test for an empty list comes
          // first and keeps pick from being called with 0.
          const unsigned long long parent =
              parents.empty() || pick(5) == 0 ? nextId + 1000 : parents[size_t(pick(int(parents.size())))].GetID();
          c.AddParent(parent);
          for (auto& p : parents)
            if (p.GetID() == parent)
              for (int times = 1 + (pick(4) == 0); times > 0; --times) p.AddChild(c.GetID());
        }
      }
    };
    link(current.m_Ports, current.m_Adapters);
    link(current.m_PhysicalDrives, current.m_Ports);
    link(fresh.m_Ports, fresh.m_Adapters);
    link(fresh.m_PhysicalDrives, fresh.m_Ports);

    IPLUGINAPI_IMPL plugin;
    std::set<unsigned long long> registered;
    // Only the current records are registered, each under its own number. An ASSERT inside the
    // lambda ends just the lambda, but the failure is still seen by HasFailure at the end of the
    // round.
    auto registerAll = [&](const auto& list) {
      for (const auto& r : list) {
        ASSERT_EQ(0, plugin.m_API.RegisterID(r.GetID(), -1, -1, int(r.GetID()), -1, -1, -1, -1, -1, -1, -1, -1));
        registered.insert(r.GetID());
      }
    };
    registerAll(current.m_Adapters);
    registerAll(current.m_Ports);
    registerAll(current.m_PhysicalDrives);
    plugin.m_Lists = current;
    // UpdateSystem gets a copy, so the plain merge below still reads the fresh lists as they were
    // made.
    CObjectLists freshCopy = fresh;
    plugin.UpdateSystem(freshCopy);

    CObjectLists want = current;
    auto refreshName = [](auto& c, const auto& f) { c.m_Name = f.m_Name; };
    // A bare nullptr would give the template nothing to deduce Parent from, so the null pointer
    // needs a type.
    std::vector<NAMESPACE_piDWYVormLib::CDWYVORMLIBAdapter>* none = nullptr;
    // Parents are merged before their children: a new port must already be in the list when its
    // drives look for it. The calls share one set of registered ids and take the ids of removed
    // records out of it.
    PlainMerge(want.m_Adapters, fresh.m_Adapters, none, adapterKey, refreshName, registered);
    PlainMerge(want.m_Ports, fresh.m_Ports, &want.m_Adapters, portKey, refreshName, registered);
    PlainMerge(want.m_PhysicalDrives, fresh.m_PhysicalDrives, &want.m_Ports, driveKey, refreshName, registered);

    const std::string where = "round " + std::to_string(round);
    ExpectSameRecords(want.m_Adapters, plugin.m_Lists.m_Adapters, where + " adapters");
    ExpectSameRecords(want.m_Ports, plugin.m_Lists.m_Ports, where + " ports");
    ExpectSameRecords(want.m_PhysicalDrives, plugin.m_Lists.m_PhysicalDrives, where + " drives");
    // Goes through all ids handed out in the round, including those of fresh and dropped records,
    // which must not be registered. Removed records must have lost their registration, and
    // survivors must have kept it.
    for (unsigned long long id = 1; id < nextId; ++id)
      EXPECT_EQ(registered.count(id) != 0, plugin.m_API.InVecpiIDquorIdentInfo(id)) << where << " id " << id;
    if (HasFailure()) return;
  }
}

}  // namespace
