// Build-time helper: writes the linear-gamma sRGB, Adobe RGB and ProPhoto RGB profiles that
// the merge tool embeds in float TIFF results, as version 2.1 profiles whose descriptions
// name the colour space followed by "Linear RGB Profile".
#include <lcms2.h>

#include <cstdio>
#include <string>

namespace {

bool write_profile(const std::string& path, const char* description, cmsCIExyY white, cmsCIExyYTRIPLE primaries) {
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {linear, linear, linear};
  cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(linear);
  if (!h) return false;
  cmsSetProfileVersion(h, 2.1);
  cmsMLU* desc = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(desc, "en", "US", description);
  cmsWriteTag(h, cmsSigProfileDescriptionTag, desc);
  cmsMLUfree(desc);
  const bool ok = cmsSaveProfileToFile(h, path.c_str()) != 0;
  cmsCloseProfile(h);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  const cmsCIExyY d50 = {0.3457, 0.3585, 1.0};
  const cmsCIExyYTRIPLE srgb = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  const cmsCIExyYTRIPLE adobe = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  const cmsCIExyYTRIPLE prophoto = {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
  const bool ok = write_profile(dir + "/sRGBLinear.icc", "sRGB Linear RGB Profile", d65, srgb) &&
                  write_profile(dir + "/AdobeRGBLinear.icc", "Adobe RGB (1998) Linear RGB Profile", d65, adobe) &&
                  write_profile(dir + "/ProPhotoRGBLinear.icc", "ProPhoto RGB Linear RGB Profile", d50, prophoto);
  return ok ? 0 : 1;
}
