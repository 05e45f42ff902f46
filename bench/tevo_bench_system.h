// The large TEVO system both TEVO benchmarks run on, so that the library's
// scan and the host's view of it are timed on the same controllers: each
// adapter holds `devices` SAS disks over 8 ports and `mirrors` mirrors of two
// disks each, every adapter on its own driver and PCI bus.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

inline nlohmann::json TevoBenchControllers(int adapters, int devices, int mirrors) {
  static const char* const drivers[] = {"TVRA", "TVRB", "TVRC", "TVRD", "TVRE", "TVRF", "TVRG", "TVRH"};
  nlohmann::json cs = nlohmann::json::array();
  for (int a = 0; a < adapters; ++a) {
    nlohmann::json devs = nlohmann::json::array();
    for (int d = 0; d < devices; ++d)
      devs.push_back({{"port", d % 8}, {"id", d}, {"capacity", 286749488}, {"speed", 1}});
    nlohmann::json lds = nlohmann::json::array();
    for (int m = 0; m < mirrors && 2 * m + 1 < devices; ++m)
      lds.push_back({{"access", 3},
                     {"name", "Mirror" + std::to_string(m)},
                     {"blocks", 286749488},
                     {"members", {{{"device", 2 * m}}, {{"device", 2 * m + 1}}}}});
    cs.push_back({{"driver", drivers[a % 8]},
                  {"host", 10 + a},
                  {"firmware",
                   {{"unique_id", 100 + a},
                    {"units_per_page", 16},
                    {"adapter", {{"interface", 5}, {"bus", 3 + a}}},
                    {"devices", devs},
                    {"logical_drives", lds}}},
                  {"phys", {{{"sas_address", "500605b000000000"}, {"attached_device_type", "0x10"}}}}});
  }
  return cs;
}
