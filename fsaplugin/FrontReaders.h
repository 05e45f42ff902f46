// Readers of the library's object tree, events and tasks into the front's
// records.
#pragma once

#include <cstdint>

#include "FrontRecords.h"
#include "ObjectTree.h"
#include "Records.h"
#include "quor/TVector.h"

class Adapter;
class Channel;
class PhysicalDevice;
class Enclosure;
class LogicalDrive;
class Array;
class Chunk;

namespace RIVFRONT_NAMESPACE {

// The driver build number of the last controller read.
extern uint32_t gDriverBuildNumber;

class CCfgReader {
 public:
  CCfgReader() = default;
  CCfgReader(CRivlib** slot, System* root);
  // Replaces the snapshot in the slot by a new one read from the tree.
  int Parse(CRivlib** unused);
  int ParseObjects();
  void findChildren(RaidObject* object, int depth);
  int ParseControllerAttributes(CController* record, Adapter* adapter);
  int ParseChannelAttributes(CChannel* record, Channel* channel);
  int ParseEnclosureAttributes(CEnclosure* record, Enclosure* enclosure);
  int ParseSESEnclosureAttributes(CEnclosure* record, PhysicalDevice* device);
  int ParseHardDriveAttributes(CHardDrive* record, PhysicalDevice* device);
  int ParseLogicalDriveAttributes(CLogicalDrive* record, LogicalDrive* drive);
  int ParseArrayAttributes(CArray* record, Array* array);
  int ParseChunkAttributes(CChunk* record, Chunk* chunk);
  static uint64_t Now();

 private:
  CRivlib** m_Slot = nullptr;
  CController* m_Controller = nullptr;
  CChannel* m_Channel = nullptr;
  CEnclosure* m_Enclosure = nullptr;
  CHardDrive* m_HardDrive = nullptr;
  CLogicalDrive* m_TopLogical = nullptr;
  int32_t m_TopDepth = -1;
  CLogicalDrive* m_MemberLogical = nullptr;
  CArray* m_Array = nullptr;
  System* m_System = nullptr;
};

class CEventsReader {
 public:
  explicit CEventsReader(VCWrap::TVector<CEvent>* events) : m_Events(events) {}
  int Parse(StorEvent event);

 private:
  VCWrap::TVector<CEvent>* m_Events;
};

class CTasksReader {
 public:
  explicit CTasksReader(VCWrap::TVector<CTask>* tasks) : m_Tasks(tasks) {}
  int Parse(Progress task);

 private:
  VCWrap::TVector<CTask>* m_Tasks;
};

}  // namespace RIVFRONT_NAMESPACE
