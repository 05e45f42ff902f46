// Buffer stream operators of the host records.
//
// Record layout: u8 tag, u16 field count, then the fields in the record's
// order with TLXX::CBuffer's primitive encodings; lists are a u32 count and
// the elements. A reader accepts only the tag and field count it knows, reads
// into a scratch record and assigns it to the target only when the whole
// record was read, so a failed read leaves the target as it was.
#include <tlxx/buffer.h>

#include "pi/PIBuffer.h"

namespace PI {

using TLXX::CBuffer;

namespace {

enum : unsigned char {
  TAG_PROPERTY = 0x50,
  TAG_OPERATION = 0x4F,
  TAG_OBJECT = 0x4A,
  TAG_EVENT = 0x45,
  TAG_ADAPTER_ID = 0x41,
  TAG_LOGICAL_DRIVE = 0x4C,
  TAG_CONTAINER = 0x43,
  TAG_DRIVE = 0x44,
  TAG_LEVEL = 0x56,
  TAG_MIGRATION = 0x4D,
};

// Fields written per record (the count in its head) and the smallest number
// of bytes a record of the kind takes, which bounds a list's count.
enum : unsigned short {
  // A counted field may be more than one primitive: CProperty writes 15 scalars up to m_Form and
  // then its value, whatever the form, as the sixteenth, and a list counts as one. Adding or
  // dropping a field in an operator means changing its count here too, because the reader compares
  // the two for equality.
  FIELDS_PROPERTY = 16,
  FIELDS_OPERATION = 15,
  FIELDS_OBJECT = 6,
  FIELDS_EVENT = 6,
  FIELDS_ADAPTER_ID = 5,
  FIELDS_LOGICAL_DRIVE = 8,
  FIELDS_CONTAINER = 1,
  FIELDS_DRIVE = 3,
  FIELDS_LEVEL = 11,
  FIELDS_MIGRATION = 2,
};

// Each figure starts with the 3 bytes of the head and takes lists as empty, so just their u32
// count is added. CLogicalDrive: 3 + 4 + 4 + 8 + 4 for the scalars + 4 * 4 for the list counts =
// 39. A figure may be lower than the real minimum, which only loosens the bound, but a higher one
// would refuse valid lists.
const size_t MIN_PROPERTY = 57, MIN_OPERATION = 60, MIN_OBJECT = 28, MIN_EVENT = 59, MIN_ADAPTER_ID = 23,
             MIN_LOGICAL_DRIVE = 39, MIN_CONTAINER = 7, MIN_DRIVE = 27, MIN_LEVEL = 55, MIN_MIGRATION = 11;

void Head(CBuffer& b, unsigned char tag, unsigned short fields) { b << tag << fields; }

// Consumes the 3 bytes of the head even when they do not match; the read position is not put back.
bool ExpectHead(CBuffer& b, unsigned char tag, unsigned short fields) {
  unsigned char t = 0;
  unsigned short f = 0;
  b >> t >> f;
  // A short read keeps the error the buffer set itself; eRecord below is for a head that was read
  // but belongs to another kind or layout.
  if (b.Fail()) return false;
  if (t != tag || f != fields) {
    b.SetError(CBuffer::eRecord);
    return false;
  }
  return true;
}

// The elements carry no head of their own, so the reader must know the element type from its place
// in the record.
template <typename T>
void WriteScalars(CBuffer& b, const std::vector<T>& list) {
  b.WriteCount(list.size());
  for (const T& v : list) b << v;
}

// Uses sizeof(T) as the encoded size of an element, which fits the int and 64-bit lists read here;
// a type whose encoding is shorter than its memory size would have valid counts refused. On
// failure `out` keeps its old content; a count of 0 succeeds and empties it.
template <typename T>
bool ReadScalars(CBuffer& b, std::vector<T>& out) {
  uint32_t n = 0;
  if (!b.ReadCount(n, sizeof(T))) return false;
  std::vector<T> tmp;
  tmp.reserve(n);  // bounded by the bytes left
  for (uint32_t i = 0; i < n && b.Good(); ++i) {
    T v{};
    b >> v;
    tmp.push_back(v);
  }
  if (b.Fail()) return false;
  out.swap(tmp);
  return true;
}

// Every element writes its full record with its own head, so two CMigration take 4 + 2 * 11 = 26
// bytes.
template <typename T>
void WriteRecords(CBuffer& b, const std::vector<T>& list) {
  b.WriteCount(list.size());
  for (const T& r : list) b << r;
}

// One record into `r`, a fresh one; false (and the buffer's error) when it
// does not read whole. A list reads its elements in place with these, and
// drops the lot on a failure; a single record's operator reads into a
// scratch record, so that a failed read leaves its target as it was.
bool Read(CBuffer& b, CProperty& r);
// These declarations must stay ahead of the templates below. ReadWhole and ReadRecords would
// otherwise find just the generic Read, which calls operator>>, which calls ReadWhole again
// without end. A new record type whose operator>> uses ReadWhole needs its line here as well.
bool Read(CBuffer& b, COperation& r);
bool Read(CBuffer& b, CLogicalDrive& r);
bool Read(CBuffer& b, CLevel& r);
bool Read(CBuffer& b, CContainer& r);
bool Read(CBuffer& b, CEvent& r);
// Fallback for the kinds without an overload above, such as CDrive, CMigration, CAdapterID and
// CObject: their operator>> does the reading itself, and the state of the buffer tells whether it
// worked.
template <typename T>
bool Read(CBuffer& b, T& r) {
  b >> r;
  return b.Good();
}

// The target is touched only after a complete read, and then by a move, so the nested lists are
// handed over and not copied.
template <typename T>
CBuffer& ReadWhole(CBuffer& b, T& out) {
  T r;
  if (Read(b, r)) out = std::move(r);
  return b;
}

// `minSize` is the MIN_ figure of T. With 114 bytes left, a list of CProperty can hold at most 114
// / 57 = 2 records, so a damaged count cannot make the reserve below ask for a huge block.
template <typename T>
bool ReadRecords(CBuffer& b, std::vector<T>& out, size_t minSize) {
  uint32_t n = 0;
  if (!b.ReadCount(n, minSize)) return false;
  std::vector<T> tmp;
  tmp.reserve(n);  // bounded by the bytes left: no record takes fewer than minSize
  for (uint32_t i = 0; i < n && b.Good(); ++i) {
    tmp.emplace_back();
    // The result can be dropped because a failed read also marks the buffer, which ends the loop
    // and is tested after it.
    Read(b, tmp.back());
  }
  if (b.Fail()) return false;
  out.swap(tmp);
  return true;
}

}  // namespace

// --- CProperty ---------------------------------------------------------------

CBuffer& operator<<(CBuffer& b, const CProperty& r) {
  Head(b, TAG_PROPERTY, FIELDS_PROPERTY);
  b << r.m_ID << r.m_NameID << r.m_ConfirmationType << r.m_ConfirmationID << r.m_SupportedClient << r.m_HelpID
    << r.m_IconID << r.m_Type << r.m_Settable << r.m_Units << r.m_Flag << r.m_LowerSize << r.m_UpperSize
    << r.m_CurrentSize << r.m_Form;
  // The form goes out just before the value, so the reader knows which members follow. It is
  // separate from m_Type, which can be set on its own. A form without a case here writes no value
  // bytes, and of those the reader accepts only PROPTYPE_UNKNOWN.
  switch (r.m_Form) {
    case PROPTYPE_STRING: b << r.m_Text; break;
    case PROPTYPE_BOOL: b << r.m_Bool; break;
    case PROPTYPE_U64: b << r.m_U64; break;
    case PROPTYPE_FLOAT: b << r.m_Float; break;
    case PROPTYPE_CHOICE:
      b << r.m_Int;
      WriteScalars(b, r.m_Choices);
      break;
    case PROPTYPE_RANGE: b << r.m_Int << r.m_Minimum << r.m_Maximum << r.m_Step; break;
    case PROPTYPE_INT_LIST:
      WriteScalars(b, r.m_Ints);
      WriteScalars(b, r.m_Choices);
      break;
    case PROPTYPE_U64_LIST: WriteScalars(b, r.m_U64s); break;
    default: break;  // no value
  }
  return b;
}

namespace {

bool Read(CBuffer& b, CProperty& r) {
  if (!ExpectHead(b, TAG_PROPERTY, FIELDS_PROPERTY)) return false;
  b >> r.m_ID >> r.m_NameID >> r.m_ConfirmationType >> r.m_ConfirmationID >> r.m_SupportedClient >> r.m_HelpID >>
      r.m_IconID >> r.m_Type >> r.m_Settable >> r.m_Units >> r.m_Flag >> r.m_LowerSize >> r.m_UpperSize >>
      r.m_CurrentSize >> r.m_Form;
  // Must come before the switch: after a short read m_Form would not be the sender's form, and the
  // default case could replace the buffer's error with eRecord.
  if (b.Fail()) return false;
  switch (r.m_Form) {
    case PROPTYPE_UNKNOWN: break;
    case PROPTYPE_STRING: b >> r.m_Text; break;
    case PROPTYPE_BOOL: b >> r.m_Bool; break;
    case PROPTYPE_U64: b >> r.m_U64; break;
    case PROPTYPE_FLOAT: b >> r.m_Float; break;
    case PROPTYPE_CHOICE:
      b >> r.m_Int;
      ReadScalars(b, r.m_Choices);
      break;
    case PROPTYPE_RANGE: b >> r.m_Int >> r.m_Minimum >> r.m_Maximum >> r.m_Step; break;
    case PROPTYPE_INT_LIST:
      // Two lists follow each other, values first; the choices are read only when the values came
      // in whole.
      if (ReadScalars(b, r.m_Ints)) ReadScalars(b, r.m_Choices);
      break;
    case PROPTYPE_U64_LIST: ReadScalars(b, r.m_U64s); break;
    default: b.SetError(CBuffer::eRecord); break;  // a value form we do not know
  }
  return b.Good();
}

}  // namespace

CBuffer& operator>>(CBuffer& b, CProperty& out) { return ReadWhole(b, out); }

// --- small records -------------------------------------------------------------

CBuffer& operator<<(CBuffer& b, const CDrive& r) {
  Head(b, TAG_DRIVE, FIELDS_DRIVE);
  return b << r.m_ObjectID << r.m_StartBlock << r.m_BlockCount;
}

// Reads its fields directly and has no Read overload; inside a container's list it is reached
// through the generic Read.
CBuffer& operator>>(CBuffer& b, CDrive& out) {
  if (!ExpectHead(b, TAG_DRIVE, FIELDS_DRIVE)) return b;
  CDrive r;
  b >> r.m_ObjectID >> r.m_StartBlock >> r.m_BlockCount;
  if (b.Good()) out = r;
  return b;
}

CBuffer& operator<<(CBuffer& b, const CMigration& r) {
  Head(b, TAG_MIGRATION, FIELDS_MIGRATION);
  return b << r.m_SourceLevel << r.m_TargetLevel;
}

CBuffer& operator>>(CBuffer& b, CMigration& out) {
  if (!ExpectHead(b, TAG_MIGRATION, FIELDS_MIGRATION)) return b;
  CMigration r;
  b >> r.m_SourceLevel >> r.m_TargetLevel;
  if (b.Good()) out = r;
  return b;
}

CBuffer& operator<<(CBuffer& b, const CAdapterID& r) {
  Head(b, TAG_ADAPTER_ID, FIELDS_ADAPTER_ID);
  return b << r.m_Bus << r.m_Device << r.m_Function << r.m_Adapter << r.m_HostNumber;
}

CBuffer& operator>>(CBuffer& b, CAdapterID& out) {
  if (!ExpectHead(b, TAG_ADAPTER_ID, FIELDS_ADAPTER_ID)) return b;
  CAdapterID r;
  b >> r.m_Bus >> r.m_Device >> r.m_Function >> r.m_Adapter >> r.m_HostNumber;
  if (b.Good()) out = r;
  return b;
}

CBuffer& operator<<(CBuffer& b, const CContainer& r) {
  Head(b, TAG_CONTAINER, FIELDS_CONTAINER);
  WriteRecords(b, r.m_Drives);
  return b;
}

namespace {

bool Read(CBuffer& b, CContainer& r) {
  // The drives check their own heads, so a wrong tag on one member drive fails the whole
  // container.
  return ExpectHead(b, TAG_CONTAINER, FIELDS_CONTAINER) && ReadRecords(b, r.m_Drives, MIN_DRIVE);
}

}  // namespace

CBuffer& operator>>(CBuffer& b, CContainer& out) { return ReadWhole(b, out); }

// --- CLogicalDrive, CLevel ----------------------------------------------------

CBuffer& operator<<(CBuffer& b, const CLogicalDrive& r) {
  Head(b, TAG_LOGICAL_DRIVE, FIELDS_LOGICAL_DRIVE);
  b << r.m_Level << r.m_StripeSize << r.m_Size << r.m_SizeUnits;
  // The four lists have no names in the stream and are told apart by their order alone. Swapping
  // the two spare lists here but not in Read would exchange global and dedicated spares without an
  // error.
  WriteRecords(b, r.m_Properties);
  WriteRecords(b, r.m_Containers);
  WriteScalars(b, r.m_GlobalSpares);
  WriteScalars(b, r.m_DedicatedSpares);
  return b;
}

namespace {

bool Read(CBuffer& b, CLogicalDrive& r) {
  if (!ExpectHead(b, TAG_LOGICAL_DRIVE, FIELDS_LOGICAL_DRIVE)) return false;
  b >> r.m_Level >> r.m_StripeSize >> r.m_Size >> r.m_SizeUnits;
  // The && chain stops at the first list that fails. Lists read before it are already in `r`,
  // which is why `r` has to be a record the caller can throw away.
  return b.Good() && ReadRecords(b, r.m_Properties, MIN_PROPERTY) && ReadRecords(b, r.m_Containers, MIN_CONTAINER) &&
         ReadScalars(b, r.m_GlobalSpares) && ReadScalars(b, r.m_DedicatedSpares);
}

}  // namespace

CBuffer& operator>>(CBuffer& b, CLogicalDrive& out) { return ReadWhole(b, out); }

CBuffer& operator<<(CBuffer& b, const CLevel& r) {
  Head(b, TAG_LEVEL, FIELDS_LEVEL);
  b << r.m_Level << r.m_DefaultStripeSize << r.m_MinDrives << r.m_MaxDrives << r.m_MinSpans << r.m_MaxSpans
    << r.m_MinSize << r.m_MaxSize << r.m_SizeUnits;
  WriteScalars(b, r.m_StripeSizes);
  WriteRecords(b, r.m_Properties);
  return b;
}

namespace {

bool Read(CBuffer& b, CLevel& r) {
  if (!ExpectHead(b, TAG_LEVEL, FIELDS_LEVEL)) return false;
  b >> r.m_Level >> r.m_DefaultStripeSize >> r.m_MinDrives >> r.m_MaxDrives >> r.m_MinSpans >> r.m_MaxSpans >>
      r.m_MinSize >> r.m_MaxSize >> r.m_SizeUnits;
  // Stripe sizes come before properties, as in the writer.
  return b.Good() && ReadScalars(b, r.m_StripeSizes) && ReadRecords(b, r.m_Properties, MIN_PROPERTY);
}

}  // namespace

CBuffer& operator>>(CBuffer& b, CLevel& out) { return ReadWhole(b, out); }

// --- CEvent ---------------------------------------------------------------------

CBuffer& operator<<(CBuffer& b, const CEvent& r) {
  Head(b, TAG_EVENT, FIELDS_EVENT);
  b << r.m_ObjectID << r.m_EventID << r.m_Severity << r.m_Time;
  // The number of texts is fixed, yet it is written so that a reader built with another TEXT_COUNT
  // refuses the event instead of taking a text for the source.
  b.WriteCount(CEvent::TEXT_COUNT);
  for (const std::string& t : r.m_Texts) b << t;
  return b << r.m_Source;
}

namespace {

bool Read(CBuffer& b, CEvent& r) {
  if (!ExpectHead(b, TAG_EVENT, FIELDS_EVENT)) return false;
  b >> r.m_ObjectID >> r.m_EventID >> r.m_Severity >> r.m_Time;
  uint32_t n = 0;
  // 4 is the least an encoded text takes, the bytes of its length.
  if (b.Fail() || !b.ReadCount(n, 4)) return false;
  if (n != uint32_t(CEvent::TEXT_COUNT)) {
    b.SetError(CBuffer::eRecord);
    return false;
  }
  for (std::string& t : r.m_Texts) b >> t;
  b >> r.m_Source;
  return b.Good();
}

}  // namespace

CBuffer& operator>>(CBuffer& b, CEvent& out) { return ReadWhole(b, out); }

// --- COperation -----------------------------------------------------------------

CBuffer& operator<<(CBuffer& b, const COperation& r) {
  Head(b, TAG_OPERATION, FIELDS_OPERATION);
  b << r.m_ID << r.m_TextID << r.m_Type << r.m_AccessType << r.m_JobType << r.m_ConfirmationType << r.m_ConfirmationID
    << r.m_Extra << r.m_ActionType << r.m_Flag;
  // Ten scalars and these five lists make up the 15 fields. An operation nests deepest: logical
  // drives hold containers, which hold drives, each with a head of its own.
  WriteRecords(b, r.m_Properties);
  WriteRecords(b, r.m_LogicalDrives);
  WriteRecords(b, r.m_Levels);
  WriteRecords(b, r.m_Migrations);
  WriteRecords(b, r.m_Events);
  return b;
}

namespace {

bool Read(CBuffer& b, COperation& r) {
  if (!ExpectHead(b, TAG_OPERATION, FIELDS_OPERATION)) return false;
  b >> r.m_ID >> r.m_TextID >> r.m_Type >> r.m_AccessType >> r.m_JobType >> r.m_ConfirmationType >>
      r.m_ConfirmationID >> r.m_Extra >> r.m_ActionType >> r.m_Flag;
  // Each list is bounded by the minimum size of its own element kind; the order must match the
  // writer's.
  return b.Good() && ReadRecords(b, r.m_Properties, MIN_PROPERTY) &&
         ReadRecords(b, r.m_LogicalDrives, MIN_LOGICAL_DRIVE) && ReadRecords(b, r.m_Levels, MIN_LEVEL) &&
         ReadRecords(b, r.m_Migrations, MIN_MIGRATION) && ReadRecords(b, r.m_Events, MIN_EVENT);
}

}  // namespace

CBuffer& operator>>(CBuffer& b, COperation& out) { return ReadWhole(b, out); }

// --- CObject --------------------------------------------------------------------

CBuffer& operator<<(CBuffer& b, const CObject& r) {
  Head(b, TAG_OBJECT, FIELDS_OBJECT);
  b << r.m_ID << r.m_Type;
  WriteScalars(b, r.m_Parents);
  WriteScalars(b, r.m_Children);
  return b << r.m_ChangeCounter << r.m_Busy;
}

CBuffer& operator>>(CBuffer& b, CObject& out) {
  if (!ExpectHead(b, TAG_OBJECT, FIELDS_OBJECT)) return b;
  CObject r;
  b >> r.m_ID >> r.m_Type;
  // Two scalars follow the lists, so nothing may be assigned to `out` until those are read too.
  if (b.Good() && ReadScalars(b, r.m_Parents) && ReadScalars(b, r.m_Children)) {
    b >> r.m_ChangeCounter >> r.m_Busy;
    if (b.Good()) {
      // Only the CObject part travels; a derived target keeps the rest.
      out.m_ID = r.m_ID;
      out.m_Type = r.m_Type;
      // Swapping cannot fail and leaves the old lists in `r`, which frees them on return.
      out.m_Parents.swap(r.m_Parents);
      out.m_Children.swap(r.m_Children);
      out.m_ChangeCounter = r.m_ChangeCounter;
      out.m_Busy = r.m_Busy;
    }
  }
  return b;
}

// --- lists ------------------------------------------------------------------------

#define PI_LIST_OPERATORS(Type, MinSize)                        \
  CBuffer& operator<<(CBuffer& b, const std::vector<Type>& r) { \
    WriteRecords(b, r);                                         \
    return b;                                                   \
  }                                                             \
  CBuffer& operator>>(CBuffer& b, std::vector<Type>& r) {       \
    ReadRecords(b, r, MinSize);                                 \
    return b;                                                   \
  }

// A list on its own is a bare count and the elements, without tag or field count. ReadRecords'
// result is dropped because the caller sees a failure through the buffer, and the target list is
// then unchanged. CDrive and CContainer get no list operators here; their lists travel inside a
// container and a logical drive.
PI_LIST_OPERATORS(CProperty, MIN_PROPERTY)
PI_LIST_OPERATORS(COperation, MIN_OPERATION)
PI_LIST_OPERATORS(CObject, MIN_OBJECT)
PI_LIST_OPERATORS(CEvent, MIN_EVENT)
PI_LIST_OPERATORS(CAdapterID, MIN_ADAPTER_ID)
PI_LIST_OPERATORS(CLogicalDrive, MIN_LOGICAL_DRIVE)
PI_LIST_OPERATORS(CLevel, MIN_LEVEL)
PI_LIST_OPERATORS(CMigration, MIN_MIGRATION)

#undef PI_LIST_OPERATORS

}  // namespace PI
