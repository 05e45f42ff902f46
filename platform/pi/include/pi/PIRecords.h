// Host records of the plug-in interface library: what a plug-in of the
// host's interface exchanges with the host through the command buffer.
//
// Every record is a plain value: default and copy construction, assignment
// and comparison; lists hold copies (std::vector). Fields are public in the
// host's order; the named operations are the ones plug-ins call. Indexed
// getters that return a reference throw std::out_of_range for a bad index;
// the forms with an output argument return 0 or ERR_GENERAL_ERROR instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pi/PIDefs.h"
#include "pi/PIEnums.h"

namespace PI {

// --------------------------------------------------------------------------
// One property of an object. The value takes one of the forms of
// _PROPERTY_TYPE; SetValue stores a form and sets the type word to it, and
// the GetValue of that form returns 0 (any other form: ERR_GENERAL_ERROR).
class PI_API CProperty {
 public:
  CProperty();
  CProperty(_PROPERTY_ID id, bool settable);

  _PROPERTY_ID GetID() const { return _PROPERTY_ID(m_ID); }
  void SetID(int id) { m_ID = id; }
  int GetNameID() const { return m_NameID; }
  void SetNameID(int id) { m_NameID = id; }
  _CONFIRMATION_TYPE GetConfirmationType() const { return _CONFIRMATION_TYPE(m_ConfirmationType); }
  void SetConfirmationType(int type) { m_ConfirmationType = type; }
  int GetConfirmationID() const { return m_ConfirmationID; }
  void SetConfirmationID(int id) { m_ConfirmationID = id; }
  int GetSupportedClient() const { return m_SupportedClient; }
  void SetSupportedClient(int client) { m_SupportedClient = client; }
  int GetHelpID() const { return m_HelpID; }
  void SetHelpID(int id) { m_HelpID = id; }
  int GetIconID() const { return m_IconID; }
  void SetIconID(int id) { m_IconID = id; }
  _PROPERTY_TYPE GetType() const { return _PROPERTY_TYPE(m_Type); }
  void SetType(int type) { m_Type = type; }
  bool IsSettable() const { return m_Settable; }
  void SetSettable(bool settable) { m_Settable = settable; }
  _UNITS GetUnits() const { return _UNITS(m_Units); }
  void SetUnits(int units) { m_Units = units; }
  unsigned char GetFlag() const { return m_Flag; }
  void SetFlag(unsigned char flag) { m_Flag = flag; }
  int GetLowerSize() const { return m_LowerSize; }
  int GetUpperSize() const { return m_UpperSize; }
  // Limits of the value (for a text: its length).
  void SetSizeLimits(int lower, int upper) {
    m_LowerSize = lower;
    m_UpperSize = upper;
  }
  int GetCurrentSize() const { return m_CurrentSize; }
  void SetCurrentSize(int size) { m_CurrentSize = size; }

  // Value forms. The current size follows the stored value (bytes).
  void SetValue(const TLX::Strings::CStringRef& text);
  void SetValue(const char* text);  // null stores the empty text
  void SetValue(const std::string& text);
  void SetValue(bool value);
  void SetValue(unsigned long long value);
  void SetValue(float value);
  void SetValue(int value, const std::vector<int>& choices);                       // choice
  void SetValue(int value, int minimum, int maximum, unsigned int step);           // range
  void SetValue(const std::vector<int>& values, const std::vector<int>& choices);  // int list / multi-value
  void SetValue(const std::vector<unsigned long long>& values);                    // u64 list
  // Drops the value; the type word is kept.
  void ClearValue();

  int GetValue(TLX::Strings::CStringVar& text) const;
  int GetValue(std::string& text) const;
  int GetValue(bool& value) const;
  int GetValue(unsigned long long& value) const;
  int GetValue(float& value) const;
  int GetValue(int& value, std::vector<int>& choices) const;
  // The current value of a choice or a range.
  int GetValue(int& value) const;
  int GetValue(int& value, int& minimum, int& maximum, unsigned int& step) const;
  int GetValue(std::vector<int>& values, std::vector<int>& choices) const;
  int GetValue(std::vector<unsigned long long>& values) const;

  // Form of the stored value (PROPTYPE_UNKNOWN when none).
  _PROPERTY_TYPE GetValueForm() const { return _PROPERTY_TYPE(m_Form); }
  bool HasValue() const { return m_Form != PROPTYPE_UNKNOWN; }
  // The value as a line of text for people ("40001", "2 [2..255/1]", ...).
  std::string ValueText() const;

  bool operator==(const CProperty& other) const;
  bool operator!=(const CProperty& other) const { return !(*this == other); }

  // Fields in the host's order.
  int m_ID;
  int m_NameID;
  int m_ConfirmationType;
  int m_ConfirmationID;
  int m_SupportedClient;
  int m_HelpID;  // 1: none
  int m_IconID;
  int m_Type;
  bool m_Settable;
  int m_Units;
  unsigned char m_Flag;
  int m_LowerSize;
  int m_UpperSize;
  int m_CurrentSize;

  // The stored value; which members count depends on m_Form.
  int m_Form;
  std::string m_Text;
  bool m_Bool;
  unsigned long long m_U64;
  float m_Float;
  int m_Int;  // choice or range value
  int m_Minimum;
  int m_Maximum;
  unsigned int m_Step;
  std::vector<int> m_Ints;     // int list
  std::vector<int> m_Choices;  // allowed values of a choice or int list
  std::vector<unsigned long long> m_U64s;
};

// --------------------------------------------------------------------------
// A member drive of a logical drive: object id and the area it gives.
class PI_API CDrive {
 public:
  CDrive() = default;
  CDrive(unsigned long long id, unsigned long long start, unsigned long long count)
      : m_ObjectID(id), m_StartBlock(start), m_BlockCount(count) {}
  unsigned long long GetObjectID() const { return m_ObjectID; }
  void SetObjectID(unsigned long long id) { m_ObjectID = id; }
  unsigned long long GetStartBlock() const { return m_StartBlock; }
  void SetStartBlock(unsigned long long block) { m_StartBlock = block; }
  unsigned long long GetBlockCount() const { return m_BlockCount; }
  void SetBlockCount(unsigned long long count) { m_BlockCount = count; }
  bool operator==(const CDrive& o) const {
    return m_ObjectID == o.m_ObjectID && m_StartBlock == o.m_StartBlock && m_BlockCount == o.m_BlockCount;
  }
  bool operator!=(const CDrive& o) const { return !(*this == o); }

  unsigned long long m_ObjectID = 0;
  unsigned long long m_StartBlock = 0;
  unsigned long long m_BlockCount = 0;
};

// A span of a logical drive: its member drives.
class PI_API CContainer {
 public:
  void AddDrive(const CDrive& drive) { m_Drives.push_back(drive); }
  int GetDriveCount() const { return int(m_Drives.size()); }
  CDrive& GetDrive(int index);
  const CDrive& GetDrive(int index) const;
  int GetDrive(int index, CDrive& out) const;
  void ClearDrives() { m_Drives.clear(); }
  bool operator==(const CContainer& o) const { return m_Drives == o.m_Drives; }
  bool operator!=(const CContainer& o) const { return !(*this == o); }

  std::vector<CDrive> m_Drives;
};

// A logical-drive configuration: level, stripe size, size, options,
// spans and spare drives (object ids).
class PI_API CLogicalDrive {
 public:
  int GetLevel() const { return m_Level; }
  void SetLevel(int level) { m_Level = level; }
  int GetStripeSize() const { return m_StripeSize; }
  void SetStripeSize(int size) { m_StripeSize = size; }
  unsigned long long GetSize() const { return m_Size; }
  void SetSize(unsigned long long size) { m_Size = size; }
  int GetSizeUnits() const { return m_SizeUnits; }
  void SetSizeUnits(int units) { m_SizeUnits = units; }

  void AddProperty(const CProperty& p) { m_Properties.push_back(p); }
  int GetPropertyCount() const { return int(m_Properties.size()); }
  CProperty& GetProperty(int index);
  const CProperty& GetProperty(int index) const;
  int GetProperty(int index, CProperty& out) const;
  void ClearProperties() { m_Properties.clear(); }

  void AddContainer(const CContainer& c) { m_Containers.push_back(c); }
  int GetContainerCount() const { return int(m_Containers.size()); }
  CContainer& GetContainer(int index);
  const CContainer& GetContainer(int index) const;
  int GetContainer(int index, CContainer& out) const;
  void ClearContainers() { m_Containers.clear(); }

  // Global hot spares.
  void AddGHS(unsigned long long id) { m_GlobalSpares.push_back(id); }
  int GetGHSCount() const { return int(m_GlobalSpares.size()); }
  unsigned long long GetGHS(int index) const;
  void ClearGHS() { m_GlobalSpares.clear(); }
  // Dedicated hot spares.
  void AddDHS(unsigned long long id) { m_DedicatedSpares.push_back(id); }
  int GetDHSCount() const { return int(m_DedicatedSpares.size()); }
  unsigned long long GetDHS(int index) const;
  void ClearDHS() { m_DedicatedSpares.clear(); }

  bool operator==(const CLogicalDrive& o) const;
  bool operator!=(const CLogicalDrive& o) const { return !(*this == o); }

  int m_Level = -1;
  int m_StripeSize = -1;
  unsigned long long m_Size = 0;
  int m_SizeUnits = UNITS_NONE;
  std::vector<CProperty> m_Properties;
  std::vector<CContainer> m_Containers;
  std::vector<unsigned long long> m_GlobalSpares;
  std::vector<unsigned long long> m_DedicatedSpares;
};

// A RAID level an adapter can create, with its limits and settings.
class PI_API CLevel {
 public:
  int GetLevel() const { return m_Level; }
  void SetLevel(int level) { m_Level = level; }
  void AddStripeSize(int size) { m_StripeSizes.push_back(size); }
  int GetStripeSizeCount() const { return int(m_StripeSizes.size()); }
  int GetStripeSize(int index) const;  // -1 for a bad index
  void ClearStripeSizes() { m_StripeSizes.clear(); }
  void AddProperty(const CProperty& p) { m_Properties.push_back(p); }
  int GetPropertyCount() const { return int(m_Properties.size()); }
  CProperty& GetProperty(int index);
  const CProperty& GetProperty(int index) const;
  int GetProperty(int index, CProperty& out) const;
  void ClearProperties() { m_Properties.clear(); }

  bool operator==(const CLevel& o) const;
  bool operator!=(const CLevel& o) const { return !(*this == o); }

  int m_Level = -1;
  int m_DefaultStripeSize = -1;
  int m_MinDrives = 0;
  int m_MaxDrives = 0;
  int m_MinSpans = 0;
  int m_MaxSpans = 0;
  unsigned long long m_MinSize = 0;
  unsigned long long m_MaxSize = 0;
  int m_SizeUnits = UNITS_NONE;
  std::vector<int> m_StripeSizes;
  std::vector<CProperty> m_Properties;
};

// A level change an adapter supports.
class PI_API CMigration {
 public:
  CMigration() = default;
  CMigration(int source, int target) : m_SourceLevel(source), m_TargetLevel(target) {}
  int GetSourceLevel() const { return m_SourceLevel; }
  void SetSourceLevel(int level) { m_SourceLevel = level; }
  int GetTargetLevel() const { return m_TargetLevel; }
  void SetTargetLevel(int level) { m_TargetLevel = level; }
  bool operator==(const CMigration& o) const {
    return m_SourceLevel == o.m_SourceLevel && m_TargetLevel == o.m_TargetLevel;
  }
  bool operator!=(const CMigration& o) const { return !(*this == o); }

  int m_SourceLevel = -1;
  int m_TargetLevel = -1;
};

// --------------------------------------------------------------------------
// A host event: source object, id, severity, time and texts.
class PI_API CEvent {
 public:
  static constexpr int TEXT_COUNT = 7;

  CEvent();
  unsigned long long GetID() const { return m_ObjectID; }  // source object id
  void SetID(unsigned long long id) { m_ObjectID = id; }
  _EVT_ID GetEventID() const { return _EVT_ID(m_EventID); }
  void SetEventID(int id) { m_EventID = id; }
  _SEVERITY GetSeverity() const { return _SEVERITY(m_Severity); }
  void SetSeverity(int severity) { m_Severity = severity; }
  unsigned long long GetTime() const { return m_Time; }  // ms since the epoch
  void SetTime(unsigned long long ms) { m_Time = ms; }
  // Texts 0 to 6; another index is ignored (Get gives "").
  void SetText(int index, const std::string& text);
  void SetText(int index, const char* text) { SetText(index, std::string(text ? text : "")); }
  void SetText(int index, const TLX::Strings::CStringRef& text);
  const std::string& GetText(int index) const;
  int GetText(int index, TLX::Strings::CStringVar& out) const;
  void SetSource(const std::string& text) { m_Source = text; }
  void SetSource(const char* text) { m_Source = text ? text : ""; }
  void SetSource(const TLX::Strings::CStringRef& text);
  const std::string& GetSource() const { return m_Source; }
  int GetSource(TLX::Strings::CStringVar& out) const;

  bool operator==(const CEvent& o) const;
  bool operator!=(const CEvent& o) const { return !(*this == o); }

  unsigned long long m_ObjectID;
  int m_EventID;
  int m_Severity;
  unsigned long long m_Time;
  std::string m_Texts[TEXT_COUNT];
  std::string m_Source;
};

// --------------------------------------------------------------------------
// An operation of an object, with what it carries: parameters, logical
// drives, RAID levels, migrations, events.
class PI_API COperation {
 public:
  COperation();
  explicit COperation(_OPERATION_ID id);

  // Both id words take the id; the first is the one that counts.
  _OPERATION_ID GetID() const { return _OPERATION_ID(m_ID); }
  void SetID(int id) {
    m_ID = id;
    m_TextID = id;
  }
  int GetTextID() const { return m_TextID; }
  void SetTextID(int id) { m_TextID = id; }
  _OPERATION_TYPE GetType() const { return _OPERATION_TYPE(m_Type); }
  void SetType(int type) { m_Type = type; }
  _ACCESS_TYPE GetAccessType() const { return _ACCESS_TYPE(m_AccessType); }
  void SetAccessType(int type) { m_AccessType = type; }
  _JOB_TYPE GetJobType() const { return _JOB_TYPE(m_JobType); }
  void SetJobType(int type) { m_JobType = type; }
  _CONFIRMATION_TYPE GetConfirmationType() const { return _CONFIRMATION_TYPE(m_ConfirmationType); }
  void SetConfirmationType(int type) { m_ConfirmationType = type; }
  int GetConfirmationID() const { return m_ConfirmationID; }
  void SetConfirmationID(int id) { m_ConfirmationID = id; }
  int GetExtra() const { return m_Extra; }  // the word after the confirmation id
  void SetExtra(int word) { m_Extra = word; }
  _ACTION_TYPE GetActionType() const { return _ACTION_TYPE(m_ActionType); }
  void SetActionType(int type) { m_ActionType = type; }
  unsigned char GetFlag() const { return m_Flag; }
  void SetFlag(unsigned char flag) { m_Flag = flag; }

  void AddProperty(const CProperty& p) { m_Properties.push_back(p); }
  int GetPropertyCount() const { return int(m_Properties.size()); }
  CProperty& GetProperty(int index);
  const CProperty& GetProperty(int index) const;
  int GetProperty(int index, CProperty& out) const;
  void ClearProperties() { m_Properties.clear(); }

  void AddLogicalDrive(const CLogicalDrive& d) { m_LogicalDrives.push_back(d); }
  int GetLogicalDriveCount() const { return int(m_LogicalDrives.size()); }
  CLogicalDrive& GetLogicalDrive(int index);
  const CLogicalDrive& GetLogicalDrive(int index) const;
  int GetLogicalDrive(int index, CLogicalDrive& out) const;
  void ClearLogicalDrives() { m_LogicalDrives.clear(); }

  void AddLevel(const CLevel& l) { m_Levels.push_back(l); }
  int GetLevelCount() const { return int(m_Levels.size()); }
  CLevel& GetLevel(int index);
  const CLevel& GetLevel(int index) const;
  int GetLevel(int index, CLevel& out) const;
  void ClearLevels() { m_Levels.clear(); }

  void AddMigration(const CMigration& m) { m_Migrations.push_back(m); }
  int GetMigrationCount() const { return int(m_Migrations.size()); }
  CMigration& GetMigration(int index);
  const CMigration& GetMigration(int index) const;
  int GetMigration(int index, CMigration& out) const;
  void ClearMigrations() { m_Migrations.clear(); }

  void AddEvent(const CEvent& e) { m_Events.push_back(e); }
  int GetEventCount() const { return int(m_Events.size()); }
  CEvent& GetEvent(int index);
  const CEvent& GetEvent(int index) const;
  int GetEvent(int index, CEvent& out) const;
  void ClearEvents() { m_Events.clear(); }

  bool operator==(const COperation& o) const;
  bool operator!=(const COperation& o) const { return !(*this == o); }

  int m_ID;
  int m_TextID;
  int m_Type;
  int m_AccessType;
  int m_JobType;
  int m_ConfirmationType;
  int m_ConfirmationID;
  int m_Extra;
  int m_ActionType;
  unsigned char m_Flag;
  std::vector<CProperty> m_Properties;
  std::vector<CLogicalDrive> m_LogicalDrives;
  std::vector<CLevel> m_Levels;
  std::vector<CMigration> m_Migrations;
  std::vector<CEvent> m_Events;
};

// --------------------------------------------------------------------------
// Identity of one adapter: PCI address, the plug-in's adapter index and the
// host's adapter number (-1 when none).
class PI_API CAdapterID {
 public:
  CAdapterID() = default;
  CAdapterID(int bus, int device, int function, int adapter, int hostNumber)
      : m_Bus(bus), m_Device(device), m_Function(function), m_Adapter(adapter), m_HostNumber(hostNumber) {}
  bool operator==(const CAdapterID& o) const {
    return m_Bus == o.m_Bus && m_Device == o.m_Device && m_Function == o.m_Function && m_Adapter == o.m_Adapter &&
           m_HostNumber == o.m_HostNumber;
  }
  bool operator!=(const CAdapterID& o) const { return !(*this == o); }

  int m_Bus = -1;
  int m_Device = -1;
  int m_Function = -1;
  int m_Adapter = -1;
  int m_HostNumber = -1;
};

// --------------------------------------------------------------------------
// A node of the topology. Plug-ins derive their object records from it.
class PI_API CObject {
 public:
  CObject();
  CObject(unsigned long long id, int kind);
  CObject(const CObject&) = default;
  CObject& operator=(const CObject&) = default;
  // Lists of records grow and close up by moving them, not copying their lists.
  CObject(CObject&&) noexcept = default;
  CObject& operator=(CObject&&) noexcept = default;
  virtual ~CObject();

  unsigned long long GetID() const { return m_ID; }
  void SetID(unsigned long long id) { m_ID = id; }
  _OBJECT_TYPE GetType() const { return _OBJECT_TYPE(m_Type); }
  void SetType(int kind) { m_Type = kind; }

  void ClearChildren() { m_Children.clear(); }
  void ClearParents() { m_Parents.clear(); }
  void AddChild(unsigned long long id) { m_Children.push_back(id); }
  void AddParent(unsigned long long id) { m_Parents.push_back(id); }
  int GetParentCount() const { return int(m_Parents.size()); }
  unsigned long long GetParent(int index) const;  // 0 for a bad index
  int GetChildCount() const { return int(m_Children.size()); }
  unsigned long long GetChild(int index) const;  // 0 for a bad index

  unsigned int GetChangeCounter() const { return m_ChangeCounter; }
  void SetChangeCounter(unsigned int n) { m_ChangeCounter = n; }
  void IncrementChangeCounter() { ++m_ChangeCounter; }
  unsigned char GetBusy() const { return m_Busy; }
  void SetBusy(unsigned char busy) { m_Busy = busy; }

  // Compares the CObject part only.
  bool operator==(const CObject& o) const;
  bool operator!=(const CObject& o) const { return !(*this == o); }

  unsigned long long m_ID;
  int m_Type;
  std::vector<unsigned long long> m_Parents;
  std::vector<unsigned long long> m_Children;
  unsigned int m_ChangeCounter;
  unsigned char m_Busy;
};

// --------------------------------------------------------------------------
// Estimated time remaining of a running activity of one drive, from the
// progress samples it is fed.
class PI_API CETR {
 public:
  static constexpr unsigned long long UNKNOWN = ~0ULL;
  static constexpr size_t MAX_SAMPLES = 32;

  CETR();
  explicit CETR(unsigned long long objectId, unsigned long long now = 0);

  // Records a sample: progress in per cent (outside 0..100: ignored) at
  // time now (ms). The estimate follows the rate over the kept samples; a
  // progress below the last one starts the samples again.
  void Compute(int progress, unsigned long long now);
  // Remaining time as "%02d:%02d:%02d", "> 99:59:59" from 100 hours on, ""
  // at 0 seconds and while no estimate exists.
  void GetETR(TLX::Strings::CStringVar& text) const;
  void GetETR(std::string& text) const;
  std::string GetETR() const;
  // The text for a number of seconds, by the same rules.
  static std::string FormatSeconds(unsigned long long seconds);

  // Seconds left at the last sample, UNKNOWN when not computed.
  unsigned long long GetEstimate() const { return m_Estimate; }

  bool operator==(const CETR& o) const;
  bool operator!=(const CETR& o) const { return !(*this == o); }

  unsigned long long m_ObjectID;
  unsigned char m_Flag;
  unsigned long long m_StartTime;                 // ms
  unsigned long long m_Estimate;                  // seconds, UNKNOWN when none
  std::vector<int> m_Progress;                    // samples: per cent
  std::vector<unsigned long long> m_SampleTimes;  // samples: ms
};

// --------------------------------------------------------------------------
// Helpers.

// Sleeps the calling thread (through the OS seam, so simulated clocks apply).
PI_API void Sleep(unsigned int milliseconds);

// Splits a SATA model name at its first blank into maker and product, both
// without surrounding blanks; a name without a blank gives an empty maker
// and the whole name as product.
PI_API void SplitSATAModelName(const std::string& model, std::string& vendor, std::string& product);
PI_API void SplitSATAModelName(const TLX::Strings::CStringRef& model, TLX::Strings::CStringVar& vendor,
                               TLX::Strings::CStringVar& product);

}  // namespace PI
