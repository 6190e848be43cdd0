/*
 * Pins down the default settings, the cleared run options, the temporary file suffixes and the
 * linearising table. Records and tables are mostly prefilled with values that a correct call must
 * replace, so a skipped write shows up as a failure. Expected numbers are written out here instead
 * of being read from the code under test.
 */
#include "foundation/method_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

namespace vt {
namespace {

// One call of tmparam_default and the slots it should leave nonzero.
struct DefaultsCase {
  int method;
  int kind;
  std::map<int, float> slots;  // every other slot must be 0
};

TEST(MethodDefaults, EveryMethodAndKind) {
  const std::map<int, float> ruridez = {{2, 46.0f}, {3, 0.25f}, {5, 1.0f}, {7, 2.0f}, {8, 50.0f}, {16, 1.0f}};
  // Copies the shared map before adding slot 1, the only slot of method 1 that depends on the
  // kind.
  auto with_strength = [&](float s) {
    auto m = ruridez;
    m[1] = s;
    return m;
  };
  const DefaultsCase cases[] = {
      {1, 0, with_strength(70.0f)},
      {1, -1, with_strength(70.0f)},
      {1, 1, with_strength(40.0f)},
      {1, 2, with_strength(40.0f)},
      {2, 0, {}},
      {3, 0, {{0, 50.0f}, {2, 20.0f}, {3, 0.6f}, {4, 0.25f}}},
      {3, 2, {{0, 50.0f}, {2, 20.0f}, {3, 0.6f}, {4, 0.25f}}},
      {10, 0, {{8, 2.0f}}},
      {11, 1, {{2, 70.0f}}},
      {12, 0, {{8, 2.0f}, {9, 1.0f}}},
      {13, 2, {}},
      {14, 2, {}},
      {15, 0, {{8, 2.0f}, {9, 1.0f}}},
      {0, 0, {}},
      {4, 0, {}},
      {9, 0, {}},
      {16, 0, {}},
      {99, 0, {}},
      {-1, 0, {}},
  };
  // The table also holds numbers between and beyond the known methods, such as 4, 9, 16 and −1,
  // which must give all zeros.
  for (const auto& c : cases) {
    MethodSettings s;
    for (float& v : s.v) v = 7.5f;  // whatever the record held before is cleared
    EXPECT_EQ(tmparam_default(c.method, c.kind, &s), 0);
    for (int i = 0; i < 20; ++i) {
      // A slot missing from the map is expected to be 0, so a stray default fails as surely as a
      // missing one.
      const auto it = c.slots.find(i);
      EXPECT_EQ(s[i], it == c.slots.end() ? 0.0f : it->second)
          << "method " << c.method << " kind " << c.kind << " slot " << i;
    }
  }
  // A null record is accepted and still returns 0.
  EXPECT_EQ(tmparam_default(1, 0, nullptr), 0);
}

// Gives every field a nonzero or non-null value first, so each check proves that init_optim_param
// wrote that field.
TEST(RunOptions, InitClearsEveryField) {
  OptimParam op;
  op.nThreads = 8;
  op.useTempFiles = 1;
  const char* p = "x";
  op.sourceFile = op.uncompFileIn = op.tempPath1 = op.tempPath2 = op.tempPath3 = op.tempPath4 = op.tempPath5 = p;
  op.startMode = 9;
  init_optim_param(&op);
  EXPECT_EQ(op.nThreads, 0);
  EXPECT_EQ(op.useTempFiles, 0);
  for (const char* f : {op.sourceFile, op.uncompFileIn, op.tempPath1, op.tempPath2, op.tempPath3, op.tempPath4,
                        op.tempPath5})
    EXPECT_EQ(f, nullptr);
  EXPECT_EQ(op.startMode, 0);
}

TEST(RunOptions, TemporaryFileSuffixesInFieldOrder) {
  const std::vector<std::string> expected = {".tm10.temp", ".tm11.temp", ".tm12.temp",
                                             ".tm13.temp", ".tm14.temp", ".tm15.temp"};
  ASSERT_EQ(kRunTempFileCount, 6);
  for (int i = 0; i < kRunTempFileCount; ++i) EXPECT_EQ(kRunTempSuffixes[i], expected[i]);
}

// Covers the gamma curve at 8-bit size: the top code keeps its value, code 128 falls to about 56,
// and entries rise strictly from code 1 on.
TEST(LinearizingTable, GammaCurveWorkedExample) {
  std::vector<float> t(256, -1.0f);
  EXPECT_EQ(camcurve(0, 256, t.data()), 256);
  EXPECT_EQ(t[255], 255.0f);
  EXPECT_NEAR(t[128], 255.0 * std::pow(128.0 / 255.0, 2.2), 1e-3);
  EXPECT_NEAR(t[128], 56.0f, 0.05f);
  EXPECT_NEAR(t[1], 0.0012946f, 1e-7f);
  EXPECT_EQ(t[0], t[1]);  // code 0 maps to the same small positive value as code 1
  for (int i = 2; i < 256; ++i) EXPECT_GT(t[i], t[i - 1]);
  // Any mode of 0 or below is the gamma curve.
  std::vector<float> u(256);
  camcurve(-3, 256, u.data());
  EXPECT_EQ(u, t);
}

TEST(LinearizingTable, LinearModesAndSizes) {
  for (int mode : {1, 2, 100}) {
    std::vector<float> t(256);
    EXPECT_EQ(camcurve(mode, 256, t.data()), 256);
    // A tolerance is needed because each entry goes through a rounded float step of 1/255 before
    // being scaled back by 255.
    for (int i = 1; i < 256; ++i) EXPECT_NEAR(t[i], static_cast<float>(i), 1e-4f) << i;
    EXPECT_EQ(t[0], t[1]);
  }
  std::vector<float> big(65536);
  EXPECT_EQ(camcurve(0, 65536, big.data()), 65536);
  EXPECT_NEAR(big[65535], 65535.0f, 0.01f);
  EXPECT_EQ(big[0], big[1]);
  EXPECT_GT(big[1], 0.0f);
}

TEST(LinearizingTable, FewerThanTwoEntries) {
  // The second element is a guard: with n = 1 it must keep its 9.
  float one[2] = {5.0f, 9.0f};
  EXPECT_EQ(camcurve(0, 1, one), 1);
  EXPECT_EQ(one[0], 0.0f);
  EXPECT_EQ(one[1], 9.0f);  // nothing written past the single entry
  float none[1] = {5.0f};
  EXPECT_EQ(camcurve(0, 0, none), 1);
  EXPECT_EQ(camcurve(0, -4, none), 1);
  EXPECT_EQ(none[0], 5.0f);
}

}  // namespace
}  // namespace vt
