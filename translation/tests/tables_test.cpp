// The eighteen translation tables: their rows, the lookup families over them
// and the context rule, checked three ways:
//  - the rows held after construction (and after refills) are exactly the
//    listings in tables/*.inc, in order, never doubled;
//  - every lookup family agrees, for every key of its table in both
//    directions and under every context word, with a plain in-order scan
//    written here from the rule (first exact-context row, else the last
//    empty-context row, the first one for the empty context, else -1);
//  - hand-transcribed cases from the listings pin the data itself.
#include <climits>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DataStructure.h"

using API_TRANSLATION_LAYER::DataStructure;
using API_TRANSLATION_LAYER::PIQuorID;
using API_TRANSLATION_LAYER::PIQuorTable;

namespace {

// Compares the translation tables of a DataStructure with the listings and with a second
// implementation of the lookup rule. The lists below take in the .inc files; Families() ties each
// list to its table index, its counted size and small functions that give differently shaped
// lookup methods one signature. The row tests compare contents and order, the rule tests run the
// keys of KeysFor and the words of ContextsFor through both the methods and ScanRule, and the CASE
// lists hold single answers as plain numbers.
struct RowSpec {
  int m_PIValue;
  int m_QUORValue;
  const char* m_Context;
};
// Each list is initialised directly from braces, which keeps its backing array alive for the whole
// run. Copying a RowList copies a pointer and not the rows, so Family points at these lists
// instead of owning any.
typedef std::initializer_list<RowSpec> RowList;

// clang-format off
const RowList kAccessType = {
#include "tables/AccessType.inc"
};
// The .inc text is pasted between the braces, so it has to expand to nothing but comma-separated
// initialisers in the order host value, legacy value, context.
const RowList kActionType = {
#include "tables/ActionType.inc"
};
const RowList kConfirmationID = {
#include "tables/ConfirmationID.inc"
};
const RowList kConfirmationType = {
#include "tables/ConfirmationType.inc"
};
// A listing without rows: the braces stay empty and the scan answers -1 for each key. The icon
// path and parameter type lists are empty as well.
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
// Searched before the plain property ids, and also the gate for property values: a property id
// without a row here gets no value translated by GetPropertyValue.
const RowList kPropertyID_ISENUM = {
#include "tables/PropertyID_ISENUM.inc"
};
// These rows are reached after the enumerated list has given no answer, so an id entered in both
// lists under the same word is answered from the other one.
const RowList kPropertyID_ISNOTENUM = {
#include "tables/PropertyID_ISNOTENUM.inc"
};
const RowList kPropertyType = {
#include "tables/PropertyType.inc"
};
// Row 3 pairs host -1 with legacy 3, so for this table -1 can be a real translation and not just a
// miss.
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

// The rule, as a scan in table order.
int ScanRule(const RowList& rows, int key, bool toPI, const std::string& context) {
  // A negative key is refused even where a row holds it. The property values have a row with host
  // value -1 and legacy 3, yet looking up -1 towards legacy gives -1 and not 3.
  if (key < 0) return -1;
  int result = -1;
  for (const RowSpec& r : rows) {
    // The direction picks the column to search and the answer comes from the other one: with toPI,
    // 2205 is compared with m_QUORValue and 40000 is returned.
    const int rowKey = toPI ? r.m_QUORValue : r.m_PIValue;
    if (rowKey != key) continue;
    const int candidate = toPI ? r.m_PIValue : r.m_QUORValue;
    const std::string rowContext = r.m_Context;
    // An exact word ends the scan at once, so the first such row wins. In the enumerated property
    // ids, host 30017 under TEMPSENSOR meets 1119 in row 58 and stops; 1128 in row 67 is not
    // reached.
    if (rowContext == context) return candidate;
    // A row without a word is kept while the scan goes on, since an exact row may still follow,
    // and a later one overwrites it. Host 20008 under ADAPTER passes legacy 8 and ends with 11.
    // For the empty word the comparison above has already matched, so the answer is the first, 8.
    if (rowContext.empty()) result = candidate;
  }
  return result;
}

// The bool is the direction: true takes a legacy value and gives the host's, false the reverse.
typedef int (*GeneralFn)(DataStructure&, int, bool, const std::string&);
// `context` null selects the overload without a context word.
typedef int (*DirectedFn)(DataStructure&, int, const std::string* context);

// One table with the lookups that read it. The function pointers let a single loop test methods
// that differ in name, enum type and overloads. The sweep skips a null directed form; the directed
// forms for confirmation ids and property ids have tests of their own.
struct Family {
  const char* name;
  DataStructure::TableIndex table;
  const RowList* rows;
  // Typed in as a number, because a row lost from a listing could vanish from both sides of a
  // row-by-row comparison.
  size_t expectedRows;  // as the listings count them
  GeneralFn general;
  DirectedFn toHost;  // null where the family has no such form
  DirectedFn toLegacy;
};

// The argument is the text of a call such as ds.GetPIUnits, and ds is the lambda's own parameter,
// so the name resolves inside the expansion. The lambda captures nothing, which is what lets it
// convert to a DirectedFn; an argument that used a local variable would not compile.
#define DIRECTED(call) [](DataStructure& ds, int v, const std::string* c) { return c ? call(v, *c) : call(v); }
#define GENERAL(fn) [](DataStructure& ds, int v, bool d, const std::string& c) { return ds.fn(v, d, c); }
#define PI_FORM(fn) DIRECTED(ds.fn)

// The method towards legacy takes the host's enum type, so the int is wrapped first. DIRECTED
// cannot do this, as it passes the value on as an int; the similar functions below exist for the
// same reason.
int QAccess(DataStructure& ds, int v, const std::string* c) {
  return c ? ds.GetQUORAccessType(PI::_ACCESS_TYPE(v), *c) : ds.GetQUORAccessType(PI::_ACCESS_TYPE(v));
}
int QAction(DataStructure& ds, int v, const std::string* c) {
  return c ? ds.GetQUORActionType(PI::_ACTION_TYPE(v), *c) : ds.GetQUORActionType(PI::_ACTION_TYPE(v));
}
int QConfType(DataStructure& ds, int v, const std::string* c) {
  return c ? ds.GetQUORConfirmation(PI::_CONFIRMATION_TYPE(v), *c) : ds.GetQUORConfirmation(PI::_CONFIRMATION_TYPE(v));
}
int QJob(DataStructure& ds, int v, const std::string* c) {
  return c ? ds.GetQUORJobType(PI::_JOB_TYPE(v), *c) : ds.GetQUORJobType(PI::_JOB_TYPE(v));
}
int QOperation(DataStructure& ds, int v, const std::string* c) {
  return c ? ds.GetQUOROperationID(PI::_OPERATION_ID(v), *c) : ds.GetQUOROperationID(PI::_OPERATION_ID(v));
}
int QParameter(DataStructure& ds, int v, const std::string* c) {
  return c ? ds.GetQUORParameterType(PI::_PARAMETER_TYPE(v), *c) : ds.GetQUORParameterType(PI::_PARAMETER_TYPE(v));
}
int QPropertyType(DataStructure& ds, int v, const std::string* c) {
  return c ? ds.GetQUORPropertyType(PI::_PROPERTY_TYPE(v), *c) : ds.GetQUORPropertyType(PI::_PROPERTY_TYPE(v));
}
int QPropertyValue(DataStructure& ds, int v, const std::string* c) {
  return c ? ds.GetQUORPropertyValue(PI::_PROPERTY_VALUE(v), *c) : ds.GetQUORPropertyValue(PI::_PROPERTY_VALUE(v));
}
// Takes a plain int and not an enum. It is the reverse of GetPISupportedClient, and both read the
// supported-client table.
int QDisplay(DataStructure& ds, int v, const std::string* c) {
  return c ? ds.GetQUORDisplay(v, *c) : ds.GetQUORDisplay(v);
}
int QUnits(DataStructure& ds, int v, const std::string* c) {
  return c ? ds.GetQUORUnits(PI::_UNITS(v), *c) : ds.GetQUORUnits(PI::_UNITS(v));
}
int QSeverity(DataStructure& ds, int v, const std::string* c) {
  return c ? ds.GetQUORSeverity(PI::_SEVERITY(v), *c) : ds.GetQUORSeverity(PI::_SEVERITY(v));
}
int QError(DataStructure& ds, int v, const std::string* c) {
  return c ? ds.GetQUORErrorCode(PI::_ERROR_CODE(v), *c) : ds.GetQUORErrorCode(PI::_ERROR_CODE(v));
}
int QEvent(DataStructure& ds, int v, const std::string* c) {
  return c ? ds.GetQUOREventID(PI::_EVT_ID(v), *c) : ds.GetQUOREventID(PI::_EVT_ID(v));
}
// The property-value family's general form is gated by a property id; the
// plain table walk uses the directed forms, which are not.
int PropertyValueTable(DataStructure& ds, int v, bool d, const std::string& c) {
  return d ? ds.GetPIPropertyValue(v, c) : ds.GetQUORPropertyValue(PI::_PROPERTY_VALUE(v), c);
}
// Help and icon paths ignore the context word.
int HelpPath(DataStructure& ds, int v, bool d, const std::string&) { return ds.GetHelpPathID(v, d, "PORT"); }
// Both path tables have no rows, so the answer is -1 whatever is asked. The fixed word stands in
// for the caller's, and the rule test matches that by scanning with the empty word.
int IconPath(DataStructure& ds, int v, bool d, const std::string&) { return ds.GetIconPathID(v, d, "ADAPTER"); }

// Built on the first call and then shared by the tests. The order of the entries is free, as each
// names its table index, but the list, count and methods within one entry have to belong to the
// same table.
const std::vector<Family>& Families() {
  static const std::vector<Family> f = {
      {"AccessType", DataStructure::TBL_ACCESS_TYPE, &kAccessType, 2, GENERAL(GetAccessType), PI_FORM(GetPIAccessType),
       QAccess},
      {"ActionType", DataStructure::TBL_ACTION_TYPE, &kActionType, 8, GENERAL(GetActionType), PI_FORM(GetPIActionType),
       QAction},
      {"ConfirmationID", DataStructure::TBL_CONFIRMATION_ID, &kConfirmationID, 51, GENERAL(GetConfirmationID), nullptr,
       nullptr},
      {"ConfirmationType", DataStructure::TBL_CONFIRMATION_TYPE, &kConfirmationType, 7, GENERAL(GetConfirmationType),
       PI_FORM(GetPIConfirmationType), QConfType},
      {"HelpPathID", DataStructure::TBL_HELP_PATH_ID, &kHelpPathID, 0, HelpPath, nullptr, nullptr},
      {"IconPathID", DataStructure::TBL_ICON_PATH_ID, &kIconPathID, 0, IconPath, nullptr, nullptr},
      {"JobType", DataStructure::TBL_JOB_TYPE, &kJobType, 2, GENERAL(GetJobType), PI_FORM(GetPIJobType), QJob},
      {"OperationID", DataStructure::TBL_OPERATION_ID, &kOperationID, 70, GENERAL(GetOperationID),
       PI_FORM(GetPIOperationID), QOperation},
      {"ParameterType", DataStructure::TBL_PARAMETER_TYPE, &kParameterType, 0, GENERAL(GetParameterType),
       PI_FORM(GetPIParameterType), QParameter},
      {"PropertyID_ISENUM", DataStructure::TBL_PROPERTY_ID_ISENUM, &kPropertyID_ISENUM, 99,
       GENERAL(GetPropertyID_ISENUM), nullptr, nullptr},
      {"PropertyID_ISNOTENUM", DataStructure::TBL_PROPERTY_ID_ISNOTENUM, &kPropertyID_ISNOTENUM, 131,
       GENERAL(GetPropertyID_ISNOTENUM), nullptr, nullptr},
      {"PropertyType", DataStructure::TBL_PROPERTY_TYPE, &kPropertyType, 6, GENERAL(GetPropertyType),
       PI_FORM(GetPIPropertyType), QPropertyType},
      {"PropertyValue", DataStructure::TBL_PROPERTY_VALUE, &kPropertyValue, 231, PropertyValueTable,
       PI_FORM(GetPIPropertyValue), QPropertyValue},
      {"SupportedClient", DataStructure::TBL_SUPPORTED_CLIENT, &kSupportedClient, 4, GENERAL(GetSupportedClient),
       PI_FORM(GetPISupportedClient), QDisplay},
      {"Units", DataStructure::TBL_UNITS, &kUnits, 20, GENERAL(GetUnits), PI_FORM(GetPIUnits), QUnits},
      {"Severity", DataStructure::TBL_SEVERITY, &kSeverity, 4, GENERAL(GetSeverity), PI_FORM(GetPISeverity), QSeverity},
      {"ErrorCodes", DataStructure::TBL_ERROR_CODES, &kErrorCodes, 56, GENERAL(GetErrorCode), PI_FORM(GetPIErrorCode),
       QError},
      {"EventID", DataStructure::TBL_EVENT_ID, &kEventID, 206, GENERAL(GetEventID), PI_FORM(GetPIEventID), QEvent},
  };
  return f;
}

// Every context word the system passes, some it never passes, near misses
// (exact length and bytes count) and every word the table itself carries.
std::vector<std::string> ContextsFor(const RowList& rows) {
  // A set, so a word carried by many rows is tried once. POR, PORT with a trailing space and
  // lower-case port would expose a lookup that compares prefixes or folds case, and 5019x does the
  // same for words that are operation numbers.
  std::set<std::string> s = {"",           "ADAPTER", "PORT",        "PHYSICALDRIVE", "LOGICALDRIVE", "BATTERY",
                             "TEMPSENSOR", "FAN",     "POWERSUPPLY", "PROPERTY",      "OPERATION",    "JBOD",
                             "PROCESSOR",  "POR",     "PORT ",       "port",          "5019x",        "0"};
  for (const RowSpec& r : rows) s.insert(r.m_Context);
  return std::vector<std::string>(s.begin(), s.end());
}

// Every key of the table on either side, its neighbours (gaps) and the
// negative forms, plus the extremes.
std::vector<int> KeysFor(const RowList& rows) {
  // A row with 40000 and 2205 adds 39999, 40000, 40001 and -40000, and likewise 2204, 2205, 2206
  // and -2205. The expected answer for each comes from the scan, so a neighbour that is itself a
  // key does no harm. A listing value of INT_MAX or INT_MIN would overflow one of these
  // expressions.
  std::set<int> s = {0, 1, 2, -1, INT_MIN, INT_MAX};
  for (const RowSpec& r : rows) {
    for (int v : {r.m_PIValue, r.m_QUORValue}) {
      s.insert(v);
      s.insert(v - 1);
      s.insert(v + 1);
      s.insert(-v);
    }
  }
  return std::vector<int>(s.begin(), s.end());
}

void ExpectRowsAre(const PIQuorTable& table, const RowList& rows, const char* name) {
  // Keeps table[i] from running past a shorter table. The assertion leaves just this helper, so
  // the caller's loop goes on with the next family.
  ASSERT_EQ(table.size(), rows.size()) << name;
  size_t i = 0;
  for (const RowSpec& r : rows) {
    EXPECT_EQ(table[i].m_PIValue, r.m_PIValue) << name << " row " << i + 1;
    EXPECT_EQ(table[i].m_QUORValue, r.m_QUORValue) << name << " row " << i + 1;
    EXPECT_EQ(table[i].m_Context, r.m_Context) << name << " row " << i + 1;
    ++i;
  }
}

// ---- Rows -------------------------------------------------------------

TEST(TranslationTables, RowCountsMatchListingsAfterConstruction) {
  // No DefaultInitialize call follows: the constructor by itself has to leave the tables filled.
  DataStructure ds;
  for (const Family& f : Families()) {
    EXPECT_EQ(ds.m_Tables[f.table].size(), f.expectedRows) << f.name;
    ExpectRowsAre(ds.m_Tables[f.table], *f.rows, f.name);
  }
}

// A fill has to replace rows and not append them, or the 231 property values would become 462.
// Lookups would not show this, because the first and the last match of a doubled table are the
// same as before, so the rows themselves are compared.
TEST(TranslationTables, RefillingNeverDoublesATable) {
  DataStructure ds;
  ds.DefaultInitialize();
  ds.DefaultInitialize();
  // Single fills run on tables that are already full. Two of them, for parameter types and help
  // paths, have no rows to add and must leave their tables empty.
  ds.FillVecErrorCodes();
  ds.FillVecPropertyValue();
  ds.FillVecEventID();
  ds.FillVecPropertyID_ISENUM();
  ds.FillVecPropertyID_ISNOTENUM();
  ds.FillVecOperationID();
  ds.FillVecParameterType();
  ds.FillVecHelpPathID();
  for (const Family& f : Families()) {
    EXPECT_EQ(ds.m_Tables[f.table].size(), f.expectedRows) << f.name;
    ExpectRowsAre(ds.m_Tables[f.table], *f.rows, f.name);
  }
  // Named members and the table array are the same tables.
  EXPECT_EQ(ds.m_vecPropertyValue.size(), 231u);
  EXPECT_EQ(ds.m_vecEventID.size(), 206u);
}

TEST(TranslationTables, ConstructorWithPluginFillsTheSameTables) {
  // The typed null selects the constructor that takes a plugin; the tables have to fill without
  // one.
  DataStructure ds(static_cast<QUORPLUGIN::IQUORAPI*>(nullptr));
  for (const Family& f : Families()) EXPECT_EQ(ds.m_Tables[f.table].size(), f.expectedRows) << f.name;
}

// Rows transcribed by hand from the listings (1-based row, host, legacy,
// context): the ends of expanded ranges, duplicates and out-of-order rows.
struct Anchor {
  DataStructure::TableIndex table;
  // Counted from 1, so 0 is not a usable value: row - 1 would wrap round.
  size_t row;
  int host;
  int legacy;
  const char* context;
};

// Order is part of the data. In the units, host 21001 stands with 2254 in row 3 and with 2253 in
// row 7. The empty word gets the first and a word without a row the last, so exchanging the two
// would exchange the answers while the counts stay right.
TEST(TranslationTables, HandTranscribedRowsSitWhereTheListingsPutThem) {
  using D = DataStructure;
  // A row inserted into a listing moves the later rows of that table, so their anchors have to be
  // counted again.
  const Anchor anchors[] = {
      {D::TBL_ERROR_CODES, 1, 20000, 1, ""},
      {D::TBL_ERROR_CODES, 2, 0, 0, ""},
      {D::TBL_ERROR_CODES, 5, 20006, 6, ""},
      {D::TBL_ERROR_CODES, 12, 20008, 11, ""},
      {D::TBL_ERROR_CODES, 19, 20091, 55, ""},
      {D::TBL_ERROR_CODES, 25, 20035, 23, ""},
      {D::TBL_ERROR_CODES, 34, 20111, 59, ""},
      {D::TBL_ERROR_CODES, 43, 20046, 42, ""},
      {D::TBL_ERROR_CODES, 50, 20053, 52, ""},
      {D::TBL_ERROR_CODES, 53, 20042, 38, ""},
      {D::TBL_ERROR_CODES, 56, 20108, 56, ""},
      {D::TBL_PROPERTY_ID_ISENUM, 3, 30026, 1186, ""},
      {D::TBL_PROPERTY_ID_ISENUM, 33, 30089, 1146, ""},
      {D::TBL_PROPERTY_ID_ISENUM, 47, 30222, 1200, ""},
      {D::TBL_PROPERTY_ID_ISENUM, 50, 30017, 1047, "PORT"},
      {D::TBL_PROPERTY_ID_ISENUM, 58, 30017, 1119, "TEMPSENSOR"},
      {D::TBL_PROPERTY_ID_ISENUM, 67, 30017, 1128, "TEMPSENSOR"},
      {D::TBL_PROPERTY_ID_ISENUM, 77, 30017, 1108, "FAN"},
      {D::TBL_PROPERTY_ID_ISENUM, 87, 30017, 1118, "POWERSUPPLY"},
      {D::TBL_PROPERTY_ID_ISENUM, 93, 30242, 1202, "PHYSICALDRIVE"},
      {D::TBL_PROPERTY_ID_ISENUM, 94, 30147, 3018, "5025"},
      {D::TBL_PROPERTY_ID_ISENUM, 99, 30152, 3018, "5030"},
      {D::TBL_PROPERTY_ID_ISNOTENUM, 1, 30003, 1073, ""},
      {D::TBL_PROPERTY_ID_ISNOTENUM, 13, 30016, 1011, ""},
      {D::TBL_PROPERTY_ID_ISNOTENUM, 60, 30277, 1207, ""},
      {D::TBL_PROPERTY_ID_ISNOTENUM, 74, 30007, 1001, "ADAPTER"},
      {D::TBL_PROPERTY_ID_ISNOTENUM, 83, 30098, 1160, "BATTERY"},
      {D::TBL_PROPERTY_ID_ISNOTENUM, 93, 30003, 1170, "PHYSICALDRIVE"},
      {D::TBL_PROPERTY_ID_ISNOTENUM, 99, 30155, 3016, "7034"},
      {D::TBL_PROPERTY_ID_ISNOTENUM, 109, 30144, 3017, "5022"},
      {D::TBL_PROPERTY_ID_ISNOTENUM, 114, 30069, 3009, "7022"},
      {D::TBL_PROPERTY_ID_ISNOTENUM, 123, 30069, 3009, "7031"},
      {D::TBL_PROPERTY_ID_ISNOTENUM, 131, 30131, 3010, "7017"},
      {D::TBL_PROPERTY_TYPE, 6, 9, 6, ""},
      {D::TBL_UNITS, 3, 21001, 2254, ""},
      {D::TBL_UNITS, 7, 21001, 2253, ""},
      {D::TBL_UNITS, 17, 21013, 2266, ""},
      {D::TBL_UNITS, 20, 21017, 2269, ""},
      {D::TBL_CONFIRMATION_TYPE, 6, 2, 11, "OPERATION"},
      {D::TBL_CONFIRMATION_ID, 9, 22041, 50015, ""},
      {D::TBL_CONFIRMATION_ID, 14, 22023, 50023, "BATTERY"},
      {D::TBL_CONFIRMATION_ID, 31, 22066, 50080, ""},
      {D::TBL_CONFIRMATION_ID, 46, 22050, 50029, "LOGICALDRIVE"},
      {D::TBL_CONFIRMATION_ID, 51, 22067, 30033, ""},
      {D::TBL_PROPERTY_VALUE, 3, -1, 3, ""},
      {D::TBL_PROPERTY_VALUE, 27, 40022, 2026, "JBOD"},
      {D::TBL_PROPERTY_VALUE, 107, 40101, 2148, ""},
      {D::TBL_PROPERTY_VALUE, 151, 40144, 2194, ""},
      {D::TBL_PROPERTY_VALUE, 173, 40163, 2246, "BATTERY"},
      {D::TBL_PROPERTY_VALUE, 183, 40174, 2225, "PORT"},
      {D::TBL_PROPERTY_VALUE, 184, 40002, 2001, "PORT"},
      {D::TBL_PROPERTY_VALUE, 204, 40194, 2245, ""},
      {D::TBL_PROPERTY_VALUE, 225, 40216, 2293, ""},
      {D::TBL_PROPERTY_VALUE, 231, 40271, 2009, ""},
      {D::TBL_EVENT_ID, 1, 10000, 19999, ""},
      {D::TBL_EVENT_ID, 41, 10039, 10311, ""},
      {D::TBL_EVENT_ID, 107, 10069, 10669, ""},
      {D::TBL_EVENT_ID, 137, 10126, 10032, ""},
      {D::TBL_EVENT_ID, 166, 10148, 10614, ""},
      {D::TBL_EVENT_ID, 205, 10532, 10697, ""},
      {D::TBL_EVENT_ID, 206, 10255, 10332, ""},
      {D::TBL_OPERATION_ID, 1, 1, 1, ""},
      {D::TBL_OPERATION_ID, 22, 50023, 5034, "BATTERY"},
      {D::TBL_OPERATION_ID, 29, 50029, 8024, "LOGICALDRIVE"},
      {D::TBL_OPERATION_ID, 61, 50050, 8009, ""},
      {D::TBL_OPERATION_ID, 70, 50052, 8026, ""},
      {D::TBL_ACTION_TYPE, 8, 8, 20106, ""},
      {D::TBL_SEVERITY, 2, 4, 3, ""},
      {D::TBL_SUPPORTED_CLIENT, 3, -1, 3, ""},
  };
  DataStructure ds;
  for (const Anchor& a : anchors) {
    const PIQuorTable& t = ds.m_Tables[a.table];
    // Ends the whole test before the index below could pass the end of a short table. The
    // comparisons after it let the loop go on, so several wrong anchors show up in one run.
    ASSERT_LE(a.row, t.size()) << "table " << a.table;
    const PIQuorID& r = t[a.row - 1];
    EXPECT_EQ(r.m_PIValue, a.host) << "table " << a.table << " row " << a.row;
    EXPECT_EQ(r.m_QUORValue, a.legacy) << "table " << a.table << " row " << a.row;
    EXPECT_EQ(r.m_Context, a.context) << "table " << a.table << " row " << a.row;
  }
}

// ---- Lookups against the rule -----------------------------------------

TEST(TranslationTables, EveryFamilyFollowsTheRuleForEveryKeyBothWays) {
  // Each key is tried in both directions, with each word, and through the directed overloads where
  // a family has them. The first mismatch ends the test, since one wrong rule would repeat over a
  // great many combinations.
  DataStructure ds;
  ds.DefaultInitialize();  // lookups must answer from the rebuilt indexes
  for (const Family& f : Families()) {
    const std::vector<std::string> contexts = ContextsFor(*f.rows);
    const bool ignoresContext =
        f.table == DataStructure::TBL_HELP_PATH_ID || f.table == DataStructure::TBL_ICON_PATH_ID;
    for (int key : KeysFor(*f.rows)) {
      for (bool toPI : {true, false}) {
        for (const std::string& c : contexts) {
          // The two path families are expected to answer as for the empty word, since their
          // lookups are made with a fixed word and not with c.
          const int want = ScanRule(*f.rows, key, toPI, ignoresContext ? std::string() : c);
          ASSERT_EQ(f.general(ds, key, toPI, c), want)
              << f.name << " key " << key << (toPI ? " to host" : " to legacy") << " context '" << c << "'";
          const DirectedFn directed = toPI ? f.toHost : f.toLegacy;
          if (directed == nullptr) continue;
          ASSERT_EQ(directed(ds, key, &c), want) << f.name << " directed, key " << key << " '" << c << "'";
        }
        const DirectedFn directed = toPI ? f.toHost : f.toLegacy;
        if (directed != nullptr) {
          // Leaving the word out must equal passing the empty word, not a word that matches
          // nothing; the two can differ where a value has several rows without a word.
          ASSERT_EQ(directed(ds, key, nullptr), ScanRule(*f.rows, key, toPI, ""))
              << f.name << " without context, key " << key;
        }
      }
    }
  }
}

// The two tables are searched one after the other, each by the full rule. A row without a word in
// the enumerated table therefore wins over an exact-word row in the plain one; one merged scan
// would change that.
TEST(TranslationTables, PropertyIdsAskTheEnumeratedTableFirstThenThePlainOne) {
  DataStructure ds;
  // Keys and words are pooled, so an id known to one table is also tried with the words of the
  // other.
  std::set<int> keys;
  for (const RowList* rows : {&kPropertyID_ISENUM, &kPropertyID_ISNOTENUM})
    for (int k : KeysFor(*rows)) keys.insert(k);
  std::set<std::string> contexts;
  for (const RowList* rows : {&kPropertyID_ISENUM, &kPropertyID_ISNOTENUM})
    for (const std::string& c : ContextsFor(*rows)) contexts.insert(c);
  for (int key : keys) {
    for (bool toPI : {true, false}) {
      for (const std::string& c : contexts) {
        int want = ScanRule(kPropertyID_ISENUM, key, toPI, c);
        // A negative answer counts as not found. Legacy 1062 has no enumerated row for the empty
        // word, so the plain table answers 30043.
        if (want < 0) want = ScanRule(kPropertyID_ISNOTENUM, key, toPI, c);
        ASSERT_EQ(ds.GetPropertyID(key, toPI, c), want) << key << " '" << c << "'";
        if (toPI) {
          ASSERT_EQ(ds.GetPIPropertyID(key, c), want);
        } else {
          ASSERT_EQ(ds.GetQUORPropertyID(PI::_PROPERTY_ID(key), c), want);
        }
      }
      int want = ScanRule(kPropertyID_ISENUM, key, toPI, "");
      if (want < 0) want = ScanRule(kPropertyID_ISNOTENUM, key, toPI, "");
      // Without a word both steps use the empty one: host 30043 finds nothing in the enumerated
      // table, where it is listed under a word such as PORT, and comes back as 1062.
      ASSERT_EQ(toPI ? ds.GetPIPropertyID(key) : ds.GetQUORPropertyID(PI::_PROPERTY_ID(key)), want) << key;
    }
  }
}

// The operation and the property overload search the same column of one table, so equal numbers
// must give equal answers whichever enum wraps them. The ids themselves keep the two apart: 50011
// is used as an operation, 30028 as a property.
TEST(TranslationTables, ConfirmationIdFormsLookUpTheHostIdInTheSecondColumn) {
  DataStructure ds;
  for (int key : KeysFor(kConfirmationID)) {
    for (const std::string& c : ContextsFor(kConfirmationID)) {
      // The direction is true although the key is a host id, because for this table the second
      // column holds host ids: property 30033 finds confirmation 22067.
      const int want = ScanRule(kConfirmationID, key, true, c);
      ASSERT_EQ(ds.GetPIConfirmationID(PI::_OPERATION_ID(key), c), want) << key << " '" << c << "'";
      ASSERT_EQ(ds.GetPIConfirmationID(PI::_PROPERTY_ID(key), c), want) << key << " '" << c << "'";
    }
    const int want = ScanRule(kConfirmationID, key, true, "");
    ASSERT_EQ(ds.GetPIConfirmationID(PI::_OPERATION_ID(key)), want) << key;
    ASSERT_EQ(ds.GetPIConfirmationID(PI::_PROPERTY_ID(key)), want) << key;
  }
}

// ---- The cases the listings call out ------------------------------------

struct Case {
  const char* what;
  // A plain function pointer, so a case can use the DataStructure it is given, constants and
  // types, but no local variable of the test.
  int (*lookup)(DataStructure&);
  int expected;
};

// Uses the expression twice: as text for the failure message and as a call on ds. Commas inside
// the call's parentheses are fine; outside them they would split the macro's arguments.
#define CASE(expr, expected)                                    \
  {                                                             \
#expr, [](DataStructure & ds) { return ds.expr; }, expected \
  }

// One DataStructure serves the whole list, which works as long as a lookup leaves the tables
// unchanged. A wrong case is reported and the rest still run.
void RunCases(const std::vector<Case>& cases) {
  DataStructure ds;
  for (const Case& c : cases) EXPECT_EQ(c.lookup(ds), c.expected) << c.what;
}

// The wrapped type also selects the overload: OP(50050) and PID(30033) go to different
// GetPIConfirmationID methods.
typedef PI::_ERROR_CODE EC;
typedef PI::_PROPERTY_ID PID;
typedef PI::_PROPERTY_VALUE PV;
typedef PI::_OPERATION_ID OP;
typedef PI::_EVT_ID EV;

// Several legacy codes share one host code: 8, 9, 10 and 11 become 20008. The way back depends on
// the word: 8 without one, 11 under ADAPTER. A code without a row gives -1 in either direction, as
// 43 and 20001 do, so -1 is no proof of a negative input.
TEST(TranslationTables, ResultCodes) {
  RunCases({
      CASE(GetPIErrorCode(0), 0),
      CASE(GetPIErrorCode(1), 20000),
      CASE(GetPIErrorCode(2), 20002),
      CASE(GetPIErrorCode(6), 20006),
      CASE(GetPIErrorCode(7), 20007),
      CASE(GetPIErrorCode(8), 20008),
      CASE(GetPIErrorCode(9), 20008),
      CASE(GetPIErrorCode(10), 20008),
      CASE(GetPIErrorCode(11), 20008),
      CASE(GetPIErrorCode(12), 20012),
      CASE(GetPIErrorCode(13), 20011),
      CASE(GetPIErrorCode(24), 20015),
      CASE(GetPIErrorCode(27), 20020),
      CASE(GetPIErrorCode(39), 20043),
      CASE(GetPIErrorCode(46), 20047),
      CASE(GetPIErrorCode(55), 20091),
      CASE(GetPIErrorCode(58), 20110),
      CASE(GetPIErrorCode(59), 20111),
      CASE(GetPIErrorCode(56), 20108),
      CASE(GetPIErrorCode(36), 20040),
      CASE(GetPIErrorCode(37), 20041),
      CASE(GetPIErrorCode(38), 20042),
      CASE(GetPIErrorCode(53), 20056),
      CASE(GetPIErrorCode(54), 20057),
      // Legacy codes without a row reach the host as -1.
      CASE(GetPIErrorCode(43), -1),
      CASE(GetPIErrorCode(44), -1),
      CASE(GetPIErrorCode(45), -1),
      CASE(GetPIErrorCode(57), -1),
      CASE(GetPIErrorCode(60), -1),
      CASE(GetPIErrorCode(-1), -1),
      CASE(GetPIErrorCode(INT_MIN), -1),
      CASE(GetPIErrorCode(5, "PORT"), 20005),
      CASE(GetPIErrorCode(5), 20005),
      CASE(GetPIErrorCode(8, "LOGICALDRIVE"), 20008),
      CASE(GetQUORErrorCode(EC(20008)), 8),
      CASE(GetQUORErrorCode(EC(20008), "ADAPTER"), 11),
      CASE(GetQUORErrorCode(EC(0)), 0),
      CASE(GetQUORErrorCode(EC(20001)), -1),
      CASE(GetQUORErrorCode(EC(20021)), -1),
      CASE(GetQUORErrorCode(EC(20026)), -1),
      CASE(GetQUORErrorCode(EC(20112)), -1),
      CASE(GetQUORErrorCode(EC(-20008)), -1),
  });
}

// The word decides which row answers. Host 30017 is 1119 for a sensor, 1099 for a fan and 1109 for
// a power supply, while ADAPTER ends at 1058, the same as with no word.
TEST(TranslationTables, PropertyIdsByObjectWordAndOperation) {
  // A translation need not run back the same way. Host 30007 under ADAPTER gives 1001, but legacy
  // 1048 under ADAPTER gives 30007 too, through a row without a word, and 1001 without a word
  // gives -1. Parameter ids need the operation's number: 3017 is 30141 for 5018, 30143 for 5021
  // and -1 alone.
  RunCases({
      CASE(GetPIPropertyID(-5), -1),
      CASE(GetPIPropertyID(0), -1),
      CASE(GetQUORPropertyID(PID(0)), -1),
      CASE(GetPIPropertyID(1035), 30127),
      CASE(GetPIPropertyID(1180), 30103),
      CASE(GetPropertyID_ISNOTENUM(1035, true, ""), 30127),
      // One host id, a different legacy id per object word.
      CASE(GetQUORPropertyID(PID(30017), "TEMPSENSOR"), 1119),
      CASE(GetQUORPropertyID(PID(30017), "FAN"), 1099),
      CASE(GetQUORPropertyID(PID(30017), "POWERSUPPLY"), 1109),
      CASE(GetQUORPropertyID(PID(30017), "PORT"), 1047),
      CASE(GetQUORPropertyID(PID(30017), "PHYSICALDRIVE"), 1173),
      CASE(GetQUORPropertyID(PID(30017), "BATTERY"), 1014),
      CASE(GetQUORPropertyID(PID(30017), "ADAPTER"), 1058),
      CASE(GetQUORPropertyID(PID(30017)), 1058),
      CASE(GetPIPropertyID(1173, "PORT"), 30017),
      CASE(GetPIPropertyID(1173, "PHYSICALDRIVE"), 30017),
      CASE(GetPIPropertyID(1173, "ADAPTER"), -1),
      CASE(GetPIPropertyID(1173), -1),
      CASE(GetPIPropertyID(1124, "TEMPSENSOR"), 30017),
      CASE(GetPIPropertyID(1124, "FAN"), -1),
      CASE(GetQUORPropertyID(PID(30043), "PORT"), 1045),
      CASE(GetQUORPropertyID(PID(30043), "ADAPTER"), 1062),
      CASE(GetQUORPropertyID(PID(30043)), 1062),
      CASE(GetQUORPropertyID(PID(30056), "ADAPTER"), -1),
      CASE(GetQUORPropertyID(PID(30056), "PORT"), 1066),
      CASE(GetQUORPropertyID(PID(30056), "BATTERY"), 1084),
      CASE(GetQUORPropertyID(PID(30056), "PHYSICALDRIVE"), 1086),
      CASE(GetQUORPropertyID(PID(30007), "ADAPTER"), 1001),
      CASE(GetQUORPropertyID(PID(30007), "PORT"), 1169),
      CASE(GetQUORPropertyID(PID(30007), "PHYSICALDRIVE"), 1169),
      CASE(GetQUORPropertyID(PID(30007), "LOGICALDRIVE"), 1048),
      CASE(GetQUORPropertyID(PID(30007)), 1048),
      CASE(GetPIPropertyID(1001), -1),
      CASE(GetPIPropertyID(1048, "ADAPTER"), 30007),
      CASE(GetQUORPropertyID(PID(30069)), 1088),
      CASE(GetQUORPropertyID(PID(30069), "PORT"), 1088),
      CASE(GetQUORPropertyID(PID(30069), "BATTERY"), 1081),
      CASE(GetQUORPropertyID(PID(30069), "5019"), 3017),
      CASE(GetQUORPropertyID(PID(30069), "7022"), 3009),
      CASE(GetQUORPropertyID(PID(30069), "7026"), 3009),
      CASE(GetQUORPropertyID(PID(30069), "7031"), 3009),
      // An advanced operation's parameter: the operation id is the context.
      CASE(GetPIPropertyID(3017, "5018"), 30141),
      CASE(GetPIPropertyID(3017, "5021"), 30143),
      CASE(GetPIPropertyID(3017, "5022"), 30144),
      CASE(GetPIPropertyID(3017, "5035"), 30145),
      CASE(GetPIPropertyID(3017, "5019"), 30069),
      CASE(GetPIPropertyID(3017, "5020"), 30142),
      CASE(GetPIPropertyID(3017, "5023"), 30146),
      CASE(GetPIPropertyID(3017), -1),
      CASE(GetPIPropertyID(3007, "8010"), 30135),
      CASE(GetPIPropertyID(3007), -1),
      CASE(GetQUORPropertyID(PID(30115), "5012"), 3013),
      CASE(GetQUORPropertyID(PID(30115), "5036"), 3019),
      CASE(GetQUORPropertyID(PID(30115), "7019"), 3014),
      CASE(GetQUORPropertyID(PID(30115), "5014"), 3015),
      CASE(GetQUORPropertyID(PID(30115), "7000"), 3015),
      CASE(GetQUORPropertyID(PID(30115)), -1),
      CASE(GetPIPropertyID(3018, "5027"), 30149),
      CASE(GetPIPropertyID(3018), -1),
      CASE(GetPIPropertyID(3009, "7030"), 30069),
      CASE(GetPIPropertyID(3016, "7033"), 30154),
      CASE(GetQUORPropertyID(PID(30099), "BATTERY"), 1163),
      CASE(GetQUORPropertyID(PID(30099)), -1),
      CASE(GetPropertyID(30043, false, "PORT"), 1045),
      CASE(GetPropertyID_ISENUM(30043, false, ""), -1),
  });
}

// The confirmation types checked here need a word: 3 is 2 under PROPERTY, but -1 under OPERATION
// or without a word. Going back, 2 under OPERATION gives 12 rather than the 11 of row 6, so the
// row with 12 has to stay ahead of it.
TEST(TranslationTables, PropertyTypesUnitsAndConfirmations) {
  // PT is the property type in this test and the parameter type in the operation test; the local
  // typedefs keep the two apart.
  typedef PI::_PROPERTY_TYPE PT;
  typedef PI::_UNITS UN;
  typedef PI::_CONFIRMATION_TYPE CT;
  // Legacy units 2250 to 2254 collapse into 21001, so going there and back can change the value:
  // 2250 returns as 2254, or as 2253 under PROPERTY.
  RunCases({
      CASE(GetPIPropertyType(6), 9),
      CASE(GetQUORPropertyType(PT(9)), 6),
      CASE(GetPIPropertyType(1), 2),
      CASE(GetQUORPropertyType(PT(5)), 4),
      CASE(GetPIPropertyType(0), -1),
      CASE(GetPIPropertyType(7), -1),
      CASE(GetQUORPropertyType(PT(1)), -1),
      CASE(GetQUORPropertyType(PT(7)), -1),
      CASE(GetQUORPropertyType(PT(8)), -1),
      CASE(GetPIUnits(2250), 21001),
      CASE(GetPIUnits(2251), 21001),
      CASE(GetPIUnits(2252), 21001),
      CASE(GetPIUnits(2253), 21001),
      CASE(GetPIUnits(2254), 21001),
      CASE(GetQUORUnits(UN(21001)), 2254),
      CASE(GetQUORUnits(UN(21001), "PROPERTY"), 2253),
      CASE(GetPIUnits(2248), 1),
      CASE(GetQUORUnits(UN(1)), 2248),
      CASE(GetQUORUnits(UN(21011)), 2264),
      CASE(GetQUORUnits(UN(21013)), 2266),
      CASE(GetQUORUnits(UN(21017)), 2269),
      CASE(GetPIUnits(2267), -1),
      CASE(GetPIUnits(2268), -1),
      CASE(GetQUORUnits(UN(21014)), -1),
      CASE(GetQUORUnits(UN(21015)), -1),
      CASE(GetQUORUnits(UN(21016)), -1),
      CASE(GetPIConfirmationType(3, "PROPERTY"), 2),
      CASE(GetPIConfirmationType(3, "OPERATION"), -1),
      CASE(GetPIConfirmationType(11, "OPERATION"), 2),
      CASE(GetPIConfirmationType(12, "OPERATION"), 2),
      CASE(GetQUORConfirmation(CT(2), "OPERATION"), 12),
      CASE(GetQUORConfirmation(CT(2), "PROPERTY"), 3),
      CASE(GetPIConfirmationType(2, "PROPERTY"), -1),
      CASE(GetPIConfirmationType(1), -1),
      CASE(GetPIConfirmationType(3), -1),
      CASE(GetQUORConfirmation(CT(1)), -1),
      CASE(GetQUORConfirmation(CT(1), "PROPERTY"), 1),
      CASE(GetQUORConfirmation(CT(1), "OPERATION"), 10),
      CASE(GetPIConfirmationID(OP(50054), "LOGICALDRIVE"), 22037),
      CASE(GetPIConfirmationID(OP(50054), "PHYSICALDRIVE"), 22068),
      CASE(GetPIConfirmationID(OP(50054), "ADAPTER"), -1),
      CASE(GetPIConfirmationID(OP(50054)), -1),
      CASE(GetPIConfirmationID(OP(50029), "PHYSICALDRIVE"), 22030),
      CASE(GetPIConfirmationID(OP(50029), "LOGICALDRIVE"), 22050),
      CASE(GetPIConfirmationID(OP(50019), "BATTERY"), 22019),
      CASE(GetPIConfirmationID(OP(50019), "ADAPTER"), -1),
      CASE(GetPIConfirmationID(OP(50011), "PORT"), 22017),
      CASE(GetPIConfirmationID(OP(50011)), 22017),
      CASE(GetPIConfirmationID(PID(30028)), 22012),
      CASE(GetPIConfirmationID(PID(30033)), 22067),
      CASE(GetPIConfirmationID(OP(50002)), -1),
      CASE(GetPIConfirmationID(OP(-50011)), -1),
      CASE(GetPIConfirmationID(OP(50050), "LOGICALDRIVE"), 22000),
      CASE(GetPIConfirmationID(OP(50050)), -1),
      CASE(GetPIUnits(-2248), -1),
      CASE(GetQUORPropertyType(PT(-9)), -1),
  });
}

// In the gated cases two lookups have to succeed. 2205 gives 40000 with property 1046, yet -1 with
// 1062, which is a plain property. Host value 40174 with property 30043 gives 2225 under PORT,
// while under ADAPTER the property finds no enumerated row and the answer is -1.
TEST(TranslationTables, PropertyValuesGatedByTheirPropertyId) {
  // A -1 has two causes here: legacy 3 gives it because its row holds it, and 2014 because no row
  // does.
  RunCases({
      CASE(GetPIPropertyValue(2205), 40000),
      CASE(GetPIPropertyValue(2206), 40001),
      CASE(GetPIPropertyValue(2205, "PORT"), 40000),
      CASE(GetPIPropertyValue(2206, "BATTERY"), 40001),
      CASE(GetQUORPropertyValue(PV(40000)), 2205),
      CASE(GetQUORPropertyValue(PV(40001)), 2206),
      CASE(GetQUORPropertyValue(PV(40002), "PORT"), 2001),
      CASE(GetQUORPropertyValue(PV(40002)), 2301),
      CASE(GetQUORPropertyValue(PV(40002), "ADAPTER"), 2301),
      CASE(GetQUORPropertyValue(PV(40174), "PORT"), 2225),
      CASE(GetQUORPropertyValue(PV(40174)), 2304),
      CASE(GetPIPropertyValue(2001, "PORT"), 40002),
      CASE(GetPIPropertyValue(2001, "ADAPTER"), -1),
      CASE(GetPIPropertyValue(2001), -1),
      CASE(GetPIPropertyValue(2225), -1),
      CASE(GetPIPropertyValue(2026), -1),
      CASE(GetPIPropertyValue(2246), -1),
      CASE(GetPIPropertyValue(2159), 40109),
      CASE(GetPIPropertyValue(2160), 40110),
      CASE(GetQUORPropertyValue(PV(40022), "JBOD"), 2026),
      CASE(GetQUORPropertyValue(PV(40022)), 2025),
      CASE(GetQUORPropertyValue(PV(40163), "BATTERY"), 2246),
      CASE(GetQUORPropertyValue(PV(40163)), 2214),
      CASE(GetQUORPropertyValue(PV(1)), 2),
      CASE(GetQUORPropertyValue(PV(1), "PORT"), 2000),
      CASE(GetPIPropertyValue(2), 1),
      CASE(GetPIPropertyValue(2000), 1),
      CASE(GetQUORPropertyValue(PV(0)), 1),
      CASE(GetPIPropertyValue(1), 0),
      CASE(GetQUORPropertyValue(PV(-1)), -1),
      CASE(GetPIPropertyValue(3), -1),
      CASE(GetQUORPropertyValue(PV(40011)), -1),
      CASE(GetPIPropertyValue(2014), -1),
      CASE(GetQUORPropertyValue(PV(40145)), 2300),
      CASE(GetPIPropertyValue(2027), 40229),
      // Gated: the property id must have a row in the enumerated table in
      // the same direction and context.
      CASE(GetPropertyValue(2205, true, 1046, ""), 40000),
      CASE(GetPropertyValue(2205, true, 1062, ""), -1),  // plain property
      CASE(GetPropertyValue(2205, true, 999999, ""), -1),
      CASE(GetPropertyValue(40000, false, 30044, ""), 2205),
      CASE(GetPropertyValue(40000, false, 30003, ""), -1),
      CASE(GetPropertyValue(2001, true, 1045, "PORT"), 40002),
      CASE(GetPropertyValue(2001, true, 1045, ""), -1),
      CASE(GetPropertyValue(40174, false, 30043, "PORT"), 2225),
      CASE(GetPropertyValue(40174, false, 30043, "ADAPTER"), -1),
      CASE(GetPropertyValue(2246, true, 1014, "BATTERY"), 40163),
      CASE(GetPropertyValue(2014, true, 1046, ""), -1),
      CASE(GetPropertyValue(2205, true, -1046, ""), -1),
  });
}

// Both columns use numbers from 10000 up, so a swapped direction can produce a plausible id
// instead of failing outright. Legacy 10630 and 10668 both become 10068; the way back is 10630
// without a word and 10668 under ADAPTER, the first and the last row.
TEST(TranslationTables, EventIds) {
  RunCases({
      CASE(GetPIEventID(19999), 10000),         CASE(GetQUOREventID(EV(10000)), 19999),
      CASE(GetPIEventID(19998), 10001),         CASE(GetPIEventID(19997), 10002),
      CASE(GetPIEventID(10630), 10068),         CASE(GetPIEventID(10668), 10068),
      CASE(GetPIEventID(10634), 10069),         CASE(GetPIEventID(10669), 10069),
      CASE(GetQUOREventID(EV(10068)), 10630),   CASE(GetQUOREventID(EV(10068), "ADAPTER"), 10668),
      CASE(GetQUOREventID(EV(10069)), 10634),   CASE(GetQUOREventID(EV(10069), "LOGICALDRIVE"), 10669),
      CASE(GetQUOREventID(EV(10180)), 10114),   CASE(GetQUOREventID(EV(10255)), 10332),
      CASE(GetQUOREventID(EV(10170)), -1),      CASE(GetPIEventID(10313), -1),
      CASE(GetPIEventID(-19999), -1),           CASE(GetQUOREventID(EV(-10000)), -1),
      CASE(GetPIEventID(10203), 10138),         CASE(GetPIEventID(10204), 10139),
      CASE(GetPIEventID(10300), 10022),         CASE(GetPIEventID(10312), 10041),
      CASE(GetPIEventID(10315), 10040),         CASE(GetPIEventID(10403), 10049),
      CASE(GetPIEventID(10600), 10080),         CASE(GetPIEventID(10603), 10078),
      CASE(GetPIEventID(10647), 10055),         CASE(GetPIEventID(10683), 10406),
      CASE(GetPIEventID(10687), 10410),         CASE(GetPIEventID(10690), 10112),
      CASE(GetPIEventID(10062), 10507),         CASE(GetPIEventID(10697), 10532),
      CASE(GetPIEventID(10115), 10521),         CASE(GetPIEventID(10116), 10520),
      CASE(GetPIEventID(19999, "PORT"), 10000),
  });
}

// An operation can have a row for one device next to a general one. Host 50024 is 7000 for
// PHYSICALDRIVE and 5014 for the other words tried. Backwards, 5014 works under PHYSICALDRIVE too,
// but 7000 needs that word. 50029 has no general row, so ADAPTER gets -1.
TEST(TranslationTables, OperationIdsAndAttributes) {
  typedef PI::_ACCESS_TYPE AT;
  typedef PI::_JOB_TYPE JT;
  typedef PI::_ACTION_TYPE ACT;
  typedef PI::_PARAMETER_TYPE PT;
  // Legacy 5019 is an operation to the sub-object item table but has no row here under BATTERY.
  // Parameter types and both kinds of path give -1 throughout, as their tables are empty.
  RunCases({
      CASE(GetPIOperationID(5000, "ADAPTER"), 50007),
      CASE(GetPIOperationID(5000, "LOGICALDRIVE"), 50007),
      CASE(GetPIOperationID(5000), 50007),
      CASE(GetQUOROperationID(OP(50000), "ADAPTER"), 5011),
      CASE(GetPIOperationID(7000, "PHYSICALDRIVE"), 50024),
      CASE(GetPIOperationID(7000, "ADAPTER"), -1),
      CASE(GetPIOperationID(7000), -1),
      CASE(GetPIOperationID(5014, "PHYSICALDRIVE"), 50024),
      CASE(GetPIOperationID(5014), 50024),
      CASE(GetQUOROperationID(OP(50024), "PHYSICALDRIVE"), 7000),
      CASE(GetQUOROperationID(OP(50024), "ADAPTER"), 5014),
      CASE(GetQUOROperationID(OP(50024), "PORT"), 5014),
      CASE(GetQUOROperationID(OP(50024), "LOGICALDRIVE"), 5014),
      CASE(GetQUOROperationID(OP(50024)), 5014),
      CASE(GetQUOROperationID(OP(50025), "PHYSICALDRIVE"), 7001),
      CASE(GetQUOROperationID(OP(50025), "ADAPTER"), 5015),
      CASE(GetQUOROperationID(OP(50029), "PHYSICALDRIVE"), 7006),
      CASE(GetQUOROperationID(OP(50029), "LOGICALDRIVE"), 8024),
      CASE(GetQUOROperationID(OP(50029), "ADAPTER"), -1),
      CASE(GetQUOROperationID(OP(50029)), -1),
      CASE(GetPIOperationID(8024, "LOGICALDRIVE"), 50029),
      CASE(GetPIOperationID(8024, "PHYSICALDRIVE"), -1),
      CASE(GetPIOperationID(7006, "PHYSICALDRIVE"), 50029),
      CASE(GetPIOperationID(5024, "BATTERY"), 50019),
      CASE(GetPIOperationID(5024, "ADAPTER"), -1),
      CASE(GetPIOperationID(5032, "BATTERY"), 50021),
      CASE(GetQUOROperationID(OP(50023), "BATTERY"), 5034),
      CASE(GetQUOROperationID(OP(50023), "ADAPTER"), -1),
      CASE(GetPIOperationID(8009, "LOGICALDRIVE"), 50050),
      CASE(GetPIOperationID(8009), 50050),
      CASE(GetQUOROperationID(OP(50050), "LOGICALDRIVE"), 8009),
      CASE(GetQUOROperationID(OP(50050), "PORT"), 8009),
      CASE(GetPIOperationID(8028), 50076),
      CASE(GetPIOperationID(8005), 50048),
      CASE(GetQUOROperationID(OP(50076)), 8028),
      CASE(GetQUOROperationID(OP(50001), "LOGICALDRIVE"), 8017),
      CASE(GetQUOROperationID(OP(50051), "ADAPTER"), 8025),
      CASE(GetQUOROperationID(OP(50077)), 5036),
      CASE(GetQUOROperationID(OP(50002), "ADAPTER"), -1),
      CASE(GetQUOROperationID(OP(50003), "ADAPTER"), -1),
      CASE(GetQUOROperationID(OP(50064), "LOGICALDRIVE"), -1),
      CASE(GetQUOROperationID(OP(50074)), -1),
      CASE(GetPIOperationID(7004, "PHYSICALDRIVE"), -1),
      CASE(GetPIOperationID(5019, "BATTERY"), -1),
      CASE(GetPIOperationID(-5000), -1),
      CASE(GetPIAccessType(1), 1),
      CASE(GetPIAccessType(2), 2),
      CASE(GetPIAccessType(3), -1),
      CASE(GetQUORAccessType(AT(2)), 2),
      CASE(GetQUORAccessType(AT(0)), -1),
      CASE(GetPIJobType(1), 1),
      CASE(GetPIJobType(2), 2),
      CASE(GetPIJobType(3), -1),
      CASE(GetQUORJobType(JT(1), "ADAPTER"), 1),
      CASE(GetPIActionType(1), 1),
      CASE(GetPIActionType(20100), 2),
      CASE(GetPIActionType(20106), 8),
      CASE(GetPIActionType(20102), 4),
      CASE(GetPIActionType(20107), -1),
      CASE(GetQUORActionType(ACT(7)), 20105),
      CASE(GetQUORActionType(ACT(9)), -1),
      CASE(GetQUORActionType(ACT(1), "PORT"), 1),
      CASE(GetPIParameterType(0), -1),
      CASE(GetPIParameterType(1), -1),
      CASE(GetQUORParameterType(PT(0)), -1),
      CASE(GetQUORParameterType(PT(1), "ADAPTER"), -1),
      CASE(GetParameterType(1, true, ""), -1),
      CASE(GetHelpPathID(0, true, ""), -1),
      CASE(GetIconPathID(1, false, "ADAPTER"), -1),
  });
}

// Severities are shifted by one, 0 to 3 against 1 to 4, so legacy 0 has a translation and host 0
// has none. Clients go from 1, 2 and 4 to 0, 1 and 2.
TEST(TranslationTables, SeveritiesAndSupportedClients) {
  typedef PI::_SEVERITY SV;
  // Client 3 gives -1 from a row, 0 and 5 for want of one. Backwards, -1 stays -1 and does not
  // return to 3, because a negative key is refused before the scan.
  RunCases({
      CASE(GetPISeverity(0), 1),
      CASE(GetPISeverity(1), 2),
      CASE(GetPISeverity(2), 3),
      CASE(GetPISeverity(3), 4),
      CASE(GetPISeverity(4), -1),
      CASE(GetPISeverity(-1), -1),
      CASE(GetQUORSeverity(SV(4)), 3),
      CASE(GetQUORSeverity(SV(1)), 0),
      CASE(GetQUORSeverity(SV(2)), 1),
      CASE(GetQUORSeverity(SV(3)), 2),
      CASE(GetQUORSeverity(SV(0)), -1),
      CASE(GetQUORSeverity(SV(5)), -1),
      CASE(GetPISeverity(3, "PROPERTY"), 4),
      CASE(GetQUORSeverity(SV(4), "PROPERTY"), 3),
      CASE(GetPISupportedClient(1), 0),
      CASE(GetPISupportedClient(2), 1),
      CASE(GetPISupportedClient(4), 2),
      CASE(GetPISupportedClient(3), -1),
      CASE(GetPISupportedClient(0), -1),
      CASE(GetPISupportedClient(5), -1),
      CASE(GetQUORDisplay(0), 1),
      CASE(GetQUORDisplay(1), 2),
      CASE(GetQUORDisplay(2), 4),
      CASE(GetQUORDisplay(-1), -1),
      CASE(GetQUORDisplay(3), -1),
      CASE(GetPISupportedClient(4, "PROPERTY"), 2),
      CASE(GetQUORDisplay(2, "PROPERTY"), 4),
  });
}

// The generic rule on the filled tables: the list form over the two
// property-id tables stops at the first table's answer.
TEST(TranslationTables, ListFormOverFilledTables) {
  DataStructure ds;
  // GetID takes a count and a pointer to the first table and walks on from there, so this relies
  // on the plain property-id table standing directly behind the enumerated one in m_Tables. A
  // table index put between them would break it.
  PIQuorTable* both = &ds.m_Tables[DataStructure::TBL_PROPERTY_ID_ISENUM];
  EXPECT_EQ(ds.GetID(2, both, 1035, true, ""), 30127);
  // The word may be left out and then means the empty one. 1062 has no row for it in the first
  // table, so the second supplies 30043.
  EXPECT_EQ(ds.GetID(2, both, 1062, true), 30043);
  // With a count of 1 the second table is out of reach.
  EXPECT_EQ(ds.GetID(1, both, 1062, true), -1);
  // With a count of 0 no table is searched, so even 1035 is not found.
  EXPECT_EQ(ds.GetID(0, both, 1035, true), -1);
}

}  // namespace
