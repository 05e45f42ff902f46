/*
 * Checks the adapter node and its feature sets: which addresses the node answers to, how texts and
 * limits are bounded, what a copy keeps, and which XML attributes are written and read. An adapter
 * passes getFeature and setFeature on through its features pointer, so a set is filled first and
 * then attached. Written text goes through an XMLWriter into a buffer that the test frees. The
 * values an FSA feature set starts with depend on how it is constructed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Adapter.h"
#include "FsaAdapterFeatures.h"
#include "Writer.h"

namespace {

TEST(AdapterNode, AddressLimitsAndTexts) {
  const std::string longText(40, 'v');
  // The second argument is the id an address must carry, and the last seven are limits 1 to 7 in
  // order. The null driver text reads back as an empty string.
  Adapter a(2, 3, EnumControllerStatus(1), "bios", longText.c_str(), nullptr, 4, true, 1, 2, 3, 4, 5, 6, 7);
  Addr self(3);
  // A chunk id does not keep the address from matching, while a set channel id, even 0, does.
  self.setChunkID(9);
  EXPECT_TRUE(a == self);
  EXPECT_FALSE(a == Addr(3, RIV_NOT_SET, RIV_NOT_SET, 0, RIV_NOT_SET));
  EXPECT_FALSE(a == Addr(4));
  EXPECT_EQ(std::strlen(a.getFirmwareVersion()), 31u);  // cut, terminated
  EXPECT_STREQ(a.getDeviceDriverVersion(), "");
  for (int n = 1; n <= 7; ++n) EXPECT_EQ(a.getLimit(Limit(n)), n);
  EXPECT_EQ(a.getLimit(Limit(0)), 0);
  EXPECT_EQ(a.getLimit(Limit(8)), 0);
  Adapter before(a);
  // Limit 12 lies outside 1 to 7 and must be ignored.
  a.setLimit(Limit(12), 5);
  a.setLimit(Limit(3), 30);
  EXPECT_EQ(a.getLimit(Limit(3)), 30);
  EXPECT_TRUE(a == before);                    // limits are not compared
  EXPECT_EQ(before.getLimit(Limit(1)), 0);     // nor copied
  EXPECT_EQ(a.getFeature(FeatureEnum(0)), 0);  // no feature set
  StorEventCollection events;
  EXPECT_EQ(a.getEvents(events).getReturn(), -1);
  EXPECT_TRUE(a.isInstanceOf("Adapter"));
  EXPECT_TRUE(a.isInstanceOf("RaidObject"));
  EXPECT_FALSE(a.isInstanceOf("adapter"));
}

TEST(AdapterNode, WritesItsSixteenAttributes) {
  Adapter a(1, 0, EnumControllerStatus(2), "b&", "f", "d", 5, false, 1, 2, 3, 4, 5, 6, 7);
  // The writer gets the address of this pointer and puts a longer buffer in its place, so the
  // buffer comes from new[] and is read only after the block has ended the writer.
  char* text = new char[1];
  {
    XMLWriter w(&text);
    w.writeObject(a);
  }
  EXPECT_STREQ(text,
               "<Controller controllerID =\"0\" controllerType =\"1\" controllerStatus =\"2\" biosVersion =\"b&amp;\" "
               "firmwareVersion =\"f\" driverVersion =\"d\" firmwareBootVersion =\"\" physicalSlot =\"5\" unattended "
               "=\"false\" maxLogicalDrives =\"1\" maxArrays =\"2\" maxSpannedArrays =\"3\" maxChannels =\"4\" maxID "
               "=\"5\" maxDevicesPerArray =\"6\" maxControllers =\"7\"/>");
  delete[] text;
}

TEST(FeatureSet, GenericValues) {
  AdapterFeatures f;
  f.setFeature(FeatureEnum(54), 1);
  EXPECT_EQ(f.getFeature(FeatureEnum(54)), 1);
  EXPECT_EQ(f.getFeature(FeatureEnum(52)), 0);
  // Numbers outside the set's range are ignored on writing and read as 0.
  f.setFeature(FeatureEnum(199), 1);
  f.setFeature(FeatureEnum(-1), 1);
  EXPECT_EQ(f.getFeature(FeatureEnum(199)), 0);
  EXPECT_EQ(f.getFeature(FeatureEnum(-1)), 0);
  AdapterFeatures copy(f);
  EXPECT_EQ(copy.getFeature(FeatureEnum(54)), 1);
  Adapter a;
  // f is declared before a and so outlives the adapter that points to it. Writing feature 2
  // through the adapter changes f itself.
  a.features = &f;
  EXPECT_EQ(a.getFeature(FeatureEnum(54)), 1);
  a.setFeature(FeatureEnum(2), 3);
  EXPECT_EQ(f.getFeature(FeatureEnum(2)), 3);
}

TEST(FeatureSet, FsaDefaultsReadingAndWriting) {
  XmlAttributeList_C none;
  FsaAdapterFeatures built;
  // The same empty list gives two results: InitFromXml on a default-built set leaves 21, 28 and
  // the three morphs named below at 1, while the list constructor leaves all features at 0.
  built.InitFromXml(none);
  for (int n = 0; n < AdapterFeatures::kCount; ++n) {
    // The name is null for a number without an attribute, such as 2, so it is tested before
    // strcmp.
    const char* name = FsaAdapterFeatures::attributeName(n);
    bool one = n == 21 || n == 28 ||
               (name && (std::strcmp(name, "featMorphRaid5ToRaid5EE") == 0 ||
                         std::strcmp(name, "featMorphRaid5EEToRaid5EE") == 0 ||
                         std::strcmp(name, "featMorphRaid6ToRaid5EE") == 0));
    EXPECT_EQ(built.getFeature(FeatureEnum(n)), one ? 1 : 0) << n;
  }
  FsaAdapterFeatures fromList(none);
  for (int n = 0; n < AdapterFeatures::kCount; ++n) EXPECT_EQ(fromList.getFeature(FeatureEnum(n)), 0) << n;

  FsaAdapterFeatures defaults;
  EXPECT_EQ(defaults.getFeature(FeatureEnum(0)), 1);
  EXPECT_EQ(defaults.getFeature(FeatureEnum(193)), 1);
  EXPECT_EQ(defaults.getFeature(FeatureEnum(194)), 1);
  EXPECT_EQ(defaults.getFeature(FeatureEnum(45)), 0);
  EXPECT_EQ(defaults.getFeature(FeatureEnum(195)), 0);
  EXPECT_EQ(defaults.getFeature(FeatureEnum(2)), 0);
  EXPECT_STREQ(FsaAdapterFeatures::attributeName(59), "featMorphRaid0ToRaid1");
  EXPECT_STREQ(FsaAdapterFeatures::attributeName(61), "featMorphRaid0ToRaid5EE");
  EXPECT_STREQ(FsaAdapterFeatures::attributeName(193), "featMorphSimpleVolumeToSimpleVolume");
  EXPECT_STREQ(FsaAdapterFeatures::attributeName(57), "featExpandRaidVolume");
  EXPECT_EQ(FsaAdapterFeatures::attributeName(2), nullptr);

  XmlAttributeList_C list;
  list.Append("featCopyBack", "1");
  list.Append("featRaid6", "2");
  list.Append("featMorphRaid1ToRaid5", "1");
  FsaAdapterFeatures read(list);
  EXPECT_EQ(read.getFeature(FeatureEnum(40)), 0);  // read from "featCopyback" only
  EXPECT_EQ(read.getFeature(FeatureEnum(8)), 2);
  EXPECT_EQ(read.getFeature(FeatureEnum(36)), 1);
  list.Append("featCopyback", "1");
  read.InitFromXml(list);
  EXPECT_EQ(read.getFeature(FeatureEnum(40)), 1);

  char* text = new char[1];
  {
    XMLWriter w(&text);
    read.writeTo(&w);
  }
  std::string out(text);
  delete[] text;
  // A search backwards from position 0 can match only at the start, so this fixes the first two
  // attributes and the leading space.
  EXPECT_EQ(out.rfind(" featBuildClear =\"0\" featBuildNormal =\"0\"", 0), 0u);
  // Feature 40 is written under another spelling than the one it is read from.
  EXPECT_NE(out.find(" featCopyBack =\"1\""), std::string::npos);
  EXPECT_EQ(out.find("featCopyback"), std::string::npos);
  EXPECT_NE(out.find(" featRaid6 =\"2\""), std::string::npos);
  EXPECT_EQ(out.find("feat64BitLBA"), std::string::npos);
  EXPECT_NE(out.find(" featFlashBios =\"0\""), std::string::npos);

  // A copy does not take everything over: 194 is 1 in the defaults but 0 in the copy, while
  // feature 0 keeps its 1.
  FsaAdapterFeatures copy(defaults);
  EXPECT_EQ(copy.getFeature(FeatureEnum(194)), 0);
  EXPECT_EQ(copy.getFeature(FeatureEnum(0)), 1);
  EXPECT_TRUE(copy.isInstanceOf("FsaAdapterFeatures"));
  EXPECT_FALSE(copy.isInstanceOf("AdapterFeatures"));  // the chain skips its base by design
}

}  // namespace
