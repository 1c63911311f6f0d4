// Part types, version display and the names of package files.
#include "product/part_names.h"

#include <gtest/gtest.h>

namespace {

struct VersionCase {
  int type;
  std::int32_t version;
  const char* text;
};

// Rows sit on both sides of each threshold: program 1110 gives 4.8, 1109 gives 4.7. For PART_VPS
// the low byte is split off and printed without padding, so 0x0811170A becomes 081117 and a.
TEST(FormatPartVersion, ThresholdsAndForms) {
  const VersionCase cases[] = {
      {PART_PROGRAM, 1290, "4.8.1290"},   {PART_PROGRAM, 1110, "4.8.1110"},
      {PART_PROGRAM, 1109, "4.7.1109"},   {PART_PROGRAM, 797, "4.7.797"},
      {PART_PROGRAM, 796, "4.6.796"},     {PART_PROGRAM, 584, "4.6.584"},
      {PART_SETUP, 583, "4.5.583"},       {PART_SETUP, 502, "4.5.502"},
      {PART_SETUP, 501, "4.1.501"},       {PART_SETUP, 246, "4.1.246"},
      {PART_PROGRAM, 245, "4.0.245"},     {PART_PROGRAM, 0, "4.0.0"},
      {PART_VPS, 0x0811170A, "081117-a"}, {PART_VPS, 0x08111701, "081117-1"},
      {PART_VPS, 0x00000101, "000001-1"}, {PART_NEWS, 7, "4.8.7"},
      {PART_NEWS, 245, "4.8.245"},        {PART_NPD, 3, "4.8.3"},
      {PART_PROGRAM, -1, "<unknown>"},    {PART_VPS, -1, "<unknown>"},
  };
  for (const VersionCase& c : cases)
    EXPECT_EQ(FormatPartVersion(c.type, c.version, "<unknown>"), c.text)
        << PartTypeName(c.type) << " " << c.version;
  EXPECT_EQ(FormatPartVersion(PART_NEWS, -1, "<neznámá>"), "<neznámá>");
}

TEST(PartTypes, NamesBothWays) {
  for (int type = 0; type < kPartTypeCount; ++type)
    EXPECT_EQ(PartTypeFromName(PartTypeName(type)), type);
  EXPECT_EQ(PartTypeFromName("PROGRAM"), PART_PROGRAM);
  EXPECT_EQ(PartTypeFromName("Vps"), PART_VPS);
  EXPECT_EQ(PartTypeFromName("programs"), -1);
  EXPECT_EQ(PartTypeFromName(""), -1);
  EXPECT_STREQ(PartTypeName(5), "???");
  EXPECT_STREQ(PartTypeName(-1), "???");
}

TEST(PackageNames, LowerCaseHexadecimal) {
  EXPECT_EQ(FullPackageName("ED_STD_Core", 0x4AB), "ed_std_core-4ab.vpu");
  EXPECT_EQ(FullPackageName("vps", 0x0811170A), "vps-811170a.vpu");
  EXPECT_EQ(DiffPackageName("VPS", 0x811170B, 0x811170A), "vps-811170b-811170a.vpu");
  EXPECT_EQ(PartDescriptionName("PRG_ed_std", 0x50A), "part-prg_ed_std-50a.vpu");
  EXPECT_EQ(ProductDescriptionName(), "prod-ed_std.vpu");
  // The buffers of the names hold 76 and 84 characters.
  const std::string longName(90, 'A');
  // With "-1.vpu" the 90 letters make 96 characters, with "-2-1.vpu" 98, so both names are cut.
  EXPECT_EQ(FullPackageName(longName, 1).size(), 76u);
  EXPECT_EQ(DiffPackageName(longName, 2, 1).size(), 84u);
}

}  // namespace
