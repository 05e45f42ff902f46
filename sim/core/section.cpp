// The scenario section reader every family shares, node-state names and the
// list of timed actions. Messages keep one form, "scenario: <key path>: <what>",
// so a scenario's author finds the key whatever reads it.
#include "internal.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

using nlohmann::json;

namespace sim {

namespace {
// One static object, because a Section keeps a pointer to its JSON and needs something lasting to
// point at when the key is absent.
const json& empty_object() {
  static const json e = json::object();
  return e;
}

[[noreturn]] void bad_at(const std::string& where, const std::string& what) {
  throw ScenarioError("scenario: " + where + ": " + what);
}

// Text in C notation, decimal or hex, with an optional leading '-' when
// negative values are allowed; whole text or nothing.
bool parse_text_number(const std::string& s, bool allow_negative, bool& negative, uint64_t& out) {
  negative = false;
  size_t i = 0;
  if (allow_negative && !s.empty() && s[0] == '-') {
    negative = true;
    i = 1;
  }
  // strtoull would itself accept blanks and a sign, so a digit is required here: " 5", "+5" and
  // "--5" are all refused.
  if (i >= s.size() || !(s[i] >= '0' && s[i] <= '9')) return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 reads the prefix: "0x1F" is 31 and "010" is octal 8. The sign is not applied; the
  // caller gets the magnitude and the flag.
  unsigned long long n = std::strtoull(s.c_str() + i, &end, 0);
  if (errno || !end || *end) return false;
  out = n;
  return true;
}
}  // namespace

// Section::node_state has the same four names in its own list, so a new state must be added in
// both places.
std::optional<NodeState> node_state_named(const std::string& name) {
  if (name == "present") return NodeState::Present;
  if (name == "missing") return NodeState::Missing;
  if (name == "wrong_major") return NodeState::WrongMajor;
  if (name == "regular_file") return NodeState::RegularFile;
  return std::nullopt;
}

// Only a pointer to the JSON is kept, so the document must outlive the Section. Null counts as an
// empty object; other types are refused.
Section::Section(const json& obj, std::string path) : obj_(&obj), path_(std::move(path)) {
  if (obj.is_null())
    obj_ = &empty_object();
  else if (!obj.is_object())
    bad_at(path_, "expected an object");
}

// Joins with a dot, "disk" and "size" giving "disk.size". An empty key names the section itself,
// which is how fail("") reports on the whole of it.
std::string Section::key_path(const std::string& key) const {
  if (key.empty()) return path_;
  return path_.empty() ? key : path_ + "." + key;
}

void Section::fail(const std::string& key, const std::string& what) const { bad_at(key_path(key), what); }

void Places::claim(const Section& item, const std::string& key, const std::string& place) {
  std::string where = item.path();
  // fail puts this prefix in front of the message, so it is cut from the stored path lest it
  // appear twice.
  const std::string prefix = "scenario: ";
  if (where.compare(0, prefix.size(), prefix) == 0) where.erase(0, prefix.size());
  // emplace leaves an existing entry alone, so the first claimant keeps the place and is the one
  // named in the error.
  auto [it, fresh] = taken_.emplace(place, where);
  if (!fresh) item.fail(key, place + " already holds " + it->second);
}

const Section& Section::keys(std::initializer_list<const char*> allowed) const {
  return keys(std::vector<std::string>(allowed.begin(), allowed.end()));
}

// Refuses keys outside the list, which catches misspelt ones that would otherwise silently leave a
// default in force. Returns the section so that calls can be chained.
const Section& Section::keys(const std::vector<std::string>& allowed) const {
  for (auto it = obj_->begin(); it != obj_->end(); ++it) {
    const std::string& k = it.key();
    if (!k.empty() && k[0] == '_') continue;  // comments
    if (std::find(allowed.begin(), allowed.end(), k) == allowed.end()) fail("", "unknown key '" + k + "'");
  }
  return *this;
}

bool Section::has(const std::string& key) const { return obj_->contains(key); }

// Null means the key is absent. A key whose value is JSON null gives a real pointer, so number or
// text refuses it rather than using the default.
const json* Section::get(const std::string& key) const {
  auto it = obj_->find(key);
  return it == obj_->end() ? nullptr : &*it;
}

uint64_t Section::number_at(const json& v, const std::string& where, uint64_t max) {
  uint64_t out = 0;
  // Must be tested before is_number_integer, which is true for unsigned values too; reading those
  // as int64_t would spoil the ones above its range.
  if (v.is_number_unsigned()) {
    out = v.get<uint64_t>();
  } else if (v.is_number_integer()) {
    if (v.get<int64_t>() < 0) bad_at(where, "must not be negative");
    out = uint64_t(v.get<int64_t>());
  } else if (v.is_string()) {
    bool neg = false;
    if (!parse_text_number(v.get<std::string>(), true, neg, out))
      bad_at(where, "expected a number, got '" + v.get<std::string>() + "'");
    // "-0" passes, since its magnitude is zero.
    if (neg && out) bad_at(where, "must not be negative");
  } else {
    bad_at(where, "expected a number");
  }
  if (out > max) bad_at(where, "out of range (at most " + std::to_string(max) + ")");
  return out;
}

// The default is returned as given, without being checked against max.
uint64_t Section::number(const std::string& key, uint64_t dflt, uint64_t max) const {
  const json* v = get(key);
  return v ? number_at(*v, key_path(key), max) : dflt;
}

// Works with a sign and a magnitude until the range is known, so that both ends of int64_t can be
// read from a number or from text.
int64_t Section::integer(const std::string& key, int64_t dflt, int64_t min, int64_t max) const {
  const json* v = get(key);
  if (!v) return dflt;
  const std::string where = key_path(key);
  int64_t out = 0;
  bool neg = false;
  uint64_t mag = 0;
  if (v->is_number_unsigned()) {
    mag = v->get<uint64_t>();
  } else if (v->is_number_integer()) {
    int64_t n = v->get<int64_t>();
    neg = n < 0;
    // Subtracting as unsigned gives the right magnitude even for INT64_MIN, whose negation would
    // overflow.
    mag = neg ? uint64_t(0) - uint64_t(n) : uint64_t(n);
  } else if (v->is_string()) {
    if (!parse_text_number(v->get<std::string>(), true, neg, mag))
      bad_at(where, "expected a number, got '" + v->get<std::string>() + "'");
  } else {
    bad_at(where, "expected a number");
  }
  // The negative side reaches one further, 2^63 against 2^63 - 1.
  if (mag > (neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX)))
    bad_at(where, "out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
  // With a magnitude of 5, 0 - 5 wraps to 2^64 - 5, which converts to -5.
  out = neg ? int64_t(0 - mag) : int64_t(mag);
  if (out < min || out > max)
    bad_at(where, "out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
  return out;
}

// Unlike number and integer, this takes no numbers written as text.
double Section::real(const std::string& key, double dflt) const {
  const json* v = get(key);
  if (!v) return dflt;
  if (!v->is_number()) fail(key, "expected a number");
  double d = v->get<double>();
  if (!std::isfinite(d)) fail(key, "expected a finite number");
  return d;
}

bool Section::flag(const std::string& key, bool dflt) const {
  const json* v = get(key);
  if (!v) return dflt;
  if (v->is_boolean()) return v->get<bool>();
  // The integers 0 and 1 also count as false and true; 2 or a string is refused.
  if (v->is_number_integer() && (v->get<int64_t>() == 0 || v->get<int64_t>() == 1)) return v->get<int64_t>() == 1;
  fail(key, "expected true or false");
}

std::string Section::text(const std::string& key, const std::string& dflt) const {
  const json* v = get(key);
  if (!v) return dflt;
  if (!v->is_string()) fail(key, "expected a string");
  return v->get<std::string>();
}

// Returns the position of the text in names, so the caller's meaning depends on their order. dflt
// comes back unchecked when the key is absent.
size_t Section::choice(const std::string& key, std::initializer_list<const char*> names, size_t dflt) const {
  const json* v = get(key);
  if (!v) return dflt;
  std::string t = text(key, "");
  size_t i = 0;
  std::string list;
  for (const char* n : names) {
    if (t == n) return i;
    // i++ both counts the position and leaves out the comma before the first name.
    list += (i++ ? ", \"" : "\"") + std::string(n) + "\"";
  }
  fail(key, "expected one of " + list + ", got '" + t + "'");
}

NodeState Section::node_state(const std::string& key, NodeState dflt) const {
  // The order must match the names given to choice below, as the position found there is the index
  // here.
  static const NodeState states[] = {NodeState::Present, NodeState::Missing, NodeState::WrongMajor,
                                     NodeState::RegularFile};
  if (!has(key)) return dflt;
  return states[choice(key, {"present", "missing", "wrong_major", "regular_file"}, 0)];
}

std::vector<uint64_t> Section::numbers(const std::string& key, uint64_t max, size_t max_count) const {
  std::vector<uint64_t> out;
  const json* v = get(key);
  if (!v) return out;
  if (!v->is_array()) fail(key, "expected a list");
  // Checked before any value is read. A bad value is then reported with its position, such as
  // "ports[2]".
  if (v->size() > max_count) fail(key, "at most " + std::to_string(max_count) + " values");
  for (size_t i = 0; i < v->size(); ++i)
    out.push_back(number_at((*v)[i], key_path(key) + "[" + std::to_string(i) + "]", max));
  return out;
}

// An absent key gives an empty section, whose readers return their defaults, so callers need not
// ask whether it is there.
Section Section::object(const std::string& key) const {
  const json* v = get(key);
  return Section(v ? *v : empty_object(), key_path(key));
}

std::vector<Section> Section::objects(const std::string& key) const {
  std::vector<Section> out;
  const json* v = get(key);
  if (!v) return out;
  if (!v->is_array()) fail(key, "expected a list");
  for (size_t i = 0; i < v->size(); ++i) out.emplace_back((*v)[i], key_path(key) + "[" + std::to_string(i) + "]");
  return out;
}

void load_actions(System& sys, const Section& sec, const std::string& key,
                  const std::vector<std::pair<std::string, ActionKind>>& kinds) {
  // Everything is read first: a bad action refuses the scenario before any is scheduled.
  std::vector<std::pair<int64_t, std::function<void()>>> read;
  for (const Section& a : sec.objects(key)) {
    if (!a.has("at_ms")) a.fail("", "missing 'at_ms'");
    if (!a.has("do")) a.fail("", "missing 'do'");
    int64_t at = a.integer("at_ms", 0, 0, INT64_MAX / 4);
    std::string what = a.text("do", "");
    const ActionKind* kind = nullptr;
    std::string names;
    for (auto& k : kinds) {
      // The loop runs on after a match because an error needs the complete list of names; if a
      // name occurs twice, the later entry is used.
      if (k.first == what) kind = &k.second;
      names += (names.empty() ? "\"" : ", \"") + k.first + "\"";
    }
    if (!kind) a.fail("do", "unknown action '" + what + "' (known: " + names + ")");
    // The kind's own keys plus the two common ones. They are checked before the kind reads the
    // action, so a misspelt key is reported first.
    std::vector<std::string> allowed = kind->keys;
    allowed.push_back("at_ms");
    allowed.push_back("do");
    a.keys(allowed);
    // read only builds the function to run; it is called when the time comes.
    read.emplace_back(at, kind->read(a));
  }
  for (auto& r : read) sys.schedule(r.first, std::move(r.second));
}

}  // namespace sim
