// The generated profiles: lcms2 loads them as version 2.1, their descriptions name the colour
// space where a byte search finds it, and they map known colours where the published
// primaries, white points and tone curves put them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include <lcms2.h>

#include "files/metadata.h"
#include "testing/support.h"

namespace {

struct Expect {
  const char* file;
  const char* description;
  int nameCode;       // what the profile-name search answers
  const char* name;
  bool linear;
  double greyHalfY;   // Y of the encoded grey 0.5 (white Y = 1)
  double red[3];      // D50 XYZ of the red, green and blue primaries (encoded 1, 0, 0 ...)
  double green[3];
  double blue[3];
};

const Expect kProfiles[] = {
    {"sRGB Profile.icc", "sRGB IEC61966-2.1", 4, "sRGB", false, 0.214041,
     {0.4360747, 0.2225045, 0.0139322}, {0.3850649, 0.7168786, 0.0971045}, {0.1430804, 0.0606169, 0.7141733}},
    {"AdobeRGB1998.icc", "Adobe RGB (1998)", 9, "Adobe RGB", false, 0.217638,
     {0.6097559, 0.3111242, 0.0194811}, {0.2052401, 0.6256560, 0.0608902}, {0.1492240, 0.0632197, 0.7448387}},
    {"ProPhoto.icm", "ProPhoto RGB", 12, "ProPhoto RGB", false, 0.287175,
     {0.7976749, 0.2880402, 0.0}, {0.1351917, 0.7118741, 0.0}, {0.0313534, 0.0000857, 0.8251046}},
    {"sRGBLinear.icc", "sRGB Linear RGB Profile", 4, "sRGB", true, 0.5,
     {0.4360747, 0.2225045, 0.0139322}, {0.3850649, 0.7168786, 0.0971045}, {0.1430804, 0.0606169, 0.7141733}},
    {"AdobeRGBLinear.icc", "Adobe RGB (1998) Linear RGB Profile", 9, "Adobe RGB", true, 0.5,
     {0.6097559, 0.3111242, 0.0194811}, {0.2052401, 0.6256560, 0.0608902}, {0.1492240, 0.0632197, 0.7448387}},
    {"ProPhotoRGBLinear.icc", "ProPhoto RGB Linear RGB Profile", 12, "ProPhoto RGB", true, 0.5,
     {0.7976749, 0.2880402, 0.0}, {0.1351917, 0.7118741, 0.0}, {0.0313534, 0.0000857, 0.8251046}},
};

std::string path_of(const char* file) { return std::string(VT_ICC_DIR) + "/" + file; }

TEST(IccProfiles, LoadAsVersion21WithTheirDescriptions) {
  for (const Expect& e : kProfiles) {
    SCOPED_TRACE(e.file);
    cmsHPROFILE p = cmsOpenProfileFromFile(path_of(e.file).c_str(), "r");
    ASSERT_NE(p, nullptr);
    EXPECT_DOUBLE_EQ(cmsGetProfileVersion(p), 2.1);
    EXPECT_EQ(cmsGetColorSpace(p), cmsSigRgbData);
    EXPECT_EQ(cmsGetDeviceClass(p), cmsSigDisplayClass);
    char text[128] = {};
    cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", text, sizeof text);
    EXPECT_STREQ(text, e.description);
    cmsCloseProfile(p);

    // The byte search of the savers finds the colour-space name in the 'desc' element.
    const std::string bytes = vt::testing::read_file(path_of(e.file));
    ASSERT_GT(bytes.size(), 100u);  // the merge tool refuses profile files of 100 bytes or less
    char name[33] = {};
    EXPECT_EQ(vt::get_profile_name(static_cast<int>(bytes.size()),
                                   reinterpret_cast<const std::uint8_t*>(bytes.data()), name),
              e.nameCode);
    EXPECT_STREQ(name, e.name);
    // The element is "desc", 4 reserved zero bytes, a 4-byte count below 256, the text.
    const std::size_t at = bytes.find(std::string("desc\0\0\0\0\0\0\0", 11), 128);
    ASSERT_NE(at, std::string::npos);
    const unsigned count = static_cast<unsigned char>(bytes[at + 11]);
    EXPECT_EQ(count, std::strlen(e.description) + 1);
    const std::string described = bytes.substr(at + 12, count - 1);
    EXPECT_EQ(described, e.description);
    // Linear ones carry "Linear RGB Profile" after the name, where the legacy test looks.
    const std::size_t linear = described.find("Linear RGB Profile");
    EXPECT_EQ(linear != std::string::npos, e.linear);
    if (e.linear) {
      EXPECT_LT(linear + 18, count);
    }
  }
}

TEST(IccProfiles, ConvertKnownColoursAsThePublishedPrimariesSay) {
  cmsHPROFILE xyz = cmsCreateXYZProfile();
  for (const Expect& e : kProfiles) {
    SCOPED_TRACE(e.file);
    cmsHPROFILE p = cmsOpenProfileFromFile(path_of(e.file).c_str(), "r");
    ASSERT_NE(p, nullptr);
    cmsHTRANSFORM t = cmsCreateTransform(p, TYPE_RGB_DBL, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_NE(t, nullptr);
    const double inputs[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5, 0.5, 0.5}};
    const double* expected[3] = {e.red, e.green, e.blue};
    for (int c = 0; c < 3; ++c) {
      cmsCIEXYZ out;
      cmsDoTransform(t, inputs[c], &out, 1);
      EXPECT_NEAR(out.X, expected[c][0], 2e-3) << c;
      EXPECT_NEAR(out.Y, expected[c][1], 2e-3) << c;
      EXPECT_NEAR(out.Z, expected[c][2], 2e-3) << c;
    }
    cmsCIEXYZ grey;
    cmsDoTransform(t, inputs[3], &grey, 1);
    EXPECT_NEAR(grey.Y, e.greyHalfY, 2e-3);
    // Grey maps onto the D50 white of the connection space, scaled by its Y.
    EXPECT_NEAR(grey.X / grey.Y, 0.9642, 2e-3);
    EXPECT_NEAR(grey.Z / grey.Y, 0.8249, 2e-3);
    cmsDeleteTransform(t);
    cmsCloseProfile(p);
  }
  cmsCloseProfile(xyz);
}

}  // namespace
