// The embedded settings rows: counts per method, the converted values, the light mode, the
// 360º flag, the packet chosen and unreadable packets.
#include "app/presets/embedded_settings_rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/presets/presets_test_fixture.h"
#include "files/xmp_writer.h"
#include "testing/capture.h"

namespace vt::app::presets {
namespace {

using vt::app::presets::test::defaultsOf;

// Clearing the block by hand gives each slot a known 0, so a row's text can depend only on the
// slots a test goes on to set.
vt::MethodSettings zeros() {
  vt::MethodSettings s;
  std::memset(s.v, 0, sizeof(s.v));
  return s;
}

// Returns the first row with that label. A missing label records a failure and the test carries on
// with an empty text, so it can't pass for a row whose value is meant to be "".
QString value(const EmbeddedSettingsRows& r, const QString& name) {
  for (const auto& [n, v] : r.rows)
    if (n == name) return v;
  ADD_FAILURE() << "no row " << name.toStdString();
  return {};
}

// Works in two passes: the first call has no buffer and only returns the length n, the second
// writes into the buffer. The buffer has n + 1 bytes because the reader refuses a packet without
// its closing nul.
QByteArray packet(int method, const vt::MethodSettings& s) {
  const int n = vt::embed_xmp(vt::kXmpMeasure, method, &s, 0, nullptr, nullptr);
  QByteArray out(n + 1, '\0');
  vt::embed_xmp(vt::kXmpWrite, method, &s, 0, nullptr, out.data());
  return out;
}

TEST(EmbeddedSettingsRows, RowCountsAndWindowGrowth) {
  const struct {
    int method;
    std::size_t rows;
    const char* title;
  } cases[] = {{1, 17, "Ruridez Uvozozor"}, {2, 7, "Vada Vororizara"},  {3, 9, "Zevadizu Zuruvavuz"},
               {10, 8, "Fusion/Natural"},   {11, 3, "Fusion/Intensive"}, {15, 6, "Fusion/Real-Estate"}};
  for (const auto& c : cases) {
    const auto r = embeddedSettingsRows(c.method, defaultsOf(c.method));
    ASSERT_TRUE(r) << c.method;
    EXPECT_EQ(r->rows.size(), c.rows) << c.method;
    EXPECT_EQ(r->title, c.title);
  }
  for (int m : {0, 12, 13, 14, 99}) EXPECT_FALSE(embeddedSettingsRows(m, zeros())) << m;
  // p = trunc(h + 15); the window grows by (n - 1) p over the one-row layout.
  EXPECT_EQ(embeddedRowPitch(17.0), 32);
  // The sum is cut, not rounded: 16.6 + 15 = 31.6 gives 31.
  EXPECT_EQ(embeddedRowPitch(16.6), 31);
  const int one = embeddedWindowHeight(200, 40, 17.0, 1);
  EXPECT_EQ(one, 200 - 40 + 34);
  // Seventeen rows add sixteen pitches of 32, which is 512 over the one-row height of 194.
  EXPECT_EQ(embeddedWindowHeight(200, 40, 17.0, 17) - one, 16 * 32);
}

TEST(EmbeddedSettingsRows, RuridezValues) {
  vt::MethodSettings s = zeros();
  s[8] = 50;
  // At 0 the adjustment row shows a word chosen by slot 5; at 1, further down, it shows the number
  // in slot 17.
  s[16] = 0;  // light mode
  s[5] = 2;
  s[15] = 1.0f;
  auto r = embeddedSettingsRows(1, s);
  EXPECT_EQ(value(*r, "Gamma:"), "1.0");
  EXPECT_EQ(value(*r, "Lighting Adjustments:"), "Medium");
  EXPECT_EQ(value(*r, "Lighting Effects Mode:"), "Yes");
  EXPECT_EQ(value(*r, "360\u00BA image:"), "Yes");
  s[8] = 0;
  s[16] = 1;
  s[17] = 3.5f;
  // The flag isn't a plain non-zero test: 0.5 still reads "No".
  s[15] = 0.5f;
  r = embeddedSettingsRows(1, s);
  EXPECT_EQ(value(*r, "Gamma:"), "2.0");
  EXPECT_EQ(value(*r, "Lighting Adjustments:"), "3.5");
  EXPECT_EQ(value(*r, "Lighting Effects Mode:"), "No");
  EXPECT_EQ(value(*r, "360\u00BA image:"), "No");
  s[16] = 0;
  // Levels outside the list of words, below as well as above it, must give an empty text and not
  // index past the list.
  for (float level : {-1.0f, 5.0f, 7.9f}) {
    s[5] = level;
    EXPECT_EQ(value(*embeddedSettingsRows(1, s), "Lighting Adjustments:"), "") << level;
  }
  EXPECT_EQ(r->rows.back().first, QString::fromUtf8("360\xC2\xBA image:"));
}

TEST(EmbeddedSettingsRows, ZevadizuClipsAndFusionFlags) {
  vt::MethodSettings s = zeros();
  s[3] = 0.25f;
  s[4] = 0.25f;
  s[15] = 0.5f;
  auto r = embeddedSettingsRows(3, s);
  EXPECT_EQ(value(*r, "White Clip:"), "3.0");
  EXPECT_EQ(value(*r, "Black Clip:"), "3.0");
  EXPECT_EQ(value(*r, "360\u00BA image:"), "No");
  // Slot 15 still holds 0.5, which read "No" above, so the "Yes" for methods 10 and 15 comes from
  // slot 7.
  s[7] = 1.0f;
  EXPECT_EQ(value(*embeddedSettingsRows(10, s), "360\u00BA image:"), "Yes");
  EXPECT_EQ(value(*embeddedSettingsRows(15, s), "360\u00BA image:"), "Yes");
}

TEST(EmbeddedSettingsRows, PacketChoiceAndUnreadablePackets) {
  vt::MethodSettings a = defaultsOf(11);
  a[2] = 7;
  const QByteArray finalPacket = packet(11, a);
  const QByteArray origPacket = packet(1, defaultsOf(1));
  // Both packets are passed, and the title and radius show that the final one was read for method
  // 11. Method 1 below gets its rows from the original packet.
  auto r = embeddedSettingsForDocument(11, &finalPacket, &origPacket);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->title, "Fusion/Intensive");
  EXPECT_EQ(value(*r, "Radius:"), "7");
  r = embeddedSettingsForDocument(1, nullptr, &origPacket);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rows.size(), 17u);
  EXPECT_FALSE(embeddedSettingsForDocument(1, nullptr, nullptr));

  // A packet without its final nul, or of another method: logged, and the window closes.
  QByteArray open = origPacket;
  open.chop(1);
  // The messages go to standard error, so the descriptor itself is captured; finish() must come
  // before the text is searched.
  vt::testing::CaptureFd err(2);
  EXPECT_FALSE(embeddedSettingsForDocument(1, nullptr, &open));
  EXPECT_FALSE(embeddedSettingsForDocument(2, nullptr, &origPacket));
  const std::string log = err.finish();
  EXPECT_NE(log.find("get_settings_from_xmp failed with error: -3\n"), std::string::npos) << log;
  EXPECT_NE(log.find("get_settings_from_xmp failed with error: -5\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace vt::app::presets
