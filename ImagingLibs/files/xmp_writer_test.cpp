/*
 * Checks the settings packet byte by byte: its exact text, value formats, lens handling, insertion
 * into existing packets, block counting, preset files and variant differences. Most tests go
 * through embed, which measures and writes each packet and compares the two, or through insert,
 * which counts the blocks, picks the next index and confirms that a refused packet is untouched.
 * Some results are also read back with the reader. Allocation failures, write failures and
 * variants are switched on by scope objects, so the calls they affect must stay inside those
 * blocks.
 */
#include "files/xmp_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "files/xmp_reader.h"
#include "testing/support.h"
#include "testing/write_failure.h"
#include "testing/variant_scope.h"

namespace vt {
namespace {

// The whole text embed_xmp produces, after checking that the measure equals the write and
// that nothing is written past it.
std::string embed(int mode, int method, const MethodSettings& s, const char* lens = nullptr, int lensLength = -1) {
  // A default length of -1 means the text is NUL-terminated. A caller passing a field without a
  // NUL must give the length itself, or strlen would run past its end.
  if (lens && lensLength < 0) lensLength = static_cast<int>(std::strlen(lens));
  const int n = embed_xmp(0, method, &s, lens ? lensLength : 0, lens, nullptr);
  EXPECT_GT(n, 0);
  // The eight '#' bytes behind the measured length are guards: a write that exceeds the measure
  // changes them and fails the comparison below.
  std::vector<char> out(static_cast<std::size_t>(n) + 8, '#');
  EXPECT_EQ(embed_xmp(mode, method, &s, lens ? lensLength : 0, lens, out.data()), n);
  EXPECT_EQ(std::string(out.begin() + n, out.end()), std::string(8, '#'));
  return std::string(out.data(), static_cast<std::size_t>(n));
}

// Written out literally instead of built from the namespace constants, so a changed constant shows
// up as a failure.
const std::string kOpen =
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
    "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n\n";
const std::string kClose = "</rdf:RDF>\n</x:xmpmeta>\n";

// Expects version 5.0, so it fits packets written outside the Tessaline scope only.
std::string settings_open(int index) {
  char idx[8];
  std::snprintf(idx, sizeof idx, "%02d", index);
  return std::string("<rdf:Description rdf:about=''\nxmlns:vttm='") + kXmpSettingsNamespaceBase +
         "vantoral_settings" + idx + "'>\n<vttm:Version>5.0</vttm:Version>\n";
}

// Fixes the order of the parts: wrapper, lens description, settings description, closing tags. All
// settings are zero, so each line shows its number of decimals.
TEST(EmbedXmp, ExactPacketOfMethod2WithLens) {
  const MethodSettings s{};
  const std::string lensBlock =
      "<rdf:Description rdf:about=''\n"
      "xmlns:aux='http://ns.adobe.com/exif/1.0/aux/'>\n"
      "<aux:Lens>EF24-70mm f/2.8L USM</aux:Lens>\n"
      "</rdf:Description>\n\n";
  // Elements follow the order of the method 2 table, with six decimals for the clips and one for
  // the rest.
  const std::string block = settings_open(1) +
                            "<vttm:Method>Vada Vororizara</vttm:Method>\n"
                            "<vttm:Brightness>0.0</vttm:Brightness>\n"
                            "<vttm:Compression>0.0</vttm:Compression>\n"
                            "<vttm:Contrast>0.0</vttm:Contrast>\n"
                            "<vttm:WhiteClip>0.000000</vttm:WhiteClip>\n"
                            "<vttm:BlackClip>0.000000</vttm:BlackClip>\n"
                            "<vttm:ColorTemperature>0.0</vttm:ColorTemperature>\n"
                            "<vttm:Saturation>0.0</vttm:Saturation>\n"
                            "</rdf:Description>\n\n";
  EXPECT_EQ(embed(1, 2, s, "EF24-70mm f/2.8L USM"), kOpen + lensBlock + block + kClose);
  // Block form: the same without the first two and the last two lines (202 = 2 + 200).
  EXPECT_EQ(embed(1, 202, s), block);
  // 201 is method 1 in block form.
  EXPECT_NE(embed(1, 201, s).find("<vttm:Method>Ruridez Uvozozor</vttm:Method>"), std::string::npos);
  // Index 7 numbers the block 07.
  EXPECT_EQ(embed(7, 202, s), settings_open(7) + block.substr(settings_open(1).size()));
}

TEST(EmbedXmp, ByteCounts) {
  const MethodSettings s{};
  // The opening is 37 bytes for the x:xmpmeta line, 65 for the rdf:RDF tag and 2 line feeds. The
  // closing lines add 11 and 13 bytes, which gives the 128 bytes of an empty packet.
  EXPECT_EQ(kOpen.size(), 104u);
  EXPECT_EQ(kClose.size(), 24u);
  EXPECT_EQ(embed(1, 0, s), kOpen + kClose);  // 128 bytes
  EXPECT_EQ(embed_xmp(0, 0, &s, 0, nullptr, nullptr), 128);
  const std::string lensOnly = embed(1, 0, s, "L");
  // The 77 bytes are the 30 of the description line and the 47 of the aux declaration, and 20 is
  // the closing tag with two line feeds. With the 23-byte lens line the packet comes to 248 bytes.
  EXPECT_EQ(lensOnly.size(), 128u + 77 + std::strlen("<aux:Lens>L</aux:Lens>\n") + 20);
  // Methods without a form (and method 12 here) get a settings description with the Version
  // line only: 30 + declaration + 33 + 20.
  const std::string decl = std::string("xmlns:vttm='") + kXmpSettingsNamespaceBase + "vantoral_settings01'>\n";
  for (int method : {4, 9, 12, 13, 14, 16}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(embed(1, method, s), kOpen + settings_open(1) + "</rdf:Description>\n\n" + kClose);
    EXPECT_EQ(embed(1, method, s).size(), 128u + 30 + decl.size() + 33 + 20);
  }
  // The measure equals the written length for every method, with and without a lens.
  MethodSettings busy{};
  // Large negative values lengthen the numbers, so a measure that assumed short values would
  // differ from the write.
  for (int i = 0; i < 20; ++i) busy[i] = -123.456f * (i + 1);
  // Replaces the loop's value so that method 1 takes the Slider path and writes slot 17.
  busy[16] = 1;
  for (int method : {1, 2, 3, 10, 11, 15, 201, 203, 215})
    for (const char* lens : {static_cast<const char*>(nullptr), "A&B <C> 'D' \"E\""}) embed(3, method, busy, lens);
}

struct ValueCase {
  int method;
  int slot;
  float value;
  const char* element;  // the expected element line
};

// Sets one slot at a time and leaves the others zero, so each expected line depends on a single
// value. The value 72.25 lies exactly halfway between two results and is expected as 72.2.
TEST(EmbedXmp, ValueFormats) {
  const ValueCase cases[] = {
      {1, 8, 50, "<vttm:Gamma>1.00</vttm:Gamma>"},
      {1, 8, 0, "<vttm:Gamma>2.00</vttm:Gamma>"},
      {1, 8, 100, "<vttm:Gamma>0.50</vttm:Gamma>"},
      {1, 15, 0, "<vttm:IsPano360>No </vttm:IsPano360>"},
      {1, 15, 0.5f, "<vttm:IsPano360>Yes</vttm:IsPano360>"},
      {1, 3, 0.25f, "<vttm:WhiteClip>0.250000</vttm:WhiteClip>"},
      {1, 1, 72.25f, "<vttm:Strength>72.2</vttm:Strength>"},
      {3, 3, 1.0f, "<vttm:WhiteClip>4.717</vttm:WhiteClip>"},
      {3, 4, 5.0f, "<vttm:BlackClip>7.975</vttm:BlackClip>"},
      {3, 3, 0.0f, "<vttm:WhiteClip>0.000</vttm:WhiteClip>"},
      {3, 3, 10.0f, "<vttm:WhiteClip>10.000</vttm:WhiteClip>"},
      {10, 7, 1, "<vttm:IsPano360>Yes</vttm:IsPano360>"},
      {15, 8, 3.5f, "<vttm:LocalContrast>3.5</vttm:LocalContrast>"},
  };
  for (const auto& c : cases) {
    MethodSettings s{};
    s[c.slot] = c.value;
    // The line feeds on both sides force a whole-line match, so extra digits or padding around the
    // value would fail.
    EXPECT_NE(embed(1, c.method, s).find(std::string("\n") + c.element + "\n"), std::string::npos) << c.element;
  }
  // Smoothing: Light mode by code (padded texts), Slider mode by value.
  const char* texts[] = {"Very High", "High    ", "Medium  ", "Low     ", "Very Low"};
  // Slot 16 stays zero here, which selects the Light texts. The trailing blanks are part of what
  // is compared.
  for (int code = 0; code < 5; ++code) {
    MethodSettings s{};
    s[5] = static_cast<float>(code);
    const std::string p = embed(1, 1, s);
    EXPECT_NE(p.find("<vttm:SmoothingMode>Light</vttm:SmoothingMode>\n<vttm:Smoothing>" + std::string(texts[code]) +
                     "</vttm:Smoothing>\n"),
              std::string::npos);
  }
  // Slot 5 is left at zero, which would read "Very High" in Light mode, so finding -3.5 proves the
  // value came from slot 17.
  MethodSettings slider{};
  slider[16] = 1;
  slider[17] = -3.5f;
  EXPECT_NE(embed(1, 1, slider).find("<vttm:SmoothingMode>Slider</vttm:SmoothingMode>\n<vttm:Smoothing>-3.5<"),
            std::string::npos);
}

// Covers both limits on the lens text: the five characters XML reserves, and the 64-byte field
// that may have no terminator.
TEST(EmbedXmp, LensIsEscapedAndBoundedByItsField) {
  const MethodSettings s{};
  EXPECT_NE(embed(1, 0, s, "A&B<C>'D'\"E\"").find("<aux:Lens>A&amp;B&lt;C&gt;&apos;D&apos;&quot;E&quot;</aux:Lens>"),
            std::string::npos);
  // A 64-byte field without a NUL: exactly 64 bytes are used (exact-size heap block for ASan).
  std::unique_ptr<char[]> field(new char[64]);
  std::memset(field.get(), 'z', 64);
  const std::string p = embed(1, 0, s, field.get(), 64);
  EXPECT_NE(p.find("<aux:Lens>" + std::string(64, 'z') + "</aux:Lens>"), std::string::npos);
  // A length beyond the field is bounded by the field.
  EXPECT_EQ(embed(1, 0, s, field.get(), 500), p);
}

// A packet as another program writes it: an xpacket wrapper and the rdf:RDF tag after byte 65.
std::string foreign_packet(const std::string& afterTag) {
  return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Other\">\n"
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
         afterTag +
         "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:format>image/jpeg"
         "</dc:format></rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>";
}

// Runs the insertion as the tone-mapping workspace does; returns the result and the packet.
int insert(const std::string& packet, int method, const MethodSettings& s, std::string* out) {
  // With index 0 only the method and settings matter, so the length can be asked for before any
  // buffer exists.
  const int block = insert_xmp(0, method, &s, 0, 0, nullptr);
  // The length passed on includes the NUL, which both the counter and the insertion expect as the
  // last byte.
  const int len = static_cast<int>(packet.size()) + 1;
  std::vector<char> buf(static_cast<std::size_t>(len + block), 0);
  std::memcpy(buf.data(), packet.data(), packet.size());
  const int n = vtsettings_occurences_in_xmp(len, buf.data());
  // The new block takes the number after the existing count: one block present gives 2. No blocks,
  // an error or more than 19 blocks give 1.
  const int index = n >= 1 && n <= 19 ? n + 1 : 1;
  const std::vector<char> before = buf;
  const int r = insert_xmp(index, method, &s, len, block, buf.data());
  if (r <= 0) {
    EXPECT_TRUE(buf == before) << "the packet must stay unchanged on failure";
  }
  *out = std::string(buf.data(), buf.size() - 1);
  // Drops the final NUL. After a success the rest is exactly the old packet plus the block.
  return r;
}

// Covers where the block goes, how it is numbered, and that older content survives the insertion.
TEST(InsertXmp, NewestBlockFirstAndNumbered) {
  MethodSettings s{};
  s[0] = 12.5f;
  const std::string block = embed(1, 202, s);
  ASSERT_EQ(insert_xmp(0, 2, &s, 0, 0, nullptr), static_cast<int>(block.size()));

  // Tag followed by a line feed and a space: inserted directly after the ">".
  std::string out;
  const std::string p1 = foreign_packet("\n ");
  ASSERT_EQ(insert(p1, 2, s, &out), static_cast<int>(block.size()));
  // Five is the length of the searched text, so tagEnd is the offset just behind the bracket.
  const std::size_t tagEnd = p1.find("ns#\">") + 5;
  EXPECT_EQ(out, p1.substr(0, tagEnd) + block + p1.substr(tagEnd));
  // Followed by two line feeds: inserted between them.
  const std::string p2 = foreign_packet("\n\n");
  // The first line feed stays in front of the block and the second follows it, hence the split at
  // tagEnd + 1.
  ASSERT_GT(insert(p2, 2, s, &out), 0);
  EXPECT_EQ(out, p2.substr(0, tagEnd + 1) + block + p2.substr(tagEnd + 1));

  // Into the system's own packet (tag at byte 37): the older block and the lens survive, the
  // new block comes first and is numbered one above the count.
  MethodSettings old{};
  old[1] = 33;
  // Holds a method 1 block and a lens, so the insertion has something to preserve and the count
  // starts at one.
  const std::string own = embed(1, 1, old, "Lens 50mm");
  EXPECT_EQ(own.find("<rdf:RDF"), 37u);
  ASSERT_EQ(insert(own, 2, s, &out), static_cast<int>(block.size()));
  EXPECT_EQ(out.size(), own.size() + block.size());
  EXPECT_NE(out.find("vantoral_settings02"), std::string::npos);
  // The higher number comes first in the text because each block goes in directly behind the tag.
  EXPECT_LT(out.find("vantoral_settings02"), out.find("vantoral_settings01"));
  EXPECT_NE(out.find("<aux:Lens>Lens 50mm</aux:Lens>"), std::string::npos);
  EXPECT_NE(out.find("<vttm:Strength>33.0</vttm:Strength>"), std::string::npos);
  // The appended NUL becomes part of the size, since the counter refuses text whose last counted
  // byte is not zero.
  const std::string text = out + '\0';
  EXPECT_EQ(vtsettings_occurences_in_xmp(static_cast<int>(text.size()), text.data()), 2);
  EXPECT_EQ(get_settings_from_xmp(-1, static_cast<int>(text.size()), text.data(), nullptr, nullptr), 2);
  MethodSettings back{};
  EXPECT_GT(get_settings_from_xmp(2, static_cast<int>(text.size()), text.data(), nullptr, &back), 0);
  // The older block left slot 0 at zero, so 12.5 can only have come from the inserted one.
  EXPECT_FLOAT_EQ(back[0], 12.5f);
  // A third block is numbered 03.
  std::string third;
  // The packet now declares two settings blocks, so the helper asks for index 3.
  ASSERT_GT(insert(out, 11, s, &third), 0);
  EXPECT_NE(third.find("vantoral_settings03"), std::string::npos);
}

// Each packet breaks one condition of the insertion. The helper adds a NUL, so 33 characters make
// a length of 34, and 36 + 93 characters make 130, the largest lengths those two checks refuse.
TEST(InsertXmp, Refusals) {
  const MethodSettings s{};
  const int block = insert_xmp(0, 1, &s, 0, 0, nullptr);
  struct Case {
    const char* name;
    std::string packet;
    int result;  // 0: any negative value
  } cases[] = {
      {"34 bytes", std::string(33, 'a'), -34},
      {"130 bytes", "<x:xmpmeta xmlns:x='adobe:ns:meta/'>" + std::string(93, ' '), -130},
      {"no xmpmeta", std::string(200, 'a'), 0},
      {"no rdf tag", "<x:xmpmeta xmlns:x='adobe:ns:meta/'>" + std::string(200, ' '), 0},
      {"rdf tag before xmpmeta", foreign_packet("\n").substr(0, 0) +
                                     "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                                     "<x:xmpmeta xmlns:x='adobe:ns:meta/'>" + std::string(100, ' '), 0},
      {"two bytes after the tag", "<x:xmpmeta xmlns:x='adobe:ns:meta/'>" + std::string(60, ' ') +
                                      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>x", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    // The helper also compares the buffer with its earlier copy, so these cases check both the
    // result and that nothing was written.
    const int r = insert(c.packet, 1, s, &out);
    if (c.result) {
      EXPECT_EQ(r, c.result);
    } else {
      EXPECT_LT(r, 0);
    }
  }
  // Room smaller than the block is refused, the packet untouched.
  std::string p = foreign_packet("\n");
  std::vector<char> buf(p.size() + 1 + static_cast<std::size_t>(block), 0);
  std::memcpy(buf.data(), p.data(), p.size());
  const auto before = buf;
  // One byte less than the measured block is already too little.
  EXPECT_LT(insert_xmp(1, 1, &s, static_cast<int>(p.size()) + 1, block - 1, buf.data()), 0);
  EXPECT_TRUE(buf == before);
  // Out of memory for the saved tail.
  {
    // The buffer was filled before this scope began, so the allocation that fails belongs to the
    // insertion.
    testing::AllocFailureScope fail(1);
    EXPECT_EQ(insert_xmp(1, 1, &s, static_cast<int>(p.size()) + 1, block, buf.data()), -4);
  }
  EXPECT_TRUE(buf == before);
}

TEST(CountSettingsBlocks, BothQuotesAndTheNul) {
  const std::string base = kXmpSettingsNamespaceBase;
  // Three declarations, of which two count: one in single and one in double quotes under the base.
  // The third has another URI, and the name "x" shows that the part after the base does not
  // matter.
  std::string t = "xmlns:vttm='" + base + "vantoral_settings01' xmlns:vttm=\"" + base + "x\" xmlns:vttm='other/'";
  EXPECT_EQ(vtsettings_occurences_in_xmp(static_cast<int>(t.size()) + 1, t.c_str()), 2);
  // Without the extra byte the last counted character is a quote, not the NUL, so the text is
  // refused.
  EXPECT_EQ(vtsettings_occurences_in_xmp(static_cast<int>(t.size()), t.c_str()), -3);
  EXPECT_EQ(vtsettings_occurences_in_xmp(1, ""), 0);
  // A declaration cut by the final NUL does not count.
  const std::string cut = "xmlns:vttm='" + base.substr(0, 5);
  EXPECT_EQ(vtsettings_occurences_in_xmp(static_cast<int>(cut.size()) + 1, cut.c_str()), 0);
}

// Follows preset files from writing to reading, then covers each failure result of write_xmp.
TEST(WriteXmp, PresetFiles) {
  testing::TempDir dir;
  MethodSettings s{};
  s[0] = 4.5f;
  for (int method : {1, 2, 3, 10, 11, 15}) {
    SCOPED_TRACE(method);
    const std::string path = dir.file("p" + std::to_string(method) + ".xmp");
    ASSERT_EQ(write_xmp(path.c_str(), method, &s), 1);
    // The file must equal the packet exactly, so a stray NUL at the end would fail here.
    EXPECT_EQ(testing::read_file(path), embed(1, method, s));
    EXPECT_EQ(parse_xmp(path.c_str(), -1, nullptr), method);
    MethodSettings back{};
    EXPECT_GT(parse_xmp(path.c_str(), method, &back), 0);
  }
  const std::string none = dir.file("m14.xmp");
  // Method 14 is refused before the path is used.
  EXPECT_EQ(write_xmp(none.c_str(), 14, &s), -2);
  EXPECT_TRUE(testing::read_file(none).empty());
  // The directory "no" does not exist, so the file cannot be created.
  EXPECT_EQ(write_xmp(dir.file("no/dir.xmp").c_str(), 1, &s), -1);
  {
    // A full disk: the write fails and no file is left behind.
    testing::WriteFailureScope full(16);
    EXPECT_EQ(write_xmp(dir.file("full.xmp").c_str(), 1, &s), -3);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("full.xmp")));
  {
    testing::AllocFailureScope fail(1);
    // The path is writable, so -4 comes from the packet buffer and not from opening the file.
    EXPECT_EQ(write_xmp(dir.file("oom.xmp").c_str(), 1, &s), -4);
  }
}

// Compares the forms of the two variants. The packets are built inside the scopes, because the
// variant is consulted while writing, and compared afterwards.
TEST(XmpVariants, TessalineWriter) {
  MethodSettings s{};
  // Slot 2 feeds Shadows in the Tessaline form of method 10, and slot 8 feeds Sharpness. The
  // nonzero values show that each element reads its own slot.
  s[2] = 7;
  s[8] = 3;
  std::string m10, m3, m15, m12, plug10;
  {
    testing::ScopedVariant tool(Deliverable::Tessaline);
    m10 = embed(1, 10, s);
    m3 = embed(1, 3, s);
    m15 = embed(1, 15, s);
    m12 = embed(1, 12, s);
  }
  {
    testing::ScopedVariant plugIn(Deliverable::PlugIn);
    plug10 = embed(1, 10, s);
  }
  EXPECT_NE(m10.find("<vttm:Version>4.2</vttm:Version>"), std::string::npos);
  EXPECT_NE(m10.find("<vttm:BlendingPoint>0.0</vttm:BlendingPoint>\n<vttm:Shadows>7.0</vttm:Shadows>\n"
                     "<vttm:Saturation>"),
            std::string::npos);
  // Methods 3 and 15 have no form under Tessaline, so their packets carry the version line but no
  // Method element.
  EXPECT_EQ(m3.find("<vttm:Method>"), std::string::npos);
  EXPECT_EQ(m15.find("<vttm:Method>"), std::string::npos);
  EXPECT_NE(m12.find("<vttm:Method>Fusion/Realistic</vttm:Method>\n<vttm:Strength>0.0</vttm:Strength>\n"
                     "<vttm:Sharpness>3.0</vttm:Sharpness>\n<vttm:Saturation>0.0</vttm:Saturation>\n"),
            std::string::npos);
  // Written without a scope, this packet must match the plug-in one, so the plug-in forms are also
  // what the other tests here see.
  EXPECT_EQ(plug10, embed(1, 10, s));
  EXPECT_EQ(plug10.find("vttm:Shadows"), std::string::npos);
  EXPECT_NE(plug10.find("<vttm:Version>5.0</vttm:Version>"), std::string::npos);
}

}  // namespace
}  // namespace vt
