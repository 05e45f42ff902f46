// The scripted legacy plug-in: every slot logs itself, runs the hook, does
// its work from the fixture and returns the slot's forced result when the
// fixture sets one (after the work, so a slot can fail and still write).
#include "FakeLegacy.h"

#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace FAKELEGACY {

using QUORPLUGIN::CIdentificationInfo;
using QUORPLUGIN::COperationInfo;
using QUORPLUGIN::CPropertyInfo;

namespace {

// Indexed directly by slot number, so the order must follow the SLOT_ constants exactly. Callable
// slots start at 2; the two empty strings keep the positions aligned. A name left out would shift
// every later one and leave a null pointer at the end, which SlotByName would then compare
// against.
const char* const kSlotNames[SLOT_END] = {
    "",
    "",
    "ProviderGetInfo",
    "ProviderSetAdapterIDs",
    "AdapterGetParameters",
    "AdapterGetProperties",
    "AdapterSetProperty",
    "AdapterSetProperties",
    "AdapterCreateLogicalDriveEx",
    "AdapterDeleteLogicalDrive",
    "AdapterCommitConfiguration",
    "AdapterCancelConfiguration",
    "AdapterPoll",
    "AdapterGetEvents",
    "AdapterGetOperations",
    "AdapterExecuteOperation",
    "AdapterGetAdvancedOperationParameters",
    "AdapterExecuteAdvancedOperation",
    "AdapterExecutePassThroughCommand",
    "AdapterCheckOperationGroup",
    "AdapterCheckOperation",
    "ChannelGetParameters",
    "ChannelGetProperties",
    "ChannelSetProperty",
    "ChannelSetProperties",
    "ChannelGetOperations",
    "ChannelExecuteOperation",
    "ChannelGetAdvancedOperationParameters",
    "ChannelExecuteAdvancedOperation",
    "ChannelCheckOperationGroup",
    "ChannelCheckOperation",
    "PhysicalDriveGetParameters",
    "PhysicalDriveGetProperties",
    "PhysicalDriveSetProperty",
    "PhysicalDriveSetProperties",
    "PhysicalDriveGetOperations",
    "PhysicalDriveExecuteOperation",
    "PhysicalDriveGetAdvancedOperationParameters",
    "PhysicalDriveExecuteAdvancedOperation",
    "PhysicalDriveCheckOperationGroup",
    "PhysicalDriveCheckOperation",
    "LogicalDriveGetParameters",
    "LogicalDriveGetProperties",
    "LogicalDriveSetProperty",
    "LogicalDriveSetProperties",
    "LogicalDriveGetConfiguration",
    "LogicalDriveGetOperations",
    "LogicalDriveExecuteOperation",
    "LogicalDriveGetAdvancedOperationParameters",
    "LogicalDriveExecuteAdvancedOperation",
    "LogicalDriveMorph",
    "LogicalDriveCheckOperationGroup",
    "LogicalDriveCheckOperation",
};

// The kind of object a slot works on. It decides which fixture table FindObject searches and which
// ID fields a fault may be matched on.
enum Group { G_PROVIDER, G_ADAPTER, G_CHANNEL, G_PHYSICAL, G_LOGICAL };

// Works by ranges: each GetParameters slot opens the block of its group, so the slot numbers must
// stay grouped in the order provider, adapter, channel, physical, logical.
// SLOT_AdapterCheckOperation, for instance, lies below SLOT_ChannelGetParameters and so gives
// G_ADAPTER.
Group GroupOf(int slot) {
  if (slot < SLOT_AdapterGetParameters) return G_PROVIDER;
  if (slot < SLOT_ChannelGetParameters) return G_ADAPTER;
  if (slot < SLOT_PhysicalDriveGetParameters) return G_CHANNEL;
  if (slot < SLOT_LogicalDriveGetParameters) return G_PHYSICAL;
  return G_LOGICAL;
}

// Keeps the low 32 bits of DeviceID and reads them as signed, so low bits of 0xFFFFFFFF become -1.
// Fixture lookup and fault matching both use this form, and must, or a fault could miss the drive
// it is scripted for.
int Target(const CIdentificationInfo& id) { return static_cast<int32_t>(static_cast<uint32_t>(id.DeviceID)); }

}  // namespace

// Out-of-range numbers, negative ones included, give an empty string rather than a read outside
// the table.
const char* SlotName(int slot) { return slot >= 2 && slot < SLOT_END ? kSlotNames[slot] : ""; }

// Exact, case-sensitive search. Starting at 2 keeps an empty name from matching the placeholders,
// so it gives -1 like any unknown name.
int SlotByName(const std::string& name) {
  for (int s = 2; s < SLOT_END; ++s) {
    if (name == kSlotNames[s]) return s;
  }
  return -1;
}

CFakeLegacy::CFakeLegacy() {}
CFakeLegacy::~CFakeLegacy() {}

// ---- Control ------------------------------------------------------------

CFixture& CFakeLegacy::Fixture() { return m_Fixture; }
// Hands out the live log, not a copy. Enter appends to it under the slot lock, so hold SlotLock()
// while reading if other threads may be calling slots.
std::vector<CCall>& CFakeLegacy::Calls() { return m_Calls; }
// Taking the slot lock means the hook cannot be swapped while another thread is inside a slot. A
// hook that tests false is skipped by Enter.
void CFakeLegacy::SetHook(Hook hook) {
  std::lock_guard<std::recursive_mutex> lock(m_SlotLock);
  m_Hook = std::move(hook);
}
// The same lock that each slot takes. Holding it makes several steps one unit as seen from other
// threads, and because it is recursive the holder can still call slots.
std::recursive_mutex& CFakeLegacy::SlotLock() { return m_SlotLock; }

// Counts entries, not successes: Enter logs before the hook and the faults run, so a call that
// either of them cut short is included.
int CFakeLegacy::CallCount(int slot) {
  std::lock_guard<std::recursive_mutex> lock(m_SlotLock);
  int n = 0;
  for (const CCall& c : m_Calls) n += c.m_Slot == slot ? 1 : 0;
  return n;
}

bool CFakeLegacy::LoadFixture(const std::string& json, std::string& error) {
  // Parsing goes into a local first, so a bad document leaves the current fixture as it was. On
  // success only m_Fixture is replaced; the call log, the pending creations and the counters carry
  // on.
  CFixture parsed;
  if (!ParseFixture(json, parsed, error)) return false;
  m_Fixture = std::move(parsed);
  return true;
}

bool CFakeLegacy::LoadFixtureFile(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot open fixture file " + path;
    return false;
  }
  std::stringstream text;
  // An empty file puts nothing into the stream and only sets its fail bit; str() then gives an
  // empty string, and the parser decides what to make of it.
  text << in.rdbuf();
  return LoadFixture(text.str(), error);
}

// ---- Frame of every slot ----------------------------------------------------

bool CFakeLegacy::Enter(int slot, CIdentificationInfo* id, int& result) {
  // The log entry comes before anything that can end the call. The ID is copied because the caller
  // owns the original; a provider slot passes null and its entry keeps the default ID.
  CCall call;
  call.m_Slot = slot;
  if (id != nullptr) call.m_Id = *id;
  m_Calls.push_back(call);
  // The hook runs with the slot lock held. Returning true ends the slot with the value it put in
  // result, skipping faults, the slot's work and Leave, so a forced result does not override it.
  // After false, whatever it wrote to result is dropped.
  if (m_Hook) {
    CIdentificationInfo none;
    if (m_Hook(slot, id != nullptr ? *id : none, result)) return true;
  }
  // Faults are matched by ID, so slots called without one, the provider slots, can be stopped by
  // the hook alone.
  return id != nullptr && Faulted(slot, *id, result);
}

bool CFakeLegacy::Faulted(int slot, const CIdentificationInfo& id, int& result) {
  // Faults are tried in fixture order and the first one that fires ends the search. Later faults
  // do not see that call, so their m_Seen does not advance.
  const Group group = GroupOf(slot);
  for (CFault& f : m_Fixture.m_Faults) {
    // The adapter must match exactly; unlike the fields below it has no value meaning any.
    if (f.m_Adapter != id.AdapterID) continue;
    // An empty slot list matches every slot.
    if (!f.m_Slots.empty() && std::find(f.m_Slots.begin(), f.m_Slots.end(), slot) == f.m_Slots.end()) continue;
    // A negative channel means any. A set one limits the fault to channel and physical drive
    // slots, since the ChannelID of other groups is not part of their lookup.
    if (f.m_Channel >= 0 && ((group != G_CHANNEL && group != G_PHYSICAL) || int(id.ChannelID) != f.m_Channel)) continue;
    // A set target limits the fault to physical drive slots. It does not imply a channel: with
    // m_Channel negative, that target is hit on every channel of the adapter.
    if (f.m_Target >= 0 && (group != G_PHYSICAL || Target(id) != f.m_Target)) continue;
    // A set logical drive limits the fault to logical drive slots, so combining it with a set
    // channel or target gives a fault that cannot match.
    if (f.m_LogicalDrive >= 0 && (group != G_LOGICAL || int(id.LogicalDriveID) != f.m_LogicalDrive)) continue;
    // m_Seen counts matching calls, even those let through. With m_After 2 and m_Times 1, calls
    // one and two pass (m_Seen 0 and 1), the third fires and brings m_Times to 0, and the fourth
    // passes again.
    if (f.m_Seen++ < f.m_After || f.m_Times == 0) continue;
    // Only a positive count is used up; a negative m_Times fires on every matching call after the
    // first m_After.
    if (f.m_Times > 0) --f.m_Times;
    result = f.m_Result;
    return true;
  }
  return false;
}

// A forced result replaces whatever the body came to, including a missing-object error. Each
// return in a slot body after FAKE_ENTER must go through here, or the fixture could not override
// it.
int CFakeLegacy::Leave(int slot, int result) {
  const auto it = m_Fixture.m_ForcedResults.find(slot);
  return it != m_Fixture.m_ForcedResults.end() ? it->second : result;
}

// The group of the slot picks the table and the parts of the ID that form the key. missing is
// filled in even when the object is found, so callers may use it only after a null return.
CObjectScript* CFakeLegacy::FindObject(int slot, const CIdentificationInfo& id, int& missing) {
  CObjectScript* found = nullptr;
  switch (GroupOf(slot)) {
    case G_ADAPTER: missing = QUORPLUGIN::PE_INVALID_ADAPTER_ID; return m_Fixture.m_Adapters.Lookup(id.AdapterID);
    case G_CHANNEL:
      found = m_Fixture.m_Channels.Lookup({id.AdapterID, id.ChannelID});
      missing = QUORPLUGIN::PE_INVALID_CHANNEL_ID;
      break;
    case G_PHYSICAL:
      // The key order is adapter, channel, target, and the target must go through the signed
      // conversion to match the fixture's key.
      found = m_Fixture.m_PhysicalDrives.Lookup(std::make_tuple(id.AdapterID, id.ChannelID, Target(id)));
      missing = QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID;
      break;
    case G_LOGICAL:
      found = m_Fixture.m_LogicalDrives.Lookup({id.AdapterID, id.LogicalDriveID});
      missing = QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID;
      break;
    // Provider slots name no object, so there is nothing to look up for them.
    default: missing = QUORPLUGIN::PE_ERROR; return nullptr;
  }
  // An unknown adapter outranks an unknown child. Channel 3 of an adapter that does not exist
  // reports PE_INVALID_ADAPTER_ID; the same channel missing on an existing adapter reports
  // PE_INVALID_CHANNEL_ID.
  if (found == nullptr && m_Fixture.m_Adapters.count(id.AdapterID) == 0) missing = QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  return found;
}

// Slots run one at a time, as a legacy plug-in's own lock would have them:
// hosts call from several threads at once.
#define FAKE_ENTER(slot, idp)                                  \
  std::lock_guard<std::recursive_mutex> slotLock_(m_SlotLock); \
  do {                                                         \
    int hooked_ = 0;                                           \
    if (Enter((slot), (idp), hooked_)) return hooked_;         \
  } while (0)

// ---- Shared slot bodies ---------------------------------------------------

int CFakeLegacy::GetParams(int slot, CIdentificationInfo& id, int32_t* words, int count) {
  // The macro declares the lock outside its do block, so it is held until this method returns, and
  // it may itself return from the method. It therefore has to come before any work on the fixture.
  FAKE_ENTER(slot, &id);
  int missing = 0;
  CObjectScript* o = FindObject(slot, id, missing);
  if (o == nullptr) return Leave(slot, missing);
  // A plug-in writes the words it knows and leaves the rest alone.
  for (int i = 0; i < count && i < o->m_ParamCount; ++i) words[i] = o->m_Params[i];
  return Leave(slot, 0);
}

int CFakeLegacy::GetProperties(int slot, CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& props) {
  FAKE_ENTER(slot, &id);
  int missing = 0;
  CObjectScript* o = FindObject(slot, id, missing);
  if (o == nullptr) return Leave(slot, missing);
  // The old contents go only after the object is found, so the caller's vector is untouched when
  // the lookup fails and is replaced, not extended, when it succeeds.
  props.erase(props.begin(), props.end());
  for (const CPropertyInfo& p : o->m_Properties) props.push_back(p);
  return Leave(slot, 0);
}

int CFakeLegacy::SetProperty(int slot, CIdentificationInfo& id, CPropertyInfo& prop) {
  FAKE_ENTER(slot, &id);
  int missing = 0;
  CObjectScript* o = FindObject(slot, id, missing);
  if (o == nullptr) return Leave(slot, missing);
  // Recorded whether or not the object has such a property, so the record shows what was asked
  // for, not what changed.
  m_SetProperties.emplace_back(slot, prop);
  for (CPropertyInfo& p : o->m_Properties) {
    // Overwrites each property with this ID. An unknown ID is not added, and the call still ends
    // with 0 unless a result is forced.
    if (p.GetID() == prop.GetID()) p = prop;
  }
  return Leave(slot, 0);
}

int CFakeLegacy::SetProperties(int slot, CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& props) {
  FAKE_ENTER(slot, &id);
  int missing = 0;
  CObjectScript* o = FindObject(slot, id, missing);
  if (o == nullptr) return Leave(slot, missing);
  // Entries are applied in order, each with its own record. If two share an ID, both are recorded
  // and the later value stays in the object.
  for (CPropertyInfo& prop : props) {
    m_SetProperties.emplace_back(slot, prop);
    for (CPropertyInfo& p : o->m_Properties) {
      if (p.GetID() == prop.GetID()) p = prop;
    }
  }
  return Leave(slot, 0);
}

int CFakeLegacy::GetOperations(int slot, CIdentificationInfo& id, VCWrap::TVector<COperationInfo>& ops) {
  FAKE_ENTER(slot, &id);
  int missing = 0;
  CObjectScript* o = FindObject(slot, id, missing);
  if (o == nullptr) return Leave(slot, missing);
  // As in GetProperties, the list is replaced only once the object is known to exist.
  ops.erase(ops.begin(), ops.end());
  for (const COperationInfo& op : o->m_Operations) ops.push_back(op);
  return Leave(slot, 0);
}

int CFakeLegacy::ExecuteOperation(int slot, CIdentificationInfo& id, COperationInfo& op) {
  FAKE_ENTER(slot, &id);
  int missing = 0;
  CObjectScript* o = FindObject(slot, id, missing);
  if (o == nullptr) return Leave(slot, missing);
  // Recorded before the scripted result is looked up, so an operation scripted to fail appears
  // here too.
  m_ExecutedOperations.emplace_back(slot, op);
  const auto it = o->m_ExecuteResults.find(op.OperationID);
  // An operation without a scripted result succeeds with 0. The operation need not be listed in
  // m_Operations.
  return Leave(slot, it == o->m_ExecuteResults.end() ? 0 : it->second);
}

int CFakeLegacy::GetAdvanced(int slot, CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& params) {
  FAKE_ENTER(slot, &id);
  int missing = 0;
  CObjectScript* o = FindObject(slot, id, missing);
  if (o == nullptr) return Leave(slot, missing);
  // The operation is named by id.OperationID here, as no COperationInfo is passed; callers must
  // set that field before the call.
  const auto it = o->m_Advanced.find(id.OperationID);
  // Returns before the erase below, so an operation without scripted parameters leaves the
  // caller's vector alone.
  if (it == o->m_Advanced.end()) return Leave(slot, QUORPLUGIN::PE_INVALID_OPERATION);
  params.erase(params.begin(), params.end());
  for (const CPropertyInfo& p : it->second) params.push_back(p);
  return Leave(slot, 0);
}

int CFakeLegacy::ExecuteAdvanced(int slot, CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& params) {
  FAKE_ENTER(slot, &id);
  int missing = 0;
  CObjectScript* o = FindObject(slot, id, missing);
  if (o == nullptr) return Leave(slot, missing);
  // Stores a copy of the parameters as they were at the call, so later changes by the caller do
  // not alter the record.
  m_ExecutedAdvanced.emplace_back(slot, std::vector<CPropertyInfo>(params.begin(), params.end()));
  // The same result table as ExecuteOperation: one scripted entry for an operation ID governs both
  // the plain and the advanced route.
  const auto it = o->m_ExecuteResults.find(id.OperationID);
  return Leave(slot, it == o->m_ExecuteResults.end() ? 0 : it->second);
}

int CFakeLegacy::Check(int slot, CIdentificationInfo& id) {
  FAKE_ENTER(slot, &id);
  int missing = 0;
  CObjectScript* o = FindObject(slot, id, missing);
  if (o == nullptr) return Leave(slot, missing);
  // Check results have a table of their own, so an operation can be scripted to pass its check and
  // then fail when executed, or the reverse.
  const auto it = o->m_CheckResults.find(id.OperationID);
  return Leave(slot, it == o->m_CheckResults.end() ? 0 : it->second);
}

// For slots whose answer depends only on whether the object exists: 0 if it does, otherwise the
// error from FindObject.
int CFakeLegacy::Plain(int slot, CIdentificationInfo& id) {
  FAKE_ENTER(slot, &id);
  int missing = 0;
  if (FindObject(slot, id, missing) == nullptr) return Leave(slot, missing);
  return Leave(slot, 0);
}

// ---- Provider -----------------------------------------------------------------

int CFakeLegacy::ProviderGetInfo(QUORPLUGIN::CProviderInfo& info) {
  // The null ID means the hook receives a default one and faults are not consulted; a forced
  // result still applies through Leave.
  FAKE_ENTER(SLOT_ProviderGetInfo, nullptr);
  info = m_Fixture.m_Provider;
  return Leave(SLOT_ProviderGetInfo, 0);
}

int CFakeLegacy::ProviderSetAdapterIDs(VCWrap::TVector<QUORPLUGIN::CAdapterIDInfo>& ids) {
  FAKE_ENTER(SLOT_ProviderSetAdapterIDs, nullptr);
  // Replaces the list from any earlier call, so only the latest set is kept.
  m_AdapterIDs.assign(ids.begin(), ids.end());
  return Leave(SLOT_ProviderSetAdapterIDs, 0);
}

// ---- Adapter --------------------------------------------------------------------

int CFakeLegacy::AdapterGetParameters(CIdentificationInfo& id, QUORPLUGIN::CAdapterParameters& params) {
  // 32 is the limit on the words GetParams may write into params.Words; a smaller m_ParamCount in
  // the fixture lowers it further.
  return GetParams(SLOT_AdapterGetParameters, id, params.Words, 32);
}
int CFakeLegacy::AdapterGetProperties(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& props) {
  return GetProperties(SLOT_AdapterGetProperties, id, props);
}
int CFakeLegacy::AdapterSetProperty(CIdentificationInfo& id, CPropertyInfo& prop) {
  return SetProperty(SLOT_AdapterSetProperty, id, prop);
}
int CFakeLegacy::AdapterSetProperties(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& props) {
  return SetProperties(SLOT_AdapterSetProperties, id, props);
}

int CFakeLegacy::AdapterCreateLogicalDriveEx(CIdentificationInfo& id, QUORPLUGIN::CLogicalDriveCreationInfoEx& info) {
  const int slot = SLOT_AdapterCreateLogicalDriveEx;
  FAKE_ENTER(slot, &id);
  int missing = 0;
  if (FindObject(slot, id, missing) == nullptr) return Leave(slot, missing);
  // Only queues the request; no logical drive exists until AdapterCommitConfiguration. The id is
  // not queued with it, so the adapter named in the commit receives the drives.
  m_PendingCreations.push_back(info);
  return Leave(slot, 0);
}

int CFakeLegacy::AdapterDeleteLogicalDrive(CIdentificationInfo& id) {
  const int slot = SLOT_AdapterDeleteLogicalDrive;
  FAKE_ENTER(slot, &id);
  int missing = 0;
  if (FindObject(slot, id, missing) == nullptr) return Leave(slot, missing);
  // Deletes the adapter's highest-numbered logical drive.
  auto last = m_Fixture.m_LogicalDrives.end();
  // Keeps the last match, which is the highest number because the entries are visited in key
  // order, adapter first. If the adapter has drives 0, 1 and 3, drive 3 goes.
  for (auto it = m_Fixture.m_LogicalDrives.begin(); it != m_Fixture.m_LogicalDrives.end(); ++it) {
    if (it->first.first == id.AdapterID) last = it;
  }
  if (last == m_Fixture.m_LogicalDrives.end()) return Leave(slot, QUORPLUGIN::PE_NO_LOGICALDRIVE_FOUND);
  // Takes effect at once, without a commit, and a later cancel does not bring the drive back.
  // m_DeleteCount therefore counts drives really removed, not calls.
  m_Fixture.m_LogicalDrives.erase(last);
  ++m_DeleteCount;
  return Leave(slot, 0);
}

int CFakeLegacy::AdapterCommitConfiguration(CIdentificationInfo& id) {
  const int slot = SLOT_AdapterCommitConfiguration;
  FAKE_ENTER(slot, &id);
  int missing = 0;
  if (FindObject(slot, id, missing) == nullptr) return Leave(slot, missing);
  // Counts each commit that reaches an existing adapter, even when nothing is pending.
  ++m_CommitCount;
  // Each pending creation becomes the adapter's next logical drive, its
  // configuration taken from the request's containers.
  for (const QUORPLUGIN::CLogicalDriveCreationInfoEx& c : m_PendingCreations) {
    // Takes the lowest free number, so gaps are filled first. With drives 0 and 2 present, two
    // pending requests become 1 and 3; the second search sees the first drive because it is stored
    // before the next round.
    int next = 0;
    while (m_Fixture.m_LogicalDrives.count({id.AdapterID, next})) ++next;
    CObjectScript ld;
    ld.m_Params[0] = 1;
    // One known word: GetParams will write only words[0] for this drive and leave the caller's
    // other words unchanged.
    ld.m_ParamCount = 1;
    // A reference into ld, so all edits below reach the fixture when ld is stored at the end of
    // the round.
    QUORPLUGIN::CLogicalDriveInfo& conf = ld.m_Configuration;
    conf.Valid = 1;
    conf.Containers = c.Containers;
    conf.ContainerCount = static_cast<int32_t>(conf.Containers.size());
    conf.MaxDrives = conf.Containers.empty() ? 0 : conf.Containers[0].MaxDrives;
    // Requests may leave the capacity word 0; the configuration must
    // still be wide enough to keep its drives when it is copied.
    for (QUORPLUGIN::CContainerInfo& ci : conf.Containers) {
      // Raises the width to the largest of either count over all containers. With a first
      // MaxDrives of 0 and containers of 3 and 2 drives, it ends at 3.
      conf.MaxDrives = std::max(conf.MaxDrives, std::max(ci.DriveCount, static_cast<int32_t>(ci.Drives.size())));
    }
    // Needs a loop of its own, since the final maximum is known only after every container has
    // been seen; all containers then share one width.
    for (QUORPLUGIN::CContainerInfo& ci : conf.Containers) ci.MaxDrives = conf.MaxDrives;
    // The new drive occupies the request's area on every member that does
    // not name one of its own.
    for (QUORPLUGIN::CContainerInfo& ci : conf.Containers) {
      for (QUORPLUGIN::CPhysicalDriveInfo& d : ci.Drives) {
        // Only a member with both fields 0 counts as naming no area. One with StartBlock 0 and a
        // nonzero BlockCount keeps its own.
        if (d.StartBlock != 0 || d.BlockCount != 0) continue;
        d.StartBlock = c.StartBlock;
        d.BlockCount = c.Size;
      }
    }
    CPropertyInfo name(1048, -1, true);
    // One byte longer than c.Name and filled with zeros, so the text is terminated even when the
    // name fills its whole array.
    char text[sizeof(c.Name) + 1] = {};
    memcpy(text, c.Name, sizeof(c.Name));
    name.CreateString(text);
    ld.m_Properties.push_back(name);
    m_Fixture.m_LogicalDrives[{id.AdapterID, next}] = ld;
  }
  // Without this, the next commit would create the same drives again.
  m_PendingCreations.clear();
  return Leave(slot, 0);
}

int CFakeLegacy::AdapterCancelConfiguration(CIdentificationInfo& id) {
  const int slot = SLOT_AdapterCancelConfiguration;
  FAKE_ENTER(slot, &id);
  int missing = 0;
  if (FindObject(slot, id, missing) == nullptr) return Leave(slot, missing);
  ++m_CancelCount;
  // Drops every request still queued. Drives that were already committed stay.
  m_PendingCreations.clear();
  return Leave(slot, 0);
}

int CFakeLegacy::AdapterPoll(CIdentificationInfo& id, unsigned int& count) {
  const int slot = SLOT_AdapterPoll;
  FAKE_ENTER(slot, &id);
  int missing = 0;
  if (FindObject(slot, id, missing) == nullptr) return Leave(slot, missing);
  const CEventQueue& q = m_Fixture.m_EventQueues[id.AdapterID];
  // A scripted m_PollCount of 0 or more wins over the real queue length, so a poll can disagree
  // with the events: 5 with two events queued reports 5, while -1 reports 2.
  count = q.m_PollCount >= 0 ? static_cast<unsigned>(q.m_PollCount) : static_cast<unsigned>(q.m_Events.size());
  return Leave(slot, 0);
}

int CFakeLegacy::AdapterGetEvents(CIdentificationInfo& id, VCWrap::TVector<QUORPLUGIN::CEventInfo>& events) {
  const int slot = SLOT_AdapterGetEvents;
  FAKE_ENTER(slot, &id);
  int missing = 0;
  if (FindObject(slot, id, missing) == nullptr) return Leave(slot, missing);
  CEventQueue& q = m_Fixture.m_EventQueues[id.AdapterID];
  events.erase(events.begin(), events.end());
  for (const QUORPLUGIN::CEventInfo& e : q.m_Events) events.push_back(e);
  // Reading drains the queue, so each event is delivered once. This happens even when a forced
  // result makes the call look failed.
  q.m_Events.clear();
  // Drops the scripted count as well, so the next poll reports the real queue, which is 0 until
  // new events are put in.
  q.m_PollCount = -1;
  return Leave(slot, 0);
}

int CFakeLegacy::AdapterGetOperations(CIdentificationInfo& id, VCWrap::TVector<COperationInfo>& ops) {
  return GetOperations(SLOT_AdapterGetOperations, id, ops);
}
int CFakeLegacy::AdapterExecuteOperation(CIdentificationInfo& id, COperationInfo& op) {
  return ExecuteOperation(SLOT_AdapterExecuteOperation, id, op);
}
int CFakeLegacy::AdapterGetAdvancedOperationParameters(CIdentificationInfo& id,
                                                       VCWrap::TVector<CPropertyInfo>& params) {
  return GetAdvanced(SLOT_AdapterGetAdvancedOperationParameters, id, params);
}
int CFakeLegacy::AdapterExecuteAdvancedOperation(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& params) {
  return ExecuteAdvanced(SLOT_AdapterExecuteAdvancedOperation, id, params);
}
int CFakeLegacy::AdapterExecutePassThroughCommand(CIdentificationInfo& id, QUORPLUGIN::CSRB&) {
  FAKE_ENTER(SLOT_AdapterExecutePassThroughCommand, &id);
  // Refused without looking up the adapter, so even an unknown one gets PE_INVALID_COMMAND. A
  // hook, a fault or a forced result can give another answer.
  return Leave(SLOT_AdapterExecutePassThroughCommand, QUORPLUGIN::PE_INVALID_COMMAND);
}
int CFakeLegacy::AdapterCheckOperationGroup(CIdentificationInfo& id) {
  // Goes through Plain rather than Check, so scripted check results have no effect on the group
  // slots.
  return Plain(SLOT_AdapterCheckOperationGroup, id);
}
int CFakeLegacy::AdapterCheckOperation(CIdentificationInfo& id) { return Check(SLOT_AdapterCheckOperation, id); }

// ---- Channel ----------------------------------------------------------------------

int CFakeLegacy::ChannelGetParameters(CIdentificationInfo& id, QUORPLUGIN::CChannelParameters& params) {
  // The limit is 8 words here, as for physical and logical drives, against 32 for an adapter.
  return GetParams(SLOT_ChannelGetParameters, id, params.Words, 8);
}
int CFakeLegacy::ChannelGetProperties(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& props) {
  return GetProperties(SLOT_ChannelGetProperties, id, props);
}
int CFakeLegacy::ChannelSetProperty(CIdentificationInfo& id, CPropertyInfo& prop) {
  return SetProperty(SLOT_ChannelSetProperty, id, prop);
}
int CFakeLegacy::ChannelSetProperties(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& props) {
  return SetProperties(SLOT_ChannelSetProperties, id, props);
}
int CFakeLegacy::ChannelGetOperations(CIdentificationInfo& id, VCWrap::TVector<COperationInfo>& ops) {
  return GetOperations(SLOT_ChannelGetOperations, id, ops);
}
int CFakeLegacy::ChannelExecuteOperation(CIdentificationInfo& id, COperationInfo& op) {
  return ExecuteOperation(SLOT_ChannelExecuteOperation, id, op);
}
int CFakeLegacy::ChannelGetAdvancedOperationParameters(CIdentificationInfo& id,
                                                       VCWrap::TVector<CPropertyInfo>& params) {
  return GetAdvanced(SLOT_ChannelGetAdvancedOperationParameters, id, params);
}
int CFakeLegacy::ChannelExecuteAdvancedOperation(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& params) {
  return ExecuteAdvanced(SLOT_ChannelExecuteAdvancedOperation, id, params);
}
int CFakeLegacy::ChannelCheckOperationGroup(CIdentificationInfo& id) {
  return Plain(SLOT_ChannelCheckOperationGroup, id);
}
int CFakeLegacy::ChannelCheckOperation(CIdentificationInfo& id) { return Check(SLOT_ChannelCheckOperation, id); }

// ---- Physical drive ---------------------------------------------------------------

int CFakeLegacy::PhysicalDriveGetParameters(CIdentificationInfo& id, QUORPLUGIN::CPhysicalDriveParameters& params) {
  // The drive is found by adapter, channel and DeviceID together, so all three must be set in id.
  return GetParams(SLOT_PhysicalDriveGetParameters, id, params.Words, 8);
}
int CFakeLegacy::PhysicalDriveGetProperties(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& props) {
  return GetProperties(SLOT_PhysicalDriveGetProperties, id, props);
}
int CFakeLegacy::PhysicalDriveSetProperty(CIdentificationInfo& id, CPropertyInfo& prop) {
  return SetProperty(SLOT_PhysicalDriveSetProperty, id, prop);
}
int CFakeLegacy::PhysicalDriveSetProperties(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& props) {
  return SetProperties(SLOT_PhysicalDriveSetProperties, id, props);
}
int CFakeLegacy::PhysicalDriveGetOperations(CIdentificationInfo& id, VCWrap::TVector<COperationInfo>& ops) {
  return GetOperations(SLOT_PhysicalDriveGetOperations, id, ops);
}
int CFakeLegacy::PhysicalDriveExecuteOperation(CIdentificationInfo& id, COperationInfo& op) {
  return ExecuteOperation(SLOT_PhysicalDriveExecuteOperation, id, op);
}
int CFakeLegacy::PhysicalDriveGetAdvancedOperationParameters(CIdentificationInfo& id,
                                                             VCWrap::TVector<CPropertyInfo>& params) {
  return GetAdvanced(SLOT_PhysicalDriveGetAdvancedOperationParameters, id, params);
}
int CFakeLegacy::PhysicalDriveExecuteAdvancedOperation(CIdentificationInfo& id,
                                                       VCWrap::TVector<CPropertyInfo>& params) {
  return ExecuteAdvanced(SLOT_PhysicalDriveExecuteAdvancedOperation, id, params);
}
int CFakeLegacy::PhysicalDriveCheckOperationGroup(CIdentificationInfo& id) {
  return Plain(SLOT_PhysicalDriveCheckOperationGroup, id);
}
int CFakeLegacy::PhysicalDriveCheckOperation(CIdentificationInfo& id) {
  return Check(SLOT_PhysicalDriveCheckOperation, id);
}

// ---- Logical drive ------------------------------------------------------------------

int CFakeLegacy::LogicalDriveGetParameters(CIdentificationInfo& id, QUORPLUGIN::CLogicalDriveParameters& params) {
  return GetParams(SLOT_LogicalDriveGetParameters, id, params.Words, 8);
}
int CFakeLegacy::LogicalDriveGetProperties(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& props) {
  return GetProperties(SLOT_LogicalDriveGetProperties, id, props);
}
int CFakeLegacy::LogicalDriveSetProperty(CIdentificationInfo& id, CPropertyInfo& prop) {
  return SetProperty(SLOT_LogicalDriveSetProperty, id, prop);
}
int CFakeLegacy::LogicalDriveSetProperties(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& props) {
  return SetProperties(SLOT_LogicalDriveSetProperties, id, props);
}

// Has its own body because only logical drives have a configuration to return. For a drive made by
// a commit, this is the one built there from the request's containers.
int CFakeLegacy::LogicalDriveGetConfiguration(CIdentificationInfo& id, QUORPLUGIN::CLogicalDriveInfo& info) {
  const int slot = SLOT_LogicalDriveGetConfiguration;
  FAKE_ENTER(slot, &id);
  int missing = 0;
  CObjectScript* o = FindObject(slot, id, missing);
  if (o == nullptr) return Leave(slot, missing);
  // Replaces info as a whole; when the drive is not found, info is left as the caller passed it.
  info = o->m_Configuration;
  return Leave(slot, 0);
}

int CFakeLegacy::LogicalDriveGetOperations(CIdentificationInfo& id, VCWrap::TVector<COperationInfo>& ops) {
  return GetOperations(SLOT_LogicalDriveGetOperations, id, ops);
}
int CFakeLegacy::LogicalDriveExecuteOperation(CIdentificationInfo& id, COperationInfo& op) {
  return ExecuteOperation(SLOT_LogicalDriveExecuteOperation, id, op);
}
int CFakeLegacy::LogicalDriveGetAdvancedOperationParameters(CIdentificationInfo& id,
                                                            VCWrap::TVector<CPropertyInfo>& params) {
  return GetAdvanced(SLOT_LogicalDriveGetAdvancedOperationParameters, id, params);
}
int CFakeLegacy::LogicalDriveExecuteAdvancedOperation(CIdentificationInfo& id, VCWrap::TVector<CPropertyInfo>& params) {
  return ExecuteAdvanced(SLOT_LogicalDriveExecuteAdvancedOperation, id, params);
}

int CFakeLegacy::LogicalDriveMorph(CIdentificationInfo& id, QUORPLUGIN::CLogicalDriveCreationInfo& info) {
  const int slot = SLOT_LogicalDriveMorph;
  FAKE_ENTER(slot, &id);
  int missing = 0;
  if (FindObject(slot, id, missing) == nullptr) return Leave(slot, missing);
  // Only records the request. The drive's configuration, parameters and properties stay as they
  // were, so reading them after a morph still shows the old state.
  m_Morphs.push_back(info);
  return Leave(slot, 0);
}

int CFakeLegacy::LogicalDriveCheckOperationGroup(CIdentificationInfo& id) {
  return Plain(SLOT_LogicalDriveCheckOperationGroup, id);
}
int CFakeLegacy::LogicalDriveCheckOperation(CIdentificationInfo& id) {
  // The operation comes from id.OperationID, and one without a scripted entry passes with 0.
  return Check(SLOT_LogicalDriveCheckOperation, id);
}

}  // namespace FAKELEGACY
