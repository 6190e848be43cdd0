// Writes the bundled ICC profiles from the published primaries, white points and tone
// curves: sRGB, Adobe RGB (1998) and ProPhoto RGB, each also with a linear tone curve.
// Version 2.1 profiles, so that the description is a plain 'desc' text element that a byte
// search for the colour-space name finds. Usage: vt_make_icc <output folder>
#include <cstdio>
#include <string>

#include <lcms2.h>

namespace {

struct Space {
  const char* file;
  const char* description;
  cmsCIExyY white;
  cmsCIExyYTRIPLE primaries;
  int curve;  // 0 sRGB, 1 plain gamma
  double gamma;
};

constexpr cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};
constexpr cmsCIExyY kD50 = {0.3457, 0.3585, 1.0};
constexpr cmsCIExyYTRIPLE kSrgb = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
constexpr cmsCIExyYTRIPLE kAdobe = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
constexpr cmsCIExyYTRIPLE kProPhoto = {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};

// The file names are the application's resource names; the linear ones are also the files
// the merge tool looks for beside its executable. Descriptions name the colour space first,
// and the linear ones add "Linear RGB Profile" after it.
const Space kSpaces[] = {
    {"sRGB Profile.icc", "sRGB IEC61966-2.1", kD65, kSrgb, 0, 2.4},
    {"AdobeRGB1998.icc", "Adobe RGB (1998)", kD65, kAdobe, 1, 563.0 / 256.0},
    {"ProPhoto.icm", "ProPhoto RGB", kD50, kProPhoto, 1, 1.8},
    {"sRGBLinear.icc", "sRGB Linear RGB Profile", kD65, kSrgb, 1, 1.0},
    {"AdobeRGBLinear.icc", "Adobe RGB (1998) Linear RGB Profile", kD65, kAdobe, 1, 1.0},
    {"ProPhotoRGBLinear.icc", "ProPhoto RGB Linear RGB Profile", kD50, kProPhoto, 1, 1.0},
};

bool set_text(cmsHPROFILE p, cmsTagSignature tag, const char* text) {
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  if (!mlu) return false;
  const bool ok = cmsMLUsetASCII(mlu, "en", "US", text) && cmsWriteTag(p, tag, mlu);
  cmsMLUfree(mlu);
  return ok;
}

bool write_profile(const Space& s, const std::string& folder) {
  cmsToneCurve* curve = nullptr;
  if (s.curve == 0) {
    // IEC 61966-2-1: Y = ((X + 0.055) / 1.055)^2.4 above 0.04045, X / 12.92 below.
    const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    curve = cmsBuildParametricToneCurve(nullptr, 4, params);
  } else {
    curve = cmsBuildGamma(nullptr, s.gamma);
  }
  if (!curve) return false;
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfile(&s.white, &s.primaries, curves);
  cmsFreeToneCurve(curve);
  if (!p) return false;
  cmsSetProfileVersion(p, 2.1);
  bool ok = set_text(p, cmsSigProfileDescriptionTag, s.description) &&
            set_text(p, cmsSigCopyrightTag, "No copyright, use freely");
  const std::string path = folder + "/" + s.file;
  ok = ok && cmsSaveProfileToFile(p, path.c_str());
  cmsCloseProfile(p);
  if (!ok) std::fprintf(stderr, "vt_make_icc: cannot write %s\n", path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vt_make_icc <output folder>\n");
    return 1;
  }
  for (const Space& s : kSpaces)
    if (!write_profile(s, argv[1])) return 1;
  return 0;
}
