// The system scan: fills (bScan true) or refreshes (false) the snapshot
// records of adapters, channels, drives and logical drives from the vendor
// library and the spy server; and the list functions that find and remove
// records by key. Counts the firmware reports are held to the room of the
// records they index, and the Brevix channel walk always moves forward.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "DWYVormLib.h"
#include "spy/spyclient.h"
#include "tlx/threading.h"
#include "tlx/trace.h"
#include "tlxx/configmanager.h"
#include "tlxx/system.h"

namespace NAMESPACE_DWYVormLib {

#define STRACE(level, ...) TLX_TRACEF(level, TLX_MODULE_INFO_DWYVormLib, SRC_MODULE, __VA_ARGS__)

namespace {

const char* VormFlag(bool b) { return b ? "TRUE" : "FALSE"; }

// This thread scans an adapter that was never read: an optional read of a
// channel that fails takes its default. On a refresh or a rescan the
// default would replace what was read before, so the failure counts and the
// poll keeps the snapshot.
thread_local bool t_FirstRead = false;
// Sets t_FirstRead for the life of the object and puts the previous value back at its end. Saving
// the old value, not just clearing the flag, lets one scope sit inside another on the same thread.
struct FirstRead {
  bool saved;
  explicit FirstRead(bool on) : saved(t_FirstRead) { t_FirstRead = on; }
  ~FirstRead() { t_FirstRead = saved; }
};
// Hands the status back unchanged, so it can be wrapped around a call in place. A failure outside
// a first read raises the counter that ScanAdapter compares before and after its scans, which is
// how a failed channel read reaches it although it ignores ScanChannel's result.
int Optional(int status) {
  if (status != 0 && !t_FirstRead) VormLibInterface::CountFailure();
  return status;
}

// What a full scan of an adapter could not read of its drives: those it
// left out because a query the record needs got no answer (channel,
// target), and whether a drive's value was left unread. Set by ScanAdapter
// for the drives it scans; the poll's presence sweep has none.
struct DriveScanNotes {
  // The pairs hold channel and target as the drive records do, not the bus and unit sent to the
  // controller, so they can be compared with record keys directly.
  std::vector<std::pair<unsigned, unsigned>> leftOut;
  bool unread = false;
  bool LeftOut(unsigned channel, unsigned target) const {
    return std::find(leftOut.begin(), leftOut.end(), std::make_pair(channel, target)) != leftOut.end();
  }
};
// Points at a local object of ScanAdapter while that function scans drives and is null otherwise,
// so the users of this pointer test it first.
thread_local DriveScanNotes* t_DriveNotes = nullptr;
// Must be declared after the notes it points to: locals are destroyed in reverse order, so the
// thread's pointer is put back before the notes go away.
struct DriveNotesScope {
  DriveScanNotes* saved;
  explicit DriveNotesScope(DriveScanNotes* notes) : saved(t_DriveNotes) { t_DriveNotes = notes; }
  ~DriveNotesScope() { t_DriveNotes = saved; }
};

// A status that is no answer: neither success nor the library's answer that
// no device is there or that it is still starting.
bool Unanswered(int status) { return status != 0 && status != VORM_STATUS_NO_DEVICE && status != VORM_STATUS_BUSY; }

void VormSleep(unsigned ms) { TLX::Internals::Linux::CThreadCB_::Sleep(ms); }

// A text of at most `n` characters at `p` (stops at a NUL), trimmed of blanks.
std::string VormField(const uint8_t* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
  size_t end = s.find_last_not_of(' ');
  // An empty or all-blank field ends here. Past this line there is at least one other character,
  // so find_first_not_of below cannot return npos, which would make substr throw.
  if (end == std::string::npos) return std::string();
  s.erase(end + 1);
  return s.substr(s.find_first_not_of(' '));
}

// A raw command together with the zeroed buffer for its reply; p3 and p4 go into the first two
// parameters. cmd.data points into this object's own vector, so resizing data may leave it
// dangling, and a copy of the object would still point at the buffer of the original.
struct VormRawBuffer {
  VormRawCommand cmd;
  std::vector<uint8_t> data;
  VormRawBuffer(uint32_t command, uint32_t sub, size_t length, uint32_t p3 = 0, uint32_t p4 = 0) : data(length, 0) {
    memset(&cmd, 0, sizeof(cmd));
    cmd.command = command;
    cmd.subCommand = sub;
    cmd.params[0] = p3;
    cmd.params[1] = p4;
    cmd.dataLength = static_cast<uint32_t>(length);
    cmd.direction = 1;
    cmd.data = length ? data.data() : nullptr;
  }
};

}  // namespace

// Turns a day count into month/day/year text without leading zeros. The divisions are integer
// divisions that must truncate as written, and l is reused for a different quantity at each stage,
// so the order of the lines matters.
std::string BatteryDate(unsigned days) {
  // Day 0 is 31 March 1970: the Fliegel and Van Flandern conversion with
  // its first quantity = days + 2509246.
  long l = static_cast<long>(days) + 2509246;
  // With days = 0, l is 2509246 and n becomes 68, leaving l = 25597. Then i = 70, l = 61 and j =
  // 1, which gives day 31, month 3 and year 100 * (68 - 49) + 70 = 1970, so the text is
  // "3/31/1970".
  long n = 4 * l / 146097;
  l = l - (146097 * n + 3) / 4;
  long i = 4000 * (l + 1) / 1461001;
  l = l - 1461 * i / 4 + 31;
  long j = 80 * l / 2447;
  long day = l - 2447 * j / 80;
  l = j / 11;
  long month = j + 2 - 12 * l;
  long year = 100 * (n - 49) + i + l;
  char text[80];
  snprintf(text, sizeof(text), "%ld/%ld/%ld", month, day, year);
  return text;
}

// Builds the Linux disk name for a zero-based index: 0 gives /dev/sda, 25 gives /dev/sdz, 26 gives
// /dev/sdaa and 701 gives /dev/sdzz.
std::string DeviceName(int index) {
  // 702 is 26 one-letter names plus 26 * 26 two-letter names. Index 702 would compute character 96
  // + 27, which is past 'z', so it gets an empty name, as a negative index does.
  if (index < 0 || index >= 702) return std::string();
  char text[16];
  if (index <= 25)
    snprintf(text, sizeof(text), "/dev/sd%c", 'a' + index);
  else
    snprintf(text, sizeof(text), "/dev/sd%c%c", 96 + index / 26, 97 + index % 26);
  return text;
}

// Rewrites the record in place so that ScanPhysicalDrive can read vendor and model from the same
// offsets for SATA and other drives. A name "ACME X100" at byte 13 becomes vendor "ACME" at byte 4
// and model "X100" at byte 13. A name without a blank is taken whole as the model, with a fixed
// vendor text chosen by its first two letters.
void SplitDriveName(vormlib::PhysicalDriveInfoRecord& r) {
  // The name is copied out first because the model is written back over the same bytes. It may be
  // up to 34 characters long and so reach across the model field into the bytes behind it.
  std::string name(reinterpret_cast<const char*>(r.bytes + 13),
                   strnlen(reinterpret_cast<const char*>(r.bytes + 13), 34));
  std::string vendor, model;
  size_t blank = name.find(' ');
  if (blank != std::string::npos) {
    vendor = name.substr(0, blank);
    model = name.substr(blank + 1);
  } else {
    vendor = name.compare(0, 2, "ST") == 0 ? "SEAGATE" : "--";
    model = name;
  }
  // Nine bytes are cleared and at most eight written, so the vendor text keeps a terminating NUL;
  // the model below has 17 and 16 in the same way. Longer texts are cut.
  memset(r.bytes + 4, 0, 9);
  memcpy(r.bytes + 4, vendor.data(), std::min<size_t>(vendor.size(), 8));
  memset(r.bytes + 13, 0, 17);
  memcpy(r.bytes + 13, model.data(), std::min<size_t>(model.size(), 16));
  // A long name ran on into these bytes, where other drives have their revision. They are blanked
  // so that no piece of the name is left there; for SATA drives the revision is taken from the spy
  // server instead.
  memset(r.bytes + 30, 0, 9);
}

// Runs ScanAdapter for each adapter number below m_AdapterCount. A failing adapter does not stop
// the loop, so the others are still read. The result is that of the last adapter that failed, or 0
// when none did.
int IQUORAPI_IMPL::ScanSystem(std::vector<AdapterInfo*>& adapters, std::vector<ChannelInfo>& channels,
                              std::vector<PhysicalDriveInfo>& drives, std::vector<LogicalDriveInfo>& logicalDrives,
                              bool bScan) {
  STRACE(2, "ENTER ScanSystem, bScan = %s", VormFlag(bScan));
  if (bScan) {
    // The list holds raw pointers that it owns, so the records are deleted before clear(), which
    // would drop just the pointers.
    for (AdapterInfo* a : adapters) delete a;
    adapters.clear();
    channels.clear();
    drives.clear();
    logicalDrives.clear();
  }
  int result = 0;
  for (uint32_t i = 0; i < m_AdapterCount; ++i) {
    // Starts empty for each adapter: the search for saved drives in ScanPhysicalDrive finds
    // nothing on this path, and missing drives are recognised from the configuration alone.
    std::vector<CSaveDsk> saved;
    int r = ScanAdapter(i, adapters, channels, drives, logicalDrives, saved, bScan);
    if (r != 0) result = r;
  }
  STRACE(2, "LEAVE ScanSystem -> %d", result);
  return result;
}

// With bScan a new record is built and appended at the end, even if the adapter could not be read;
// without it the record already in the list is updated in place. The order is the adapter's own
// reads, the optional values, KeepUnread, channels with their drives, then logical drives, since
// later steps use what earlier ones stored. last and lastDrives carry the results of an earlier
// scan whose values may stand in for failed reads.
int IQUORAPI_IMPL::ScanAdapter(unsigned a, std::vector<AdapterInfo*>& adapters, std::vector<ChannelInfo>& channels,
                               std::vector<PhysicalDriveInfo>& drives, std::vector<LogicalDriveInfo>& logicalDrives,
                               std::vector<CSaveDsk>& saved, bool bScan, const AdapterInfo* last,
                               const std::vector<PhysicalDriveInfo>* lastDrives) {
  STRACE(2, "ENTER ScanAdapter (%d), bScan = %s", static_cast<int>(a), VormFlag(bScan));
  const int ai = static_cast<int>(a);
  // made owns the new record until it is released into the list; before owns the copy of the old
  // values during a refresh. Both are freed by themselves on an early return.
  std::unique_ptr<AdapterInfo> made, before;
  AdapterInfo* A = nullptr;
  if (bScan) {
    made.reset(new (std::nothrow) AdapterInfo);
    if (!made) {
      STRACE(2, "LEAVE ScanAdapter -> PE_MEMORY_ERROR, %d", errno);
      return QUORPLUGIN::PE_MEMORY_ERROR;
    }
    made->m_Index = a;
    A = made.get();
  } else {
    size_t pos = 0;
    int r = FindAdapterListIndex(a, adapters, pos);
    if (r != 0) {
      STRACE(2, "LEAVE ScanAdapter -> %d", r);
      return r;
    }
    A = adapters[pos];
    // A refresh keeps what an optional read that fails now gave before.
    if (last == nullptr) {
      // The copy has to be taken before the reads below write into the same record. If there is no
      // memory for it, last stays null and KeepUnread is not called.
      before.reset(new (std::nothrow) AdapterInfo);
      if (before) *before = *A;
      last = before.get();
    }
  }
  int result = 0;
  auto fail = [&](const char* name, int status) {
    STRACE(16, "ScanAdapter: %s failed, error code = %d", name, status);
  };
  // Only the adapter's own five reads (result 3) decide whether it was read:
  // an optional read has its meaning when it fails, a query of one drive or
  // logical drive costs only what it gives, and the spy server's answers
  // cost only the spy-managed values.
  const unsigned failures = VormLibInterface::VendorFailures();
  // unread gathers one bit for each group of optional values that could not be read. spyLost marks
  // those among them for which the spy server gave no answer, as opposed to a refusal.
  unsigned unread = 0, spyLost = 0;
  const FirstRead firstRead(bScan && last == nullptr);
  int s = m_API.Command(VORM_GET_EXTENDED_ADAPTER_INFO, ai, 0, 0, VORM_EXTENDED_INFO_SIZE, &A->m_ExtendedInfo);
  if (s != 0) {
    fail("GET_EXTENDED_ADAPTER_INFO", s);
    result = QUORPLUGIN::PE_COMMAND_ERROR;
  }
  STRACE(4, "ScanAdapter: GET_EXTENDED_ADAPTER_INFO returns controllerType=0x%x, maxChannels=%d, maxDrives=%d",
         A->m_ExtendedInfo.controllerType(), A->m_ExtendedInfo.maxChannels(),
         static_cast<int>(A->m_ExtendedInfo.maxDrives()));
  s = m_API.Command(VORM_READ_CONFIG, ai, 0, 0, VORM_CONFIG_SIZE, &A->m_Config);
  if (s != 0) {
    fail("READ_CONFIG", s);
    result = QUORPLUGIN::PE_COMMAND_ERROR;
  }
  // Cleared on a refresh too, so that rows of the previous reply do not remain behind a shorter
  // one. ScanLogicalDrive takes the first word as the number of rows.
  memset(&A->m_ArrayInfo, 0, sizeof(A->m_ArrayInfo));
  s = m_API.Command(VORM_GET_ARRAY_INFO, ai, 0, 0, VORM_ARRAY_INFO_SIZE, &A->m_ArrayInfo);
  if (s != 0) {
    fail("GET_ARRAY_INFO", s);
    result = QUORPLUGIN::PE_COMMAND_ERROR;
  }
  if (bScan) {
    uint32_t count = 0;
    s = m_API.Command(VORM_GET_CHANNEL_NUMBER, ai, 0, 0, 4, &count);
    if (s != 0) {
      fail("GET_CHANNEL_NUMBER", s);
      result = QUORPLUGIN::PE_COMMAND_ERROR;
    } else {
      A->m_ChannelCount = count;
    }
    memset(&A->m_DriveMap, 0, sizeof(A->m_DriveMap));
    // The one reply describes every adapter; when adapter 0 cannot give it,
    // the adapter being scanned can.
    s = ai == 0 ? m_API.Command(VORM_GET_DRIVE_MAP_INFO, 0, 0, 0, VORM_DRIVE_MAP_SIZE, &A->m_DriveMap)
                : m_API.Ask(VORM_GET_DRIVE_MAP_INFO, 0, 0, 0, VORM_DRIVE_MAP_SIZE, &A->m_DriveMap);
    // For an adapter other than 0 a failure so far is not final: the buffer is cleared of whatever
    // the first try left and the adapter itself is asked. The result turns to an error if that
    // fails as well.
    if (s != 0 && ai != 0) {
      memset(&A->m_DriveMap, 0, sizeof(A->m_DriveMap));
      s = m_API.Command(VORM_GET_DRIVE_MAP_INFO, ai, 0, 0, VORM_DRIVE_MAP_SIZE, &A->m_DriveMap);
    }
    if (s != 0) {
      fail("GET_DRIVE_MAP_INFO", s);
      result = QUORPLUGIN::PE_COMMAND_ERROR;
    }
    // The capability bits come from the controller type just read and steer nearly every branch
    // below. A refresh does not come here and goes on with the bits stored by the full scan.
    A->m_Capabilities = GetCapabilities(A->m_ExtendedInfo.controllerType());
    A->m_ModelKind = (A->m_Capabilities & 0x40000) ? 2273 : (A->m_Capabilities & 0x80000) ? 2274 : 2272;
    uint8_t pci[VORM_PCI_INFO_SIZE];
    memset(pci, 0, sizeof(pci));
    s = m_API.Optional(VORM_GET_PCI_INFORMATION, ai, 0, 0, sizeof(pci), pci);
    if (s != 0) {
      fail("GET_PCI_INFORMATION", s);
      unread |= kUnreadPci;
    } else {
      // For these three devices of vendor 0x8086 the location is looked up in the system's own PCI
      // list, by vendor and device as four hex digits, for example "25B0". For others it is taken
      // from the reply: bus at byte 0, device at 4, function at 5. The slot comes from byte 15 in
      // both cases.
      const uint16_t vendor = vormlib::U16(pci, 8), device = vormlib::U16(pci, 6);
      if (vendor == 0x8086 && (device == 0x25B0 || device == 0x2652 || device == 0x27C3)) {
        char text[8];
        snprintf(text, sizeof(text), "%04X", device);
        TLXX::CPciSnapshot snapshot = TLXX::CConfigManager::Enumerate();
        TLXX::CConfigManager::GetLocation(snapshot, "8086", text, 1, A->m_PciBus, A->m_PciDevice, A->m_PciFunction);
      } else {
        A->m_PciBus = static_cast<int32_t>(vormlib::U32(pci, 0));
        A->m_PciDevice = pci[4];
        A->m_PciFunction = pci[5];
      }
      A->m_PciSlot = pci[15];
    }
  }
  const uint32_t caps = A->m_Capabilities;
  const bool sata = (caps & CAP_IS_SATA_RAID) != 0;
  const bool brevix = (caps & CAP_BREVIX) != 0;
  if (sata) {
    // Replaces the number the firmware gave. Without bit 0x8000 there are four channels because
    // each stands for one unit of a two-unit bus; ScanPhysicalDrive splits them on the same bit,
    // so the two places must agree.
    A->m_ChannelCount = (caps & 0x8000) ? 2 : 4;
  } else {
    s = m_API.Optional(VORM_GET_PREDICT_FAIL_MAP, ai, 0, 0, VORM_PREDICT_FAIL_MAP_SIZE, A->m_PredictFailMap);
    if (s != 0) {
      fail("GET_PREDICT_FAIL_MAP", s);
      unread |= kUnreadPredictFail;
    }
  }
  // At most 16 channels (the drive and channel keys of the image).
  if (A->m_ChannelCount > 16) A->m_ChannelCount = 16;
  if (brevix)
    unread |= ScanBrevixAdapter(*A);
  else
    A->m_Raw56Enabled = VAL_ENABLED;

  if (caps & 0x4000) {
    uint8_t alarm = 0;
    s = m_API.Optional(VORM_GET_ALARM_STATE, ai, 0, 0, 1, &alarm);
    if (s == 0)
      A->m_SystemAlarm = alarm != 0 ? VAL_ENABLED : VAL_DISABLED;
    else
      unread |= kUnreadAlarm;
  } else if (caps & 0x200000) {
    // Here the alarm state is a configured value and not one asked from the controller, so a
    // failed lookup simply means disabled and sets no unread bit. The first buzzer that belongs to
    // this adapter is given the same state.
    int v = VAL_DISABLED;
    if (GetConfigValue(a, "SystemAlarm", v) != 0) v = VAL_DISABLED;
    A->m_SystemAlarm = v;
    for (CSystemBuzzer& b : m_Buzzers)
      if (b.m_Adapter == a) {
        b.m_AlarmState = v;
        break;
      }
  }
  if (brevix) {
    const uint32_t type = A->m_ExtendedInfo.controllerType();
    const char* reference = nullptr;
    if (type == 1304 || type == 1312)
      reference = "1F43";
    else if (type >= 1328 && type <= 1330)
      reference = "420T";
    else if (type == 4197)
      reference = "516B";
    // Compares four characters byte by byte, so the flag is set for the reference text and for
    // those that sort after it. For type 1304, "1F50" counts because '5' is above '4', while
    // "1E99" does not because 'E' is below 'F'. The flag suppresses the 164/209 query further
    // down.
    if (reference != nullptr && memcmp(A->m_ExtendedInfo.bytes + 4, reference, 4) >= 0) A->m_HasSpecialOem = 1;
  }
  if (caps & 0x400) {
    uint8_t mode = 0;
    if (m_API.Optional(VORM_PATROL_READ_OPERATION, ai, 0, 0, 1, &mode) == 0) {
      // Mode 1 gives 2173, 0xFF gives 2206 and other values 2174. The delay is then asked
      // separately and counts in steps of four: 42 is stored as 168, while 0xFF is stored as 0.
      A->m_PatrolReadMode = mode == 1 ? 2173 : mode == 0xFF ? 2206 : 2174;
      uint8_t delay = 0;
      if (m_API.Optional(VORM_PATROL_READ_OPERATION, ai, 2, 0, 1, &delay) == 0)
        A->m_PatrolReadDelay = delay == 0xFF ? 0 : delay * 4;
      else
        unread |= kUnreadPatrolDelay;
    } else {
      unread |= kUnreadPatrol;
    }
  }
  vormlib::ControllerActivityInfo activity;
  memset(&activity, 0, sizeof(activity));
  if (m_API.Optional(VORM_GET_CONTROLLER_ACTIVITY_INFO, ai, 0, 0, VORM_ACTIVITY_INFO_SIZE, &activity) == 0)
    ComputeAdapterActivity(a, activity, A->m_ActivityList, A->m_CCState, A->m_PatrolReadStarted != 0, A->m_Activity);
  else
    unread |= kUnreadActivity;
  uint8_t fast = 0;
  if (m_API.Optional(VORM_GETSET_FAST_INIT, ai, 0, 0, 1, &fast) == 0)
    A->m_FastInit = fast != 0 ? 2183 : 2185;
  else
    unread |= kUnreadFastInit;
  if (brevix) {
    uint8_t id = 255;
    if (m_API.Optional(VORM_GETSET_INITIATOR_ID, ai, 0, 0, 1, &id) == 0) {
      A->m_InitiatorId = id;
    } else {
      A->m_InitiatorId = 255;
      unread |= kUnreadInitiator;
    }
  }
  ScanDrivers(*A);
  if (sata) {
    ReconnectSpy();
    // A refusal leaves the field (the server's answer); no answer at all
    // marks the value lost.
    unsigned exchanges = SpyFailures();
    // The spy call is the argument and has finished when the body runs, so a change of the counter
    // belongs to this value. Setting exchanges anew each time keeps one lost answer from being
    // charged to the next value as well.
    auto ask = [&](int v, unsigned bit) {
      if (v < 0) unread |= bit;
      if (v < 0 && SpyFailures() != exchanges) spyLost |= bit;
      exchanges = SpyFailures();
      return v;
    };
    int v = ask(spy__get_AutoRebuild(0), kUnreadAutoRebuild);
    // In these spy answers 0 is the enabled case, the reverse of the usual flag. A negative answer
    // leaves the field as it is.
    if (v >= 0) A->m_AutoRebuild = v == 0 ? VAL_ENABLED : VAL_DISABLED;
    v = ask(spy__get_NewDeviceConfiguration(0), kUnreadNewDevice);
    if (v >= 0) A->m_NewDeviceConfiguration = v == 0 ? 2086 : 2087;
    v = ask(spy__get_CCState(0), kUnreadCCState);
    if (v >= 0) A->m_CCState = v == 0 ? 2139 : 2137;
    v = ask(spy__get_BiosState(0), kUnreadBios);
    if (v >= 0) A->m_BiosState = v == 0 ? VAL_ENABLED : VAL_DISABLED;
    v = ask(spy__get_StopOnError(0), kUnreadStopOnError);
    if (v >= 0) A->m_StopOnError = v == 0 ? VAL_ENABLED : VAL_DISABLED;
  }
  if (brevix) {
    VormRawBuffer r208(200, 208, 128);
    if (m_API.OptionalRaw(ai, r208.cmd) == 0)
      A->m_AutoRebuild = (r208.data[4] & 0x20) ? VAL_ENABLED : VAL_DISABLED;
    else
      unread |= kUnreadAutoRebuild;
    VormRawBuffer r64(164, 64, 1);
    if (m_API.OptionalRaw(ai, r64.cmd) == 0)
      A->m_CCState = r64.data[0] != 0 ? 2137 : 2139;
    else
      unread |= kUnreadCCState;
    VormRawBuffer r50(50, 0, 2);
    if (m_API.OptionalRaw(ai, r50.cmd) == 0) {
      A->m_Raw50A = r50.data[0];
      A->m_Raw50B = r50.data[1];
    } else {
      unread |= kUnreadRaw50;
    }
    if (A->m_HasSpecialOem == 0) {
      VormRawBuffer r209(164, 209, 1);
      if (m_API.OptionalRaw(ai, r209.cmd) == 0)
        A->m_Raw164x209 = r209.data[0];
      else
        unread |= kUnreadRaw209;
    }
    VormRawBuffer r65(164, 65, 1);
    if (m_API.OptionalRaw(ai, r65.cmd) == 0)
      A->m_Raw164x65 = r65.data[0] == 1 ? VAL_ENABLED : VAL_DISABLED;
    else
      unread |= kUnreadRaw65;
  }
  // A rescan after a good read keeps what an optional read that failed now
  // gave before, for the record and for the channel and drive scans below.
  if (last != nullptr && last != A) {
    KeepUnread(*A, *last, unread);
    // A value that got no answer now but was known before has just been restored from last, so it
    // does not count as lost. The bit stays only if the value was already lost in the earlier
    // record.
    spyLost &= last->m_SpyLost;
  }
  A->m_SpyLost = spyLost;
  // Channel properties.
  std::unique_ptr<vormlib::ChanPropNew> props;
  // props stays null when the properties are not offered or not read; ScanChannel then leaves
  // channel state and termination alone.
  if (caps & CAP_MPT) {
    props.reset(new (std::nothrow) vormlib::ChanPropNew);
    if (props) {
      memset(props.get(), 0, sizeof(*props));
      if (m_API.Optional(VORM_MPT_CHANNEL_PROPERTIES, ai, 0, 0, VORM_CHANPROP_SIZE, props.get()) != 0) props.reset();
    }
  } else if (brevix) {
    VormRawBuffer r113(113, 0, 8);
    if (m_API.OptionalRaw(ai, r113.cmd) == 0) {
      props.reset(new (std::nothrow) vormlib::ChanPropNew);
      if (props) {
        memset(props.get(), 0, sizeof(*props));
        // Seven bytes are taken: two masks with a bit per bus and five bytes for buses 0 to 4. The
        // rest stays zero, so a higher bus gets channel state 2132.
        memcpy(props->bytes, r113.data.data(), 7);
      }
    }
  }
  // Has to live until the logical drives are done, because ScanLogicalDrive asks it whether an
  // absent member was left out or is really missing.
  DriveScanNotes notes;
  const DriveNotesScope notesScope(&notes);
  // The list may already hold drives of other adapters. This marks where the records of this scan
  // begin, so that KeepUnreadDrives compares with these alone.
  const size_t firstDrive = drives.size();
  for (uint32_t c = 0; c < A->m_ChannelCount; ++c)
    ScanChannel(a, c, A->m_ExtendedInfo, A->m_Config, props.get(), channels, drives, A->m_CCState, A->m_Activity != 0,
                saved, A->m_NVRAMLogPosition, bScan);
  props.reset();
  if (bScan && lastDrives != nullptr) KeepUnreadDrives(a, drives, firstDrive, *lastDrives, notes.leftOut);
  uint8_t leftOut = 0;
  std::vector<std::pair<unsigned, unsigned>> drivesOut;
  // Runs after KeepUnreadDrives, which may have put back the old record of a drive that was left
  // out. The flag and the list therefore name just those drives that have no record at all.
  for (const auto& key : notes.leftOut) {
    size_t pos = 0;
    if (FindPhysicalDriveListIndex(a, key.first, key.second, 0, drives, pos) != 0) {
      leftOut |= kLeftOutDrives;
      drivesOut.push_back(key);
    }
  }
  // The logical drives come after the physical ones because ScanLogicalDrive looks up its members
  // in the drive list and adds a placeholder for a missing one.
  const unsigned lds = ConfigLogicalDrives(A->m_Config);
  for (unsigned n = 0; n < lds; ++n)
    if (ScanLogicalDrive(a, n, A->m_Config, A->m_ArrayInfo, A->m_DriveMap, logicalDrives, drives, sata, A->m_CCState,
                         bScan) == QUORPLUGIN::PE_COMMAND_ERROR)
      leftOut |= kLeftOutLogicalDrives;
  // Read-ahead defaults to enabled and write cache to disabled. The default is assigned again
  // after a failed lookup, so the result does not depend on what that call left in v.
  // ReapplyDriveSettings later sends these two values to the drives.
  int v = VAL_ENABLED;
  if (GetConfigValue(a, "ReadAhead", v) != 0) v = VAL_ENABLED;
  A->m_ReadAhead = v;
  v = VAL_DISABLED;
  if (GetConfigValue(a, "WriteCache", v) != 0) v = VAL_DISABLED;
  A->m_WriteCache = v;
  const bool lost = VormLibInterface::VendorFailures() != failures || !notes.leftOut.empty() || notes.unread;
  if (result == 0 && lost) {
    // A query that got no answer costs what it gives, unless the controller
    // has stopped answering: then its own first read fails too.
    vormlib::ExtendedAdapterInfo again;
    // The reply goes into a scratch record, since the status alone matters here and the good
    // values in A must not be touched.
    s = m_API.Command(VORM_GET_EXTENDED_ADAPTER_INFO, ai, 0, 0, VORM_EXTENDED_INFO_SIZE, &again);
    if (s != 0) {
      fail("GET_EXTENDED_ADAPTER_INFO", s);
      result = QUORPLUGIN::PE_COMMAND_ERROR;
    }
  }
  if (result != 0) {
    // Defaults and zeros stand where the adapter's own reads failed: no
    // answer is given from them (a record being built) and the caller does
    // not take them.
    STRACE(16, "ScanAdapter: adapter %d not read completely", ai);
    if (bScan) {
      A->m_Incomplete = true;
      A->m_Late = VormLibInterface::GaveUpOn(ai);
    }
  } else if (bScan && lost) {
    // What was read is shown; what was left out or unread is asked again
    // at the next poll.
    STRACE(16, "ScanAdapter: adapter %d read in part", ai);
    // The result stays 0 for a partial read, so the caller can use the record. These fields tell
    // it what to ask for again.
    A->m_Partial = true;
    A->m_LeftOut = leftOut;
    A->m_LeftOutDrives = drivesOut;
  }
  // The list takes over ownership here; the record is later freed by ScanSystem or
  // EraseAdapterListElement.
  if (bScan) adapters.push_back(made.release());
  STRACE(2, "LEAVE ScanAdapter -> %d", result);
  return result;
}

// Reads cluster, battery, memory and firmware values of a Brevix adapter into A. The return value
// is a set of unread bits: a value marked there may hold a default, and the caller has KeepUnread
// replace it when an earlier record exists.
unsigned IQUORAPI_IMPL::ScanBrevixAdapter(AdapterInfo& A) {
  const int ai = static_cast<int>(A.m_Index);
  unsigned unread = 0;
  uint32_t cluster = 0;
  const int c = m_API.Optional(VORM_CLUSTER_STATE, ai, 0, 0, 4, &cluster);
  // The drive flags are asked for just when the cluster state is 1. A failed state query stores 0
  // but also sets the unread bit, so a known state can be put back.
  if (c == 0 && cluster == 1) {
    A.m_ClusterActive = 1;
    if (m_API.Optional(VORM_CLUSTER_DRIVE_FLAGS, ai, 0, 0, 40, A.m_LogicalDriveFlags) != 0) unread |= kUnreadCluster;
  } else {
    A.m_ClusterActive = 0;
    if (c != 0) unread |= kUnreadCluster;
  }
  // A controller without a battery unit refuses the battery reads: that is
  // its answer (no battery), not a read that went missing.
  uint8_t battery[8];
  memset(battery, 0, sizeof(battery));
  int s = m_API.Optional(VORM_GET_BATTERY_INFO, ai, 0, 0, sizeof(battery), battery);
  if (s != 0) {
    STRACE(16, "ScanAdapter: GET_BATTERY_INFO failed, error code = %d", s);
    A.m_BatteryState = 2003;
    unread |= kUnreadBattery;
  } else {
    // The bits are tested in order and the first match wins: 0x0A has both 0x08 and 0x02 set and
    // gives 2004. With 0x40 and none of the earlier bits the state is deliberately left as it was;
    // with no known bit it becomes 2058.
    const uint32_t b = vormlib::U32(battery, 0);
    if (b & 0x01)
      A.m_BatteryState = 2003;
    else if (b & 0x08)
      A.m_BatteryState = 2004;
    else if (b & 0x02)
      A.m_BatteryState = 2066;
    else if (b & 0x04)
      A.m_BatteryState = 2065;
    else if (b & 0x40) {
    } else
      A.m_BatteryState = 2058;
  }
  // In states 2003 and 2004 the detail queries are skipped. A refused battery read also sets 2003
  // above, so a controller without a battery unit is not asked four times.
  if (A.m_BatteryState != 2003 && A.m_BatteryState != 2004) {
    VormRawBuffer type(200, 112, 12, 16);
    s = m_API.OptionalRaw(ai, type.cmd);
    if (s != 0) {
      STRACE(16, "ScanAdapter: Get Brevix BBU Type failed, error code = %d", s);
      unread |= kUnreadBattery;
    } else {
      const uint8_t t = type.data[8];
      A.m_BatteryType = t == 1 ? 2243 : t == 2 ? 2244 : t == 3 ? 2245 : t == 0xFE ? 2246 : 2242;
      // These bits override the state found above. Bit 0x40 is tested first, so it wins if both
      // are set; with neither, the earlier state stands.
      if (type.data[10] & 0x40)
        A.m_BatteryState = 2067;
      else if (type.data[10] & 0x20)
        A.m_BatteryState = 2063;
      A.m_BatteryValue1 = type.data[7];
      VormRawBuffer design(200, 112, 44, 19);
      s = m_API.OptionalRaw(ai, design.cmd);
      if (s != 0) {
        STRACE(16, "ScanAdapter: Get Brevix BBU Design failed, error code = %d", s);
        // Zeroing the buffer after a failure makes cycles 0 below, so no name, date or capacity is
        // taken from a reply that did not arrive.
        std::fill(design.data.begin(), design.data.end(), 0);
        unread |= kUnreadBattery;
      }
      // The first word also serves as the sign that the reply holds data: when it is zero, or the
      // capability is absent, the four fields stay unchanged. The reply has the date at 6, the
      // capacity at 8 and the name in the last 34 of its 44 bytes.
      const uint16_t cycles = (A.m_Capabilities & 0x20000) ? vormlib::U16(design.data.data(), 0) : 0;
      if (cycles != 0) {
        A.m_BatteryName = VormField(design.data.data() + 10, 34);
        A.m_BatteryCapacity = vormlib::U16(design.data.data(), 8);
        A.m_BatteryDate = BatteryDate(vormlib::U16(design.data.data(), 6));
        A.m_BatteryCycles = cycles;
      }
      if (A.m_BatteryState == 2067) {
        VormRawBuffer status(200, 112, 28, 17);
        if (m_API.OptionalRaw(ai, status.cmd) == 0) {
          // The word is signed. 0xFFF0 must read as -16, which is below -10 and turns state 2067
          // into 2063; taken as unsigned it would be 65520 and pass the test.
          const int16_t t16 = static_cast<int16_t>(vormlib::U16(status.data.data(), 20));
          if (t16 < -10) A.m_BatteryState = 2063;
        } else {
          unread |= kUnreadBattery;
        }
      }
    }
  }
  VormRawBuffer info(200, 1, 1024);
  if (m_API.OptionalRaw(ai, info.cmd) == 0) {
    // Widened before the multiplication and scaled by 1024: a reply of 256 is stored as 262144.
    A.m_MemorySize = static_cast<uint64_t>(vormlib::U16(info.data.data(), 418)) * 1024;
    A.m_MemoryKind = (info.data[148] & 1) ? 2187 : 2188;
    if ((A.m_Capabilities & 0x100000) && info.data[96] != 0) A.m_FirmwareText = VormField(info.data.data() + 96, 64);
  } else {
    unread |= kUnreadMemory;
  }
  VormRawBuffer r56(56, 0, 1);
  if (m_API.OptionalRaw(ai, r56.cmd) == 0) {
    // Zero means enabled here. The second query is then made and its first word divided by 60 with
    // the rest dropped, so 150 gives 2. When the first answer is not zero the minutes are left
    // alone.
    A.m_Raw56Enabled = r56.data[0] == 0 ? VAL_ENABLED : VAL_DISABLED;
    if (r56.data[0] == 0) {
      VormRawBuffer r562(56, 2, 3);
      if (m_API.OptionalRaw(ai, r562.cmd) == 0)
        A.m_Raw56Minutes = vormlib::U16(r562.data.data(), 0) / 60;
      else
        unread |= kUnreadRaw56;
    }
  } else {
    unread |= kUnreadRaw56;
  }
  return unread;
}

// Copies from last the groups named in unread. A group goes over whole, so its fields stem from
// one reading and do not mix old and new. A new optional value needs its own bit, set where it is
// read, and a line here.
void IQUORAPI_IMPL::KeepUnread(AdapterInfo& A, const AdapterInfo& last, unsigned unread) {
  if (unread & kUnreadPci) {
    A.m_PciBus = last.m_PciBus;
    A.m_PciDevice = last.m_PciDevice;
    A.m_PciFunction = last.m_PciFunction;
    A.m_PciSlot = last.m_PciSlot;
  }
  if (unread & kUnreadPredictFail) memcpy(A.m_PredictFailMap, last.m_PredictFailMap, sizeof(A.m_PredictFailMap));
  if (unread & kUnreadCluster) {
    A.m_ClusterActive = last.m_ClusterActive;
    memcpy(A.m_LogicalDriveFlags, last.m_LogicalDriveFlags, sizeof(A.m_LogicalDriveFlags));
  }
  // Any of the four battery queries can set this bit, so parts that were read successfully are put
  // back as well. State, type and details thus still fit together.
  if (unread & kUnreadBattery) {
    A.m_BatteryState = last.m_BatteryState;
    A.m_BatteryType = last.m_BatteryType;
    A.m_BatteryValue1 = last.m_BatteryValue1;
    A.m_BatteryName = last.m_BatteryName;
    A.m_BatteryCapacity = last.m_BatteryCapacity;
    A.m_BatteryDate = last.m_BatteryDate;
    A.m_BatteryCycles = last.m_BatteryCycles;
  }
  if (unread & kUnreadMemory) {
    A.m_MemorySize = last.m_MemorySize;
    A.m_MemoryKind = last.m_MemoryKind;
    A.m_FirmwareText = last.m_FirmwareText;
  }
  if (unread & kUnreadRaw56) {
    A.m_Raw56Enabled = last.m_Raw56Enabled;
    A.m_Raw56Minutes = last.m_Raw56Minutes;
  }
  if (unread & kUnreadAlarm) A.m_SystemAlarm = last.m_SystemAlarm;
  if (unread & kUnreadPatrol) A.m_PatrolReadMode = last.m_PatrolReadMode;
  // The delay is not even asked for when the mode query fails, so either bit restores it.
  if (unread & (kUnreadPatrol | kUnreadPatrolDelay)) A.m_PatrolReadDelay = last.m_PatrolReadDelay;
  if (unread & kUnreadActivity) {
    A.m_ActivityList = last.m_ActivityList;
    A.m_Activity = last.m_Activity;
  }
  if (unread & kUnreadFastInit) A.m_FastInit = last.m_FastInit;
  if (unread & kUnreadInitiator) A.m_InitiatorId = last.m_InitiatorId;
  if (unread & kUnreadAutoRebuild) A.m_AutoRebuild = last.m_AutoRebuild;
  if (unread & kUnreadNewDevice) A.m_NewDeviceConfiguration = last.m_NewDeviceConfiguration;
  if (unread & kUnreadCCState) A.m_CCState = last.m_CCState;
  if (unread & kUnreadBios) A.m_BiosState = last.m_BiosState;
  if (unread & kUnreadStopOnError) A.m_StopOnError = last.m_StopOnError;
  if (unread & kUnreadRaw50) {
    A.m_Raw50A = last.m_Raw50A;
    A.m_Raw50B = last.m_Raw50B;
  }
  if (unread & kUnreadRaw209) A.m_Raw164x209 = last.m_Raw164x209;
  if (unread & kUnreadRaw65) A.m_Raw164x65 = last.m_Raw164x65;
}

// Merges an earlier drive list into the records just scanned, which start at first. A drive found
// in both gets its unread values from the old record; one that was left out is appended as it was.
// last must be a different vector from drives, because appending could move the elements the loop
// is walking over.
void IQUORAPI_IMPL::KeepUnreadDrives(unsigned a, std::vector<PhysicalDriveInfo>& drives, size_t first,
                                     const std::vector<PhysicalDriveInfo>& last,
                                     const std::vector<std::pair<unsigned, unsigned>>& leftOut) {
  // The size is fixed before the loop so that old records appended below are not searched as if
  // they had been scanned now.
  const size_t scanned = drives.size();
  for (const PhysicalDriveInfo& old : last) {
    if (old.m_Adapter != a) continue;
    size_t pos = 0;
    bool found = false;
    for (size_t i = first; i < scanned && !found; ++i)
      if (drives[i].m_Channel == old.m_Channel && drives[i].m_Target == old.m_Target && drives[i].m_Lun == old.m_Lun) {
        pos = i;
        found = true;
      }
    if (!found) {
      // A drive known before whose query got no answer now stays as it was.
      if (std::find(leftOut.begin(), leftOut.end(), std::make_pair(old.m_Channel, old.m_Target)) != leftOut.end())
        drives.push_back(old);
      // A drive that was neither found nor left out is gone: its old record is dropped here.
      continue;
    }
    PhysicalDriveInfo& P = drives[pos];
    const uint32_t unread = P.m_Unread;
    if (unread == 0) continue;
    if (unread & kDriveUnreadRotation) P.m_RotationalSpeed = old.m_RotationalSpeed;
    if (unread & kDriveUnreadSerial) P.m_SerialNumber = old.m_SerialNumber;
    if (unread & kDriveUnreadRawSize) P.m_RawSize = old.m_RawSize;
    if (unread & kDriveUnreadState) P.m_State = old.m_State;
    if (unread & kDriveUnreadKind) P.m_DeviceKind = old.m_DeviceKind;
    if (unread & kDriveUnreadEnclosure) {
      // The enclosure data is held through a pointer, so it is duplicated and the two records do
      // not share it. If memory runs out the pointer stays null and the drive has no enclosure
      // data.
      delete P.m_Enclosure;
      P.m_Enclosure = nullptr;
      if (old.m_Enclosure != nullptr) {
        P.m_Enclosure = new (std::nothrow) vormlib::BrevixSafteChannelInfo;
        if (P.m_Enclosure != nullptr) *P.m_Enclosure = *old.m_Enclosure;
      }
    }
    // Still not available only where it never was.
    P.m_Unread = unread & old.m_Unread;
  }
}

// Picks the kernel module names by capability and looks up their versions. The three slots are
// handled in order, so the version of the first is known when a later module without a version of
// its own takes it over. An unused slot gets an empty name and no lookup.
void IQUORAPI_IMPL::ScanDrivers(AdapterInfo& A) {
  const char* names[3] = {"", "", ""};
  if (A.m_Capabilities & CAP_BREVIX) {
    names[0] = "brevix_mbox";
    names[1] = "brevix_mm";
  } else if ((A.m_Capabilities & CAP_MPT) && gOS == 0) {
    names[0] = "mptbase";
    names[1] = "mptscsi";
    names[2] = "mptctl";
  } else if (A.m_Capabilities & CAP_MPT) {
    names[0] = "mptscsi";
  } else {
    names[0] = "vormide";
  }
  std::string* name[3] = {&A.m_DriverName, &A.m_Driver2Name, &A.m_Driver3Name};
  std::string* version[3] = {&A.m_DriverVersion, &A.m_Driver2Version, &A.m_Driver3Version};
  for (int i = 0; i < 3; ++i) {
    *name[i] = names[i];
    if (names[i][0] == '\0') continue;
    TLXX::GetModuleVersion(names[i], *version[i]);
    if (i > 0 && version[i]->empty()) *version[i] = *version[0];
  }
}

// Fills or refreshes one channel record, then walks its targets. A failed speed read gives an
// error result, but the record is still completed with a default and the drives are still scanned.
// On a refresh a channel without a record returns at once, and its drives are not refreshed.
int IQUORAPI_IMPL::ScanChannel(unsigned a, unsigned c, const vormlib::ExtendedAdapterInfo& ext,
                               const vormlib::BrevixArrayNew& config, const vormlib::ChanPropNew* props,
                               std::vector<ChannelInfo>& channels, std::vector<PhysicalDriveInfo>& drives, int ccState,
                               bool activity, std::vector<CSaveDsk>& saved, int nvramPosition, bool bScan) {
  STRACE(2, "ENTER ScanChannel (%d, %d), bScan = %s", static_cast<int>(a), static_cast<int>(c), VormFlag(bScan));
  const uint32_t caps = GetCapabilities(ext.controllerType());
  ChannelInfo fresh;
  ChannelInfo* ch = &fresh;
  if (bScan) {
    fresh.m_Adapter = a;
    fresh.m_Channel = c;
    // With bit 0x10 two channels share a bus, so channels 4 and 5 both get bus 2. The queries
    // below use the bus, while the record is found by its channel.
    fresh.m_Bus = (caps & 0x10) ? c / 2 : c;
  } else {
    size_t pos = 0;
    if (FindChannelListIndex(a, c, channels, pos) != 0) {
      STRACE(2, "LEAVE ScanChannel -> %d", QUORPLUGIN::PE_INVALID_CHANNEL_ID);
      return QUORPLUGIN::PE_INVALID_CHANNEL_ID;
    }
    ch = &channels[pos];
  }
  int result = 0;
  const int ai = static_cast<int>(a);
  ch->m_BusType = 2151;
  if (caps & CAP_IS_SATA_RAID) {
    ch->m_BusType = 2149;
    uint32_t speed = 0;
    int s = Optional(m_API.Optional(VORM_GET_MAX_ADAPTER_SPEED, ai, 0, 0, 4, &speed));
    if (s != 0) {
      STRACE(16, "ScanChannel: GET_MAX_ADAPTER_SPEED failed, error code = %d", s);
      result = QUORPLUGIN::PE_COMMAND_ERROR;
      speed = 0;
    }
    static const uint32_t kSpeeds[] = {5, 11, 16, 24, 33, 45, 66, 100, 133, 150};
    // A listed speed is stored as it is. Another value, or the 0 left by a failed read, falls back
    // to 150 or 5 depending on one byte of the extended information.
    if (std::find(std::begin(kSpeeds), std::end(kSpeeds), speed) != std::end(kSpeeds))
      ch->m_Speed = static_cast<int>(speed);
    else
      ch->m_Speed = ext.byte74() == 5 || ext.byte74() == 6 ? 150 : 5;
  } else {
    // The masks have one bit per bus in a single byte, so a bus from 8 up gets an empty mask and
    // tests as not set.
    const uint8_t m = static_cast<uint8_t>(ch->m_Bus < 8 ? 1u << ch->m_Bus : 0);
    if (props != nullptr) {
      ch->m_ChannelState = ch->m_Bus < 17 && props->bytes[2 + ch->m_Bus] != 0 ? 2131 : 2132;
      // Both bits give 2130, B alone 2129 and neither 2128. With A alone no branch applies and the
      // termination keeps its earlier value.
      const bool A = (props->bytes[0] & m) != 0, B = (props->bytes[1] & m) != 0;
      if (A && B)
        ch->m_Termination = 2130;
      else if (B)
        ch->m_Termination = 2129;
      else if (!A)
        ch->m_Termination = 2128;
    }
    uint8_t rate = 0;
    int s = Optional(m_API.Optional(VORM_GET_SCSI_RATE, ai, static_cast<int>(ch->m_Bus), 0, 1, &rate));
    if (s != 0) {
      STRACE(16, "ScanChannel: GET_SCSI_RATE failed, error code = %d", s);
      result = QUORPLUGIN::PE_COMMAND_ERROR;
      rate = 0;
    }
    // Rate codes 0 to 3 mean 20, 40, 80 and 160, and higher ones 320. A failed read uses code 0
    // and so shows 20.
    ch->m_Speed = rate == 0 ? 20 : rate == 1 ? 40 : rate == 2 ? 80 : rate == 3 ? 160 : 320;
    uint8_t type[2] = {0, 0};
    if (Optional(m_API.Optional(VORM_GET_CHANNEL_TYPE, ai, static_cast<int>(ch->m_Bus), 0, 2, type)) == 0)
      ch->m_ChannelType = (type[0] & m) != 0 ? 2157 : 2158;
  }
  // ScanPhysicalDrive may change channel and next to the device a Brevix reply names. Asked for
  // target 3 and told 6, the walk goes on at 6 and spares 4 and 5; told 1, it goes on at 4. A
  // reply that names another channel ends the walk, since nothing more is expected on this one.
  for (unsigned target = 0; target <= 15;) {
    unsigned channel = c, next = target;
    ScanPhysicalDrive(a, channel, next, 0, caps, ccState, config, drives, saved, bScan, false, activity, nvramPosition);
    if (channel != c) break;
    // The walk always moves on, whatever target a reply names.
    target = next > target ? next : target + 1;
  }
  if (bScan) channels.push_back(fresh);
  STRACE(2, "LEAVE ScanChannel -> %d", result);
  return result;
}

// On a full scan it finds out whether a drive is there, builds its record and appends it; on a
// refresh it updates speed, activity and state of a record already in the list. channel and target
// are changed for the caller when a Brevix reply names another device. A drive that could not be
// read is entered in the notes, apart from the result.
int IQUORAPI_IMPL::ScanPhysicalDrive(unsigned a, unsigned& channel, unsigned& target, unsigned l, uint32_t caps,
                                     int ccState, const vormlib::BrevixArrayNew& config,
                                     std::vector<PhysicalDriveInfo>& drives, std::vector<CSaveDsk>& saved, bool bScan,
                                     bool wait, bool activity, int nvramPosition) {
  STRACE(2, "ENTER ScanPhysicalDrive (%d, %d, %d, %d), bScan = %s", static_cast<int>(a), static_cast<int>(channel),
         static_cast<int>(target), static_cast<int>(l), VormFlag(bScan));
  (void)nvramPosition;
  const int ai = static_cast<int>(a);
  const bool sata = (caps & CAP_IS_SATA_RAID) != 0;
  const bool brevix = (caps & CAP_BREVIX) != 0;
  const bool paired = sata && (caps & 0x8000) == 0;
  unsigned bus = channel, unit = target;
  // Each bus has two units here and each channel holds one drive, so channel 3 becomes bus 1, unit
  // 1 and targets other than 0 do not exist. The record is found by channel and target, while the
  // queries made here send bus and unit.
  if (paired) {
    if (target != 0) {
      STRACE(16, "ScanPhysicalDrive: GET_DRIVE_TYPE failed, error code = PE_INVALID_PHYSICALDRIVE_ID");
      return QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID;
    }
    bus = channel / 2;
    unit = channel % 2;
  }
  PhysicalDriveInfo fresh;
  PhysicalDriveInfo* P = &fresh;
  if (!bScan) {
    size_t pos = 0;
    if (FindPhysicalDriveListIndex(a, channel, target, l, drives, pos) != 0)
      return QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID;
    P = &drives[pos];
    // Placeholders of missing drives and devices other than type 0 have nothing that a refresh
    // reads, so they count as done.
    if (P->m_State == 2053 || P->m_DeviceType != 0) return 0;
  }
  // Records a drive that should be there but is not: address and state 2053, other fields at their
  // defaults. It returns 0 because the list now tells the whole story of this target.
  auto placeholder = [&]() {
    PhysicalDriveInfo p;
    p.m_Adapter = a;
    p.m_Channel = channel;
    p.m_Bus = bus;
    p.m_Target = target;
    p.m_Unit = unit;
    p.m_Lun = l;
    p.m_State = 2053;
    drives.push_back(p);
    STRACE(2, "LEAVE ScanPhysicalDrive PROP_VAL_FAILED_MISSING -> PE_SUCCESS");
    return 0;
  };
  // A full scan asks each query as one of this drive only: one that gets no
  // answer leaves the drive out (a record that needs it) or its value
  // unread, and never counts against the adapter. A refresh counts them, so
  // that the poll keeps what it knew.
  auto ask = [&](int code, unsigned p1, unsigned p2, int length, void* data) {
    return bScan ? m_API.Ask(code, ai, static_cast<int>(p1), static_cast<int>(p2), length, data)
                 : m_API.Command(code, ai, static_cast<int>(p1), static_cast<int>(p2), length, data);
  };
  auto askRaw = [&](VormRawCommand& raw) { return bScan ? m_API.AskRaw(ai, raw) : m_API.Raw(ai, raw); };
  // Left out now, asked again at the next poll; a drive known before keeps
  // its record meanwhile.
  auto leftOut = [&](int result) {
    if (bScan && t_DriveNotes != nullptr) t_DriveNotes->leftOut.emplace_back(channel, target);
    return result;
  };
  auto unread = [&](uint32_t bit) {
    P->m_Unread |= bit;
    if (t_DriveNotes != nullptr) t_DriveNotes->unread = true;
  };
  if (bScan && brevix) {
    uint8_t reply[512];
    int s = 0;
    // Without wait there is a single query. With wait up to 20 more follow, half a second apart,
    // about ten seconds of pauses in all. It ends early once the reply names the device asked for
    // and either the unit tests ready or a repeated query confirms it.
    for (int round = 0; round <= (wait ? 20 : 0); ++round) {
      if (round > 0) {
        if (reply[1] == channel && reply[2] == target && s == 0 &&
            TestUnitReady(ai, static_cast<int>(bus), static_cast<int>(unit), 0) == 0)
          break;
        VormSleep(500);
      }
      VormRawCommand raw;
      memset(&raw, 0, sizeof(raw));
      memset(reply, 0, sizeof(reply));
      raw.command = 200;
      raw.subCommand = 5;
      raw.params[0] = bus;
      raw.params[1] = unit;
      raw.dataLength = sizeof(reply);
      raw.direction = 1;
      raw.data = reply;
      s = askRaw(raw);
      if (s == 0 && reply[1] == channel && reply[2] == target && round > 0) break;
    }
    if (s != 0) {
      STRACE(2, "LEAVE ScanPhysicalDrive VRIOIOCTL_GETPHYSDEVINFOVALID failed or drive not available -> PE_ERROR");
      return Unanswered(s) ? leftOut(QUORPLUGIN::PE_ERROR) : QUORPLUGIN::PE_ERROR;
    }
    // The reply describes another device than the one asked for. No record is made; its address is
    // passed back so that ScanChannel can continue there.
    if (reply[1] != channel || reply[2] != target) {
      channel = reply[1];
      target = reply[2];
      STRACE(2, "LEAVE ScanPhysicalDrive VRIOIOCTL_GETPHYSDEVINFOVALID failed or drive not available -> PE_ERROR");
      return QUORPLUGIN::PE_ERROR;
    }
    // A device that replies this way is not scanned as a drive. It gets a placeholder if the
    // configuration lists it as a member of a logical drive, or if it is among the saved drives;
    // otherwise it is ignored.
    if (reply[6] == 8 && (reply[4] & 0x03) == 0x01) {
      const unsigned lds = ConfigLogicalDrives(config);
      for (unsigned n = 0; n < lds; ++n)
        for (unsigned sp = 0; sp < ConfigSpans(config, n); ++sp)
          for (unsigned m = 0; m < ConfigMembers(config, n); ++m) {
            unsigned c = 0, t = 0;
            ConfigMember(config, n, sp, m, c, t);
            if (c == channel && t == target) return placeholder();
          }
      for (const CSaveDsk& d : saved)
        if (d.m_Channel == static_cast<int32_t>(bus) && d.m_Target == static_cast<int32_t>(unit) &&
            d.m_Lun == static_cast<int32_t>(l))
          return placeholder();
      STRACE(2, "LEAVE ScanPhysicalDrive VRIOIOCTL_GETPHYSDEVINFOVALID failed or drive not available -> PE_ERROR");
      return QUORPLUGIN::PE_ERROR;
    }
  }
  int result = 0;
  if (bScan) {
    // Starts as a value the type check below rejects, so a reply that does not fill it is not
    // mistaken for type 0.
    uint8_t type = 0xFF;
    int s = ask(VORM_GET_DRIVE_TYPE, bus, unit, 1, &type);
    if (s != 0) {
      STRACE(16, "ScanPhysicalDrive: GET_DRIVE_TYPE failed, error code = %d", s);
      // No device there is the normal answer of an empty target.
      return s != VORM_STATUS_NO_DEVICE ? leftOut(QUORPLUGIN::PE_COMMAND_ERROR) : QUORPLUGIN::PE_COMMAND_ERROR;
    }
    STRACE(4, "ScanPhysicalDrive: Device found for adapter=%d, channel=%d, target=%d", ai, static_cast<int>(channel),
           static_cast<int>(target));
    // The drive has answered, so it is taken off the saved list and can no longer become a
    // placeholder. The loop must stop after erase, which invalidates the iterator.
    for (auto it = saved.begin(); it != saved.end(); ++it)
      if (it->m_Channel == static_cast<int32_t>(bus) && it->m_Target == static_cast<int32_t>(unit) &&
          it->m_Lun == static_cast<int32_t>(l)) {
        saved.erase(it);
        break;
      }
    P->m_Adapter = a;
    P->m_Channel = channel;
    P->m_Bus = bus;
    P->m_Target = target;
    P->m_Unit = unit;
    P->m_Lun = l;
    // Types 0, 1 and 3 are filled in below. Type 5 passes as well but is recorded with its address
    // and type alone.
    if (type != 0 && type != 1 && type != 3 && type != 5) {
      STRACE(16, "ScanPhysicalDrive: invalid device type -> PE_COMMAND_ERROR");
      return QUORPLUGIN::PE_COMMAND_ERROR;
    }
    P->m_DeviceType = type;
    if (type == 0) {
      if (sata) {
        P->m_Interface = 2301;
        P->m_RotationalSpeed = 7200;
      } else {
        P->m_Interface = 2302;
        if (brevix) {
          unsigned long long rpm = 0;
          if (HDDRotationalSpeed(ai, static_cast<int>(channel), static_cast<int>(target), static_cast<int>(l), rpm) ==
              0)
            P->m_RotationalSpeed = rpm;
          else
            unread(kDriveUnreadRotation);
        }
      }
      vormlib::PhysicalDriveInfoRecord info;
      memset(&info, 0, sizeof(info));
      s = ask(VORM_PHY_DRIVE_INFO, bus, unit, sizeof(info), &info);
      if (s != 0) {
        STRACE(16, "ScanPhysicalDrive: PHY_DRIVE_INFO failed, error code = %d", s);
        return leftOut(QUORPLUGIN::PE_COMMAND_ERROR);
      }
      if (!sata) {
        char serial[512];
        unsigned length = sizeof(serial);
        // 1: the adapter has no means to ask (none); 3: no answer.
        const int r = HDDSerialNumber(ai, static_cast<int>(channel), static_cast<int>(target), static_cast<int>(l),
                                      caps, serial, length);
        if (r == 0)
          P->m_SerialNumber = serial;
        else if (r == QUORPLUGIN::PE_COMMAND_ERROR)
          unread(kDriveUnreadSerial);
        P->m_Revision = VormField(info.bytes + 30, 4);
      } else {
        // Must come before the vendor and model are read below, which expect the two in separate
        // fields.
        SplitDriveName(info);
        int id = -1;
        const unsigned exchanges = SpyFailures();
        // A failure here becomes the result of the function, yet the record is still completed and
        // appended, with serial number and revision left empty.
        result = SpyGetPhysicalDriveID(ai, static_cast<int>(channel), id);
        if (result == 0) {
          char text[SPY_TEXT_MAX];
          if (spy__get_SerialNumber(static_cast<unsigned>(id), text) != nullptr) {
            // The forced end makes sure that VormField stops inside the buffer even when the
            // server's text fills it.
            text[SPY_TEXT_MAX - 1] = '\0';
            P->m_SerialNumber = VormField(reinterpret_cast<uint8_t*>(text), 512);
          }
          if (spy__get_Firmware(static_cast<unsigned>(id), text) != nullptr) {
            text[SPY_TEXT_MAX - 1] = '\0';
            P->m_Revision = VormField(reinterpret_cast<uint8_t*>(text), 10);
          }
        }
        P->m_SpyLost = SpyFailures() != exchanges;
      }
      P->m_Vendor = VormField(info.bytes + 4, 8);
      P->m_Model = VormField(info.bytes + 13, 16);
      P->m_Name = P->m_Vendor + " " + P->m_Model;
      uint32_t size = 0;
      // Status 2 is asked again every half second, for up to 600 tries or about five minutes. Any
      // other status ends the loop at once; if it is still 2 at the end, the drive is left out.
      for (int attempt = 0; attempt < 600; ++attempt) {
        s = ask(VORM_GET_DRIVE_SIZE, bus, unit, 4, &size);
        if (s != 2) break;
        VormSleep(500);
      }
      if (s != 0) {
        STRACE(16, "ScanPhysicalDrive: GET_DRIVE_SIZE failed, error code = %d", s);
        return leftOut(QUORPLUGIN::PE_COMMAND_ERROR);
      }
      P->m_Size = size;
      if (!sata) {
        // The size before coercion: on an MPT adapter the usable size is
        // made from it, so the record needs it; elsewhere it is one value.
        if (Capacity(ai, static_cast<int>(channel), static_cast<int>(target), 0, P->m_RawSize) != 0) {
          if (caps & CAP_MPT) {
            STRACE(16, "ScanPhysicalDrive: Capacity failed, error code = %d", QUORPLUGIN::PE_COMMAND_ERROR);
            return leftOut(QUORPLUGIN::PE_COMMAND_ERROR);
          }
          unread(kDriveUnreadRawSize);
        }
        if (caps & CAP_MPT) {
          // The raw size is multiplied by 2048 to get blocks, in 64 bits, because a raw size of
          // 2097152 already gives one more than a 32-bit number holds. Larger values are cut to
          // that limit for IME_CoerceSize, and the result is divided by 2048 again.
          const uint64_t blocks = static_cast<uint64_t>(P->m_RawSize) * 2048;
          P->m_Size = IME_CoerceSize(blocks > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(blocks)) / 2048;
        }
      } else {
        P->m_RawSize = P->m_Size;
      }
    }
  }
  if (P->m_DeviceType == 0) {
    // Kept so that a refresh can tell below whether the speed changed; a full scan reports no
    // change.
    const int oldSpeed = P->m_Speed;
    if (!brevix) {
      uint8_t b = 0;
      int s = ask(VORM_GET_TARGET_SPEED, bus, unit, 1, &b);
      if (s != 0) {
        STRACE(16, "ScanPhysicalDrive: GET_TARGET_SPEED failed, error code = %d", s);
        return leftOut(QUORPLUGIN::PE_COMMAND_ERROR);
      }
      if (sata) {
        static const int kSata[] = {3, 5, 8, 11, 16, 5, 11, 16, 16, 24, 33, 45, 66, 100, 133};
        P->m_BusType = 2149;
        // The byte is an index into the table: 13 gives 100 and 14 gives 133. The bound keeps
        // larger values off the end of the table, and they mean 150.
        P->m_Speed = b <= 14 ? kSata[b] : 150;
      } else {
        // Bit 0x80 selects the narrow table and the low four bits the entry: 0x05 gives 80 and
        // 0x85 gives 40. Entries above 7 are outside both tables and leave the speed unchanged.
        const bool narrow = (b & 0x80) != 0;
        P->m_BusType = narrow ? 2150 : 2151;
        static const int kWide[] = {-1, 5, 10, 20, 40, 80, 160, 320};
        static const int kNarrow[] = {-1, 5, 5, 10, 20, 40, 80, 160};
        const unsigned low = b & 0x0F;
        if (low <= 7) P->m_Speed = narrow ? kNarrow[low] : kWide[low];
      }
    } else {
      uint8_t reply[512];
      int s = 0;
      // Repeats while the query succeeds but the speed word is still zero, for up to 50 tries half
      // a second apart. If it stays zero, a speed of 0 is stored and the drive is kept.
      for (int attempt = 0; attempt < 50; ++attempt) {
        if (attempt > 0) VormSleep(500);
        VormRawCommand raw;
        memset(&raw, 0, sizeof(raw));
        memset(reply, 0, sizeof(reply));
        raw.command = 200;
        raw.subCommand = 5;
        raw.params[0] = bus;
        raw.params[1] = unit;
        raw.dataLength = sizeof(reply);
        raw.direction = 1;
        raw.data = reply;
        s = askRaw(raw);
        if (s != 0 || vormlib::U16(reply, 8) != 0) break;
      }
      if (s != 0) {
        STRACE(16, "ScanPhysicalDrive: VRIOIOCTL_GETPHYSDEVINFOVALID failed, error code = %d", s);
        return leftOut(QUORPLUGIN::PE_COMMAND_ERROR);
      }
      // The word at byte 8 is doubled when byte 7 is 16: 160 is stored as 320. With 8 there it
      // stays 160 and the bus type is 2150.
      P->m_Speed = vormlib::U16(reply, 8) * (reply[7] == 16 ? 2 : 1);
      P->m_BusType = reply[7] == 8 ? 2150 : 2151;
    }
    P->m_SpeedChanged = bScan ? 0 : (P->m_Speed != oldSpeed ? 1 : 0);
    vormlib::ControllerActivityInfo act;
    memset(&act, 0, sizeof(act));
    int s = ask(VORM_GET_CONTROLLER_ACTIVITY_INFO, 0, 0, sizeof(act), &act);
    if (s != 0) {
      STRACE(16, "ScanPhysicalDrive: GET_CONTROLLER_ACTIVITY_INFO failed, error code = %d", s);
      return leftOut(QUORPLUGIN::PE_COMMAND_ERROR);
    }
    ComputeActivity(a, bus, unit, act, P->m_Activity, ccState);
    vormlib::PhysicalDriveInfoRecord info;
    memset(&info, 0, sizeof(info));
    // The alert flag of the state comes from here: a new record needs it.
    if (ask(VORM_PHY_DRIVE_INFO, bus, unit, sizeof(info), &info) != 0 && bScan) {
      STRACE(16, "ScanPhysicalDrive: PHY_DRIVE_INFO failed, error code = %d", QUORPLUGIN::PE_COMMAND_ERROR);
      return leftOut(QUORPLUGIN::PE_COMMAND_ERROR);
    }
    if (ComputeStatus(a, caps, channel, bus, target, unit, config, info, P->m_State, activity) != 0 && bScan)
      unread(kDriveUnreadState);
  }
  if (bScan && P->m_DeviceType == 1) {
    char inquiry[65];
    unsigned length = 0;
    if (Inquiry(ai, static_cast<int>(channel), static_cast<int>(target), static_cast<int>(l), inquiry, length) != 0) {
      STRACE(16, "ScanPhysicalDrive: Inquiry failed, error code = %d", QUORPLUGIN::PE_COMMAND_ERROR);
      return leftOut(QUORPLUGIN::PE_COMMAND_ERROR);
    }
    const uint8_t* q = reinterpret_cast<uint8_t*>(inquiry);
    // These are the fixed offsets of standard SCSI inquiry data: vendor at 8, product at 16,
    // revision at 32.
    P->m_Vendor = VormField(q + 8, 8);
    P->m_Model = VormField(q + 16, 16);
    P->m_Revision = VormField(q + 32, 4);
    P->m_Name = P->m_Vendor + " " + P->m_Model;
  }
  if (bScan && P->m_DeviceType == 3) {
    bool fallback = !brevix;
    if (brevix) {
      uint8_t q[VORM_INQUIRY_SIZE];
      memset(q, 0, sizeof(q));
      int s = ask(VORM_INQUIRY, bus, unit, sizeof(q), q);
      if (s != 0) {
        fallback = true;
        // The kind and the enclosure come only with this answer.
        if (Unanswered(s)) unread(kDriveUnreadKind | kDriveUnreadEnclosure);
      } else {
        // This reply is laid out differently from the SCSI inquiry data used elsewhere: model at
        // 20, vendor at 36, revision at 44.
        P->m_Vendor = VormField(q + 36, 8);
        P->m_Model = VormField(q + 20, 16);
        P->m_Revision = VormField(q + 44, 4);
        P->m_Name = P->m_Vendor + " " + P->m_Model;
        uint32_t word = 0;
        bool known = true;
        int last = ask(VORM_COMMAND_7E, bus, unit, 4, &word);
        if (last != 0) {
          if (Unanswered(last)) unread(kDriveUnreadKind);
          char inquiry[65];
          unsigned length = 0;
          known = Inquiry(ai, static_cast<int>(channel), static_cast<int>(target), static_cast<int>(l), inquiry,
                          length) == 0;
          // Without the command's answer the inquiry text decides: "SAF-TE" at byte 44 stands for
          // word 1, which gives kind 2226, and 99 is a value that falls through to 2000.
          if (known) word = memcmp(inquiry + 44, "SAF-TE", 6) == 0 ? 1 : 99;
        }
        // Neither the command nor the inquiry answered: the kind is not
        // available, not the kind a zero word names.
        P->m_DeviceKind = !known ? 2000 : word == 0 ? 2090 : word == 1 || word == 2 ? 2226 : word == 3 ? 2271 : 2000;
        delete P->m_Enclosure;
        P->m_Enclosure = new (std::nothrow) vormlib::BrevixSafteChannelInfo;
        if (P->m_Enclosure != nullptr) {
          memset(P->m_Enclosure, 0, sizeof(*P->m_Enclosure));
          last = ask(VORM_ENCLOSURE_STATUS, bus, unit, VORM_SAFTE_SIZE, P->m_Enclosure);
          if (last != 0) {
            delete P->m_Enclosure;
            P->m_Enclosure = nullptr;
            if (Unanswered(last)) unread(kDriveUnreadKind | kDriveUnreadEnclosure);
          }
        }
        // Without enclosure data the plain inquiry below runs and sets name and kind again. Since
        // it can tell just two kinds apart, the kind was marked unread above when there was no
        // answer, and KeepUnreadDrives can put back the more exact one.
        fallback = last != 0;
      }
    }
    if (fallback) {
      char inquiry[65];
      unsigned length = 0;
      if (Inquiry(ai, static_cast<int>(channel), static_cast<int>(target), static_cast<int>(l), inquiry, length) != 0) {
        STRACE(16, "ScanPhysicalDrive: Inquiry failed, error code = %d", QUORPLUGIN::PE_COMMAND_ERROR);
        return leftOut(QUORPLUGIN::PE_COMMAND_ERROR);
      }
      const uint8_t* q = reinterpret_cast<uint8_t*>(inquiry);
      P->m_Vendor = VormField(q + 8, 8);
      P->m_Model = VormField(q + 16, 16);
      P->m_Revision = VormField(q + 32, 4);
      P->m_Name = P->m_Vendor + " " + P->m_Model;
      P->m_DeviceKind = memcmp(inquiry + 44, "SAF-TE", 6) == 0 ? 2226 : 2000;
      delete P->m_Enclosure;
      P->m_Enclosure = nullptr;
    }
  }
  // In this function a drive enters the list here or through placeholder, so an early return of a
  // full scan leaves no half-filled record behind.
  if (bScan) drives.push_back(fresh);
  STRACE(2, "LEAVE ScanPhysicalDrive -> %d", result);
  return result;
}

// Combines the controller's answer, the configuration and, for SATA, the spy server into one
// logical drive record. On a full scan a failed query returns before the record is appended, and
// the caller notes it as left out. It may also add placeholders to the physical drive list, which
// must already be filled.
int IQUORAPI_IMPL::ScanLogicalDrive(unsigned a, unsigned n, const vormlib::BrevixArrayNew& config,
                                    const vormlib::ArrayInfo& arrays, const vormlib::DriveDistribution& map,
                                    std::vector<LogicalDriveInfo>& logicalDrives,
                                    std::vector<PhysicalDriveInfo>& drives, bool sata, int ccState, bool bScan) {
  STRACE(2, "ENTER ScanLogicalDrive (%d, %d), bScan = %s", static_cast<int>(a), static_cast<int>(n), VormFlag(bScan));
  const int ai = static_cast<int>(a);
  LogicalDriveInfo fresh;
  LogicalDriveInfo* L = &fresh;
  if (bScan) {
    fresh.m_Adapter = a;
    fresh.m_Number = n;
    // The adapter's row of the drive map, and only the entries it has room for.
    const size_t row = static_cast<size_t>(a) * VORM_DRIVE_MAP_ROW;
    if (row + VORM_DRIVE_MAP_ROW <= VORM_DRIVE_MAP_SIZE) {
      const uint32_t count = std::min<uint32_t>(vormlib::U32(map.bytes, row + 4), (VORM_DRIVE_MAP_ROW - 8) / 4);
      if (n < count)
        fresh.m_DeviceName = DeviceName(vormlib::I32(map.bytes, row + 8 + 4 * n));
      else
        STRACE(16, "GET_DRIVE_MAP_INFO failed");
    }
  } else {
    size_t pos = 0;
    int r = FindLogicalDriveListIndex(a, n, logicalDrives, pos);
    if (r != 0) return r;
    L = &logicalDrives[pos];
  }
  const uint32_t rows = std::min<uint32_t>(vormlib::U32(arrays.bytes, 0), VORM_ARRAY_ROWS);
  bool listed = false;
  for (uint32_t i = 0; i < rows && !listed; ++i) {
    // After a leading row count each row has a count word followed by that many logical drive
    // numbers. Hence k starts at 1, and both counts are held to the size of the table. A negative
    // count makes the inner loop run zero times.
    const size_t at = 4 + static_cast<size_t>(i) * VORM_ARRAY_ROW_WORDS * 4;
    const int32_t count = std::min<int32_t>(vormlib::I32(arrays.bytes, at), VORM_ARRAY_ROW_WORDS - 1);
    for (int32_t k = 1; k <= count; ++k)
      if (vormlib::I32(arrays.bytes, at + 4 * k) == static_cast<int32_t>(n)) {
        L->m_Array = i;
        listed = true;
        break;
      }
  }
  uint8_t info[10];
  memset(info, 0, sizeof(info));
  int s = m_API.Command(VORM_GET_LOGICAL_DRV_INFO, ai, static_cast<int>(n), 0, sizeof(info), info);
  if (s != 0) {
    STRACE(16, "ScanLogicalDrive: GET_LOGICAL_DRV_INFO failed, error code = %d", s);
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
  L->m_Size = vormlib::U32(info, 0);
  const unsigned spans = ConfigSpans(config, n), k = ConfigMembers(config, n);
  uint64_t blocks = 0;
  // Sums all members without taking off redundancy: two spans of 143360 blocks with three members
  // each make 860160 blocks, stored as 420. The sum is kept in 64 bits so that it cannot wrap
  // before the division.
  for (unsigned sp = 0; sp < spans; ++sp) blocks += static_cast<uint64_t>(ConfigSpanBlocks(config, n, sp)) * k;
  L->m_SizeMB = static_cast<uint32_t>(blocks / 2048);
  switch (info[4]) {
    case 0: L->m_RaidLevel = 2010; break;
    // One level code covers several cases told apart by the layout: more than one span is 2021, a
    // single span with two members 2012 and with four 2013. Level 5 is split by its spans in the
    // same way, and an unknown code leaves the field unchanged.
    case 1: L->m_RaidLevel = spans > 1 ? 2021 : k < 3 ? 2012 : 2013; break;
    case 3: L->m_RaidLevel = 2015; break;
    case 5: L->m_RaidLevel = spans < 2 ? 2017 : 2022; break;
    default: break;
  }
  // Codes 1 to 9 map to 2093 to 2101; anything else leaves the stripe size unset or as it was.
  if (info[6] >= 1 && info[6] <= 9) L->m_StripeSize = 2092 + info[6];
  int spyId = -1;
  const unsigned exchanges = SpyFailures();
  if (sata) {
    spyId = spy__get_LogicalDriveId(n);
    int list[SPY_DRIVE_LIST_MAX];
    // w is taken as the number of drives still present. Level 2010 needs all k of them, 2021 at
    // least four and the others at least two; fewer marks the logical drive as degraded. With k =
    // 3 and w = 2, level 2010 is degraded.
    const int w = spy__get_PhysicalDrives(static_cast<unsigned>(spyId), list);
    if ((L->m_RaidLevel == 2010 && w < static_cast<int>(k)) || (L->m_RaidLevel == 2021 && w <= 3) ||
        (L->m_RaidLevel != 2010 && L->m_RaidLevel != 2021 && w <= 1))
      L->m_Degraded = 2009;
  }
  L->m_WritePolicy = info[5] == 1 ? 2209 : 2210;
  if (info[7] == 0)
    L->m_ReadPolicy = 2134;
  else if (info[7] == 1)
    L->m_ReadPolicy = 2133;
  else if (info[7] == 2)
    L->m_ReadPolicy = 2005;
  L->m_CachePolicy = info[8] == 1 ? 2135 : 2136;
  if (sata) {
    // Even when the server reports 0, a degraded drive is not shown as 2140: it becomes 2142 for
    // level 2010 and 2141 for the others. A negative answer also ends as 2142, and m_SpyLost then
    // tells that the server did not answer.
    const int st = spy__get_LogicalDriveStatusNum(static_cast<unsigned>(spyId));
    if (st == 0)
      L->m_State = L->m_Degraded == 2009 ? (L->m_RaidLevel == 2010 ? 2142 : 2141) : 2140;
    else if (st == 1 || st == 2)
      L->m_State = 2141;
    else
      L->m_State = 2142;
    L->m_SpyLost = SpyFailures() != exchanges;
  } else if (info[9] == 0) {
    L->m_State = 2142;
  } else if (info[9] == 1) {
    L->m_State = 2141;
  } else if (info[9] == 2) {
    L->m_State = 2140;
  }
  STRACE(4, "array %d in adapter %d has size=%d raidLevel=%d stripeSize=%d policies w=%d r=%d c=%d state=%d",
         static_cast<int>(n), ai, static_cast<int>(L->m_Size), L->m_RaidLevel, L->m_StripeSize, L->m_WritePolicy,
         L->m_ReadPolicy, L->m_CachePolicy, L->m_State);
  vormlib::ControllerActivityInfo act;
  memset(&act, 0, sizeof(act));
  s = m_API.Command(VORM_GET_CONTROLLER_ACTIVITY_INFO, ai, 0, 0, sizeof(act), &act);
  if (s != 0) {
    STRACE(16, "ScanLogicalDrive: GET_CONTROLLER_ACTIVITY_INFO failed, error code = %d", s);
    return QUORPLUGIN::PE_COMMAND_ERROR;
  }
  ComputeLogicalDriveActivity(a, n, config, act, L->m_Activity, ccState, drives);
  STRACE(4, "ScanLogicalDrive: logical drive %d activity=%d", static_cast<int>(n), static_cast<int>(L->m_Activity));
  // When the state is not 2140, members without a record get a placeholder so that the missing
  // drive shows up in the list. The lookup also finds placeholders added earlier, so a drive
  // shared by several logical drives is added once.
  if (L->m_State != 2140 && !sata) {
    for (unsigned sp = 0; sp < spans; ++sp)
      for (unsigned m = 0; m < k; ++m) {
        unsigned c = 0, t = 0;
        ConfigMember(config, n, sp, m, c, t);
        size_t pos = 0;
        if (FindPhysicalDriveListIndex(a, c, t, 0, drives, pos) == 0) continue;
        // A member whose query got no answer is not known to be missing.
        if (t_DriveNotes != nullptr && t_DriveNotes->LeftOut(c, t)) continue;
        PhysicalDriveInfo p;
        p.m_Adapter = a;
        p.m_Channel = p.m_Bus = c;
        p.m_Target = p.m_Unit = t;
        p.m_State = 2053;
        drives.push_back(p);
      }
  }
  if (bScan) logicalDrives.push_back(fresh);
  STRACE(2, "LEAVE ScanLogicalDrive -> %d", 0);
  return 0;
}

// Finds the position in the list, which need not equal the adapter number. As in the other find
// functions, the first match counts and pos is written on success alone.
int IQUORAPI_IMPL::FindAdapterListIndex(unsigned a, const std::vector<AdapterInfo*>& adapters, size_t& pos) {
  for (size_t i = 0; i < adapters.size(); ++i)
    if (adapters[i]->m_Index == a) {
      pos = i;
      return 0;
    }
  return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
}

// Frees the record and then removes its pointer, so positions and iterators found before are no
// longer valid.
int IQUORAPI_IMPL::EraseAdapterListElement(unsigned a, std::vector<AdapterInfo*>& adapters) {
  size_t pos = 0;
  if (FindAdapterListIndex(a, adapters, pos) != 0) return QUORPLUGIN::PE_INVALID_ADAPTER_ID;
  delete adapters[pos];
  adapters.erase(adapters.begin() + static_cast<long>(pos));
  return 0;
}

// Removes everything recorded for one adapter from the four lists. The loop also takes out
// repeated records of the same adapter, and finding none is not an error: the result is 0 either
// way.
int IQUORAPI_IMPL::EraseAdapter(unsigned a, std::vector<AdapterInfo*>& adapters, std::vector<ChannelInfo>& channels,
                                std::vector<PhysicalDriveInfo>& drives, std::vector<LogicalDriveInfo>& logicalDrives) {
  while (EraseAdapterListElement(a, adapters) == 0) {
  }
  channels.erase(
      std::remove_if(channels.begin(), channels.end(), [a](const ChannelInfo& c) { return c.m_Adapter == a; }),
      channels.end());
  drives.erase(
      std::remove_if(drives.begin(), drives.end(), [a](const PhysicalDriveInfo& d) { return d.m_Adapter == a; }),
      drives.end());
  logicalDrives.erase(std::remove_if(logicalDrives.begin(), logicalDrives.end(),
                                     [a](const LogicalDriveInfo& l) { return l.m_Adapter == a; }),
                      logicalDrives.end());
  return 0;
}

int IQUORAPI_IMPL::FindChannelListIndex(unsigned a, unsigned c, const std::vector<ChannelInfo>& channels, size_t& pos) {
  for (size_t i = 0; i < channels.size(); ++i)
    if (channels[i].m_Adapter == a && channels[i].m_Channel == c) {
      pos = i;
      return 0;
    }
  return QUORPLUGIN::PE_INVALID_CHANNEL_ID;
}

// The key is adapter, channel, target and lun together, not bus and unit. On a paired SATA adapter
// the drive at bus 1, unit 1 is therefore found as channel 3, target 0.
int IQUORAPI_IMPL::FindPhysicalDriveListIndex(unsigned a, unsigned c, unsigned t, unsigned l,
                                              const std::vector<PhysicalDriveInfo>& drives, size_t& pos) {
  for (size_t i = 0; i < drives.size(); ++i)
    if (drives[i].m_Adapter == a && drives[i].m_Channel == c && drives[i].m_Target == t && drives[i].m_Lun == l) {
      pos = i;
      return 0;
    }
  return QUORPLUGIN::PE_INVALID_PHYSICALDRIVE_ID;
}

int IQUORAPI_IMPL::FindLogicalDriveListIndex(unsigned a, unsigned n, const std::vector<LogicalDriveInfo>& lds,
                                             size_t& pos) {
  for (size_t i = 0; i < lds.size(); ++i)
    if (lds[i].m_Adapter == a && lds[i].m_Number == n) {
      pos = i;
      return 0;
    }
  return QUORPLUGIN::PE_INVALID_LOGICALDRIVE_ID;
}

// Sends the write cache and read-ahead settings stored by ScanAdapter to the drives of the first
// entries of m_Adapters. The argument is a number of list positions, held to the length of the
// list, not an adapter number. The results of the two calls are not looked at, so one failing
// drive does not keep the rest from being set.
void IQUORAPI_IMPL::ReapplyDriveSettings(size_t adapters) {
  for (size_t i = 0; i < adapters && i < m_Adapters.size(); ++i) {
    const AdapterInfo& a = *m_Adapters[i];
    for (const PhysicalDriveInfo& p : m_PhysicalDrives) {
      if (p.m_Adapter != a.m_Index) continue;
      SetPhysicalWriteCache(static_cast<int>(p.m_Adapter), static_cast<int>(p.m_Channel), static_cast<int>(p.m_Target),
                            static_cast<int>(p.m_Lun), a.m_WriteCache == VAL_ENABLED);
      SetPhysicalReadAhead(static_cast<int>(p.m_Adapter), static_cast<int>(p.m_Channel), static_cast<int>(p.m_Target),
                           static_cast<int>(p.m_Lun), a.m_ReadAhead == VAL_ENABLED);
    }
  }
}

}  // namespace NAMESPACE_DWYVormLib
