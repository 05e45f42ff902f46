// The shipped FSA scenarios read back through the binding's configuration:
// every controller serial and OEM id, battery, disk, logical drive and its
// label, spare and its dedication, and enclosure item a scenario names is
// what the simulated controllers answer, so the scenarios and the simulator
// cannot drift apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "fsa_two_test.h"

namespace {

using nlohmann::json;

// One element of the configuration text: its name, attributes, the element
// it sits in and the controller it belongs to (-1: none).
struct ScnNode {
  std::string name;
  std::map<std::string, std::string> attrs;
  int parent = -1;
  int controller = -1;
  // An absent attribute reads as an empty string, so a comparison with an expected value fails
  // instead of throwing. An absent attribute and an empty one look the same to the callers.
  std::string at(const std::string& key) const {
    auto it = attrs.find(key);
    return it == attrs.end() ? std::string() : it->second;
  }
};

// Works in one pass from the left and does not scan its own output again, so "&amp;lt;" becomes
// "&lt;" and not "<". An ampersand that starts none of the five entities is copied as it stands.
std::string ScnUnescape(const std::string& s) {
  static const std::pair<const char*, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool done = false;
    for (const auto& e : kEntities)
      if (s.compare(i, std::strlen(e.first), e.first) == 0) {
        out += e.second;
        i += std::strlen(e.first);
        done = true;
        break;
      }
    if (!done) out += s[i++];
  }
  return out;
}

// A scanner for just the tags and attributes; text between tags is ignored. Nodes are stored in
// document order, a parent before its children, and refer to each other by index because the
// vector moves its elements as it grows. A tag ends at the first '>', so attribute values must
// carry that character escaped.
std::vector<ScnNode> ScnParse(const std::string& xml) {
  std::vector<ScnNode> nodes;
  std::vector<int> open;
  for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
    const size_t end = xml.find('>', at);
    if (end == std::string::npos) break;
    // A closing tag ends the innermost open element without comparing names, so the nesting is
    // right only for well-formed text.
    if (xml[at + 1] == '/') {
      if (!open.empty()) open.pop_back();
      continue;
    }
    if (xml[at + 1] == '?' || xml[at + 1] == '!') continue;
    ScnNode n;
    size_t p = at + 1;
    while (p < end && xml[p] != ' ' && xml[p] != '/') n.name += xml[p++];
    // Each round finds the next =" and walks back to the space before it for the name. In <Fan
    // id="3"> the = is at 7, k stops at 5 and the name is "id". A match beyond the tag's end
    // belongs to a later tag and ends the loop.
    while (p < end) {
      const size_t eq = xml.find("=\"", p);
      if (eq == std::string::npos || eq > end) break;
      size_t k = eq;
      while (k > p && xml[k - 1] != ' ') --k;
      const size_t close = xml.find('"', eq + 2);
      n.attrs[xml.substr(k, eq - k)] = ScnUnescape(xml.substr(eq + 2, close - eq - 2));
      p = close + 1;
    }
    n.parent = open.empty() ? -1 : open.back();
    // A controller takes its own number, and stoi throws if it has none; other elements inherit
    // the number of their parent, which is already in the list.
    n.controller = n.name == "Controller" ? std::stoi(n.at("controllerID"))
                                          : (n.parent >= 0 ? nodes[size_t(n.parent)].controller : -1);
    nodes.push_back(n);
    // An element closed by "/>" can have no children, so only the others become the parent of what
    // follows.
    if (xml[end - 1] != '/') open.push_back(int(nodes.size() - 1));
  }
  return nodes;
}

std::string ScnHex(uint64_t v) {
  char text[20];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
  return text;
}

// A scenario number: decimal, or hex text.
uint64_t ScnNumber(const json& v) {
  // Base 0 lets the prefix decide: "0x10" is 16 and "10" is 10, but "010" is read as octal 8.
  return v.is_string() ? std::stoull(v.get<std::string>(), nullptr, 0) : v.get<uint64_t>();
}

class FsaScenarioTest : public fsatwo::LiveTest {
 protected:
  // The system the scenario file describes, with only its FSA controllers.
  void Check(const std::string& file) {
    SCOPED_TRACE(file);
    std::ifstream in(file);
    json scenario = json::parse(in);
    // This has to be a copy, since the next statement replaces the families it was taken from.
    const json fsa = scenario["families"]["fsa"];
    scenario["families"] = {{"fsa", fsa}};
    Boot(scenario);
    const std::vector<ScnNode> nodes = ScnParse(Config());
    const json& adapters = fsa["adapters"];
    size_t controllers = 0;
    for (const ScnNode& n : nodes) controllers += n.name == "Controller";
    ASSERT_EQ(controllers, adapters.size());
    // Adapter i of the file is compared with the controller whose controllerID is i. A failed
    // ASSERT leaves only CheckAdapter, so the remaining adapters are still compared and fsaFinish
    // still runs.
    for (size_t i = 0; i < adapters.size(); ++i) CheckAdapter(nodes, int(i), adapters[i]);
    fsaFinish();
  }

 private:
  // Returns the first element in document order that has all the wanted attribute values, or null.
  // An empty name accepts any element, which is how drives are found by serial number alone. The
  // pointer leads into nodes and is good only as long as that vector.
  static const ScnNode* Find(const std::vector<ScnNode>& nodes, int controller, const std::string& name,
                             const std::map<std::string, std::string>& want) {
    for (const ScnNode& n : nodes) {
      if (n.controller != controller || (!name.empty() && n.name != name)) continue;
      bool all = true;
      for (const auto& w : want) all = all && n.at(w.first) == w.second;
      if (all) return &n;
    }
    return nullptr;
  }

  static void CheckAdapter(const std::vector<ScnNode>& nodes, int index, const json& a) {
    SCOPED_TRACE("controller " + std::to_string(index));
    const ScnNode* c = Find(nodes, index, "Controller", {});
    ASSERT_TRUE(c);
    // The first serial number appears twice, in lower-case hex and in decimal: 0x1A2B must read
    // "1a2b" and "6699". The second appears in decimal only.
    const uint64_t serial = ScnNumber(a["serial"][0]), serial2 = ScnNumber(a["serial"][1]);
    EXPECT_EQ(c->at("serialNumber"), ScnHex(serial));
    EXPECT_EQ(c->at("serialNum"), std::to_string(serial));
    EXPECT_EQ(c->at("fsaSerialNum2"), std::to_string(serial2));
    const json services = a.value("services", json::object());
    EXPECT_EQ(c->at("fsaOemId"), std::to_string(services.contains("oem_id") ? ScnNumber(services["oem_id"]) : 0));
    // Status 3: no battery answers.
    const bool battery = a.contains("battery") && a["battery"].value("present", true);
    // A battery entry that does not say whether it is present counts as present, so status 3 is
    // wrong for it; with no entry at all, only status 3 passes.
    EXPECT_EQ(c->at("batStatus") != "3", battery) << c->at("batStatus");

    // Disks by their serial numbers, the drive of each slice by its handle
    // (its wide form with the supplement's option 0x200000).
    const bool wide = (ScnNumber(a.value("supplement", json::object()).value("options2", json(0))) & 0x200000) != 0;
    std::map<unsigned, std::string> byHandle;
    for (const json& d : a["disks"]) {
      const std::string serialText = d["serial"];
      SCOPED_TRACE(serialText);
      const unsigned bus = d.value("bus", 0u), target = d.value("target", 0u), lun = d.value("lun", 0u);
      // For bus 1, target 5, lun 0 the narrow handle is 128 + 5 = 133 and the wide one 16777216 +
      // 5 = 16777221. The map is filled before the type test below, so the slices of a skipped
      // device can still be resolved.
      byHandle[wide ? (bus << 24 | lun << 16 | target) : (bus << 7 | lun << 4 | target)] = serialText;
      if (d.value("type", 0) != 0) continue;
      const ScnNode* drive = Find(nodes, index, "", {{"serialNumber", serialText}});
      ASSERT_TRUE(drive);
      // The fallbacks here have to equal what the simulator answers for a field the scenario
      // leaves out; change them together.
      EXPECT_EQ(drive->at("vendor"), d.value("vendor", "VZSIM"));
      EXPECT_EQ(drive->at("model"), d.value("model", "SAS146"));
      EXPECT_EQ(drive->at("numBlocks"), std::to_string(ScnNumber(d.value("blocks", json(286749488)))));
    }

    const json config = a.value("config", json::object());
    for (const json& k : config.value("containers", json::array())) {
      const unsigned type = unsigned(ScnNumber(k["type"]));
      if (type < 1 || type > 4) continue;  // snapshots and reconfigurations show as their sources
      const std::string number = std::to_string(ScnNumber(k["number"]));
      SCOPED_TRACE("container " + number);
      const ScnNode* ld = Find(nodes, index, "LogicalDrive", {{"fsaContainerNum", number}});
      ASSERT_TRUE(ld);
      if (k.contains("label")) EXPECT_EQ(ld->at("logicalName"), k["label"].get<std::string>());
    }
    const json slices = config.value("slices", json::array());
    for (const json& s : config.value("spares", json::array())) {
      // Stays empty for a spare without a container, which must then show type 1 and no
      // assignment. Otherwise it holds the container's number, and the type must be 2.
      std::string owner;
      if (s.contains("container")) {
        // The scenario may name the container by uid or by number, while the drive reports the
        // number, so either key is turned into the number. A key that matches no container fails
        // the test rather than passing for an undedicated spare.
        const uint64_t key = ScnNumber(s["container"]);
        for (const json& k : config["containers"])
          if (ScnNumber(k["uid"]) == key || ScnNumber(k["number"]) == key)
            owner = std::to_string(ScnNumber(k["number"]));
        ASSERT_FALSE(owner.empty());
      }
      for (const json& slice : s["slices"]) {
        // A spare lists indexes into the configuration's slices; the slice there gives the drive
        // handle, and the handle gives the serial number.
        const std::string& serialText = byHandle[unsigned(ScnNumber(slices.at(size_t(ScnNumber(slice)))["drive"]))];
        SCOPED_TRACE("spare " + serialText);
        const ScnNode* drive = Find(nodes, index, "", {{"serialNumber", serialText}});
        ASSERT_TRUE(drive);
        EXPECT_EQ(drive->at("spareType"), owner.empty() ? "1" : "2");
        EXPECT_EQ(drive->at("assignedTo"), owner);
      }
    }

    for (const json& e : a.value("enclosures", json::array())) {
      const std::string target = std::to_string(e.value("target", 15u));
      SCOPED_TRACE("enclosure at " + target);
      size_t slots = 0, fans = 0, supplies = 0, sensors = 0, linked = 0;
      for (const ScnNode& n : nodes) {
        if (n.controller != index || n.parent < 0) continue;
        const ScnNode& up = nodes[size_t(n.parent)];
        // Parts are counted at two depths: directly below the element whose deviceID is the
        // enclosure's target, or one level further down.
        if (up.at("deviceID") != target && (up.parent < 0 || nodes[size_t(up.parent)].at("deviceID") != target))
          continue;
        slots += n.name == "Slot" || (n.name == "SESElement" && n.at("elementType") == "23");
        fans += n.name == "Fan";
        supplies += n.name == "PowerSupply";
        sensors += n.name == "TempSensor";
        if (n.name == "Slot") {
          // A slot must report a disk exactly when the scenario has one on the enclosure's bus
          // whose target equals the slot's scsiID.
          bool held = false;
          for (const json& d : a["disks"])
            held = held || (d.value("bus", 0u) == e.value("bus", 0u) &&
                            std::to_string(d.value("target", 0u)) == n.at("scsiID"));
          EXPECT_EQ(n.at("deviceInserted"), held ? "true" : "false") << "slot of target " << n.at("scsiID");
        }
        if (n.name == "SESElement" && n.at("elementType") == "23" && !n.at("deviceID").empty()) {
          ++linked;
          EXPECT_EQ(n.at("protocolIdentifier"), "6") << "the slot's SAS additional status";
          // The text after the descriptor's first five characters is the slot's index in the
          // scenario, so "03" there selects slots[3], whose target the linked disk must have.
          const std::string slot = n.at("descriptor").substr(5);
          EXPECT_EQ(n.at("deviceID"), std::to_string(e["slots"].at(size_t(std::stoul(slot))).value("target", 0u)));
        }
      }
      EXPECT_EQ(slots, e["slots"].size());
      // A missing kind means SES, where each slot must be linked to its disk. Fans, supplies and
      // sensors are compared for the other kinds only.
      if (e.value("kind", "SES") == "SES") {
        EXPECT_EQ(linked, e["slots"].size()) << "every slot holds a disk, found by its SAS address";
      } else {
        EXPECT_EQ(fans, e.value("fans", json::array()).size());
        EXPECT_EQ(supplies, e.value("supplies", json::array()).size());
        EXPECT_EQ(sensors, e.value("temperatures", json::array()).size());
      }
    }
  }
};

TEST_F(FsaScenarioTest, OneControllerIsWhatItsScenarioDescribes) { Check(FSA_ONE_SCENARIO); }

// The default system's FSA section is this one (checked by the simulator's tests).
TEST_F(FsaScenarioTest, TwoControllersAreWhatTheirScenarioDescribes) { Check(FSA_TWO_SCENARIO); }

TEST_F(FsaScenarioTest, ManyControllersAreWhatTheirScenarioDescribes) { Check(FSA_LARGE_SCENARIO); }

}  // namespace
