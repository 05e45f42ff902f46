// Disk-set changes and disk initialisation against a simulated FSA
// controller and the container engine: the dispatcher's argument rules,
// creation, growth and shrinking, ownership and attributes with their
// events, attach and detach with the containers on the disk set, deletion,
// and a fresh FSA table on a disk.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "fsa/aif.h"
#include "fsa/ct_engine.h"
#include "fsa/ct_failover.h"
#include "fsa/diskset_ops.h"
#include "fsa/queries.h"
#include "sim/fsa.h"
#include "vztest/simulation.h"

namespace {

using nlohmann::json;

// Owner ids: scenarios name this node 1, which the fixture replaces with the
// owner id the open reads from the controller.
const uint64_t kDoMe = 1;
// An owner that is neither this node nor 0, the value the scenarios use for a set without an
// owner.
const uint64_t kDoThird = 0x99;

// Bus 1 is shared, bus 0 is not. Drives 1:2 to 1:5 have slices 0 to 3;
// 1:2 holds container 0.
json DoAdapter(json sets = json::array(), json extra = json::object()) {
  json disks = json::array({json{{"bus", 0}, {"target", 1}}});
  json slices = json::array();
  // Target t gets slice t - 2 and drive number 128 + t, so drive 1:2 is slice 0 with number 130.
  for (int t = 2; t <= 5; ++t) {
    disks.push_back(json{{"bus", 1}, {"target", t}});
    slices.push_back(json{{"drive", 128 + t}, {"usable", 20000}, {"max", 20000}});
  }
  // The partition of container 0 is described here and again in the configuration table, and the
  // container names it as entry 1. The copies must agree when one is changed.
  slices[0]["partitions"] =
      json::array({json{{"entry", 1}, {"start", 128}, {"length", 1000}, {"slice", 0}, {"container", 0}, {"type", 1}}});
  json a = {
      {"platform", 21},
      {"oem", 1},
      {"options", "0x10000"},
      {"serial", {"0x1000", 7}},
      {"supplement", {{"type_text", "SIM FSA ADAPTER"}, {"max_ports", 8}, {"revision", 3}}},
      {"disks", disks},
      {"config",
       {{"slices", slices},
        {"table", json::array({json{
                      {"entry", 1}, {"start", 128}, {"length", 1000}, {"slice", 0}, {"container", 0}, {"type", 1}}})},
        {"containers", json::array({json{{"number", 0}, {"blocks", 1000}, {"entries", {1}}}})}}},
      {"services",
       {{"buses", 3},
        {"disk_sets", sets},
        {"cluster", {{"pairs", json::array({json{{"partner", 255}}, json{{"partner", 0}}})}, {"shared_mask", 2}}}}}};
  // The merge replaces whole top-level values: a new "config" in extra would drop the slices and
  // the container. Tests that change one slice edit the finished object instead.
  a.update(extra);
  return a;
}

// Members are given as targets on bus 1; a "members" key in extra replaces them when other buses
// or units are needed. The label uses the decimal id, so set 0x10 is "set16", a name several tests
// rely on.
json DoSet(uint64_t id, json members, json extra = json::object()) {
  json m = json::array();
  for (int t : members) m.push_back(json{{"bus", 1}, {"target", t}});
  json d = {{"id", id},        {"creator", id + 0x100}, {"label", "set" + std::to_string(id)},
            {"flags", "0x24"}, {"owner", kDoMe},        {"members", m}};
  d.update(extra);
  return d;
}

// Builds the identity that DoSet gives the same id, with the remaining bytes zeroed. With id 0 it
// serves as the empty handle a create fills in.
FSA_DISK_SET DoHandleOf(uint64_t id) {
  FSA_DISK_SET s;
  std::memset(&s, 0, sizeof s);
  s.id = id;
  s.creatorId = id + 0x100;
  return s;
}

FSA_STORAGE_DEVICE DoDrive(uint8_t bus, uint8_t target) { return {0, {bus, target, 0, 0, 0}}; }

class DiskSetOpsTest : public vztest::SimTest {
 protected:
  void Boot(json adapter) {
    ASSERT_TRUE(
        m_Sim.Boot(json{{"hostname", "simhost"}, {"families", {{"fsa", {{"adapters", json::array({adapter})}}}}}}));
    // Tests boot more than once, so handle resources of the boot before are released here.
    UtilFreeHandleResources();
  }
  // The one-controller scenario with the given disk sets (bus 0 shared) and
  // tasks.
  void BootOne(json sets, json tasks = json::object()) {
    std::ifstream in(FSA_ONE_SCENARIO);
    json scenario = json::parse(in);
    json& a = scenario["families"]["fsa"]["adapters"][0];
    // Replaces the services of the scenario file: the one pair names no partner for bus 0, and
    // mask 1 marks that bus as shared.
    a["services"] = {{"disk_sets", sets},
                     {"cluster", {{"pairs", json::array({json{{"partner", 255}}})}, {"shared_mask", 1}}}};
    a["tasks"] = tasks;
    ASSERT_TRUE(m_Sim.Boot(scenario));
    UtilFreeHandleResources();
  }
  void TearDown() override {
    // Handles still open are closed before the simulation goes down. Tests that loop over boots
    // close theirs and clear the list themselves.
    for (void* h : m_Handles) FsaCloseAdapter(h);
    m_Handles.clear();
    UtilFreeHandleResources();
    vztest::SimTest::TearDown();
  }
  std::shared_ptr<simfsa::FsaModel> Model() { return m_Sim.Family<simfsa::FsaModel>("fsa"); }
  void* Open(FSA_ACCESS mode = FSA_ACC_READ_WRITE) {
    void* h = nullptr;
    EXPECT_EQ(FsaOpenAdapter2A("aac0", nullptr, 10467, mode, 1, nullptr, nullptr, &h, nullptr), FSA_STS_SUCCESS);
    if (h) m_Handles.push_back(h);
    m_Me = FsaGetOwnerId(h);
    // Sets marked with the placeholder owner get the real owner id in the running model. Owners 0
    // and kDoThird are left alone, and so are sets already changed by an earlier Open.
    Model()->update_adapter(0, [&](simfsa::Adapter& ad) {
      for (auto& d : ad.services.diskSets)
        if (d.owner == kDoMe) d.owner = m_Me;
    });
    // The open's own requests are dropped, so that counts and orders cover just the operation
    // under test.
    Model()->clear_fib_log();
    return h;
  }
  // ClusterCommand subcommands sent, in order (rescans and reads left out).
  std::vector<uint32_t> Changes() {
    std::vector<uint32_t> out;
    // Leaving out the reading subcommands lets a test compare the exact order of changes without
    // depending on how often the library looks up a set in between.
    for (const auto& r : Model()->fib_log())
      if (r.command == 550 && r.subcommand != 2 && r.subcommand != 11 && r.subcommand != 12 && r.subcommand != 14 &&
          r.subcommand != 15)
        out.push_back(r.subcommand);
    return out;
  }
  // A request counts when command, subcommand and vm all match. ClusterCommand requests are looked
  // up with vm 0, container commands with vm 2.
  size_t Sent(uint16_t command, uint32_t sub, uint32_t vm = 0) {
    size_t n = 0;
    for (const auto& r : Model()->fib_log()) n += r.command == command && r.subcommand == sub && r.vm == vm;
    return n;
  }
  // Scripts a status for one ClusterCommand subcommand. Unless persistent is set it is used once,
  // and the next request is handled normally again.
  void Script550(uint32_t sub, uint32_t status, bool persistent = false) {
    simfsa::Script s;
    s.command = 550;
    s.subcommand = sub;
    s.status = status;
    s.persistent = persistent;
    Model()->add_script(s);
  }
  // The pointer leads into m_Adapter, a copy of the model's state that each call replaces. Use it
  // before the next Find, and call Find again after a change to see the new state.
  const simfsa::SimDiskSet* Find(uint64_t id) {
    m_Adapter = Model()->adapter(0);
    for (const auto& d : m_Adapter.services.diskSets)
      if (d.id == id) return &d;
    return nullptr;
  }
  std::vector<void*> m_Handles;
  simfsa::Adapter m_Adapter;
  uint64_t m_Me = 0;
};

TEST_F(DiskSetOpsTest, DispatcherChecksHandleOperationAndArguments) {
  Boot(DoAdapter(json::array({DoSet(0x10, {2})})));
  void* h = Open();
  FSA_DISK_SET set = DoHandleOf(0x10);
  EXPECT_EQ(FsaDiskSet(nullptr, &set, FSA_DISKSET_ONLINE, nullptr), FSA_STS_INVALID_HANDLE);
  EXPECT_EQ(FsaDiskSet(reinterpret_cast<void*>(77), &set, FSA_DISKSET_ONLINE, nullptr), FSA_STS_INVALID_HANDLE);
  // The operation NONE has a status of its own, while numbers outside the range, such as 15 and
  // -1, are bad parameters even with a record given.
  EXPECT_EQ(FsaDiskSet(h, &set, FSA_DISKSET_NONE, nullptr), FSA_STS_NOT_IMPLEMENTED);
  FSA_DISKSET_OWNERSHIP_ARGS own{};
  EXPECT_EQ(FsaDiskSet(h, &set, 15, &own), FSA_STS_BAD_PARAMETER);
  EXPECT_EQ(FsaDiskSet(h, &set, -1, &own), FSA_STS_BAD_PARAMETER);
  // Taking ownership needs its argument record, so a null one is refused; attaching below does
  // without.
  EXPECT_EQ(FsaDiskSet(h, &set, FSA_DISKSET_TAKE_OWNERSHIP, nullptr), FSA_STS_BAD_PARAMETER);
  // Attach needs no record; the set is attached already, so nothing is sent.
  EXPECT_EQ(FsaDiskSet(h, &set, FSA_DISKSET_ONLINE, nullptr), FSA_STS_SUCCESS);
  EXPECT_EQ(Sent(550, 17), 0u);
  // An empty create is refused before any request.
  Model()->clear_fib_log();
  FSA_DISKSET_CREATE_ARGS create{};
  EXPECT_EQ(FsaDiskSet(h, &set, FSA_DISKSET_CREATE, &create), FSA_STS_BAD_PARAMETER);
  EXPECT_TRUE(Model()->fib_log().empty());
  // A read-only handle may not change disk sets.
  void* ro = Open(FSA_ACC_READ_ONLY);
  // The set is already attached and a read-write handle got success for the same call, so the
  // refusal comes from the access mode alone.
  EXPECT_EQ(FsaDiskSet(ro, &set, FSA_DISKSET_ONLINE, nullptr), FSA_STS_NEED_READ_WRITE);
}

TEST_F(DiskSetOpsTest, CreateChecksDrivesLimitsAndLabels) {
  json many = json::array();
  // 32 sets without members and with labels of their own, so neither a used drive nor a used label
  // can be the cause of the refusal.
  for (int i = 0; i < 32; ++i) many.push_back(DoSet(0x1000 + i, json::array(), {{"label", "x" + std::to_string(i)}}));
  struct Case {
    const char* what;
    json sets;
    std::vector<FSA_STORAGE_DEVICE> drives;
    uint32_t count;
    const char* label;
    uint32_t expected;
  };
  // Each row breaks one rule. The row with 65 drives fills a single entry, since the count alone
  // must cause the refusal. The last row asks for "set16", the label of set 0x10.
  const std::vector<Case> cases = {
      {"65 drives", json::array(), {DoDrive(1, 2)}, 65, "new", 24},
      {"off the shared channels", json::array(), {DoDrive(1, 2), DoDrive(0, 1)}, 2, "new", 510},
      {"already a member", json::array({DoSet(0x10, {3})}), {DoDrive(1, 2), DoDrive(1, 3)}, 2, "new", 428},
      {"32 disk sets", many, {DoDrive(1, 2)}, 1, "new", 519},
      {"label taken", json::array({DoSet(0x10, {3})}), {DoDrive(1, 2)}, 1, "set16", 511},
  };
  for (const Case& c : cases) {
    Boot(DoAdapter(c.sets));
    void* h = Open();
    FSA_DISKSET_CREATE_ARGS a{};
    a.driveCount = c.count;
    // Copies the drives that are listed, not c.count of them, so the row with 65 does not write
    // past the argument record.
    for (size_t i = 0; i < c.drives.size(); ++i) a.drives[i] = c.drives[i];
    std::strncpy(a.label, c.label, sizeof a.label);
    FSA_DISK_SET set = DoHandleOf(0);
    EXPECT_EQ(uint32_t(FsaDiskSet(h, &set, FSA_DISKSET_CREATE, &a)), c.expected) << c.what;
    // Each of these checks comes before the create request, so subcommand 3 must not appear in the
    // log.
    EXPECT_EQ(Sent(550, 3), 0u) << c.what;
    // The next case boots a new simulation, so this one's handles are closed and forgotten first.
    for (void* x : m_Handles) FsaCloseAdapter(x);
    m_Handles.clear();
  }
}

TEST_F(DiskSetOpsTest, CreateSkipsARefusedFirstDriveAndStampsTwoNumbers) {
  Boot(DoAdapter());
  void* h = Open();
  Script550(3, 9);  // the first drive is refused once
  FSA_DISKSET_CREATE_ARGS a{};
  a.driveCount = 3;
  a.drives[0] = DoDrive(1, 2);
  a.drives[1] = DoDrive(1, 3);
  a.drives[2] = DoDrive(1, 4);
  std::strcpy(a.label, "made");
  FSA_DISK_SET set = DoHandleOf(0);
  const int64_t before = m_Sim.Clock().now_ms();
  ASSERT_EQ(FsaDiskSet(h, &set, FSA_DISKSET_CREATE, &a), FSA_STS_SUCCESS);
  // Two seconds or more of simulated time pass in the call. Creation stamps count whole seconds,
  // so the pause is what lets the id and the stamp differ.
  EXPECT_GE(m_Sim.Clock().now_ms() - before, 2000);
  // The refused drive leaves no mark in the result flags, so a caller learns of it from the member
  // list.
  EXPECT_EQ(a.resultFlags, 0u);
  // The first 3 is the refused create with drive 1:2, the second 3 the create with 1:3, and the 5
  // adds 1:4.
  EXPECT_EQ(Changes(), (std::vector<uint32_t>{3, 3, 5}));
  EXPECT_EQ(set.creatorId, m_Me);
  const simfsa::SimDiskSet* d = Find(set.id);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->label, "made");
  EXPECT_EQ(d->owner, m_Me);
  EXPECT_EQ(d->sequence, 1u);
  EXPECT_NE(d->stamp, d->id);
  // The id is itself a creation stamp and can be decoded like the one kept in the record.
  FSA_DISK_SET_CREATION_TIME made = ConvertDiskSetCreationTimeStampToFsaTime(d->id);
  FSA_DISK_SET_CREATION_TIME stamped = ConvertDiskSetCreationTimeStampToFsaTime(d->stamp);
  // Both times are compared as seconds within the hour, which is enough for stamps taken seconds
  // apart.
  EXPECT_NE(made.second + 60 * made.minute, stamped.second + 60 * stamped.minute);
  ASSERT_EQ(d->members.size(), 2u);  // the refused drive is no member
  EXPECT_EQ(d->members[0].target, 3u);
  EXPECT_EQ(d->members[1].target, 4u);

  // A create that every drive fails clears the caller's identity.
  Script550(3, 9, true);
  // Drive 1:5 belongs to no set and the label is new, so the persistent refusal is what makes the
  // create fail. Firmware status 9 comes back as 582.
  a.driveCount = 1;
  a.drives[0] = DoDrive(1, 5);
  std::strcpy(a.label, "again");
  EXPECT_EQ(uint32_t(FsaDiskSet(h, &set, FSA_DISKSET_CREATE, &a)), 582u);
  EXPECT_EQ(set.id, 0u);
  EXPECT_EQ(set.creatorId, 0u);
}

TEST_F(DiskSetOpsTest, LabelProposalAndDuplicateTest) {
  // The first three proposed names are taken, so the proposal has to move on to number 4.
  Boot(DoAdapter(json::array({DoSet(0x10, {2}, {{"label", "Untitled-1"}}), DoSet(0x11, {3}, {{"label", "Untitled-2"}}),
                              DoSet(0x12, {4}, {{"label", "Untitled-3"}})})));
  void* h = Open();
  char label[32];
  int length = 0;
  ASSERT_EQ(FsaGetNextDiskSetName(h, &length, label), FSA_STS_SUCCESS);
  EXPECT_STREQ(label, "Untitled-4");
  // The length leaves out the terminating zero: "Untitled-4" has ten characters.
  EXPECT_EQ(length, 10);
  EXPECT_EQ(uint32_t(FsaCheckDupDiskSetName(h, "Untitled-2")), 511u);
  EXPECT_EQ(FsaCheckDupDiskSetName(h, "Untitled-9"), FSA_STS_SUCCESS);
  EXPECT_EQ(FsaGetNextDiskSetName(h, nullptr, label), FSA_STS_BAD_PARAMETER);
}

TEST_F(DiskSetOpsTest, GrowAndShrinkFollowMemberRules) {
  json big = json::array();
  // Targets 0 to 15 on units 0 to 3 give 64 different members, which fills the set. Adding one
  // more drive is then refused with 24.
  for (int i = 0; i < 64; ++i) big.push_back(json{{"bus", 2}, {"target", i % 16}, {"lun", i / 16}});
  Boot(DoAdapter(json::array({DoSet(0x10, {2, 3}), DoSet(0x20, json::array(), {{"members", big}, {"label", "big"}})})));
  void* h = Open();
  FSA_DISK_SET set = DoHandleOf(0x10);
  FSA_DISK_SET full = DoHandleOf(0x20);

  FSA_DISKSET_ADD_ARGS add{};
  add.driveCount = 1;
  add.drives[0] = DoDrive(1, 4);
  EXPECT_EQ(uint32_t(FsaDiskSet(h, &full, FSA_DISKSET_ADD_DRIVES, &add)), 24u);
  add.drives[0] = DoDrive(1, 3);  // already in 0x10
  // Drive 1:3 is in this very set, and that counts as being a member already.
  EXPECT_EQ(uint32_t(FsaDiskSet(h, &set, FSA_DISKSET_ADD_DRIVES, &add)), 428u);
  add.drives[0] = DoDrive(1, 4);
  ASSERT_EQ(FsaDiskSet(h, &set, FSA_DISKSET_ADD_DRIVES, &add), FSA_STS_SUCCESS);
  EXPECT_EQ(add.resultFlags, 0u);
  EXPECT_EQ(Find(0x10)->members.size(), 3u);

  FSA_DISKSET_REMOVE_ARGS rm{};
  rm.driveCount = 3;
  rm.drives[0] = DoDrive(1, 2);
  rm.drives[1] = DoDrive(1, 3);
  rm.drives[2] = DoDrive(1, 4);
  // The set has three members by now, and taking away all of them at once is refused with 439.
  EXPECT_EQ(uint32_t(FsaDiskSet(h, &set, FSA_DISKSET_REMOVE_DRIVES, &rm)), 439u);
  rm.driveCount = 4;
  rm.drives[3] = DoDrive(1, 5);
  // Four drives are more than the set has members, so the count fails with 24 before membership of
  // 1:5 matters.
  EXPECT_EQ(uint32_t(FsaDiskSet(h, &set, FSA_DISKSET_REMOVE_DRIVES, &rm)), 24u);
  // A first drive that is no member, then one that goes: 1 with flags 4.
  Model()->clear_fib_log();
  rm = FSA_DISKSET_REMOVE_ARGS{};
  rm.driveCount = 2;
  rm.drives[0] = DoDrive(1, 5);
  rm.drives[1] = DoDrive(1, 4);
  rm.unconditional = 1;
  ASSERT_EQ(FsaDiskSet(h, &set, FSA_DISKSET_REMOVE_DRIVES, &rm), FSA_STS_SUCCESS);
  EXPECT_EQ(rm.resultFlags, 4u);
  // One removal was sent, for 1:4. The drive that is no member was passed over without a request
  // and shows in the result flags alone.
  EXPECT_EQ(Changes(), (std::vector<uint32_t>{6}));
  EXPECT_EQ(Find(0x10)->members.size(), 2u);
  // An unknown disk set.
  FSA_DISK_SET none = DoHandleOf(0x77);
  EXPECT_EQ(uint32_t(FsaDiskSet(h, &none, FSA_DISKSET_ADD_DRIVES, &add)), 425u);
  EXPECT_EQ(uint32_t(FsaDiskSet(h, &none, FSA_DISKSET_REMOVE_DRIVES, &rm)), 425u);
}

TEST_F(DiskSetOpsTest, OwnershipAndAttributeChanges) {
  // Four kinds of set: 0x10 owned and attached, 0x11 owned by another node, 0x12 without an owner,
  // and 0x13 owned and OS-managed. Flag 0x20 marks a set as attached; the last three lack it.
  Boot(DoAdapter(json::array({DoSet(0x10, {2}), DoSet(0x11, {3}, {{"owner", kDoThird}, {"flags", "0x4"}}),
                              DoSet(0x12, {4}, {{"owner", 0}, {"flags", "0x4"}}),
                              DoSet(0x13, {5}, {{"attributes", 2}, {"flags", "0x4"}})})));
  void* h = Open();
  FSA_DISK_SET mine = DoHandleOf(0x10), third = DoHandleOf(0x11), free = DoHandleOf(0x12), os = DoHandleOf(0x13);
  FSA_DISKSET_OWNERSHIP_ARGS own{0, 0, 0};
  EXPECT_EQ(uint32_t(FsaDiskSet(h, &third, FSA_DISKSET_TAKE_OWNERSHIP, &own)), 435u);
  // The set is ours already, so the call succeeds without an ownership request, as the count of
  // subcommand 8 shows.
  EXPECT_EQ(FsaDiskSet(h, &mine, FSA_DISKSET_TAKE_OWNERSHIP, &own), FSA_STS_SUCCESS);
  EXPECT_EQ(Sent(550, 8), 0u);
  ASSERT_EQ(FsaDiskSet(h, &free, FSA_DISKSET_TAKE_OWNERSHIP, &own), FSA_STS_SUCCESS);
  EXPECT_EQ(Find(0x12)->owner, m_Me);
  EXPECT_EQ(Find(0x12)->sequence, 2u);
  // Releasing an attached set needs unconditional.
  EXPECT_EQ(uint32_t(FsaDiskSet(h, &mine, FSA_DISKSET_RELEASE_OWNERSHIP, &own)), 451u);
  EXPECT_EQ(Find(0x10)->owner, m_Me);
  // Spare pool of an OS-managed set: always 449.
  FSA_DISKSET_CHANGE_SPARE_POOL_ARGS spare{1, 1};
  EXPECT_EQ(uint32_t(FsaDiskSet(h, &os, FSA_DISKSET_CHANGE_SPARE_POOL, &spare)), 449u);
  // A spare-pool change keeps the OS-managed bit and the other way round.
  FSA_DISKSET_CHANGE_OS_MANAGED_ARGS osArgs{1};
  ASSERT_EQ(FsaDiskSet(h, &free, FSA_DISKSET_CHANGE_SPARE_POOL, &spare), FSA_STS_SUCCESS);
  // The order matters: once a set is OS-managed, a spare-pool change is refused with 449, as it
  // was for 0x13 above.
  ASSERT_EQ(FsaDiskSet(h, &free, FSA_DISKSET_CHANGE_OS_MANAGED, &osArgs), FSA_STS_SUCCESS);
  // 1 is the spare-pool bit and 2 the OS-managed bit. Each change kept the other's bit, so both
  // are set.
  EXPECT_EQ(Find(0x12)->attributes, 3u);
  // "set16" is this set's own label, and even that counts as taken.
  FSA_DISKSET_CHANGE_LABEL_ARGS label{0, "set16"};
  EXPECT_EQ(uint32_t(FsaDiskSet(h, &mine, FSA_DISKSET_CHANGE_LABEL, &label)), 511u);
  std::strcpy(label.label, "renamed");
  ASSERT_EQ(FsaDiskSet(h, &mine, FSA_DISKSET_CHANGE_LABEL, &label), FSA_STS_SUCCESS);
  EXPECT_EQ(Find(0x10)->label, "renamed");
  std::strcpy(label.label, "other");
  // Another node's set refuses a label change with 434, while trying to take its ownership gave
  // 435.
  EXPECT_EQ(uint32_t(FsaDiskSet(h, &third, FSA_DISKSET_CHANGE_LABEL, &label)), 434u);

  // The last argument selects the work: 3 is refused, and 0 succeeds without sending anything,
  // even with a null record.
  EXPECT_EQ(FsaSetDiskSetParameters(h, &mine, nullptr, 3), FSA_STS_BAD_PARAMETER);
  Model()->clear_fib_log();
  EXPECT_EQ(FsaSetDiskSetParameters(h, &mine, nullptr, 0), FSA_STS_SUCCESS);
  EXPECT_TRUE(Model()->fib_log().empty());
  EXPECT_EQ(uint32_t(FsaSetDiskSetParameters(h, &third, nullptr, 1)), 2u);
}

TEST_F(DiskSetOpsTest, SetAttributesAnnouncesItsWorkToPollers) {
  Boot(DoAdapter(json::array({DoSet(0x10, {2}), DoSet(0x12, {4}, {{"owner", 0}, {"flags", "0x4"}})})));
  void* h = Open();
  FSA_EVENT e;
  EXPECT_EQ(FsaPollForEvent(h, sizeof e, &e, 0), FSA_STATUS(336));  // opens the poll channel
  FSA_DISK_SET set = DoHandleOf(0x10);
  FSA_DISK_SET_INFO wanted;
  ASSERT_EQ(FsaGetDiskSetInfo(h, &set, &wanted), FSA_STS_SUCCESS);
  // Owner 3 is neither this node nor 0, so the change is refused with 434.
  wanted.ownerId = 3;
  EXPECT_EQ(uint32_t(FsaDiskSetSetAttributes(h, &set, &wanted, 0)), 434u);
  std::vector<uint32_t> codes;
  // A poll may bring no event or one of another type, so the loop skips those and gives up after
  // ten polls instead of waiting without end.
  for (int i = 0; i < 10 && codes.size() < 2; ++i) {
    if (FsaPollForEvent(h, sizeof e, &e, 0) != FSA_STS_SUCCESS) continue;
    if (e.type != 0x400000u) continue;
    uint32_t code = 0;
    // The event's code lies 32 bytes into the details and is copied out, which avoids reading
    // through a misaligned pointer.
    std::memcpy(&code, e.details.bytes + 32, 4);
    codes.push_back(code);
  }
  // Code 13 comes before 14, and both are announced although the call itself ended with 434.
  EXPECT_EQ(codes, (std::vector<uint32_t>{13, 14}));
  EXPECT_EQ(uint32_t(FsaDiskSetSetAttributes(h, &set, nullptr, 0)), 7u);

  // Taking the free set and labelling it in one call.
  FSA_DISK_SET free = DoHandleOf(0x12);
  ASSERT_EQ(FsaGetDiskSetInfo(h, &free, &wanted), FSA_STS_SUCCESS);
  // An owner of 0 stands for this node here: the set is taken, and the record comes back holding
  // the real owner id.
  wanted.ownerId = 0;
  std::strcpy(wanted.label, "taken");
  ASSERT_EQ(FsaDiskSetSetAttributes(h, &free, &wanted, 0), FSA_STS_SUCCESS);
  EXPECT_EQ(wanted.ownerId, m_Me);
  EXPECT_EQ(Find(0x12)->owner, m_Me);
  EXPECT_EQ(Find(0x12)->label, "taken");
  // A label another set has: the rest is done and 511 reported.
  ASSERT_EQ(FsaGetDiskSetInfo(h, &free, &wanted), FSA_STS_SUCCESS);
  wanted.ownerId = 0;
  wanted.sparePool = 1;
  std::strcpy(wanted.label, "set16");
  EXPECT_EQ(uint32_t(FsaDiskSetSetAttributes(h, &free, &wanted, 0)), 511u);
  // The spare-pool change was carried out before the label was refused, so a failure status does
  // not mean that nothing changed.
  EXPECT_EQ(Find(0x12)->attributes, 1u);
  EXPECT_EQ(Find(0x12)->label, "taken");
}

TEST_F(DiskSetOpsTest, AttachDetachAndTheResourceForms) {
  Boot(DoAdapter(json::array({DoSet(0x10, {2}), DoSet(0x11, {3}, {{"owner", kDoThird}, {"flags", "0x4"}}),
                              DoSet(0x12, {4}, {{"owner", 0}, {"flags", "0x4"}}),
                              DoSet(0x13, {5}, {{"attributes", 2}, {"flags", "0x4"}})})));
  void* h = Open();
  FSA_DISK_SET mine = DoHandleOf(0x10), third = DoHandleOf(0x11), free = DoHandleOf(0x12), os = DoHandleOf(0x13);
  EXPECT_EQ(FsaDiskSet(h, &mine, FSA_DISKSET_ONLINE, nullptr), FSA_STS_SUCCESS);
  // A set must be owned before it can be attached: without an owner the answer is 434, with a
  // foreign owner 435.
  EXPECT_EQ(uint32_t(FsaDiskSet(h, &free, FSA_DISKSET_ONLINE, nullptr)), 434u);
  EXPECT_EQ(uint32_t(FsaDiskSet(h, &third, FSA_DISKSET_ONLINE, nullptr)), 435u);
  // Another node's set reads as detached here: nothing to do.
  EXPECT_EQ(FsaDiskSet(h, &third, FSA_DISKSET_OFFLINE, nullptr), FSA_STS_SUCCESS);
  EXPECT_EQ(Sent(550, 17), 0u);
  EXPECT_EQ(Sent(550, 18), 0u);
  FSA_DISKSET_ONLINE_OFFLINE_ARGS plain{0};
  // Set 0x13 is owned and merely detached. With the argument 0 its OS-managed bit stops the
  // resource form with 449, before any attach request.
  EXPECT_EQ(uint32_t(FsaDiskSet(h, &os, FSA_DISKSET_RESOURCE_ONLINE, &plain)), 449u);
  EXPECT_EQ(Sent(550, 17), 0u);
  EXPECT_EQ(FsaDiskSet(h, &free, FSA_DISKSET_RESOURCE_OFFLINE, &plain), FSA_STS_SUCCESS);

  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(h);
  std::vector<FSA_DISK_SET> seventeen(17, mine);
  EXPECT_EQ(DS_BringContainersOnline(ctx, 17, seventeen.data()), FSA_STS_BAD_PARAMETER);

  // Detach (stopping no tasks), then the resource online with a rescan that
  // status 24 of the containers-online request asks for.
  ASSERT_EQ(FsaDiskSet(h, &mine, FSA_DISKSET_OFFLINE, nullptr), FSA_STS_SUCCESS);
  // Clearing bit 0x20 is how the model shows the detach; the attach below must set it again.
  EXPECT_EQ(Find(0x10)->flags & 0x20, 0u);
  Model()->clear_fib_log();
  Script550(19, 24);
  ASSERT_EQ(FsaDiskSet(h, &mine, FSA_DISKSET_RESOURCE_ONLINE, &plain), FSA_STS_SUCCESS);
  EXPECT_EQ(Find(0x10)->flags & 0x20, 0x20u);
  // The rescan runs between one pause and one release of I/O. The two must stay paired, and the
  // flag in the context must be back at 0 afterwards.
  EXPECT_EQ(Sent(500, 65, 2), 1u);  // PAUSE_IO
  EXPECT_EQ(Sent(500, 66, 2), 1u);  // RELEASE_IO
  EXPECT_EQ(ctx->pausedFlag.load(), 0u);

  // Resource offline drains container 0 and takes it offline after the detach.
  Model()->clear_fib_log();
  FSA_DISKSET_ONLINE_OFFLINE_ARGS forced{1};
  ASSERT_EQ(FsaDiskSet(h, &mine, FSA_DISKSET_RESOURCE_OFFLINE, &forced), FSA_STS_SUCCESS);
  EXPECT_EQ(Find(0x10)->flags & 0x20, 0u);
  EXPECT_EQ(Sent(550, 18), 1u);
  // A refused detach is reported (the containers still go offline).
  ASSERT_EQ(FsaDiskSet(h, &mine, FSA_DISKSET_ONLINE, nullptr), FSA_STS_SUCCESS);
  // Refuses a single detach. The firmware status 9 reaches the caller as 582.
  Script550(18, 9);
  EXPECT_EQ(uint32_t(FsaDiskSet(h, &mine, FSA_DISKSET_RESOURCE_OFFLINE, &forced)), 582u);
}

TEST_F(DiskSetOpsTest, DeleteDisposesOfContainersFirst) {
  Boot(DoAdapter(json::array({DoSet(0x10, {2}), DoSet(0x14, {4}, {{"flags", "0x4"}})})));
  void* h = Open();
  FSA_DISK_SET hosting = DoHandleOf(0x10), empty = DoHandleOf(0x14);
  FSA_DISKSET_DELETE_ARGS plain{0, 0};
  // Container 0 lies on the member drive 1:2, so a plain delete ends with 534 before anything is
  // detached or deleted.
  EXPECT_EQ(uint32_t(FsaDiskSet(h, &hosting, FSA_DISKSET_DELETE, &plain)), 534u);
  EXPECT_NE(Find(0x10), nullptr);
  EXPECT_EQ(Sent(550, 4), 0u);
  EXPECT_EQ(Sent(550, 18), 0u);
  // A detach that fails: 452, the set stays.
  FSA_DISKSET_DELETE_ARGS forced{1, 0};
  Model()->clear_fib_log();
  // The refusal works once, so the same forced delete can succeed when it is repeated below.
  Script550(18, 9);
  EXPECT_EQ(uint32_t(FsaDiskSet(h, &hosting, FSA_DISKSET_DELETE, &forced)), 452u);
  EXPECT_NE(Find(0x10), nullptr);
  EXPECT_EQ(Sent(550, 4), 0u);
  EXPECT_GE(Sent(500, 34, 2), 1u);  // reconfigured
  // Then it goes.
  ASSERT_EQ(FsaDiskSet(h, &hosting, FSA_DISKSET_DELETE, &forced), FSA_STS_SUCCESS);
  EXPECT_EQ(Find(0x10), nullptr);
  // This set holds no container and is not attached, so a plain delete is enough.
  ASSERT_EQ(FsaDiskSet(h, &empty, FSA_DISKSET_DELETE, &plain), FSA_STS_SUCCESS);
  EXPECT_EQ(Find(0x14), nullptr);
  // The set is gone by now, so the second delete finds nothing and gives 425.
  EXPECT_EQ(uint32_t(FsaDiskSet(h, &empty, FSA_DISKSET_DELETE, &plain)), 425u);
}

TEST_F(DiskSetOpsTest, InitialisingADiskWritesAFreshTable) {
  json a = DoAdapter();
  a["config"]["slices"][1]["mbr"] = true;  // 1:3 has an FSA table
  a["config"]["slices"][2]["type"] = 3;    // 1:4 has a DOS partition
  a["config"]["slices"][2]["mbr"] = false;
  a["config"]["slices"][3]["mbr_unreadable"] = true;  // 1:5 cannot be read
  Boot(a);
  void* h = Open();
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(h);
  FSA_STORAGE_DEVICE table = DoDrive(1, 3), dos = DoDrive(1, 4), unreadable = DoDrive(1, 5);
  // With both switches 0, an existing FSA table or DOS partition protects the disk with 20, and a
  // table that cannot be read gives 12. No table is written in these cases.
  EXPECT_EQ(uint32_t(FsaInitStorageDeviceForFsa(h, 0, &table, 0)), 20u);
  EXPECT_EQ(uint32_t(FsaInitStorageDeviceForFsa(h, 0, &dos, 0)), 20u);
  EXPECT_EQ(uint32_t(FsaInitStorageDeviceForFsa(h, 0, &unreadable, 0)), 12u);
  EXPECT_EQ(Sent(500, 6, 2), 0u);
  EXPECT_EQ(FsaInitStorageDeviceForFsa(h, 0, nullptr, 0), FSA_STS_BAD_PARAMETER);
  EXPECT_EQ(FsaInitStorageDeviceForFsa(nullptr, 0, &table, 0), FSA_STS_INVALID_HANDLE);

  Model()->clear_fib_log();
  // The second argument, set to 1, allows the existing table to be replaced.
  ASSERT_EQ(FsaInitStorageDeviceForFsa(h, 1, &table, 0), FSA_STS_SUCCESS);
  std::vector<uint32_t> subs;
  for (const auto& r : Model()->fib_log())
    if (r.command == 500 && r.vm == 2 && (r.subcommand == 6 || r.subcommand == 34)) subs.push_back(r.subcommand);
  // The table is written with 6 before the controller is told to reconfigure with 34; the other
  // way round it would read the old table.
  EXPECT_EQ(subs, (std::vector<uint32_t>{6, 34}));
  SliceMBR mbr;
  // Slice 1 is drive 1:3, the disk just initialised.
  ASSERT_EQ(CT_ReadMBR(ctx, 1, &mbr), 1);
  EXPECT_EQ(mbr.words[0], 30u);  // partition slots
  // For the disk that cannot be read it is the last argument, not the second, that lets the work
  // go on.
  ASSERT_EQ(FsaInitStorageDeviceForFsa(h, 0, &unreadable, 1), FSA_STS_SUCCESS);
  EXPECT_EQ(CT_MbrExists(ctx, 3), 1);
}

TEST_F(DiskSetOpsTest, InitialisingADiskEndsItsVerifyWhenForced) {
  Boot(DoAdapter());
  void* h = Open();
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(h);
  FSA_STORAGE_DEVICE d = DoDrive(1, 3);
  // The controller's task list names a drive by its internal id, so the task is started and looked
  // up with that number.
  const uint32_t id = uint32_t(SCSI_GetInternalID(ctx, &d));
  Model()->start_task(0, 3, id, 100000);  // a verify
  // Replacing the table is allowed here, but the running task still blocks the work with 145 until
  // the last argument is set as well.
  EXPECT_EQ(uint32_t(FsaInitStorageDeviceForFsa(h, 1, &d, 0)), 145u);
  Model()->clear_fib_log();
  const int64_t before = m_Sim.Clock().now_ms();
  ASSERT_EQ(FsaInitStorageDeviceForFsa(h, 1, &d, 1), FSA_STS_SUCCESS);
  EXPECT_GE(m_Sim.Clock().now_ms() - before, 2000);
  // The task is ended by one abort, and at least two seconds pass in the call. The drive's task
  // list must be empty before the single table write checked below counts as right.
  EXPECT_EQ(Sent(700, 104), 1u);
  EXPECT_EQ(AIF_GetTaskListForScsi(ctx, id, nullptr), 0u);
  EXPECT_EQ(Sent(500, 6, 2), 1u);
}

TEST_F(DiskSetOpsTest, RemovingADriveStopsItsTasksOnlyWhenUnconditional) {
  // The first run has a controller that obeys an abort, the second one that accepts it and lets
  // the task run on.
  for (bool ignored : {false, true}) {
    json a = DoAdapter(json::array({DoSet(0x10, {2, 3, 4})}));
    a["tasks"] = {{"abort_ignored", ignored}};
    Boot(a);
    void* h = Open();
    FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(h);
    FSA_DISK_SET set = DoHandleOf(0x10);
    FSA_DISKSET_REMOVE_ARGS rm{};
    rm.driveCount = 1;
    rm.drives[0] = DoDrive(1, 3);
    // The length is large enough for the task to be still running when both removals are tried.
    Model()->start_task(0, 3, uint32_t(SCSI_GetInternalID(ctx, &rm.drives[0])), 1000000);
    // Without unconditional the running task is left alone: the answer is 145 and no abort is
    // sent.
    EXPECT_EQ(uint32_t(FsaDiskSet(h, &set, FSA_DISKSET_REMOVE_DRIVES, &rm)), 145u) << ignored;
    EXPECT_EQ(Sent(700, 104), 0u) << ignored;
    rm.unconditional = 1;
    FSA_STATUS s = FsaDiskSet(h, &set, FSA_DISKSET_REMOVE_DRIVES, &rm);
    EXPECT_EQ(Sent(700, 104), 1u) << ignored;
    // An abort the controller ignores leaves the task listed: the drive stays.
    EXPECT_EQ(uint32_t(s), ignored ? 145u : 1u) << ignored;
    // The set starts with three members. Drive 1:3 leaves it only in the run where the abort took
    // effect.
    EXPECT_EQ(Find(0x10)->members.size(), ignored ? 3u : 2u) << ignored;
    for (void* x : m_Handles) FsaCloseAdapter(x);
    m_Handles.clear();
  }
}

// The container engine reads the disk-set record of a drive from the
// controller: ownership and kind decide over spares, the containers' disk
// set and what a deletion has to stop first.
TEST_F(DiskSetOpsTest, SpareOfAMixedDiskSetIsRefused) {
  // The flags lack the 0x4 that the shared sets of the other tests carry, and the drive's record
  // then reads as kind 3 instead of 1.
  BootOne(json::array({json{{"id", 0x30},
                            {"creator", 0x130},
                            {"flags", "0x20"},
                            {"owner", kDoMe},
                            {"members", json::array({json{{"bus", 0}, {"target", 3}}})}}}));
  void* h = Open();
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(h);
  FSA_STORAGE_DEVICE d = DoDrive(0, 3);
  FSA_DISK_SET_INFO info;
  int shared = 0;
  ASSERT_EQ(FsaGetDriveInfo(h, SCSI_GetInternalID(ctx, &d), &info, &shared), FSA_STS_SUCCESS);
  EXPECT_EQ(info.kind, 3u);
  // The number of drives passed along, handed over by address.
  uint32_t one = 1;
  EXPECT_EQ(uint32_t(FsaFailoverSpace(h, nullptr, FSA_FF_ADD_GLOBAL_SPARE, &one, &d)), 429u);
  // Removing a spare is refused with the same 429 as adding one.
  EXPECT_EQ(uint32_t(FsaFailoverSpace(h, nullptr, FSA_FF_REMOVE_GLOBAL_SPARE, &one, &d)), 429u);
}

TEST_F(DiskSetOpsTest, DeletingAnAttachedSetStopsItsContainersTasksWithinSevenPasses) {
  // Container 0 lies on drives 0 to 2, all members of the attached shared
  // set; its task ignores aborts.
  json members = json::array();
  for (int t = 0; t < 3; ++t) members.push_back(json{{"bus", 0}, {"target", t}});
  BootOne(
      json::array({json{{"id", 0x10}, {"creator", 0x110}, {"flags", "0x24"}, {"owner", kDoMe}, {"members", members}}}),
      json{{"abort_ignored", true},
           {"list", json::array({json{{"code", 106}, {"object", 0}, {"final", 4000000000u}}})}});
  void* h = Open();
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(h);
  tag_FSA_CONTAINER c0;
  CT_GetStandardID(ctx, &c0, 0);
  // The record is read into a buffer larger than its fixed part, and the call is told the full
  // size.
  std::vector<uint8_t> buffer(4096);
  auto* info = reinterpret_cast<FSA_CONTAINER_INFO_EXTND*>(buffer.data());
  ASSERT_EQ(FsaGetContainerInfo2(h, 0, &c0, info, uint32_t(buffer.size())), FSA_STS_SUCCESS);
  // The container's record names the disk set its drives belong to, which ties container 0 to the
  // set deleted below.
  EXPECT_EQ(info->diskSetInfo.id, 0x10u);

  FSA_DISK_SET set = DoHandleOf(0x10);
  FSA_DISKSET_DELETE_ARGS plain{0, 0};
  // Without the force flag the container alone stops the delete, so its task is not touched and no
  // abort is sent.
  EXPECT_EQ(uint32_t(FsaDiskSet(h, &set, FSA_DISKSET_DELETE, &plain)), 534u);
  EXPECT_EQ(Sent(700, 104), 0u);
  // Each pass waits a bounded time for the aborted task, then a second.
  FSA_DISKSET_DELETE_ARGS forced{1, 0};
  const int64_t before = m_Sim.Clock().now_ms();
  // The task never ends, so after its last pass the delete gives up with 145, the status of a
  // running task.
  EXPECT_EQ(uint32_t(FsaDiskSet(h, &set, FSA_DISKSET_DELETE, &forced)), 145u);
  const int64_t waited = m_Sim.Clock().now_ms() - before;
  EXPECT_GE(waited, 7 * int64_t(kTaskStopWaitMs));
  // The upper bound allows each pass its full wait and one second more, plus one second of slack
  // for the whole call.
  EXPECT_LE(waited, 7 * int64_t(kTaskStopWaitMs + 1000) + 1000);
  // One abort is sent per pass, so the count shows the number of passes.
  EXPECT_EQ(Sent(700, 104), 7u);
  EXPECT_EQ(Sent(550, 18), 0u);  // never detached
  EXPECT_EQ(Sent(550, 4), 0u);
  ASSERT_NE(Find(0x10), nullptr);
  // Giving up comes before the detach, so the set stays attached and its containers stay usable.
  EXPECT_EQ(Find(0x10)->flags & 0x20, 0x20u);
}

}  // namespace
