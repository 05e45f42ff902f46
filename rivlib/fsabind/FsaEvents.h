// Controller events as Event XML: the decoders of the 328-byte FSA event
// records (one class per kind, all work done in their constructors), the
// step that writes one event line, and the controller's "getEvents" that
// drains the records queued for its FSA handle.
#pragma once

#include <cstdint>

#include "ApiMethod.h"
#include "ApiParameter.h"
#include "RivValues.h"
#include "XmlWriterC.h"
#include "fsa/fsaapi.h"

class FsaAdapterC;

class FsaEvent {
 public:
  explicit FsaEvent(const tag_FSA_EVENT& record);
  virtual ~FsaEvent() = default;
  FsaEvent(const FsaEvent&) = delete;
  FsaEvent& operator=(const FsaEvent&) = delete;

  void writeGenericEventData(ApiParameterWriter& writer) const;
  void writeEventSpecificData(ApiParameterWriter& writer) const;

  const char* typeName;
  uint32_t typeCode;
  uint32_t date;
  Addr address;
  XmlWriterC text{2048};

 protected:
  // Fields of the record; nothing is read past its 328 bytes.
  uint32_t word(size_t offset) const;
  uint16_t half(size_t offset) const;
  uint8_t byte(size_t offset) const;
  void writeText(const char* name, size_t offset);
  void writeBytes(const char* name, size_t offset, size_t count);
  void writeNumber(const char* name, uint64_t value) { text.write(name, static_cast<unsigned long long>(value)); }
  const uint8_t* raw;
};

class FsaContainerEvent : public FsaEvent {
 public:
  explicit FsaContainerEvent(const tag_FSA_EVENT& record);
};
class FsaEnclosureManagementEvent : public FsaEvent {
 public:
  explicit FsaEnclosureManagementEvent(const tag_FSA_EVENT& record);
};
class FsaBatteryChangeEvent : public FsaEvent {
 public:
  explicit FsaBatteryChangeEvent(const tag_FSA_EVENT& record);
};
class FsaJobProgressEvent : public FsaEvent {
 public:
  explicit FsaJobProgressEvent(const tag_FSA_EVENT& record);
};
class FsaSmartEvent : public FsaEvent {
 public:
  explicit FsaSmartEvent(const tag_FSA_EVENT& record);
};
class FsaDiskSetEvent : public FsaEvent {
 public:
  explicit FsaDiskSetEvent(const tag_FSA_EVENT& record);
};
class FsaAdapterTextEvent : public FsaEvent {
 public:
  explicit FsaAdapterTextEvent(const tag_FSA_EVENT& record);
};
class FsaContainerScsiEvent : public FsaEvent {
 public:
  explicit FsaContainerScsiEvent(const tag_FSA_EVENT& record);
};
class FsaEnhancedBatteryChangeEvent : public FsaEvent {
 public:
  explicit FsaEnhancedBatteryChangeEvent(const tag_FSA_EVENT& record);
};
class FsaGeneralUpdateEvent : public FsaEvent {
 public:
  explicit FsaGeneralUpdateEvent(const tag_FSA_EVENT& record);
};
class FsaUnrecognizedFwEvent : public FsaEvent {
 public:
  FsaUnrecognizedFwEvent(const tag_FSA_EVENT& record, uint32_t controllerId);
};

class FsaExpandedEvent : public FsaEvent {
 public:
  explicit FsaExpandedEvent(const tag_FSA_EVENT& record);

 protected:
  void subType(const char* name, uint32_t code);
  void deviceAddress(uint32_t controllerId);
  void driveAddress(uint32_t controllerId, size_t offset);
  // true for the generic subtype (1), whose text it wrote.
  bool genericSubtype(const char* unknown, const char* generic, const char* other, size_t textAt);
};
class FsaExpandedFirmwareEvent : public FsaExpandedEvent {
 public:
  explicit FsaExpandedFirmwareEvent(const tag_FSA_EVENT& record);
};
class FsaExpandedScsiEvent : public FsaExpandedEvent {
 public:
  FsaExpandedScsiEvent(const tag_FSA_EVENT& record, uint32_t controllerId);

 private:
  void bbrPossible(uint32_t code);
};
class FsaExpandedContainerEvent : public FsaExpandedEvent {
 public:
  FsaExpandedContainerEvent(const tag_FSA_EVENT& record, uint32_t controllerId);
};
class FsaExpandedClusterEvent : public FsaExpandedEvent {
 public:
  FsaExpandedClusterEvent(const tag_FSA_EVENT& record, uint32_t controllerId);
};
class FsaExpandedEnclosureEvent : public FsaExpandedEvent {
 public:
  FsaExpandedEnclosureEvent(const tag_FSA_EVENT& record, uint32_t controllerId);
};
class FsaExpandedGenericEvent : public FsaExpandedEvent {
 public:
  FsaExpandedGenericEvent(const tag_FSA_EVENT& record, uint32_t controllerId);
};

// The name of an event kind, or "UNKNOWN".
const char* fsaEventKindName(uint32_t kind);

class FsaGetEvents : public ApiGetEvents {
 public:
  using ApiGetEvents::ApiGetEvents;
  int getEvents(ApiParameterWriter& result, ApiParameterWriter& error) override;

  // Appends one event line for the record to result; date, when not 0,
  // replaces the event's time. -9 for a kind without a name, with nothing
  // written to result and the api element in error.
  static int fsaEventToXML(const FsaAdapterC* controller, const tag_FSA_EVENT& record, ApiParameterWriter& result,
                           ApiParameterWriter& error, long date);
  static int fsaEventToXML(uint32_t controllerId, const tag_FSA_EVENT& record, ApiParameterWriter& result,
                           ApiParameterWriter& error, long date);

  // The poll the collection calls (tests put a failing one in place).
  using PollFn = FSA_STATUS (*)(void* handle, uint32_t length, FSA_EVENT* event, uint32_t unused);
  static void setPollFunction(PollFn fn);
};
