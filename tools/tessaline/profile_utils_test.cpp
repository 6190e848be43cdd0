// The float-TIFF questions: half-float test, legacy profile test, profile upgrade.
#include "tessaline/profile_utils.h"

#include <gtest/gtest.h>

#include <cstring>

#include "files/image_records.h"
#include "tessaline/process_photos.h"
#include "tessaline/result_writer.h"
#include "tessaline/test_support.h"
#include "tessaline/tiff_tags.h"
#include "testing/support.h"

namespace vt::tessaline {
namespace {

using test::fake_profile;
using test::run_tessaline;
using vt::testing::TiffPage;
using vt::testing::write_tiff_fixture;

// The byte count goes along explicitly, so the check works from the length and not from a
// terminator.
int code_of(const std::string& text) {
  return non_linear_space_code(text.data(), static_cast<int>(text.size()));
}

// Both outcomes of the two-step check are covered: a name must be found first, and only then can
// the linear words after it turn the code into -1.
TEST(TessalineProfiles, DescriptionNamesTheColourSpace) {
  EXPECT_EQ(code_of("sRGB IEC61966-2.1"), 4);
  EXPECT_EQ(code_of("Adobe RGB (1998)"), 9);
  EXPECT_EQ(code_of("ProPhoto RGB then sRGB"), 12);  // the first name by position wins
  EXPECT_EQ(code_of("Display P3"), -1);
  EXPECT_EQ(code_of("sRGB Linear RGB Profile and more"), -1);
  // The words ending exactly at the end of the text still mark a linear profile.
  EXPECT_EQ(code_of("sRGB Linear RGB Profile"), -1);
  // Here the text has 22 bytes and the words looked for have 18, so the last start tried is offset
  // 4, the space, and nothing matches. The row above has 23 bytes, which lets offset 5 be tried,
  // and there the words match.
  EXPECT_EQ(code_of("sRGB Linear RGB Profil"), 4);
}

TEST(TessalineProfiles, DescriptionMustLieInsideTheProfile) {
  std::vector<std::uint8_t> p = fake_profile("sRGB IEC61966-2.1", 0);  // ends right after the text
  std::size_t text = 0;
  int L = 0;
  ASSERT_TRUE(find_profile_description(p.data(), p.size(), &text, &L));
  EXPECT_EQ(L, 17);
  // The text ends exactly at the profile's size. That is accepted, because the bounds check
  // refuses only an end greater than the size.
  EXPECT_EQ(text + 17, p.size());
  EXPECT_EQ(std::memcmp(p.data() + text, "sRGB", 4), 0);
  // A length that runs past the end is refused instead of read.
  p[text - 1] = 200;
  // The length byte sits just before the text. With 200 in it the text would end at text + 200,
  // while the profile ends at text + 17.
  EXPECT_FALSE(find_profile_description(p.data(), p.size(), &text, &L));
  p.resize(16);
  EXPECT_FALSE(find_profile_description(p.data(), p.size(), &text, &L));
  // At 300 bytes the profile is long enough to be searched, so this refusal comes from the absent
  // description and not from the size.
  const std::vector<std::uint8_t> none(300, 0);
  EXPECT_FALSE(find_profile_description(none.data(), none.size(), &text, &L));
}

TEST(TessalineProfiles, HalfFloatTestThroughTheProgram) {
  vt::testing::TempDir dir;
  struct Case {
    TiffPage spec;
    bool bigEndian;
    int status;
  };
  // The last two cases share one spec and differ only in byte order, so the change of status from
  // 2 to 1 comes from that alone.
  const std::vector<Case> cases = {
      {test::tiff_spec(4, 3, 3, 16, 3), false, 0},
      {test::tiff_spec(4, 3, 3, 32, 3), false, 2},
      {test::tiff_spec(4, 3, 3, 16, 1), false, 2},
      {test::tiff_spec(4, 3, 3, 16, 1), true, 1},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The index makes the names t0.tif, t1.tif and so on. The last check of this test reuses
    // t0.tif and expects 0, so the half-float case has to stay first in the list.
    const std::string path = dir.file("t" + std::to_string(i) + ".tif");
    ASSERT_TRUE(write_tiff_fixture(path, cases[i].spec, cases[i].bigEndian));
    EXPECT_EQ(run_tessaline({"-tf", path}).status, cases[i].status) << i;
  }
  ASSERT_TRUE(vt::testing::write_file(dir.file("x.jpg"), std::string("\xFF\xD8\xFF\xE0", 4)));
  EXPECT_EQ(run_tessaline({"-tf", dir.file("x.jpg")}).status, 254);
  EXPECT_EQ(run_tessaline({"-tf", dir.file("missing.tif")}).status, 255);
  // Only three bytes are written, so the file ends inside the TIFF header.
  ASSERT_TRUE(vt::testing::write_file(dir.file("bad.tif"), "II\x2B"));
  EXPECT_EQ(run_tessaline({"-tf", dir.file("bad.tif")}).status, 253);
  // Only the half-float test runs, on the file given last.
  EXPECT_EQ(run_tessaline({"-uu", dir.file("missing.tif"), "-uc", dir.file("x.jpg"), "-tf", dir.file("t0.tif")}).status,
            0);
}

TEST(TessalineProfiles, LegacyTestAndUpgrade) {
  vt::testing::TempDir dir;
  // The lambda returns the path, so it checks with EXPECT_TRUE: a failing ASSERT_TRUE returns
  // without a value and would not compile here.
  auto make = [&](const std::string& name, const std::string& software, const std::string& desc) {
    TiffPage s = test::tiff_spec(4, 3, 3, 32, 3);
    s.software = software;
    s.icc = fake_profile(desc);
    const std::string path = dir.file(name);
    EXPECT_TRUE(write_tiff_fixture(path, s));
    return path;
  };
  const std::string srgb = make("srgb.tif", "Vantoral Tessaline", "sRGB IEC61966-2.1");
  const std::string adobe = make("adobe.tif", "Vantoral Tessaline", "Adobe RGB (1998)");
  const std::string linear = make("lin.tif", "Vantoral Tessaline", "sRGB Linear RGB Profile");
  // This file has the same description as the first one, so only its software text can account for
  // the different answers below.
  const std::string other = make("other.tif", "Another program", "sRGB IEC61966-2.1");

  ProcessPhotos p;
  EXPECT_EQ(p.checkLegacyFPFile(srgb), 4);
  EXPECT_EQ(p.checkLegacyFPFile(adobe), 9);
  EXPECT_EQ(p.checkLegacyFPFile(linear), -1);
  EXPECT_EQ(p.checkLegacyFPFile(other), -1);

  auto r = run_tessaline({"-uc", srgb});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Profile desc length: 17\n");
  EXPECT_EQ(run_tessaline({"-uc", linear}).status, 255);
  EXPECT_EQ(run_tessaline({"-uc", other}).status, 255);

  // The upgrade embeds the bundled linear profile; a second run finds nothing to do.
  EXPECT_EQ(run_tessaline({"-uu", adobe}).status, 0);
  // The same object answered 9 for this path earlier, so -1 also shows that the file is read
  // afresh on each call.
  EXPECT_EQ(p.checkLegacyFPFile(adobe), -1);
  EXPECT_EQ(run_tessaline({"-uu", adobe}).status, 255);
  const std::string before = vt::testing::read_file(other);
  EXPECT_EQ(run_tessaline({"-uu", other}).status, 255);
  EXPECT_EQ(vt::testing::read_file(other), before);
}

TEST(TessalineProfiles, UpgradeAppendsTheLinearProfileAndKeepsTheOldBytes) {
  vt::testing::TempDir dir;
  TiffPage s = test::tiff_spec(4, 3, 3, 32, 3);
  s.software = "Vantoral Tessaline";
  s.icc = fake_profile("sRGB IEC61966-2.1");
  const std::string path = dir.file("legacy.tif");
  ASSERT_TRUE(write_tiff_fixture(path, s));
  const std::string before = vt::testing::read_file(path);

  // Without the profile files nothing changes.
  ProcessPhotos p;
  // This folder is never created. The missing profile must be noticed before the photo is written
  // to, as the byte comparison below proves.
  p.setProfileFolder(dir.file("nowhere"));
  EXPECT_EQ(p.upgradeFPProfile(path), -1);
  EXPECT_EQ(vt::testing::read_file(path), before);

  p.setProfileFolder(VT_ICC_DIR);
  ASSERT_EQ(p.upgradeFPProfile(path), 0);
  std::vector<std::uint8_t> linear;
  // The expected bytes come from the same reader, asked for the sRGB profile because the
  // description embedded above names sRGB.
  ASSERT_TRUE(read_linear_profile(VT_ICC_DIR, kIccNameSRGB, &linear));
  // Appended at an even offset after everything that was there; the entry points at it.
  const std::string after = vt::testing::read_file(path);
  // The added term is the padding byte: an old size of 301 would put the profile at 302, while an
  // even size needs none.
  EXPECT_EQ(after.size(), before.size() + (before.size() & 1) + linear.size());
  // Before it, only the ICC entry's count and offset (eight bytes) changed.
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < before.size() && i < after.size(); ++i)
    if (before[i] != after[i]) changed.push_back(i);
  // This must stop the test when nothing changed, since front() and back() on an empty vector are
  // undefined.
  ASSERT_FALSE(changed.empty());
  // A distance below 8 between the first and last changed offsets keeps them within eight bytes.
  // Some bytes between them may hold the same value as before.
  EXPECT_LT(changed.back() - changed.front(), 8u);
  std::string software;
  std::vector<std::uint8_t> embedded;
  ASSERT_TRUE(tiff_software_and_profile(path, &software, &embedded));
  EXPECT_EQ(software, "Vantoral Tessaline");
  EXPECT_EQ(embedded, linear);
}

TEST(TessalineProfiles, LinearProfileFilesMustHoldMoreThan100Bytes) {
  vt::testing::TempDir dir;
  // The starting value 7 is a marker: a refused read must leave the caller's vector as it was.
  std::vector<std::uint8_t> out = {7};
  // Exactly 100 bytes is the largest size still refused; the 101 bytes written further down are
  // the smallest accepted.
  ASSERT_TRUE(vt::testing::write_file(dir.file("sRGBLinear.icc"), std::string(100, 'x')));
  EXPECT_FALSE(read_linear_profile(dir.path(), kIccNameSRGB, &out));
  EXPECT_EQ(out, std::vector<std::uint8_t>{7});
  ASSERT_TRUE(vt::testing::write_file(dir.file("ProPhotoRGBLinear.icc"), std::string(101, 'y')));
  ASSERT_TRUE(read_linear_profile(dir.path(), kIccNameProPhotoRGB, &out));
  // A successful read replaces the whole vector, so the marker is gone and not followed by the new
  // bytes.
  EXPECT_EQ(out, std::vector<std::uint8_t>(101, 'y'));
  EXPECT_FALSE(read_linear_profile(dir.path(), kIccNameAdobeRGB, &out));  // no such file
  EXPECT_FALSE(read_linear_profile(dir.path(), kIccNameText, &out));      // no colour space
}

}  // namespace
}  // namespace vt::tessaline
