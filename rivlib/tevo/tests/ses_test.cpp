// SES and SES-2 enclosures behind a TEVO controller: the pages and the
// SAF-TE view an SES enclosure derives from them, its control pages of
// slot lights and identification, the SES-2 enclosure of the scan with its
// identification, alarm and firmware download pages, and the order in which
// a drive's identification asks the enclosure managers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Channel.h"
#include "commands/WkrDeviceDef.h"
#include "model/SESEnclosureDevice.h"
#include "model/TevoAdapter.h"
#include "model/TevoDevices.h"
#include "model/TevoEnclosure.h"
#include "model/TevoLib.h"
#include "model/TevoSES2Enclosure.h"
#include "model/TevoSESEnclosure.h"
#include "tevo_fixture.h"

using nlohmann::json;
using Bytes = std::vector<uint8_t>;

namespace {

// Builds SES diagnostic pages from lists of element types, feeds them to a bare SESEnclosureDevice
// or through a simulated controller, and checks the parsed data and the control pages sent in
// return. The same list must make both the configuration and the status page, because a status
// page names no types and can be walked only with the counts of the configuration. The controller
// tests scan first, look up their objects in the tree, clear the request log, act and then compare
// the pages sent. The managers keep timers and slot hashes in static maps, which the fixture
// empties after each test.
struct SesType {
  uint8_t type;
  std::vector<Bytes> elements;  // 4 bytes each
  std::string text;
};

// Configuration page (generation code 7) with one header per type.
Bytes sesConfigPage(const std::vector<SesType>& types) {
  // Byte 7 is the low byte of the generation code, which control pages have to repeat, and byte 10
  // is the number of type headers.
  Bytes p = {1, 0, 0, 0, 0, 0, 0, 7, 0, 0, uint8_t(types.size()), 0};
  for (const auto& t : types) p.insert(p.end(), {t.type, uint8_t(t.elements.size()), 0, uint8_t(t.text.size())});
  // A second loop, because the texts follow after all the headers and not each behind its own. A
  // reader finds them by adding up the text lengths.
  for (const auto& t : types) p.insert(p.end(), t.text.begin(), t.text.end());
  // The length field leaves out its own first four bytes. Four types without text make 12 + 4 * 4
  // = 28 bytes, so it holds 24.
  p[2] = uint8_t((p.size() - 4) >> 8);
  p[3] = uint8_t(p.size() - 4);
  return p;
}

Bytes sesStatusPage(const std::vector<SesType>& types) {
  Bytes p = {2, 0, 0, 0, 0, 0, 0, 7};
  for (const auto& t : types) {
    // Each type starts with an overall element, even when the type has a single element. With the
    // 8-byte header, the first element of the first type is therefore at offset 12, and the
    // control pages use the same offsets.
    p.insert(p.end(), {0, 0, 0, 0});
    for (const auto& e : t.elements) p.insert(p.end(), e.begin(), e.end());
  }
  p[2] = uint8_t((p.size() - 4) >> 8);
  p[3] = uint8_t(p.size() - 4);
  return p;
}

// The count has one byte, so at most 255 codes fit.
Bytes sesSupported(const Bytes& codes) {
  Bytes p = {0, 0, 0, uint8_t(codes.size())};
  p.insert(p.end(), codes.begin(), codes.end());
  return p;
}

std::string sesHex(const Bytes& b) { return simtevo::to_hex(b.data(), b.size()); }

Buffer sesBuffer(const Bytes& b) { return Buffer(uint32_t(b.size()), b.data()); }

// Device slots 0, 1 and 5, two power supplies, an array device and an alarm.
std::vector<SesType> sesEnclosureTypes() {
  // The second byte of a device slot is the slot address, matched to the drives' SCSI ids 0 and 1.
  // As a page this is 8 + 4 * (7 elements + 4 overall) = 52 bytes, with the three slots at offsets
  // 12, 16 and 20.
  return {{1, {{1, 0, 0, 0}, {1, 1, 0, 0}, {5, 5, 0, 0}}, ""},
          {2, {{1, 0, 0, 0}, {2, 0, 0, 0x10}}, ""},
          {0x17, {{1, 9, 0, 0}}, ""},
          {6, {{1, 0, 0, 0x02}}, ""}};
}

// Four device slots, four array device slots, two alarms and the enclosure.
std::vector<SesType> ses2Types() {
  Bytes ok = {1, 0, 0, 0};
  // As a page the device slots lie at offsets 12 to 24, the array device slots at 32 to 44, the
  // alarms at 52 and 56 and the enclosure element at 64. The tests below check these positions, so
  // a change here moves them.
  return {{1, {ok, ok, ok, ok}, ""}, {0x17, {ok, ok, ok, ok}, ""}, {6, {ok, ok}, ""}, {0x0E, {ok}, ""}};
}

// The supported list names page 0x0E, without which the firmware download is refused before
// anything is sent.
json ses2Unit(const std::string& path, const std::string& model) {
  return {{"path", path},
          {"type", 13},
          {"vendor", "TVENCL"},
          {"model", model},
          {"ses",
           {{"pages",
             {{"0", sesHex(sesSupported({0, 1, 2, 7, 0x0E}))},
              {"1", sesHex(sesConfigPage(ses2Types()))},
              {"2", sesHex(sesStatusPage(ses2Types()))}}}}}};
}

// Fans 0, supplies 0, 3 slots holding SCSI ids 0, 1 and 5, no sensors.
const char kSesSfConfig[] =
    "0000030000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000";
// With no fans and supplies in front, the slot ids 0, 1 and 5 start at byte 0.
const char kSesSfStatus[] = "0001050000";

// A SAS controller: a ready drive (id 0), a hot spare with a predicted
// failure (id 1), a SAF-TE enclosure (0102), an SES-2 enclosure holding no
// element for the drives (0103) and an SES enclosure processor (0104).
json sesMixedScenario(bool encserv = true) {
  // All devices share port 0, so the three managers compete for the same drives. The flag switches
  // the enclosure services of 0104 off, while its pages stay in place.
  json devices = {{{"port", 0}, {"id", 0}, {"capacity", 204800}},
                  {{"port", 0}, {"id", 1}, {"capacity", 204800}, {"unit", 7}, {"unique_id", 4294967295u}, {"ext", 2}},
                  {{"port", 0}, {"id", 2}, {"type", 3}},
                  {{"port", 0}, {"id", 3}, {"type", 13}},
                  {{"port", 0}, {"id", 4}, {"type", 3}}};
  json disks = {
      {{"path", "0102"},
       {"type", 3},
       {"vendor", "ENCLVEND"},
       {"model", "SLOTS3"},
       {"serial", "12345678SAF-TE"},
       {"safte", {{"config", kSesSfConfig}, {"status", kSesSfStatus}, {"slots", "000000010000000100000000"}}}},
      ses2Unit("0103", "OTHERSAS ENCLOSURE"),
      {{"path", "0104"},
       {"type", 3},
       {"vendor", "SESVEND"},
       {"model", "SES ENCLOSURE 16"},
       {"ses",
        {{"encserv", encserv},
         {"pages",
          {{"0", sesHex(sesSupported({0, 1, 2}))},
           {"1", sesHex(sesConfigPage(sesEnclosureTypes()))},
           {"2", sesHex(sesStatusPage(sesEnclosureTypes()))}}}}}}};
  return {{"controllers",
           {{{"driver", "TVRA"},
             {"host", 5},
             {"disks", disks},
             {"firmware", {{"adapter", {{"interface", 5}}}, {"devices", devices}}}}}}};
}

// SATA drives behind SAS ports 0 and 3, and the SES-2 enclosure 0101.
json ses2SataScenario(const std::string& model) {
  // The drive on port 3 is to be found by its port number, since the elements carry no SAS address
  // that would lead to it. The drive on port 0 is the case that matches no element.
  json devices = {{{"port", 3}, {"id", 0}, {"capacity", 204800}},
                  {{"port", 0}, {"id", 1}, {"type", 13}},
                  {{"port", 0}, {"id", 2}, {"capacity", 204800}}};
  return {{"controllers",
           {{{"driver", "TVRA"},
             {"host", 5},
             {"disks", {ses2Unit("0101", model)}},
             {"firmware", {{"adapter", {{"interface", 8}}}, {"devices", devices}}}}}}};
}

// The text comes from new[] and is deleted here. The call also fills the tree, so it has to
// precede each lookup.
std::string sesScan(TevoLib& lib) {
  char* text = nullptr;
  lib.getSystemConfig(&text);
  std::string s = text ? text : "";
  delete[] text;
  return s;
}

// The caller names the class twice, as type and as text. Both must agree, because the text is what
// guards the cast.
template <typename T>
T* sesFind(TevoLib& lib, int channel, int id, const char* className) {
  Addr a(0, RIV_NOT_SET, RIV_NOT_SET, uint32_t(channel), uint32_t(id));
  RaidObject* o = lib.getSystem()->getObject(a);
  return o && o->isInstanceOf(className) ? static_cast<T*>(o) : nullptr;
}

// An offset too near the end gives an empty result, so a short page fails the comparison instead
// of being read past its end.
Bytes sesElement(const Bytes& page, size_t at) {
  return at + 4 <= page.size() ? Bytes(page.begin() + long(at), page.begin() + long(at) + 4) : Bytes();
}

}  // namespace

// The pages alone ------------------------------------------------------------

TEST(SesPages, SupportedPagesNeedPageCodeZeroAndMoreThanFourBytes) {
  struct Case {
    Bytes page;
    // The codes expected from the page. Where there are any they include 1, so the support of page
    // 1 follows from the list not being empty.
    Bytes codes;
  } cases[] = {{{0, 0, 0, 3}, {}},
               {{5, 0, 0, 3, 1, 2, 7}, {}},
               {{0, 0, 0, 3, 1, 2, 7}, {1, 2, 7}},
               {{0, 0, 0, 9, 1, 2}, {1, 2}}};  // a length beyond the page takes what is there
  for (const Case& c : cases) {
    SESEnclosureDevice e;
    e.setSupportedDiagnosticPages(sesBuffer(c.page));
    EXPECT_EQ(e.getSupportedPages(), c.codes);
    EXPECT_EQ(e.supportsDiagnosticPage(1), !c.codes.empty());
  }
}

TEST(SesPages, HeadersTextsAndTheSafteView) {
  // The types stand out of numeric order, with the enclosure element between supplies and slots.
  // The walk has to step over its 8 bytes, the overall and the one element, or the slot statuses
  // would be read from the wrong place.
  std::vector<SesType> types = {{3, {{1, 0, 0, 0}, {2, 0, 0, 0}, {5, 0, 0, 0}, {6, 0, 0, 0}}, ""},
                                {2, {{2, 0, 0, 0x10}, {7, 0, 0, 0}, {3, 0, 0, 0x10}, {9, 0, 0, 0}}, "POWER"},
                                {0x0E, {{1, 0, 0, 0}}, ""},
                                {1, {{1, 4, 0, 0}, {5, 9, 0, 0}}, ""},
                                {4, {{1, 0, 40, 0}, {1, 0, 35, 0x02}}, ""},
                                {5, {{1, 0, 0, 0}, {1, 0, 0, 0x01}}, ""},
                                {6, {{1, 0, 0, 0}}, ""}};
  SESEnclosureDevice e;
  // The configuration is set before the status, because the status elements are told apart by its
  // type headers.
  e.setConfigurationPage(sesBuffer(sesConfigPage(types)));
  e.setStatusPage(sesBuffer(sesStatusPage(types)));
  e.initSafteData();
  ASSERT_EQ(e.getTypeDescriptorHeaders().size(), 7u);
  // Only a type with a text length adds a text, so seven headers give one text and the two lists
  // do not share an index.
  EXPECT_EQ(e.getTypeDescriptorTexts(), (std::vector<std::string>{"POWER"}));
  EXPECT_TRUE(e.isSESDataValid());
  EXPECT_TRUE(e.isSAFTEDataValid());
  ASSERT_EQ(e.getChildren().size(), 2u);
  // initSafteData adds the configuration first and the status second, and the casts rely on that
  // order.
  auto* config = static_cast<SafteConfig*>(e.getChild(0));
  auto* status = static_cast<SafteStatus*>(e.getChild(1));
  EXPECT_EQ(config->getFanCount(), 4);
  EXPECT_EQ(config->getPowerSupplyCount(), 4);
  EXPECT_EQ(config->getDeviceSlotCount(), 2);  // the enclosure element advances the walk only
  EXPECT_EQ(config->getTempSensorCount(), 2);
  EXPECT_EQ(config->getDoorLockPresent(), 2);
  EXPECT_EQ(config->getAudibleAlarmPresent(), 1);
  EXPECT_TRUE(config->isCelsius());
  // The fan statuses 1, 2, 5 and 6 become 0, 1, 2 and 0x80. The supply status 9 in the next check
  // also ends as 0x80.
  EXPECT_EQ(Bytes(status->fanStatus, status->fanStatus + 4), (Bytes{0, 1, 2, 0x80}));
  EXPECT_EQ(Bytes(status->powerSupplyStatus, status->powerSupplyStatus + 4), (Bytes{0x11, 0x21, 0x01, 0x80}));
  // The ids are the second bytes of the two slot elements. The third place has no slot and stays
  // 0xFF.
  EXPECT_EQ(Bytes(status->slotDeviceID, status->slotDeviceID + 3), (Bytes{4, 9, 0xFF}));
  // The temperatures are the third bytes of the sensor elements, taken over unchanged.
  EXPECT_EQ(Bytes(status->temperature, status->temperature + 2), (Bytes{40, 35}));
  EXPECT_EQ(status->tempFlags1, 0x80);
  EXPECT_EQ(status->doorLock, 1);
  EXPECT_EQ(status->speaker, 0);
  EXPECT_EQ(status->slotCount, 2);
  // This object sits in no tree, so the children made by initSafteData have to be released by
  // hand.
  e.deleteAllChildren();
}

TEST(SesPages, ZeroFilledPagesGiveAnEmptyView) {
  SESEnclosureDevice e;
  // A type count of 0 leaves nothing to walk, and neither setter insists on the page code, so the
  // data still counts as valid.
  Bytes zeros(2048, 0);
  e.setConfigurationPage(sesBuffer(zeros));
  e.setStatusPage(sesBuffer(zeros));
  e.initSafteData();
  EXPECT_TRUE(e.getTypeDescriptorHeaders().empty());
  EXPECT_TRUE(e.isSESDataValid());
  ASSERT_EQ(e.getChildren().size(), 2u);
  auto* config = static_cast<SafteConfig*>(e.getChild(0));
  auto* status = static_cast<SafteStatus*>(e.getChild(1));
  EXPECT_EQ(config->getFanCount() + config->getPowerSupplyCount() + config->getDeviceSlotCount() +
                config->getTempSensorCount() + config->getDoorLockPresent() + config->getAudibleAlarmPresent(),
            0);
  // With no door element the lock answers 0x80 and not 0, which would read as a status.
  EXPECT_EQ(status->doorLock, 0x80);
  // A second view replaces the first.
  e.initSafteData();
  EXPECT_EQ(e.getChildren().size(), 2u);
  e.deleteAllChildren();
}

TEST(SesPages, ShortAndOverlongPagesReadNothingBeyondThem) {
  // 200 possible elements of a type, a status page of 12 bytes, texts past
  // the end of the configuration page.
  Bytes config = {1, 0, 0, 0, 0, 0, 0, 7, 0, 0, 3, 0, 1, 200, 0, 0, 2, 1, 0, 255, 4, 1, 0, 9};
  SESEnclosureDevice e;
  e.setConfigurationPage(sesBuffer(config));
  e.setStatusPage(sesBuffer({2, 0, 0, 8, 0, 0, 0, 7, 0, 0, 0, 0}));
  e.initSafteData();
  // Two of the three types claim a text, of 255 and 9 bytes, but the page ends with its headers
  // after 24 bytes. The entries are still made, and the first is empty.
  ASSERT_EQ(e.getTypeDescriptorTexts().size(), 2u);
  EXPECT_EQ(e.getTypeDescriptorTexts()[0], "");
  // The 12 bytes of the status page end with the first type's overall element, so none of the 200
  // claimed slots has a status.
  EXPECT_TRUE(e.getDeviceStatus().empty());
  e.deleteAllChildren();
  // A status page without a configuration walks nothing.
  SESEnclosureDevice bare;
  bare.setStatusPage(sesBuffer(sesStatusPage(sesEnclosureTypes())));
  EXPECT_TRUE(bare.getDeviceStatus().empty());
  // Valid means that a status page was set. It does not promise that there is a configuration to
  // read it with.
  EXPECT_TRUE(bare.isSESDataValid());
}

// Enclosures of a controller ---------------------------------------------------

class TevoSes : public TevoSim {
 protected:
  // Three managers with a timer map and a hash map each. An entry left over would make the next
  // test see a slot change or an identification that it never started.
  void TearDown() override {
    TevoSafteManager::identifyTimers.clear();
    TevoSafteManager::slotHash.clear();
    TevoSESManager::identifyTimers.clear();
    TevoSESManager::slotHash.clear();
    TevoSES2Manager::identifyTimers.clear();
    TevoSES2Manager::slotHash.clear();
    TevoAdapter::persistentLogicalDriveIDs.clear();
    TevoAdapter::lastRecoveryTime.clear();
    TevoSim::TearDown();
  }
  // Null when the tree holds no controller 0. After another scan the pointer has to be fetched
  // again, as the slot change test does.
  TevoAdapter* adapterOf(TevoLib& lib) {
    Addr a0(0);
    return static_cast<TevoAdapter*>(lib.getSystem()->getObject(a0));
  }
  // Builds the SES enclosure of the mixed scenario and places it under its channel.
  TevoSESEnclosureDevice* sesEnclosure(TevoLib& lib, bool place = true) {
    TevoAdapter* adapter = adapterOf(lib);
    WkrDeviceDef def;
    if (!adapter || !adapter->getDeviceDef(0, 4, 0, def)) return nullptr;
    Channel* channel = adapter->getChannel(0);
    // The path handed over holds just the first byte, 1. The id from the device entry completes
    // it, as the requests to 0104 show.
    TevoSESEnclosureDevice* e = TevoSESEnclosureDevice::build(&def, adapter, channel, tevoPath({1}));
    if (e && place) channel->addChild(e);
    return e;
  }
  // The SEND DIAGNOSTIC pages to path since the log was cleared.
  std::vector<Bytes> sent(const std::string& path) {
    std::vector<Bytes> out;
    for (const auto& r : requests())
      if (r.path == path && !r.cdb.empty() && r.cdb[0] == 0x1D) out.push_back(r.data_out);
    return out;
  }
  // Counts over all paths, so a result of 0 means that no device was sent this opcode.
  size_t countOf(uint8_t opcode) {
    size_t n = 0;
    for (const auto& r : requests())
      if (!r.cdb.empty() && r.cdb[0] == opcode) ++n;
    return n;
  }
};

TEST_F(TevoSes, AnSesEnclosureOfferingEnclosureServicesKeepsItsPagesAndSafteView) {
  start(sesMixedScenario());
  TevoLib lib;
  sesScan(lib);
  TevoSESEnclosureDevice* e = sesEnclosure(lib, false);
  ASSERT_TRUE(e);
  // Trees release their nodes through deleteAllChildren; this one is in none.
  auto release = [](TevoSESEnclosureDevice* d) {
    d->deleteAllChildren();
    delete d;
  };
  // The custom deleter releases the children before the object, also when an ASSERT leaves the
  // test early.
  std::unique_ptr<TevoSESEnclosureDevice, decltype(release)> owned(e, release);
  EXPECT_EQ(e->getDeviceID(), 4);
  // The drive reports 16 characters, "SES ENCLOSURE 16", and the last two are dropped.
  EXPECT_STREQ(e->getModel(), "SES ENCLOSURE ");  // 14 characters
  EXPECT_STREQ(e->getSerialNumber(), "none");
  EXPECT_EQ(int(e->getState()), 3);
  EXPECT_TRUE(e->isInstanceOf("TevoSESEnclosureDevice"));
  EXPECT_TRUE(e->isSAFTEDataValid());
  // One entry for each of the three device slots in the page.
  EXPECT_EQ(e->getDeviceStatus().size(), 3u);
  ASSERT_EQ(e->getChildren().size(), 2u);
  EXPECT_STREQ(e->serializedName(), "Enclosure");
}

TEST_F(TevoSes, AnSesDeviceWithoutEnclosureServicesGivesNoObject) {
  start(sesMixedScenario(false));
  TevoLib lib;
  sesScan(lib);
  family().clear_requests();
  EXPECT_EQ(sesEnclosure(lib), nullptr);
  // 0x1C is RECEIVE DIAGNOSTIC RESULTS. The inquiry already shows that the device offers no
  // enclosure services, so the build stops before it asks for a page.
  EXPECT_EQ(countOf(0x1C), 0u);  // no page read
  // An inquiry that fails gives none either.
  simtevo::TevoFault inquiry;
  inquiry.path = "0104";
  inquiry.opcode = 0x12;
  inquiry.status = 2;
  family().add_fault(inquiry);
  EXPECT_EQ(sesEnclosure(lib), nullptr);
}

TEST_F(TevoSes, SesLightsIdentificationAndSlotChanges) {
  start(sesMixedScenario());
  TevoLib lib;
  sesScan(lib);
  TevoAdapter* adapter = adapterOf(lib);
  ASSERT_TRUE(adapter);
  // Before the SES enclosure is in the tree the manager finds none.
  TevoHardDrive* ready = sesFind<TevoHardDrive>(lib, 0, 0, "TevoHardDrive");
  ASSERT_TRUE(ready);
  // With no enclosure to ask the answer is -2, which lets the library go on to the next kind of
  // enclosure. A failing enclosure gives -9, as at the end of this test.
  EXPECT_EQ(TevoSESManager::identify(ready, true).getReturn(), -2);
  EXPECT_FALSE(TevoSESManager::detectSlotEvents(adapter));

  TevoSESEnclosureDevice* e = sesEnclosure(lib);
  ASSERT_TRUE(e);
  TevoHardDrive* spare = sesFind<TevoHardDrive>(lib, 0, 1, "TevoHardDrive");
  ASSERT_TRUE(spare);
  // The spare's expected bytes below depend on this flag, which comes from the "ext" value of the
  // scenario.
  ASSERT_TRUE(spare->getPfaError());

  family().clear_requests();
  EXPECT_EQ(TevoSESManager::updateSafteLights(adapter, nullptr).getReturn(), 0);
  auto pages = sent("0104");
  // A lights pass sends two pages: first the array page with code 6, then the enclosure control
  // page with code 2.
  ASSERT_EQ(pages.size(), 2u);
  const Bytes& array = pages[0];
  const Bytes& enclosure = pages[1];
  // An 8-byte header, then 7 elements and 4 overall elements of 4 bytes each.
  ASSERT_EQ(array.size(), 8u + 4 * 11);
  EXPECT_EQ(array[0], 6);
  EXPECT_EQ(enclosure[0], 2);
  // Repeats the code of the configuration page. An enclosure may reject a control page whose code
  // does not match its current configuration.
  EXPECT_EQ(Bytes(array.begin() + 4, array.begin() + 8), (Bytes{0, 0, 0, 7}));  // generation code
  EXPECT_EQ(sesElement(array, 12), (Bytes{0x80, 0x80, 0, 0}));                  // ready: RQST OK
  // 0x80 selects the element and 0x40 adds the predicted failure, which makes 0xC0. The 0x20 in
  // the second byte asks for the hot spare light.
  EXPECT_EQ(sesElement(array, 16), (Bytes{0xC0, 0x20, 0, 0}));                  // spare with a predicted failure
  EXPECT_EQ(sesElement(array, 20), (Bytes{0x80, 0, 0, 0}));                     // slot 5: SELECT alone
  // Slot 5 has no drive, so it is selected without a request, which clears its lights. The ready
  // drive's element stays unselected on this page, and an enclosure ignores elements that are not
  // selected.
  EXPECT_EQ(sesElement(enclosure, 20), (Bytes{0x80, 0, 0, 0}));
  EXPECT_EQ(sesElement(enclosure, 12), (Bytes{0, 0, 0, 0}));

  ready->updateState(EnumPhysicalDeviceState(2));
  family().clear_requests();
  TevoSESManager::updateSafteLights(adapter, ready);
  pages = sent("0104");
  ASSERT_EQ(pages.size(), 2u);
  // The fault light belongs to page 2, so on the array page the failed drive's element is not even
  // selected.
  EXPECT_EQ(sesElement(pages[1], 12), (Bytes{0x80, 0, 0, 0x20}));  // failed: RQST FAULT
  EXPECT_EQ(sesElement(pages[0], 12), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(sesElement(pages[0], 16), (Bytes{0, 0, 0, 0}));  // only the given drive
  // Ready again, because the end of the identification is checked against the ready lights.
  ready->updateState(EnumPhysicalDeviceState(0));

  // Identification through the library, ended by the lights pass after 900 s.
  family().clear_requests();
  EXPECT_EQ(lib.identifyDevice(Addr(0, RIV_NOT_SET, RIV_NOT_SET, 0, 0), EnumIdentifyOption(0)).getReturn(), 0);
  pages = sent("0104");
  ASSERT_EQ(pages.size(), 1u);
  // 0x02 in the third byte asks for identification. The other elements are left unselected, so
  // their lights stay as they are.
  EXPECT_EQ(sesElement(pages[0], 12), (Bytes{0x80, 0, 0x02, 0}));
  EXPECT_EQ(sesElement(pages[0], 16), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(countOf(0x3B), 0u);  // SAF-TE is not asked

  sys->clock().advance_ms(900 * 1000);
  family().clear_requests();
  TevoSESManager::updateSafteLights(adapter, nullptr);
  pages = sent("0104");
  ASSERT_EQ(pages.size(), 2u);
  // At exactly 900 seconds the timer still runs, and the pass leaves the slot unselected.
  // Selecting it without the identify bit would stop the blinking.
  EXPECT_EQ(sesElement(pages[0], 12), (Bytes{0, 0, 0, 0}));  // still identifying
  sys->clock().advance_ms(1000);
  family().clear_requests();
  TevoSESManager::updateSafteLights(adapter, nullptr);
  pages = sent("0104");
  // The page that ends identification comes first, followed by the usual pair, so the array page
  // is the last but one.
  ASSERT_GE(pages.size(), 3u);
  EXPECT_EQ(sesElement(pages[0], 12), (Bytes{0x80, 0, 0, 0}));  // identification off
  EXPECT_EQ(sesElement(pages[pages.size() - 2], 12), (Bytes{0x80, 0x80, 0, 0}));
  EXPECT_TRUE(TevoSESManager::identifyTimers.empty());

  // Slot changes show between two scans' lists.
  EXPECT_FALSE(TevoSESManager::detectSlotEvents(adapter));
  EXPECT_FALSE(TevoSESManager::detectSlotEvents(adapter));
  // Byte 16 is 8 for the header, 4 for the overall element and 4 for slot 0, so it is the status
  // byte of slot 1.
  family().with([](std::vector<simtevo::TevoController>& cs) {
    for (auto& u : cs[0].units)
      if (u.path == "0104") u.ses_pages[2][16] = 5;  // slot 1 not installed
  });
  // The SES manager compares the statuses kept in the tree and asks no device. The changed page
  // therefore counts only after a new scan and a newly built enclosure, and the adapter has to be
  // looked up again.
  sesScan(lib);
  adapter = adapterOf(lib);
  ASSERT_TRUE(sesEnclosure(lib));
  family().clear_requests();
  EXPECT_TRUE(TevoSESManager::detectSlotEvents(adapter));
  EXPECT_FALSE(TevoSESManager::detectSlotEvents(adapter));
  EXPECT_TRUE(requests().empty());

  // A refused control page: the identification reaches no enclosure.
  simtevo::TevoFault refuse;
  refuse.path = "0104";
  refuse.opcode = 0x1D;
  refuse.status = 2;
  refuse.persistent = true;
  family().add_fault(refuse);
  // Looked up anew, since the earlier pointer belongs to the tree before the second scan.
  TevoHardDrive* drive = sesFind<TevoHardDrive>(lib, 0, 0, "TevoHardDrive");
  ASSERT_TRUE(drive);
  EXPECT_EQ(TevoSESManager::identify(drive, true).getReturn(), -9);
  // A refused page must leave no timer, or the lights passes would skip a slot that was never
  // identifying.
  EXPECT_TRUE(TevoSESManager::identifyTimers.empty());
}

TEST_F(TevoSes, DriveIdentificationAsksSes2ThenSesThenSafte) {
  start(sesMixedScenario());
  TevoLib lib;
  std::string xml = sesScan(lib);
  // The enclosure with id 3 is in the tree, so the -2 of the SES-2 manager below means that it
  // holds no matching element, not that it is missing.
  EXPECT_NE(xml.find("<SESEnclosureDevice deviceID =\"3\""), std::string::npos) << xml;
  TevoHardDrive* ready = sesFind<TevoHardDrive>(lib, 0, 0, "TevoHardDrive");
  ASSERT_TRUE(ready);
  EXPECT_EQ(TevoSES2Manager::identify(ready, true).getReturn(), -2);  // no element holds the drive
  EXPECT_EQ(TevoSESManager::identify(ready, true).getReturn(), -2);   // no SES enclosure in the tree

  family().clear_requests();
  EXPECT_EQ(lib.identifyDevice(Addr(0, RIV_NOT_SET, RIV_NOT_SET, 0, 0), EnumIdentifyOption(0)).getReturn(), 0);
  // Both managers that use SEND DIAGNOSTIC step aside without sending a page, and then SAF-TE is
  // asked.
  EXPECT_EQ(countOf(0x1D), 0u);
  std::vector<Bytes> writes;
  for (const auto& r : requests())
    if (r.path == "0102" && r.cdb[0] == 0x3B) writes.push_back(r.data_out);
  // First the write that clears the lights, then the slot operation for slot 0 with the identify
  // flag 0x04.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(Bytes(writes[1].begin(), writes[1].begin() + 3), (Bytes{0x12, 0x00, 0x04}));

  // The SAF-TE light of a hot spare with a predicted failure.
  TevoAdapter* adapter = adapterOf(lib);
  TevoHardDrive* spare = sesFind<TevoHardDrive>(lib, 0, 1, "TevoHardDrive");
  ASSERT_TRUE(adapter && spare);
  family().clear_requests();
  TevoSafteManager::updateSafteLights(adapter, spare);
  writes.clear();
  for (const auto& r : requests())
    if (r.path == "0102" && r.cdb[0] == 0x3B) writes.push_back(r.data_out);
  ASSERT_EQ(writes.size(), 1u);
  ASSERT_EQ(writes[0].size(), 10u);
  // Slot 1 is bytes 4 to 6. The predicted failure puts 0x40 in the first byte, and the hot spare
  // mark in the second stays.
  EXPECT_EQ(Bytes(writes[0].begin() + 4, writes[0].begin() + 7), (Bytes{0x40, 0x01, 0x00}));
  EXPECT_EQ(Bytes(writes[0].begin() + 1, writes[0].begin() + 4), (Bytes{0, 0, 0}));
}

TEST_F(TevoSes, Ses2EnclosureOfTheScanIdentifiesBySataPortAndSetsItsAlarm) {
  start(ses2SataScenario("472SAS-ENCLOSURE"));
  TevoLib lib;
  std::string xml = sesScan(lib);
  auto* e = sesFind<TevoSES2EnclosureDevice>(lib, 0, 1, "TevoSES2EnclosureDevice");
  ASSERT_TRUE(e) << xml;
  // The scenario's model has 16 characters, so the last one is cut off.
  EXPECT_STREQ(e->getModel(), "472SAS-ENCLOSUR");  // 15 characters
  EXPECT_EQ(int(e->getDeviceType()), 13);
  EXPECT_TRUE(e->isSESDataValid());
  TevoHardDrive* drive = sesFind<TevoHardDrive>(lib, 3, 0, "TevoHardDrive");
  ASSERT_TRUE(drive) << xml;
  // The enclosure is searched with this number. It counts from 0, so port 3 is the fourth slot.
  ASSERT_EQ(drive->getSataPortNumber(), 3);

  family().clear_requests();
  EXPECT_EQ(lib.identifyDevice(Addr(0, RIV_NOT_SET, RIV_NOT_SET, 3, 0), EnumIdentifyOption(0)).getReturn(), 0);
  auto pages = sent("0101");
  ASSERT_EQ(pages.size(), 1u);
  const Bytes& on = pages[0];
  // 11 elements and 4 overall elements of 4 bytes after the 8-byte header.
  ASSERT_EQ(on.size(), 8u + 4 * 15);
  EXPECT_EQ(on[0], 2);
  // These are the other three device slots and the other three array device slots, none of which
  // may be selected.
  for (size_t at : {12u, 16u, 20u, 32u, 36u, 40u}) EXPECT_EQ(sesElement(on, at), (Bytes{0, 0, 0, 0})) << at;
  // 12 + 4 * 3 = 24. The array device slots start at 32, so their fourth is at 44. Both types are
  // set because the enclosure describes the same drive bay in each of them.
  EXPECT_EQ(sesElement(on, 24), (Bytes{0x80, 0, 0x02, 0}));  // fourth device slot
  EXPECT_EQ(sesElement(on, 44), (Bytes{0x80, 0, 0x02, 0}));  // fourth array device slot
  EXPECT_EQ(TevoSES2Manager::identifyTimers.size(), 1u);
  family().clear_requests();
  // Option 1 ends the identification: the same elements are selected, now without the identify
  // bit, and the timer goes.
  EXPECT_EQ(lib.identifyDevice(Addr(0, RIV_NOT_SET, RIV_NOT_SET, 3, 0), EnumIdentifyOption(1)).getReturn(), 0);
  pages = sent("0101");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(sesElement(pages[0], 24), (Bytes{0x80, 0, 0, 0}));
  EXPECT_TRUE(TevoSES2Manager::identifyTimers.empty());

  // The enclosure's own identification.
  Addr at(0, RIV_NOT_SET, RIV_NOT_SET, 0, 1);
  family().clear_requests();
  EXPECT_EQ(lib.identifyDevice(at, EnumIdentifyOption(0)).getReturn(), 0);
  pages = sent("0101");
  ASSERT_EQ(pages.size(), 1u);
  // The enclosure element is the last one, at 8 + 4 * 14 = 64. Its identify bit is 0x80 in the
  // second byte, unlike the 0x02 in the third byte of a slot.
  EXPECT_EQ(sesElement(pages[0], 64), (Bytes{0x80, 0x80, 0, 0}));

  // Alarm states and the element each one sends. 0x80 alone selects the alarm without a request,
  // which is also what the unmapped states 5 and 9 come to. State 2 adds the disable bit 0x20,
  // state 3 the mute bit 0x40 and state 4 the tone bit 0x02.
  struct Alarm {
    int state;
    Bytes element;
  } alarms[] = {{1, {0x80, 0, 0, 0}},    {2, {0xA0, 0, 0, 0}}, {3, {0x80, 0, 0, 0x40}},
                {4, {0x80, 0, 0, 0x02}}, {5, {0x80, 0, 0, 0}}, {9, {0x80, 0, 0, 0}}};
  for (const Alarm& a : alarms) {
    family().clear_requests();
    EXPECT_EQ(lib.setAlarmState(at, EnumAlarmState(a.state)).getReturn(), 0) << a.state;
    pages = sent("0101");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(sesElement(pages[0], 52), a.element) << a.state;  // both alarms
    EXPECT_EQ(sesElement(pages[0], 56), a.element) << a.state;
    // The enclosure element stays unselected, so setting the alarm does not touch the enclosure's
    // own identification.
    EXPECT_EQ(sesElement(pages[0], 64), (Bytes{0, 0, 0, 0}));
  }
  // Only SES-2 enclosures have an alarm; a refused page is -9.
  EXPECT_EQ(lib.setAlarmState(Addr(0, RIV_NOT_SET, RIV_NOT_SET, 3, 0), EnumAlarmState(1)).getReturn(), -2);
  simtevo::TevoFault refuse;
  refuse.path = "0101";
  refuse.opcode = 0x1D;
  refuse.status = 2;
  family().add_fault(refuse);
  EXPECT_EQ(lib.setAlarmState(at, EnumAlarmState(3)).getReturn(), -9);

  // A drive on a channel that is not SATA behind SAS, whose SAS addresses no
  // element holds: nothing is sent.
  TevoHardDrive* other = sesFind<TevoHardDrive>(lib, 0, 2, "TevoHardDrive");
  ASSERT_TRUE(other);
  family().clear_requests();
  EXPECT_EQ(TevoSES2Manager::updateSafteLights(adapterOf(lib), nullptr).getReturn(), 0);
  EXPECT_FALSE(TevoSES2Manager::detectSlotEvents(adapterOf(lib)));
  EXPECT_TRUE(requests().empty());
}

TEST_F(TevoSes, Ses2DownloadPages) {
  start(ses2SataScenario("472SAS-ENCLOSURE"));
  TevoLib lib;
  sesScan(lib);
  auto* e = sesFind<TevoSES2EnclosureDevice>(lib, 0, 1, "TevoSES2EnclosureDevice");
  ASSERT_TRUE(e);

  // A piece of 1001 bytes: a page of 1028 bytes, three of them padding.
  family().clear_requests();
  // The 24 header bytes and 1001 data bytes make 1025, which is rounded up to the next multiple of
  // four, 1028.
  Bytes piece(1001, 0xA5);
  Buffer data = sesBuffer(piece);
  EXPECT_EQ(e->sendDownloadMicrocodeControlPage(0, 7, 2, 512, 4096, data).getReturn(), 0);
  auto pages = sent("0101");
  ASSERT_EQ(pages.size(), 1u);
  const Bytes& p = pages[0];
  ASSERT_EQ(p.size(), 1028u);
  // The page length is 1028 - 4 = 0x0400. After the generation code follow mode 7 and buffer id 2,
  // then the offset 512 = 0x0200, the image size 4096 = 0x1000 and the data length 0x03E9 = 1001,
  // which does not count the padding.
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 24),
            (Bytes{0x0E, 0, 0x04, 0x00, 0, 0, 0, 7, 7, 0, 0, 2, 0, 0, 2, 0, 0, 0, 0x10, 0, 0, 0, 0x03, 0xE9}));
  // Index 1024 is the last data byte, directly before the padding.
  EXPECT_EQ(p[24 + 1000], 0xA5);
  EXPECT_EQ(Bytes(p.end() - 3, p.end()), (Bytes{0, 0, 0}));

  // A piece the 2048-byte request cannot carry is refused unsent.
  family().clear_requests();
  Buffer big = sesBuffer(Bytes(3000, 1));
  EXPECT_EQ(e->sendDownloadMicrocodeControlPage(0, 7, 2, 0, 3000, big).getReturn(), -2);
  // 24 + 2024 is exactly 2048, the largest piece that still goes out.
  Buffer limit = sesBuffer(Bytes(2024, 1));
  EXPECT_EQ(e->sendDownloadMicrocodeControlPage(0, 7, 2, 0, 2024, limit).getReturn(), 0);
  // One page for two calls: the refused piece never reached the enclosure.
  EXPECT_EQ(sent("0101").size(), 1u);

  // The whole image through the pages: 512 bytes and a runt of 488.
  std::string file = ::testing::TempDir() + "ses2_" + std::to_string(getpid()) + ".bin";
  Bytes image(1000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7);
  // The unnamed stream closes the file at the end of this statement, so the image is complete on
  // disk before the library opens it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), long(image.size()));
  // The pages sent above already went to this enclosure, so its download status is put back to 0
  // before the whole image is sent.
  family().with([](std::vector<simtevo::TevoController>& cs) {
    for (auto& u : cs[0].units)
      if (u.path == "0101") u.ses_download_status = 0;
  });
  family().clear_requests();
  // The address decides what is upgraded: here it names the enclosure on channel 0 with id 1, not
  // the controller.
  Ret r = lib.upgradeControllerFirmware(Addr(0, RIV_NOT_SET, RIV_NOT_SET, 0, 1), file.c_str(), false);
  EXPECT_EQ(r.getReturn(), 0);
  pages = sent("0101");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].size(), 24u + 512);
  // 1000 - 512 leaves 488 bytes, a multiple of four, so the last page carries no padding.
  EXPECT_EQ(pages[1].size(), 24u + 488);
  Bytes stored = family().with([](std::vector<simtevo::TevoController>& cs) {
    for (auto& u : cs[0].units)
      if (u.path == "0101") return u.ses_image;
    return Bytes();
  });
  // Equal bytes show that the pieces were stored at the right offsets and that no padding got into
  // the image.
  EXPECT_EQ(stored, image);

  // A status that does not end in success fails the download with it.
  family().with([](std::vector<simtevo::TevoController>& cs) {
    // The status is reset again after the first download, and this time the enclosure is told to
    // finish with 0x81.
    for (auto& u : cs[0].units)
      if (u.path == "0101") {
        u.ses_download_status = 0;
        u.ses_done = 0x81;
      }
  });
  r = lib.upgradeControllerFirmware(Addr(0, RIV_NOT_SET, RIV_NOT_SET, 0, 1), file.c_str(), false);
  EXPECT_EQ(r.getReturn(), -10);
  // The enclosure's own status travels in the unsigned return, so a caller can tell the reason
  // behind the general -10.
  EXPECT_EQ(r.getUnsignedReturn(), 0x81u);
  std::remove(file.c_str());

  // Without page 0x0E in the supported list: -1 and no request.
  e->setSupportedDiagnosticPages(sesBuffer(sesSupported({0, 1, 2})));
  family().clear_requests();
  Buffer status;
  EXPECT_EQ(e->getDownloadMicrocodeStatusPage(status).getReturn(), -1);
  EXPECT_EQ(e->sendDownloadMicrocodeControlPage(0, 7, 2, 0, 1000, data).getReturn(), -1);
  EXPECT_TRUE(requests().empty());
  // Without SES data: -2.
  TevoSES2EnclosureDevice bare;
  // This enclosure has no supported list either, yet the answer is -2 and not -1: missing SES data
  // is checked before the list.
  EXPECT_EQ(bare.getDownloadMicrocodeStatusPage(status).getReturn(), -2);
  EXPECT_EQ(bare.sendDownloadMicrocodeControlPage(0, 7, 2, 0, 1000, data).getReturn(), -2);
}
