// What the host reads of each TEVO adapter's subtree, for tests that compare
// one controller's answers across sessions.
#pragma once

#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "vzhost/PluginHost.h"
#include "vzhost/Render.h"

namespace tevotest {

// Per adapter, by its PCI bus ("bus 3"): the kinds, properties and operations
// of its subtree in tree order, object ids replaced by their place in the
// subtree. The adapter's number is the one the host gave it at command 2, by
// its place among the adapters command 1 found: it is shown as such. Empty
// when the topology cannot be read.
inline std::map<std::string, std::string> AdapterViews(vzhost::CPluginHost& host) {
  std::map<std::string, std::string> adapters;
  std::vector<PI::CObject> tree;
  if (host.GetTopology(tree) != 0) return adapters;
  std::map<unsigned long long, const PI::CObject*> byId;
  for (const PI::CObject& o : tree) byId[o.m_ID] = &o;
  for (const PI::CObject& a : tree) {
    if (a.GetParentCount() != 1 || !byId.count(a.GetParent(0)) || byId[a.GetParent(0)]->GetParentCount() != 0) continue;
    std::vector<std::pair<const PI::CObject*, int>> order, stack = {{&a, 0}};
    while (!stack.empty()) {
      auto top = stack.back();
      stack.pop_back();
      order.push_back(top);
      for (int i = top.first->GetChildCount() - 1; i >= 0; --i)
        if (byId.count(top.first->GetChild(i))) stack.push_back({byId[top.first->GetChild(i)], top.second + 1});
    }
    std::string text, bus;
    for (size_t i = 0; i < order.size(); ++i) {
      const PI::CObject& o = *order[i].first;
      text += std::string(size_t(order[i].second) * 2, ' ') + vzhost::KindName(o.m_Type) + "\n";
      std::vector<PI::CProperty> props;
      text += "  properties " + vzhost::ResultText(host.GetProperties(o.m_ID, props)) + "\n";
      for (const PI::CProperty& p : props) {
        std::string line;
        vzhost::AppendPropertyLine(p, "    ", line);
        const int id = int(p.GetID());
        if (i == 0 && id == 30007) line = std::regex_replace(line, std::regex("\\(\\d+\\)\""), "(host's number)\"");
        if (i == 0 && id == 30120) line = std::regex_replace(line, std::regex("u64( +)\\d+"), "u64$1host's number");
        text += line;
        if (i == 0 && id == 30037) bus = vzhost::ValueText(p);
      }
      std::vector<PI::COperation> ops;
      text += "  operations " + vzhost::ResultText(host.GetOperations(o.m_ID, ops)) + "\n";
      for (const PI::COperation& op : ops) vzhost::AppendOperationLines(op, "    ", text);
    }
    for (size_t i = 0; i < order.size(); ++i)
      for (const std::string id = vzhost::HexID(order[i].first->m_ID);;) {
        const size_t at = text.find(id);
        if (at == std::string::npos) break;
        text.replace(at, id.size(), "#" + std::to_string(i));
      }
    adapters["bus " + bus] = text;
  }
  return adapters;
}

}  // namespace tevotest
