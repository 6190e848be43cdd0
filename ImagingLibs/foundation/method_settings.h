// The settings of one processing method, their factory defaults, the engine's run options
// and the linearising table: records that the files, merge, fusion and tone-mapping layers
// and the dispatcher all pass between them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt {

// The processing method numbers.
enum ProcessingMethod : int {
  kMethodRuridez = 1,
  kMethodVada = 2,
  kMethodZevadizu = 3,
  kMethodFusionNatural = 10,
  kMethodFusionIntensive = 11,
  kMethodFusionAuto = 12,
  kMethodFusion2Images = 13,
  kMethodAverage = 14,
  kMethodFusionRealEstate = 15,
};

// The kind of image a tone mapper works on. Zero or less also means an HDR image to
// tmparam_default; stage 1 of the Ruridez Uvozozor takes −1 for a source in another form
// and its colour pass 10 for interleaved 32-bit float samples.
enum ImageKind : int {
  kKindRgbe = 0,
  kKind16 = 1,
  kKind8 = 2,
  kKindOther = -1,
  kKindFloat = 10,
};

// 20 floats holding one method's settings; the meaning of each slot depends on the method.
// Copied by value (80 bytes) wherever settings are stored or passed.
struct MethodSettings {
  float v[20];
  float& operator[](int i) { return v[i]; }
  float operator[](int i) const { return v[i]; }
};
static_assert(sizeof(MethodSettings) == 80, "MethodSettings is 20 floats");
static_assert(offsetof(MethodSettings, v) == 0, "MethodSettings slot 0 comes first");

// The run options of one engine call, passed by value. The record only borrows the paths.
struct OptimParam {
  std::int32_t nThreads;      // worker threads; below 2 means the caller's thread alone
  std::int32_t useTempFiles;  // nonzero: keep large intermediates in the temporary files
  const char* sourceFile;     // source Radiance file, or the fusion's dump of the source photos
  const char* uncompFileIn;   // first temporary file (".tm10.temp")
  const char* tempPath1;      // second temporary file (".tm11.temp")
  const char* tempPath2;      // third (".tm12.temp")
  const char* tempPath3;      // fourth (".tm13.temp")
  const char* tempPath4;      // fifth (".tm14.temp")
  const char* tempPath5;      // sixth (".tm15.temp")
  std::int32_t startMode;     // a RuridezStartMode
};
static_assert(offsetof(OptimParam, nThreads) == 0);
static_assert(offsetof(OptimParam, useTempFiles) == 4);
static_assert(offsetof(OptimParam, sourceFile) == 8);
static_assert(offsetof(OptimParam, uncompFileIn) == 16);
static_assert(offsetof(OptimParam, tempPath1) == 24);
static_assert(offsetof(OptimParam, tempPath5) == 56);
static_assert(offsetof(OptimParam, startMode) == 64);
static_assert(sizeof(OptimParam) == 72, "OptimParam: 2 ints, 7 paths, 1 int");

// The start modes of the Ruridez Uvozozor (OptimParam::startMode).
enum RuridezStartMode : int {
  kStartPlain = 0,
  kStartCoarse = 1,       // solve on a reduced copy first and start the full-size solve from it
  kStartSizesOnly = 9,    // only compute the reduced size
  kStartWithSolution = 100,  // stage 2 (multigrid form): a starting solution is in place, as with 1
};

// A settings slot that acts as a switch or a count, truncated toward zero to an integer.
// Values that are not a number count as 0 and values beyond the int range are limited to it,
// so a corrupt preset cannot make the conversion undefined.
int slot_as_int(float v);

// Suffixes of the six temporary files of a run, for the fields uncompFileIn, tempPath1 ..
// tempPath5 in that order; each follows the system's reverse-domain prefix.
inline constexpr int kRunTempFileCount = 6;
inline constexpr const char* kRunTempSuffixes[kRunTempFileCount] = {
    ".tm10.temp", ".tm11.temp", ".tm12.temp", ".tm13.temp", ".tm14.temp", ".tm15.temp"};
// The system's reverse-domain prefix of temporary file names.
inline constexpr const char* kTempFilePrefix = "com.vantoral.VantoralPro";

// Entries of a linearising table: one float per sample code, on the 0 .. n − 1 scale.
inline constexpr int kLinearizingTable8 = 256;
inline constexpr int kLinearizingTable16 = 65536;

// Writes the factory defaults of `method` for an image of `kind` into `settings`: every slot
// is first cleared, then the method's defaults are set (method numbers without defaults leave
// all 20 slots at 0). Returns 0.
int tmparam_default(int method, int kind, MethodSettings* settings);

// Sets every field of the run options to 0 or null.
void init_optim_param(OptimParam* optim);

// Fills a linearising table of n entries: t[i] = (i / (n − 1))^g × (n − 1) with g = 2.2 when
// mode <= 0, else 1, and t[0] = t[1]. Returns n. With n below 2 it returns 1 and writes
// 0 into the single entry when n is 1 (nothing when n < 1).
int camcurve(int mode, int n, float* table);

}  // namespace vt
