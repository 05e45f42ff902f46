// Fixture format of the scripted legacy plug-in (JSON). Every part is
// optional; numbers are legacy values.
//
// {
//   "provider": {"major": 1, "minor": 0, "build": 7, "adapters": 1,
//                "version": "fake driver 1.0", "vendor": "Fake Vendor"},
//   "adapters": [ OBJECT + {"adapter": 0, "events": [EVENT...], "pollCount": n} ],
//   "channels": [ OBJECT + {"adapter": 0, "channel": 0} ],
//   "physicalDrives": [ OBJECT + {"adapter": 0, "channel": 0, "target": 1} ],
//   "logicalDrives": [ OBJECT + {"adapter": 0, "logicalDrive": 0,
//                                "configuration": CONFIGURATION} ],
//   "results": {"AdapterGetParameters": 8, ...}   forced result per slot name
//   "faults": [{"adapter": 1, "channel": -1, "target": -1, "logicalDrive": -1,
//               "slots": ["AdapterGetProperties", ...], "result": 1, "after": 0,
//               "times": -1}]   reads that fail (see CFault)
// }
// OBJECT:   {"params": [words...], "properties": [PROPERTY...],
//            "operations": [OPERATION...], "advanced": {"<operation id>": [PROPERTY...]},
//            "checks": {"<operation id>": result}, "executeResults": {"<operation id>": result}}
// PROPERTY: {"id": 1001, "subId": -1, "settable": false, "confirmation": 1, "display": 3,
//            "units": 2248, "type": "string"|"choice"|"bool"|"long"|"range"|"multi"|"none"|<number>,
//            "value": ..., "choices": [...] (choice), "min": n, "max": n (range)}
//           "none" or a number leaves the record without a value (type as given).
// OPERATION: {"id": 5000, "type": 2, "parameters": 0, "access": 1, "job": 1,
//             "confirmation": 12, "group": 1, "word11": 1, "action": 1}
// EVENT:    {"id": 10300, "severity": 1, "source": -1, "time": 0, "adapter": 0,
//            "channel": -1, "device": -1, "lun": -1, "logicalDrive": -1, "index": -1,
//            "form": 2, "text": "..."}   (text cut to 200 bytes)
// CONFIGURATION: {"maxDrives": 2, "containerCount": n, "valid": 1,
//            "containers": [{"maxDrives": 2, "driveCount": n, "drives": [DRIVE...]}],
//            "globalSpares": [DRIVE...], "dedicatedSpares": [DRIVE...]}
//           counts default to the list lengths.
// DRIVE:    {"adapter": 0, "channel": 0, "device": 1, "lun": 0, "start": 0, "blocks": 1000}
// Numbers must fit their fields (32 bits signed, "start", "blocks" and "time"
// 64 bits unsigned, a long's value 64 bits signed); keys naming an operation
// id are whole decimal numbers.
#include <string.h>

#include <climits>

#include <nlohmann/json.hpp>

#include "FakeLegacy.h"

namespace FAKELEGACY {

using nlohmann::json;

namespace {

// Turns the JSON text of a fixture into a CFixture, refusing input it cannot represent instead of
// bending it to fit. ParseFixture walks the root object and hands each part to a small converter,
// which calls others for the nested parts, so Object builds its properties, operations and
// configuration from the same helpers. A converter that meets a wrong type or range throws
// FixtureError with the message for the user. The type does not derive from std::exception, so
// ParseFixture catches it by name and puts the text into its error argument. The converters share
// no changing state and need no order beyond that of the nesting.
struct FixtureError {
  std::string m_Text;
};

// A number outside the field's range is refused: cut to the field it would
// script some other value than the one written.
int IntValue(const json& v, const std::string& what) {
  // A number written with a fraction or exponent, even 1.0, is a float to the parser and is
  // refused here.
  if (!v.is_number_integer()) throw FixtureError{what + " must be an integer"};
  // The parser keeps non-negative integers as unsigned, so these are compared unsigned: read as
  // signed, 18446744073709551615 would become -1 and pass. 4294967295 is refused here too, where a
  // plain cut to 32 bits would also give -1.
  if (v.is_number_unsigned() ? v.get<unsigned long long>() > INT_MAX
                             : v.get<long long>() < INT_MIN || v.get<long long>() > INT_MAX)
    throw FixtureError{what + " does not fit 32 bits"};
  return v.get<int>();
}

// The fallback stands in for a missing key only; a key present with null is an error. true and
// false count as 1 and 0, which lets flags such as "settable" be written either way. When j is not
// an object, contains() is false and the fallback comes back, so callers that need an object check
// that themselves.
int Int(const json& j, const char* key, int fallback) {
  if (!j.contains(key)) return fallback;
  const json& v = j.at(key);
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  return IntValue(v, std::string("\"") + key + "\"");
}

// Unlike Int, this takes no booleans, and a missing key gives 0.
unsigned long long U64(const json& j, const char* key) {
  if (!j.contains(key)) return 0;
  const json& v = j.at(key);
  if (!v.is_number_integer()) throw FixtureError{std::string("\"") + key + "\" must be an integer"};
  // Without this test the conversion below would wrap, making -1 the largest 64-bit value.
  if (!v.is_number_unsigned() && v.get<long long>() < 0)
    throw FixtureError{std::string("\"") + key + "\" must not be negative"};
  return v.get<unsigned long long>();
}

// An object key that names a number ("5000"): all of it, in range.
int KeyNumber(const std::string& key, const std::string& what) {
  // stoi stops at the first character it cannot use and reports how far it got. For "12x" used is
  // 2 while the key has 3 characters, so the comparison below refuses it.
  size_t used = 0;
  int n = 0;
  try {
    n = std::stoi(key, &used);
  } catch (const std::exception&) {
    // Text without a number and a number too large for int both throw; zero sends both to the one
    // error below.
    used = 0;
  }
  if (used == 0 || used != key.size()) throw FixtureError{what + " key \"" + key + "\" is not a number"};
  return n;
}

// A missing key gives an empty text; any value that is not a string, null included, is an error.
std::string Text(const json& j, const char* key) {
  if (!j.contains(key)) return std::string();
  const json& v = j.at(key);
  if (!v.is_string()) throw FixtureError{std::string("\"") + key + "\" must be a text"};
  return v.get<std::string>();
}

// Fills a fixed-size record field. The memset leaves zeros behind a short text; with terminate
// set, the last byte is kept back, so the field always ends in a zero. For a field of 8 bytes and
// the text "abcdefgh", terminate copies 7 characters, otherwise all 8 go in and no zero follows.
// The cut counts bytes, not characters, and size must be at least 1.
void CopyText(char* dst, size_t size, const std::string& text, bool terminate) {
  memset(dst, 0, size);
  const size_t room = terminate ? size - 1 : size;
  memcpy(dst, text.data(), text.size() < room ? text.size() : room);
}

// Elements must be real integers: the booleans that Int accepts are refused in a list. An empty
// list is valid.
std::vector<int> IntList(const json& v, const char* what) {
  if (!v.is_array()) throw FixtureError{std::string(what) + " must be a list"};
  std::vector<int> out;
  for (const json& x : v) {
    if (!x.is_number_integer()) throw FixtureError{std::string(what) + " must hold integers"};
    out.push_back(IntValue(x, what));
  }
  return out;
}

// The common fields are set first, then "type" picks the one Create call that gives the record its
// value. Keys that do not belong to the chosen type are not looked at, so a "min" on a bool has no
// effect.
QUORPLUGIN::CPropertyInfo Property(const json& j) {
  if (!j.is_object()) throw FixtureError{"a property must be an object"};
  QUORPLUGIN::CPropertyInfo p(Int(j, "id", 0), Int(j, "subId", -1), Int(j, "settable", 0) != 0);
  p.SetConfirmation(Int(j, "confirmation", 1));
  p.SetDisplay(Int(j, "display", 3));
  p.SetUnits(Int(j, "units", 2248));
  const json type = j.contains("type") ? j.at("type") : json("none");
  // A numeric type is set as it stands and returns before any value is read, so a test can script
  // a type that has no name here.
  if (type.is_number_integer()) {
    p.SetType(IntValue(type, "\"type\""));
    return p;
  }
  if (!type.is_string()) throw FixtureError{"\"type\" must be a name or a number"};
  const std::string t = type.get<std::string>();
  // A missing "value" becomes a JSON null, which the branches below can treat the same as a
  // written null.
  const json value = j.contains("value") ? j.at("value") : json();
  if (t == "string") {
    // A value that is missing or not a text gives an empty string. The local copy is not const
    // because &s[0] has to yield a writable char pointer; for an empty string it points at the
    // terminating zero.
    std::string s = value.is_string() ? value.get<std::string>() : std::string();
    p.CreateString(&s[0]);
  } else if (t == "choice") {
    // The count passed on is the length of the list, so without "choices" the call gets a count of
    // 0.
    std::vector<int> choices = j.contains("choices") ? IntList(j.at("choices"), "\"choices\"") : std::vector<int>();
    p.CreateChoice(Int(j, "value", 0), choices.data(), static_cast<int>(choices.size()));
  } else if (t == "bool") {
    p.CreateBoolean(Int(j, "value", 0) != 0);
  } else if (t == "long") {
    if (!value.is_null() && !value.is_number_integer()) throw FixtureError{"\"value\" of a long must be an integer"};
    // Only the unsigned form can exceed the signed range: 9223372036854775807 passes and
    // 9223372036854775808 is refused. Integers beyond 64 bits are parsed as floats and fail the
    // integer test above.
    if (value.is_number_unsigned() && value.get<unsigned long long>() > LLONG_MAX)
      throw FixtureError{"\"value\" of a long does not fit 64 bits"};
    p.CreateLong(value.is_null() ? 0 : value.get<long long>());
  } else if (t == "range") {
    p.CreateRange(Int(j, "value", 0), Int(j, "min", 0), Int(j, "max", 0));
  } else if (t == "multi") {
    // A missing or null value gives a multi-value with no entries, while a single number outside a
    // list is an error.
    std::vector<int> values = value.is_null() ? std::vector<int>() : IntList(value, "\"value\" of a multi-value");
    p.CreateMultiValue(values.data(), static_cast<int>(values.size()));
  } else if (t != "none") {
    // Only "none" reaches the end without a Create call; a misspelled name stops the load instead
    // of leaving a property without a value.
    throw FixtureError{"unknown property type \"" + t + "\""};
  }
  return p;
}

std::vector<QUORPLUGIN::CPropertyInfo> Properties(const json& v) {
  if (!v.is_array()) throw FixtureError{"a property list must be a list"};
  std::vector<QUORPLUGIN::CPropertyInfo> out;
  for (const json& p : v) out.push_back(Property(p));
  return out;
}

// Each fallback is the value the fresh record already holds, so a key left out keeps the record's
// own default and not a default repeated here.
QUORPLUGIN::COperationInfo Operation(const json& j) {
  if (!j.is_object()) throw FixtureError{"an operation must be an object"};
  QUORPLUGIN::COperationInfo o;
  o.OperationID = Int(j, "id", o.OperationID);
  o.Type = Int(j, "type", o.Type);
  o.ParameterCount = Int(j, "parameters", o.ParameterCount);
  o.AccessType = Int(j, "access", o.AccessType);
  o.JobType = Int(j, "job", o.JobType);
  o.ConfirmationType = Int(j, "confirmation", o.ConfirmationType);
  o.OperationGroup = Int(j, "group", o.OperationGroup);
  o.Word11 = Int(j, "word11", o.Word11);
  o.ActionType = Int(j, "action", o.ActionType);
  return o;
}

QUORPLUGIN::CEventInfo Event(const json& j) {
  if (!j.is_object()) throw FixtureError{"an event must be an object"};
  QUORPLUGIN::CEventInfo e;
  e.EventID = Int(j, "id", e.EventID);
  e.Severity = Int(j, "severity", e.Severity);
  e.SourceCode = Int(j, "source", e.SourceCode);
  // The time is the exception among the numbers: left out, it becomes 0 whatever the record
  // started with.
  e.Time = U64(j, "time");
  e.AdapterID = Int(j, "adapter", e.AdapterID);
  e.ChannelID = Int(j, "channel", e.ChannelID);
  e.DeviceID = Int(j, "device", e.DeviceID);
  e.LUN = Int(j, "lun", e.LUN);
  e.LogicalDriveID = Int(j, "logicalDrive", e.LogicalDriveID);
  e.ObjectIndex = Int(j, "index", e.ObjectIndex);
  e.LocationForm = Int(j, "form", e.LocationForm);
  // No byte is kept back for a terminator, so a text that fills the field has no zero after it and
  // must be read by size.
  CopyText(e.Text, sizeof(e.Text), Text(j, "text"), false);
  return e;
}

QUORPLUGIN::CPhysicalDriveInfo Drive(const json& j) {
  if (!j.is_object()) throw FixtureError{"a drive must be an object"};
  QUORPLUGIN::CPhysicalDriveInfo d;
  d.AdapterID = Int(j, "adapter", 0);
  d.ChannelID = Int(j, "channel", 0);
  d.DeviceID = Int(j, "device", 0);
  d.LUN = Int(j, "lun", 0);
  d.StartBlock = U64(j, "start");
  d.BlockCount = U64(j, "blocks");
  return d;
}

// A missing key is an empty list, not an error, so spares and drives can be left out.
VCWrap::TVector<QUORPLUGIN::CPhysicalDriveInfo> Drives(const json& j, const char* key) {
  VCWrap::TVector<QUORPLUGIN::CPhysicalDriveInfo> out;
  if (!j.contains(key)) return out;
  if (!j.at(key).is_array()) throw FixtureError{std::string("\"") + key + "\" must be a list"};
  for (const json& d : j.at(key)) out.push_back(Drive(d));
  return out;
}

QUORPLUGIN::CLogicalDriveInfo Configuration(const json& j) {
  if (!j.is_object()) throw FixtureError{"a configuration must be an object"};
  QUORPLUGIN::CLogicalDriveInfo c;
  if (j.contains("containers")) {
    if (!j.at("containers").is_array()) throw FixtureError{"\"containers\" must be a list"};
    for (const json& cj : j.at("containers")) {
      QUORPLUGIN::CContainerInfo ci;
      ci.Drives = Drives(cj, "drives");
      // The drives are read first because both counts fall back to their number. A written count
      // is taken without comparing it to the list: two drives with "driveCount": 5 give a count of
      // 5, so a fixture can script records whose counts and lists disagree.
      ci.MaxDrives = Int(cj, "maxDrives", static_cast<int>(ci.Drives.size()));
      ci.DriveCount = Int(cj, "driveCount", static_cast<int>(ci.Drives.size()));
      c.Containers.push_back(ci);
    }
  }
  // Falls back to the first container's value, already settled above: containers with 3 and 2
  // drives and no "maxDrives" give 3. The empty() test guards the access to element 0.
  c.MaxDrives = Int(j, "maxDrives", c.Containers.empty() ? 0 : c.Containers[0].MaxDrives);
  c.ContainerCount = Int(j, "containerCount", static_cast<int>(c.Containers.size()));
  c.Valid = Int(j, "valid", 1);
  c.GlobalSpares = Drives(j, "globalSpares");
  c.DedicatedSpares = Drives(j, "dedicatedSpares");
  return c;
}

// Serves both "checks" and "executeResults"; what only names the part in error messages.
std::map<int, int> ResultMap(const json& v, const char* what) {
  if (!v.is_object()) throw FixtureError{std::string(what) + " must be an object"};
  std::map<int, int> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it.value().is_number_integer()) throw FixtureError{std::string(what) + " must map to integers"};
    out[KeyNumber(it.key(), what)] = IntValue(it.value(), what);
  }
  return out;
}

// Reads the parts common to all kinds of object. The address keys are left to ParseFixture, since
// they form the map key, and unknown keys are ignored.
CObjectScript Object(const json& j) {
  if (!j.is_object()) throw FixtureError{"an object entry must be an object"};
  CObjectScript o;
  if (j.contains("params")) {
    std::vector<int> words = IntList(j.at("params"), "\"params\"");
    // Must come before the copy: m_Params has room for exactly 32 words. A shorter list leaves the
    // rest zero, so 3 words give m_ParamCount 3 and zeros from index 3 on.
    if (words.size() > 32) throw FixtureError{"\"params\" holds more than 32 words"};
    for (size_t i = 0; i < words.size(); ++i) o.m_Params[i] = words[i];
    o.m_ParamCount = static_cast<int>(words.size());
  }
  if (j.contains("properties")) o.m_Properties = Properties(j.at("properties"));
  if (j.contains("operations")) {
    if (!j.at("operations").is_array()) throw FixtureError{"\"operations\" must be a list"};
    for (const json& op : j.at("operations")) o.m_Operations.push_back(Operation(op));
  }
  if (j.contains("advanced")) {
    const json& adv = j.at("advanced");
    if (!adv.is_object()) throw FixtureError{"\"advanced\" must be an object"};
    for (auto it = adv.begin(); it != adv.end(); ++it)
      o.m_Advanced[KeyNumber(it.key(), "\"advanced\"")] = Properties(it.value());
  }
  if (j.contains("checks")) o.m_CheckResults = ResultMap(j.at("checks"), "\"checks\"");
  if (j.contains("executeResults")) o.m_ExecuteResults = ResultMap(j.at("executeResults"), "\"executeResults\"");
  if (j.contains("configuration")) o.m_Configuration = Configuration(j.at("configuration"));
  return o;
}

const json& List(const json& root, const char* key) {
  // Static because the function returns a reference: a local empty list would be gone before the
  // caller's loop runs over it.
  static const json empty = json::array();
  if (!root.contains(key)) return empty;
  if (!root.at(key).is_array()) throw FixtureError{std::string("\"") + key + "\" must be a list"};
  return root.at(key);
}

}  // namespace

bool ParseFixture(const std::string& text, CFixture& out, std::string& error) {
  try {
    const json root = json::parse(text);
    if (!root.is_object()) throw FixtureError{"the fixture must be an object"};
    // Everything is built in this local fixture and moved to out only at the end, so a throw at
    // any point leaves out as it was.
    CFixture f;
    if (root.contains("provider")) {
      const json& p = root.at("provider");
      f.m_Provider.MajorVersion = Int(p, "major", 0);
      f.m_Provider.MinorVersion = Int(p, "minor", 0);
      f.m_Provider.Build = Int(p, "build", 0);
      // Taken as written and not derived from the "adapters" list, so the reported count can
      // differ from the number of scripted adapters.
      f.m_Provider.AdapterCount = Int(p, "adapters", 0);
      CopyText(f.m_Provider.VersionText, sizeof(f.m_Provider.VersionText), Text(p, "version"), true);
      CopyText(f.m_Provider.VendorText, sizeof(f.m_Provider.VendorText), Text(p, "vendor"), true);
    }
    for (const json& a : List(root, "adapters")) {
      const int adapter = Int(a, "adapter", 0);
      f.m_Adapters[adapter] = Object(a);
      // Creates the queue even when no events are given, so each scripted adapter has one. If the
      // same adapter is listed twice, the later object replaces the earlier, but the events of
      // both collect in this queue and the last "pollCount" holds.
      CEventQueue& q = f.m_EventQueues[adapter];
      for (const json& e : List(a, "events")) q.m_Events.push_back(Event(e));
      q.m_PollCount = Int(a, "pollCount", -1);
    }
    // Address parts left out count as 0, and a second entry for the same address replaces the
    // first; the drives below work the same way.
    for (const json& c : List(root, "channels")) f.m_Channels[{Int(c, "adapter", 0), Int(c, "channel", 0)}] = Object(c);
    for (const json& d : List(root, "physicalDrives"))
      f.m_PhysicalDrives[std::make_tuple(Int(d, "adapter", 0), Int(d, "channel", 0), Int(d, "target", 0))] = Object(d);
    for (const json& l : List(root, "logicalDrives"))
      f.m_LogicalDrives[{Int(l, "adapter", 0), Int(l, "logicalDrive", 0)}] = Object(l);
    if (root.contains("results")) {
      const json& r = root.at("results");
      if (!r.is_object()) throw FixtureError{"\"results\" must be an object"};
      for (auto it = r.begin(); it != r.end(); ++it) {
        const int slot = SlotByName(it.key());
        // A misspelled slot name would otherwise silently force nothing, and the test would run
        // against normal answers.
        if (slot < 0) throw FixtureError{"unknown slot \"" + it.key() + "\" in \"results\""};
        f.m_ForcedResults[slot] = IntValue(it.value(), "\"results\"");
      }
    }
    for (const json& j : List(root, "faults")) {
      if (!j.is_object()) throw FixtureError{"a fault must be an object"};
      CFault fault;
      // A fault without "adapter" is stored for adapter 0, while the other address parts default
      // to -1.
      fault.m_Adapter = Int(j, "adapter", 0);
      fault.m_Channel = Int(j, "channel", -1);
      fault.m_Target = Int(j, "target", -1);
      fault.m_LogicalDrive = Int(j, "logicalDrive", -1);
      for (const json& name : List(j, "slots")) {
        // An entry that is not a text is mapped to -1 as well, so it ends in the same error as an
        // unknown name.
        const int slot = name.is_string() ? SlotByName(name.get<std::string>()) : -1;
        if (slot < 0) throw FixtureError{"unknown slot in \"faults\""};
        fault.m_Slots.push_back(slot);
      }
      fault.m_Result = Int(j, "result", QUORPLUGIN::PE_ERROR);
      fault.m_After = Int(j, "after", 0);
      fault.m_Times = Int(j, "times", -1);
      f.m_Faults.push_back(fault);
    }
    // Replaces the whole fixture, faults and event queues included; nothing of the previous one is
    // merged in. CScripts drops its index on a move, so the next Lookup rebuilds it for the new
    // map.
    out = std::move(f);
    return true;
  } catch (const FixtureError& e) {
    error = e.m_Text;
  } catch (const std::exception& e) {
    // The JSON library's own exceptions end here, above all syntax errors from json::parse, with
    // the library's text as the message.
    error = e.what();
  }
  return false;
}

}  // namespace FAKELEGACY
