// Ports and physical drives: ports are passive (properties only); drives
// report what the scan recorded and offer the locate light and the
// controller's bad-block log of their port.
#include <tlxx/markup.h>

#include <cstdio>
#include <cstring>

#include "piYQT7.h"

namespace NAMESPACE_piYQT7 {

namespace {

// Builds a property with the writable argument false, as the port and drive setters refuse
// changes. A help id of 0 means none is set.
PI::CProperty Qt7DriveText(int id, const TLX::Strings::CStringRef& text, int help) {
  PI::CProperty p(PI::_PROPERTY_ID(id), false);
  p.SetValue(text);
  if (help) p.SetHelpID(help);
  return p;
}

// Counterpart for numbers. Units are not set here; callers add them to the returned copy before it
// goes into the list.
PI::CProperty Qt7DriveNumber(int id, unsigned long long value, int help) {
  PI::CProperty p(PI::_PROPERTY_ID(id), false);
  p.SetValue(value);
  if (help) p.SetHelpID(help);
  return p;
}

// Some states share an icon. A state without a case, such as 40099, which the state property also
// lists, falls back to 24011.
int Qt7DriveIcon(int state) {
  switch (state) {
    case 40093: return 24052;
    case 40095:
    case 40181: return 24050;
    case 40096:
    case 40177: return 24056;
    case 40097: return 24021;
    case 40176: return 24054;
    case 40178: return 24023;
    case 40180: return 24013;
    default: return 24011;
  }
}

// The log page as the driver lays it out: 40 entries of 12 bytes from byte
// 28, each beginning with the block address.
constexpr size_t kQt7LogPageBytes = 516;
// Entry i starts at 28 + 12 * i: entry 0 at byte 28, entry 39 at 496.
constexpr size_t kQt7LogFirstEntry = 28;
constexpr size_t kQt7LogEntryBytes = 12;
constexpr int kQt7LogEntries = 40;
// Works out to 28 + 40 * 12 = 508, within 516. A changed layout that would make the read loop
// leave the page stops the build here.
static_assert(kQt7LogFirstEntry + kQt7LogEntries * kQt7LogEntryBytes <= kQt7LogPageBytes,
              "log entries lie inside the page");

}  // namespace

// ---- Ports ----------------------------------------------------------------------------

int IPLUGINAPI_IMPL::GetPortProperties(CYQT7Port& port, std::vector<PI::CProperty>& list, PI::_PROPERTY_ID id) {
  // Answers from the port record without a driver call. The id 1 asks for the whole set; an id the
  // port does not know gives an empty list and still 0.
  list.clear();
  const int pid = int(id);
  auto wanted = [pid](int p) { return pid == 1 || pid == p; };
  if (wanted(30007)) list.push_back(Qt7DriveText(30007, port.m_Name, 23091));
  if (wanted(30122)) {
    PI::CProperty p = Qt7DriveNumber(30122, static_cast<unsigned long long>(int64_t(port.m_PortNumber)), 0);
    p.SetSupportedClient(0);
    list.push_back(p);
  }
  if (wanted(30137)) {
    PI::CProperty p = Qt7DriveText(30137, port.m_Location, 0);
    p.SetSupportedClient(0);
    list.push_back(p);
  }
  if (wanted(30043)) {
    // This value and the 1 of property 30053 are constants, the same for each port, and not taken
    // from the record.
    PI::CProperty p = Qt7DriveNumber(30043, 150, 23095);
    p.SetUnits(21013);
    list.push_back(p);
  }
  if (wanted(30053)) {
    PI::CProperty p = Qt7DriveNumber(30053, 1, 23096);
    p.SetUnits(21009);
    list.push_back(p);
  }
  if (wanted(30075)) list.push_back(Qt7DriveNumber(30075, port.m_MaxPhysicalDrives, 23090));
  return 0;
}

int IPLUGINAPI_IMPL::SetPortProperty(CYQT7Port&, PI::CProperty&) { return PI::ERR_INVALID_PROPERTY; }

// The empty list agrees with the two functions below, which refuse any operation on a port.
int IPLUGINAPI_IMPL::GetPortOperations(CYQT7Port&, std::vector<PI::COperation>& list) {
  list.clear();
  return 0;
}

int IPLUGINAPI_IMPL::CheckPortOperation(CYQT7Port&, PI::COperation&) { return PI::ERR_INVALID_OPERATION; }

int IPLUGINAPI_IMPL::ExecutePortOperation(CYQT7Port&, PI::COperation&) { return PI::ERR_INVALID_OPERATION; }

// ---- Physical drives ------------------------------------------------------------------

int IPLUGINAPI_IMPL::GetPhysicalDriveProperties(CYQT7PhysicalDrive& drive, std::vector<PI::CProperty>& list,
                                                PI::_PROPERTY_ID id) {
  // Copies the cached record into properties without asking the driver, so the values are as old
  // as the record. The filter works as for ports.
  QT7_TRACE(2, SRC_PHYSICALDRIVE).Format("ENTER GetPhysicalDriveProperties ()");
  list.clear();
  const int pid = int(id);
  auto wanted = [pid](int p) { return pid == 1 || pid == p; };
  if (wanted(30007)) list.push_back(Qt7DriveText(30007, drive.m_Name, 23105));
  if (wanted(30125))
    list.push_back(Qt7DriveNumber(30125, static_cast<unsigned long long>(int64_t(drive.m_DiskID)), 23099));
  if (wanted(30137)) {
    PI::CProperty p = Qt7DriveText(30137, drive.m_Location, 0);
    p.SetSupportedClient(0);
    list.push_back(p);
  }
  if (wanted(30003)) list.push_back(Qt7DriveText(30003, drive.m_Vendor, 23119));
  if (wanted(30063)) list.push_back(Qt7DriveText(30063, drive.m_Model, 23108));
  if (wanted(30022)) list.push_back(Qt7DriveText(30022, drive.m_SerialNumber, 23111));
  if (wanted(30020)) list.push_back(Qt7DriveText(30020, drive.m_Firmware, 23100));
  if (wanted(30043)) {
    PI::CProperty p = Qt7DriveNumber(30043, drive.m_TransferRate, 23116);
    p.SetUnits(21013);
    list.push_back(p);
  }
  if (wanted(30059)) {
    // Here 30059 carries m_Size and 30060 carries m_RawSize. For logical drives 30059 carries
    // m_RawSize, so the mapping cannot be copied from one kind to the other.
    PI::CProperty p = Qt7DriveNumber(30059, drive.m_Size, 23107);
    p.SetUnits(21002);
    list.push_back(p);
  }
  if (wanted(30060)) {
    PI::CProperty p = Qt7DriveNumber(30060, drive.m_RawSize, 23098);
    p.SetUnits(21002);
    list.push_back(p);
  }
  if (wanted(30057)) {
    PI::CProperty p(PI::_PROPERTY_ID(30057), false);
    // Any value other than 0 counts as failed.
    p.SetValue(drive.m_SmartFailed != 0);
    p.SetHelpID(23113);
    list.push_back(p);
  }
  if (wanted(30054)) {
    PI::CProperty p(PI::_PROPERTY_ID(30054), false);
    p.SetValue(drive.m_Activity, {40102, 40096, 40104, 40164, 40105});
    p.SetHelpID(23097);
    list.push_back(p);
  }
  if (wanted(30017)) {
    PI::CProperty p(PI::_PROPERTY_ID(30017), false);
    p.SetValue(drive.m_State, {40099, 40180, 40093, 40176, 40095, 40181, 40096, 40177, 40097, 40178});
    p.SetHelpID(23114);
    p.SetIconID(Qt7DriveIcon(drive.m_State));
    list.push_back(p);
  }
  if (wanted(30056)) {
    PI::CProperty p(PI::_PROPERTY_ID(30056), false);
    // A constant with itself as the sole choice; the 7200 of property 30242 is likewise fixed and
    // not read from the drive.
    p.SetValue(40002, {40002});
    list.push_back(p);
  }
  if (wanted(30242)) {
    PI::CProperty p = Qt7DriveNumber(30242, 7200, 0);
    p.SetUnits(21017);
    list.push_back(p);
  }
  QT7_TRACE(2, SRC_PHYSICALDRIVE).Format("LEAVE GetPhysicalDriveProperties () -> %d") << 0;
  return 0;
}

int IPLUGINAPI_IMPL::SetPhysicalDriveProperty(CYQT7PhysicalDrive&, PI::CProperty&) { return PI::ERR_INVALID_PROPERTY; }

// Offers the two locate operations and the log read to any drive. 50025 is handled by Check and
// Execute but not offered here.
int IPLUGINAPI_IMPL::GetPhysicalDriveOperations(CYQT7PhysicalDrive&, std::vector<PI::COperation>& list) {
  list.clear();
  for (int id : {50034, 50035, 50024}) {
    PI::COperation op;
    op.SetID(id);
    op.SetType(id == 50024 ? 2 : 1);
    op.SetAccessType(id == 50024 ? 1 : 2);
    op.SetJobType(1);
    op.SetActionType(1);
    op.SetFlag(0);
    op.SetExtra(-1);
    op.SetConfirmationType(1);
    op.SetConfirmationID(1);
    // The log operation brings its own slot for the result. Execute insists on exactly this one
    // property and writes the log text into it.
    if (id == 50024) {
      PI::CProperty p(PI::_PROPERTY_ID(30115), false);
      p.SetValue("");
      op.AddProperty(p);
    }
    list.push_back(op);
  }
  return 0;
}

// Locate requests pass without a driver call. For the log operations the check is a trial read
// whose content is thrown away, so it costs a real access to the controller.
int IPLUGINAPI_IMPL::CheckPhysicalDriveOperation(CYQT7PhysicalDrive& drive, PI::COperation& operation) {
  int rc = 0;
  switch (int(operation.GetID())) {
    case 50034:
    case 50035: QT7_TRACE(4, SRC_PHYSICALDRIVE).Format("CheckPhysicalDriveOperation locate=%d") << 2; break;
    case 50024:
    case 50025: {
      unsigned char page[kQt7LogPageBytes];
      // The log is addressed by channel, four to an adapter: adapter 1, port 2 gives 6. Execute
      // computes the same number, so keep both in step.
      if (raReadErrorLogPage(drive.m_AdapterNumber * 4 + drive.m_PortNumber, page) != 0) return PI::ERR_COMMAND_ERROR;
      break;
    }
    default: rc = PI::ERR_INVALID_OPERATION; break;
  }
  QT7_TRACE(2, SRC_PHYSICALDRIVE).Format("LEAVE CheckPhysicalDriveOperation () -> %d") << rc;
  return rc;
}

// Runs the locate light, the log read or the log clearing. Driver errors come back as
// ERR_COMMAND_ERROR, with the driver's own code going to the trace.
int IPLUGINAPI_IMPL::ExecutePhysicalDriveOperation(CYQT7PhysicalDrive& drive, PI::COperation& operation) {
  QT7_TRACE(2, SRC_PHYSICALDRIVE).Format("ENTER ExecutePhysicalDriveOperation ()");
  int rc = 0;
  const int channel = drive.m_AdapterNumber * 4 + drive.m_PortNumber;
  switch (int(operation.GetID())) {
    case 50034:
    case 50035: {
      // Both ids share one path: 50034 switches the light on, 50035 off. The call receives the low
      // byte of the disk id.
      const bool on = int(operation.GetID()) == 50034;
      // The light belongs to the drive: the call takes its disk index.
      const int r = raeIdentifyLEDStatus(drive.m_DiskID & 0xFF, on ? 1 : 0);
      if (r != 0) {
        rc = PI::ERR_COMMAND_ERROR;
        QT7_TRACE(2, SRC_PHYSICALDRIVE)
                .Format(on ? "PhysicalDriveExecuteOperation raeIdentifyLEDStatus (ZOTIDENTIFYDRIVE_START) error %d"
                           : "PhysicalDriveExecuteOperation raeIdentifyLEDStatus (ZOTIDENTIFYDRIVE_STOP) error %d")
            << r;
      }
      // Reached after a failed call too, so the counter rises and the event is set whatever the
      // outcome.
      drive.IncrementChangeCounter();
      m_PrivateEvent.Set();
      break;
    }
    case 50024: {
      // The count is tested first, so GetProperty(0) is reached only when there is a property to
      // look at.
      if (operation.GetPropertyCount() != 1 || int(operation.GetProperty(0).GetID()) != 30115) {
        QT7_TRACE(2, SRC_PHYSICALDRIVE).Format("PhysicalDriveExecuteOperation INVALID_PARAMETER for OP_BADBLOCK_LOG");
        rc = PI::ERR_INVALID_PARAMETER;
        break;
      }
      // Must be a reference: the text is written into the operation itself, which is how the
      // caller gets the log.
      PI::CProperty& log = operation.GetProperty(0);
      log.SetValue("");
      unsigned char page[kQt7LogPageBytes];
      // Zeroed so that any part of the page the driver does not fill reads as block address 0
      // rather than as leftover stack content.
      std::memset(page, 0, sizeof page);
      const int r = raReadErrorLogPage(channel, page);
      if (r != 0) {
        QT7_TRACE(2, SRC_PHYSICALDRIVE).Format("PhysicalDriveExecuteOperation raReadErrorLogPage () error %d") << r;
        rc = PI::ERR_COMMAND_ERROR;
        break;
      }
      TLXX::CMarkupSTL xml;
      xml.AddElem("BadBlocks");
      // Writes 40 Entry elements in page order, whatever the addresses are; an address of zero
      // appears as 0x0.
      for (int i = 0; i < kQt7LogEntries; ++i) {
        uint32_t lba = 0;
        // Copied byte by byte into a 32-bit value, since the page is a plain byte buffer with no
        // promise of alignment. The bytes are taken in the host's order, and the other 8 bytes of
        // the entry are ignored.
        std::memcpy(&lba, page + kQt7LogFirstEntry + size_t(i) * kQt7LogEntryBytes, sizeof lba);
        char text[16];
        // The longest text is 0xFFFFFFFF, 10 characters and a terminator, which fits the 16 bytes.
        std::snprintf(text, sizeof text, "0x%X", lba);
        xml.AddChildElem("Entry");
        xml.SetChildAttrib("LBA", text);
      }
      log.SetValue(xml.GetDoc());
      break;
    }
    case 50025: {
      // The call takes no channel or disk, so unlike the log read it cannot be limited to this
      // drive's port.
      const int r = raClearLog();
      if (r != 0) {
        QT7_TRACE(2, SRC_PHYSICALDRIVE).Format("PhysicalDriveExecuteOperation raClearLog () error %d") << r;
        rc = PI::ERR_COMMAND_ERROR;
      }
      break;
    }
    default: rc = PI::ERR_INVALID_OPERATION; break;
  }
  QT7_TRACE(2, SRC_PHYSICALDRIVE).Format("LEAVE ExecutePhysicalDriveOperation () -> %d") << rc;
  return rc;
}

}  // namespace NAMESPACE_piYQT7
