// A scripted legacy plug-in for tests. It answers all 51 slots of IQUORAPI
// from a fixture (JSON, see FakeLegacyFixture.cpp for the format), logs every
// call with a full copy of its address record, and keeps copies of what the
// caller handed it (set properties, executed operations, creation and
// reshape requests). Built into tests directly (target vzFakeLegacyCore) and
// as libFakeLegacy.so with the entry points createInterface /
// releaseInterface / VersionInfo, so the wrapper and vzhost can run with no
// controller (ini key LegacyPlugin=FakeLegacy, fixture file named by the
// environment variable FAKELEGACY_FIXTURE; fake/fixtures/default.json is a
// small system to start from).
//
// Tests that load the library with dlopen reach the object's script through
// the virtual control members at the end of the class (no symbol binding
// needed), or through the exported FakeLegacyControl().
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "quor/IQUORAPI.h"

namespace FAKELEGACY {

// Slot numbers of the legacy interface (vtable order; 0 and 1 are the
// destructor pair).
enum Slot {
  SLOT_ProviderGetInfo = 2,
  SLOT_ProviderSetAdapterIDs,
  SLOT_AdapterGetParameters,
  SLOT_AdapterGetProperties,
  SLOT_AdapterSetProperty,
  SLOT_AdapterSetProperties,
  SLOT_AdapterCreateLogicalDriveEx,
  SLOT_AdapterDeleteLogicalDrive,
  SLOT_AdapterCommitConfiguration,
  SLOT_AdapterCancelConfiguration,
  SLOT_AdapterPoll,
  SLOT_AdapterGetEvents,
  SLOT_AdapterGetOperations,
  SLOT_AdapterExecuteOperation,
  SLOT_AdapterGetAdvancedOperationParameters,
  SLOT_AdapterExecuteAdvancedOperation,
  SLOT_AdapterExecutePassThroughCommand,
  SLOT_AdapterCheckOperationGroup,
  SLOT_AdapterCheckOperation,
  SLOT_ChannelGetParameters,
  SLOT_ChannelGetProperties,
  SLOT_ChannelSetProperty,
  SLOT_ChannelSetProperties,
  SLOT_ChannelGetOperations,
  SLOT_ChannelExecuteOperation,
  SLOT_ChannelGetAdvancedOperationParameters,
  SLOT_ChannelExecuteAdvancedOperation,
  SLOT_ChannelCheckOperationGroup,
  SLOT_ChannelCheckOperation,
  SLOT_PhysicalDriveGetParameters,
  SLOT_PhysicalDriveGetProperties,
  SLOT_PhysicalDriveSetProperty,
  SLOT_PhysicalDriveSetProperties,
  SLOT_PhysicalDriveGetOperations,
  SLOT_PhysicalDriveExecuteOperation,
  SLOT_PhysicalDriveGetAdvancedOperationParameters,
  SLOT_PhysicalDriveExecuteAdvancedOperation,
  SLOT_PhysicalDriveCheckOperationGroup,
  SLOT_PhysicalDriveCheckOperation,
  SLOT_LogicalDriveGetParameters,
  SLOT_LogicalDriveGetProperties,
  SLOT_LogicalDriveSetProperty,
  SLOT_LogicalDriveSetProperties,
  SLOT_LogicalDriveGetConfiguration,
  SLOT_LogicalDriveGetOperations,
  SLOT_LogicalDriveExecuteOperation,
  SLOT_LogicalDriveGetAdvancedOperationParameters,
  SLOT_LogicalDriveExecuteAdvancedOperation,
  SLOT_LogicalDriveMorph,
  SLOT_LogicalDriveCheckOperationGroup,
  SLOT_LogicalDriveCheckOperation,
  SLOT_END
};

// Name of a slot ("AdapterPoll"); "" for a number outside 2-52.
const char* SlotName(int slot);
// Slot of a name; -1 when unknown.
int SlotByName(const std::string& name);

// What one addressed object answers.
struct CObjectScript {
  // The count first: with the first words beside it, a lookup that reads a
  // drive's parameters touches one cache line of the fixture, not two.
  int m_ParamCount = 0;
  int32_t m_Params[32] = {};  // parameter block words; the first m_ParamCount are written
  std::vector<QUORPLUGIN::CPropertyInfo> m_Properties;
  std::vector<QUORPLUGIN::COperationInfo> m_Operations;
  std::map<int, std::vector<QUORPLUGIN::CPropertyInfo>> m_Advanced;  // by legacy operation id
  std::map<int, int> m_CheckResults;                                 // by operation id (default 0)
  std::map<int, int> m_ExecuteResults;                               // by operation id (default 0)
  QUORPLUGIN::CLogicalDriveInfo m_Configuration;                     // logical drives only
};

// Event queue of one adapter. AdapterPoll reports m_PollCount when it is set
// (>= 0), else the queue length; AdapterGetEvents hands out the queue and
// empties it.
struct CEventQueue {
  std::vector<QUORPLUGIN::CEventInfo> m_Events;
  int m_PollCount = -1;
};

// The scripts of one kind of object by address: a map, and for the slots'
// look-ups a sorted list of the addresses beside it with a cursor. A scan
// asks for objects in address order, so a look-up first tries the entry it
// found last and the one after it: a walk along a compact list where a map
// of a large fixture would cost a cache miss per level, or per step from one
// node to the next. Whatever may change the map's shape drops the list; the
// next look-up builds it again.
template <typename Key>
class CScripts {
 public:
  using Map = std::map<Key, CObjectScript>;
  using iterator = typename Map::iterator;
  using const_iterator = typename Map::const_iterator;

  CScripts() = default;
  CScripts(const CScripts& o) : m_Map(o.m_Map) {}
  CScripts(CScripts&& o) noexcept : m_Map(std::move(o.m_Map)) { o.Drop(); }
  CScripts& operator=(const CScripts& o) {
    m_Map = o.m_Map;
    Drop();
    return *this;
  }
  CScripts& operator=(CScripts&& o) noexcept {
    m_Map = std::move(o.m_Map);
    Drop();
    o.Drop();
    return *this;
  }

  CObjectScript& operator[](const Key& key) {
    Drop();
    return m_Map[key];
  }
  size_t erase(const Key& key) {
    Drop();
    return m_Map.erase(key);
  }
  iterator erase(const_iterator at) {
    Drop();
    return m_Map.erase(at);
  }
  void clear() {
    Drop();
    m_Map.clear();
  }

  iterator find(const Key& key) { return m_Map.find(key); }
  const_iterator find(const Key& key) const { return m_Map.find(key); }
  size_t count(const Key& key) const { return m_Map.count(key); }
  size_t size() const { return m_Map.size(); }
  bool empty() const { return m_Map.empty(); }
  iterator begin() { return m_Map.begin(); }
  iterator end() { return m_Map.end(); }
  const_iterator begin() const { return m_Map.begin(); }
  const_iterator end() const { return m_Map.end(); }

  // The script at this address, or null.
  CObjectScript* Lookup(const Key& key) {
    if (!m_Indexed) {
      m_Index.clear();
      for (auto& entry : m_Map) m_Index.emplace_back(entry.first, &entry.second);
      m_Indexed = true;
      m_Cursor = 0;
    }
    for (size_t at = m_Cursor; at < m_Index.size() && at < m_Cursor + 2; ++at) {
      if (m_Index[at].first == key) {
        m_Cursor = at;
        // The scripts lie apart in memory: the next one is fetched while the
        // caller works on this one.
        if (at + 1 < m_Index.size()) __builtin_prefetch(m_Index[at + 1].second);
        return m_Index[at].second;
      }
    }
    const auto at =
        std::lower_bound(m_Index.begin(), m_Index.end(), key, [](const Entry& e, const Key& k) { return e.first < k; });
    if (at == m_Index.end() || !(at->first == key)) return nullptr;
    m_Cursor = size_t(at - m_Index.begin());
    return at->second;
  }

 private:
  using Entry = std::pair<Key, CObjectScript*>;
  void Drop() { m_Indexed = false; }

  Map m_Map;
  std::vector<Entry> m_Index;
  bool m_Indexed = false;
  size_t m_Cursor = 0;
};

// Reads that fail: every slot addressed to the object (an adapter, or below
// it a channel, physical drive or logical drive; -1 matches any) ends with
// m_Result before its work, once m_After matching calls went through, m_Times
// times (-1: for good). A test may change the list while the plug-in runs,
// holding SlotLock().
struct CFault {
  int m_Adapter = 0;
  int m_Channel = -1;
  int m_Target = -1;
  int m_LogicalDrive = -1;
  std::vector<int> m_Slots;  // empty: every slot of the object's group and below it
  int m_Result = QUORPLUGIN::PE_ERROR;
  int m_After = 0;
  int m_Times = -1;
  int m_Seen = 0;  // matching calls so far
};

struct CFixture {
  QUORPLUGIN::CProviderInfo m_Provider;
  CScripts<int> m_Adapters;                              // adapter
  CScripts<std::pair<int, int>> m_Channels;              // adapter, channel
  CScripts<std::tuple<int, int, int>> m_PhysicalDrives;  // adapter, channel, target
  CScripts<std::pair<int, int>> m_LogicalDrives;         // adapter, logical drive
  std::map<int, CEventQueue> m_EventQueues;              // adapter
  std::map<int, int> m_ForcedResults;                    // slot -> result returned after the slot's normal work
  std::vector<CFault> m_Faults;
};

// One logged call.
struct CCall {
  int m_Slot;
  QUORPLUGIN::CIdentificationInfo m_Id;  // all zero for the provider slots
};

// Runs before a slot's work; returning true ends the slot with `result`.
typedef std::function<bool(int slot, QUORPLUGIN::CIdentificationInfo& id, int& result)> Hook;

class CFakeLegacy : public QUORPLUGIN::IQUORAPI {
 public:
  CFakeLegacy();
  ~CFakeLegacy() override;

  int ProviderGetInfo(QUORPLUGIN::CProviderInfo& info) override;
  int ProviderSetAdapterIDs(VCWrap::TVector<QUORPLUGIN::CAdapterIDInfo>& ids) override;

  int AdapterGetParameters(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CAdapterParameters& params) override;
  int AdapterGetProperties(QUORPLUGIN::CIdentificationInfo& id,
                           VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) override;
  int AdapterSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& prop) override;
  int AdapterSetProperties(QUORPLUGIN::CIdentificationInfo& id,
                           VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) override;
  int AdapterCreateLogicalDriveEx(QUORPLUGIN::CIdentificationInfo& id,
                                  QUORPLUGIN::CLogicalDriveCreationInfoEx& info) override;
  int AdapterDeleteLogicalDrive(QUORPLUGIN::CIdentificationInfo& id) override;
  int AdapterCommitConfiguration(QUORPLUGIN::CIdentificationInfo& id) override;
  int AdapterCancelConfiguration(QUORPLUGIN::CIdentificationInfo& id) override;
  int AdapterPoll(QUORPLUGIN::CIdentificationInfo& id, unsigned int& count) override;
  int AdapterGetEvents(QUORPLUGIN::CIdentificationInfo& id, VCWrap::TVector<QUORPLUGIN::CEventInfo>& events) override;
  int AdapterGetOperations(QUORPLUGIN::CIdentificationInfo& id,
                           VCWrap::TVector<QUORPLUGIN::COperationInfo>& ops) override;
  int AdapterExecuteOperation(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::COperationInfo& op) override;
  int AdapterGetAdvancedOperationParameters(QUORPLUGIN::CIdentificationInfo& id,
                                            VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) override;
  int AdapterExecuteAdvancedOperation(QUORPLUGIN::CIdentificationInfo& id,
                                      VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) override;
  int AdapterExecutePassThroughCommand(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CSRB& srb) override;
  int AdapterCheckOperationGroup(QUORPLUGIN::CIdentificationInfo& id) override;
  int AdapterCheckOperation(QUORPLUGIN::CIdentificationInfo& id) override;

  int ChannelGetParameters(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CChannelParameters& params) override;
  int ChannelGetProperties(QUORPLUGIN::CIdentificationInfo& id,
                           VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) override;
  int ChannelSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& prop) override;
  int ChannelSetProperties(QUORPLUGIN::CIdentificationInfo& id,
                           VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) override;
  int ChannelGetOperations(QUORPLUGIN::CIdentificationInfo& id,
                           VCWrap::TVector<QUORPLUGIN::COperationInfo>& ops) override;
  int ChannelExecuteOperation(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::COperationInfo& op) override;
  int ChannelGetAdvancedOperationParameters(QUORPLUGIN::CIdentificationInfo& id,
                                            VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) override;
  int ChannelExecuteAdvancedOperation(QUORPLUGIN::CIdentificationInfo& id,
                                      VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) override;
  int ChannelCheckOperationGroup(QUORPLUGIN::CIdentificationInfo& id) override;
  int ChannelCheckOperation(QUORPLUGIN::CIdentificationInfo& id) override;

  int PhysicalDriveGetParameters(QUORPLUGIN::CIdentificationInfo& id,
                                 QUORPLUGIN::CPhysicalDriveParameters& params) override;
  int PhysicalDriveGetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                 VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) override;
  int PhysicalDriveSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& prop) override;
  int PhysicalDriveSetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                 VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) override;
  int PhysicalDriveGetOperations(QUORPLUGIN::CIdentificationInfo& id,
                                 VCWrap::TVector<QUORPLUGIN::COperationInfo>& ops) override;
  int PhysicalDriveExecuteOperation(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::COperationInfo& op) override;
  int PhysicalDriveGetAdvancedOperationParameters(QUORPLUGIN::CIdentificationInfo& id,
                                                  VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) override;
  int PhysicalDriveExecuteAdvancedOperation(QUORPLUGIN::CIdentificationInfo& id,
                                            VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) override;
  int PhysicalDriveCheckOperationGroup(QUORPLUGIN::CIdentificationInfo& id) override;
  int PhysicalDriveCheckOperation(QUORPLUGIN::CIdentificationInfo& id) override;

  int LogicalDriveGetParameters(QUORPLUGIN::CIdentificationInfo& id,
                                QUORPLUGIN::CLogicalDriveParameters& params) override;
  int LogicalDriveGetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) override;
  int LogicalDriveSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& prop) override;
  int LogicalDriveSetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) override;
  int LogicalDriveGetConfiguration(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CLogicalDriveInfo& info) override;
  int LogicalDriveGetOperations(QUORPLUGIN::CIdentificationInfo& id,
                                VCWrap::TVector<QUORPLUGIN::COperationInfo>& ops) override;
  int LogicalDriveExecuteOperation(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::COperationInfo& op) override;
  int LogicalDriveGetAdvancedOperationParameters(QUORPLUGIN::CIdentificationInfo& id,
                                                 VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) override;
  int LogicalDriveExecuteAdvancedOperation(QUORPLUGIN::CIdentificationInfo& id,
                                           VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) override;
  int LogicalDriveMorph(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CLogicalDriveCreationInfo& info) override;
  int LogicalDriveCheckOperationGroup(QUORPLUGIN::CIdentificationInfo& id) override;
  int LogicalDriveCheckOperation(QUORPLUGIN::CIdentificationInfo& id) override;

  // ---- Control (virtual, so a test can use an object made by the .so) ----
  virtual CFixture& Fixture();
  // Replaces the fixture by the JSON text; false and a message on error
  // (the fixture is then unchanged).
  virtual bool LoadFixture(const std::string& json, std::string& error);
  virtual bool LoadFixtureFile(const std::string& path, std::string& error);
  virtual std::vector<CCall>& Calls();
  virtual int CallCount(int slot);
  virtual void SetHook(Hook hook);
  // Held by every slot while it runs; a test that changes the fixture while
  // another thread calls in holds it too.
  virtual std::recursive_mutex& SlotLock();

  // Copies of what callers handed over, in call order.
  std::vector<QUORPLUGIN::CAdapterIDInfo> m_AdapterIDs;
  std::vector<std::pair<int, QUORPLUGIN::CPropertyInfo>> m_SetProperties;                  // slot, property
  std::vector<std::pair<int, QUORPLUGIN::COperationInfo>> m_ExecutedOperations;            // slot, operation
  std::vector<std::pair<int, std::vector<QUORPLUGIN::CPropertyInfo>>> m_ExecutedAdvanced;  // slot, parameters
  std::vector<QUORPLUGIN::CLogicalDriveCreationInfoEx> m_PendingCreations;
  std::vector<QUORPLUGIN::CLogicalDriveCreationInfo> m_Morphs;
  int m_CommitCount = 0;
  int m_CancelCount = 0;
  int m_DeleteCount = 0;

 private:
  // Logs the call, runs the hook; true when the hook ended the slot.
  bool Enter(int slot, QUORPLUGIN::CIdentificationInfo* id, int& result);
  bool Faulted(int slot, const QUORPLUGIN::CIdentificationInfo& id, int& result);
  int Leave(int slot, int result);
  CObjectScript* FindObject(int slot, const QUORPLUGIN::CIdentificationInfo& id, int& missing);
  int GetParams(int slot, QUORPLUGIN::CIdentificationInfo& id, int32_t* words, int count);
  int GetProperties(int slot, QUORPLUGIN::CIdentificationInfo& id, VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props);
  int SetProperty(int slot, QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& prop);
  int SetProperties(int slot, QUORPLUGIN::CIdentificationInfo& id, VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props);
  int GetOperations(int slot, QUORPLUGIN::CIdentificationInfo& id, VCWrap::TVector<QUORPLUGIN::COperationInfo>& ops);
  int ExecuteOperation(int slot, QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::COperationInfo& op);
  int GetAdvanced(int slot, QUORPLUGIN::CIdentificationInfo& id, VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params);
  int ExecuteAdvanced(int slot, QUORPLUGIN::CIdentificationInfo& id,
                      VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params);
  int Check(int slot, QUORPLUGIN::CIdentificationInfo& id);
  int Plain(int slot, QUORPLUGIN::CIdentificationInfo& id);

  CFixture m_Fixture;
  std::vector<CCall> m_Calls;
  Hook m_Hook;
  std::recursive_mutex m_SlotLock;
};

// Parses a fixture; false and a message on malformed input.
bool ParseFixture(const std::string& json, CFixture& out, std::string& error);

}  // namespace FAKELEGACY

// Exported by libFakeLegacy.so besides createInterface / releaseInterface:
// the fake behind an object it made (null for anything else).
extern "C" __attribute__((visibility("default"))) FAKELEGACY::CFakeLegacy* FakeLegacyControl(
    QUORPLUGIN::IQUORAPI* object);
// The object made last and not yet released (null when none), for tests that
// drive a host plug-in which loaded the library itself.
extern "C" __attribute__((visibility("default"))) FAKELEGACY::CFakeLegacy* FakeLegacyNewest();
