// Host records: construction, value forms and comparison.
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "pi/PIRecords.h"

namespace PI {

namespace {

// Gives the host records checked list access, a value that can take several forms, and comparison.
// Getters that return a reference go through At, which throws std::out_of_range on a bad index,
// while those that fill a caller's object go through CopyAt, which returns a code and leaves the
// object alone. A CProperty holds one value at a time: SetValue clears the old one and records the
// new form in m_Form, and GetValue, ValueText and operator== use that form to pick the members
// that count. Comparison descends through the nested records, so lists must match element by
// element and in order.
template <typename T>
T& At(std::vector<T>& list, int index, const char* what) {
  if (index < 0 || size_t(index) >= list.size()) throw std::out_of_range(what);
  return list[size_t(index)];
}

template <typename T>
const T& At(const std::vector<T>& list, int index, const char* what) {
  if (index < 0 || size_t(index) >= list.size()) throw std::out_of_range(what);
  return list[size_t(index)];
}

template <typename T>
int CopyAt(const std::vector<T>& list, int index, T& out) {
  if (index < 0 || size_t(index) >= list.size()) return ERR_GENERAL_ERROR;
  out = list[size_t(index)];
  return 0;
}

}  // namespace

// --- CProperty -------------------------------------------------------------

CProperty::CProperty()
    : m_ID(0),
      m_NameID(0),
      m_ConfirmationType(CONF_NONE),
      m_ConfirmationID(1),
      m_SupportedClient(-1),
      m_HelpID(1),
      m_IconID(0),
      m_Type(PROPTYPE_UNKNOWN),
      m_Settable(false),
      m_Units(UNITS_NONE),
      m_Flag(0),
      m_LowerSize(0),
      m_UpperSize(0),
      m_CurrentSize(0),
      m_Form(PROPTYPE_UNKNOWN),
      m_Bool(false),
      m_U64(0),
      m_Float(0.0f),
      m_Int(0),
      m_Minimum(0),
      m_Maximum(0),
      m_Step(0) {}

// The delegated constructor fills in the defaults first. The name id starts out equal to the
// property id, and the type stays unknown until a SetValue call decides it.
CProperty::CProperty(_PROPERTY_ID id, bool settable) : CProperty() {
  m_ID = id;
  m_NameID = id;
  m_Settable = settable;
}

// Resets every member that some form uses, so nothing of an earlier value, such as old choices or
// limits, shows up under the new form. m_Type, the ids and the lower and upper sizes are kept;
// after this call alone, m_Type still tells the former type while m_Form says there is no value.
void CProperty::ClearValue() {
  m_Form = PROPTYPE_UNKNOWN;
  m_Text.clear();
  m_Bool = false;
  m_U64 = 0;
  m_Float = 0.0f;
  m_Int = m_Minimum = m_Maximum = 0;
  m_Step = 0;
  m_Ints.clear();
  m_Choices.clear();
  m_U64s.clear();
  m_CurrentSize = 0;
}

// Without this overload a string literal would go to the bool form, because pointer to bool is a
// built-in conversion and wins over the one to std::string. A null pointer is stored as the empty
// string.
void CProperty::SetValue(const char* text) { SetValue(std::string(text ? text : "")); }

void CProperty::SetValue(const std::string& text) {
  ClearValue();
  m_Form = m_Type = PROPTYPE_STRING;
  m_Text = text;
  // Counts the terminating null as well: "abc" has size 4 and the empty string size 1.
  m_CurrentSize = int(text.size() + 1);
}

void CProperty::SetValue(bool value) {
  ClearValue();
  m_Form = m_Type = PROPTYPE_BOOL;
  m_Bool = value;
  // A bool counts as 4 bytes here, whatever sizeof(bool) is.
  m_CurrentSize = 4;
}

void CProperty::SetValue(unsigned long long value) {
  ClearValue();
  m_Form = m_Type = PROPTYPE_U64;
  m_U64 = value;
  m_CurrentSize = 8;
}

void CProperty::SetValue(float value) {
  ClearValue();
  m_Form = m_Type = PROPTYPE_FLOAT;
  m_Float = value;
  m_CurrentSize = 4;
}

// The size covers the chosen value only, not the list of choices. The value is stored without
// checking that it is among them.
void CProperty::SetValue(int value, const std::vector<int>& choices) {
  std::vector<int> copy(choices);  // choices may alias our own list
  ClearValue();
  m_Form = m_Type = PROPTYPE_CHOICE;
  m_Int = value;
  m_Choices.swap(copy);
  m_CurrentSize = 4;
}

// Value, limits and step are stored as given; no check is made that the value lies between minimum
// and maximum.
void CProperty::SetValue(int value, int minimum, int maximum, unsigned int step) {
  ClearValue();
  m_Form = m_Type = PROPTYPE_RANGE;
  m_Int = value;
  m_Minimum = minimum;
  m_Maximum = maximum;
  m_Step = step;
  m_CurrentSize = 4;
}

void CProperty::SetValue(const std::vector<int>& values, const std::vector<int>& choices) {
  // Both lists are copied before ClearValue, since either argument may refer to a list of this
  // same property and would be emptied by it.
  std::vector<int> v(values), c(choices);
  ClearValue();
  m_Form = m_Type = PROPTYPE_INT_LIST;
  m_Ints.swap(v);
  m_Choices.swap(c);
  // Only the values count, not the choices: three values give 12.
  m_CurrentSize = int(4 * m_Ints.size());
}

void CProperty::SetValue(const std::vector<unsigned long long>& values) {
  // Copied first for the same reason as the int lists: ClearValue empties m_U64s, which the
  // argument may refer to.
  std::vector<unsigned long long> v(values);
  ClearValue();
  m_Form = m_Type = PROPTYPE_U64_LIST;
  m_U64s.swap(v);
  m_CurrentSize = int(8 * m_U64s.size());
}

// As with the other GetValue forms, the read succeeds only if the stored form fits the argument
// types; nothing is converted, and on a mismatch the arguments keep what they had.
int CProperty::GetValue(std::string& text) const {
  if (m_Form != PROPTYPE_STRING) return ERR_GENERAL_ERROR;
  text = m_Text;
  return 0;
}

int CProperty::GetValue(bool& value) const {
  if (m_Form != PROPTYPE_BOOL) return ERR_GENERAL_ERROR;
  value = m_Bool;
  return 0;
}

int CProperty::GetValue(unsigned long long& value) const {
  if (m_Form != PROPTYPE_U64) return ERR_GENERAL_ERROR;
  value = m_U64;
  return 0;
}

int CProperty::GetValue(float& value) const {
  if (m_Form != PROPTYPE_FLOAT) return ERR_GENERAL_ERROR;
  value = m_Float;
  return 0;
}

int CProperty::GetValue(int& value, std::vector<int>& choices) const {
  if (m_Form != PROPTYPE_CHOICE) return ERR_GENERAL_ERROR;
  value = m_Int;
  choices = m_Choices;
  return 0;
}

// Takes both forms that keep a single number in m_Int, for callers that need neither the choices
// nor the limits.
int CProperty::GetValue(int& value) const {
  if (m_Form != PROPTYPE_CHOICE && m_Form != PROPTYPE_RANGE) return ERR_GENERAL_ERROR;
  value = m_Int;
  return 0;
}

int CProperty::GetValue(int& value, int& minimum, int& maximum, unsigned int& step) const {
  if (m_Form != PROPTYPE_RANGE) return ERR_GENERAL_ERROR;
  value = m_Int;
  minimum = m_Minimum;
  maximum = m_Maximum;
  step = m_Step;
  return 0;
}

// A single choice is not readable as a list of one, although both forms keep their options in
// m_Choices.
int CProperty::GetValue(std::vector<int>& values, std::vector<int>& choices) const {
  if (m_Form != PROPTYPE_INT_LIST) return ERR_GENERAL_ERROR;
  values = m_Ints;
  choices = m_Choices;
  return 0;
}

int CProperty::GetValue(std::vector<unsigned long long>& values) const {
  if (m_Form != PROPTYPE_U64_LIST) return ERR_GENERAL_ERROR;
  values = m_U64s;
  return 0;
}

namespace {
// Puts the comma before each element but the first, so {1, 2, 3} gives "1,2,3" and an empty list
// gives an empty string.
std::string JoinInts(const std::vector<int>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ",";
    s += std::to_string(v[i]);
  }
  return s;
}
}  // namespace

// A choice of 2 among 1, 2 and 4 reads "2 of {1,2,4}"; a value of 5 from 0 to 10 in steps of 1
// reads "5 [0..10/1]". Quotes inside a string value are not escaped, so the text is for display
// and not for parsing back.
std::string CProperty::ValueText() const {
  // The longest text written here is the range: three signed numbers of up to 11 characters, an
  // unsigned one of up to 10 and 6 separators make 49, well within the buffer.
  char buf[96];
  switch (m_Form) {
    case PROPTYPE_STRING: return "\"" + m_Text + "\"";
    case PROPTYPE_BOOL: return m_Bool ? "true" : "false";
    case PROPTYPE_U64: return std::to_string(m_U64);
    case PROPTYPE_FLOAT: std::snprintf(buf, sizeof buf, "%g", double(m_Float)); return buf;
    case PROPTYPE_CHOICE: return std::to_string(m_Int) + " of {" + JoinInts(m_Choices) + "}";
    case PROPTYPE_RANGE:
      std::snprintf(buf, sizeof buf, "%d [%d..%d/%u]", m_Int, m_Minimum, m_Maximum, m_Step);
      return buf;
    case PROPTYPE_INT_LIST: return "{" + JoinInts(m_Ints) + "} of {" + JoinInts(m_Choices) + "}";
    case PROPTYPE_U64_LIST: {
      std::string s = "{";
      for (size_t i = 0; i < m_U64s.size(); ++i) s += (i ? "," : "") + std::to_string(m_U64s[i]);
      return s + "}";
    }
    default: return "(no value)";
  }
}

// The descriptive fields and the form are compared first. Once the forms agree, only the members
// that form uses are looked at. A new form needs a case here as well as in ValueText, or two
// different values of it would compare equal.
bool CProperty::operator==(const CProperty& o) const {
  if (m_ID != o.m_ID || m_NameID != o.m_NameID || m_ConfirmationType != o.m_ConfirmationType ||
      m_ConfirmationID != o.m_ConfirmationID || m_SupportedClient != o.m_SupportedClient || m_HelpID != o.m_HelpID ||
      m_IconID != o.m_IconID || m_Type != o.m_Type || m_Settable != o.m_Settable || m_Units != o.m_Units ||
      m_Flag != o.m_Flag || m_LowerSize != o.m_LowerSize || m_UpperSize != o.m_UpperSize ||
      m_CurrentSize != o.m_CurrentSize || m_Form != o.m_Form)
    return false;
  switch (m_Form) {
    case PROPTYPE_STRING: return m_Text == o.m_Text;
    case PROPTYPE_BOOL: return m_Bool == o.m_Bool;
    case PROPTYPE_U64: return m_U64 == o.m_U64;
    // Comparing bytes also means that 0.0f and -0.0f count as different, though the == operator
    // would call them equal.
    case PROPTYPE_FLOAT: return std::memcmp(&m_Float, &o.m_Float, sizeof m_Float) == 0;  // a NaN equals its copy
    case PROPTYPE_CHOICE: return m_Int == o.m_Int && m_Choices == o.m_Choices;
    case PROPTYPE_RANGE:
      return m_Int == o.m_Int && m_Minimum == o.m_Minimum && m_Maximum == o.m_Maximum && m_Step == o.m_Step;
    case PROPTYPE_INT_LIST: return m_Ints == o.m_Ints && m_Choices == o.m_Choices;
    case PROPTYPE_U64_LIST: return m_U64s == o.m_U64s;
    default: return true;
  }
}

// --- CContainer, CLogicalDrive, CLevel ---------------------------------------

CDrive& CContainer::GetDrive(int i) { return At(m_Drives, i, "CContainer::GetDrive"); }
const CDrive& CContainer::GetDrive(int i) const { return At(m_Drives, i, "CContainer::GetDrive"); }
int CContainer::GetDrive(int i, CDrive& out) const { return CopyAt(m_Drives, i, out); }

// The reference points into the list itself, so adding or removing properties can leave it
// dangling. The copying form below has no such tie.
CProperty& CLogicalDrive::GetProperty(int i) { return At(m_Properties, i, "CLogicalDrive::GetProperty"); }
const CProperty& CLogicalDrive::GetProperty(int i) const { return At(m_Properties, i, "CLogicalDrive::GetProperty"); }
int CLogicalDrive::GetProperty(int i, CProperty& out) const { return CopyAt(m_Properties, i, out); }
CContainer& CLogicalDrive::GetContainer(int i) { return At(m_Containers, i, "CLogicalDrive::GetContainer"); }
const CContainer& CLogicalDrive::GetContainer(int i) const {
  return At(m_Containers, i, "CLogicalDrive::GetContainer");
}
int CLogicalDrive::GetContainer(int i, CContainer& out) const { return CopyAt(m_Containers, i, out); }
// A bad index gives 0 here instead of an exception, so 0 serves as "no such spare". The same holds
// for GetDHS.
unsigned long long CLogicalDrive::GetGHS(int i) const {
  return (i < 0 || size_t(i) >= m_GlobalSpares.size()) ? 0 : m_GlobalSpares[size_t(i)];
}
unsigned long long CLogicalDrive::GetDHS(int i) const {
  return (i < 0 || size_t(i) >= m_DedicatedSpares.size()) ? 0 : m_DedicatedSpares[size_t(i)];
}
// The spares are compared in order too: {1, 2} and {2, 1} make two drives unequal.
bool CLogicalDrive::operator==(const CLogicalDrive& o) const {
  return m_Level == o.m_Level && m_StripeSize == o.m_StripeSize && m_Size == o.m_Size && m_SizeUnits == o.m_SizeUnits &&
         m_Properties == o.m_Properties && m_Containers == o.m_Containers && m_GlobalSpares == o.m_GlobalSpares &&
         m_DedicatedSpares == o.m_DedicatedSpares;
}

// Returns -1 for a bad index, where the id getters of the other records return 0.
int CLevel::GetStripeSize(int i) const {
  return (i < 0 || size_t(i) >= m_StripeSizes.size()) ? -1 : m_StripeSizes[size_t(i)];
}
CProperty& CLevel::GetProperty(int i) { return At(m_Properties, i, "CLevel::GetProperty"); }
const CProperty& CLevel::GetProperty(int i) const { return At(m_Properties, i, "CLevel::GetProperty"); }
int CLevel::GetProperty(int i, CProperty& out) const { return CopyAt(m_Properties, i, out); }
bool CLevel::operator==(const CLevel& o) const {
  return m_Level == o.m_Level && m_DefaultStripeSize == o.m_DefaultStripeSize && m_MinDrives == o.m_MinDrives &&
         m_MaxDrives == o.m_MaxDrives && m_MinSpans == o.m_MinSpans && m_MaxSpans == o.m_MaxSpans &&
         m_MinSize == o.m_MinSize && m_MaxSize == o.m_MaxSize && m_SizeUnits == o.m_SizeUnits &&
         m_StripeSizes == o.m_StripeSizes && m_Properties == o.m_Properties;
}

// --- CEvent ------------------------------------------------------------------

CEvent::CEvent() : m_ObjectID(0), m_EventID(0), m_Severity(SEV_INFORMATION), m_Time(0) {}

// An index outside 0 to TEXT_COUNT - 1 is dropped silently; the caller gets no sign that the text
// was not stored.
void CEvent::SetText(int index, const std::string& text) {
  if (index >= 0 && index < TEXT_COUNT) m_Texts[index] = text;
}

const std::string& CEvent::GetText(int index) const {
  // Static because the function returns a reference: a local string would be gone by the time the
  // caller used it.
  static const std::string empty;
  return (index >= 0 && index < TEXT_COUNT) ? m_Texts[index] : empty;
}

bool CEvent::operator==(const CEvent& o) const {
  if (m_ObjectID != o.m_ObjectID || m_EventID != o.m_EventID || m_Severity != o.m_Severity || m_Time != o.m_Time ||
      m_Source != o.m_Source)
    return false;
  // The texts are compared one at a time because == on two built-in arrays would compare their
  // addresses, not their contents.
  for (int i = 0; i < TEXT_COUNT; ++i)
    if (m_Texts[i] != o.m_Texts[i]) return false;
  return true;
}

// --- COperation --------------------------------------------------------------

COperation::COperation()
    : m_ID(0),
      m_TextID(0),
      m_Type(OPTYPE_PLAIN),
      m_AccessType(ACCESS_READ),
      m_JobType(JOB_IMMEDIATE),
      m_ConfirmationType(CONF_NONE),
      m_ConfirmationID(1),
      m_Extra(0),
      m_ActionType(ACTION_NONE),
      m_Flag(0) {}

// The defaults are in place before SetID runs, so they can't overwrite anything it sets.
COperation::COperation(_OPERATION_ID id) : COperation() { SetID(id); }

CProperty& COperation::GetProperty(int i) { return At(m_Properties, i, "COperation::GetProperty"); }
const CProperty& COperation::GetProperty(int i) const { return At(m_Properties, i, "COperation::GetProperty"); }
int COperation::GetProperty(int i, CProperty& out) const { return CopyAt(m_Properties, i, out); }
CLogicalDrive& COperation::GetLogicalDrive(int i) { return At(m_LogicalDrives, i, "COperation::GetLogicalDrive"); }
const CLogicalDrive& COperation::GetLogicalDrive(int i) const {
  return At(m_LogicalDrives, i, "COperation::GetLogicalDrive");
}
int COperation::GetLogicalDrive(int i, CLogicalDrive& out) const { return CopyAt(m_LogicalDrives, i, out); }
CLevel& COperation::GetLevel(int i) { return At(m_Levels, i, "COperation::GetLevel"); }
const CLevel& COperation::GetLevel(int i) const { return At(m_Levels, i, "COperation::GetLevel"); }
int COperation::GetLevel(int i, CLevel& out) const { return CopyAt(m_Levels, i, out); }
CMigration& COperation::GetMigration(int i) { return At(m_Migrations, i, "COperation::GetMigration"); }
const CMigration& COperation::GetMigration(int i) const { return At(m_Migrations, i, "COperation::GetMigration"); }
int COperation::GetMigration(int i, CMigration& out) const { return CopyAt(m_Migrations, i, out); }
CEvent& COperation::GetEvent(int i) { return At(m_Events, i, "COperation::GetEvent"); }
const CEvent& COperation::GetEvent(int i) const { return At(m_Events, i, "COperation::GetEvent"); }
int COperation::GetEvent(int i, CEvent& out) const { return CopyAt(m_Events, i, out); }

// The lists are compared with their elements' own operator==, so an operation holding a NaN float
// property still equals its copy.
bool COperation::operator==(const COperation& o) const {
  return m_ID == o.m_ID && m_TextID == o.m_TextID && m_Type == o.m_Type && m_AccessType == o.m_AccessType &&
         m_JobType == o.m_JobType && m_ConfirmationType == o.m_ConfirmationType &&
         m_ConfirmationID == o.m_ConfirmationID && m_Extra == o.m_Extra && m_ActionType == o.m_ActionType &&
         m_Flag == o.m_Flag && m_Properties == o.m_Properties && m_LogicalDrives == o.m_LogicalDrives &&
         m_Levels == o.m_Levels && m_Migrations == o.m_Migrations && m_Events == o.m_Events;
}

// --- CObject -----------------------------------------------------------------

CObject::CObject() : m_ID(0), m_Type(0), m_ChangeCounter(0), m_Busy(0) {}
CObject::CObject(unsigned long long id, int kind) : m_ID(id), m_Type(kind), m_ChangeCounter(0), m_Busy(0) {}
CObject::~CObject() {}

// Returns 0 for a bad index, as GetChild does, so a caller can't tell a missing entry from a
// stored 0.
unsigned long long CObject::GetParent(int i) const {
  return (i < 0 || size_t(i) >= m_Parents.size()) ? 0 : m_Parents[size_t(i)];
}
unsigned long long CObject::GetChild(int i) const {
  return (i < 0 || size_t(i) >= m_Children.size()) ? 0 : m_Children[size_t(i)];
}
// Covers the fields of CObject only; what a derived record adds is not compared. The change
// counter takes part, so two snapshots that differ in nothing else are still unequal.
bool CObject::operator==(const CObject& o) const {
  return m_ID == o.m_ID && m_Type == o.m_Type && m_Parents == o.m_Parents && m_Children == o.m_Children &&
         m_ChangeCounter == o.m_ChangeCounter && m_Busy == o.m_Busy;
}

}  // namespace PI
