// An adapter's objects as the host reads them, named apart from their
// session's ids (kind and name, up to the adapter), so that a controller
// read late can be compared with one read without a fault.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "live_host.h"

namespace e2e::view {

using nlohmann::json;

// The objects of a topology by id, and the adapters in their order.
struct Tree {
  std::map<unsigned long long, json> objects;
  std::vector<unsigned long long> adapters;
  int adapterKind;

  Tree(const json& t, int adapterKind) : adapterKind(adapterKind) {
    if (!t.is_object() || !t.contains("objects")) return;
    for (const json& o : t["objects"]) {
      const unsigned long long id = o["id"];
      objects[id] = o;
      if (o["kind"] == adapterKind) adapters.push_back(id);
    }
  }
  // The object and everything below it.
  std::set<unsigned long long> Below(unsigned long long root) const {
    std::set<unsigned long long> out;
    std::vector<unsigned long long> todo{root};
    while (!todo.empty()) {
      const unsigned long long id = todo.back();
      todo.pop_back();
      auto it = objects.find(id);
      if (it == objects.end() || !out.insert(id).second) continue;
      for (const json& c : it->second["children"]) todo.push_back(c.get<unsigned long long>());
    }
    return out;
  }
  // What names an object apart from its session's id: its kind and name,
  // and its parents', up to the adapter.
  std::string Key(unsigned long long id) const {
    std::string key;
    for (int depth = 0; depth < 8; ++depth) {
      auto it = objects.find(id);
      if (it == objects.end()) break;
      key = std::to_string(it->second["kind"].get<int>()) + ":" + it->second["name"].get<std::string>() +
            (key.empty() ? "" : "/" + key);
      if (it->second["kind"] == adapterKind || it->second["parents"].empty()) break;
      id = it->second["parents"][0];
    }
    return key;
  }
  unsigned long long Named(unsigned long long root, int kind, const std::string& name) const {
    for (unsigned long long id : Below(root)) {
      const json& o = objects.at(id);
      if (o["kind"] == kind && o["name"] == name) return id;
    }
    return 0;
  }
};

// An adapter's subtree as it reads: each object's key, its children's keys
// and its properties, with every object id replaced by that object's key.
using View = std::map<std::string, std::string>;

inline std::string Normal(const Tree& tree, json value) {
  auto swap = [&](json& v) {
    if (v.is_number_unsigned() && tree.objects.count(v.get<unsigned long long>()))
      v = tree.Key(v.get<unsigned long long>());
  };
  if (value.is_array())
    for (json& v : value) swap(v);
  swap(value);
  return value.dump();
}

// Reads every object below root; false when a read failed.
inline bool Read(e2e::LiveHost& host, const Tree& tree, unsigned long long root, View& view) {
  view.clear();
  for (unsigned long long id : tree.Below(root)) {
    const json& o = tree.objects.at(id);
    std::set<std::string> children;
    for (const json& c : o["children"]) children.insert(tree.Key(c.get<unsigned long long>()));
    std::string text = "children";
    for (const std::string& c : children) text += " " + c;
    const json props = host.Ask("props " + std::to_string(id));
    if (!props.is_object() || props["result"]["code"] != 0) return false;
    for (json p : props["properties"]) {
      const json value = p["value"];
      p.erase("value");
      text += "\n" + p.dump() + " = " + Normal(tree, value);
    }
    view[tree.Key(id)] = text;
  }
  return true;
}

// How one view differs from the other; empty when they are the same.
inline std::string Difference(const View& got, const View& expected) {
  for (const auto& [key, text] : expected) {
    auto it = got.find(key);
    if (it == got.end()) return key + " is missing";
    if (it->second != text) return key + " reads\n" + it->second + "\nnot\n" + text;
  }
  for (const auto& [key, text] : got)
    if (!expected.count(key)) return key + " is new";
  return "";
}

}  // namespace e2e::view
