// Text and JSON forms of the host records.
#include "vzhost/Render.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

namespace vzhost {

using nlohmann::json;

// A report prints every id and number it shows: these append without a
// format string to parse each time.
namespace {

void AppendInt(std::string& s, long long v) {
  char buf[24];
  s.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

}  // namespace

std::string HexID(unsigned long long id) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s(18, '0');
  s[1] = 'x';
  for (size_t i = s.size(); i-- > 2; id >>= 4) s[i] = kDigits[id & 15];
  return s;
}

std::string ResultText(int code) {
  const char* name = PI::ErrorCodeName(code);
  return *name ? std::to_string(code) + " " + name : std::to_string(code);
}

std::string KindName(int kind) {
  switch (kind) {
    case PI::OBJ_PATA_PORT: return "PATA port";
    case PI::OBJ_PLUGIN: return "plugin";
    case PI::OBJ_ADAPTER_SCSI: return "SCSI adapter";
    case PI::OBJ_SCSI_CHANNEL: return "SCSI channel";
    case PI::OBJ_ADAPTER_PATA: return "PATA adapter";
    case PI::OBJ_ADAPTER_SATA: return "SATA adapter";
    case PI::OBJ_SATA_PORT: return "SATA port";
    case PI::OBJ_ADAPTER_SAS: return "SAS adapter";
    case PI::OBJ_SAS_PORT: return "SAS port";
    case PI::OBJ_LOGICAL_DRIVE: return "logical drive";
    case PI::OBJ_PHYSICAL_DISK: return "physical disk";
    case PI::OBJ_TAPE: return "tape";
    case PI::OBJ_ENCLOSURE: return "enclosure";
    case PI::OBJ_BATTERY: return "battery";
    case PI::OBJ_FAN: return "fan";
    case PI::OBJ_POWER_SUPPLY: return "power supply";
    case PI::OBJ_TEMPERATURE_SENSOR: return "temperature sensor";
    default: return "kind " + std::to_string(kind);
  }
}

namespace {

const char* FormName(int form) {
  switch (form) {
    case PI::PROPTYPE_STRING: return "string";
    case PI::PROPTYPE_CHOICE: return "choice";
    case PI::PROPTYPE_BOOL: return "bool";
    case PI::PROPTYPE_U64: return "u64";
    case PI::PROPTYPE_RANGE: return "range";
    case PI::PROPTYPE_INT_LIST: return "int-list";
    case PI::PROPTYPE_FLOAT: return "float";
    case PI::PROPTYPE_U64_LIST: return "u64-list";
    default: return "none";
  }
}

bool NeedsEscape(unsigned char c) { return c == '\\' || c == '"' || c < 0x20 || c == 0x7F; }

// Control bytes would garble a terminal: show them escaped.
std::string Printable(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && !NeedsEscape(static_cast<unsigned char>(s[i]))) ++i;
  if (i == s.size()) return s;
  static const char kDigits[] = "0123456789abcdef";
  std::string out(s, 0, i);
  for (; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

}  // namespace

std::string JsonText(const std::string& s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = s[i];
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
    if (ok && n == 2 && c < 0xC2) ok = false;
    if (ok) {
      out.append(s, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string JsonDump(const json& j, int indent) { return j.dump(indent, ' ', false, json::error_handler_t::replace); }

namespace {

void AppendJoined(std::string& s, const std::vector<int>& v) {
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ',';
    AppendInt(s, v[i]);
  }
}

std::string Join(const std::vector<int>& v) {
  std::string s;
  AppendJoined(s, v);
  return s;
}

std::string TimeText(unsigned long long ms) {
  const time_t t = time_t(ms / 1000);
  struct tm tmv;
  gmtime_r(&t, &tmv);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03dZ", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
                tmv.tm_hour, tmv.tm_min, tmv.tm_sec, int(ms % 1000));
  return buf;
}

// The value's text appended in place: a report prints one per property.
void AppendValue(std::string& s, const PI::CProperty& p) {
  switch (p.m_Form) {
    case PI::PROPTYPE_STRING:
      s += '"';
      s += Printable(p.m_Text);
      s += '"';
      break;
    case PI::PROPTYPE_CHOICE:
      AppendInt(s, p.m_Int);
      s += " of {";
      AppendJoined(s, p.m_Choices);
      s += '}';
      break;
    case PI::PROPTYPE_INT_LIST:
      s += '{';
      AppendJoined(s, p.m_Ints);
      s += "} of {";
      AppendJoined(s, p.m_Choices);
      s += '}';
      break;
    default: s += p.ValueText(); break;
  }
}

}  // namespace

std::string ValueText(const PI::CProperty& p) {
  std::string s;
  AppendValue(s, p);
  return s;
}

json ResultJson(int code) { return json{{"code", code}, {"name", PI::ErrorCodeName(code)}}; }

json PropertyJson(const PI::CProperty& p) {
  json j{{"id", p.m_ID},
         {"name_id", p.m_NameID},
         {"type", p.m_Type},
         {"form", FormName(p.m_Form)},
         {"settable", p.m_Settable},
         {"units", p.m_Units},
         {"help_id", p.m_HelpID},
         {"icon_id", p.m_IconID},
         {"supported_client", p.m_SupportedClient},
         {"confirmation", {p.m_ConfirmationType, p.m_ConfirmationID}},
         {"flag", p.m_Flag},
         {"size_limits", {p.m_LowerSize, p.m_UpperSize}}};
  switch (p.m_Form) {
    case PI::PROPTYPE_STRING: j["value"] = JsonText(p.m_Text); break;
    case PI::PROPTYPE_BOOL: j["value"] = p.m_Bool; break;
    case PI::PROPTYPE_U64: j["value"] = p.m_U64; break;
    case PI::PROPTYPE_FLOAT: j["value"] = p.m_Float; break;
    case PI::PROPTYPE_CHOICE:
      j["value"] = p.m_Int;
      j["choices"] = p.m_Choices;
      break;
    case PI::PROPTYPE_RANGE:
      j["value"] = p.m_Int;
      j["minimum"] = p.m_Minimum;
      j["maximum"] = p.m_Maximum;
      j["step"] = p.m_Step;
      break;
    case PI::PROPTYPE_INT_LIST:
      j["value"] = p.m_Ints;
      j["choices"] = p.m_Choices;
      break;
    case PI::PROPTYPE_U64_LIST: j["value"] = p.m_U64s; break;
    default: j["value"] = nullptr; break;
  }
  return j;
}

json EventJson(const PI::CEvent& e) {
  json texts = json::array();
  for (const std::string& t : e.m_Texts) texts.push_back(JsonText(t));
  return json{{"object", e.m_ObjectID},        {"object_hex", HexID(e.m_ObjectID)},
              {"event", e.m_EventID},          {"severity", e.m_Severity},
              {"time_ms", e.m_Time},           {"texts", texts},
              {"source", JsonText(e.m_Source)}};
}

json OperationJson(const PI::COperation& op) {
  json j{{"id", op.m_ID},       {"text_id", op.m_TextID},
         {"type", op.m_Type},   {"access", op.m_AccessType},
         {"job", op.m_JobType}, {"confirmation", {op.m_ConfirmationType, op.m_ConfirmationID}},
         {"extra", op.m_Extra}, {"action", op.m_ActionType},
         {"flag", op.m_Flag}};
  json props = json::array();
  for (const PI::CProperty& p : op.m_Properties) props.push_back(PropertyJson(p));
  j["properties"] = props;
  json drives = json::array();
  for (const PI::CLogicalDrive& d : op.m_LogicalDrives) {
    json containers = json::array();
    for (const PI::CContainer& c : d.m_Containers) {
      json members = json::array();
      for (const PI::CDrive& m : c.m_Drives)
        members.push_back({{"object", m.m_ObjectID}, {"start", m.m_StartBlock}, {"blocks", m.m_BlockCount}});
      containers.push_back(members);
    }
    json dprops = json::array();
    for (const PI::CProperty& p : d.m_Properties) dprops.push_back(PropertyJson(p));
    drives.push_back({{"level", d.m_Level},
                      {"stripe", d.m_StripeSize},
                      {"size", d.m_Size},
                      {"size_units", d.m_SizeUnits},
                      {"properties", dprops},
                      {"containers", containers},
                      {"global_spares", d.m_GlobalSpares},
                      {"dedicated_spares", d.m_DedicatedSpares}});
  }
  j["logical_drives"] = drives;
  json levels = json::array();
  for (const PI::CLevel& l : op.m_Levels) {
    json lprops = json::array();
    for (const PI::CProperty& p : l.m_Properties) lprops.push_back(PropertyJson(p));
    levels.push_back({{"level", l.m_Level},
                      {"default_stripe", l.m_DefaultStripeSize},
                      {"drives", {l.m_MinDrives, l.m_MaxDrives}},
                      {"spans", {l.m_MinSpans, l.m_MaxSpans}},
                      {"size", {l.m_MinSize, l.m_MaxSize}},
                      {"size_units", l.m_SizeUnits},
                      {"stripe_sizes", l.m_StripeSizes},
                      {"properties", lprops}});
  }
  j["levels"] = levels;
  json migrations = json::array();
  for (const PI::CMigration& m : op.m_Migrations) migrations.push_back({m.m_SourceLevel, m.m_TargetLevel});
  j["migrations"] = migrations;
  json events = json::array();
  for (const PI::CEvent& e : op.m_Events) events.push_back(EventJson(e));
  j["events"] = events;
  return j;
}

json ObjectJson(const PI::CObject& o, const std::string& name) {
  return json{{"id", o.m_ID},
              {"id_hex", HexID(o.m_ID)},
              {"kind", o.m_Type},
              {"kind_name", KindName(o.m_Type)},
              {"name", JsonText(name)},
              {"parents", o.m_Parents},
              {"children", o.m_Children},
              {"change_counter", o.m_ChangeCounter},
              {"busy", o.m_Busy}};
}

void AppendPropertyLine(const PI::CProperty& p, const std::string& indent, std::string& line) {
  line += indent;
  AppendInt(line, p.m_ID);
  line += ' ';
  const size_t form = line.size();
  line += FormName(p.m_Form);
  if (line.size() - form < 8) line.append(8 - (line.size() - form), ' ');
  line += ' ';
  AppendValue(line, p);
  if (p.m_Settable) line += "  settable";
  if (p.m_Units != PI::UNITS_NONE) {
    line += "  units ";
    AppendInt(line, p.m_Units);
  }
  if (p.m_HelpID != 1) {
    line += "  help ";
    AppendInt(line, p.m_HelpID);
  }
  if (p.m_IconID) {
    line += "  icon ";
    AppendInt(line, p.m_IconID);
  }
  if (p.m_SupportedClient != -1) {
    line += "  client ";
    AppendInt(line, p.m_SupportedClient);
  }
  line += '\n';
}

void PropertyLines(const PI::CProperty& p, const std::string& indent, std::vector<std::string>& out) {
  std::string line;
  line.reserve(indent.size() + 80 + (p.m_Form == PI::PROPTYPE_STRING ? p.m_Text.size() : 0));
  AppendPropertyLine(p, indent, line);
  line.pop_back();
  out.push_back(std::move(line));
}

void OperationLines(const PI::COperation& op, const std::string& indent, std::vector<std::string>& out) {
  char buf[160];
  std::string line = indent;
  AppendInt(line, op.m_ID);
  for (const auto& field : {std::make_pair("  type ", op.m_Type), std::make_pair("  access ", op.m_AccessType),
                            std::make_pair("  job ", op.m_JobType), std::make_pair("  confirm ", op.m_ConfirmationType),
                            std::make_pair("/", op.m_ConfirmationID), std::make_pair("  action ", op.m_ActionType)}) {
    line += field.first;
    AppendInt(line, field.second);
  }
  out.push_back(std::move(line));
  for (const PI::CProperty& p : op.m_Properties) PropertyLines(p, indent + "  parameter ", out);
  for (const PI::CLogicalDrive& d : op.m_LogicalDrives) {
    std::snprintf(buf, sizeof buf, "logical drive: level %d  stripe %d  size %llu  spans %d", d.m_Level, d.m_StripeSize,
                  d.m_Size, d.GetContainerCount());
    out.push_back(indent + "  " + buf);
    for (const PI::CContainer& c : d.m_Containers) {
      std::string members;
      for (const PI::CDrive& m : c.m_Drives) members += " " + HexID(m.m_ObjectID);
      out.push_back(indent + "    span:" + members);
    }
  }
  for (const PI::CLevel& l : op.m_Levels) {
    std::snprintf(buf, sizeof buf, "level %d  drives %d..%d  spans %d..%d  stripes {", l.m_Level, l.m_MinDrives,
                  l.m_MaxDrives, l.m_MinSpans, l.m_MaxSpans);
    out.push_back(indent + "  " + buf + Join(l.m_StripeSizes) + "}");
  }
  for (const PI::CMigration& m : op.m_Migrations)
    out.push_back(indent + "  migration " + std::to_string(m.m_SourceLevel) + " -> " + std::to_string(m.m_TargetLevel));
  for (const PI::CEvent& e : op.m_Events) out.push_back(indent + "  " + EventLine(e));
}

std::string EventLine(const PI::CEvent& e) {
  std::string line = "event " + std::to_string(e.m_EventID) + "  severity " + std::to_string(e.m_Severity) + "  " +
                     TimeText(e.m_Time) + "  object " + HexID(e.m_ObjectID) + "  source \"" + Printable(e.m_Source) +
                     "\"";
  for (int i = 0; i < PI::CEvent::TEXT_COUNT; ++i)
    if (!e.m_Texts[i].empty()) line += "  text" + std::to_string(i) + " \"" + Printable(e.m_Texts[i]) + "\"";
  return line;
}

void TreeLines(const std::vector<PI::CObject>& objects, const std::vector<std::string>& names,
               std::vector<std::string>& out) {
  std::unordered_map<unsigned long long, size_t> index(objects.size());
  for (size_t i = 0; i < objects.size(); ++i) index.emplace(objects[i].m_ID, i);
  std::unordered_set<unsigned long long> shown(objects.size());
  out.reserve(out.size() + objects.size());
  // Depth-first with an explicit stack: a forged deep or cyclic tree cannot
  // exhaust ours.
  auto walk = [&](size_t root) {
    std::vector<std::pair<size_t, int>> stack{{root, 0}};
    while (!stack.empty()) {
      auto [i, depth] = stack.back();
      stack.pop_back();
      const PI::CObject& o = objects[i];
      if (!shown.insert(o.m_ID).second) continue;
      std::string line;
      line.reserve(size_t(2 * depth) + 64 + (i < names.size() ? names[i].size() : 0));
      line.append(size_t(2 * depth), ' ');
      line += KindName(o.m_Type);
      if (i < names.size() && !names[i].empty()) {
        line += " \"";
        line += Printable(names[i]);
        line += '"';
      }
      line += "  [";
      line += HexID(o.m_ID);
      line += ", kind ";
      AppendInt(line, o.m_Type);
      line += ']';
      if (o.m_Busy) line += " busy";
      out.push_back(std::move(line));
      for (size_t c = o.m_Children.size(); c-- > 0;) {
        auto it = index.find(o.m_Children[c]);
        if (it != index.end() && !shown.count(it->first)) stack.push_back({it->second, depth + 1});
      }
    }
  };
  for (size_t i = 0; i < objects.size(); ++i) {
    bool hasParent = false;
    for (unsigned long long p : objects[i].m_Parents) hasParent = hasParent || index.count(p);
    if (!hasParent) walk(i);
  }
  for (size_t i = 0; i < objects.size(); ++i)
    if (!shown.count(objects[i].m_ID)) {
      out.push_back("(not linked to a root)");
      walk(i);
    }
}

}  // namespace vzhost
