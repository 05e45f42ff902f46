// The legacy property record: one property of one object with its legacy
// id, presentation words and one typed value. Compiled and exported by the
// translation layer; every legacy plug-in builds its lists from it. The
// record owns its type-specific list and value buffer (C allocator), and a
// copy is always independent of its source.
//
// Misuse raises the toolkit's unsigned error codes of module 285:
//   0x211D0002  a missing argument, or a destination smaller than the value
//   0x211D0003  a typed Get or Set on a record of another type
#pragma once

#include <stdint.h>

#define QUOR_RECORD_API __attribute__((visibility("default")))

namespace QUORPLUGIN {

enum PROPERTY_TYPE {
  PT_STRING = 1,
  PT_CHOICE = 2,
  PT_BOOLEAN = 3,
  PT_LONG = 4,
  PT_RANGE = 5,
  PT_MULTIVALUE = 6,
};

// Error codes raised by the record.
constexpr unsigned PROPERTY_ERR_ARGUMENT = 0x211D0002u;
constexpr unsigned PROPERTY_ERR_TYPE = 0x211D0003u;

class QUOR_RECORD_API CPropertyInfo {
 public:
  CPropertyInfo();
  CPropertyInfo(int id, int subId, bool settable);
  CPropertyInfo(const CPropertyInfo& src);
  ~CPropertyInfo();

  CPropertyInfo& operator=(const CPropertyInfo& src);
  bool operator==(const CPropertyInfo& other) const;
  void Copy(const CPropertyInfo& src);

  int GetTotalSize();

  int GetID() const { return m_ID; }
  void SetID(int v) { m_ID = v; }
  int GetSubID() const { return m_SubID; }
  void SetSubID(int v) { m_SubID = v; }
  int GetCurrentSize() const { return m_CurrentSize; }
  void SetCurrentSize(int v) { m_CurrentSize = v; }
  int GetConfirmation() const { return m_Confirmation; }
  void SetConfirmation(int v) { m_Confirmation = v; }
  int GetDisplay() const { return m_Display; }
  void SetDisplay(int v) { m_Display = v; }
  int GetUnits() const { return m_Units; }
  void SetUnits(int v) { m_Units = v; }
  int GetType() const { return m_Type; }
  void SetType(int v) { m_Type = v; }
  bool GetIsSettable() const { return m_IsSettable != 0; }
  void SetIsSettable(bool v) { m_IsSettable = v ? 1 : 0; }
  int GetTypeSpecificInformationCount() const { return m_TypeSpecificCount; }
  void SetTypeSpecificInformationCount(int v) { m_TypeSpecificCount = v; }

  // Copies count entries into dst (room for count entries); null dst: nothing.
  void GetTypeSpecificInformation(int* dst);
  // Replaces the list by count entries of src (count as stored).
  bool SetTypeSpecificInformation(int* src);

  bool CreateString(char* text);
  bool CreateChoice(int value, int* choices, int count);
  bool CreateBoolean(bool value);
  bool CreateLong(long long value);
  bool CreateRange(int value, int minimum, int maximum);
  bool CreateMultiValue(int* values, int count);

  void GetValueAsString(char* dst, int dstSize);
  int GetChoiceVal();
  bool GetBoolean();
  long long GetLongVal();
  int GetRangeVal();
  void GetMultiVal(int* dst);

  void SetValueAsString(char* text);
  void SetChoiceVal(int value);
  void SetBoolean(bool value);
  void SetLongVal(long long value);
  void SetRangeVal(int value);
  void SetMultiVal(int* values, int count);

 private:
  void ReleaseList();
  void ReleaseValue();
  bool ReplaceValue(const void* bytes, int size);
  bool StoreInPlace(const void* bytes, int size);
  void ReadValue(void* dst, int size) const;
  void RequireType(int type, int line) const;

  int32_t m_ID;
  int32_t m_SubID;
  int32_t m_CurrentSize;
  int32_t m_Confirmation;
  int32_t m_Display;
  int32_t m_Units;
  [[maybe_unused]] uint8_t m_Reserved[24];  // layout only
  int32_t m_Type;
  int32_t m_IsSettable;
  int32_t m_TypeSpecificCount;
  int32_t* m_TypeSpecific;
  uint8_t* m_Value;
};

}  // namespace QUORPLUGIN
