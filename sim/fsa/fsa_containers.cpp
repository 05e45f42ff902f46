// The container model of the simulated FSA controllers: the partition table,
// the slices (disks) with their metadata record and on-disk entries, the
// containers, the PPI table, the drives' software metadata sectors and the
// background-verify setting, answered through the container handler table.
//
// An adapter's "config" (every key optional):
//   {"age": 1, "table_size": 64, "partition_limit": 64, "options2": "0x10",
//    "partition_form": 420 | 196 | 160, "container_form": 1108 | 708,
//    "slices": [{"drive": 0, "usable": 2000, "max": 2000, "type": 6, "mbr": true, "mbr_unreadable": false,
//                "partitions": [PARTITION...]}],
//    "table": [PARTITION...],
//    "containers": [{"number": 0, "blocks": 1000, "uid": "0x1000", "type": 1, "entries": [1, 2],
//                    "chunk": 128, "flags": 0, "related": [w540, w544, w548, w552, w556],
//                    "label": "text of up to 16 characters"}],
//    "ppi": {"age": 1, "entries": [{"word0": 0, "uid": 1, "cookie": 2, "span": 1, "flags": "0x81"}]},
//    "sectors": [{"drive": 0, "candidate": 1, "valid": true}],
//    "verify": {"value": 1, "on": false},
//    "statuses": {"61": 166}, "container_slots": 0, "enable_statuses": {"4": 0},
//    "spares": [{"container": number or unique id (global without), "slices": [3]}],
//    "container_events": true}
// container_slots: the container numbers the controller offers (the count
// still covers the highest container present). enable_statuses: the answer
// to re-enabling a container (subcommand 120), by container number; 287
// (done) for the others. container_events: the controller tells its event
// readers of each container it makes or destroys (event notifications 15
// and 16 with the container's number), as a real controller always does;
// false keeps them back, so that a host hears of a change only when it
// rereads.
// PARTITION: {"entry": 1, "start": 128, "length": 1000, "owner": serial (the
// adapter's by default), "age": 0, "slice": 0 (word 40), "disk_slice": 0,
// "type": 1, "container": 0, "members": 1, "index": 0, "dead_mask": 0,
// "type2": 0, "container2": 0, "members2": 0, "index2": 0, "pair": [0, 0],
// "levels": [b79, b90, b91, b106], "flags": 1, "uid": 0, "year": 106,
// "date": 0, "state": 0, "mirror_state": 0, "created_by": [serial, 0]}
// "options2" gives the supplement bits the model honours (0x8 metadata
// sector, 0x10 new misc status, 0x200000 wide PPI entries, 0x4000000 verify
// days); by default the adapter's supplement options2. "statuses" answers
// the other container subcommands with a status of the scenario's choice.
// The configuration age rises with every change. Scrub and check (61, 67,
// 141, 142) and the zeroing clear (59 with 0xFFFFFFFF) of a container of the
// model start a task of the adapter ("tasks" of fsa_tasks.cpp): job 105 for a
// mirror, 116 for RAID 6, 107 for other kinds, 101 for the clear.
// Writing a slice's boot record (subcommand 6) gives it the FSA table with
// the slot count asked for (reported in the record's third word) and makes a
// DOS disk (type 3) an FSA disk; an unreadable boot record fails every read
// (133).
// A container keeps its label: read with subcommand 130, written with 131
// (16 bytes each); a new container starts without one.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/fsa.h"

namespace simfsa {
namespace {

using sim::Section;
typedef std::array<uint8_t, 420> PartRec;

void CmPut32(uint8_t* p, size_t at, uint32_t v) { std::memcpy(p + at, &v, 4); }
void CmPut16(uint8_t* p, size_t at, uint16_t v) { std::memcpy(p + at, &v, 2); }
uint32_t CmGet32(const uint8_t* p, size_t at) {
  uint32_t v;
  std::memcpy(&v, p + at, 4);
  return v;
}
uint16_t CmGet16(const uint8_t* p, size_t at) {
  uint16_t v;
  std::memcpy(&v, p + at, 2);
  return v;
}

struct CmSlice {
  uint32_t drive = 0, usable = 0, max = 0, type = 6;
  bool mbr = true, mbrUnreadable = false;
  uint32_t mbrSlots = 0;
  std::vector<PartRec> parts;
};
struct CmContainer {
  uint32_t uid = 0, type = 1, chunk = 128, flags = 0;
  uint64_t blocks = 0;
  std::vector<uint32_t> entries;
  std::vector<uint64_t> related;  // record words 540 to 556 (snapshots, reconfigurations)
  std::array<uint8_t, 16> label{};  // zero-padded
};
struct CmPpi {
  uint32_t word0 = 0, uid = 0, cookie = 0xFFFF;
  uint8_t span = 1, flags = 0;
};

struct CmAdapter {
  uint32_t age = 1, tableSize = 64, limit = 64, options2 = 0, serial = 0, serial2 = 0, slots = 0;
  uint32_t partForm = 420, ctrForm = 1108;
  uint32_t fallbackSlices = 1;
  uint8_t serial8[8] = {};
  std::vector<PartRec> table;
  std::vector<CmSlice> slices;
  bool slicesGiven = false;
  std::map<uint32_t, CmContainer> containers;
  uint32_t ppiAge = 1;
  std::vector<CmPpi> ppi;
  std::map<uint32_t, std::array<uint8_t, 384>> sectors;
  uint32_t verifyValue = 1;
  bool verifyOn = false;
  std::map<uint32_t, uint32_t> statuses;
  std::map<uint32_t, uint32_t> enableStatuses;  // container -> answer to 120
  std::map<uint32_t, std::vector<uint32_t>> spares;  // container (kCmAll: global) -> slices
  uint32_t softState = 0, softDisks = 0;
  bool containerEvents = false;
  // Notifications (type, container) owed to the event readers once the
  // model's lock is released.
  std::vector<std::pair<uint32_t, uint32_t>> notices;
};

const uint32_t kCmAll = 0x80000000;

// Job codes of the tasks container commands start: a scrub or check by the
// container's kind (mirror, RAID 6, else parity), and a zeroing.
uint32_t CmScrubJob(uint32_t type) { return type == 2 ? 105 : type == 18 ? 116 : 107; }
const uint32_t kCmZeroJob = 101;

PartRec CmPartition(const Section& s, uint32_t serial) {
  s.keys({"entry",   "start", "length",    "owner", "age",        "slice",    "disk_slice",   "type",      "container",
          "members", "index", "dead_mask", "type2", "container2", "members2", "index2",       "pair",      "partners",
          "levels",  "flags", "uid",       "year",  "date",       "state",    "mirror_state", "created_by"});
  PartRec r{};
  uint8_t* p = r.data();
  CmPut32(p, 0, uint32_t(s.number("entry", 0)));
  p[7] = uint8_t(s.number("year", 106, 255));
  CmPut32(p, 8, uint32_t(s.number("date", 0)));
  std::vector<uint64_t> creator = s.numbers("created_by", UINT32_MAX, 2);
  CmPut32(p, 12, creator.size() > 0 ? uint32_t(creator[0]) : serial);
  CmPut32(p, 16, creator.size() > 1 ? uint32_t(creator[1]) : 0);
  CmPut32(p, 20, uint32_t(s.number("age", 0)));
  CmPut32(p, 24, uint32_t(s.number("start", 0)));
  CmPut32(p, 28, uint32_t(s.number("length", 0)));
  CmPut32(p, 32, uint32_t(s.number("owner", serial)));
  CmPut32(p, 40, uint32_t(s.number("slice", 0)));
  CmPut32(p, 44, uint32_t(s.number("disk_slice", s.number("slice", 0))));
  CmPut32(p, 48, uint32_t(s.number("type", 1)));
  CmPut16(p, 52, uint16_t(s.number("container", 0, 0xFFFF)));
  std::vector<uint64_t> pair = s.numbers("pair", 255, 2);
  if (pair.size() > 0) p[54] = uint8_t(pair[0]);
  if (pair.size() > 1) p[55] = uint8_t(pair[1]);
  std::vector<uint64_t> partners = s.numbers("partners", 255, 2);
  if (partners.size() > 0) p[58] = uint8_t(partners[0]);
  if (partners.size() > 1) p[59] = uint8_t(partners[1]);
  CmPut16(p, 56, uint16_t(s.number("members", 1, 0xFFFF)));
  CmPut16(p, 60, uint16_t(s.number("index", 0, 0xFFFF)));
  CmPut32(p, 64, uint32_t(s.number("dead_mask", 0)));
  CmPut32(p, 68, uint32_t(s.number("type2", 0)));
  CmPut16(p, 72, uint16_t(s.number("container2", 0, 0xFFFF)));
  CmPut16(p, 76, uint16_t(s.number("members2", 0, 0xFFFF)));
  CmPut16(p, 80, uint16_t(s.number("index2", 0, 0xFFFF)));
  std::vector<uint64_t> levels = s.numbers("levels", 255, 4);
  const size_t levelAt[4] = {79, 90, 91, 106};
  for (size_t i = 0; i < levels.size(); ++i) p[levelAt[i]] = uint8_t(levels[i]);
  CmPut32(p, 84, uint32_t(s.number("state", 0)));
  CmPut32(p, 100, uint32_t(s.number("mirror_state", 0)));
  CmPut32(p, 112, uint32_t(s.number("flags", 1)));
  CmPut32(p, 164, uint32_t(s.number("uid", 0)));
  return r;
}

CmAdapter CmRead(const nlohmann::json& config, const Adapter& ad, unsigned index) {
  Section s(config, "scenario: families.fsa.adapters[" + std::to_string(index) + "].config");
  s.keys({"age", "table_size", "partition_limit", "options2", "partition_form", "container_form", "slices", "table",
          "containers", "ppi", "sectors", "verify", "statuses", "spares", "soft_errors", "container_slots", "enable_statuses",
          "container_events"});
  CmAdapter m;
  m.serial = ad.info.serial[0];
  m.serial2 = ad.info.serial[1];
  std::memcpy(m.serial8, ad.serial8, 8);
  m.fallbackSlices = ad.slices;
  m.options2 = uint32_t(s.number("options2", ad.supplement.options2));
  m.age = uint32_t(s.number("age", 1));
  m.partForm = uint32_t(s.number("partition_form", 420));
  if (m.partForm != 420 && m.partForm != 196 && m.partForm != 160) s.fail("partition_form", "420, 196 or 160");
  m.ctrForm = uint32_t(s.number("container_form", 1108));
  if (m.ctrForm != 1108 && m.ctrForm != 708) s.fail("container_form", "1108 or 708");
  m.limit = uint32_t(s.number("partition_limit", 64));
  m.slots = uint32_t(s.number("container_slots", 0, 256));
  uint32_t highest = 0;
  std::vector<PartRec> entries;
  for (const Section& t : s.objects("table")) {
    entries.push_back(CmPartition(t, m.serial));
    highest = std::max(highest, CmGet32(entries.back().data(), 0));
  }
  m.tableSize = uint32_t(s.number("table_size", std::max<uint32_t>(64, highest + 1), 4096));
  if (highest >= m.tableSize) s.fail("table_size", "smaller than an entry number");
  m.table.assign(m.tableSize, PartRec{});
  for (const PartRec& r : entries) m.table[CmGet32(r.data(), 0)] = r;
  m.slicesGiven = s.has("slices");
  for (const Section& sl : s.objects("slices")) {
    sl.keys({"drive", "usable", "max", "type", "mbr", "mbr_unreadable", "partitions"});
    CmSlice c;
    c.drive = uint32_t(sl.number("drive", 0));
    c.usable = uint32_t(sl.number("usable", 286749488));
    c.max = uint32_t(sl.number("max", c.usable));
    c.type = uint32_t(sl.number("type", 6));
    c.mbr = sl.flag("mbr", true);
    c.mbrUnreadable = sl.flag("mbr_unreadable", false);
    for (const Section& p : sl.objects("partitions")) c.parts.push_back(CmPartition(p, m.serial));
    m.slices.push_back(std::move(c));
  }
  for (const Section& c : s.objects("containers")) {
    c.keys({"number", "blocks", "uid", "type", "entries", "chunk", "related", "flags", "label"});
    CmContainer k;
    uint32_t number = uint32_t(c.number("number", 0));
    k.blocks = c.number("blocks", 0, UINT64_MAX);
    k.uid = uint32_t(c.number("uid", 0x1000 + number));
    k.type = uint32_t(c.number("type", 1));
    k.chunk = uint32_t(c.number("chunk", 128));
    for (uint64_t e : c.numbers("entries", 4095, 128)) k.entries.push_back(uint32_t(e));
    k.related = c.numbers("related", UINT32_MAX, 5);
    k.flags = uint32_t(c.number("flags", 0));
    const std::string label = c.text("label", "");
    if (label.size() > k.label.size()) c.fail("label", "at most 16 characters");
    std::memcpy(k.label.data(), label.data(), label.size());
    m.containers[number] = k;
  }
  Section ppi = s.object("ppi");
  ppi.keys({"age", "entries"});
  m.ppiAge = uint32_t(ppi.number("age", 1));
  for (const Section& e : ppi.objects("entries")) {
    e.keys({"word0", "uid", "cookie", "span", "flags"});
    CmPpi q;
    q.word0 = uint32_t(e.number("word0", 0));
    q.uid = uint32_t(e.number("uid", 0));
    q.cookie = uint32_t(e.number("cookie", 0xFFFF));
    q.span = uint8_t(e.number("span", 1, 255));
    q.flags = uint8_t(e.number("flags", 0, 255));
    m.ppi.push_back(q);
  }
  for (const Section& e : s.objects("sectors")) {
    e.keys({"drive", "candidate", "valid"});
    std::array<uint8_t, 384> sec{};
    if (e.flag("valid", true)) {
      std::memcpy(sec.data(), "FsAaPiFuN:)", 12);
      CmPut32(sec.data(), 12, 1);
      CmPut32(sec.data(), 16, 4);
    }
    CmPut32(sec.data(), 20, uint32_t(e.number("candidate", 0)));
    m.sectors[uint32_t(e.number("drive", 0))] = sec;
  }
  for (const Section& sp : s.objects("spares")) {
    sp.keys({"container", "slices"});
    // The controller keeps dedications by the container's unique id, which
    // the API names; a scenario may name the container by its number.
    uint32_t key = uint32_t(sp.number("container", kCmAll));
    auto byNumber = m.containers.find(key);
    const bool isUid = std::any_of(m.containers.begin(), m.containers.end(),
                                   [key](const std::pair<const uint32_t, CmContainer>& c) { return c.second.uid == key; });
    if (key != kCmAll && !isUid && byNumber != m.containers.end()) key = byNumber->second.uid;
    std::vector<uint32_t>& list = m.spares[key];
    for (uint64_t slice : sp.numbers("slices", 0x7FFFFFFF, 64)) list.push_back(uint32_t(slice));
  }
  Section se = s.object("soft_errors");
  se.keys({"state", "disks"});
  m.softState = uint32_t(se.number("state", 0, 2));
  m.softDisks = uint32_t(se.number("disks", 0, 1000));
  Section v = s.object("verify");
  v.keys({"value", "on"});
  m.verifyValue = uint32_t(v.number("value", 1));
  m.verifyOn = v.flag("on", false);
  if (const nlohmann::json* st = s.get("statuses")) {
    if (!st->is_object()) s.fail("statuses", "expected an object");
    for (auto it = st->begin(); it != st->end(); ++it)
      m.statuses[uint32_t(Section::number_at(nlohmann::json(it.key()), s.key_path("statuses"), 0xFFFFFFFF))] =
          uint32_t(Section::number_at(it.value(), s.key_path("statuses." + it.key()), 0xFFFFFFFF));
  }
  m.containerEvents = s.flag("container_events", true);
  if (const nlohmann::json* st = s.get("enable_statuses")) {
    if (!st->is_object()) s.fail("enable_statuses", "expected an object");
    for (auto it = st->begin(); it != st->end(); ++it)
      m.enableStatuses[uint32_t(Section::number_at(nlohmann::json(it.key()), s.key_path("enable_statuses"), 0xFFFF))] =
          uint32_t(Section::number_at(it.value(), s.key_path("enable_statuses." + it.key()), 0xFFFFFFFF));
  }
  return m;
}

// Container subcommands answered with a fixed status: their success, and
// whether a success changes the configuration.
struct CmPlain {
  uint32_t sub, status;
  bool change;
};
const CmPlain kCmPlain[] = {
    {10, 0, true},     {12, 0, true},     {22, 0, false},    {23, 0, true},     {34, 0, true},
    {64, 0, false},    {55, 0, true},     {56, 0, false},    {73, 192, false},  {21, 64, true},
    {24, 89, true},    {25, 0, true},     {26, 37, true},    {27, 37, true},    {30, 134, true},   {31, 134, true},
    {32, 134, true},   {33, 134, true},   {44, 7, true},     {45, 7, true},     {46, 66, false},   {48, 24, true},
    {49, 13, true},    {50, 11, true},    {51, 141, true},   {52, 141, true},   {54, 146, true},   {58, 0, false},
    {71, 186, true},   {72, 190, true},   {98, 216, true},   {174, 336, false},
    {65, 173, false},  {66, 174, false},  {133, 308, false}, {134, 309, true},
    {143, 314, false}, {149, 253, true},  {168, 218, true},  {169, 218, false}, {104, 232, true},  {105, 234, true},
    {110, 262, false}, {176, 0, false},   {177, 0, true},    {220, 0, false},   {227, 0, false},   {111, 264, true},
    {112, 218, false}, {129, 218, false}, {132, 218, false}, {135, 218, true},  {203, 218, true},  {204, 218, false},
    {159, 0, false},   {118, 0, true},    {119, 0, true},    {113, 218, false}, {117, 218, false},
    {121, 0, false},   {123, 0, false},   {125, 218, false}, {126, 0, false},   {107, 237, false}, {106, 236, true},
    {193, 0, false},   {74, 0, false},    {75, 0, false},    {76, 0, false},    {77, 0, false},    {78, 0, false},
    {79, 192, true},   {189, 0, false},   {57, 150, false},  {190, 1, false},   {191, 1, true},    {192, 1, true},
    {155, 0, false},   {124, 112, true},  {171, 7, true},    {172, 322, true},
    {109, 253, true},
};

class CmModel : public std::enable_shared_from_this<CmModel> {
 public:
  explicit CmModel(std::vector<CmAdapter> adapters) : adapters_(std::move(adapters)) {}

  void install(FsaModel& fsa) {
    std::shared_ptr<CmModel> self = shared_from_this();
    // A handler either returns its answer or, when it sends data, writes it
    // into the model's kept reply.
    auto on = [&](uint32_t sub, auto fn) {
      fsa.register_container_fill(2, sub, [self, fn](unsigned a, const ContainerRequest& q, ContainerReply& r) {
        std::lock_guard<std::mutex> lk(self->mu_);
        if (a >= self->adapters_.size()) {
          r.transport = 37;
          return;
        }
        if constexpr (std::is_invocable_v<decltype(fn), CmModel*, CmAdapter&, const ContainerRequest&, ContainerReply&>)
          (self.get()->*fn)(self->adapters_[a], q, r);
        else
          r.take((self.get()->*fn)(self->adapters_[a], q));
      });
    };
    on(1, &CmModel::SliceCount);
    on(2, &CmModel::TableSize);
    on(4, &CmModel::ContainerCount);
    on(11, &CmModel::Age);
    on(13, &CmModel::Serial);
    on(14, &CmModel::ZeroEntry);
    on(15, &CmModel::ReadMbr);
    on(6, &CmModel::WriteMbr);
    on(19, &CmModel::SliceSize);
    on(63, &CmModel::SliceInfo);
    on(154, &CmModel::SliceFromDrive);
    for (uint32_t sub : {212u, 198u, 85u}) on(sub, &CmModel::TablePartitions);
    for (uint32_t sub : {213u, 199u, 3u}) on(sub, &CmModel::OnePartition);
    for (uint32_t sub : {214u, 200u, 86u}) on(sub, &CmModel::DiskPartitions);
    on(178, &CmModel::Container);
    on(5, &CmModel::Container);
    on(153, &CmModel::Exists);
    on(165, &CmModel::ContainerUid);
    on(167, &CmModel::PartitionUid);
    on(87, &CmModel::MiscStatus);
    on(152, &CmModel::Commit);
    on(194, &CmModel::PpiHeaders);
    on(195, &CmModel::PpiTable);
    on(207, &CmModel::DeletePpi);
    on(208, &CmModel::ReadSector);
    on(209, &CmModel::WriteSector);
    on(205, &CmModel::SetVerify);
    on(206, &CmModel::GetVerify);
    on(173, &CmModel::StartVerify);
    on(175, &CmModel::VerifyOn);
    on(130, &CmModel::GetLabel);
    on(131, &CmModel::SetLabel);
    // Scrub, check and the zeroing clear run as tasks of the adapter; they
    // start once the container model's lock is released.
    FsaModel* tasks = &fsa;
    auto tasked = [&](uint32_t sub, uint32_t (CmModel::*fn)(CmAdapter&, const ContainerRequest&, ContainerReply&)) {
      fsa.register_container(2, sub, [self, tasks, fn](unsigned a, const ContainerRequest& q) {
        ContainerReply r;
        uint32_t job = 0;
        {
          std::lock_guard<std::mutex> lk(self->mu_);
          if (a >= self->adapters_.size()) return ContainerReply{37, 0, 0, 0, {}};
          job = (self.get()->*fn)(self->adapters_[a], q, r);
        }
        if (job) tasks->start_task(a, job, q.params[0]);
        return r;
      });
    };
    for (uint32_t sub : {61u, 67u, 141u, 142u}) tasked(sub, &CmModel::ScrubLike);
    tasked(59, &CmModel::ZeroSpace);
    on(219, &CmModel::Raid6Geometry);
    // Creation and destruction tell the event readers afterwards, outside
    // the model's lock (the readers' queues have their own).
    auto noticed = [&](uint32_t sub, ContainerReply (CmModel::*fn)(CmAdapter&, const ContainerRequest&)) {
      fsa.register_container(2, sub, [self, tasks, fn](unsigned a, const ContainerRequest& q) {
        ContainerReply r;
        std::vector<std::pair<uint32_t, uint32_t>> notices;
        {
          std::lock_guard<std::mutex> lk(self->mu_);
          if (a >= self->adapters_.size()) return ContainerReply{37, 0, 0, 0, {}};
          r = (self.get()->*fn)(self->adapters_[a], q);
          notices.swap(self->adapters_[a].notices);
        }
        for (const auto& n : notices) {
          // AIF body from FIB offset 40 (the word at 36 is not read):
          // notification type, then the container number.
          std::vector<uint8_t> body(4 + 24, 0);
          CmPut32(body.data(), 4, n.first);
          CmPut32(body.data(), 8, n.second);
          tasks->inject_aif(a, 1, body);
        }
        return r;
      });
    };
    noticed(17, &CmModel::Destroy);
    noticed(221, &CmModel::Create);
    noticed(179, &CmModel::Create);
    on(120, &CmModel::Enable);
    on(41, &CmModel::AssignSpare);
    on(42, &CmModel::ClearSpare);
    on(43, &CmModel::ListSpares);
    on(197, &CmModel::ClearMissingSpare);
    fsa.register_scsi(85, [self](unsigned a, uint8_t* data, size_t room) {
      std::lock_guard<std::mutex> lk(self->mu_);
      if (a >= self->adapters_.size() || room < 240) return uint32_t(7);
      return self->SoftErrors(self->adapters_[a], data);
    });
    for (const CmPlain& p : kCmPlain)
      fsa.register_container(2, p.sub, [self, p](unsigned a, const ContainerRequest&) {
        std::lock_guard<std::mutex> lk(self->mu_);
        ContainerReply r;
        if (a >= self->adapters_.size()) return r;
        CmAdapter& m = self->adapters_[a];
        r.status = self->StatusOr(m, p.sub, p.status);
        if (r.status == p.status && p.change) ++m.age;
        return r;
      });
  }

 private:
  uint32_t StatusOr(const CmAdapter& m, uint32_t sub, uint32_t dflt) const {
    auto it = m.statuses.find(sub);
    return it == m.statuses.end() ? dflt : it->second;
  }
  static void Refuse(ContainerReply& r) { r.transport = 1; }
  static ContainerReply Status(uint32_t status, uint32_t w2 = 0, uint32_t w3 = 0) {
    ContainerReply r;
    r.status = status;
    r.word2 = w2;
    r.word3 = w3;
    return r;
  }
  // The record form a subcommand asks for, or 0 when the model's controller
  // does not know that form (it refuses the packet).
  static uint32_t FormOf(const CmAdapter& m, uint32_t sub) {
    uint32_t form = 0;
    switch (sub) {
      case 212:
      case 213:
      case 214: form = 420; break;
      case 198:
      case 199:
      case 200: form = 196; break;
      default: form = 160;
    }
    return form <= m.partForm ? form : 0;
  }
  static void Append(ContainerReply& r, const PartRec& p, uint32_t form) {
    r.data.insert(r.data.end(), p.begin(), p.begin() + form);
  }
  // The kept reply comes cleared: Set() gives it what Status() would.
  static void Set(ContainerReply& r, uint32_t status, uint32_t w2 = 0, uint32_t w3 = 0) {
    r.status = status;
    r.word2 = w2;
    r.word3 = w3;
  }

  ContainerReply SliceCount(CmAdapter& m, const ContainerRequest&) {
    uint32_t n = m.slicesGiven ? uint32_t(m.slices.size()) : m.fallbackSlices;
    return Status(n, n);
  }
  ContainerReply TableSize(CmAdapter& m, const ContainerRequest&) { return Status(m.tableSize); }
  // The count covers the highest container number, so that a walk up to it
  // meets every container.
  ContainerReply ContainerCount(CmAdapter& m, const ContainerRequest&) {
    uint32_t n = uint32_t(m.containers.size());
    if (!m.containers.empty()) n = std::max(n, m.containers.rbegin()->first + 1);
    n = std::max(n, m.slots);
    return Status(n, n, m.limit);
  }
  void Age(CmAdapter& m, const ContainerRequest&, ContainerReply& r) { r.status = m.age; }
  void Serial(CmAdapter& m, const ContainerRequest&, ContainerReply& r) { r.data.assign(m.serial8, m.serial8 + 8); }
  ContainerReply ZeroEntry(CmAdapter& m, const ContainerRequest& q) {
    uint32_t e = q.params[0];
    if (e == 0 || e >= m.table.size()) return Status(StatusOr(m, 14, 1));
    m.table[e] = PartRec{};
    ++m.age;
    return Status(StatusOr(m, 14, 0));
  }
  void ReadMbr(CmAdapter& m, const ContainerRequest& q, ContainerReply& r) {
    if (q.params[0] >= m.slices.size() || m.slices[q.params[0]].mbrUnreadable) return Set(r, 133);
    const CmSlice& s = m.slices[q.params[0]];
    Set(r, StatusOr(m, 15, 132));
    r.data.assign(36, 0);
    CmPut32(r.data.data(), 0, s.mbr ? 0x21956 : 0);
    CmPut32(r.data.data(), 4, uint32_t(s.parts.size()));
    CmPut32(r.data.data(), 8, s.mbrSlots);
  }
  ContainerReply WriteMbr(CmAdapter& m, const ContainerRequest& q) {
    const uint32_t status = StatusOr(m, 6, 0);
    if (status != 0 || q.params[0] >= m.slices.size()) return Status(status);
    CmSlice& s = m.slices[q.params[0]];
    s.mbr = true;
    s.mbrUnreadable = false;
    s.mbrSlots = q.params[2];
    if (s.type == 3) s.type = 6;
    ++m.age;
    return Status(0);
  }
  ContainerReply SliceSize(CmAdapter& m, const ContainerRequest& q) {
    return Status(q.params[0] < m.slices.size() ? m.slices[q.params[0]].usable : 0);
  }
  void SliceInfo(CmAdapter& m, const ContainerRequest& q, ContainerReply& r) {
    r.data.assign(32, 0);
    if (q.params[0] >= m.slices.size()) {
      r.status = 1;
      return;
    }
    const CmSlice& s = m.slices[q.params[0]];
    CmPut32(r.data.data(), 8, q.params[0]);
    CmPut32(r.data.data(), 12, s.drive);
    CmPut32(r.data.data(), 20, s.type);
    CmPut32(r.data.data(), 24, s.usable);
    CmPut32(r.data.data(), 28, s.max);
  }
  void SliceFromDrive(CmAdapter& m, const ContainerRequest& q, ContainerReply& r) {
    Set(r, 0xFFFFFFFF);
    r.data.assign(32, 0);
    for (size_t i = 0; i < m.slices.size(); ++i)
      if (m.slices[i].drive == q.params[0]) {
        r.status = uint32_t(i);
        CmPut32(r.data.data(), 12, m.slices[i].drive);
        CmPut32(r.data.data(), 20, m.slices[i].type);
        break;
      }
  }
  void TablePartitions(CmAdapter& m, const ContainerRequest& q, ContainerReply& r) {
    uint32_t form = FormOf(m, q.subcommand);
    if (!form) return Refuse(r);
    Set(r, StatusOr(m, q.subcommand, 202));
    size_t n = std::min<size_t>(m.table.size(), q.replyLength / form);
    r.data.reserve(n * form);
    for (size_t i = 0; i < n; ++i) Append(r, m.table[i], form);
  }
  void OnePartition(CmAdapter& m, const ContainerRequest& q, ContainerReply& r) {
    uint32_t form = FormOf(m, q.subcommand);
    if (!form) return Refuse(r);
    if (q.params[0] >= m.table.size()) return Set(r, 69);
    Set(r, StatusOr(m, q.subcommand, 68));
    Append(r, m.table[q.params[0]], form);
  }
  void DiskPartitions(CmAdapter& m, const ContainerRequest& q, ContainerReply& r) {
    uint32_t form = FormOf(m, q.subcommand);
    if (!form) return Refuse(r);
    if (q.params[0] >= m.slices.size()) return Set(r, 205);
    Set(r, StatusOr(m, q.subcommand, 204));
    const CmSlice& s = m.slices[q.params[0]];
    size_t n = std::min<size_t>(s.parts.size(), q.replyLength / form);
    r.data.reserve(n * form);
    for (size_t i = 0; i < n; ++i) Append(r, s.parts[i], form);
  }
  void Container(CmAdapter& m, const ContainerRequest& q, ContainerReply& r) {
    if (q.subcommand == 178 && m.ctrForm != 1108) return Refuse(r);
    auto it = m.containers.find(q.params[0]);
    if (it == m.containers.end()) return Set(r, 1);
    const CmContainer& c = it->second;
    // The status word of a container record is the container's type code.
    Set(r, StatusOr(m, q.subcommand, c.type));
    if (q.subcommand == 178) {
      r.data.assign(1108, 0);
      uint8_t* d = r.data.data();
      CmPut32(d, 0, uint32_t(c.entries.size()));
      CmPut32(d, 4, uint32_t(c.blocks));
      CmPut32(d, 8, uint32_t(c.blocks >> 32));
      CmPut32(d, 12, c.flags);
      CmPut32(d, 16, c.type);
      for (size_t i = 0; i < c.entries.size(); ++i) CmPut32(d, 20 + 4 * i, c.entries[i]);
      CmPut32(d, 532, c.chunk);
      for (size_t i = 0; i < c.related.size(); ++i) CmPut32(d, 540 + 4 * i, uint32_t(c.related[i]));
    } else {
      r.data.assign(708, 0);
      uint8_t* d = r.data.data();
      CmPut32(d, 0, uint32_t(c.entries.size()));
      CmPut32(d, 4, uint32_t(c.blocks));
      for (size_t i = 0; i < c.entries.size() && i < 32; ++i) CmPut32(d, 12 + 4 * i, c.entries[i]);
      CmPut32(d, 140, c.type);
      CmPut32(d, 144, c.chunk);
    }
  }
  // The queries a configuration read repeats most write their words in place.
  void Exists(CmAdapter& m, const ContainerRequest& q, ContainerReply& r) {
    r.status = m.containers.count(q.params[0]) ? 1 : 0;
  }
  void ContainerUid(CmAdapter& m, const ContainerRequest& q, ContainerReply& r) {
    auto it = m.containers.find(q.params[0]);
    if (it == m.containers.end()) return Set(r, 12);
    Set(r, 0, it->second.uid);
  }
  void PartitionUid(CmAdapter& m, const ContainerRequest& q, ContainerReply& r) {
    if (q.data.size() < 420) return Set(r, 7);
    const uint8_t* p = q.data.data();
    uint32_t number = q.params[0] == 1 ? CmGet16(p, 72) : q.params[0] == 2 ? p[79] : CmGet16(p, 52);
    auto it = m.containers.find(number);
    Set(r, 0, it != m.containers.end() ? it->second.uid : CmGet32(p, 164));
  }
  // A byte pattern around the controller's serial number (the adapter's
  // "serial"), at bytes 24 and 28 of the 48-byte form and 16 and 20 of the
  // older 40-byte one: the open takes it from there as the controller's own.
  void MiscStatus(CmAdapter& m, const ContainerRequest&, ContainerReply& r) {
    Set(r, StatusOr(m, 87, 205));
    const bool wide = (m.options2 & 0x10) != 0;
    r.data.resize(wide ? 48 : 40);
    for (size_t i = 0; i < r.data.size(); ++i) r.data[i] = uint8_t(i + 1);
    CmPut32(r.data.data(), wide ? 24 : 16, m.serial);
    CmPut32(r.data.data(), wide ? 28 : 20, m.serial2);
  }
  ContainerReply Commit(CmAdapter& m, const ContainerRequest&) { return Status(StatusOr(m, 152, 218)); }
  void PpiHeaders(CmAdapter& m, const ContainerRequest&, ContainerReply& r) {
    Set(r, StatusOr(m, 194, 218));
    r.data.assign(24, 0);
    CmPut32(r.data.data(), 4, m.ppiAge);
    CmPut32(r.data.data(), 16, uint32_t(m.ppi.size()));
  }
  void PpiTable(CmAdapter& m, const ContainerRequest& q, ContainerReply& r) {
    Set(r, StatusOr(m, 195, 218));
    const bool wide = (m.options2 & 0x200000) != 0;
    const size_t size = wide ? 16 : 12;
    size_t n = std::min<size_t>(m.ppi.size(), q.replyLength / size);
    r.data.assign(n * size, 0);
    for (size_t i = 0; i < n; ++i) {
      uint8_t* d = r.data.data() + i * size;
      const CmPpi& e = m.ppi[i];
      CmPut32(d, 0, e.word0);
      CmPut32(d, 4, e.uid);
      if (wide) {
        CmPut32(d, 8, e.cookie);
        d[12] = e.span;
        d[13] = e.flags;
      } else {
        CmPut16(d, 8, uint16_t(e.cookie));
        d[10] = e.span;
        d[11] = e.flags;
      }
    }
  }
  ContainerReply DeletePpi(CmAdapter& m, const ContainerRequest& q) {
    uint32_t s = StatusOr(m, 207, 218);
    if (s != 218) return Status(s);
    size_t before = m.ppi.size();
    m.ppi.erase(std::remove_if(m.ppi.begin(), m.ppi.end(), [&](const CmPpi& e) { return e.cookie == q.params[0]; }),
                m.ppi.end());
    if (m.ppi.size() != before) {
      ++m.ppiAge;
      ++m.age;
    }
    return Status(s);
  }
  void ReadSector(CmAdapter& m, const ContainerRequest& q, ContainerReply& r) {
    if (!(m.options2 & 0x8)) return Set(r, 226);
    Set(r, StatusOr(m, 208, 218));
    auto it = m.sectors.find(q.params[0]);
    r.data.assign(384, 0);
    if (it != m.sectors.end()) std::memcpy(r.data.data(), it->second.data(), 384);
  }
  ContainerReply WriteSector(CmAdapter& m, const ContainerRequest& q) {
    if (!(m.options2 & 0x8)) return Status(226);
    uint32_t s = StatusOr(m, 209, 218);
    if (s == 218 && q.data.size() >= 384) {
      std::memcpy(m.sectors[q.params[0]].data(), q.data.data(), 384);
      ++m.age;
    }
    return Status(s);
  }
  ContainerReply SetVerify(CmAdapter& m, const ContainerRequest& q) {
    uint32_t s = StatusOr(m, 205, 0);
    if (s == 0) m.verifyValue = q.params[0];
    return Status(s);
  }
  ContainerReply GetVerify(CmAdapter& m, const ContainerRequest&) {
    return Status(StatusOr(m, 206, 152), m.verifyValue);
  }
  ContainerReply StartVerify(CmAdapter& m, const ContainerRequest& q) {
    uint32_t s = StatusOr(m, 173, 218);
    if (s == 218) m.verifyOn = q.params[0] != 0;
    return Status(s);
  }
  ContainerReply VerifyOn(CmAdapter& m, const ContainerRequest&) {
    return Status(StatusOr(m, 175, 218), m.verifyOn ? 1 : 0);
  }
  // A container the model does not hold answers an empty label and keeps
  // none written to it.
  void GetLabel(CmAdapter& m, const ContainerRequest& q, ContainerReply& r) {
    Set(r, StatusOr(m, 130, 218));
    auto it = m.containers.find(q.params[0]);
    if (r.status == 218 && it != m.containers.end()) r.data.assign(it->second.label.begin(), it->second.label.end());
  }
  ContainerReply SetLabel(CmAdapter& m, const ContainerRequest& q) {
    const uint32_t s = StatusOr(m, 131, 218);
    if (s != 218) return Status(s);
    auto it = m.containers.find(q.params[0]);
    if (it != m.containers.end()) {
      it->second.label.fill(0);
      std::memcpy(it->second.label.data(), q.data.data(), std::min(q.data.size(), it->second.label.size()));
    }
    ++m.age;
    return Status(s);
  }
  // RAID 6 geometry: for n members (4 to 64) n - 2 data and 2 parity units.
  void Raid6Geometry(CmAdapter& m, const ContainerRequest&, ContainerReply& r) {
    Set(r, StatusOr(m, 219, 218));
    r.data.assign(340, 0);
    CmPut32(r.data.data(), 8, 64);
    CmPut32(r.data.data(), 12, 61);
    for (uint32_t n = 4; n <= 64; ++n) {
      r.data[68 + 4 * n + 1] = 2;
      CmPut16(r.data.data(), 68 + 4 * n + 2, uint16_t(n - 2));
    }
  }
  // The member spaces of a creation record: slice, first block and blocks
  // each. Only the one-level kinds are read (volume 1, mirror 2, stripe 3,
  // parity 4, 15 and 18); others stay empty.
  struct CmSpace {
    uint32_t slice, start, blocks;
  };
  static std::vector<CmSpace> CreationSpaces(const std::vector<uint8_t>& rec) {
    std::vector<CmSpace> out;
    const uint8_t* r = rec.data();
    auto word = [&](size_t at) { return at + 4 <= rec.size() ? CmGet32(r, at) : 0u; };
    auto pairs = [&](size_t at, uint32_t count, uint32_t blocks) {
      for (uint32_t i = 0; i < count && at + 8 * (i + 1) <= rec.size(); ++i)
        out.push_back({word(at + 8 * i), word(at + 4 + 8 * i), blocks});
    };
    switch (word(0)) {
      case 1:
        for (uint32_t i = 0; i < std::min<uint32_t>(word(28), 64) && 36 + 12 * (i + 1) <= rec.size(); ++i)
          out.push_back({word(36 + 12 * i), word(40 + 12 * i), word(44 + 12 * i)});
        break;
      case 2: pairs(32, 2, word(8)); break;
      case 3: {
        const uint32_t n = std::min<uint32_t>(word(32), 64);
        if (n) pairs(40, n, word(8) / n);
        break;
      }
      case 4:
      case 15:
      case 18: {
        const uint32_t n = std::min<uint32_t>(word(36), 64), parity = word(0) == 4 ? 1 : 2;
        if (n > parity) pairs(40, n, word(8) / (n - parity));
        break;
      }
      default: break;
    }
    return out;
  }
  // Creates the container a creation record names (word 0 its record type,
  // word 4 its number) with a partition entry on each member's slice; a
  // kind whose members are not read gets one entry standing for them, so
  // that its state can be asked like any other's.
  ContainerReply Create(CmAdapter& m, const ContainerRequest& q) {
    uint32_t s = StatusOr(m, q.subcommand, 112);
    if (s != 112 || q.data.size() < 8) return Status(s);
    const uint32_t number = CmGet32(q.data.data(), 4);
    CmContainer c;
    c.type = CmGet32(q.data.data(), 0);
    c.uid = 0x2000 + number + (m.age << 8);
    std::vector<CmSpace> spaces = CreationSpaces(q.data);
    for (const CmSpace& sp : spaces)
      if (sp.slice >= m.slices.size() || sp.blocks == 0) spaces.clear();
    const bool standIn = spaces.empty();
    if (standIn) spaces.push_back({0, 0x7FFF0000 + number, 1});
    uint64_t blocks = 0;
    for (size_t i = 0; i < spaces.size(); ++i) {
      uint32_t e = 1;
      while (e < m.table.size() && CmGet32(m.table[e].data(), 0) != 0) ++e;
      if (e >= m.table.size()) break;
      uint8_t* p = m.table[e].data();
      CmPut32(p, 0, e);
      p[7] = 106;
      CmPut32(p, 12, m.serial);
      CmPut32(p, 24, spaces[i].start);
      CmPut32(p, 28, spaces[i].blocks);
      CmPut32(p, 32, m.serial);
      CmPut32(p, 40, spaces[i].slice);
      CmPut32(p, 44, spaces[i].slice);
      CmPut32(p, 48, c.type);
      CmPut16(p, 52, uint16_t(number));
      CmPut16(p, 56, uint16_t(spaces.size()));
      CmPut16(p, 60, uint16_t(i));
      CmPut32(p, 112, 1);
      CmPut32(p, 164, c.uid);
      // A new mirror is whole: without a mirror state the API takes it for
      // a half of a broken mirror and cannot describe it.
      if (c.type == 2 || c.type == 17) p[100] = 2;
      c.entries.push_back(e);
      if (!standIn) m.slices[spaces[i].slice].parts.push_back(m.table[e]);
      blocks += spaces[i].blocks;
    }
    if (!standIn) {
      const uint64_t n = spaces.size();
      c.blocks = c.type == 2 ? blocks / n : c.type == 4 ? blocks / n * (n - 1)
                 : c.type == 15 || c.type == 18 ? blocks / n * (n - 2) : blocks;
      if (c.type == 3 || c.type == 4 || c.type == 15 || c.type == 18) c.chunk = CmGet32(q.data.data(), 12);
    }
    m.containers[number] = c;
    ++m.age;
    if (m.containerEvents) m.notices.emplace_back(15, number);
    return Status(s);
  }
  // Destroys a container by number (mode 0) or unique id (mode 2); its
  // partition entries go with it.
  ContainerReply Destroy(CmAdapter& m, const ContainerRequest& q) {
    uint32_t s = StatusOr(m, 17, 59);
    if (s != 59) return Status(s);
    auto it = m.containers.begin();
    if (q.params[2] == 2) {
      while (it != m.containers.end() && it->second.uid != q.params[0]) ++it;
    } else {
      it = m.containers.find(q.params[0]);
    }
    if (it == m.containers.end()) return Status(1);
    const uint32_t number = it->first;
    m.containers.erase(it);
    if (m.containerEvents) m.notices.emplace_back(16, number);
    auto gone = [number](const PartRec& p) { return CmGet32(p.data(), 0) != 0 && CmGet16(p.data(), 52) == number; };
    for (PartRec& p : m.table)
      if (gone(p)) p = PartRec{};
    for (CmSlice& sl : m.slices)
      sl.parts.erase(std::remove_if(sl.parts.begin(), sl.parts.end(), gone), sl.parts.end());
    ++m.age;
    return Status(s);
  }
  ContainerReply Enable(CmAdapter& m, const ContainerRequest& q) {
    auto it = m.enableStatuses.find(q.params[0]);
    const uint32_t s = it != m.enableStatuses.end() ? it->second : StatusOr(m, 120, 287);
    if (s == 287) ++m.age;
    return Status(s);
  }
  // Spare lists: the container word 99 (controllers without the newer
  // status) and 0x80000000 both name the global list.
  static uint32_t SpareKey(uint32_t p1) { return p1 == 99 ? kCmAll : p1; }
  ContainerReply AssignSpare(CmAdapter& m, const ContainerRequest& q) {
    uint32_t s = StatusOr(m, 41, 82);
    if (s != 82) return Status(s);
    std::vector<uint32_t>& list = m.spares[SpareKey(q.params[0])];
    if (std::find(list.begin(), list.end(), q.params[1]) == list.end()) list.push_back(q.params[1]);
    ++m.age;
    return Status(s);
  }
  ContainerReply ClearSpare(CmAdapter& m, const ContainerRequest& q) {
    uint32_t s = StatusOr(m, 42, 82);
    if (s != 82) return Status(s);
    std::vector<uint32_t>& list = m.spares[SpareKey(q.params[0])];
    auto it = std::find(list.begin(), list.end(), q.params[1]);
    if (it == list.end()) return Status(83);
    list.erase(it);
    ++m.age;
    return Status(s);
  }
  void ListSpares(CmAdapter& m, const ContainerRequest& q, ContainerReply& r) {
    Set(r, StatusOr(m, 43, 86));
    const std::vector<uint32_t>& list = m.spares[SpareKey(q.params[0])];
    r.data.assign(260, 0);
    const uint32_t n = uint32_t(std::min<size_t>(list.size(), 64));
    CmPut32(r.data.data(), 0, n);
    for (uint32_t i = 0; i < n; ++i) CmPut32(r.data.data(), 4 + 4 * i, list[i]);
  }
  // A global spare whose drive is gone: its PPI entry goes.
  ContainerReply ClearMissingSpare(CmAdapter& m, const ContainerRequest& q) {
    uint32_t s = StatusOr(m, 197, 0);
    if (s != 0) return Status(s);
    auto it = std::find_if(m.ppi.begin(), m.ppi.end(), [&](const CmPpi& e) { return e.uid == q.params[0]; });
    if (it == m.ppi.end()) return Status(1);
    m.ppi.erase(it);
    ++m.ppiAge;
    ++m.age;
    return Status(s);
  }
  // Soft-error requests (240 bytes): 5 read the state, 6 set it, 7 list
  // disks from an index. Disk i sits at bus i / 16, target i % 16 with
  // index 10 + 2i and flags i % 4.
  uint32_t SoftErrors(CmAdapter& m, uint8_t* d) {
    const uint32_t sub = CmGet32(d, 0);
    uint32_t status = 0;
    if (sub == 5) {
      CmPut32(d, 4, m.softState);
    } else if (sub == 6) {
      if (CmGet32(d, 4) > 2) status = 2;
      else m.softState = CmGet32(d, 4);
    } else if (sub == 7) {
      const uint32_t ask = CmGet32(d, 4), from = CmGet32(d, 8);
      if (ask == 0) {
        CmPut32(d, 4, m.softDisks);
      } else {
        uint32_t n = 0, i = 0;
        while (i < m.softDisks && 10 + 2 * i < from) ++i;
        for (; i < m.softDisks && n < ask && n < 28; ++i, ++n) {
          uint8_t* e = d + 16 + 8 * n;
          e[0] = uint8_t(i / 16);
          e[1] = uint8_t(i % 16);
          e[2] = 0;
          e[3] = uint8_t(i % 4);
          CmPut32(e, 4, 10 + 2 * i);
        }
        CmPut32(d, 4, n);
        if (i < m.softDisks) status = 3;
      }
    } else {
      status = 2;
    }
    CmPut32(d, 12, status);
    return 0;
  }
  // Both give the job code of the task to start (0 none).
  uint32_t ScrubLike(CmAdapter& m, const ContainerRequest& q, ContainerReply& r) {
    r = Status(StatusOr(m, q.subcommand, 163));
    auto it = m.containers.find(q.params[0]);
    return r.status == 163 && it != m.containers.end() ? CmScrubJob(it->second.type) : 0;
  }
  // Word 64 clears the file system only; 0xFFFFFFFF zeroes the container.
  uint32_t ZeroSpace(CmAdapter& m, const ContainerRequest& q, ContainerReply& r) {
    r = Status(StatusOr(m, 59, q.params[1] == 64 ? 153 : 159));
    return r.status == 159 && q.params[1] == 0xFFFFFFFF && m.containers.count(q.params[0]) ? kCmZeroJob : 0;
  }

  std::mutex mu_;
  std::vector<CmAdapter> adapters_;
};

}  // namespace

void FsaModel::container_models(const std::vector<nlohmann::json>& configs) {
  std::vector<CmAdapter> all;
  for (unsigned i = 0; i < configs.size(); ++i) all.push_back(CmRead(configs[i], adapters_[i], i));
  std::make_shared<CmModel>(std::move(all))->install(*this);
}

}  // namespace simfsa
