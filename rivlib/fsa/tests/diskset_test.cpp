// Disk sets and clustering against simulated FSA controllers: the
// ClusterCommand senders and their status mapping, the list (arrays and
// page), records, drive information, member walks, the cluster information
// behind the bus maps and the channel records, the adapter search and the
// claims.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fsa/diskset.h"
#include "fsa_test_util.h"
#include "sim/fsa.h"

namespace {

using nlohmann::json;

// Describes one controller with drives 0:1 and 1:2 to 1:4. The services argument is merged into
// the services object, but extra is merged at the top level and replaces whole values, so a
// "services" key in extra would drop the bus count and the disk sets.
json DsAdapter(json services = json::object(), json extra = json::object()) {
  json s = {{"buses", 3}};
  s.update(services);
  json a = {{"platform", 21},
            {"oem", 1},
            {"options", "0x10000"},
            {"serial", {"0x1000", 7}},
            {"supplement", {{"type_text", "SIM FSA ADAPTER"}, {"max_ports", 8}, {"revision", 3}}},
            {"disks", json::array({json{{"bus", 0}, {"target", 1}}, json{{"bus", 1}, {"target", 2}},
                                   json{{"bus", 1}, {"target", 3}}, json{{"bus", 1}, {"target", 4}}})},
            {"config", {{"containers", json::array({json{{"number", 0}, {"blocks", 1000}}})}}},
            {"services", s}};
  a.update(extra);
  return a;
}

// The creator is the id plus 0x100, so the tests can build a matching handle such as {1, 0x101}.
// Keys in extra replace the defaults, for example flags or owner.
json DsSet(uint64_t id, json extra = json::object()) {
  json d = {{"id", id}, {"creator", id + 0x100}, {"label", "set" + std::to_string(id)}, {"flags", "0x24"}};
  d.update(extra);
  return d;
}

// Bus 1 is shared and is the partner's bus 0; bus 0 has no partner bus.
json DsCluster() {
  // The place in "pairs" is the local bus: entry 1 maps local bus 1 to partner bus 0, and 255 in
  // entry 0 means no partner. Mask 2 is bit 1, so bus 1 is the shared one.
  return {{"pairs", json::array({json{{"partner", 255}, {"second", 0}}, json{{"partner", 0}, {"second", 5}}})},
          {"shared_mask", 2},
          {"identity", "0x0000000700001000"},
          {"text", "partner node"},
          {"text16", "AAC0"}};
}

class DiskSetTest : public FsaContextTest {
 protected:
  // Left empty because each test boots its own controllers through Boot, some of them several
  // times.
  void SetUp() override {}
  void Boot(json adapters) {
    ASSERT_TRUE(m_Sim.Boot(json{{"hostname", "simhost"}, {"families", {{"fsa", {{"adapters", adapters}}}}}}));
    // Handles and the container fake outlive a boot, so both are cleared here; otherwise a second
    // Boot in the same test would meet the state of the first.
    UtilFreeHandleResources();
    ct_fake().Reset();
  }
  void TearDown() override {
    // Handles go before the base class takes the simulation down. A test that closes a handle
    // itself must also clear this list.
    for (void* h : m_Handles) FsaCloseAdapter(h);
    FsaContextTest::TearDown();
  }
  std::shared_ptr<simfsa::FsaModel> Model() { return m_Sim.Family<simfsa::FsaModel>("fsa"); }
  void* Open(const char* name = "aac0", FSA_ACCESS mode = FSA_ACC_READ_WRITE) {
    void* h = nullptr;
    EXPECT_EQ(FsaOpenAdapter2A(name, nullptr, 10467, mode, 1, nullptr, nullptr, &h, nullptr), FSA_STS_SUCCESS);
    if (h) m_Handles.push_back(h);
    // The requests of the open itself are dropped from the log, so later counts cover just what
    // the test sends.
    Model()->clear_fib_log();
    return h;
  }
  size_t ClusterFibs() {
    size_t n = 0;
    // The comparison yields 0 or 1, so the sum is the number of ClusterCommand requests in the
    // log.
    for (const auto& r : Model()->fib_log()) n += r.command == 550;
    return n;
  }
  std::vector<void*> m_Handles;
};

// What the callbacks below collect. stopAt counts callbacks, and its default of 1000 is far above
// the longest list used here.
struct DsSeen {
  std::vector<FSA_STATUS> statuses;
  std::vector<FSA_DISK_SET_INFO> infos;
  std::vector<FSA_STORAGE_DEVICE> devices;
  size_t stopAt = 1000;
};

FSA_STATUS DsCollectSet(FSA_STATUS s, void* user, FSA_DISK_SET_INFO* info) {
  auto* seen = static_cast<DsSeen*>(user);
  seen->statuses.push_back(s);
  // A callback may bring a status without a record, so infos can be shorter than statuses.
  if (info) seen->infos.push_back(*info);
  return FSA_STS_SUCCESS;
}

FSA_STATUS DsCollectMember(FSA_STATUS s, void* user, FSA_STORAGE_DEVICE* device) {
  auto* seen = static_cast<DsSeen*>(user);
  seen->statuses.push_back(s);
  if (device) seen->devices.push_back(*device);
  // A return of 0 instead of success asks the walk to stop. With stopAt 2 the first callback
  // returns success and the second returns 0.
  return seen->statuses.size() >= seen->stopAt ? FSA_STATUS(0) : FSA_STS_SUCCESS;
}

TEST_F(DiskSetTest, SendersRefuseLargeRequestsAndMapStatuses) {
  Boot(json::array({DsAdapter({{"disk_sets", json::array({DsSet(1)})}})}));
  void* h = Open();
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(h);
  ASSERT_NE(ctx, nullptr);
  std::vector<uint8_t> big(473), reply(472, 0xEE);
  // 473 bytes is one more than fits. The request length and the reply length are both checked
  // before sending, so the log stays empty.
  EXPECT_EQ(uint32_t(DS_SendReceiveFIB(ctx, 11, big.data(), 473, nullptr, 0)), 423u);
  EXPECT_EQ(uint32_t(DS_SendReceiveFIB(ctx, 11, nullptr, 0, big.data(), 473)), 423u);
  EXPECT_EQ(ClusterFibs(), 0u);

  FSA_DISK_SET set = {1, 0x101, {}};
  struct Case {
    uint32_t firmware, ordinary;
  };
  // Each pair holds the status in the firmware's reply and the status the sender returns for it,
  // for example 24 becomes 550 and 9 becomes 582.
  for (Case c : {Case{24, 550}, Case{7, 12}, Case{12, 426}, Case{9, 582}, Case{17, 459}, Case{99, 427}}) {
    simfsa::Script s;
    s.command = 550;
    s.status = c.firmware;
    // The first eight payload bytes are not handed to the caller: 0xAB at offset 8 arrives as
    // reply[0].
    s.payload = {0, 0, 0, 0, 0, 0, 0, 0, 0xAB};
    Model()->add_script(s);
    // The reply bytes come back even when the firmware refuses.
    std::fill(reply.begin(), reply.end(), 0);
    EXPECT_EQ(uint32_t(DS_SendReceiveFIB(ctx, 15, nullptr, 0, reply.data(), 4)), c.ordinary) << c.firmware;
    EXPECT_EQ(reply[0], 0xAB);
  }
  Model()->clear_fib_log();
  // The synchronous path does not exist for a local adapter: the keep-alive
  // sends nothing with the switch set and the ordinary sender without it.
  EXPECT_EQ(keepalive_synchfib, 1u);
  EXPECT_EQ(uint32_t(FsaKeepClaimAlive(h, &set)), 66u);
  EXPECT_EQ(ClusterFibs(), 0u);
  // This switch is a global, so it is set back to 1 below; otherwise later tests would run with
  // the other path.
  keepalive_synchfib = 0;
  EXPECT_EQ(FsaKeepClaimAlive(h, &set), FSA_STS_SUCCESS);
  simfsa::Script s;
  s.command = 550;
  s.status = 24;
  Model()->add_script(s);
  EXPECT_EQ(uint32_t(FsaKeepClaimAlive(h, &set)), 550u);
  keepalive_synchfib = 1;
  // Both keep-alives of the ordinary path were sent, the accepted one and the one refused with 24.
  EXPECT_EQ(ClusterFibs(), 2u);
  EXPECT_EQ(FsaArbitrate(h, &set), FSA_STS_SUCCESS);
  EXPECT_EQ(FsaRelease(h, &set), FSA_STS_SUCCESS);
  // The model lists accepted claims in order: 3 for the keep-alive, 1 for the arbitration, 2 for
  // the release. The refused keep-alive left no entry.
  EXPECT_EQ(Model()->adapter(0).services.claims, (std::vector<uint32_t>{3, 1, 2}));
  EXPECT_EQ(uint32_t(FsaArbitrate(h, nullptr)), 7u);
  EXPECT_EQ(uint32_t(FsaKeepClaimAlive(h, nullptr)), 7u);
  EXPECT_EQ(uint32_t(FsaKeepClaimAlive(reinterpret_cast<void*>(5), &set)), 9u);
  // No set has this identity. The result 12 is also what a firmware status of 7 was turned into
  // above.
  FSA_DISK_SET unknown = {9, 9, {}};
  EXPECT_EQ(uint32_t(FsaArbitrate(h, &unknown)), 12u);
}

TEST_F(DiskSetTest, ClaimsNeedAnAccessThatMayChangeTheCluster) {
  Boot(json::array({DsAdapter({{"disk_sets", json::array({DsSet(1)})}})}));
  // A read-only handle is refused with 122 before anything is sent, which the empty log confirms.
  void* h = Open("aac0", FSA_ACC_READ_ONLY);
  FSA_DISK_SET set = {1, 0x101, {}};
  EXPECT_EQ(uint32_t(FsaArbitrate(h, &set)), 122u);
  EXPECT_EQ(uint32_t(FsaDiskSetRescan(h, 4)), 122u);
  EXPECT_EQ(ClusterFibs(), 0u);
}

TEST_F(DiskSetTest, ListsComeFromTheArraysUpTo16AndFromThePageAbove) {
  // 16 is the last size the arrays carry and 17 the first that needs the page; 0 and 70 cover the
  // empty list and one longer than the caller's 64 entries.
  for (size_t n : {0u, 16u, 17u, 70u}) {
    json sets = json::array();
    for (size_t i = 0; i < n; ++i) sets.push_back(DsSet(i + 1));
    Boot(json::array({DsAdapter({{"disk_sets", sets}})}));
    void* h = Open();
    DsSeen seen;
    FSA_STATUS s = FsaEnumDiskSets(h, nullptr, DsCollectSet, &seen);
    if (n == 0) {
      EXPECT_EQ(uint32_t(s), 425u);
      EXPECT_TRUE(seen.infos.empty());
    } else {
      EXPECT_EQ(s, FSA_STS_SUCCESS);
      // Past the caller's 64 entries the list is cut.
      ASSERT_EQ(seen.infos.size(), std::min<size_t>(n, 64)) << n;
      for (size_t i = 0; i < seen.infos.size(); ++i) {
        EXPECT_EQ(uint64_t(seen.infos[i].id), i + 1);
        EXPECT_EQ(uint64_t(seen.infos[i].creatorId), i + 1 + 0x100);
      }
    }
    // Looks for the last set of the scenario. With 17 sets it is found; with 70 it lies past the
    // 64 entries that are read, so the search reports 425, just as for no sets at all.
    FSA_DISK_SET last = {n, n + 0x100, {}};
    EXPECT_EQ(uint32_t(FsaFindDiskSet(h, &last)), n && n <= 64 ? 1u : 425u) << n;
    FsaCloseAdapter(h);
    // The handle was closed by hand, so it is dropped here to keep TearDown from closing it again.
    m_Handles.clear();
  }
}

TEST_F(DiskSetTest, RecordsAndDriveInformation) {
  // Set 1 has both attribute bits, and a stamp whose year byte 106 means 2006 and whose upper word
  // holds month 10, day 22 and hour 8. Set 2 has flag 0x8, which makes it a private one, and set 3
  // belongs to another owner.
  json sets =
      json::array({DsSet(1, {{"attributes", 3},
                             {"stamp", (uint64_t(10 | (22 << 4) | (8 << 10)) << 32) | (106u << 24) | 0xAAC0},
                             {"members", json::array({json{{"bus", 1}, {"target", 2}}, json{{"bus", 1}, {"target", 3}},
                                                      json{{"bus", 1}, {"target", 4}}})}}),
                   DsSet(2, {{"flags", "0x8"}}), DsSet(3, {{"owner", 5}})});
  Boot(json::array({DsAdapter({{"disk_sets", sets}, {"cluster", DsCluster()}})}));
  void* h = Open();
  // The first set is owned by this node.
  uint64_t owner = FsaGetOwnerId(h);
  ASSERT_NE(owner, 0u);
  // The owner id is known only once the adapter is open, so it is written into the running model
  // instead of the scenario.
  Model()->update_adapter(0, [&](simfsa::Adapter& a) { a.services.diskSets[0].owner = owner; });
  FSA_DISK_SET one = {1, 0x101, {}};
  FSA_DISK_SET_INFO info;
  ASSERT_EQ(FsaGetDiskSetInfo(h, &one, &info), FSA_STS_SUCCESS);
  EXPECT_EQ(std::string(info.label), "set1");
  EXPECT_EQ(uint64_t(info.ownerId), owner);
  EXPECT_EQ(info.memberCount, 3u);
  EXPECT_EQ(info.sparePool, 1u);
  EXPECT_EQ(info.osManaged, 1u);
  EXPECT_EQ(info.kind, 1u);
  EXPECT_EQ(info.onlineState, 2u);  // owned here and attached
  EXPECT_EQ(info.creationTime.year, 2006);
  EXPECT_EQ(info.creationTime.month, 10u);
  EXPECT_EQ(info.creationTime.day, 22u);
  EXPECT_EQ(info.creationTime.hour, 8u);
  // Not a shared disk set: a clear record; owned elsewhere: offline.
  FSA_DISK_SET two = {2, 0x102, {}}, three = {3, 0x103, {}}, none = {9, 9, {}};
  ASSERT_EQ(FsaGetDiskSetInfo(h, &two, &info), FSA_STS_SUCCESS);
  // The call succeeded although the record is clear, so a caller has to look at the id and not at
  // the status alone.
  EXPECT_EQ(uint64_t(info.id), 0u);
  EXPECT_EQ(info.kind, 0u);
  ASSERT_EQ(FsaGetDiskSetInfo(h, &three, &info), FSA_STS_SUCCESS);
  EXPECT_EQ(info.onlineState, 1u);
  EXPECT_EQ(uint32_t(FsaGetDiskSetInfo(h, &none, &info)), 12u);
  EXPECT_EQ(uint64_t(info.id), 0u);
  EXPECT_EQ(uint32_t(FsaGetDiskSetInfo(h, nullptr, &info)), 7u);

  // Enumerating one given set reports it only; the private one is skipped.
  DsSeen seen;
  EXPECT_EQ(FsaEnumDiskSets(h, &one, DsCollectSet, &seen), FSA_STS_SUCCESS);
  EXPECT_EQ(seen.infos.size(), 1u);
  seen = DsSeen();
  EXPECT_EQ(FsaEnumDiskSets(h, nullptr, DsCollectSet, &seen), FSA_STS_SUCCESS);
  // Of the three sets, the private set 2 is left out, and the set owned elsewhere is still
  // reported.
  EXPECT_EQ(seen.infos.size(), 2u);

  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(h);
  // Starts at -1 so that both answers, 0 and 1, can be seen to have been written.
  int shared = -1;
  // A member on the shared bus; a drive on the private bus 0.
  ASSERT_EQ(FsaGetDriveInfo(h, FsaApiGetDevtFromBLT(ctx, 1, 2, 0), &info, &shared), FSA_STS_SUCCESS);
  EXPECT_EQ(uint64_t(info.id), 1u);
  EXPECT_EQ(info.kind, 1u);
  EXPECT_EQ(info.onlineState, 2u);
  EXPECT_EQ(shared, 1);
  // A drive on the private bus gives 426, yet the record and the shared flag are still filled in.
  EXPECT_EQ(uint32_t(FsaGetDriveInfo(h, FsaApiGetDevtFromBLT(ctx, 0, 1, 0), &info, &shared)), 426u);
  EXPECT_EQ(info.onlineState, 1u);
  EXPECT_EQ(info.kind, 0u);
  EXPECT_EQ(shared, 0);
  EXPECT_EQ(uint32_t(FsaGetDriveInfo(h, FsaApiGetDevtFromBLT(ctx, 2, 9, 0), &info, &shared)), 12u);

  // Members: three callbacks of 1, then 10; a stop at the second ends with
  // 1 and no end call.
  seen = DsSeen();
  EXPECT_EQ(FsaEnumDiskSetMembers(h, &one, DsCollectMember, &seen), FSA_STS_SUCCESS);
  ASSERT_EQ(seen.statuses.size(), 4u);
  EXPECT_EQ(uint32_t(seen.statuses[3]), 10u);
  EXPECT_EQ(seen.devices[0].scsi.bus, 1u);
  EXPECT_EQ(seen.devices[2].scsi.target, 4u);
  // A member carries the lower 32 bits of the owner id as its adapter serial number.
  EXPECT_EQ(seen.devices[0].scsi.adapterSerialNumber, uint32_t(owner));
  seen = DsSeen();
  seen.stopAt = 2;
  EXPECT_EQ(FsaEnumDiskSetMembers(h, &one, DsCollectMember, &seen), FSA_STS_SUCCESS);
  EXPECT_EQ(seen.statuses.size(), 2u);
  seen = DsSeen();
  EXPECT_EQ(uint32_t(FsaEnumDiskSetMembers(h, &none, DsCollectMember, &seen)), 12u);
  // A failed lookup reaches the caller twice: as the single callback status and as the return
  // value.
  ASSERT_EQ(seen.statuses.size(), 1u);
  EXPECT_EQ(uint32_t(seen.statuses[0]), 12u);
  EXPECT_EQ(uint32_t(FsaEnumDiskSetMembers(h, nullptr, DsCollectMember, &seen)), 7u);
  EXPECT_EQ(FsaDiskSetRescan(h, 4), FSA_STS_SUCCESS);
}

TEST_F(DiskSetTest, ClusterInformationDrivesTheBusMapsAndChannels) {
  json cluster = DsCluster();
  cluster["pairs"].push_back(json{{"partner", 0}, {"second", 9}});  // bus 2 also names partner bus 0
  Boot(json::array({DsAdapter({{"cluster", cluster}}, {{"cluster_enabled", 2}, {"cluster_mask", 2}}), DsAdapter()}));
  // A clustering adapter opens only with clustering allowed for all.
  FsaSetClusterForAll();
  void* h = Open();
  // The open has used this global by now. It is set back at once so that later opens run with the
  // default.
  g_FsaClusterForAll = 0;
  char text51[51] = {}, text16[16] = {};
  // On entry count is the room in pairs, here 1, although the scenario holds three pairs.
  uint32_t identity[2] = {}, count = 1;
  int32_t mask = 0;
  FSA_BUS_PAIR pairs[16];
  ASSERT_EQ(FsaGetClusterInfo(h, text51, text16, identity, &mask, &count, pairs), FSA_STS_SUCCESS);
  EXPECT_EQ(std::string(text51), "partner node");
  EXPECT_EQ(std::string(text16), "AAC0");
  // The identity 0x0000000700001000 comes back with its lower word first.
  EXPECT_EQ(identity[0], 0x1000u);
  EXPECT_EQ(identity[1], 7u);
  EXPECT_EQ(mask, 2);
  EXPECT_EQ(count, 1u);  // bounded by the caller's room
  EXPECT_EQ(pairs[0].partnerBus, 255u);

  EXPECT_EQ(FsaMapToPartnerBus(h, 1), 0);
  EXPECT_EQ(FsaMapToPartnerBus(h, 0), -1);
  // The scenario has pairs for buses 0 to 2, so bus 3 has no partner and gives -1, as does bus 0
  // with its 255.
  EXPECT_EQ(FsaMapToPartnerBus(h, 3), -1);
  EXPECT_EQ(FsaMapToPartnerBus(nullptr, 1), -1);
  EXPECT_EQ(FsaMapPartnerToLocalBus(h, 0), 2);  // the last pair that matches
  EXPECT_EQ(FsaMapPartnerToLocalBus(h, 7), -1);
  EXPECT_EQ(FsaMapPartnerToLocalBus(nullptr, 0), -1);
  FSA_STORAGE_DEVICE d = {0, {1, 2, 0, 0, 0x1000}}, mapped;
  ASSERT_EQ(FsaMapToPartnersPerspective(h, &d, &mapped), FSA_STS_SUCCESS);
  EXPECT_EQ(mapped.scsi.bus, 0u);
  EXPECT_EQ(mapped.scsi.target, 2u);
  // Bus 0 is used in both directions: as a local bus it has no partner and gives 433, while as the
  // partner's bus it maps to local bus 2.
  d.scsi.bus = 0;
  EXPECT_EQ(uint32_t(FsaMapToPartnersPerspective(h, &d, &mapped)), 433u);
  EXPECT_EQ(FsaMapToLocalPerspective(h, &d, &mapped), FSA_STS_SUCCESS);
  EXPECT_EQ(mapped.scsi.bus, 2u);
  EXPECT_EQ(IsAdapterClustering(h), 1);
  EXPECT_EQ(IsAdapterClustering(reinterpret_cast<void*>(5)), 0);

  FSA_NODE_CONFIG nodes[3] = {};
  // Starts at 9 so that the 0 checked below must have been written by the call.
  int out = 9;
  EXPECT_EQ(GetMyConfig(h, nodes, 3, nullptr, &out), FSA_STS_SUCCESS);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(uint64_t(nodes[1].identity), 0x0000000700001000ull);
  EXPECT_EQ(nodes[1].partnerBus, 0u);
  EXPECT_EQ(nodes[2].partnerBus, 0u);

  // The channel records carry the cluster words and the shared flag.
  struct Chan {
    // A static member serves as a plain function pointer, so the vector has to travel through the
    // caller pointer. Each record is copied.
    static void Collect(uint32_t, const _tagFSA_CHANNEL_ENUM_INFO* r, void* caller) {
      static_cast<std::vector<_tagFSA_CHANNEL_ENUM_INFO>*>(caller)->push_back(*r);
    }
  };
  std::vector<_tagFSA_CHANNEL_ENUM_INFO> chans;
  ASSERT_EQ(FsaEnumChannels(h, &chans, Chan::Collect), FSA_STS_SUCCESS);
  ASSERT_EQ(chans.size(), 3u);
  EXPECT_EQ(chans[0].sharedBus, 0u);
  // The two words are the pair of the channel's bus: 255 and 0 for bus 0, 0 and 5 for bus 1, 0 and
  // 9 for bus 2.
  EXPECT_EQ(chans[0].clusterWord0, 255u);
  EXPECT_EQ(chans[1].sharedBus, 1u);
  EXPECT_EQ(chans[1].clusterWord0, 0u);
  EXPECT_EQ(chans[1].clusterWord1, 5u);
  EXPECT_EQ(chans[2].clusterWord1, 9u);

  // A refused cluster query: no bus shared, every word -1.
  simfsa::Script s;
  s.command = 550;
  s.status = 99;
  Model()->add_script(s);
  // Collect appends, so the records of the first walk must go before the second.
  chans.clear();
  ASSERT_EQ(FsaEnumChannels(h, &chans, Chan::Collect), FSA_STS_SUCCESS);
  ASSERT_EQ(chans.size(), 3u);
  EXPECT_EQ(chans[1].sharedBus, 0u);
  EXPECT_EQ(chans[1].clusterWord0, 0xFFFFFFFFu);
  EXPECT_EQ(chans[1].clusterWord1, 0xFFFFFFFFu);
}

TEST_F(DiskSetTest, AdapterSearchFindsTheOneAdapterOfADiskSet) {
  Boot(json::array({DsAdapter({{"disk_sets", json::array({DsSet(1), DsSet(2)})}}),
                    DsAdapter({{"disk_sets", json::array({DsSet(2), DsSet(3, {{"flags", "0x8"}})})}})}));
  struct Case {
    uint64_t id;
    uint32_t status;
    const char* name;
  };
  // Set 1 is on the first adapter alone and is found. Set 2 is on both and gives 545. Set 3 exists
  // only as a private set and set 4 nowhere, so both give 3.
  for (Case c : {Case{1, 1, "aac0"}, Case{2, 545, ""}, Case{3, 3, ""}, Case{4, 3, ""}}) {
    FSA_DISK_SET set = {c.id, c.id + 0x100, {}};
    // The handle starts non-null and the name full of 'x', so a failed search must be seen to
    // clear both.
    void* h = reinterpret_cast<void*>(1);
    char name[16];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(uint32_t(FsaGetAdapterNamebyDiskSet(&set, &h, name)), c.status) << c.id;
    EXPECT_EQ(std::string(name), c.name);
    if (c.status == 1) {
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(UtilHandleTableCount(), 1u);
      EXPECT_EQ(FsaCloseAdapter(h), FSA_STS_SUCCESS);
    } else {
      EXPECT_EQ(h, nullptr);
    }
    // Every handle the search opened and did not hand out is closed.
    EXPECT_EQ(UtilHandleTableCount(), 0u);
  }
}

TEST_F(DiskSetTest, AdapterSearchPassesOverAnAdapterThatWillNotOpen) {
  // The first adapter refuses the open because of its firmware build, so the search has to go on
  // to the second, which holds the set.
  Boot(json::array({DsAdapter(json::object(), {{"firmware", {{"build", 2119}}}}),
                    DsAdapter({{"disk_sets", json::array({DsSet(1)})}})}));
  FSA_DISK_SET set = {1, 0x101, {}};
  void* h = nullptr;
  char name[16];
  // Time is read from the simulated clock, so the pauses between the attempts can be measured
  // exactly.
  int64_t start = m_Sim.System().clock().now_ms();
  ASSERT_EQ(FsaGetAdapterNamebyDiskSet(&set, &h, name), FSA_STS_SUCCESS);
  EXPECT_EQ(std::string(name), "aac1");
  // Twenty attempts, 500 ms apart, on the adapter that refuses.
  EXPECT_GE(m_Sim.System().clock().now_ms() - start, 19 * 500);
  EXPECT_EQ(UtilHandleTableCount(), 1u);
  EXPECT_EQ(FsaCloseAdapter(h), FSA_STS_SUCCESS);
}

TEST_F(DiskSetTest, HostInformationReachesEveryAdapter) {
  Boot(json::array({DsAdapter(), DsAdapter()}));
  int64_t start = m_Sim.System().clock().now_ms();
  EXPECT_EQ(FsaSendHostInfoToAdapters(), 1);
  // At least three seconds of simulated time pass during the call.
  EXPECT_GE(m_Sim.System().clock().now_ms() - start, 3000);
  EXPECT_EQ(Model()->adapter(0).services.hostInfo, "simhost");
  EXPECT_EQ(Model()->adapter(1).services.hostInfo, "simhost");
  EXPECT_EQ(UtilHandleTableCount(), 0u);
  // A missing name and a length of zero are both turned away with 0.
  EXPECT_EQ(DS_SendHostInfoToAdapter(nullptr, 5), 0);
  char name[] = "x";
  EXPECT_EQ(DS_SendHostInfoToAdapter(name, 0), 0);
}

TEST(DiskSetValues, CreationStampsAndNumbers) {
  struct Case {
    uint8_t yearByte;
    uint16_t year;
  };
  // The year byte changes century at 97: 97 gives 1997, while 96 gives 2096. A byte of 100 or more
  // runs on past 1999, so 106 gives 2006.
  for (Case c : {Case{96, 2096}, Case{97, 1997}, Case{106, 2006}, Case{0, 2000}}) {
    // The upper word holds the month from bit 0, the day from bit 4, the hour from bit 10, the
    // minute from bit 16 and the second from bit 22; the year byte is the top byte of the lower
    // word.
    uint64_t stamp =
        (uint64_t(c.yearByte) << 24) | (uint64_t(12 | (31 << 4) | (23 << 10) | (59 << 16) | (58u << 22)) << 32);
    FSA_DISK_SET_CREATION_TIME t = ConvertDiskSetCreationTimeStampToFsaTime(stamp);
    EXPECT_EQ(t.year, c.year);
    EXPECT_EQ(t.month, 12);
    EXPECT_EQ(t.day, 31);
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 58);
    EXPECT_EQ(t.zero[0] | t.zero[1], 0);
  }
  char a[4] = {1, 2, 3, 4}, b[4] = {};
  // The source comes first and the target second, the other way round from memcpy. Three bytes are
  // copied, so b[3] keeps its 0.
  bcpy(a, b, 3);
  EXPECT_EQ(b[2], 3);
  EXPECT_EQ(b[3], 0);
}

}  // namespace
