// The legacy property record. Heap parts come from the C allocator because
// the record crosses into legacy plug-ins that free what they copy the same
// way. Every replacement allocates the new part before releasing the old,
// so a record may be rebuilt from its own list or value.
#include "quor/PropertyInfo.h"

#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "tlx/exceptions.h"

#include "ModuleInfo.h"

namespace QUORPLUGIN {

namespace {

// Never returns, so callers go on below their checks as if the argument were valid. `line` comes
// from the caller, so the throw state names the failing check and not this helper.
[[noreturn]] void Raise(unsigned code, int line) {
  TLX::Threading::CThrowState where(API_TRANSLATION_LAYER::TLX_MODULE_INFO_vzAPITL, "Src/Plugin", line);
  TLX::Exceptions::CException::Throw(where, code);
}

// A heap copy of `size` bytes (size > 0); null when memory is short.
uint8_t* Duplicate(const void* bytes, size_t size) {
  // A size of 0 must not get here: malloc may answer it with null, which callers take for a memory
  // shortage. They test the size or count first.
  uint8_t* p = static_cast<uint8_t*>(malloc(size));
  if (p != nullptr) memcpy(p, bytes, size);
  return p;
}

}  // namespace

CPropertyInfo::CPropertyInfo()
    : m_ID(0),
      m_SubID(0),
      m_CurrentSize(0),
      m_Confirmation(0),
      m_Display(3),
      m_Units(0),
      m_Reserved(),
      m_Type(0),
      m_IsSettable(0),
      m_TypeSpecificCount(0),
      m_TypeSpecific(nullptr),
      m_Value(nullptr) {}

// Leaves type 0, no list and no value; a Create function then supplies all three together.
// Confirmation and units start from other values than in the default constructor.
CPropertyInfo::CPropertyInfo(int id, int subId, bool settable)
    : m_ID(id),
      m_SubID(subId),
      m_CurrentSize(0),
      m_Confirmation(1),
      m_Display(3),
      m_Units(2248),
      m_Reserved(),
      m_Type(0),
      m_IsSettable(settable ? 1 : 0),
      m_TypeSpecificCount(0),
      m_TypeSpecific(nullptr),
      m_Value(nullptr) {}

// Delegating first sets both pointers to null, so the releases inside Copy free nothing
// uninitialised. It also means the destructor runs if Copy throws.
CPropertyInfo::CPropertyInfo(const CPropertyInfo& src) : CPropertyInfo() { Copy(src); }

CPropertyInfo::~CPropertyInfo() {
  ReleaseList();
  ReleaseValue();
}

// Frees the list but leaves m_TypeSpecificCount alone; the caller must bring the count into line.
// Calling it twice is harmless, because free accepts null.
void CPropertyInfo::ReleaseList() {
  free(m_TypeSpecific);
  m_TypeSpecific = nullptr;
}

void CPropertyInfo::ReleaseValue() {
  free(m_Value);
  m_Value = nullptr;
}

// Takes over the scalar fields first, then makes deep copies of list and value, so the two records
// share no heap memory.
void CPropertyInfo::Copy(const CPropertyInfo& src) {
  if (this == &src) return;
  m_ID = src.m_ID;
  m_SubID = src.m_SubID;
  m_CurrentSize = src.m_CurrentSize;
  m_Confirmation = src.m_Confirmation;
  m_Type = src.m_Type;
  m_IsSettable = src.m_IsSettable;
  m_Display = src.m_Display;
  m_Units = src.m_Units;
  m_TypeSpecificCount = src.m_TypeSpecificCount;

  // The count is already assigned above because SetTypeSpecificInformation reads its length from
  // the member. If memory runs short there, it resets the count to 0 and the copy goes on without
  // a list.
  if (m_TypeSpecificCount > 0 && src.m_TypeSpecific != nullptr) {
    SetTypeSpecificInformation(src.m_TypeSpecific);
  } else {
    // A count without a list cannot be copied; the copy has neither.
    ReleaseList();
    m_TypeSpecificCount = 0;
  }

  // The old value can go before the new one is made, since the self-copy test above ensures that
  // src is another record.
  ReleaseValue();
  if (m_CurrentSize > 0 && src.m_Value != nullptr) {
    m_Value = Duplicate(src.m_Value, static_cast<size_t>(m_CurrentSize));
    // Size and buffer must agree: a positive size without a buffer would make this copy unequal
    // even to itself.
    if (m_Value == nullptr) m_CurrentSize = 0;
  } else {
    // No value: size 0 and no buffer, never a read of a missing buffer.
    m_CurrentSize = 0;
  }
}

CPropertyInfo& CPropertyInfo::operator=(const CPropertyInfo& src) {
  // This test must stay ahead of the releases, or a self-assignment would free the very parts it
  // is about to copy.
  if (this == &src) return *this;
  m_TypeSpecificCount = 0;
  ReleaseList();
  ReleaseValue();
  Copy(src);
  return *this;
}

// Sizes and counts are compared before the buffers, so each memcmp length holds for both sides. A
// positive size or count with a null buffer makes the records unequal.
bool CPropertyInfo::operator==(const CPropertyInfo& o) const {
  if (m_ID != o.m_ID || m_SubID != o.m_SubID || m_CurrentSize != o.m_CurrentSize ||
      m_Confirmation != o.m_Confirmation || m_Type != o.m_Type || m_IsSettable != o.m_IsSettable ||
      m_Display != o.m_Display || m_Units != o.m_Units || m_TypeSpecificCount != o.m_TypeSpecificCount)
    return false;
  if (m_CurrentSize > 0) {
    if (m_Value == nullptr || o.m_Value == nullptr) return false;
    if (memcmp(m_Value, o.m_Value, static_cast<size_t>(m_CurrentSize)) != 0) return false;
  }
  if (m_TypeSpecificCount > 0) {
    if (m_TypeSpecific == nullptr || o.m_TypeSpecific == nullptr) return false;
    if (memcmp(m_TypeSpecific, o.m_TypeSpecific, sizeof(int32_t) * static_cast<size_t>(m_TypeSpecificCount)) != 0)
      return false;
  }
  return true;
}

int CPropertyInfo::GetTotalSize() {
  // A fixed 44 bytes, the value's bytes and 4 per list entry. A range has a 4-byte value and two
  // bounds: 44 + 4 + 8 = 56.
  int size = 44 + m_CurrentSize;
  if (m_TypeSpecificCount > 0) size += 4 * m_TypeSpecificCount;
  return size;
}

// ---- Type-specific list -------------------------------------------------

void CPropertyInfo::GetTypeSpecificInformation(int* dst) {
  // There is no length argument: dst must have room for m_TypeSpecificCount ints. With no list,
  // dst is left untouched.
  if (dst == nullptr || m_TypeSpecificCount <= 0 || m_TypeSpecific == nullptr) return;
  memcpy(dst, m_TypeSpecific, sizeof(int32_t) * static_cast<size_t>(m_TypeSpecificCount));
}

bool CPropertyInfo::SetTypeSpecificInformation(int* src) {
  // The length is the current m_TypeSpecificCount, which must be set before the call; src must
  // hold that many ints. With a count of 0 or less, src is not looked at and may be null.
  if (m_TypeSpecificCount <= 0) {
    ReleaseList();
    return true;
  }
  if (src == nullptr) Raise(PROPERTY_ERR_ARGUMENT, __LINE__);
  const size_t bytes = sizeof(int32_t) * static_cast<size_t>(m_TypeSpecificCount);
  // Copied before the old list is released, so src may be this record's own list.
  int32_t* list = reinterpret_cast<int32_t*>(Duplicate(src, bytes));
  ReleaseList();
  if (list == nullptr) {
    m_TypeSpecificCount = 0;
    return false;
  }
  m_TypeSpecific = list;
  return true;
}

// ---- Value buffer helpers --------------------------------------------------

// Replaces the buffer by `size` bytes (no buffer for 0). On memory shortage
// the record is left without a value (size 0) and false comes back.
bool CPropertyInfo::ReplaceValue(const void* bytes, int size) {
  // `bytes` may point into the present value, as the copy is made before the release. For size 0
  // it is not read and may be null.
  uint8_t* value = nullptr;
  if (size > 0) {
    value = Duplicate(bytes, static_cast<size_t>(size));
    if (value == nullptr) {
      ReleaseValue();
      m_CurrentSize = 0;
      return false;
    }
  }
  ReleaseValue();
  m_Value = value;
  m_CurrentSize = size;
  return true;
}

// Writes into the existing buffer; a record whose buffer does not have the
// size is given one, so a misused record never writes out of bounds.
bool CPropertyInfo::StoreInPlace(const void* bytes, int size) {
  // The usual case for the fixed-size setters: no allocation, so it cannot fail, and the buffer
  // keeps its address.
  if (m_Value != nullptr && m_CurrentSize == size) {
    memcpy(m_Value, bytes, static_cast<size_t>(size));
    return true;
  }
  return ReplaceValue(bytes, size);
}

// Reads `size` bytes of the value; zeros where the record holds fewer.
void CPropertyInfo::ReadValue(void* dst, int size) const {
  // Zeroing first gives the getters' uninitialised locals a defined result. With 4 bytes stored
  // and 8 wanted, the first 4 are copied and the rest stay zero.
  memset(dst, 0, static_cast<size_t>(size));
  if (m_Value == nullptr || m_CurrentSize <= 0) return;
  memcpy(dst, m_Value, static_cast<size_t>(m_CurrentSize < size ? m_CurrentSize : size));
}

void CPropertyInfo::RequireType(int type, int line) const {
  if (m_Type != type) Raise(PROPERTY_ERR_TYPE, line);
}

// ---- Create -----------------------------------------------------------------

namespace {
// The text from its first non-white-space character on.
const char* SkipLeadingSpace(const char* text) {
  while (*text != '\0' && isspace(static_cast<unsigned char>(*text))) ++text;
  // Points into the caller's text, not to a copy. For a text of white space only it is the
  // terminator, so an empty string gets stored.
  return text;
}
}  // namespace

bool CPropertyInfo::CreateString(char* text) {
  if (text == nullptr) Raise(PROPERTY_ERR_ARGUMENT, __LINE__);
  const char* rest = SkipLeadingSpace(text);
  const size_t length = strlen(rest);
  m_Type = PT_STRING;
  m_TypeSpecificCount = 0;
  ReleaseList();
  // The stored size is length + 1 and must fit an int, so the longest accepted text has INT_MAX -
  // 1 characters. A longer one leaves a string record without a value.
  if (length >= static_cast<size_t>(INT_MAX)) {
    ReleaseValue();
    m_CurrentSize = 0;
    return false;
  }
  // The size counts the terminator: "  ab" is stored as "ab" with size 3.
  return ReplaceValue(rest, static_cast<int>(length) + 1);
}

bool CPropertyInfo::CreateChoice(int value, int* choices, int count) {
  if (count < 0 || (count > 0 && choices == nullptr)) Raise(PROPERTY_ERR_ARGUMENT, __LINE__);
  int32_t* list = nullptr;
  if (count > 0) {
    // Copied before any field changes: if this fails, the record is still what it was. A later
    // shortage in ReplaceValue instead leaves a choice record with its list but no value.
    list = reinterpret_cast<int32_t*>(Duplicate(choices, sizeof(int32_t) * static_cast<size_t>(count)));
    if (list == nullptr) return false;
  }
  ReleaseList();
  m_TypeSpecific = list;
  m_TypeSpecificCount = count;
  m_Type = PT_CHOICE;
  const int32_t word = value;
  return ReplaceValue(&word, 4);
}

bool CPropertyInfo::CreateBoolean(bool value) {
  m_Type = PT_BOOLEAN;
  m_TypeSpecificCount = 0;
  ReleaseList();
  const int32_t word = value ? 1 : 0;
  return ReplaceValue(&word, 4);
}

bool CPropertyInfo::CreateLong(long long value) {
  m_Type = PT_LONG;
  m_TypeSpecificCount = 0;
  ReleaseList();
  const int64_t v = value;
  return ReplaceValue(&v, 8);
}

bool CPropertyInfo::CreateRange(int value, int minimum, int maximum) {
  // The list holds the minimum first, then the maximum. CreateRange(5, 1, 10) stores the list {1,
  // 10} and the value 5; the bounds are recorded, not applied to the value.
  const int32_t bounds[2] = {minimum, maximum};
  int32_t* list = reinterpret_cast<int32_t*>(Duplicate(bounds, sizeof(bounds)));
  if (list == nullptr) return false;
  ReleaseList();
  m_TypeSpecific = list;
  m_TypeSpecificCount = 2;
  m_Type = PT_RANGE;
  const int32_t word = value;
  return ReplaceValue(&word, 4);
}

bool CPropertyInfo::CreateMultiValue(int* values, int count) {
  if (count < 0 || (count > 0 && values == nullptr)) Raise(PROPERTY_ERR_ARGUMENT, __LINE__);
  // Keeps 4 * count within an int; the cast is sound because negative counts were rejected above.
  // Returning here leaves the record unchanged.
  if (static_cast<size_t>(count) > static_cast<size_t>(INT_MAX) / 4) return false;
  m_Type = PT_MULTIVALUE;
  m_TypeSpecificCount = 0;
  ReleaseList();
  return ReplaceValue(values, 4 * count);
}

// ---- Typed Get ----------------------------------------------------------------

void CPropertyInfo::GetValueAsString(char* dst, int dstSize) {
  RequireType(PT_STRING, __LINE__);
  // m_CurrentSize includes the terminator, so "ab" needs a dstSize of at least 3; a smaller buffer
  // raises an error and nothing is cut short.
  if (dst == nullptr || dstSize < m_CurrentSize) Raise(PROPERTY_ERR_ARGUMENT, __LINE__);
  if (m_CurrentSize > 0 && m_Value != nullptr) {
    memcpy(dst, m_Value, static_cast<size_t>(m_CurrentSize));
  } else if (dstSize > 0) {
    dst[0] = '\0';
  }
}

int CPropertyInfo::GetChoiceVal() {
  RequireType(PT_CHOICE, __LINE__);
  int32_t v;
  ReadValue(&v, 4);
  return v;
}

bool CPropertyInfo::GetBoolean() {
  RequireType(PT_BOOLEAN, __LINE__);
  // A record without a value reads as false.
  return m_Value != nullptr && m_CurrentSize > 0 && m_Value[0] != 0;
}

long long CPropertyInfo::GetLongVal() {
  RequireType(PT_LONG, __LINE__);
  int64_t v;
  ReadValue(&v, 8);
  return v;
}

int CPropertyInfo::GetRangeVal() {
  RequireType(PT_RANGE, __LINE__);
  int32_t v;
  ReadValue(&v, 4);
  return v;
}

void CPropertyInfo::GetMultiVal(int* dst) {
  RequireType(PT_MULTIVALUE, __LINE__);
  // Comes before the null check, so an empty record accepts a null dst. Otherwise dst must have
  // room for m_CurrentSize bytes.
  if (m_CurrentSize <= 0 || m_Value == nullptr) return;
  if (dst == nullptr) Raise(PROPERTY_ERR_ARGUMENT, __LINE__);
  memcpy(dst, m_Value, static_cast<size_t>(m_CurrentSize));
}

// ---- Typed Set ------------------------------------------------------------------

void CPropertyInfo::SetValueAsString(char* text) {
  RequireType(PT_STRING, __LINE__);
  if (text == nullptr) Raise(PROPERTY_ERR_ARGUMENT, __LINE__);
  const char* rest = SkipLeadingSpace(text);
  const size_t length = strlen(rest);
  if (length >= static_cast<size_t>(INT_MAX)) {
    ReleaseValue();
    m_CurrentSize = 0;
    return;
  }
  // Goes through ReplaceValue because the length may change with each text. A memory shortage is
  // not reported; it shows only as a record with size 0.
  ReplaceValue(rest, static_cast<int>(length) + 1);
}

void CPropertyInfo::SetChoiceVal(int value) {
  RequireType(PT_CHOICE, __LINE__);
  const int32_t word = value;
  // Replaces the value only; the list of choices stays as it was.
  StoreInPlace(&word, 4);
}

void CPropertyInfo::SetBoolean(bool value) {
  RequireType(PT_BOOLEAN, __LINE__);
  const int32_t word = value ? 1 : 0;
  StoreInPlace(&word, 4);
}

void CPropertyInfo::SetLongVal(long long value) {
  RequireType(PT_LONG, __LINE__);
  const int64_t v = value;
  StoreInPlace(&v, 8);
}

void CPropertyInfo::SetRangeVal(int value) {
  RequireType(PT_RANGE, __LINE__);
  const int32_t word = value;
  StoreInPlace(&word, 4);
}

void CPropertyInfo::SetMultiVal(int* values, int count) {
  RequireType(PT_MULTIVALUE, __LINE__);
  // Stricter than CreateMultiValue: null is refused even for a count of 0. A count of 0 with a
  // non-null pointer removes the value.
  if (values == nullptr || count < 0) Raise(PROPERTY_ERR_ARGUMENT, __LINE__);
  // Unlike CreateMultiValue, which keeps the old contents, an oversized count here drops the
  // value; with no return value, size 0 is the only sign.
  if (static_cast<size_t>(count) > static_cast<size_t>(INT_MAX) / 4) {
    ReleaseValue();
    m_CurrentSize = 0;
    return;
  }
  ReplaceValue(values, 4 * count);
}

}  // namespace QUORPLUGIN
