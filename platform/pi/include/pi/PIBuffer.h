// Buffer stream operators of the host records over TLXX::CBuffer.
//
// Write after StartWrite with <<, read after StartRead with >>. Every record
// starts with a one-byte tag and its own field count, so a reader detects a
// record of the wrong kind or an unknown layout; strings and lists carry
// their lengths, and list counts are checked against the bytes left before
// anything is allocated. A failed read sets the buffer's error state, leaves
// the target in a valid (possibly partly filled) state and makes every
// further read fail; it never reads past the end of the buffer.
#pragma once

#include <tlxx/buffer.h>

#include <vector>

#include "pi/PIDefs.h"
#include "pi/PIRecords.h"

namespace PI {

PI_API TLXX::CBuffer& operator<<(TLXX::CBuffer& b, const CProperty& r);
PI_API TLXX::CBuffer& operator>>(TLXX::CBuffer& b, CProperty& r);
PI_API TLXX::CBuffer& operator<<(TLXX::CBuffer& b, const COperation& r);
PI_API TLXX::CBuffer& operator>>(TLXX::CBuffer& b, COperation& r);
PI_API TLXX::CBuffer& operator<<(TLXX::CBuffer& b, const CObject& r);
PI_API TLXX::CBuffer& operator>>(TLXX::CBuffer& b, CObject& r);
PI_API TLXX::CBuffer& operator<<(TLXX::CBuffer& b, const CEvent& r);
PI_API TLXX::CBuffer& operator>>(TLXX::CBuffer& b, CEvent& r);
PI_API TLXX::CBuffer& operator<<(TLXX::CBuffer& b, const CAdapterID& r);
PI_API TLXX::CBuffer& operator>>(TLXX::CBuffer& b, CAdapterID& r);
PI_API TLXX::CBuffer& operator<<(TLXX::CBuffer& b, const CLogicalDrive& r);
PI_API TLXX::CBuffer& operator>>(TLXX::CBuffer& b, CLogicalDrive& r);
PI_API TLXX::CBuffer& operator<<(TLXX::CBuffer& b, const CContainer& r);
PI_API TLXX::CBuffer& operator>>(TLXX::CBuffer& b, CContainer& r);
PI_API TLXX::CBuffer& operator<<(TLXX::CBuffer& b, const CDrive& r);
PI_API TLXX::CBuffer& operator>>(TLXX::CBuffer& b, CDrive& r);
PI_API TLXX::CBuffer& operator<<(TLXX::CBuffer& b, const CLevel& r);
PI_API TLXX::CBuffer& operator>>(TLXX::CBuffer& b, CLevel& r);
PI_API TLXX::CBuffer& operator<<(TLXX::CBuffer& b, const CMigration& r);
PI_API TLXX::CBuffer& operator>>(TLXX::CBuffer& b, CMigration& r);

// Lists: a count, then the records.
PI_API TLXX::CBuffer& operator<<(TLXX::CBuffer& b, const std::vector<CProperty>& r);
PI_API TLXX::CBuffer& operator>>(TLXX::CBuffer& b, std::vector<CProperty>& r);
PI_API TLXX::CBuffer& operator<<(TLXX::CBuffer& b, const std::vector<COperation>& r);
PI_API TLXX::CBuffer& operator>>(TLXX::CBuffer& b, std::vector<COperation>& r);
PI_API TLXX::CBuffer& operator<<(TLXX::CBuffer& b, const std::vector<CObject>& r);
PI_API TLXX::CBuffer& operator>>(TLXX::CBuffer& b, std::vector<CObject>& r);
PI_API TLXX::CBuffer& operator<<(TLXX::CBuffer& b, const std::vector<CEvent>& r);
PI_API TLXX::CBuffer& operator>>(TLXX::CBuffer& b, std::vector<CEvent>& r);
PI_API TLXX::CBuffer& operator<<(TLXX::CBuffer& b, const std::vector<CAdapterID>& r);
PI_API TLXX::CBuffer& operator>>(TLXX::CBuffer& b, std::vector<CAdapterID>& r);
PI_API TLXX::CBuffer& operator<<(TLXX::CBuffer& b, const std::vector<CLogicalDrive>& r);
PI_API TLXX::CBuffer& operator>>(TLXX::CBuffer& b, std::vector<CLogicalDrive>& r);
PI_API TLXX::CBuffer& operator<<(TLXX::CBuffer& b, const std::vector<CLevel>& r);
PI_API TLXX::CBuffer& operator>>(TLXX::CBuffer& b, std::vector<CLevel>& r);
PI_API TLXX::CBuffer& operator<<(TLXX::CBuffer& b, const std::vector<CMigration>& r);
PI_API TLXX::CBuffer& operator>>(TLXX::CBuffer& b, std::vector<CMigration>& r);

}  // namespace PI
