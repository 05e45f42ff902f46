// Physical-drive slots: parameters and properties of hard drives and
// enclosures from the snapshot, and their operations and checks (locate, hot
// spares, offline and online, verify, SAF-TE temperatures).
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "Adapter.h"
#include "Channel.h"
#include "Devices.h"
#include "Enclosure.h"
#include "Front.h"

namespace RIVFRONT_NAMESPACE {

namespace {

using PhysicalListGuard = std::lock_guard<std::recursive_mutex>;

// Answers the host's calls about one device on a channel: what it is, which operations it offers,
// whether one may run now, and running it. A typical call checks the adapter, takes m_Lock and
// lets FindPhysicalDevice return a record with its kind, where kind 0 means a CHardDrive and the
// record is otherwise read as a CEnclosure. Calls that reach the library take m_LibLock before
// m_Lock. m_ListLock is the innermost and covers the task fields and m_IdentifyList, which
// starting and stopping a locate change. The check and execute methods test states separately, so
// a changed rule may be needed in both.
const char* const SRC_PHYSICAL = RIVFRONT_SOURCE("PhysicalDrive");

// The choices offered with property 1058; driveStateChoice returns only values from this list. The
// lengths of this and the following arrays are written out as numbers where pushChoice is called,
// so a new entry needs the number there changed too.
int kDriveStates[] = {2146, 2231, 2140, 2227, 2142, 2232, 2143, 2228, 2144, 2229, 2145, 2230};
int kDriveTasks[] = {2152, 2055, 2143, 2153, 2006, 2155};
int kDriveKinds[] = {2149, 2150, 2151};
int kDriveInterfaces[] = {2304, 2302, 2301};
int kSafteChoices[] = {2000, 2226, 2271};
int kEnclosureItems[] = {2054, 2142, 2214};
int kTemperatureStates[] = {2054, 2199};
int kEnclosureStates[] = {2054, 2199, 2200};

// Shared trace line for leaving a slot early. It only logs; the caller still has to return the
// code that it names.
void leavePhysical(const char* slot, const char* result) {
  TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_PHYSICAL).Printf("LEAVE %s -> %s", slot, result);
}

// The request's device word: target in the low half, LUN in the high half.
uint32_t targetOf(const QUORPLUGIN::CIdentificationInfo& id) { return static_cast<uint32_t>(id.DeviceID); }
// A DeviceID of 0x0000000100000005 means target 5 and LUN 1.
uint32_t lunOf(const QUORPLUGIN::CIdentificationInfo& id) { return static_cast<uint32_t>(id.DeviceID >> 32); }

// CreateString is given a writable buffer, hence the copy, which includes the closing zero. text
// must not be null, as strlen reads it.
void pushText(VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out, int id, const char* text) {
  QUORPLUGIN::CPropertyInfo p(id, -1, false);
  std::vector<char> copy(text, text + std::strlen(text) + 1);
  p.CreateString(copy.data());
  out.push_back(p);
}

// Units are set only when given; the default of -1 leaves the property without them.
void pushLong(VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out, int id, long long value, int units = -1,
              bool settable = false) {
  QUORPLUGIN::CPropertyInfo p(id, -1, settable);
  p.CreateLong(value);
  if (units >= 0) p.SetUnits(units);
  out.push_back(p);
}

void pushChoice(VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out, int id, int value, int* choices, int count) {
  QUORPLUGIN::CPropertyInfo p(id, -1, false);
  p.CreateChoice(value, choices, count);
  out.push_back(p);
}

// Turns a speed code into the number shown with unit 2266. Codes 300 to 302 and 400 to 402 share
// their rates, so 301 and 401 both give 300. An unknown code gives 320, and the caller leaves out
// the property when no speed is set.
long long speedOf(int32_t code) {
  switch (code) {
    case 1: return 5;
    case 2: return 10;
    case 3: return 20;
    case 4: return 40;
    case 5: return 80;
    case 6: return 160;
    case 100: return 33;
    case 101: return 66;
    case 102: return 100;
    case 103: return 133;
    case 200: return 1000;
    case 201: return 2000;
    case 202: return 4000;
    case 203: return 10000;
    case 300:
    case 400: return 150;
    case 301:
    case 401: return 300;
    case 302:
    case 402: return 600;
    default: return 320;
  }
}

// Each state has two values, the second for a drive with a SMART error. State 4 is split further
// by SpareType: type 1 gives 2144 or 2229, other types 2145 or 2230. A spare of type 2 with a
// SMART error thus gives 2230. States not listed fall to 2146 or 2231.
int driveStateChoice(const CHardDrive& d) {
  const bool smart = d.SmartError != 0;
  switch (d.DeviceState) {
    case 1: return smart ? 2227 : 2140;
    case 2: return smart ? 2232 : 2142;
    case 4: return d.SpareType == 1 ? (smart ? 2229 : 2144) : (smart ? 2230 : 2145);
    case 5: return smart ? 2228 : 2143;
    default: return smart ? 2231 : 2146;
  }
}

// The rows below are filled by position, so the order of these fields must not change without the
// table. driveOperation copies flag to ParameterCount and word10 to OperationGroup.
struct DriveOperationRow {
  int id, type, flag, access, job, confirmation, word10, action;
};
// The order matters, as a TEVO build offers just the first four rows. Rows of type 2 run through
// PhysicalDriveExecuteOperation; 7013 and 7004 have type 3 and flag 1 and run through the advanced
// call, which takes a parameter.
const DriveOperationRow kDriveOperations[] = {
    {7011, 2, 0, 2, 1, 10, 20006, 0},     {7012, 2, 0, 2, 1, 10, 20006, 0},     {7008, 2, 0, 2, 1, 11, 20003, 20105},
    {7014, 2, 0, 2, 1, 12, 20003, 20106}, {7007, 2, 0, 2, 1, 13, 20002, 20106}, {7013, 3, 1, 2, 1, 11, 20003, 20105},
    {7015, 2, 0, 2, 1, 12, 20003, 20106}, {7004, 3, 1, 1, 1, 10, 20009, 20102}, {7003, 2, 0, 2, 2, 11, 20009, 20100},
};

// Also used for rows made on the fly, such as the temperature operations of an enclosure. The
// words that no column covers get fixed values.
QUORPLUGIN::COperationInfo driveOperation(const DriveOperationRow& r) {
  QUORPLUGIN::COperationInfo op;
  op.OperationID = r.id;
  op.Type = r.type;
  op.ParameterCount = r.flag;
  op.AccessType = r.access;
  op.JobType = r.job;
  op.Word6 = op.Word7 = op.Word8 = 0;
  op.ConfirmationType = r.confirmation;
  op.OperationGroup = r.word10;
  op.Word11 = 1;
  op.ActionType = r.action;
  return op;
}

// An empty set gives false. States, tasks and RAID levels are all compared as unsigned values.
bool oneOf(uint32_t v, std::initializer_list<uint32_t> set) {
  for (uint32_t s : set)
    if (v == s) return true;
  return false;
}

}  // namespace

// Subtracts the blocks of the counted chunks from total; chunks of type 3 and empty ones are left
// out. With total 1000 and chunks of 200 blocks at 0 and 100 blocks at 300, usable becomes 700.
// Without a drive it equals total. The return value is 0 in every case.
int ConfigurableSize(const CHardDrive* drive, int64_t total, int64_t& usable) {
  usable = 0;
  uint32_t used = 0;
  if (drive)
    for (const CChunk* c : drive->Chunks)
      if (c->ChunkType != 3 && c->NumBlocks != 0 && (c->StartBlock == 0 || c->StartBlock > c->NumBlocks))
        used += c->NumBlocks;
  usable = total - static_cast<int64_t>(used);
  return 0;
}

// ---------------------------------------------------------------------------
// Parameters and properties.

int IQUORAPI_IMPL::PhysicalDriveGetParameters(QUORPLUGIN::CIdentificationInfo& id,
                                              QUORPLUGIN::CPhysicalDriveParameters& params) {
  const char* slot = "PhysicalDriveGetParameters";
  if (int leave = CheckSlotAdapter(SRC_PHYSICAL, slot, static_cast<uint32_t>(id.AdapterID))) return leave;
  try {
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    void* record = nullptr;
    unsigned kind = 0;
    if (FindPhysicalDevice(m_Rivlib, record, kind, static_cast<uint32_t>(id.AdapterID),
                           static_cast<uint32_t>(id.ChannelID), targetOf(id), lunOf(id)) != 0) {
      TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_PHYSICAL)
          .Printf(
              "LEAVE PhysicalDriveGetParameters -> PE_INVALID_PHYSICALDRIVE_ID, adpNum = %d, chnNum = %d, "
              "targetID = %d, lun = %d",
              id.AdapterID, id.ChannelID, targetOf(id), lunOf(id));
      return QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID;
    }
    // The kind found by the search is the only parameter filled in; the other words stay as the
    // caller passed them.
    params.Words[QUORPLUGIN::CPhysicalDriveParameters::DeviceType] = static_cast<int32_t>(kind);
    return 0;
  } catch (...) {
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

int IQUORAPI_IMPL::PhysicalDriveGetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                              VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out) {
  const char* slot = "PhysicalDriveGetProperties";
  // Emptied before the first check, so a refused call hands back no properties of an earlier one.
  out.clear();
  const uint32_t adapter = static_cast<uint32_t>(id.AdapterID);
  if (int leave = CheckSlotAdapter(SRC_PHYSICAL, slot, adapter)) return leave;
  try {
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    void* record = nullptr;
    unsigned kind = 0;
    if (FindPhysicalDevice(m_Rivlib, record, kind, adapter, static_cast<uint32_t>(id.ChannelID), targetOf(id),
                           lunOf(id)) != 0) {
      leavePhysical(slot, "PE_INVALID_PHYSICALDRIVE_ID");
      return QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID;
    }
    CController* c = nullptr;
    if (int leave = FindSlotTarget(SRC_PHYSICAL, slot, adapter, &c)) return leave;
    char name[256];
    if (kind == 0) {
      CHardDrive* d = static_cast<CHardDrive*>(record);
      // snprintf cuts the text to the buffer, so long vendor and model names lose their end but
      // the closing zero stays.
      std::snprintf(name, sizeof name, "%s %s (%d:%d)", d->Vendor.c_str(), d->Model.c_str(), id.ChannelID,
                    static_cast<int>(targetOf(id)));
      pushText(out, 1048, name);
      pushText(out, 1073, d->Vendor.c_str());
      pushText(out, 1074, d->Model.c_str());
      pushText(out, 1017, d->FirmwareLevel.c_str());
      pushText(out, 1021, d->SerialNumber.c_str());
      // Shifting by 11 divides by 2048 and drops the rest: 1000000 blocks are shown as 488.
      pushLong(out, 1069, static_cast<long long>(d->NumBlocks >> 11), 2255);
      int32_t coerced = 0;
      {
        PhysicalListGuard lists(m_ListLock);
        // For this vendor the coerced size is worked out on each call and written back into the
        // snapshot record. m_Lock is held only for reading, so the list mutex keeps two such calls
        // from writing at once; the value is copied out before the mutex goes.
        if (c->Vendor == "QZR") {
          int64_t usable = 0;
          ConfigurableSize(d, static_cast<int64_t>(d->NumBlocks), usable);
          d->CoercedBlocks = static_cast<int32_t>(static_cast<uint32_t>(usable));
        }
        coerced = d->CoercedBlocks;
      }
      pushLong(out, 1070, static_cast<long long>(coerced / 2048), 2255);
      // Left out altogether when SMART is off, so that a 0 means no error and not merely that
      // nothing was measured.
      if (d->SmartEnabled) pushLong(out, 2231, d->SmartError ? 1 : 0);
      // Only a spare whose type is not 1 lists the drives it serves, and only when the count is
      // set and above 0. kNotSet would otherwise pass as a very large count.
      if (d->DeviceState == 4 && d->SpareType != 1 && d->AssignedTo > 0 && d->AssignedTo != kNotSet) {
        // The record's own list; its count never reads past it.
        std::vector<int> drives;
        for (size_t i = 0; i < d->AssignedToList.size() && i < d->AssignedTo; ++i)
          drives.push_back(static_cast<int>(d->AssignedToList[i]));
        QUORPLUGIN::CPropertyInfo p(1059, -1, false);
        p.CreateMultiValue(drives.data(), static_cast<int>(drives.size()));
        out.push_back(p);
      }
      // 12 is the length of kDriveStates.
      pushChoice(out, 1058, driveStateChoice(*d), kDriveStates, 12);
      uint32_t task = 0;
      {
        // The task fields are read under the list mutex throughout these methods, and a copy is
        // used afterwards so that the mutex is held only briefly.
        PhysicalListGuard lists(m_ListLock);
        task = d->TaskType;
      }
      // Task 1 gives 2153, tasks 3 to 5 give 2006 and task 6 gives 2143; other numbers, 0
      // included, are shown as 2152.
      pushChoice(out, 1063,
                 task == 1                             ? 2153
                 : task == 3 || task == 4 || task == 5 ? 2006
                 : task == 6                           ? 2143
                                                       : 2152,
                 kDriveTasks, 6);
      if (static_cast<uint32_t>(d->NegotiatedSpeed) != kNotSet) pushLong(out, 1062, speedOf(d->NegotiatedSpeed), 2266);
      // The same InterfaceType feeds two properties with different groupings. Type 0 gives 2151
      // here but 2302 in property 1201 below, and type 4 gives 2149 here but 2304 there.
      pushChoice(out, 1061, d->InterfaceType == 0 ? 2151 : d->InterfaceType == 2 ? 2150 : 2149, kDriveKinds, 3);
      QUORPLUGIN::CPropertyInfo locating(1036, -1, true);
      locating.CreateBoolean(d->Identifying != 0);
      locating.SetDisplay(1);
      out.push_back(locating);
      pushChoice(out, 1201,
                 d->InterfaceType == 4                            ? 2304
                 : d->InterfaceType == 1 || d->InterfaceType == 5 ? 2301
                                                                  : 2302,
                 kDriveInterfaces, 3);
      return 0;
    }
    // Reached for a kind other than 0, as the drive branch has returned by now.
    CEnclosure* e = static_cast<CEnclosure*>(record);
    std::snprintf(name, sizeof name, "%s %s (%d:%d)", e->Vendor.c_str(), e->Model.c_str(), id.ChannelID,
                  static_cast<int>(targetOf(id)));
    pushText(out, 1048, name);
    pushText(out, 1073, e->Vendor.c_str());
    pushText(out, 1074, e->Model.c_str());
    pushText(out, 1017, e->FirmwareLevel.c_str());
    pushChoice(out, 1174, e->SAFTE ? 2226 : 2271, kSafteChoices, 3);
    // Counts within one group and starts again at 0 for the next. Fans are numbered from 1099,
    // power supplies from 1109 and sensors from 1119, so the IDs stay distinct for up to ten fans
    // and ten supplies.
    int i = 0;
    for (const CFan* f : e->Fans)
      pushChoice(out, 1099 + i++, f->FanStatus == 1 ? 2142 : f->FanStatus == 2 ? 2214 : 2054, kEnclosureItems, 3);
    i = 0;
    for (const CPowerSupply* p : e->PowerSupplies) {
      const uint32_t s = p->PowerSupplyStatus;
      // A status below 16 gives 2054, 16 and 17 give 2142, and 32 gives 2214. The remaining
      // values, such as 18 or 40, fall back to 2054.
      pushChoice(out, 1109 + i++,
                 s < 16               ? 2054
                 : s == 16 || s == 17 ? 2142
                 : s == 32            ? 2214
                                      : 2054,
                 kEnclosureItems, 3);
    }
    i = 0;
    for (const CTemperatureSensor* t : e->TempSensors)
      pushChoice(out, 1119 + i++, static_cast<int>(t->Temperature), kTemperatureStates, 2);
    pushChoice(out, 1058, static_cast<int>(e->DeviceState), kEnclosureStates, 3);
    return 0;
  } catch (...) {
    // Drops what was added before the exception, so the host gets either the whole list or none.
    out.clear();
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

// Once the adapter check has passed, the answer is PE_INVALID_PROPERTY whatever the property is;
// the device is not looked up.
int IQUORAPI_IMPL::PhysicalDriveSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo&) {
  if (int leave = CheckSlotAdapter(SRC_PHYSICAL, "PhysicalDriveSetProperty", static_cast<uint32_t>(id.AdapterID)))
    return leave;
  leavePhysical("PhysicalDriveSetProperty", "PE_INVALID_PROPERTY");
  return QUORPLUGIN::PE_INVALID_PROPERTY;
}

int IQUORAPI_IMPL::PhysicalDriveSetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                              VCWrap::TVector<QUORPLUGIN::CPropertyInfo>&) {
  // The list is not read. A dummy property serves to reach the same refusal as the single call.
  QUORPLUGIN::CPropertyInfo unused(0, -1, false);
  return PhysicalDriveSetProperty(id, unused);
}

// ---------------------------------------------------------------------------
// Operations and checks.

int IQUORAPI_IMPL::PhysicalDriveGetOperations(QUORPLUGIN::CIdentificationInfo& id,
                                              VCWrap::TVector<QUORPLUGIN::COperationInfo>& out) {
  const char* slot = "PhysicalDriveGetOperations";
  out.clear();
  if (int leave = CheckSlotAdapter(SRC_PHYSICAL, slot, static_cast<uint32_t>(id.AdapterID))) return leave;
  try {
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    void* record = nullptr;
    unsigned kind = 0;
    if (FindPhysicalDevice(m_Rivlib, record, kind, static_cast<uint32_t>(id.AdapterID),
                           static_cast<uint32_t>(id.ChannelID), targetOf(id), lunOf(id)) != 0) {
      leavePhysical(slot, "PE_INVALID_PHYSICALDRIVE_ID");
      return QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID;
    }
    if (kind == 0) {
      // The TEVO build offers the first four operations only.
      const size_t rows = RIVFRONT_TEVO ? 4 : sizeof kDriveOperations / sizeof kDriveOperations[0];
      for (size_t i = 0; i < rows; ++i) out.push_back(driveOperation(kDriveOperations[i]));
    } else {
      const CEnclosure* e = static_cast<CEnclosure*>(record);
      // Offers one reading for each sensor, ten at most: three sensors give 7022, 7023 and 7024.
      // The limit of i <= 9 keeps the IDs within 7022 to 7031, the range the advanced calls
      // accept. Other enclosures get an empty list and 0.
      if (e->SAFTE)
        for (uint32_t i = 0; i < e->NumTempSensors && i <= 9; ++i)
          out.push_back(driveOperation({7022 + static_cast<int>(i), 3, 1, 1, 1, 10, 1, 20107}));
    }
    return 0;
  } catch (...) {
    out.clear();
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

int IQUORAPI_IMPL::PhysicalDriveExecuteOperation(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::COperationInfo& op) {
  const char* slot = "PhysicalDriveExecuteOperation";
  const uint32_t adapter = static_cast<uint32_t>(id.AdapterID);
  if (int leave = CheckSlotAdapter(SRC_PHYSICAL, slot, adapter)) return leave;
  // Type 3 operations need parameters and belong to PhysicalDriveExecuteAdvancedOperation, so they
  // are refused here before any lock is taken.
  if (op.Type != 2) {
    leavePhysical(slot, "PE_INVALID_OPERATION");
    return QUORPLUGIN::PE_INVALID_OPERATION;
  }
  try {
    TLX::Threading::CSyncGuard library;
    m_LibLock.ReadLock(library, -1);
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    CController* c = nullptr;
    if (int leave = FindSlotTarget(SRC_PHYSICAL, slot, adapter, &c)) return leave;
    const uint32_t channel = static_cast<uint32_t>(id.ChannelID);
    void* record = nullptr;
    unsigned kind = 0;
    if (FindPhysicalDevice(m_Rivlib, record, kind, adapter, channel, targetOf(id), lunOf(id)) != 0) {
      leavePhysical(slot, "PE_INVALID_PHYSICALDRIVE_ID");
      return QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID;
    }
    if (kind != 0) {
      leavePhysical(slot, "PE_INVALID_OPERATION");
      return QUORPLUGIN::PE_INVALID_OPERATION;
    }
    CHardDrive* d = static_cast<CHardDrive*>(record);
    ::address plain{adapter, kNotSet, kNotSet, channel, d->DeviceID};
    const Addr at(plain);
    uint32_t task = 0, taskID = 0, checkMode = 0;
    {
      // All three values come from one hold of the mutex, so the task type and the task ID belong
      // together.
      PhysicalListGuard lists(m_ListLock);
      task = d->TaskType;
      taskID = d->TaskID;
      checkMode = c->CheckMode;
    }
    const uint32_t state = d->DeviceState;
    auto refused = [&](const char* text) {
      TLX_TRACE(3, RIVFRONT_MODULE_INFO, SRC_PHYSICAL).Printf("%s", text);
      return QUORPLUGIN::PE_INVALID_OPERATION;
    };
    auto failed = [&](const char* call, const Ret& r) {
      TLX_TRACE(3, RIVFRONT_MODULE_INFO, SRC_PHYSICAL)
          .Printf("PhysicalDriveExecuteOperation (%s) Ret: %d APIRet: %d", call, r.getReturn(), r.getAPIReturn());
      return QUORPLUGIN::PE_COMMAND_ERROR;
    };
    // Asks for a recorded action of type 3 or 4 on this drive, the types that operations 7007 and
    // 7006 add after success. Either one blocks both operations while it is recorded.
    auto pending = [&]() {
      CAction a;
      a.Type = 3;
      a.AdapterID = adapter;
      a.ChannelID = channel;
      a.DeviceID = d->DeviceID;
      CAction b = a;
      b.Type = 4;
      return IsAction(a) || IsAction(b);
    };
    // Tested once, ahead of the switch, so the cases can call m_Lib without testing it again.
    if (!m_Lib) return QUORPLUGIN::PE_COMMAND_ERROR;
    switch (op.OperationID) {
      case 7003: {
        if (state == 2 || state == 3 || oneOf(task, {1, 3, 4, 5, 6, 13}))
          return refused("PhysicalDriveExecuteOperation (startTask) wrong state");
        // CheckMode 2137 starts a task of type 3; other modes start type 4.
        Ret r = m_Lib->startTask(at, EnumTaskType(checkMode == 2137 ? 3 : 4));
        return r.getReturn() != 0 ? failed("startTask", r) : 0;
      }
      case 7005: {
        if (state == 2 || state == 3 || !oneOf(task, {3, 4, 5}))
          return refused("PhysicalDriveExecuteOperation (startTask) wrong state");
        // Tries the task ID from the snapshot first. If that fails, a running task of type 3 is
        // looked up by drive and aborted instead; the host still gets the failure of the first
        // call.
        Ret r = m_Lib->abortTask(at, taskID);
        if (r.getReturn() == 0) return 0;
        unsigned other = 0;
        if (FindTaskID(adapter, channel, d->DeviceID, EnumTaskType(3), other) == 0) m_Lib->abortTask(at, other);
        return failed("abortTask", r);
      }
      case 7006:
      case 7007: {
        const bool offline = op.OperationID == 7007;
        // Going offline is refused in states 2, 3 and 6, going online in any state but 2. A
        // recorded action refuses both, since the state in the snapshot may not show the change
        // yet.
        if (pending() || (offline ? (state == 2 || state == 3 || state == 6) : state != 2))
          return refused(offline ? "PhysicalDriveExecuteOperation (downHardDrive) wrong state"
                                 : "PhysicalDriveExecuteOperation (onlineHardDrive) wrong state");
        Ret r = m_Lib->downHardDrive(at, offline);
        if (r.getReturn() != 0) return failed(offline ? "downHardDrive (true)" : "downHardDrive (false)", r);
        CAction a;
        a.Type = offline ? 3 : 4;
        a.AdapterID = adapter;
        a.ChannelID = channel;
        a.DeviceID = d->DeviceID;
        // Recorded only after the library accepted the call. From then on pending() can find it,
        // and a repeated request is refused.
        AddAction(a);
        return 0;
      }
      case 7008:
      case 7014:
      case 7015: {
        const bool create = op.OperationID == 7008;
        if (state == 2 || state == 3)
          return refused(create ? "PhysicalDriveExecuteOperation (createGlobalSpare) wrong state"
                                : "PhysicalDriveExecuteOperation (deleteSpare) wrong state");
        // 7014 and 7015 both end in deleteSpare; which kind of spare each is meant for is tested
        // only in PhysicalDriveCheckOperation.
        Ret r = create ? m_Lib->createGlobalSpare(at) : m_Lib->deleteSpare(at);
        return r.getReturn() != 0 ? failed(create ? "CreateGlobalSpare" : "DeleteSpare", r) : 0;
      }
      case 7011: {
        Ret r = m_Lib->identifyDevice(at, EnumIdentifyOption(0));
        if (r.getReturn() != 0) return failed("identifyDevice(IDENTIFY_START)", r);
        {
          PhysicalListGuard lists(m_ListLock);
          // Entered only after the library has started the locate. PhysicalDriveCheckOperation
          // uses this list to tell whether a locate is running.
          m_IdentifyList.push_back(plain);
        }
        InternalForceScan(adapter);
        return 0;
      }
      case 7012: {
        Ret r = m_Lib->identifyDevice(at, EnumIdentifyOption(1));
        if (r.getReturn() != 0) return failed("identifyDevice(IDENTIFY_STOP)", r);
        int removed = 0;
        {
          PhysicalListGuard lists(m_ListLock);
          // Removes every entry for this address, not just the first. If 7011 ran twice for the
          // drive, two entries go and removed is 2. erase returns the next entry, so the iterator
          // moves on its own only when nothing was erased.
          for (auto it = m_IdentifyList.begin(); it != m_IdentifyList.end();) {
            if (it->adapterID == plain.adapterID && it->arrayID == plain.arrayID &&
                it->logicalDriveID == plain.logicalDriveID && it->channelID == plain.channelID &&
                it->deviceID == plain.deviceID) {
              it = m_IdentifyList.erase(it);
              ++removed;
            } else {
              ++it;
            }
          }
        }
        // One scan call for each removed entry, matching the one that each start made; with no
        // entry there is none. The calls come after the list mutex has been released.
        for (int i = 0; i < removed; ++i) InternalForceScan(adapter);
        return 0;
      }
      default: leavePhysical(slot, "PE_INVALID_OPERATION"); return QUORPLUGIN::PE_INVALID_OPERATION;
    }
  } catch (...) {
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

// Gives the host the parameter list to pass on to PhysicalDriveExecuteAdvancedOperation. Only the
// adapter and the operation ID are checked, not the device.
int IQUORAPI_IMPL::PhysicalDriveGetAdvancedOperationParameters(QUORPLUGIN::CIdentificationInfo& id,
                                                               VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& out) {
  const char* slot = "PhysicalDriveGetAdvancedOperationParameters";
  TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_PHYSICAL)
      .Printf("ENTER PhysicalDriveGetAdvancedOperationParameters (%d, %d, %d, %d)", id.AdapterID, id.ChannelID,
              targetOf(id), lunOf(id));
  out.clear();
  if (int leave = CheckSlotAdapter(SRC_PHYSICAL, slot, static_cast<uint32_t>(id.AdapterID))) return leave;
  int result = 0;
  try {
    if (id.OperationID == 7013) {
      // Settable, as the host puts in the ID of the logical drive that the spare is to serve; the
      // execute call reads it from there.
      pushLong(out, 3004, -1, -1, true);
    } else if (id.OperationID >= 7022 && id.OperationID <= 7031) {
      // The -1 is a placeholder that the execute call overwrites with the temperature.
      pushLong(out, 3009, -1, 2249);
    } else if (id.OperationID == 7004) {
      // A range from 0 to 100 that begins at 0. The ID 3006 has to stay the same here and in the
      // execute call, which refuses any other.
      QUORPLUGIN::CPropertyInfo p(3006, -1, false);
      p.CreateRange(0, 0, 100);
      p.SetUnits(2263);
      out.push_back(p);
    } else {
      result = QUORPLUGIN::PE_INVALID_OPERATION;
    }
  } catch (...) {
    out.clear();
    result = QUORPLUGIN::PE_COMMAND_ERROR;
  }
  TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_PHYSICAL)
      .Printf("LEAVE PhysicalDriveGetAdvancedOperationParameters -> %d", result);
  return result;
}

int IQUORAPI_IMPL::PhysicalDriveExecuteAdvancedOperation(QUORPLUGIN::CIdentificationInfo& id,
                                                         VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& params) {
  const char* slot = "PhysicalDriveExecuteAdvancedOperation";
  TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_PHYSICAL)
      .Printf("ENTER PhysicalDriveExecuteAdvancedOperation (%d, %d, %d, %d)", id.AdapterID, id.ChannelID, targetOf(id),
              lunOf(id));
  const uint32_t adapter = static_cast<uint32_t>(id.AdapterID);
  if (int leave = CheckSlotAdapter(SRC_PHYSICAL, slot, adapter)) return leave;
  try {
    TLX::Threading::CSyncGuard library;
    // Only making a spare reaches the library; the information comes from
    // the snapshot and what was read of the tree with it, and a host's read
    // of it waits for no poll.
    if (id.OperationID == 7013) m_LibLock.ReadLock(library, -1);
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    const uint32_t channel = static_cast<uint32_t>(id.ChannelID);
    void* record = nullptr;
    unsigned kind = 0;
    if (FindPhysicalDevice(m_Rivlib, record, kind, adapter, channel, targetOf(id), lunOf(id)) != 0) {
      leavePhysical(slot, "PE_INVALID_PHYSICALDRIVE_ID");
      return QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID;
    }
    int result = 0;
    const int op = id.OperationID;
    if (op == 7004) {
      // The test for an empty list comes first, so that params[0] is read only when it exists.
      if (params.empty() || params[0].GetID() != 3006) {
        leavePhysical("PhysicalDriveExecuteAdvancedOperation (OP_ID_VERIFY_PROGRESS)", "PE_INVALID_PARAMETER");
        result = QUORPLUGIN::PE_INVALID_PARAMETER;
      } else if (kind != 0) {
        result = QUORPLUGIN::PE_INVALID_OPERATION;
      } else {
        const CHardDrive* d = static_cast<CHardDrive*>(record);
        uint32_t task = 0, percent = 0;
        {
          PhysicalListGuard lists(m_ListLock);
          task = d->TaskType;
          percent = d->TaskPercent;
        }
        // Progress exists only while task 1, 3, 4 or 5 runs. A drive without one gives an error
        // and not 0 percent, and the parameter stays unchanged.
        if (oneOf(task, {1, 3, 4, 5}))
          params[0].CreateRange(static_cast<int>(percent), 0, 100);
        else
          result = QUORPLUGIN::PE_COMMAND_ERROR;
      }
    } else if (op == 7013) {
      const CHardDrive* d = static_cast<CHardDrive*>(record);
      // kind is tested first, so the record of an enclosure is never read through d. Keep that
      // order when adding conditions.
      if (kind != 0 || d->DeviceState == 2 || d->DeviceState == 3) {
        TLX_TRACE(3, RIVFRONT_MODULE_INFO, SRC_PHYSICAL)
            .Printf("PhysicalDriveExecuteAdvancedOperation (createDedicatedSpare) wrong state");
        result = QUORPLUGIN::PE_INVALID_OPERATION;
      } else if (params.size() != 1) {
        leavePhysical("PhysicalDriveExecuteAdvancedOperation (OP_ID_CREATE_DEDICATED_HOTSPARE)",
                      "PE_INVALID_PARAMETER");
        result = QUORPLUGIN::PE_INVALID_PARAMETER;
      } else {
        const uint32_t logical = static_cast<uint32_t>(params[0].GetLongVal());
        // The library takes a collection of served drives; the one logical drive from the
        // parameter is its only entry.
        AddrCollection served;
        served.addAddr(Addr(adapter, kNotSet, logical, kNotSet, kNotSet));
        Ret r = m_Lib ? m_Lib->createDedicatedSpare(Addr(adapter, kNotSet, kNotSet, channel, d->DeviceID), served)
                      : Ret(-2);
        if (r.getReturn() != 0) {
          TLX_TRACE(3, RIVFRONT_MODULE_INFO, SRC_PHYSICAL)
              .Printf("PhysicalDriveExecuteAdvancedOperation (CreateDedicatedSpare) Ret: %d APIRet: %d", r.getReturn(),
                      r.getAPIReturn());
          result = QUORPLUGIN::PE_COMMAND_ERROR;
        }
      }
    } else if (op >= 7022 && op <= 7031) {
      const CEnclosure* e = static_cast<CEnclosure*>(record);
      // Needs kind 3 with SAFTE set. As in the spare branch, the kind test has to stay in front of
      // the access through e.
      if (kind != 3 || !e->SAFTE) {
        result = QUORPLUGIN::PE_INVALID_OPERATION;
      } else {
        const CSafteInfo* found = nullptr;
        for (const CSafteInfo& s : m_TreeReadings.Enclosures)
          if (s.AdapterID == adapter && s.ChannelID == channel && s.ScsiID == targetOf(id)) found = &s;
        // Null both when no reading matches the enclosure and when the matching one has a Status
        // of 0. The tests below treat the two apart only for the trace; the code is the same.
        const uint8_t* status = found && found->Status ? found->Temperature : nullptr;
        if (!found) {
          leavePhysical(slot, "INVALID Enclosure");
          result = QUORPLUGIN::PE_INVALID_OPERATION;
        } else if (!status) {
          result = QUORPLUGIN::PE_INVALID_OPERATION;
        } else if (params.size() != 1) {
          result = QUORPLUGIN::PE_INVALID_PARAMETER;
        } else {
          // The operation ID selects the sensor: 7022 reads entry 0 and 7031 entry 9.
          const int b = status[op - 7022];
          // The answer is in tenths of a degree Celsius. A Celsius reading of 25 gives 250.
          // Fahrenheit uses (F - 32) * 5 / 9 * 10 in one division: 77 gives (3850 - 1600) / 9 =
          // 250, and 70 gives 211, with the rest dropped.
          const int tenths = e->IsCelsius ? b * 10 : (50 * b - 1600) / 9;
          params[0].CreateLong(static_cast<long long>(tenths));
        }
      }
    } else if (op == 7034) {
      if (kind != 0) {
        result = QUORPLUGIN::PE_INVALID_OPERATION;
      } else if (params.empty()) {
        // Nowhere to put the answer.
        result = QUORPLUGIN::PE_INVALID_PARAMETER;
      } else {
        params[0].CreateLong(static_cast<long long>(static_cast<CHardDrive*>(record)->FsaSmartErrorCount));
      }
    } else {
      result = QUORPLUGIN::PE_INVALID_OPERATION;
    }
    TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_PHYSICAL)
        .Printf("LEAVE PhysicalDriveExecuteAdvancedOperation -> %d", result);
    return result;
  } catch (...) {
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

// Allows each group without looking at the request; single operations are judged in
// PhysicalDriveCheckOperation.
int IQUORAPI_IMPL::PhysicalDriveCheckOperationGroup(QUORPLUGIN::CIdentificationInfo&) { return 0; }

int IQUORAPI_IMPL::PhysicalDriveCheckOperation(QUORPLUGIN::CIdentificationInfo& id) {
  const char* slot = "PhysicalDriveCheckOperation";
  TLX_TRACE(2, RIVFRONT_MODULE_INFO, SRC_PHYSICAL).Printf("ENTER PhysicalDriveCheckOperation (%d)", id.AdapterID);
  const uint32_t adapter = static_cast<uint32_t>(id.AdapterID);
  if (int leave = CheckSlotAdapter(SRC_PHYSICAL, slot, adapter)) return leave;
  try {
    TLX::Threading::CSyncGuard guard;
    m_Lock.ReadLock(guard, -1);
    const uint32_t channel = static_cast<uint32_t>(id.ChannelID);
    void* record = nullptr;
    unsigned kind = 0;
    if (FindPhysicalDevice(m_Rivlib, record, kind, adapter, channel, targetOf(id), lunOf(id)) != 0) {
      leavePhysical(slot, "PE_INVALID_PHYSICALDRIVE_ID");
      return QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID;
    }
    const int op = id.OperationID;
    const bool drive = kind == 0;
    // Null for an enclosure. Cases that read d depend on the needsDrive test below.
    CHardDrive* d = drive ? static_cast<CHardDrive*>(record) : nullptr;
    auto answer = [&](int result, const char* name) {
      leavePhysical(slot, name);
      return result;
    };
    // Lists the operations whose cases use d without a null test. A new case that does so has to
    // be added here, or test drive itself as 7012 does.
    const bool needsDrive =
        op == 7003 || op == 7005 || op == 7006 || op == 7007 || op == 7008 || op == 7013 || op == 7014 || op == 7015;
    if (needsDrive && !drive) return answer(QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID, "PE_INVALID_PHYSICALDRIVE_ID");
    uint32_t task = 0;
    if (d) {
      PhysicalListGuard lists(m_ListLock);
      task = d->TaskType;
    }
    auto pending = [&]() {
      CAction a;
      a.Type = 3;
      a.AdapterID = adapter;
      a.ChannelID = channel;
      a.DeviceID = d->DeviceID;
      CAction b = a;
      b.Type = 4;
      return IsAction(a) || IsAction(b);
    };
    switch (op) {
      case 7003:
        return d->DeviceState == 2 || d->DeviceState == 3 || oneOf(task, {1, 3, 4, 5, 6})
                   ? answer(QUORPLUGIN::PE_PHYSICALDRIVE_BUSY, "PE_PHYSICALDRIVE_BUSY")
                   : answer(0, "PE_SUCCESS");
      case 7005:
        return d->DeviceState != 2 && d->DeviceState != 3 && oneOf(task, {1, 3, 4, 5})
                   ? answer(0, "PE_SUCCESS")
                   : answer(QUORPLUGIN::PE_NO_VERIFY_STARTED, "PE_NO_VERIFY_STARTED");
      case 7006:
        // pending() also reads d, so it may be called only in cases covered by needsDrive.
        return pending() || d->DeviceState != 2
                   ? answer(QUORPLUGIN::PE_PHYSICALDRIVE_NOT_OFFLINE, "PE_PHYSICALDRIVE_NOT_OFFLINE")
                   : answer(0, "PE_SUCCESS");
      case 7007:
        return !pending() && !oneOf(d->DeviceState, {2, 3, 6})
                   ? answer(0, "PE_SUCCESS")
                   : answer(QUORPLUGIN::PE_PHYSICALDRIVE_NOT_ONLINE, "PE_PHYSICALDRIVE_NOT_ONLINE");
      case 7008: {
        if (d->DeviceState != 0)
          return answer(QUORPLUGIN::PE_PHYSICALDRIVE_NOT_AVAILABLE, "PE_PHYSICALDRIVE_NOT_AVAILABLE");
        // Sizes are compared in units of 2048 blocks, which ignores small differences: a candidate
        // of 4096 blocks and a member of 4100 both count as 2, so the candidate is large enough.
        const uint32_t candidate = d->NumBlocks >> 11;
        CController* c = nullptr;
        // The return value is not used; c starts as null and is tested in its place.
        FindController(m_Rivlib, c, adapter);
        if (!c || c->LogicalDrives.empty())
          return answer(QUORPLUGIN::PE_NO_LOGICALDRIVE_FOUND, "PE_NO_LOGICALDRIVE_FOUND");
        bool enough = false, tooSmall = false;
        for (const CLogicalDrive* l : c->LogicalDrives) {
          // Logical drives at levels 0, 13 and 15 do not count towards a spare; operation 7013
          // leaves out the same levels.
          if (oneOf(l->RaidLevel, {0, 13, 15})) continue;
          // Compares the candidate with each hard drive behind the chunks and sets enough or
          // tooSmall. Chunks of type 3, devices not found or not hard drives, and drives with no
          // blocks are passed over and set neither.
          auto weigh = [&](const pointainer<CChunk>& chunks) {
            for (const CChunk* k : chunks) {
              if (k->ChunkType == 3) continue;
              void* member = nullptr;
              unsigned memberKind = 0;
              if (FindPhysicalDevice(m_Rivlib, member, memberKind, adapter, k->ChannelID, k->DeviceID) != 0 ||
                  memberKind != 0)
                continue;
              const CHardDrive* m = static_cast<CHardDrive*>(member);
              if (m->NumBlocks == 0) continue;
              if (candidate >= (m->NumBlocks >> 11))
                enough = true;
              else
                tooSmall = true;
            }
          };
          // A logical drive built from others is judged by the chunks of its members, one level
          // down; its own chunks are used only when it has no members.
          if (l->Members.empty())
            weigh(l->Chunks);
          else
            for (const CLogicalDrive* m : l->Members) weigh(m->Chunks);
          // With both flags set, later drives cannot change the answer: the spare would fit some
          // drives but not others.
          if (enough && tooSmall) return answer(QUORPLUGIN::PE_SUCCESS_SOME_LD_GUARD, "PE_SUCCESS_SOME_LD_GUARD");
        }
        // Reached when at most one flag is set. No usable member at all and nothing but larger
        // members give the same refusal.
        return enough ? answer(0, "PE_SUCCESS")
                      : answer(QUORPLUGIN::PE_NO_LOGICALDRIVE_FOUND, "PE_NO_LOGICALDRIVE_FOUND");
      }
      case 7011: {
        PhysicalListGuard lists(m_ListLock);
        // The entry of any drive, on any adapter, blocks a new locate, as the list is not filtered
        // by address.
        return m_IdentifyList.empty() ? answer(0, "PE_SUCCESS")
                                      : answer(QUORPLUGIN::PE_LOCATE_IN_PROGRESS, "PE_LOCATE_IN_PROGRESS");
      }
      case 7012: {
        if (drive) {
          PhysicalListGuard lists(m_ListLock);
          // Compares with the address form that operation 7011 stores, in which array and logical
          // drive are unset. An enclosure skips the search and gets the refusal below.
          for (const ::address& a : m_IdentifyList)
            if (a.adapterID == adapter && a.arrayID == kNotSet && a.logicalDriveID == kNotSet &&
                a.channelID == channel && a.deviceID == d->DeviceID)
              return answer(0, "PE_SUCCESS");
        }
        return answer(QUORPLUGIN::PE_LOCATE_NOT_STARTED, "PE_LOCATE_NOT_STARTED");
      }
      case 7013: {
        if (d->DeviceState != 0)
          return answer(QUORPLUGIN::PE_PHYSICALDRIVE_NOT_AVAILABLE, "PE_PHYSICALDRIVE_NOT_AVAILABLE");
        // One logical drive at a suitable level is enough. Unlike 7008, sizes are not compared
        // here, since the logical drive to serve is not yet known.
        if (m_Rivlib)
          for (const CController* c : m_Rivlib->Controllers)
            if (c->ID == adapter)
              for (const CLogicalDrive* l : c->LogicalDrives)
                if (!oneOf(l->RaidLevel, {0, 13, 15})) return answer(0, "PE_SUCCESS");
        return answer(QUORPLUGIN::PE_NO_LOGICALDRIVE_FOUND, "PE_NO_LOGICALDRIVE_FOUND");
      }
      case 7014:
      case 7015:
        // 7014 needs a spare of type 1, 7015 one of type 2; a spare of the other type is refused.
        return d->DeviceState == 4 && d->SpareType == (op == 7014 ? 1u : 2u)
                   ? answer(0, "PE_SUCCESS")
                   : answer(QUORPLUGIN::PE_PHYSICALDRIVE_NOT_HOTSPARE, "PE_PHYSICALDRIVE_NOT_HOTSPARE");
      // Operations without a rule of their own pass, among them the progress query 7004 and the
      // temperature readings. Their conditions are tested only when they are executed.
      default: return answer(0, "PE_SUCCESS");
    }
  } catch (...) {
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
}

}  // namespace RIVFRONT_NAMESPACE
