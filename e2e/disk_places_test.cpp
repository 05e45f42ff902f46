// Every family whose scenario places disks refuses two disks at one place
// when the system boots, naming the key of the second; the same disks at
// places of their own boot.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "sim/core.h"

namespace {

using nlohmann::json;

struct Case {
  const char* family;
  const char* section;  // two disks at one place: the first and the last of their list
  const char* fixed;    // the same with the last moved to a place of its own
  const char* error;    // what the scenario error says
};

const Case kCases[] = {
    {"qs9",
     R"({"adapters": [{"disks": [{"channel": 1, "position": 0}, {"channel": 0}, {"channel": 1, "position": 0}]}]})",
     R"({"adapters": [{"disks": [{"channel": 1, "position": 0}, {"channel": 0}, {"channel": 1, "position": 1}]}]})",
     "families.qs9.adapters[0].disks[2].position: channel 1 position 0 already holds "
     "families.qs9.adapters[0].disks[0]"},
    {"qt7", R"({"controllers": [{"disks": [{"channel": 2, "position": 1}, {"channel": 2, "position": 1}]}]})",
     R"({"controllers": [{"disks": [{"channel": 2, "position": 1}, {"channel": 3, "position": 1}]}]})",
     "families.qt7.controllers[0].disks[1].position: channel 2 position 1 already holds "
     "families.qt7.controllers[0].disks[0]"},
    {"fsa", R"({"adapters": [{"disks": [{"bus": 0, "target": 3}, {"bus": 0, "target": 3, "lun": 0}]}]})",
     R"({"adapters": [{"disks": [{"bus": 0, "target": 3}, {"bus": 0, "target": 3, "lun": 1}]}]})",
     "families.fsa.adapters[0].disks[1].target: bus 0 target 3 lun 0 already holds families.fsa.adapters[0].disks[0]"},
    {"vormlib", R"({"adapters": [{"drives": [{"channel": 0, "target": 1}, {"channel": 0, "target": 1}]}]})",
     R"({"adapters": [{"drives": [{"channel": 0, "target": 1}, {"channel": 0, "target": 2}]}]})",
     "families.vormlib.adapters[0].drives[1].target: channel 0 target 1 already holds "
     "families.vormlib.adapters[0].drives[0]"},
    {"tevo", R"({"controllers": [{"disks": [{"path": "0120"}, {"path": "01 20"}]}]})",
     R"({"controllers": [{"disks": [{"path": "0120"}, {"path": "0121"}]}]})",
     "families.tevo.controllers[0].disks[1].path: path '0120' already holds families.tevo.controllers[0].disks[0]"},
    {"tevo",
     R"({"controllers": [{"firmware": {"devices": [{"port": 1, "id": 4}, {"port": 1, "id": 4, "capacity": 2048}]}}]})",
     R"({"controllers": [{"firmware": {"devices": [{"port": 1, "id": 4}, {"port": 1, "id": 5, "capacity": 2048}]}}]})",
     "families.tevo.controllers[0].firmware.devices[1].id: port 1 id 4 lun 0 already holds "
     "families.tevo.controllers[0].firmware.devices[0]"},
    {"mpt", R"({"controllers": [{"targets": [{"id": 2}, {"id": 2}]}]})",
     R"({"controllers": [{"targets": [{"id": 2}, {"id": 3}]}]})",
     "families.mpt.controllers[0].targets[1].id: target id given twice"},
};

TEST(DiskPlaces, TwoDisksAtOnePlaceAreRefusedAtBoot) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.family) + " " + c.section);
    try {
      sim::System::from_json({{"families", {{c.family, json::parse(c.section)}}}});
      ADD_FAILURE() << "accepted";
    } catch (const sim::ScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    EXPECT_NO_THROW(sim::System::from_json({{"families", {{c.family, json::parse(c.fixed)}}}}));
  }
}

}  // namespace
