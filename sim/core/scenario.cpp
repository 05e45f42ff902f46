// Scenario files: JSON that describes one simulated system. Every value is
// checked for its type and range; a bad scenario raises ScenarioError naming
// the key, never half-builds silently.
#include "internal.h"

#include "hwio/hwio.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

using nlohmann::json;
namespace fs = std::filesystem;

namespace sim {

namespace {

// Every check in the helpers below ends here, with "where" holding the path of the key, such as
// "pci[2].vendor". Being noreturn, it lets a caller go on after a failed check without a dummy
// value or an else branch.
[[noreturn]] void bad(const std::string& where, const std::string& what) {
  throw ScenarioError("scenario: " + where + ": " + what);
}

// The type is tested before get, as the JSON library's own type error would not name the key.
std::string text(const json& v, const std::string& where) {
  if (!v.is_string()) bad(where, "expected a string");
  return v.get<std::string>();
}

// A number, or a string in C notation ("0x9005", "250").
uint64_t number(const json& v, const std::string& where, uint64_t max) {
  uint64_t out = 0;
  // Tested before is_number_integer, which is true for unsigned values too. The parser stores
  // non-negative integers as unsigned, so the next branch meets negative ones and signed values
  // put into the JSON by code. A fraction such as 3.0 is neither and is refused at the end.
  if (v.is_number_unsigned()) {
    out = v.get<uint64_t>();
  } else if (v.is_number_integer()) {
    if (v.get<int64_t>() < 0) bad(where, "must not be negative");
    out = uint64_t(v.get<int64_t>());
  } else if (v.is_string()) {
    std::string s = v.get<std::string>();
    // strtoull itself takes a sign and skips leading blanks: "-1" would come back as the largest
    // unsigned value instead of an error.
    if (s.empty() || s[0] == '-' || s[0] == '+' || s[0] == ' ') bad(where, "expected a number, got '" + s + "'");
    char* end = nullptr;
    errno = 0;
    // Base 0 reads the prefix: "0x9005" gives 36869, "250" gives 250 and "010" gives 8, as in C.
    unsigned long long n = std::strtoull(s.c_str(), &end, 0);
    // errno catches a value too large for 64 bits; a character left at end catches trailing text,
    // as in "12k" or a bare "0x".
    if (errno || !end || *end) bad(where, "expected a number, got '" + s + "'");
    out = n;
  } else {
    bad(where, "expected a number");
  }
  // One bound for all three forms. Callers rely on it when they cast the result to a narrower
  // type, so max must fit the type they cast to.
  if (out > max) bad(where, "out of range (at most " + std::to_string(max) + ")");
  return out;
}

// Strict on purpose of the format: 0, 1 and the string "true" are refused, not converted.
bool flag(const json& v, const std::string& where) {
  if (!v.is_boolean()) bad(where, "expected true or false");
  return v.get<bool>();
}

// Hands back its own argument, not a copy, so a check can wrap a value where it is used. The
// reference is good only as long as the JSON it came from.
const json& object(const json& v, const std::string& where) {
  if (!v.is_object()) bad(where, "expected an object");
  return v;
}

const json& array(const json& v, const std::string& where) {
  if (!v.is_array()) bad(where, "expected an array");
  return v;
}

// Takes a name ("EIO"), a short decimal string ("5", through errno_from_name) or a JSON number
// from 1 to 4095. Zero is refused in each form, as it would mean a failure without an error.
int errno_value(const json& v, const std::string& where) {
  if (v.is_string()) {
    try {
      return errno_from_name(v.get<std::string>());
    } catch (const ScenarioError& e) {
      // errno_from_name knows the bad name but not the key it stood under, so the error is raised
      // again with the key in front.
      bad(where, e.what());
    }
  }
  uint64_t n = number(v, where, 4095);
  if (n == 0) bad(where, "errno must not be 0");
  return int(n);
}

// Makes a misspelt key an error: the loaders look up optional keys with contains, so a typo would
// otherwise just leave the default in force. The value must already be known to be an object.
void check_keys(const json& obj, const std::string& where, std::initializer_list<const char*> allowed) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& k = it.key();
    if (!k.empty() && k[0] == '_') continue;  // comments
    bool ok = false;
    for (const char* a : allowed) ok = ok || k == a;
    if (!ok) bad(where, "unknown key '" + k + "'");
  }
}

void load_clock(System& sys, const json& c) {
  check_keys(c, "clock", {"start_ms", "mode", "start_ticks", "utc_offset_minutes"});
  Clock& clk = sys.clock();
  if (c.contains("start_ms")) {
    // Half the int64_t range: two values within this bound can be added without overflow.
    clk.set_now_ms(int64_t(number(c["start_ms"], "clock.start_ms", INT64_MAX / 2)));
    // System::load reads this after the clock section; without it a live clock would have its
    // start replaced by the machine's time.
    sys.impl().start_given = true;
  }
  if (c.contains("start_ticks"))
    clk.set_start_ticks(clock_t(number(c["start_ticks"], "clock.start_ticks", 1ull << 40)));
  if (c.contains("utc_offset_minutes")) {
    const json& v = c["utc_offset_minutes"];
    // Checked by hand because number() refuses negative values, and offsets go both ways: -300 is
    // accepted, 1441 is not.
    if (!v.is_number_integer() || v.get<int64_t>() < -24 * 60 || v.get<int64_t>() > 24 * 60)
      bad("clock.utc_offset_minutes", "expected whole minutes within a day");
    clk.set_utc_offset_minutes(int(v.get<int64_t>()));
  }
  if (c.contains("mode")) {
    std::string m = text(c["mode"], "clock.mode");
    if (m == "stepped")
      clk.set_mode(Clock::Mode::Stepped);
    else if (m == "live")
      clk.set_mode(Clock::Mode::Live);
    else
      bad("clock.mode", "expected \"stepped\" or \"live\", got '" + m + "'");
  }
}

// Adds each device first and then its extra files, so a text given under "files" is written last
// and replaces what stood at that path.
void load_pci(System& sys, const json& list) {
  size_t i = 0;
  for (const json& p : array(list, "pci")) {
    std::string w = "pci[" + std::to_string(i++) + "]";
    object(p, w);
    check_keys(
        p, w,
        {"bus", "dev", "fn", "vendor", "device", "subsystem_vendor", "subsystem_device", "class", "domain", "files"});
    // Reads one numeric field of the current entry. An absent optional field becomes 0; an absent
    // required one is an error naming the entry.
    auto get = [&](const char* k, uint64_t max, bool required) -> unsigned {
      if (!p.contains(k)) {
        if (required) bad(w, std::string("missing '") + k + "'");
        return 0;
      }
      return unsigned(number(p[k], w + "." + k, max));
    };
    // The limits are the widths of a PCI address: 8 bits of bus, 5 of device, 3 of function.
    unsigned bus = get("bus", 0xff, true), dev = get("dev", 0x1f, true), fn = get("fn", 7, false);
    unsigned domain = get("domain", 0xffff, false);
    sys.add_pci_device(bus, dev, fn, get("vendor", 0xffff, true), get("device", 0xffff, true),
                       get("subsystem_vendor", 0xffff, false), get("subsystem_device", 0xffff, false),
                       get("class", 0xffffff, false), domain);
    if (p.contains("files")) {
      char dir[64];
      // Bus 3, device 31, function 0 in domain 0 gives "0000:03:1f.0". With the bounds checked
      // above, the folder always takes 34 characters, well within the buffer.
      std::snprintf(dir, sizeof dir, "/sys/bus/pci/devices/%04x:%02x:%02x.%x/", domain, bus, dev, fn);
      // begin() and end() belong to the same container because object() returns a reference to
      // p["files"] itself.
      for (auto it = object(p["files"], w + ".files").begin(); it != p["files"].end(); ++it) {
        const std::string& name = it.key();
        // A name must be one plain component: a slash or ".." would put the file outside this
        // device's folder once the path is normalised.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
          bad(w + ".files", "invalid file name '" + name + "'");
        sys.write_file(dir + name, text(it.value(), w + ".files." + name));
      }
    }
  }
}

// Builds a fault without arming it; System::load decides whether it takes effect at once or at
// "at_ms". Fields not given keep the defaults of IoctlFault.
IoctlFault load_fault(const json& f, const std::string& w) {
  object(f, w);
  check_keys(f, w,
             {"node", "code", "kind", "errno", "after", "persistent", "keep", "offset", "length", "delay_ms", "at_ms",
              "until_ms"});
  IoctlFault out;
  if (f.contains("node")) {
    out.node = text(f["node"], w + ".node");
    if (out.node.empty() || out.node[0] != '/') bad(w + ".node", "expected an absolute path");
  }
  if (f.contains("code")) out.code = (unsigned long)number(f["code"], w + ".code", ~0ul);
  if (f.contains("kind")) {
    std::string k = text(f["kind"], w + ".kind");
    if (k == "fail")
      out.kind = IoctlFault::Kind::Fail;
    else if (k == "short")
      out.kind = IoctlFault::Kind::Short;
    else if (k == "corrupt")
      out.kind = IoctlFault::Kind::Corrupt;
    else if (k == "slow")
      out.kind = IoctlFault::Kind::Slow;
    else
      bad(w + ".kind", "expected \"fail\", \"short\", \"corrupt\" or \"slow\", got '" + k + "'");
  }
  // The kind is settled before the fields whose validity depends on it, whatever their order in
  // the JSON.
  const bool slow = out.kind == IoctlFault::Kind::Slow;
  if (f.contains("errno")) {
    if (slow) bad(w + ".errno", "a slow request does not fail");
    out.err = errno_value(f["errno"], w + ".errno");
  }
  if (f.contains("after")) out.after = unsigned(number(f["after"], w + ".after", 1u << 30));
  if (f.contains("persistent")) out.persistent = flag(f["persistent"], w + ".persistent");
  if (f.contains("keep")) out.keep = size_t(number(f["keep"], w + ".keep", 1u << 30));
  if (f.contains("offset")) out.offset = size_t(number(f["offset"], w + ".offset", 1u << 30));
  if (f.contains("length")) out.length = size_t(number(f["length"], w + ".length", 1u << 30));
  if (f.contains("delay_ms")) {
    out.delay_ms = unsigned(number(f["delay_ms"], w + ".delay_ms", 1u << 30));
    // The kinds "short" and "corrupt" take no delay, so one given for them is refused rather than
    // ignored.
    if (out.kind != IoctlFault::Kind::Fail && !slow) bad(w + ".delay_ms", "only a failing or slow request waits");
  }
  // Stands outside the branch above so that a slow fault that leaves out "delay_ms" meets the same
  // rule as one that sets it to 0.
  if (slow && out.delay_ms == 0) bad(w + ".delay_ms", "a slow request waits at least 1 ms");
  if (f.contains("until_ms")) {
    // Read here just to compare the two times; an absent "at_ms" counts as 0. With at_ms 500, an
    // until_ms of 500 is refused and 501 accepted, so the window is never empty.
    const int64_t at = f.contains("at_ms") ? int64_t(number(f["at_ms"], w + ".at_ms", 1ull << 40)) : 0;
    out.until_ms = int64_t(number(f["until_ms"], w + ".until_ms", 1ull << 40));
    if (*out.until_ms <= at) bad(w + ".until_ms", "must be later than at_ms (" + std::to_string(at) + ")");
  }
  return out;
}

// A scenario file: a path that is a folder, or lies below a file, is the
// scenario's mistake and is named by its key, not by where the sandbox is.
void load_file(System& sys, const std::string& path, const std::string& content) {
  const std::string where = "files." + path;
  // Normalised first, so the checks and the write see the same path: "/etc/a/../b" becomes
  // "/etc/b", and "/etc/.." becomes "/", refused next.
  std::string n = normalize_path(path);
  if (n == "/") bad(where, "not a file path");
  std::error_code ec;
  if (fs::is_directory(sys.host_path(n), ec)) bad(where, "is a folder");
  // Walks up through the parents: for "/etc/a/b" it looks at "/etc/a", then "/etc", and stops at
  // the empty string. Missing parents pass, since write_file creates them.
  for (std::string up = n.substr(0, n.rfind('/')); !up.empty(); up = up.substr(0, up.rfind('/'))) {
    auto st = fs::status(sys.host_path(up), ec);
    if (fs::exists(st) && !fs::is_directory(st)) bad(where, "'" + up + "' is a file, not a folder");
  }
  try {
    sys.write_file(n, content);
  } catch (const std::runtime_error&) {
    // The caught message holds the real path inside the sandbox, so it is dropped for one that
    // names the key.
    bad(where, "cannot be written");
  }
}

// Hosts of the SCSI midlayer and the units behind them; units not yet
// attached answer when a program adds or scans them.
void load_scsi(System& sys, const Section& sec) {
  // For each host, all units are read and checked before the host is added. Devices come last,
  // since their address needs the host number that add_host returns.
  sec.keys({"hosts"});
  for (const Section& h : sec.objects("hosts")) {
    h.keys({"host", "proc_name", "proc_text", "unique_id", "channels", "targets", "luns", "units"});
    ScsiHost host;
    if (!h.has("proc_name")) h.fail("", "missing 'proc_name'");
    host.proc_name = h.text("proc_name", "");
    host.proc_text = h.text("proc_text", "");
    host.unique_id = unsigned(h.number("unique_id", 0));
    // These sizes also bound the unit addresses below. With the defaults a unit may sit at channel
    // 0, targets 0 to 15, lun 0.
    host.channels = unsigned(h.number("channels", 1, 256));
    host.targets = unsigned(h.number("targets", 16, 65536));
    host.luns = unsigned(h.number("luns", 1, 65536));
    std::vector<std::pair<ScsiAddress, ScsiUnit>> units;
    std::vector<ScsiAddress> attached;
    for (const Section& u : h.objects("units")) {
      u.keys({"channel", "target", "lun", "attached", "type", "vendor", "model", "revision", "serial", "blocks",
              "block_size"});
      ScsiAddress a;
      a.channel = unsigned(u.number("channel", 0, host.channels - 1));
      a.target = unsigned(u.number("target", 0, host.targets - 1));
      a.lun = unsigned(u.number("lun", 0, host.luns - 1));
      ScsiUnit unit;
      unit.type = uint8_t(u.number("type", unit.type, 0x1f));
      unit.vendor = u.text("vendor", unit.vendor);
      unit.model = u.text("model", unit.model);
      unit.revision = u.text("revision", unit.revision);
      unit.serial = u.text("serial", unit.serial);
      if (unit.serial.size() > 60) u.fail("serial", "at most 60 characters");
      unit.blocks = u.number("blocks", unit.blocks, UINT64_MAX);
      unit.block_size = uint32_t(u.number("block_size", unit.block_size));
      // The probe below returns its first match, so a second unit at the same address could never
      // be found through it.
      for (auto& known : units)
        if (known.first.channel == a.channel && known.first.target == a.target && known.first.lun == a.lun)
          u.fail("", "a second unit at one address");
      units.emplace_back(a, unit);
      // A unit with "attached" false still goes into units, so the probe finds it, but no device
      // is added for it here.
      if (u.flag("attached", true)) attached.push_back(a);
    }
    // Captures the units by copy: the host keeps this function after the local vector is gone.
    host.probe = [units](unsigned c, unsigned t, unsigned l) -> std::optional<ScsiUnit> {
      for (auto& u : units)
        if (u.first.channel == c && u.first.target == t && u.first.lun == l) return u.second;
      return std::nullopt;
    };
    // Stays empty when the scenario names no host number, which keeps "not given" apart from an
    // explicit 0.
    std::optional<unsigned> number;
    if (h.has("host")) number = unsigned(h.number("host", 0, 255));
    unsigned n = 0;
    try {
      n = sys.scsi().add_host(std::move(host), number);
    } catch (const std::invalid_argument& e) {
      // Blames the "host" key if a number was asked for, otherwise "proc_name", the one key a host
      // must have.
      h.fail(h.has("host") ? "host" : "proc_name", e.what());
    }
    for (auto& a : attached) {
      a.host = n;
      sys.scsi().add_device(a);
    }
  }
}

// An empty file is not an error here; it yields an empty string, which parse then rejects as
// malformed JSON.
std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScenarioError("cannot read scenario file " + path + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw ScenarioError("cannot read scenario file " + path);
  return ss.str();
}

json parse(const std::string& text, const std::string& origin) {
  try {
    return json::parse(text, nullptr, true, /*ignore_comments=*/true);
  } catch (const json::exception& e) {
    throw ScenarioError(origin + ": malformed JSON: " + e.what());
  }
}

}  // namespace

void System::load(const json& s) {
  // Sections are applied to the system one after another in a fixed order, not the order of the
  // JSON. An error in a later section leaves the earlier ones applied, so a system whose load
  // threw should not be used further; from_json destroys it.
  object(s, "top level");
  check_keys(s, "top level",
             {"description", "hostname", "uname", "procdir", "clock", "proc_devices", "pci", "files", "scsi",
              "families", "faults", "hwio_faults", "log_limit"});
  try {
    // Before the families, which may size their logs as they start.
    if (s.contains("log_limit")) set_log_limit(size_t(number(s["log_limit"], "log_limit", UINT32_MAX)));
    if (s.contains("hostname")) set_hostname(text(s["hostname"], "hostname"));
    if (s.contains("uname")) {
      const json& u = object(s["uname"], "uname");
      check_keys(u, "uname", {"sysname", "release", "version", "machine"});
      auto get = [&](const char* k, const std::string& dflt) {
        // A part of uname that is not given keeps the system's present value, so a scenario can
        // change the release alone.
        return u.contains(k) ? text(u[k], std::string("uname.") + k) : dflt;
      };
      set_uname(get("sysname", d->sysname), get("release", d->release), get("version", d->version),
                get("machine", d->machine));
    }
    if (s.contains("procdir")) set_procdir(text(s["procdir"], "procdir"));
    if (s.contains("clock")) load_clock(*this, object(s["clock"], "clock"));
    // A mode given in the options wins over the scenario's. It must be set before the test for a
    // live clock below, which goes by the final mode.
    if (d->opt.clock_mode) d->clock.set_mode(*d->opt.clock_mode);
    // A live system without a fixed start runs on the machine's own time.
    if (d->clock.mode() == Clock::Mode::Live && !d->start_given)
      d->clock.set_now_ms(reinterpret_cast<hwio::now_ms_fn>(hwio::get_default("now_ms"))());
    // The faults' "until_ms" counts from here, as every "at_ms" does.
    d->origin_ms = d->clock.steady_ms();
    if (s.contains("proc_devices")) {
      size_t i = 0;
      for (const json& p : array(s["proc_devices"], "proc_devices")) {
        std::string w = "proc_devices[" + std::to_string(i++) + "]";
        object(p, w);
        check_keys(p, w, {"major", "name", "block"});
        if (!p.contains("major") || !p.contains("name")) bad(w, "needs 'major' and 'name'");
        // An absent "block" means false; flag() runs only when the key is there.
        add_proc_device(unsigned(number(p["major"], w + ".major", 4095)), text(p["name"], w + ".name"),
                        p.contains("block") && flag(p["block"], w + ".block"));
      }
    }
    if (s.contains("pci")) load_pci(*this, s["pci"]);
    // Written after the PCI section, so an entry here replaces the text of a file of the same path
    // given there.
    if (s.contains("files")) {
      for (auto it = object(s["files"], "files").begin(); it != s["files"].end(); ++it) {
        const std::string& path = it.key();
        // Refused here with a scenario message, since host_path would throw invalid_argument for a
        // relative path.
        if (path.empty() || path[0] != '/') bad("files", "path '" + path + "' is not absolute");
        load_file(*this, path, text(it.value(), "files." + path));
      }
    }
    if (s.contains("scsi")) load_scsi(*this, Section(s["scsi"], "scsi"));
    if (s.contains("families")) {
      const json& fam = object(s["families"], "families");
      // The JSON type keeps object keys sorted, so families load in the order of their names, not
      // as written in the file.
      for (auto it = fam.begin(); it != fam.end(); ++it) {
        object(it.value(), "families." + it.key());
        load_family(it.key(), it.value());
      }
    }
    // Comes after the families, so the faults armed directly here cannot hit the work a family
    // does while it loads.
    if (s.contains("faults")) {
      size_t i = 0;
      for (const json& f : array(s["faults"], "faults")) {
        const std::string w = "faults[" + std::to_string(i++) + "]";
        // Checked in full now, even if it is armed later, so a mistake shows at load time. The
        // scheduled function holds its own copy, as this one ends with the loop pass.
        IoctlFault fault = load_fault(f, w);
        // A device that dies later: the plan is armed when the clock gets there.
        if (f.contains("at_ms"))
          schedule(int64_t(number(f["at_ms"], w + ".at_ms", 1ull << 40)),
                   [this, fault] { inject_ioctl_fault(fault); });
        else
          inject_ioctl_fault(fault);
      }
    }
    if (s.contains("hwio_faults")) {
      size_t i = 0;
      for (const json& f : array(s["hwio_faults"], "hwio_faults")) {
        std::string w = "hwio_faults[" + std::to_string(i++) + "]";
        object(f, w);
        check_keys(f, w, {"call", "after", "errno", "persistent", "delay_ms"});
        HwioFault h;
        if (!f.contains("call")) bad(w, "missing 'call'");
        h.call = text(f["call"], w + ".call");
        // Looks the name up among the seam's entries, so a misspelt call is reported instead of
        // leaving a fault that no call would match.
        if (!hwio::get(h.call.c_str())) bad(w + ".call", "no seam entry '" + h.call + "'");
        // Without "errno" the call fails with EIO.
        h.err = f.contains("errno") ? errno_value(f["errno"], w + ".errno") : EIO;
        if (f.contains("after")) h.after = unsigned(number(f["after"], w + ".after", 1u << 30));
        if (f.contains("persistent")) h.persistent = flag(f["persistent"], w + ".persistent");
        if (f.contains("delay_ms")) h.delay_ms = unsigned(number(f["delay_ms"], w + ".delay_ms", 1u << 30));
        // Held just for the push: the fault is built and checked outside the lock, and an error
        // thrown above never happens under it.
        std::lock_guard<std::mutex> lk(d->mu);
        d->hwio_faults.push_back(h);
      }
    }
  } catch (const ScenarioError&) {
    // This handler comes first so that a message that already names its key passes through without
    // a second prefix.
    throw;
  } catch (const json::exception& e) {
    // Turns type errors of the JSON library, such as those from a get on the wrong type, into the
    // one error type callers expect.
    throw ScenarioError(std::string("scenario: ") + e.what());
  } catch (const std::invalid_argument& e) {
    // Covers arguments refused by the system's own methods called above, for which no key is known
    // here.
    throw ScenarioError(std::string("scenario: ") + e.what());
  }
}

// If load throws, the unique_ptr destroys the partly filled system and the caller gets nothing but
// the error.
std::unique_ptr<System> System::from_json(const json& scenario, const Options& opt) {
  auto sys = std::make_unique<System>(opt);
  sys->load(scenario);
  return sys;
}

std::unique_ptr<System> System::from_text(const std::string& json_text, const Options& opt) {
  return from_json(parse(json_text, "scenario text"), opt);
}

std::unique_ptr<System> System::from_file(const std::string& path, const Options& opt) {
  // Outside the try because read_whole and parse put the path in their own messages; inside, it
  // would appear twice.
  json s = parse(read_whole(path), path);
  try {
    return from_json(s, opt);
  } catch (const ScenarioError& e) {
    throw ScenarioError(path + ": " + e.what());
  }
}

std::string scenario_dir() { return VZ_SIM_SCENARIO_DIR; }

std::string scenario_path(const std::string& name_or_path) {
  // A slash or a ".json" ending marks a path, returned as it is: "a.json" is relative to the
  // working folder, while "a" becomes "a.json" in the scenario folder. The size test makes a bare
  // ".json" count as a name.
  if (name_or_path.find('/') != std::string::npos ||
      (name_or_path.size() > 5 && name_or_path.compare(name_or_path.size() - 5, 5, ".json") == 0))
    return name_or_path;
  return scenario_dir() + "/" + name_or_path + ".json";
}

// Names must match exactly, case included. The error thrown does not say which key was at fault;
// errno_value adds that.
int errno_from_name(const std::string& name) {
  static const struct {
    const char* name;
    int value;
  } table[] = {
      {"EPERM", EPERM},
      {"ENOENT", ENOENT},
      {"EINTR", EINTR},
      {"EIO", EIO},
      {"ENXIO", ENXIO},
      {"E2BIG", E2BIG},
      {"EBADF", EBADF},
      {"EAGAIN", EAGAIN},
      {"ENOMEM", ENOMEM},
      {"EACCES", EACCES},
      {"EFAULT", EFAULT},
      {"EBUSY", EBUSY},
      {"EEXIST", EEXIST},
      {"ENODEV", ENODEV},
      {"ENOTDIR", ENOTDIR},
      {"EINVAL", EINVAL},
      {"ENFILE", ENFILE},
      {"EMFILE", EMFILE},
      {"ENOTTY", ENOTTY},
      {"ENOSPC", ENOSPC},
      {"EROFS", EROFS},
      {"EPIPE", EPIPE},
      {"ERANGE", ERANGE},
      {"ENOSYS", ENOSYS},
      {"ENODATA", ENODATA},
      {"ETIME", ETIME},
      {"EPROTO", EPROTO},
      {"EOVERFLOW", EOVERFLOW},
      {"ECONNREFUSED", ECONNREFUSED},
      {"ECONNRESET", ECONNRESET},
      {"ETIMEDOUT", ETIMEDOUT},
      {"ENAMETOOLONG", ENAMETOOLONG},
      {"EOPNOTSUPP", EOPNOTSUPP},
      {"ECANCELED", ECANCELED},
      {"EWOULDBLOCK", EWOULDBLOCK},
  };
  for (auto& e : table)
    if (name == e.name) return e.value;
  // A string of one to four digits is taken as the number itself, so "110" gives 110; the length
  // limit keeps atoi within int. "0" falls through to the error, like an unknown name.
  if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos && name.size() < 5) {
    int n = std::atoi(name.c_str());
    if (n > 0) return n;
  }
  throw ScenarioError("unknown errno '" + name + "'");
}

}  // namespace sim
