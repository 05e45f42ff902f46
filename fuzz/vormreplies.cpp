// Arbitrary vendor-library answers to the Vorm plug-in outside its scan: a
// Brevix adapter with drives, an enclosure and two logical drives is scanned
// once as the simulated library describes it; then each input changes what
// the library answers, and the plug-in does one thing: as fuzz_vormreplies,
// what the input's first byte picks of the properties of one object (the
// adapter, the channels, a logical or a physical drive) with the checks of
// every operation it offers and a run of one advanced one (a query); as
// fuzz_vormpoll (VORM_FUZZ_POLL), a forced poll of the adapter, the byte
// unused. Polls are apart because each costs many times a property read.
// The library then answers as before (and after a poll with news another
// makes the snapshot match again). Input: the byte (its tenth numbers the
// advanced operation run), then records of a kind
// byte, a length (2 bytes, little endian) and data:
//   0-15   the reply of one command (the table below), cut or zero-filled
//   16     an NVRAM log entry as the log read hands it out
//   17-19  the bad-block table, rebuild error table, affected logical drives
//   20     a battery record (first byte: which), 21 a failing status of a
//   command (code index, status, after, persistent), 22 a notification.
// Nothing may be read or written outside a buffer; every call returns.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "DWYVormLib.h"
#include "sim/core.h"
#include "sim/vormlib_family.h"

namespace {

namespace vorm = NAMESPACE_DWYVormLib;
using QUORPLUGIN::CIdentificationInfo;
using QUORPLUGIN::COperationInfo;
using QUORPLUGIN::CPropertyInfo;

const int kReplyCodes[16] = {VORM_READ_CONFIG,           VORM_GET_ARRAY_INFO,         VORM_GET_CONTROLLER_ACTIVITY_INFO,
                             VORM_GET_BATTERY_INFO,      VORM_PATROL_READ_OPERATION,  VORM_PHY_DRIVE_INFO,
                             VORM_GET_DRIVE_TYPE,        VORM_ENCLOSURE_STATUS,       VORM_REBUILD_ERROR_TABLE,
                             VORM_NVRAM_LOG_DATA,        VORM_MPT_CHANNEL_PROPERTIES, VORM_GET_REBUILD_PROG,
                             VORM_DEDICATED_SPARE_QUERY, VORM_GET_ALARM_STATE,        VORM_GET_LOGICAL_DRV_INFO,
                             VORM_GET_DRIVE_MAP_INFO};

#ifdef VORM_FUZZ_POLL
// A poll reads every drive and array again: a small system keeps its pace.
const std::pair<unsigned, unsigned> kDrives[] = {{0, 0}, {0, 1}, {0, 6}};
#else
const std::pair<unsigned, unsigned> kDrives[] = {{0, 0}, {0, 1}, {0, 2}, {0, 6}, {1, 0}, {1, 1}};
#endif

CIdentificationInfo VormId(int channel = 0, uint64_t device = 0, int logical = 0) {
  CIdentificationInfo id;
  id.AdapterID = 0;
  id.ChannelID = channel;
  id.DeviceID = device;
  id.LogicalDriveID = logical;
  return id;
}

void VormApply(simvormlib::VormModel& model, const uint8_t* data, size_t size) {
  for (size_t at = 0; at + 3 <= size;) {
    const uint8_t kind = data[at];
    size_t n = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
    at += 3;
    n = std::min(n, size - at);
    const std::vector<uint8_t> bytes(data + at, data + at + n);
    at += n;
    if (kind < 16) {
      model.set_reply(0, kReplyCodes[kind], bytes);
    } else if (kind <= 20) {
      model.edit_adapter(0, [&](simvormlib::VormAdapter& a) {
        switch (kind) {
          case 16: {
            // Entries are whole records, as the controller keeps them.
            std::vector<uint8_t> entry = bytes;
            entry.resize(sizeof(VormLogEntry), 0);
            a.nvram.push_back(entry);
            ++a.nvram_written;
            break;
          }
          case 17: a.bad_blocks = bytes; break;
          case 18: a.rebuild_errors = bytes; break;
          case 19: a.affected_lds = bytes; break;
          default:
            if (!bytes.empty()) a.battery_records[bytes[0]] = std::vector<uint8_t>(bytes.begin() + 1, bytes.end());
        }
      });
    } else if (kind == 21 && n >= 4) {
      simvormlib::VormFault f;
      f.entry = "VormLibCommand";
      f.code = kReplyCodes[bytes[0] % 16];
      f.status = bytes[1];
      f.after = bytes[2] % 8;
      f.persistent = bytes[3] & 1;
      model.add_fault(f);
    } else if (kind == 22 && n >= 1) {
      model.queue_notification(0, bytes[0]);
    }
  }
}

// A poll past the throttle; true when it found news (and so may have
// changed the snapshot).
bool VormPoll(vorm::IQUORAPI_IMPL& plugin) {
  CIdentificationInfo id = VormId();
  unsigned count = 0;
  plugin.ForcePoll(0);
  plugin.AdapterPoll(id, count);
  VCWrap::TVector<QUORPLUGIN::CEventInfo> events;
  plugin.AdapterGetEvents(id, events);
  return count != 0;
}

struct VormRepliesSystem {
  std::unique_ptr<sim::System> system;
  std::vector<simvormlib::VormAdapter> adapters;
  VormRepliesSystem() {
    using nlohmann::json;
    json drives = json::array();
    for (const auto& d : kDrives) {
      json drive = {{"channel", d.first}, {"target", d.second}};
      if (d.second == 6) drive["type"] = 3;
      drives.push_back(drive);
    }
    json adapter = {{"controller_type", 1328},
                    {"channels", 2},
                    {"battery", {{"status", 0}, {"type", 2}, {"flags", 0}, {"value", 7}}},
                    {"patrol", {{"mode", 1}, {"delay", 42}}},
                    {"drives", drives},
#ifdef VORM_FUZZ_POLL
                    {"logical_drives", {{{"raid", 1}, {"spans", {{{0, 0}, {0, 1}}}}, {"disk_index", 0}}}}};
#else
                    {"logical_drives",
                     {{{"raid", 5}, {"spans", {{{0, 0}, {0, 1}, {0, 2}}}}, {"disk_index", 0}},
                      {{"raid", 1}, {"spans", {{{1, 0}, {1, 1}}}}, {"disk_index", 1}}}}};
#endif
    json scenario = {{"families", {{"vormlib", {{"adapters", {adapter}}}}, {"spy", json::object()}}}};
    sim::Options options;
    options.clock_mode = sim::Clock::Mode::Stepped;
    system = sim::System::from_json(scenario, options);
    sim::install(*system);
    adapters = Model().adapters();
    Model().set_logging(false);
    plugin = std::make_unique<vorm::IQUORAPI_IMPL>();
    QUORPLUGIN::CProviderInfo info;
    plugin->ProviderGetInfo(info);
    // The adapter's first poll only starts its record.
    CIdentificationInfo id = VormId();
    unsigned count = 0;
    plugin->AdapterPoll(id, count);
    Rescan();
    Restore(true);
    objects = Objects();
  }
  simvormlib::VormModel& Model() { return system->family_as<simvormlib::VormFamily>("vormlib")->model(); }
  // The library answers from the scenario again; after a poll that found
  // news the snapshot is made to match it by one more. A partial poll does
  // not look for drives that went away, so drives an input's rescan found
  // would stay for the inputs after it: then the adapter is rescanned as the
  // host asks for it (its event handed over by one more poll).
  void Restore(bool polled) {
    simvormlib::VormModel& model = Model();
    model.clear_replies();
    model.clear_faults();
    model.set_adapters(adapters);
    model.clear_log();
    if (!polled) return;
    VormPoll(*plugin);
    if (Objects() != objects) Rescan();
  }
  void Rescan() {
    CIdentificationInfo id = VormId();
    id.OperationID = 5000;
    COperationInfo op;
    op.OperationID = 5000;
    op.Type = QUORPLUGIN::OP_BASIC;
    plugin->AdapterExecuteOperation(id, op);
    VormPoll(*plugin);
  }
  // The keys and states of the snapshot's drives and logical drives.
  std::vector<std::array<uint32_t, 5>> Objects() const {
    std::vector<std::array<uint32_t, 5>> keys;
    for (const auto& d : plugin->PhysicalDrives())
      keys.push_back({d.m_Channel, d.m_Target, d.m_Lun, d.m_State, d.m_DeviceType});
    for (const auto& l : plugin->LogicalDrives())
      keys.push_back({UINT32_MAX, l.m_Number, l.m_Activity, uint32_t(l.m_State), uint32_t(l.m_RaidLevel)});
    return keys;
  }
  std::unique_ptr<vorm::IQUORAPI_IMPL> plugin;
  std::vector<std::array<uint32_t, 5>> objects;
};

// Properties, operations, their checks and the advanced ones run, of one
// object, through the slots of its kind.
// Every operation is checked; the advanced one the pick names is run.
template <typename Props, typename Ops, typename Check, typename Params, typename Exec>
void VormObject(CIdentificationInfo id, unsigned pick, Props props, Ops ops, Check check, Params params, Exec exec) {
  VCWrap::TVector<CPropertyInfo> list;
  props(id, list);
  VCWrap::TVector<COperationInfo> offered;
  if (ops(id, offered) != 0) return;
  unsigned advanced = 0;
  for (const COperationInfo& op : offered) {
    id.OperationID = op.OperationID;
    check(id);
    if (op.Type != QUORPLUGIN::OP_ADVANCED || advanced++ != pick) continue;
    VCWrap::TVector<CPropertyInfo> in;
    if (params(id, in) == 0) exec(id, in);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Started once: a start-up per input would be most of the time.
  static VormRepliesSystem* fuzz = new VormRepliesSystem;
  if (size == 0) return 0;
  vorm::IQUORAPI_IMPL& plugin = *fuzz->plugin;
  simvormlib::VormModel& model = fuzz->Model();
  VormApply(model, data + 1, size - 1);
#ifdef VORM_FUZZ_POLL
  const int action = 0;
#else
  const int action = 1 + data[0] % 10;
#endif
  const unsigned pick = data[0] / 10;
  bool news = false;
  switch (action) {
    case 0: news = VormPoll(plugin); break;
    case 1:
      VormObject(
          VormId(), pick, [&](auto& id, auto& l) { return plugin.AdapterGetProperties(id, l); },
          [&](auto& id, auto& o) { return plugin.AdapterGetOperations(id, o); },
          [&](auto& id) { return plugin.AdapterCheckOperation(id); },
          [&](auto& id, auto& p) { return plugin.AdapterGetAdvancedOperationParameters(id, p); },
          [&](auto& id, auto& p) { return plugin.AdapterExecuteAdvancedOperation(id, p); });
      break;
    case 2:
      for (int c = 0; c < 2; ++c) {
        VCWrap::TVector<CPropertyInfo> list;
        CIdentificationInfo id = VormId(c);
        plugin.ChannelGetProperties(id, list);
      }
      break;
    case 3:
    case 4: {
      const int n = action - 3;
      VormObject(
          VormId(0, 0, n), pick, [&](auto& id, auto& l) { return plugin.LogicalDriveGetProperties(id, l); },
          [&](auto& id, auto& o) { return plugin.LogicalDriveGetOperations(id, o); },
          [&](auto& id) { return plugin.LogicalDriveCheckOperation(id); },
          [&](auto& id, auto& p) { return plugin.LogicalDriveGetAdvancedOperationParameters(id, p); },
          [&](auto& id, auto& p) { return plugin.LogicalDriveExecuteAdvancedOperation(id, p); });
      break;
    }
    default: {
      const auto& d = kDrives[action - 5];
      VormObject(
          VormId(int(d.first), d.second), pick,
          [&](auto& id, auto& l) { return plugin.PhysicalDriveGetProperties(id, l); },
          [&](auto& id, auto& o) { return plugin.PhysicalDriveGetOperations(id, o); },
          [&](auto& id) { return plugin.PhysicalDriveCheckOperation(id); },
          [&](auto& id, auto& p) { return plugin.PhysicalDriveGetAdvancedOperationParameters(id, p); },
          [&](auto& id, auto& p) { return plugin.PhysicalDriveExecuteAdvancedOperation(id, p); });
    }
  }
  fuzz->Restore(news);
  return 0;
}
