// Physical-drive slots that read and change a drive: its parameter block,
// its properties from the snapshot (an enclosure processor's fans, power
// supplies and temperatures among them) and the two transfer settings,
// written through the raw firmware pass-through.
#include <string.h>

#include "DWYVormLib.h"
#include "tlx/trace.h"
#include "tlxx/system.h"

namespace NAMESPACE_DWYVormLib {

namespace {

// Binds the module and source tags once, so trace calls below pass only a level, a format and its
// arguments; the macro is undefined again at the end.
#define PTRACE(level, ...) TLX_TRACEF(level, TLX_MODULE_INFO_DWYVormLib, SRC_PHYSICALDRIVE, __VA_ARGS__)

// An initializer_list gives only const elements, so the choices are copied into a vector that
// supplies a plain int array and its length for CreateChoice.
QUORPLUGIN::CPropertyInfo DriveChoice(int pid, int value, std::initializer_list<int> choices) {
  QUORPLUGIN::CPropertyInfo p(pid, -1, false);
  std::vector<int> list(choices);
  p.CreateChoice(value, list.data(), static_cast<int>(list.size()));
  return p;
}

// Copies the text into a writable buffer with its own terminator. An empty text still gives a
// one-byte buffer holding just the terminator, so the pointer stays valid.
QUORPLUGIN::CPropertyInfo DriveText(int pid, const std::string& text) {
  QUORPLUGIN::CPropertyInfo p(pid, -1, false);
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back('\0');
  p.CreateString(copy.data());
  return p;
}

// Passing 0 for units means the value has none, and SetUnits is then not called.
QUORPLUGIN::CPropertyInfo DriveLong(int pid, long long value, int units) {
  QUORPLUGIN::CPropertyInfo p(pid, -1, false);
  p.CreateLong(value);
  if (units != 0) p.SetUnits(units);
  return p;
}

// A value whose query got no answer and that was never read: its row is
// there, marked not available, so that it is not taken for "none".
QUORPLUGIN::CPropertyInfo NotAvailable(QUORPLUGIN::CPropertyInfo p) {
  // The parameter is a copy by value, so the function can wrap a DriveLong, DriveText or
  // DriveChoice call directly inside push_back.
  p.SetDisplay(1);
  return p;
}

std::string DriveLabel(const char* format, const std::string& name, int channel, int target) {
  // snprintf cuts a longer label to 159 characters plus the terminator. A format with a single %d
  // prints the channel and drops the target, since printf ignores surplus arguments.
  char text[160];
  if (name.empty())
    snprintf(text, sizeof(text), format, channel, target);
  else
    snprintf(text, sizeof(text), format, name.c_str(), channel, target);
  return text;
}

}  // namespace

// EnterFrame does the entry checks and fills pos with the adapter's list position; a non-zero
// result goes straight back to the caller. The drive is then looked up in the snapshot list, so no
// command goes to the adapter here.
int IQUORAPI_IMPL::PhysicalDriveGetParameters(QUORPLUGIN::CIdentificationInfo& id,
                                              QUORPLUGIN::CPhysicalDriveParameters& params) {
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0, d = 0;
  int r = EnterFrame(FRAME_DRIVE, "PhysicalDriveGetParameters", id, guard, pos, true);
  if (r != 0) return r;
  // DeviceID packs two numbers: the low 32 bits are the target and the high 32 bits the LUN. For
  // example, 0x0000000100000005 is target 5, LUN 1.
  FindPhysicalDriveListIndex(m_Adapters[pos]->m_Index, static_cast<unsigned>(id.ChannelID),
                             static_cast<unsigned>(id.DeviceID & 0xFFFFFFFFu), static_cast<unsigned>(id.DeviceID >> 32),
                             m_PhysicalDrives, d);
  params.Words[0] = static_cast<int32_t>(m_PhysicalDrives[d].m_DeviceType);
  LeaveFrame(FRAME_DRIVE, "PhysicalDriveGetParameters", 0);
  return 0;
}

// Builds the property rows from the snapshot, choosing them by device type: 0 gets the drive rows,
// 1 and 3 share the identity rows, and 3 adds kind and enclosure status. Another type yields an
// empty list and still returns 0. The one command sent from here is the dedicated spare query.
int IQUORAPI_IMPL::PhysicalDriveGetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                              VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  // Cleared before the entry checks, so a call that fails there leaves no rows from an earlier
  // call.
  props.clear();
  TLX::Threading::CSyncGuard guard;
  size_t pos = 0, d = 0;
  int r = EnterFrame(FRAME_DRIVE, "PhysicalDriveGetProperties", id, guard, pos, true);
  if (r != 0) return r;
  // A and P refer into the member lists rather than to copies, so guard has to stay in scope until
  // the last row is built.
  const AdapterInfo& A = *m_Adapters[pos];
  const int channel = id.ChannelID;
  const int target = static_cast<int>(id.DeviceID & 0xFFFFFFFFu);
  FindPhysicalDriveListIndex(A.m_Index, static_cast<unsigned>(channel), static_cast<unsigned>(target),
                             static_cast<unsigned>(id.DeviceID >> 32), m_PhysicalDrives, d);
  const PhysicalDriveInfo& P = m_PhysicalDrives[d];
  const bool sata = (A.m_Capabilities & CAP_IS_SATA_RAID) != 0;
  // Adapter, channel and target are compared under one lock, so that a concurrent change of the
  // located drive cannot be seen half done.
  auto locateMark = [&]() {
    bool located = false;
    {
      std::lock_guard<std::mutex> lock(m_LocateMutex);
      located = static_cast<int32_t>(P.m_Adapter) == m_LocateAdapter &&
                static_cast<int32_t>(P.m_Bus) == m_LocateChannel && static_cast<int32_t>(P.m_Unit) == m_LocateTarget;
    }
    QUORPLUGIN::CPropertyInfo p(1036, -1, false);
    p.CreateBoolean(located);
    p.SetDisplay(1);
    props.push_back(p);
  };
  static const std::initializer_list<int> kStates = {2146, 2231, 2140, 2227, 2142, 2232, 2143,
                                                     2228, 2144, 2229, 2145, 2230, 2305, 2053};
  if (P.m_DeviceType == 0) {
    // In this state only the label, the state and the locate mark are reported; the label uses
    // fixed text in place of the stored name.
    if (P.m_State == 2053) {
      props.push_back(DriveText(
          1048, sata ? DriveLabel("Drive (%d)", "", channel, 0) : DriveLabel("Drive (%d:%d)", "", channel, target)));
      props.push_back(DriveChoice(1058, static_cast<int>(P.m_State), kStates));
      locateMark();
    } else {
      props.push_back(DriveText(1048, sata ? DriveLabel("%s (%d)", P.m_Name, channel, 0)
                                           : DriveLabel("%s (%d:%d)", P.m_Name, channel, target)));
      props.push_back(DriveText(1073, P.m_Vendor));
      props.push_back(DriveText(1074, P.m_Model));
      // Texts the spy server gave no answer for are not available now.
      auto spyText = [&](int pid, const std::string& value) {
        if (P.m_SpyLost) {
          QUORPLUGIN::CPropertyInfo p = DriveText(pid, "");
          p.SetDisplay(1);
          props.push_back(p);
        } else if (!value.empty()) {
          props.push_back(DriveText(pid, value));
        }
      };
      spyText(1017, P.m_Revision);
      props.push_back(DriveLong(1070, P.m_Size, 2255));
      // The unread bit is tested before the value, so the 0 passed here is a placeholder and not a
      // reading.
      if (P.m_Unread & kDriveUnreadRawSize)
        props.push_back(NotAvailable(DriveLong(1069, 0, 2255)));
      else
        props.push_back(DriveLong(1069, P.m_RawSize, 2255));
      if (P.m_Interface != 0) props.push_back(DriveChoice(1201, P.m_Interface, {2301, 2302}));
      // Three outcomes: an unread speed gives a row marked not available, a speed that was read as
      // 0 gives no row, and another value is shown.
      if (P.m_Unread & kDriveUnreadRotation)
        props.push_back(NotAvailable(DriveLong(1202, 0, 2269)));
      else if (P.m_RotationalSpeed != 0)
        props.push_back(DriveLong(1202, static_cast<long long>(P.m_RotationalSpeed), 2269));
      // For these two states the adapter is asked which array the spare serves, and the row lists
      // the logical drives on it. If answer[0] is 2 and logical drives 0 and 3 of this adapter
      // have array 2, the row holds 0 and 3. A failed query leaves the row out, while an answer
      // that matches nothing gives a row with a count of 0.
      if (P.m_State == 2145 || P.m_State == 2230) {
        uint8_t answer[5] = {0, 0, 0, 0, 0};
        // A host read waits for no slow adapter: the last answer stands in.
        const reqline::Patience hostRead(kHostReadWaitMs);
        if (m_API.Command(VORM_DEDICATED_SPARE_QUERY, static_cast<int>(A.m_Index), static_cast<int>(P.m_Bus),
                          static_cast<int>(P.m_Unit), 5, answer) == 0) {
          std::vector<int> numbers;
          for (const LogicalDriveInfo& L : m_LogicalDrives)
            if (L.m_Adapter == static_cast<uint32_t>(id.AdapterID) && L.m_Array == answer[0])
              numbers.push_back(static_cast<int>(L.m_Number));
          QUORPLUGIN::CPropertyInfo p(1059, -1, false);
          p.CreateMultiValue(numbers.data(), static_cast<int>(numbers.size()));
          props.push_back(p);
        }
      }
      // The marker for no speed is -1, so a speed of 0 is still reported.
      if (P.m_Speed != -1) props.push_back(DriveLong(1062, static_cast<long long>(P.m_Speed), 2266));
      if (A.m_Capabilities & CAP_BREVIX) props.push_back(DriveChoice(1061, P.m_BusType, {2150, 2151}));
      props.push_back(
          DriveChoice(1063, static_cast<int>(P.m_Activity), {2152, 2055, 2143, 2153, 2154, 2268, 2155, 2156}));
      if (P.m_Unread & kDriveUnreadSerial)
        props.push_back(NotAvailable(DriveText(1021, "")));
      else
        spyText(1021, P.m_SerialNumber);
      props.push_back(DriveChoice(1058, static_cast<int>(P.m_State), kStates));
      locateMark();
    }
  } else if (P.m_DeviceType == 1 || P.m_DeviceType == 3) {
    props.push_back(DriveText(1048, DriveLabel("%s (%d:%d)", P.m_Name, channel, target)));
    props.push_back(DriveText(1073, P.m_Vendor));
    props.push_back(DriveText(1074, P.m_Model));
    if (!P.m_Revision.empty()) props.push_back(DriveText(1017, P.m_Revision));
    if (P.m_DeviceType == 3) {
      // Kind 2000 is not among the choices: it gives a row marked not available when the kind was
      // unread, and no row otherwise.
      if (P.m_DeviceKind != 2000)
        props.push_back(DriveChoice(1086, P.m_DeviceKind, {2226, 2090, 2270, 2271}));
      else if (P.m_Unread & kDriveUnreadKind)
        props.push_back(NotAvailable(DriveChoice(1086, 2226, {2226, 2090, 2270, 2271})));
      // Collects the worst result of the three loops below. 2200 overrides whatever is there,
      // while 2199 is set only if 2200 is not, so a later, milder finding cannot lower it.
      int overall = 2054;
      if (P.m_Enclosure != nullptr) {
        const uint8_t* e = P.m_Enclosure->bytes;
        // Reads the status block as 32-bit words, word w at byte w * 4. Words 0 to 2 are the
        // counts, and the values start at words 3, 33 and 63. The highest word the loops can reach
        // is 63 + 9 = 72, so the block must hold at least 292 bytes.
        auto word = [&](int w) { return vormlib::I32(e, static_cast<size_t>(w) * 4); };
        // The cap of 10 limits the reads whatever count the block gives, and keeps the property
        // ids apart: 1099 to 1108 here, then 1109 to 1118 and 1119 to 1128. A zero or negative
        // count gives no rows.
        for (int i = 0; i < word(0) && i < 10; ++i) {
          const int s = word(3 + i);
          int v = 2054;
          if (s == 1) {
            v = 2142;
            overall = 2200;
          } else if (s == 2) {
            v = 2214;
            if (overall != 2200) overall = 2199;
          }
          props.push_back(DriveChoice(1099 + i, v, {2054, 2142, 2214}));
        }
        // This group codes its states differently from the one above: 2 and 3 both become 2142,
        // and 4 becomes 2214. The two mappings cannot be merged.
        for (int j = 0; j < word(1) && j < 10; ++j) {
          const int s = word(33 + j);
          int v = 2054;
          if (s == 2 || s == 3) {
            v = 2142;
            overall = 2200;
          } else if (s == 4) {
            v = 2214;
            if (overall != 2200) overall = 2199;
          }
          props.push_back(DriveChoice(1109 + j, v, {2054, 2142, 2214}));
        }
        // Here the value is a reading compared with thresholds: 41 stays 2054, 42 to 44 give 2199,
        // and 45 or more gives 2200.
        for (int k = 0; k < word(2) && k < 10; ++k) {
          const int t = word(63 + k);
          int v = 2054;
          if (t > 44) {
            v = 2200;
            overall = 2200;
          } else if (t >= 42) {
            v = 2199;
            if (overall != 2200) overall = 2199;
          }
          props.push_back(DriveChoice(1119 + k, v, {2054, 2199, 2200}));
        }
      }
      // An enclosure whose status got no answer has no state to tell.
      if (P.m_Enclosure == nullptr && (P.m_Unread & kDriveUnreadEnclosure))
        props.push_back(NotAvailable(DriveChoice(1058, overall, {2054, 2199, 2200})));
      else
        props.push_back(DriveChoice(1058, overall, {2054, 2199, 2200}));
    }
  }
  LeaveFrame(FRAME_DRIVE, "PhysicalDriveGetProperties", 0);
  return 0;
}

// Changes one transfer setting by reading the drive's 16-byte record, patching it and writing it
// back, then queues an event. PhysicalDriveSetList calls it with the snapshot lock held for
// reading, which matters because A refers into the adapter list.
int IQUORAPI_IMPL::InternalPhysicalDriveSetProperty(QUORPLUGIN::CIdentificationInfo& id,
                                                    QUORPLUGIN::CPropertyInfo& prop) {
  PTRACE(2, "ENTER InternalPhysicalDriveSetProperty (%d, %d)", id.AdapterID, prop.GetID());
  size_t pos = 0;
  if (FindAdapterListIndex(static_cast<unsigned>(id.AdapterID), m_Adapters, pos) != 0) {
    PTRACE(2, "LEAVE InternalPhysicalDriveSetProperty -> PE_INVALID_ADAPTER_ID");
    return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  }
  const AdapterInfo& A = *m_Adapters[pos];
  const int ai = static_cast<int>(A.m_Index);
  const int channel = id.ChannelID;
  const int target = static_cast<int>(id.DeviceID & 0xFFFFFFFFu);
  const int lun = static_cast<int>(id.DeviceID >> 32);
  // Filled in early but queued only after the write succeeds, so a refused or failed change leaves
  // no event.
  QUORPLUGIN::CEventInfo event;
  event.Severity = 1;
  event.AdapterID = ai;
  event.ChannelID = channel;
  event.DeviceID = target;
  event.LUN = lun;
  event.LocationForm = 1;
  const int pid = prop.GetID();
  if (pid != 1155 && pid != 1156) {
    PTRACE(2, "LEAVE InternalPhysicalDriveSetProperty -> %d", QUORPLUGIN::PE_INVALID_PROPERTY);
    return QUORPLUGIN::PE_INVALID_PROPERTY;
  }
  // A property that is not of type 2 becomes -1, which matches no entry in the rate table, so for
  // 1155 it is refused.
  const int v = prop.GetType() == 2 ? prop.GetChoiceVal() : -1;
  int rate = 0;
  if (pid == 1155) {
    static const int kRates[][2] = {{2234, 0},  {2235, 5},  {2236, 10},  {2237, 20},
                                    {2238, 40}, {2239, 80}, {2240, 160}, {2241, 320}};
    bool known = false;
    for (const auto& k : kRates)
      if (k[0] == v) rate = k[1], known = true;
    // A value outside the choices is refused before anything is sent.
    if (!known) {
      PTRACE(2, "LEAVE InternalPhysicalDriveSetProperty -> %d", QUORPLUGIN::PE_INVALID_PARAMETER);
      return QUORPLUGIN::PE_INVALID_PARAMETER;
    }
  }
  // Both directions share this helper: sub-command 201 with direction 1 reads the record, 200 with
  // direction 2 writes it. The length of 16 must match the record array. The LUN is not sent; it
  // serves only to match the saved settings and to fill the event.
  auto transfer = [&](uint32_t sub, uint32_t direction, uint8_t* record) {
    VormRawCommand raw;
    memset(&raw, 0, sizeof(raw));
    raw.command = 200;
    raw.subCommand = sub;
    raw.params[0] = static_cast<uint32_t>(channel);
    raw.params[1] = static_cast<uint32_t>(target);
    raw.dataLength = 16;
    raw.direction = direction;
    raw.data = record;
    return m_API.Raw(ai, raw);
  };
  uint8_t record[16];
  memset(record, 0, sizeof(record));
  // Reading first lets the bytes that are not patched below go back as the drive reported them.
  // The rate sits in bytes 2 and 3, the width in byte 4.
  int status = transfer(201, 1, record);
  if (status != 0) {
    PTRACE(16, "InternalPhysicalDriveSetProperty: VRIOIOCTL_GETPHYSDEVPARAMETER failed, error code = %d", status);
    PTRACE(2, "LEAVE InternalPhysicalDriveSetProperty -> %d", QUORPLUGIN::PE_COMMAND_ERROR);
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
  const int width = v == 2150 ? 8 : 16;
  // The table holds the rates for a width of 16, and a record already at that width takes half the
  // number: choice 2241 means 320 and is written as 160.
  if (pid == 1155 && record[4] == 16) rate /= 2;
  {
    // The record keeps what was last written of the other setting, so the
    // write does not undo it.
    TLX::Threading::CSyncGuard save;
    // Covers both the search and the update, since s points into the shared list. The guard's
    // scope closes before the write command is sent.
    m_SaveLock.WriteLock(save, -1);
    CSaveObject* s = nullptr;
    for (CSaveObject& o : m_DriveSettingSaves)
      if (o.m_Adapter == ai && o.m_Channel == channel && o.m_Target == target && o.m_Lun == lun) {
        s = &o;
        break;
      }
    // A drive without an entry has nothing saved, so the other setting stays as just read from the
    // drive. The pointer is taken after push_back, so it refers to the stored element and not to
    // the local o.
    if (s == nullptr) {
      CSaveObject o;
      o.m_Adapter = ai;
      o.m_Channel = channel;
      o.m_Target = target;
      o.m_Lun = lun;
      m_DriveSettingSaves.push_back(o);
      // In a saved entry m_Id holds the rate and m_State[0] the width, with -1 for one not set
      // yet. If 160 was saved as the rate and the width is now set to 8, the record goes out with
      // 160 in bytes 2 and 3 and 8 in byte 4.
      s = &m_DriveSettingSaves.back();
    } else if (pid == 1155 && s->m_State[0] != -1) {
      record[4] = static_cast<uint8_t>(s->m_State[0]);
    } else if (pid == 1156 && s->m_Id != -1) {
      vormlib::PutU16(record, 2, static_cast<uint16_t>(s->m_Id));
    }
    if (pid == 1155) {
      // The saved rate is the number as written, after any halving, so it can be put back into a
      // later record unchanged.
      s->m_Id = rate;
      vormlib::PutU16(record, 2, static_cast<uint16_t>(rate));
    } else {
      s->m_State[0] = width;
      record[4] = static_cast<uint8_t>(width);
    }
  }
  status = transfer(200, 2, record);
  if (status != 0) {
    PTRACE(16, "InternalPhysicalDriveSetProperty: VRIOIOCTL_SETPHYSDEVPARAMETER failed, error code = %d", status);
    PTRACE(2, "LEAVE InternalPhysicalDriveSetProperty -> %d", QUORPLUGIN::PE_COMMAND_ERROR);
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
  event.EventID = pid == 1155 ? 10326 : 10327;
  event.Time = TLXX::CSystemTime_Lx::Now();
  {
    TLX::Threading::CSyncGuard lock;
    m_OperationEventsLock.WriteLock(lock, -1);
    m_OperationEvents.push_back(event);
  }
  PTRACE(2, "LEAVE InternalPhysicalDriveSetProperty -> %d", 0);
  return 0;
}

// Common path of the two public setters: checks the ids and the reboot state, then applies the
// properties in order under the snapshot read lock. It stops at the first failure and returns that
// code; properties already written stay written. An empty list returns 0.
int IQUORAPI_IMPL::PhysicalDriveSetList(const char* slot, QUORPLUGIN::CIdentificationInfo& id,
                                        VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  const uint32_t target = static_cast<uint32_t>(id.DeviceID & 0xFFFFFFFFu);
  PTRACE(2, "ENTER %s (%d, %d, %d, %d)", slot, id.AdapterID, id.ChannelID, static_cast<int>(target),
         static_cast<int>(id.DeviceID >> 32));
  // Each exit goes through this, so the ENTER trace above is matched by a LeaveFrame call with the
  // same slot name and result.
  auto leave = [&](int r) {
    LeaveFrame(FRAME_DRIVE, slot, r);
    return r;
  };
  // The unsigned cast turns a negative adapter id into a very large number, so this one comparison
  // refuses it too.
  if (static_cast<uint32_t>(id.AdapterID) >= m_AdapterCount) return leave(QUORPLUGIN::PE_INVALID_ADAPTER_ID);
  // The product is computed in 64 bits so that it cannot wrap: channel -1 becomes 4294967295, and
  // 16 times that is still far above the limit. Channel 1 with target 5 gives 21.
  if (static_cast<uint64_t>(static_cast<uint32_t>(id.ChannelID)) * 16 + target > 256)
    return leave(QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID);
  if (RebootRequired()) return leave(QUORPLUGIN::PE_REBOOT_REQUIRED);
  TLX::Threading::CSyncGuard guard;
  m_SnapshotLock.ReadLock(guard, -1);
  int r = 0;
  for (QUORPLUGIN::CPropertyInfo& p : props) {
    r = InternalPhysicalDriveSetProperty(id, p);
    if (r != 0) break;
  }
  return leave(r);
}

// Wraps the property in a one-element list, so single and multiple changes pass the same checks
// and locking; only the slot name in the trace differs.
int IQUORAPI_IMPL::PhysicalDriveSetProperty(QUORPLUGIN::CIdentificationInfo& id, QUORPLUGIN::CPropertyInfo& prop) {
  VCWrap::TVector<QUORPLUGIN::CPropertyInfo> one;
  one.push_back(prop);
  return PhysicalDriveSetList("PhysicalDriveSetProperty", id, one);
}

int IQUORAPI_IMPL::PhysicalDriveSetProperties(QUORPLUGIN::CIdentificationInfo& id,
                                              VCWrap::TVector<QUORPLUGIN::CPropertyInfo>& props) {
  return PhysicalDriveSetList("PhysicalDriveSetProperties", id, props);
}

#undef PTRACE

}  // namespace NAMESPACE_DWYVormLib
