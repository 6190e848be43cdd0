/*
 * Checks the packet reader against packets made by the writer and against blocks typed by hand.
 * The round trips show that the two sides agree; the handmade blocks reach what the tests do not
 * get from the writer, such as old versions, attribute syntax, damaged values and cut-off texts.
 * Most tests go through read, which gives the parser a heap block with no spare bytes. Many fill
 * the settings with an odd number such as -7 first, so that a slot the parser did not write can be
 * told from one set to 0.
 */
#include "files/xmp_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "files/xmp_writer.h"
#include "testing/support.h"
#include "testing/variant_scope.h"

namespace vt {
namespace {

std::string packet_of(int mode, int method, const MethodSettings& s, const char* lens = nullptr) {
  const int lensLength = lens ? static_cast<int>(std::strlen(lens)) : 0;
  // The first call, with a null buffer, supplies the size for the string; the second writes the
  // packet into it, so both must get the same method and lens.
  std::string out(static_cast<std::size_t>(embed_xmp(0, method, &s, lensLength, lens, nullptr)), '\0');
  embed_xmp(mode, method, &s, lensLength, lens, out.data());
  return out;
}

// Parses text (a NUL is added) in an exact-size heap block, so that ASan sees any over-read.
int read(int mode, const std::string& text, MethodSettings* s, char* lens = nullptr) {
  std::unique_ptr<char[]> buf(new char[text.size() + 1]);
  std::memcpy(buf.get(), text.data(), text.size());
  buf[text.size()] = 0;
  return get_settings_from_xmp(mode, static_cast<int>(text.size()) + 1, buf.get(), lens, s);
}

// Adds a suffix to the namespace base, which the reader accepts because its pattern ends with the
// base.
const std::string kDecl = std::string("xmlns:vttm='") + kXmpSettingsNamespaceBase + "vantoral_settings01'";

// A settings block in element form with the given version, method text and element lines.
std::string element_block(const std::string& version, const std::string& method, const std::string& elements) {
  // The declaration, version and method stand in the order the reader searches for them. An empty
  // elements string gives a block that yields pure defaults.
  return "<rdf:Description rdf:about=''\n" + kDecl + ">\n<vttm:Version>" + version + "</vttm:Version>\n<vttm:Method>" +
         method + "</vttm:Method>\n" + elements + "</rdf:Description>\n";
}

// Settings with distinct values in every slot the method writes, with the written precision.
MethodSettings sample(int method) {
  MethodSettings s{};
  // Slot i gets i + 1.5, so two swapped slots would show up as a difference. Slots whose written
  // form is a word, a flag or a clip are replaced below by values that form can hold.
  for (int i = 0; i < 20; ++i) s[i] = 1.5f + i;
  if (method == 1) {
    s[3] = 0.123456f;
    s[4] = 0.654321f;
    s[5] = 3;
    s[8] = 50;  // gamma 1.00
    s[15] = 1;
    s[16] = 0;  // Light
  } else if (method == 2) {
    s[3] = 0.25f;
    s[4] = 0.75f;
  } else if (method == 3) {
    // Clips that pass through the ControlClip curve in both directions: 1.0 corresponds to about
    // 4.717 in the packet.
    s[3] = 1.0f;
    s[4] = 5.0f;
    s[15] = 0;
  } else if (method == 10) {
    s[4] = 0.5f;
    s[5] = 0.125f;
  }
  return s;
}

// Slots each method carries, and the tolerance of their written form.
struct Carried {
  int slot;
  float tolerance;
};
// The tolerance follows the text form: .05 suits one decimal, 1e-6 six decimals, and 0 is for
// words, flags and the gamma of 1, which must come back exactly. Method 3 allows .001 for its
// clips because of the rounding inside the curve. Slot 17 is missing for method 1, as sample uses
// the Light mode.
std::vector<Carried> carried(int method) {
  switch (method) {
    case 1: return {{0, .05f}, {1, .05f}, {2, .05f}, {3, 1e-6f}, {4, 1e-6f}, {5, 0}, {6, .05f}, {7, .05f}, {8, 0},
                    {9, .05f}, {10, .05f}, {11, .05f}, {12, .05f}, {13, .05f}, {14, .05f}, {15, 0}, {16, 0}};
    case 2: return {{0, .05f}, {1, .05f}, {2, .05f}, {3, 1e-6f}, {4, 1e-6f}, {12, .05f}, {13, .05f}};
    case 3: return {{0, .05f}, {1, .05f}, {2, .05f}, {3, .001f}, {4, .001f}, {8, .05f}, {12, .05f}, {13, .05f}, {15, 0}};
    case 10: return {{0, .05f}, {1, .05f}, {3, .05f}, {4, 1e-6f}, {5, 1e-6f}, {6, .05f}, {7, 0}, {8, .05f}};
    case 11: return {{0, .05f}, {1, .05f}, {2, .05f}};
    default: return {{0, .05f}, {1, .05f}, {2, .05f}, {8, .05f}, {3, .05f}, {7, 0}};
  }
}

TEST(XmpReader, EveryMethodRoundTrips) {
  for (int method : {1, 2, 3, 10, 11, 15}) {
    SCOPED_TRACE(method);
    MethodSettings s = sample(method);
    // Slot 7 holds 8.5 from sample, which a flag cannot carry, so it is set to 1 here.
    if (method == 10 || method == 15) s[7] = 1;  // pano flag
    const std::string whole = packet_of(1, method, s);
    const std::string block = packet_of(1, method + 200, s);
    EXPECT_EQ(read(-1, whole, nullptr), method);
    for (const std::string& text : {whole, block}) {
      MethodSettings back;
      // No carried slot expects -999, so a slot that the reader missed fails the comparison below.
      for (float& v : back.v) v = -999;
      const int r = read(method, text, &back);
      // The return value is the offset of the method element and must equal the first match in the
      // text.
      EXPECT_EQ(r, static_cast<int>(text.find("vttm:Method")));
      for (const auto& c : carried(method)) EXPECT_NEAR(back[c.slot], s[c.slot], c.tolerance) << "slot " << c.slot;
    }
  }
}

TEST(XmpReader, SliderSmoothingAndDefaults) {
  MethodSettings s = sample(1);
  // In Slider mode the number travels in slot 17 and the word for slot 5 is not used. Slot 5
  // therefore comes back as the default 1, although sample put 3 there.
  s[16] = 1;
  s[17] = -3.5f;
  MethodSettings back{};
  ASSERT_GT(read(1, packet_of(1, 1, s), &back), 0);
  EXPECT_EQ(back[16], 1);
  EXPECT_EQ(back[17], -3.5f);
  EXPECT_EQ(back[5], 1);  // default kept
  // Light mode "Very Low".
  MethodSettings light{};
  ASSERT_GT(read(1, element_block("5.0", "Ruridez Uvozozor",
                                  "<vttm:SmoothingMode>Light</vttm:SmoothingMode>\n<vttm:Smoothing>Very Low</vttm:Smoothing>\n"),
                 &light),
            0);
  // "Very Low" is the last of five words counted from 0.
  EXPECT_EQ(light[5], 4);
  EXPECT_EQ(light[16], 0);
  // Defaults of each method for a block with no elements.
  struct Defaults {
    int method;
    const char* text;
    std::vector<std::pair<int, float>> set;
  } cases[] = {
      {1, "Ruridez Uvozozor", {{1, 70}, {2, 46}, {3, 0.25f}, {5, 1}, {7, 2}, {8, 50}, {16, 1}}},
      {2, "Vada Vororizara", {}},
      {3, "Zevadizu Zuruvavuz", {{0, 50}, {2, 20}, {3, 0.6f}, {4, 0.25f}}},
      {10, "Fusion/Adjust", {{8, 2}}},
      {11, "Fusion/Intensive", {{2, 70}}},
      {15, "Fusion/Real-Estate", {{8, 2}, {9, 1}}},
  };
  for (const auto& c : cases) {
    MethodSettings d;
    // Together with the check of all 20 slots this shows that the defaults write the whole array:
    // a slot not listed in the case must turn from -7 into 0.
    for (float& v : d.v) v = -7;
    ASSERT_GT(read(c.method, element_block("5.0", c.text, ""), &d), 0) << c.method;
    MethodSettings want{};
    for (auto [slot, v] : c.set) want[slot] = v;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(d[i], want[i]) << c.method << " slot " << i;
  }
}

TEST(XmpReader, AttributeFormReadsLikeElementForm) {
  const MethodSettings s = sample(2);
  // The values repeat those of sample(2) by hand, for example 13.5 for slot 12, so that both forms
  // must give the same settings.
  const std::string attrs = "<rdf:Description rdf:about='' " + kDecl +
                            " vttm:Version=\"5.0\" vttm:Method=\"Vada Vororizara\" vttm:Brightness=\"1.5\""
                            " vttm:Compression=\"2.5\" vttm:Contrast=\"3.5\" vttm:WhiteClip=\"0.250000\""
                            " vttm:BlackClip=\"0.750000\" vttm:ColorTemperature=\"13.5\" vttm:Saturation=\"14.5\"/>";
  MethodSettings a{}, e{};
  EXPECT_EQ(read(-1, attrs, nullptr), 2);
  ASSERT_GT(read(2, attrs, &a), 0);
  ASSERT_GT(read(2, packet_of(1, 2, s), &e), 0);
  // Compares all 20 slots, so the ones without an element must agree as well.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(a[i], e[i]) << i;
  // Attribute-form smoothing of the Ruridez Uvozozor.
  const std::string ru = "<rdf:Description " + kDecl +
                         " vttm:Version='5.0' vttm:Method='Ruridez Uvozozor' vttm:SmoothingMode='Light'"
                         " vttm:Smoothing='Medium  ' vttm:IsPano360='Yes'/>";
  MethodSettings r{};
  ASSERT_GT(read(1, ru, &r), 0);
  EXPECT_EQ(r[5], 2);
  EXPECT_EQ(r[16], 0);
  EXPECT_EQ(r[15], 1);
  // Method attribute before the version: -5.
  const std::string swapped = "<rdf:Description " + kDecl + " vttm:Method='Vada Vororizara' vttm:Version='5.0'/>";
  EXPECT_EQ(read(-1, swapped, nullptr), -5);
}

TEST(XmpReader, VersionRuleAndLegacyTexts) {
  // Method 1 supplies the defaults for these cases, so an expected 70, 50 or 0 can mean that the
  // text was refused: "Odd" leaves slot 6 at 0 and "abc" leaves slot 1 at 70. The cases for 2.0
  // show the integer rule, 4.9 becoming 4, and those for 2.4 and 2.5 the change from words to
  // numbers. Gamma 2.00 gives 50 * (1 - 1) = 0.
  struct Case {
    const char* version;
    const char* element;
    int slot;
    float expected;
  } cases[] = {
      {"2.0", "<vttm:Strength>70.5</vttm:Strength>", 1, 70},
      {"5.0", "<vttm:Strength>70.5</vttm:Strength>", 1, 70.5f},
      {"2.4", "<vttm:Microcontrast>Medium Low</vttm:Microcontrast>", 6, -6},
      {"2.4", "<vttm:Microcontrast>Medium</vttm:Microcontrast>", 6, -2},
      {"2.4", "<vttm:Microcontrast>Medium High</vttm:Microcontrast>", 6, -2},
      {"2.4", "<vttm:Microcontrast>Very Low</vttm:Microcontrast>", 6, -10},
      {"2.4", "<vttm:Microcontrast>Odd</vttm:Microcontrast>", 6, 0},
      {"2.5", "<vttm:Microcontrast>-3</vttm:Microcontrast>", 6, -3},
      {"2.0", "<vttm:NoiseSmoothing>4.9</vttm:NoiseSmoothing>", 7, 4},
      {"5.0", "<vttm:IsPano360>No </vttm:IsPano360>", 15, 0},
      {"5.0", "<vttm:IsPano360>Yes</vttm:IsPano360>", 15, 1},
      {"5.0", "<vttm:Gamma>2.00</vttm:Gamma>", 8, 0},
      // Gamma that is not positive keeps the default instead of becoming infinite or NaN.
      {"5.0", "<vttm:Gamma>0</vttm:Gamma>", 8, 50},
      {"5.0", "<vttm:Gamma>-1.5</vttm:Gamma>", 8, 50},
      // A value that is not a number keeps the default; one read a byte further is taken.
      {"5.0", "<vttm:Strength>abc</vttm:Strength>", 1, 70},
      {"5.0", "<vttm:Strength>x12.5</vttm:Strength>", 1, 12.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    MethodSettings s{};
    ASSERT_GT(read(1, element_block(c.version, "Ruridez Uvozozor", std::string(c.element) + "\n"), &s), 0);
    EXPECT_EQ(s[c.slot], c.expected);
  }
  // Negative Zevadizu Zuruvavuz clips keep the default.
  MethodSettings z{};
  ASSERT_GT(read(3, element_block("5.0", "Zevadizu Zuruvavuz", "<vttm:WhiteClip>-4.717</vttm:WhiteClip>\n"), &z), 0);
  EXPECT_EQ(z[3], 0.6f);
  ASSERT_GT(read(3, element_block("5.0", "Zevadizu Zuruvavuz", "<vttm:WhiteClip>4.717</vttm:WhiteClip>\n"), &z), 0);
  // 0.4717 to the power 3.064 is about 0.1, and ten times that is 1.0.
  EXPECT_NEAR(z[3], 1.0f, 0.001f);

  // The last two names are unknown or empty. Their blocks still have a declaration, a version and
  // a method element, so the result is 0 and not -5.
  struct Legacy {
    const char* text;
    int method;
  } names[] = {{"Ruridez Classic", 1},   {"Smooth Adaptation", 2}, {"Ruridez Uvozozor", 1},
               {"Vada Vororizara", 2},   {"Zevadizu Zuruvavuz", 3}, {"Fusion/Adjust", 10},
               {"Fusion/Natural", 10},   {"Fusion/Intensive", 11}, {"Fusion/Realistic", 15},
               {"Fusion/Real-Estate", 15}, {"Fusion/Auto", 0},     {"", 0}};
  for (const auto& n : names) EXPECT_EQ(read(-1, element_block("5.0", n.text, ""), nullptr), n.method) << n.text;
}

TEST(XmpReader, PacketsThatAreNotRead) {
  MethodSettings s;
  for (float& v : s.v) v = -7;
  // A copy to compare with after the refused reads, which must not write even the defaults.
  const MethodSettings untouched = s;
  const std::string m1 = packet_of(1, 1, sample(1));
  EXPECT_EQ(read(2, m1, &s), -5);
  EXPECT_EQ(std::memcmp(&s, &untouched, sizeof s), 0);
  // Two blocks, the first of method 2: the first one decides.
  const std::string two = element_block("5.0", "Vada Vororizara", "") + element_block("5.0", "Ruridez Uvozozor", "");
  // The search stops at the first version and the first method after it.
  EXPECT_EQ(read(-1, two, nullptr), 2);
  // No NUL at the end: -3 in every mode.
  for (int mode : {-1, 1, 2, 3, 10, 11, 15, 100})
    EXPECT_EQ(get_settings_from_xmp(mode, static_cast<int>(m1.size()), m1.data(), nullptr, &s), -3) << mode;
  EXPECT_EQ(get_settings_from_xmp(-1, 0, m1.data(), nullptr, &s), -3);
  // Short texts and texts without a declaration hold no settings.
  EXPECT_EQ(read(-1, std::string(34, ' '), nullptr), 0);
  EXPECT_EQ(read(1, std::string(200, ' '), &s), 0);
  std::string otherBase = m1;
  // Changes the start of the namespace base without changing the length, so the declaration is no
  // longer recognised while the rest of the block stays intact.
  otherBase.replace(otherBase.find(kXmpSettingsNamespaceBase), 7, "https:/");
  EXPECT_EQ(read(-1, otherBase, nullptr), 0);
  // No readable version, or no method after it: -5.
  EXPECT_EQ(read(-1, "<x " + kDecl + "><vttm:Version>five</vttm:Version><vttm:Method>Vada Vororizara</vttm:Method>",
                 nullptr),
            -5);
  EXPECT_EQ(read(-1, "<x " + kDecl + "><vttm:Version>5.0</vttm:Version>", nullptr), -5);
  EXPECT_EQ(std::memcmp(&s, &untouched, sizeof s), 0);
  // Every prefix of a real packet is refused or read without reading past its NUL.
  for (std::size_t n = 0; n < m1.size(); n += 3) {
    MethodSettings t{};
    char lens[64] = {};
    read(-1, m1.substr(0, n), nullptr);
    read(1, m1.substr(0, n), &t);
    read(100, m1.substr(0, n), nullptr, lens);
  }
}

TEST(XmpReader, Lens) {
  const MethodSettings s{};
  // The 64 digits fill the field completely, which leaves no room for a NUL. The 70 letters have a
  // closing tag but exceed the field, so they give nothing rather than a cut-off name. The names
  // with quotes and brackets show that what the writer escapes is decoded again.
  struct Case {
    std::string text;
    std::string lens;
  } cases[] = {
      {packet_of(1, 1, s, "EF 24-70mm f/2.8L"), "EF 24-70mm f/2.8L"},
      {packet_of(1, 0, s, "A&B <C> 'D' \"E\""), "A&B <C> 'D' \"E\""},
      {packet_of(1, 0, s, "0123456789012345678901234567890123456789012345678901234567890123"),
       "0123456789012345678901234567890123456789012345678901234567890123"},
      {"<x xmlns:aux=\"http://ns.adobe.com/exif/1.0/aux/\" aux:Lens=\"Zoom 18-55\"/>", "Zoom 18-55"},
      // No closing tag within 64 bytes, an empty attribute, no closing quote: nothing copied.
      {"<x xmlns:aux='http://ns.adobe.com/exif/1.0/aux/'><aux:Lens>" + std::string(70, 'q') + "</aux:Lens>", ""},
      {"<x xmlns:aux='http://ns.adobe.com/exif/1.0/aux/' aux:Lens=\"\"/>", ""},
      {"<x xmlns:aux='http://ns.adobe.com/exif/1.0/aux/' aux:Lens=\"abc", ""},
      {"<x><aux:Lens>No declaration</aux:Lens></x>" + std::string(20, ' '), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lens);
    char lens[64];
    std::memset(lens, 0, sizeof lens);
    read(100, c.text, nullptr, lens);
    // strnlen is limited to 64 because a full field has no NUL to stop at.
    EXPECT_EQ(std::string(lens, strnlen(lens, 64)), c.lens);
  }
}

TEST(XmpReader, PresetAndImageFiles) {
  testing::TempDir dir;
  const std::string xmp = packet_of(1, 3, sample(3));
  // Filler on both sides shows that the offset and length alone pick out the block.
  const std::string image = std::string(100, 'i') + xmp + std::string(10, 'j');
  const std::string path = dir.file("img.bin");
  ASSERT_TRUE(testing::write_file(path, image));
  // One byte more than the block, for the NUL that extract_xmp adds behind it.
  std::vector<char> buf(xmp.size() + 1, 0);
  EXPECT_EQ(extract_xmp(path.c_str(), static_cast<int>(xmp.size()), 100, buf.data()), 3);
  EXPECT_EQ(std::string(buf.data(), xmp.size()), xmp);
  // A block may end exactly at the end of the file (as the TIFF writer places it); one
  // byte further is outside.
  const std::string atEnd = dir.file("end.bin");
  ASSERT_TRUE(testing::write_file(atEnd, std::string(50, 'i') + xmp));
  EXPECT_EQ(extract_xmp(atEnd.c_str(), static_cast<int>(xmp.size()), 50, buf.data()), 3);
  // 51 plus the block's length is one more than the file's size, so nothing is read.
  EXPECT_EQ(extract_xmp(atEnd.c_str(), static_cast<int>(xmp.size()), 51, buf.data()), 0);
  // An offset near the largest int, far beyond the end of this small file.
  EXPECT_EQ(extract_xmp(path.c_str(), 10, 2147483600, buf.data()), 0);
  EXPECT_EQ(extract_xmp(path.c_str(), -1, 0, buf.data()), 0);
  EXPECT_EQ(extract_xmp(dir.file("missing").c_str(), 10, 0, buf.data()), -1);
  ASSERT_TRUE(testing::write_file(dir.file("empty"), ""));
  // An empty file gives -1 even when no bytes are asked for, because its size is tested before the
  // range.
  EXPECT_EQ(extract_xmp(dir.file("empty").c_str(), 0, 0, buf.data()), -1);

  MethodSettings s{};
  EXPECT_EQ(parse_xmp(dir.file("missing").c_str(), -1, &s), -1);
  ASSERT_TRUE(testing::write_file(dir.file("p.xmp"), xmp));
  {
    testing::AllocFailureScope fail(1);
    // A failed allocation of the read buffer must come back as -4, without a parse.
    EXPECT_EQ(parse_xmp(dir.file("p.xmp").c_str(), -1, &s), -4);
  }
  EXPECT_EQ(parse_xmp(dir.file("p.xmp").c_str(), -1, &s), 3);
  // Unlike extract_xmp, parse_xmp accepts an empty file and reports that it holds no settings.
  EXPECT_EQ(parse_xmp(dir.file("empty").c_str(), -1, &s), 0);
}

// The same packets are read under each deliverable. Under Tessaline some method names are unknown,
// "Fusion/Realistic" is method 12 and the settings start without defaults, so the -7 placed in
// them beforehand must still be there wherever the packet has no element.
TEST(XmpVariants, TessalineReader) {
  const std::string realistic =
      element_block("4.2", "Fusion/Realistic",
                    "<vttm:Strength>1.5</vttm:Strength>\n<vttm:RadiusFactor>2.5</vttm:RadiusFactor>\n"
                    "<vttm:Influence>3.5</vttm:Influence>\n");
  const std::string adjust = element_block("4.2", "Fusion/Adjust", "<vttm:Shadows>6.5</vttm:Shadows>\n");
  const std::string ru = element_block("4.2", "Ruridez Uvozozor", "<vttm:Strength>9.0</vttm:Strength>\n");
  for (Deliverable d : {Deliverable::Application, Deliverable::PlugIn, Deliverable::Tessaline}) {
    // Declared inside the loop, so that each pass sets its own variant and ends it before the
    // next.
    testing::ScopedVariant variant(d);
    const bool t = d == Deliverable::Tessaline;
    SCOPED_TRACE(t);
    EXPECT_EQ(read(-1, realistic, nullptr), t ? 12 : 15);
    EXPECT_EQ(read(-1, element_block("5.0", "Zevadizu Zuruvavuz", ""), nullptr), t ? 0 : 3);
    EXPECT_EQ(read(-1, element_block("5.0", "Fusion/Natural", ""), nullptr), t ? 0 : 10);
    EXPECT_EQ(read(-1, element_block("5.0", "Fusion/Real-Estate", ""), nullptr), t ? 0 : 15);
    MethodSettings s;
    for (float& v : s.v) v = -7;
    if (t) {
      ASSERT_GT(read(12, realistic, &s), 0);
      EXPECT_EQ(s[0], 1.5f);
      EXPECT_EQ(s[9], 2.5f);
      EXPECT_EQ(s[10], 3.5f);
      EXPECT_EQ(s[1], -7);  // no defaults
      // The name is unknown in this form and reads as method 0, which does not match mode 3.
      EXPECT_EQ(read(3, element_block("5.0", "Zevadizu Zuruvavuz", ""), &s), -5);
    } else {
      // Here the packet is method 15, so asking for 12 is refused.
      EXPECT_EQ(read(12, realistic, &s), -5);
    }
    for (float& v : s.v) v = -7;
    ASSERT_GT(read(10, adjust, &s), 0);
    // Shadows is in the Tessaline table alone; elsewhere the element is passed over and slot 2
    // keeps its default 0.
    EXPECT_EQ(s[2], t ? 6.5f : 0.0f);
    // The packet has no Sharpness, so this shows the default 2 or, without defaults, the old -7.
    EXPECT_EQ(s[8], t ? -7.0f : 2.0f);
    for (float& v : s.v) v = -7;
    ASSERT_GT(read(1, ru, &s), 0);
    EXPECT_EQ(s[1], 9.0f);
    EXPECT_EQ(s[8], 50.0f);  // gamma default (the merge tool sets only this one)
    EXPECT_EQ(s[2], t ? -7.0f : 46.0f);
  }
}

}  // namespace
}  // namespace vt
