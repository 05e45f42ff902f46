// The spy server's model of a SATA software-RAID system: controllers with
// their settings, logical drives with mode, state word and a running
// activity, physical drives, the configuration image and an event queue.
// It answers one request at a time (`handle`); time moves only through
// `advance`, so tests decide when an activity progresses.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace spysim {

// Reply status words of the model.
enum SpyStatus : uint32_t {
  kOk = 0,
  kUnknownOpcode = 1,
  kUnknownObject = 2,  // no such controller, logical drive, drive or index
  kBadRequest = 3,     // payload shorter than the request needs
  kNotNow = 4,         // refused in the object's present state
};

// Activities of the state word (byte 1).
enum SpyActivity : uint8_t { kIdle = 0, kRebuild = 3, kCheck = 4, kInit = 5 };

// Physical-drive status numbers of this server.
enum SpyDriveStatus : uint8_t {
  kDriveOnline = 0,
  kDriveReady = 1,
  kDriveSpare = 2,
  kDriveFailed = 3,
  kDriveRebuilding = 4
};

struct SpyController {
  std::string name = "SATA RAID Controller";
  std::string model = "SR-4";
  std::string controllerType = "SATA software RAID";
  std::string baseAddress = "0xE400";
  std::string busId = "0:31:2";
  std::string pciDeviceId = "0x24DF";
  std::string interrupt = "18";
  std::string romVersion = "4.1.0.2031";
  std::string functionId = "2";
  std::string vendorId = "0x8086";
  std::string adapterSpeed = "150 MB/s";
  uint32_t channels = 4;
  uint32_t modelNum = 4;
  uint32_t pciDeviceIdNum = 0x24DF;
  uint32_t vendorIdNum = 0x8086;
  uint32_t subsystemDeviceId = 0x24DF;
  uint32_t subsystemVendorId = 0x8086;
  uint32_t adapterSpeedNum = 150;
  uint32_t sbbmSupport = 0;
  uint32_t maxTargetPerChannel = 1;
  uint32_t diskCoercion = 1;
  uint16_t romMajor = 4, romMinor = 1;
  uint32_t romBuild = 2031;
  // Settings by their get opcode (220 buzzer, 222 rebuild rate, ...).
  std::map<uint32_t, uint32_t> settings;
  uint32_t beep = 0;
  std::vector<uint8_t> bios;  // last flashed image
};

struct SpyLogicalDrive {
  uint32_t id = 0;
  uint32_t arrayNumber = 0;
  std::string name;
  std::string letters;
  uint32_t mode = 2;   // 1 striped, 2 mirrored, 3 striped mirrors
  uint8_t status = 0;  // 0 good, 1-2 degraded, 3 and 15 failed
  uint8_t activity = kIdle;
  double percent = 0;
  double percentPerSecond = 1;
  uint32_t capacityMB = 0;
  uint32_t stripeKB = 64;
  uint32_t startLba = 0;
  uint8_t osDriveId = 0x80;
  int16_t menuAllowed = 1;
  uint32_t controller = 0;
  std::vector<uint32_t> drives;  // member drive ids
  std::array<int32_t, 3> lastOperation{{0, 0, 0}};
  std::array<int16_t, 2> checkErrors{{0, 0}};  // result counts of a finished check
};

struct SpyPhysicalDrive {
  uint32_t id = 0;
  uint32_t connection = 0;  // channel = connection / 2
  std::string name;
  std::string model = "SATA-DISK 80";
  std::string serial;
  std::string firmware = "3.AAE";
  uint32_t capacityMB = 76319;
  uint8_t status = kDriveReady;
  uint32_t transferMode = 6;
  uint32_t connectionTransferMode = 6;
  uint32_t writeCache = 1;
  uint32_t readAhead = 1;
  uint32_t smart = 1;
  uint32_t smartStatus = 0;  // 0 = no failure predicted
  uint32_t controller = 0;
  uint32_t operations = 0;
  uint32_t sbbmErrors = 0;
  std::vector<std::array<uint8_t, 13>> errors;
};

struct SpyReply {
  uint32_t status = kOk;
  std::vector<uint8_t> payload;
};

class SpyModel {
 public:
  std::vector<SpyController> controllers;
  std::vector<SpyLogicalDrive> logicalDrives;
  std::vector<SpyPhysicalDrive> physicalDrives;
  std::vector<std::array<uint8_t, 15>> events;
  std::string driverVersion = "1.20.0";
  std::string revision = "R2.3";
  std::string sbbmVersion = "1.0";
  std::array<uint8_t, 3> imageHead{{1, 0, 0}};

  // Answers one request.
  SpyReply handle(uint32_t opcode, const uint8_t* payload, size_t length);
  // Moves running activities forward by `ms` of simulated time.
  void advance(int64_t ms);

  // Queues an event record (bytes 0-3 become its running number).
  void pushEvent(std::array<uint8_t, 15> record);
  // The 842-byte configuration image of the present logical drives.
  std::vector<uint8_t> configImage() const;

  SpyLogicalDrive* findLogicalDrive(uint32_t id);
  SpyPhysicalDrive* findDrive(uint32_t id);
  SpyPhysicalDrive* findDriveByConnection(uint32_t connection);
  SpyLogicalDrive* logicalDriveOf(uint32_t driveId);

 private:
  SpyReply proposeConfig(const uint8_t* payload, size_t length);
  SpyReply saveConfig(const uint8_t* payload, size_t length);
  void finishActivity(SpyLogicalDrive& ld);
  uint32_t m_eventNumber = 0;
};

// True for the opcodes SpyModel::handle answers; any other gets status 1
// (kUnknownOpcode) before its payload is looked at.
bool answersOpcode(uint32_t opcode);

// A small system: one controller, two mirrored and one striped logical drive
// over five drives, one spare.
SpyModel defaultModel();
// Builds the model from a "spy" JSON section (format in README.md of this
// folder); throws std::runtime_error with a clear text on a bad section.
SpyModel modelFromJson(const nlohmann::json& section);

}  // namespace spysim
