// Two QT7 controllers as the host sees them, for the sessions that make the
// second one slow or silent: the system, and the host's tree read back by
// kind and name (a controller that arrives late may be numbered otherwise).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "live_host.h"
#include "vztest/paths.h"

namespace qt7two {

using nlohmann::json;

constexpr int kLogicalDrive = 19014;

// The default controller, its disks all good, and a second one of other
// disks with a mirror of its own, "Vault" (array 4); the driver logs the end
// of a check of the array `eventArray` at `eventAtMs`.
inline json System(int64_t eventAtMs, int eventArray) {
  std::ifstream in(vztest::SourceDir() + "/sim/scenarios/default.json");
  json s = json::parse(in);
  json qt7 = s["families"]["qt7"];
  for (json& d : qt7["controllers"][0]["disks"]) d.erase("failed");
  json disks = json::array();
  for (int channel = 0; channel < 4; ++channel)
    disks.push_back({{"channel", channel},
                     {"position", 0},
                     {"model", "VZSIM AT250X"},
                     {"serial", "VT7X010" + std::to_string(channel + 1)},
                     {"sectors", 488397168}});
  qt7["controllers"].push_back(
      {{"irq", 10},
       {"slot", 5},
       {"disks", disks},
       {"arrays", json::array({{{"index", 4}, {"name", "Vault"}, {"mode", "mirroring"}, {"disks", {0, 2}}}})}});
  s["pci"].push_back(
      {{"bus", 3}, {"dev", 5}, {"fn", 0}, {"vendor", "0x105a"}, {"device", "0x3319"}, {"class", "0x010400"}});
  qt7["actions"] = json::array({{{"at_ms", eventAtMs}, {"do", "event"}, {"code", "0x224"}, {"params", {eventArray}}}});
  s["families"] = json{{"qt7", qt7}};
  return s;
}

// The host's tree: objects by id, and the adapters (the plugin's children).
struct Tree {
  std::map<unsigned long long, json> byId;
  std::vector<unsigned long long> adapters;

  explicit Tree(const json& topology) {
    if (!topology.is_object()) return;
    for (const json& o : topology["objects"]) byId[o["id"]] = o;
    for (const json& o : topology["objects"])
      if (o["kind"] == 19003)
        for (const json& c : o["children"]) adapters.push_back(c.get<unsigned long long>());
  }
  std::set<unsigned long long> Below(unsigned long long root) const {
    std::set<unsigned long long> seen;
    std::vector<unsigned long long> next{root};
    while (!next.empty()) {
      const unsigned long long id = next.back();
      next.pop_back();
      if (!seen.insert(id).second || !byId.count(id)) continue;
      for (const json& c : byId.at(id)["children"]) next.push_back(c.get<unsigned long long>());
    }
    return seen;
  }
  // The adapter holding a logical drive of the name; 0 when none does.
  unsigned long long AdapterOf(const std::string& drive) const {
    for (unsigned long long a : adapters)
      for (unsigned long long id : Below(a))
        if (byId.count(id) && byId.at(id)["kind"] == kLogicalDrive && byId.at(id)["name"] == drive) return a;
    return 0;
  }
  unsigned long long Named(unsigned long long adapter, const std::string& name) const {
    for (unsigned long long id : Below(adapter))
      if (byId.count(id) && byId.at(id)["name"] == name) return id;
    return 0;
  }
  // Kind and name of an object: what it is known by across sessions.
  std::pair<int, std::string> Key(unsigned long long id) const {
    if (!byId.count(id)) return {0, ""};
    return {byId.at(id)["kind"].get<int>(), byId.at(id)["name"].get<std::string>()};
  }
  // Kind and name of every object below the adapter, the adapter too.
  std::multiset<std::pair<int, std::string>> Shape(unsigned long long adapter) const {
    std::multiset<std::pair<int, std::string>> shape;
    for (unsigned long long id : Below(adapter))
      if (byId.count(id)) shape.insert(Key(id));
    return shape;
  }
  // The number an adapter's name ends with, "(N)"; -1 without one.
  int Number(unsigned long long adapter) const {
    const std::string name = Key(adapter).second;
    const size_t open = name.rfind('(');
    if (open == std::string::npos || name.back() != ')') return -1;
    return std::atoi(name.c_str() + open + 1);
  }
};

// What an adapter shows: kind and name of each object, with its properties.
using Picture = std::map<std::pair<int, std::string>, json>;

inline Picture Snapshot(e2e::LiveHost& host, const Tree& tree, unsigned long long adapter) {
  Picture picture;
  for (unsigned long long id : tree.Below(adapter)) {
    if (!tree.byId.count(id)) continue;
    const json props = host.Ask("props " + std::to_string(id));
    picture[tree.Key(id)] = props.is_object() ? props["properties"] : json("no answer");
  }
  return picture;
}

inline std::string Differences(const Picture& want, const Picture& got) {
  std::string text;
  for (const auto& w : want) {
    const auto g = got.find(w.first);
    if (g == got.end())
      text += "missing " + w.first.second + "; ";
    else if (g->second != w.second)
      text += w.first.second + ": " + g->second.dump() + " instead of " + w.second.dump() + "; ";
  }
  for (const auto& g : got)
    if (!want.count(g.first)) text += "extra " + g.first.second + "; ";
  return text;
}

}  // namespace qt7two
