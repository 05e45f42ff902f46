// The rows of the eighteen translation tables, their fill functions and the
// lookup families named after each table.
//
// Rows live in tables/<table>.inc, one row per line in table order, so that
// each can be checked by eye against its listing. Filling replaces a table's
// rows and re-indexes it, so DefaultInitialize may run any number of times
// without doubling a table. Every lookup ends in GetID on one table (two for
// property ids), which answers from the index built here.
#include "DataStructure.h"

#include <initializer_list>
#include <utility>

namespace API_TRANSLATION_LAYER {

namespace {

// Plain row as written in the .inc files: { host, legacy, "context" }.
struct RowSpec {
  int m_PIValue;
  int m_QUORValue;
  const char* m_Context;
};

typedef std::initializer_list<RowSpec> RowList;

// clang-format off
const RowList kAccessType = {
#include "tables/AccessType.inc"
};
const RowList kActionType = {
#include "tables/ActionType.inc"
};
const RowList kConfirmationID = {
#include "tables/ConfirmationID.inc"
};
const RowList kConfirmationType = {
#include "tables/ConfirmationType.inc"
};
const RowList kHelpPathID = {
#include "tables/HelpPathID.inc"
};
const RowList kIconPathID = {
#include "tables/IconPathID.inc"
};
const RowList kJobType = {
#include "tables/JobType.inc"
};
const RowList kOperationID = {
#include "tables/OperationID.inc"
};
const RowList kParameterType = {
#include "tables/ParameterType.inc"
};
const RowList kPropertyID_ISENUM = {
#include "tables/PropertyID_ISENUM.inc"
};
const RowList kPropertyID_ISNOTENUM = {
#include "tables/PropertyID_ISNOTENUM.inc"
};
const RowList kPropertyType = {
#include "tables/PropertyType.inc"
};
const RowList kPropertyValue = {
#include "tables/PropertyValue.inc"
};
const RowList kSupportedClient = {
#include "tables/SupportedClient.inc"
};
const RowList kUnits = {
#include "tables/Units.inc"
};
const RowList kSeverity = {
#include "tables/Severity.inc"
};
const RowList kErrorCodes = {
#include "tables/ErrorCodes.inc"
};
const RowList kEventID = {
#include "tables/EventID.inc"
};
// clang-format on

}  // namespace

// Empties the table first: a refill never appends to old rows.
static void Refill(DataStructure& ds, PIQuorTable& table, const RowList& rows) {
  table.clear();
  table.reserve(rows.size());
  for (const RowSpec& r : rows) table.push_back(PIQuorID{r.m_PIValue, r.m_QUORValue, r.m_Context});
  ds.IndexTable(table);
}

// ---- Fills --------------------------------------------------------------

void DataStructure::DefaultInitialize() {
  FillVecPropertyID_ISENUM();
  FillVecPropertyID_ISNOTENUM();
  FillVecConfirmationType();
  FillVecConfirmationID();
  FillVecHelpPathID();
  FillVecIconPathID();
  FillVecPropertyType();
  FillVecUnits();
  FillVecPropertyValue();
  FillVecSupportedClient();
  FillVecSeverity();
  FillVecErrorCodes();
  FillVecEventID();
  FillVecAccessType();
  FillVecActionType();
  FillVecJobType();
  FillVecOperationID();
  FillVecParameterType();
}

void DataStructure::FillVecAccessType() { Refill(*this, m_vecAccessType, kAccessType); }
void DataStructure::FillVecActionType() { Refill(*this, m_vecActionType, kActionType); }
void DataStructure::FillVecConfirmationID() { Refill(*this, m_vecConfirmationID, kConfirmationID); }
void DataStructure::FillVecConfirmationType() { Refill(*this, m_vecConfirmationType, kConfirmationType); }
void DataStructure::FillVecHelpPathID() { Refill(*this, m_vecHelpPathID, kHelpPathID); }
void DataStructure::FillVecIconPathID() { Refill(*this, m_vecIconPathID, kIconPathID); }
void DataStructure::FillVecJobType() { Refill(*this, m_vecJobType, kJobType); }
void DataStructure::FillVecOperationID() { Refill(*this, m_vecOperationID, kOperationID); }
void DataStructure::FillVecParameterType() { Refill(*this, m_vecParameterType, kParameterType); }
void DataStructure::FillVecPropertyID_ISENUM() { Refill(*this, m_vecPropertyID_ISENUM, kPropertyID_ISENUM); }
void DataStructure::FillVecPropertyID_ISNOTENUM() { Refill(*this, m_vecPropertyID_ISNOTENUM, kPropertyID_ISNOTENUM); }
void DataStructure::FillVecPropertyType() { Refill(*this, m_vecPropertyType, kPropertyType); }
void DataStructure::FillVecPropertyValue() { Refill(*this, m_vecPropertyValue, kPropertyValue); }
void DataStructure::FillVecSupportedClient() { Refill(*this, m_vecSupportedClient, kSupportedClient); }
void DataStructure::FillVecUnits() { Refill(*this, m_vecUnits, kUnits); }
void DataStructure::FillVecSeverity() { Refill(*this, m_vecSeverity, kSeverity); }
void DataStructure::FillVecErrorCodes() { Refill(*this, m_vecErrorCodes, kErrorCodes); }
void DataStructure::FillVecEventID() { Refill(*this, m_vecEventID, kEventID); }

// ---- Lookup families ----------------------------------------------------
// General lookup (value, direction, context) -> GetID on the table; the PI
// form fixes the direction towards the host, the QUOR form towards the
// legacy side; the forms without a context use the empty one.

#define VZ_TABLE_FAMILY(General, PIForm, QUORForm, HostType, table)                                                \
  int DataStructure::General(int value, bool toPI, std::string context) {                                          \
    return GetID(table, value, toPI, std::move(context));                                                          \
  }                                                                                                                \
  int DataStructure::PIForm(int legacy, std::string context) { return General(legacy, true, std::move(context)); } \
  int DataStructure::PIForm(int legacy) { return General(legacy, true, std::string()); }                           \
  int DataStructure::QUORForm(HostType host, std::string context) {                                                \
    return General(static_cast<int>(host), false, std::move(context));                                             \
  }                                                                                                                \
  int DataStructure::QUORForm(HostType host) { return General(static_cast<int>(host), false, std::string()); }

VZ_TABLE_FAMILY(GetAccessType, GetPIAccessType, GetQUORAccessType, PI::_ACCESS_TYPE, m_vecAccessType)
VZ_TABLE_FAMILY(GetActionType, GetPIActionType, GetQUORActionType, PI::_ACTION_TYPE, m_vecActionType)
VZ_TABLE_FAMILY(GetConfirmationType, GetPIConfirmationType, GetQUORConfirmation, PI::_CONFIRMATION_TYPE,
                m_vecConfirmationType)
VZ_TABLE_FAMILY(GetErrorCode, GetPIErrorCode, GetQUORErrorCode, PI::_ERROR_CODE, m_vecErrorCodes)
VZ_TABLE_FAMILY(GetEventID, GetPIEventID, GetQUOREventID, PI::_EVT_ID, m_vecEventID)
VZ_TABLE_FAMILY(GetJobType, GetPIJobType, GetQUORJobType, PI::_JOB_TYPE, m_vecJobType)
VZ_TABLE_FAMILY(GetOperationID, GetPIOperationID, GetQUOROperationID, PI::_OPERATION_ID, m_vecOperationID)
VZ_TABLE_FAMILY(GetParameterType, GetPIParameterType, GetQUORParameterType, PI::_PARAMETER_TYPE, m_vecParameterType)
VZ_TABLE_FAMILY(GetPropertyType, GetPIPropertyType, GetQUORPropertyType, PI::_PROPERTY_TYPE, m_vecPropertyType)
VZ_TABLE_FAMILY(GetSeverity, GetPISeverity, GetQUORSeverity, PI::_SEVERITY, m_vecSeverity)
VZ_TABLE_FAMILY(GetSupportedClient, GetPISupportedClient, GetQUORDisplay, int, m_vecSupportedClient)
VZ_TABLE_FAMILY(GetUnits, GetPIUnits, GetQUORUnits, PI::_UNITS, m_vecUnits)

#undef VZ_TABLE_FAMILY

// Confirmation ids: both columns hold host values. The host operation or
// property id is the key (second column), the confirmation id the answer.
int DataStructure::GetConfirmationID(int value, bool toPI, std::string context) {
  return GetID(m_vecConfirmationID, value, toPI, std::move(context));
}
int DataStructure::GetPIConfirmationID(PI::_OPERATION_ID operation, std::string context) {
  return GetConfirmationID(static_cast<int>(operation), true, std::move(context));
}
int DataStructure::GetPIConfirmationID(PI::_OPERATION_ID operation) {
  return GetConfirmationID(static_cast<int>(operation), true, std::string());
}
int DataStructure::GetPIConfirmationID(PI::_PROPERTY_ID property, std::string context) {
  return GetConfirmationID(static_cast<int>(property), true, std::move(context));
}
int DataStructure::GetPIConfirmationID(PI::_PROPERTY_ID property) {
  return GetConfirmationID(static_cast<int>(property), true, std::string());
}

// Property ids: the enumerated table answers first, the plain one only when
// the enumerated one has nothing (the two tables are consecutive members).
int DataStructure::GetPropertyID(int value, bool toPI, std::string context) {
  return GetID(2, &m_Tables[TBL_PROPERTY_ID_ISENUM], value, toPI, std::move(context));
}
int DataStructure::GetPropertyID_ISENUM(int value, bool toPI, std::string context) {
  return GetID(m_vecPropertyID_ISENUM, value, toPI, std::move(context));
}
int DataStructure::GetPropertyID_ISNOTENUM(int value, bool toPI, std::string context) {
  return GetID(m_vecPropertyID_ISNOTENUM, value, toPI, std::move(context));
}
int DataStructure::GetPIPropertyID(int legacy, std::string context) {
  return GetPropertyID(legacy, true, std::move(context));
}
int DataStructure::GetPIPropertyID(int legacy) { return GetPropertyID(legacy, true, std::string()); }
int DataStructure::GetQUORPropertyID(PI::_PROPERTY_ID host, std::string context) {
  return GetPropertyID(static_cast<int>(host), false, std::move(context));
}
int DataStructure::GetQUORPropertyID(PI::_PROPERTY_ID host) {
  return GetPropertyID(static_cast<int>(host), false, std::string());
}

// Property values: only a property the enumerated property-id table knows
// (same direction and context) has its value translated.
int DataStructure::GetPropertyValue(int value, bool toPI, int propertyId, std::string context) {
  if (GetPropertyID_ISENUM(propertyId, toPI, context) < 0) return -1;
  return GetID(m_vecPropertyValue, value, toPI, std::move(context));
}
int DataStructure::GetPIPropertyValue(int legacy, std::string context) {
  return GetID(m_vecPropertyValue, legacy, true, std::move(context));
}
int DataStructure::GetPIPropertyValue(int legacy) { return GetID(m_vecPropertyValue, legacy, true, std::string()); }
int DataStructure::GetQUORPropertyValue(PI::_PROPERTY_VALUE host, std::string context) {
  return GetID(m_vecPropertyValue, static_cast<int>(host), false, std::move(context));
}
int DataStructure::GetQUORPropertyValue(PI::_PROPERTY_VALUE host) {
  return GetID(m_vecPropertyValue, static_cast<int>(host), false, std::string());
}

// Help and icon paths have no rows; the context is deliberately ignored.
int DataStructure::GetHelpPathID(int value, bool toPI, std::string) { return GetID(m_vecHelpPathID, value, toPI); }
int DataStructure::GetIconPathID(int value, bool toPI, std::string) { return GetID(m_vecIconPathID, value, toPI); }

}  // namespace API_TRANSLATION_LAYER
