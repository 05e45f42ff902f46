// Text and JSON forms of the host records.
#include "vzhost/Render.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

namespace vzhost {

using nlohmann::json;

namespace {

const char kHexDigits[] = "0123456789abcdef";

// Builds text in a buffer on the stack and hands it to the string in large
// pieces: a report is thousands of short words and numbers, and a string
// append each (a call, a capacity check) cost more than the words. Numbers
// go in without a format string to parse.
class CPieces {
 public:
  // Keeps a reference, so the string must outlive this object, and it lacks the latest pieces
  // until Flush or the destructor has run.
  explicit CPieces(std::string& text) : m_Text(text) {}
  ~CPieces() { Flush(); }
  // A copy would write the same waiting bytes to the string a second time.
  CPieces(const CPieces&) = delete;
  CPieces& operator=(const CPieces&) = delete;

  void Add(char c) {
    Room(1);
    m_Buf[m_Used++] = c;
  }
  void Add(const char* s, size_t n) {
    // With 500 of the 512 bytes used, a text of 20 does not fit the 12 left: the buffer is flushed
    // and the text starts it anew. A text of 600 goes straight to the string, after the flush so
    // that the order holds.
    if (n > sizeof m_Buf - m_Used) {
      Flush();
      if (n > sizeof m_Buf) {
        m_Text.append(s, n);
        return;
      }
    }
    std::memcpy(m_Buf + m_Used, s, n);
    m_Used += n;
  }
  // Words written in the code have their length known when compiled.
  template <size_t N>
  void Add(const char (&s)[N]) {
    // N counts the terminating zero: "kind " has N = 6 and adds 5 characters. A char array that is
    // only partly filled must therefore go through the pointer and length form, as AddTime does.
    Add(s, N - 1);
  }
  void AddText(const char* s) { Add(s, std::strlen(s)); }
  void Add(const std::string& s) { Add(s.data(), s.size()); }
  void Spaces(size_t n) {
    for (; n > 0; --n) Add(' ');
  }
  void Int(long long v) {
    // 20 characters hold the longest value of either kind, -9223372036854775808 or
    // 18446744073709551615, so to_chars cannot run out of room.
    Room(20);
    // to_chars returns the end of what it wrote; its distance from the start of the buffer is the
    // new fill.
    m_Used = size_t(std::to_chars(m_Buf + m_Used, std::end(m_Buf), v).ptr - m_Buf);
  }
  void U64(unsigned long long v) {
    Room(20);
    m_Used = size_t(std::to_chars(m_Buf + m_Used, std::end(m_Buf), v).ptr - m_Buf);
  }
  // " name" then the number: the fields of a line.
  template <size_t N>
  void Field(const char (&name)[N], long long v) {
    // The name brings its own spacing: Field("..", 9) adds "..9".
    Add(name);
    Int(v);
  }
  void Hex(unsigned long long id) {
    Room(18);
    char* out = m_Buf + m_Used;
    out[0] = '0';
    out[1] = 'x';
    // Fills from the last digit backwards, four bits at a time, down to position 2 behind the
    // "0x". The width is fixed: 31 becomes 0x000000000000001f.
    for (size_t i = 18; i-- > 2; id >>= 4) out[i] = kHexDigits[id & 15];
    m_Used += 18;
  }
  template <class T>
  void Joined(const std::vector<T>& v) {
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) Add(',');
      // Unsigned elements take the other path because a value above the signed maximum would come
      // out negative.
      if constexpr (std::is_signed<T>::value)
        Int(v[i]);
      else
        U64(v[i]);
    }
  }
  // Control bytes would garble a terminal: they are shown escaped, in
  // quotes; most texts need no escape at all and go in whole.
  void Quoted(const std::string& s) {
    Add('"');
    // Bytes from `done` up to `i` are plain and not yet written. For a"b the quote at 1 writes a,
    // then the escaped quote, and sets `done` to 2; b follows after the loop.
    size_t done = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      // As a plain char, bytes from 0x80 up could be negative and would be escaped; unsigned, they
      // pass through and UTF-8 text stays readable.
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c != '\\' && c != '"' && c >= 0x20 && c != 0x7F) continue;
      Add(s.data() + done, i - done);
      done = i + 1;
      if (c == '\\' || c == '"') {
        const char escaped[2] = {'\\', char(c)};
        Add(escaped, 2);
      } else {
        // A line feed becomes \x0a. This keeps a record on one line, which SplitLines relies on.
        const char hex[4] = {'\\', 'x', kHexDigits[c >> 4], kHexDigits[c & 15]};
        Add(hex, 4);
      }
    }
    Add(s.data() + done, s.size() - done);
    Add('"');
  }
  void Flush() {
    m_Text.append(m_Buf, m_Used);
    m_Used = 0;
  }

 private:
  // Makes room for n bytes written directly into the buffer; n must not exceed its size.
  void Room(size_t n) {
    if (sizeof m_Buf - m_Used < n) Flush();
  }

  std::string& m_Text;
  size_t m_Used = 0;
  // Left uninitialised: only the first m_Used bytes have a meaning.
  char m_Buf[512];
};

// Null means an unknown kind. AddKind and KindName then both fall back to "kind " and the number,
// so the two must stay alike.
const char* KindText(int kind) {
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
    default: return nullptr;
  }
}

void AddKind(CPieces& out, int kind) {
  if (const char* name = KindText(kind)) {
    out.AddText(name);
  } else {
    out.Add("kind ");
    out.Int(kind);
  }
}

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

// Form names padded to one width, so that the values line up.
const char* PaddedFormName(int form) {
  // Each text must be exactly 8 characters long, because AddPropertyLine copies 8 bytes without
  // measuring. A new form needs its name here and in FormName.
  switch (form) {
    case PI::PROPTYPE_STRING: return "string  ";
    case PI::PROPTYPE_CHOICE: return "choice  ";
    case PI::PROPTYPE_BOOL: return "bool    ";
    case PI::PROPTYPE_U64: return "u64     ";
    case PI::PROPTYPE_RANGE: return "range   ";
    case PI::PROPTYPE_INT_LIST: return "int-list";
    case PI::PROPTYPE_FLOAT: return "float   ";
    case PI::PROPTYPE_U64_LIST: return "u64-list";
    default: return "none    ";
  }
}

void AddTime(CPieces& out, unsigned long long ms) {
  // Seconds and milliseconds are split here: 1500 gives 1970-01-01 00:00:01.500Z, in UTC.
  const time_t t = time_t(ms / 1000);
  struct tm tmv {};  // stays zero for a time gmtime cannot break down
  gmtime_r(&t, &tmv);
  char buf[80];
  const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03dZ", tmv.tm_year + 1900,
                              tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, int(ms % 1000));
  // snprintf returns the length it wanted, which can exceed the buffer, or a negative value on
  // error. The clamp keeps the copy between 0 and 79 characters.
  out.Add(buf, size_t(std::clamp(n, 0, int(sizeof buf) - 1)));
}

// The forms a report is made of are written here; the rest as the record
// library writes them.
void AddValue(CPieces& out, const PI::CProperty& p) {
  switch (p.m_Form) {
    case PI::PROPTYPE_STRING: out.Quoted(p.m_Text); break;
    case PI::PROPTYPE_BOOL:
      // Two calls keep the compile-time lengths; a conditional expression over literals of
      // different size would decay to a pointer.
      if (p.m_Bool)
        out.Add("true");
      else
        out.Add("false");
      break;
    case PI::PROPTYPE_U64: out.U64(p.m_U64); break;
    // The current value and then what it may be: 2 of {1,2,4}.
    case PI::PROPTYPE_CHOICE:
      out.Int(p.m_Int);
      out.Add(" of {");
      out.Joined(p.m_Choices);
      out.Add('}');
      break;
    // Value, limits and step: 64 [16..128/16]. The step is unsigned and so goes through U64.
    case PI::PROPTYPE_RANGE:
      out.Int(p.m_Int);
      out.Field(" [", p.m_Minimum);
      out.Field("..", p.m_Maximum);
      out.Add('/');
      out.U64(p.m_Step);
      out.Add(']');
      break;
    case PI::PROPTYPE_INT_LIST:
      out.Add('{');
      out.Joined(p.m_Ints);
      out.Add("} of {");
      out.Joined(p.m_Choices);
      out.Add('}');
      break;
    case PI::PROPTYPE_U64_LIST:
      out.Add('{');
      out.Joined(p.m_U64s);
      out.Add('}');
      break;
    default: out.Add(p.ValueText()); break;
  }
}

void AddPropertyLine(CPieces& out, const PI::CProperty& p, const std::string& indent) {
  out.Add(indent);
  out.Int(p.m_ID);
  out.Add(' ');
  // 8 is the fixed width of the padded names, so values start in the same column when indent and
  // id are equally wide: "12 bool     true".
  out.Add(PaddedFormName(p.m_Form), 8);
  out.Add(' ');
  AddValue(out, p);
  if (p.m_Settable) out.Add("  settable");
  // The fields from here on are written only when they differ from their usual value, so a missing
  // one can be read as UNITS_NONE, help 1, icon 0 or client -1.
  if (p.m_Units != PI::UNITS_NONE) out.Field("  units ", p.m_Units);
  if (p.m_HelpID != 1) out.Field("  help ", p.m_HelpID);
  if (p.m_IconID) out.Field("  icon ", p.m_IconID);
  if (p.m_SupportedClient != -1) out.Field("  client ", p.m_SupportedClient);
  out.Add('\n');
}

void AddEventLine(CPieces& out, const PI::CEvent& e, const std::string& indent) {
  out.Add(indent);
  out.Field("event ", e.m_EventID);
  out.Field("  severity ", e.m_Severity);
  out.Add("  ");
  AddTime(out, e.m_Time);
  out.Add("  object ");
  out.Hex(e.m_ObjectID);
  out.Add("  source ");
  out.Quoted(e.m_Source);
  // Empty texts are skipped but keep their number: with only the first and third filled, the line
  // shows text0 and text2.
  for (int i = 0; i < PI::CEvent::TEXT_COUNT; ++i)
    if (!e.m_Texts[i].empty()) {
      out.Field("  text", i);
      out.Add(' ');
      out.Quoted(e.m_Texts[i]);
    }
  out.Add('\n');
}

// The vector forms are the text forms cut at their line ends (no line holds
// one of its own: texts are escaped).
void SplitLines(const std::string& text, std::vector<std::string>& out) {
  for (size_t at = 0; at < text.size();) {
    // Without a further line end, find returns npos and the minimum turns that into the end of the
    // text, so an unterminated last line is kept. "a\nb\n" gives a and b, with no empty line after
    // them.
    const size_t end = std::min(text.find('\n', at), text.size());
    out.emplace_back(text, at, end - at);
    at = end + 1;
  }
}

}  // namespace

// The temporary ends with the statement, and its destructor puts the digits into `text`.
void AppendHexID(std::string& text, unsigned long long id) { CPieces(text).Hex(id); }

std::string HexID(unsigned long long id) {
  std::string s;
  AppendHexID(s, id);
  return s;
}

std::string ResultText(int code) {
  std::string s;
  AppendResultText(s, code);
  return s;
}

void AppendResultText(std::string& text, int code) {
  CPieces out(text);
  out.Int(code);
  const char* name = PI::ErrorCodeName(code);
  // A code with an empty name is shown as the number alone.
  if (*name) {
    out.Add(' ');
    out.AddText(name);
  }
}

std::string KindName(int kind) {
  const char* name = KindText(kind);
  return name ? name : "kind " + std::to_string(kind);
}

std::string ValueText(const PI::CProperty& p) {
  std::string s;
  CPieces out(s);
  AddValue(out, p);
  // `out` is destroyed only after the return value has been made from `s`, so the waiting pieces
  // must be moved over before the return.
  out.Flush();
  return s;
}

void AppendPropertyLine(const PI::CProperty& p, const std::string& indent, std::string& text) {
  CPieces out(text);
  AddPropertyLine(out, p, indent);
}

void PropertyLines(const PI::CProperty& p, const std::string& indent, std::vector<std::string>& out) {
  std::string line;
  AppendPropertyLine(p, indent, line);
  // AddPropertyLine ends each line with a line end, so there is one to drop and the string is not
  // empty.
  line.pop_back();
  out.push_back(std::move(line));
}

// Appends one line for the operation itself, then the lines of each list it carries; an empty list
// leaves no trace. Each line, the last included, ends with a line end.
void AppendOperationLines(const PI::COperation& op, const std::string& indent, std::string& text) {
  CPieces out(text);
  out.Add(indent);
  out.Int(op.m_ID);
  out.Field("  type ", op.m_Type);
  out.Field("  access ", op.m_AccessType);
  out.Field("  job ", op.m_JobType);
  out.Field("  confirm ", op.m_ConfirmationType);
  out.Field("/", op.m_ConfirmationID);
  out.Field("  action ", op.m_ActionType);
  out.Add('\n');
  if (!op.m_Properties.empty()) {
    // Built once for the whole list, and only if there are parameters to show.
    const std::string parameter = indent + "  parameter ";
    for (const PI::CProperty& p : op.m_Properties) AddPropertyLine(out, p, parameter);
  }
  for (const PI::CLogicalDrive& d : op.m_LogicalDrives) {
    out.Add(indent);
    out.Field("  logical drive: level ", d.m_Level);
    out.Field("  stripe ", d.m_StripeSize);
    out.Add("  size ");
    out.U64(d.m_Size);
    out.Field("  spans ", d.GetContainerCount());
    out.Add('\n');
    // One line per container, with the object ids of its drives in hex, so they can be matched
    // with the ids in the tree.
    for (const PI::CContainer& c : d.m_Containers) {
      out.Add(indent);
      out.Add("    span:");
      for (const PI::CDrive& m : c.m_Drives) {
        out.Add(' ');
        out.Hex(m.m_ObjectID);
      }
      out.Add('\n');
    }
  }
  // The ranges read as minimum..maximum, for example drives 3..32 and spans 1..8, followed by the
  // stripe sizes in braces.
  for (const PI::CLevel& l : op.m_Levels) {
    out.Add(indent);
    out.Field("  level ", l.m_Level);
    out.Field("  drives ", l.m_MinDrives);
    out.Field("..", l.m_MaxDrives);
    out.Field("  spans ", l.m_MinSpans);
    out.Field("..", l.m_MaxSpans);
    out.Add("  stripes {");
    out.Joined(l.m_StripeSizes);
    out.Add("}\n");
  }
  for (const PI::CMigration& m : op.m_Migrations) {
    out.Add(indent);
    out.Field("  migration ", m.m_SourceLevel);
    out.Field(" -> ", m.m_TargetLevel);
    out.Add('\n');
  }
  if (!op.m_Events.empty()) {
    const std::string inner = indent + "  ";
    for (const PI::CEvent& e : op.m_Events) AddEventLine(out, e, inner);
  }
}

void OperationLines(const PI::COperation& op, const std::string& indent, std::vector<std::string>& out) {
  std::string text;
  AppendOperationLines(op, indent, text);
  // Cutting the finished text keeps both forms the same, line for line.
  SplitLines(text, out);
}

void AppendEventLine(const PI::CEvent& e, const std::string& indent, std::string& text) {
  CPieces out(text);
  AddEventLine(out, e, indent);
}

std::string EventLine(const PI::CEvent& e) {
  std::string line;
  AppendEventLine(e, "", line);
  line.pop_back();
  return line;
}

// `names` runs parallel to `objects` and may be shorter or hold empty strings; such objects are
// shown without a name. Objects without a known parent are printed as roots with what hangs below
// them, then whatever no root led to.
void AppendTreeLines(const std::vector<PI::CObject>& objects, const std::vector<std::string>& names,
                     const std::string& indent, std::string& text) {
  std::unordered_map<unsigned long long, size_t> index(objects.size());
  // For an id that occurs twice, emplace keeps the first position, and child links lead there.
  for (size_t i = 0; i < objects.size(); ++i) index.emplace(objects[i].m_ID, i);
  std::unordered_set<unsigned long long> shown(objects.size());
  CPieces out(text);
  // Depth-first with an explicit stack: a forged deep or cyclic tree cannot
  // exhaust ours.
  std::vector<std::pair<size_t, size_t>> stack;
  // Prints one tree from the object at `root`. The stack holds positions with their depth, and
  // `shown` is shared by all walks, so an id is printed once in the whole report.
  auto walk = [&](size_t root) {
    stack.assign(1, {root, 0});
    while (!stack.empty()) {
      // Copies, not references: the entry is gone after pop_back.
      auto [i, depth] = stack.back();
      stack.pop_back();
      const PI::CObject& o = objects[i];
      // An object with two parents can be on the stack twice before it is printed. The second
      // visit stops here, and so does a cycle.
      if (!shown.insert(o.m_ID).second) continue;
      out.Add(indent);
      out.Spaces(2 * depth);
      AddKind(out, o.m_Type);
      if (i < names.size() && !names[i].empty()) {
        out.Add(' ');
        out.Quoted(names[i]);
      }
      out.Add("  [");
      out.Hex(o.m_ID);
      out.Field(", kind ", o.m_Type);
      out.Add(']');
      if (o.m_Busy) out.Add(" busy");
      out.Add('\n');
      // Pushed last to first, so that they come off the stack in their listed order: for A, B, C
      // the pushes are C, B, A. Testing before the decrement also copes with an empty list, as the
      // counter is unsigned.
      for (size_t c = o.m_Children.size(); c-- > 0;) {
        auto it = index.find(o.m_Children[c]);
        // Ids of children that are not in the list are passed over. The test on `shown` only saves
        // pushes; the insert above decides.
        if (it != index.end() && !shown.count(it->first)) stack.push_back({it->second, depth + 1});
      }
    }
  };
  for (size_t i = 0; i < objects.size(); ++i) {
    bool hasParent = false;
    // Only parents present in the list count: an object whose parents are all unknown is a root.
    for (unsigned long long p : objects[i].m_Parents) hasParent = hasParent || index.count(p);
    if (!hasParent) walk(i);
  }
  // What is left has a known parent but was not reached: a closed ring, or a parent that does not
  // list it as a child. If A and B are parent and child of each other, A is printed under the note
  // and B below it.
  for (size_t i = 0; i < objects.size(); ++i)
    if (!shown.count(objects[i].m_ID)) {
      out.Add(indent);
      out.Add("(not linked to a root)\n");
      walk(i);
    }
}

void TreeLines(const std::vector<PI::CObject>& objects, const std::vector<std::string>& names,
               std::vector<std::string>& out) {
  std::string text;
  AppendTreeLines(objects, names, "", text);
  SplitLines(text, out);
}

// Copies well-formed sequences and puts U+FFFD in place of each byte that starts none, so names
// and texts in any encoding can go into JSON.
std::string JsonText(const std::string& s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = s[i];
    // The lead byte tells the length: 0xC3 shifted by 5 is 6, so two bytes. A continuation byte in
    // this place matches nothing and gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the string fails here, before its missing bytes are read.
    bool ok = n > 0 && i + n <= s.size();
    // Bytes after the first must be of the form 10xxxxxx, so their top two bits equal 2.
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
    // 0xC0 and 0xC1 could only encode ASCII in two bytes, which UTF-8 forbids.
    if (ok && n == 2 && c < 0xC2) ok = false;
    if (ok) {
      out.append(s, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so the next one gets its own chance: 0xC3 0x41 gives U+FFFD and
      // then A.
      ++i;
    }
  }
  return out;
}

std::string JsonDump(const json& j, int indent) { return j.dump(indent, ' ', false, json::error_handler_t::replace); }


json ResultJson(int code) { return json{{"code", code}, {"name", PI::ErrorCodeName(code)}}; }

json PropertyJson(const PI::CProperty& p) {
  // The library makes an object of a braced list only if each element is a pair that starts with a
  // string. So the outer list becomes an object, while "confirmation" and "size_limits" hold two
  // numbers and become arrays.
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
    // "value" is present for every form; for one not listed above it is null.
    default: j["value"] = nullptr; break;
  }
  return j;
}

json EventJson(const PI::CEvent& e) {
  json texts = json::array();
  // Empty texts are kept, unlike in the event line, so the position in the array is the number of
  // the text.
  for (const std::string& t : e.m_Texts) texts.push_back(JsonText(t));
  // The id is given twice because readers that store numbers as doubles lose digits above 2^53;
  // the hex string stays exact.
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
  // Starting from json::array() makes an empty list come out as []; a default json would be null.
  // The other lists below do the same.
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
      // Adds the whole array as one element, so "containers" is a list of lists: one entry per
      // container, each holding its drives.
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
  // Two numbers make an array, not an object: a migration from level 0 to 5 is written as [0,5].
  for (const PI::CMigration& m : op.m_Migrations) migrations.push_back({m.m_SourceLevel, m.m_TargetLevel});
  j["migrations"] = migrations;
  json events = json::array();
  for (const PI::CEvent& e : op.m_Events) events.push_back(EventJson(e));
  j["events"] = events;
  return j;
}

// The name comes from the caller, as it does for the tree lines, and is passed through JsonText
// because its bytes may not be UTF-8.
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

}  // namespace vzhost
