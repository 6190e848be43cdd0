// The command line as the plug-in uses it: options, usage messages, exit statuses.
#include "tessaline/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tessaline/test_support.h"
#include "testing/support.h"

namespace vt::tessaline {
namespace {

using test::run_tessaline;

// Each row runs the whole tool, so it pins down the order of the checks as well as their wording.
// Reading stops at the first bad option, and the checks after the options run one by one, so a row
// shows just the first that fails.
TEST(TessalineCommandLine, UsageErrorsEndWithStatusOneAndTheirLine) {
  vt::testing::TempDir dir;
  const std::string folder = dir.path();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // With good options, tessaline_main checks the count of arguments left, then the source folder,
  // then the output path. "-i1" is accepted but takes no file and leaves listOptionRead false, so
  // "x.tif" after it counts as a lone argument; adding "y.tif" passes the count and fails on the
  // folder.
  const std::vector<Case> cases = {
      {{}, "No command specified.\n"},
      {{"-a1"}, "No command specified.\n"},
      {{"-a3"}, "Unknown option \"-a3\".\n"},
      {{"-a"}, "Unknown option \"-a\".\n"},
      {{"-g3"}, "Unknown option \"-g3\".\n"},
      {{"-nx"}, "Unknown option \"-nx\".\n"},
      {{"-bx", "8"}, "Unknown option \"-bx\".\n"},
      {{"-hx"}, "Unknown option \"-hx\".\n"},
      {{"-tx", "f"}, "Unknown option \"-tx\".\n"},
      {{"-ux", "f"}, "Unknown option \"-ux\".\n"},
      {{"-z"}, "Unknown option \"-z\".\n"},
      {{"-"}, "Unknown option \"-\".\n"},
      {{"-a1", "-q", "cmd"}, "Unknown option \"-q\".\n"},
      // A value option standing last has no value.
      {{"-o"}, "Option -o needs a value.\n"},
      {{"-a1", "-bi"}, "Option -bi needs a value.\n"},
      {{"-f"}, "Option -f needs a value.\n"},
      {{"-f", folder, "CreateHDR"}, "At least one input file must be specified.\n"},
      {{"-i1", "x.tif"}, "At least one input file must be specified.\n"},
      {{"-i1", "x.tif", "y.tif"}, "No source folder provided\n"},
      {{"CreateHDR", "a.tif", "b.tif"}, "No source folder provided\n"},
      {{"-o", dir.file("out.hdr"), "CreateHDR", "a"}, "No source folder provided\n"},
      {{"-f", folder, "CreateHDR", "a"}, "No output path specified.\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_tessaline(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(r.status, 1) << joined;
    // Compares the whole text, so an extra diagnostic line fails the row too.
    EXPECT_EQ(r.err, c.err) << joined;
  }
}

TEST(TessalineCommandLine, MissingInputsEndWith254) {
  vt::testing::TempDir dir;
  const std::string out = dir.file("out.hdr");
  // A folder that holds only ".DS_Store" and a sub-folder gives no input.
  const std::string empty = dir.file("empty");
  ASSERT_EQ(::mkdir(empty.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((empty + "/sub").c_str(), 0700), 0);
  ASSERT_TRUE(vt::testing::write_file(empty + "/.DS_Store", "x"));
  ASSERT_TRUE(vt::testing::write_file(empty + "/sub/a.tif", "x"));

  // The two trailing arguments only satisfy the count check: inputs come from the folder, so "a"
  // need not exist.
  auto r = run_tessaline({"-f", empty, "-o", out, "CreateHDR", "a"});
  EXPECT_EQ(r.status, 254);
  EXPECT_EQ(r.err, "No input files received by VantoralClient - 0\n");

  r = run_tessaline({"-f", dir.file("nope"), "-o", out, "CreateHDR", "a"});
  EXPECT_EQ(r.status, 254);
  EXPECT_EQ(r.err, "The source folder " + dir.file("nope") + " does not exist.\n");
  // A regular file passes stat but not S_ISDIR, so the run ends before any listing.
  r = run_tessaline({"-f", empty + "/.DS_Store", "-o", out, "CreateHDR", "a"});
  EXPECT_EQ(r.status, 254);

  // "-i3" skips the positional checks, even standing last with nothing to take.
  r = run_tessaline({"-o", out, "-i3", dir.file("a"), dir.file("b"), dir.file("c")});
  // None of the three names exists, so each is left out of the merge and the empty input list ends
  // the run.
  EXPECT_EQ(r.status, 254);
  r = run_tessaline({"-o", out, "-i3"});
  EXPECT_EQ(r.status, 254);
  struct stat st;
  // All the runs above share this output path, so one check covers them.
  EXPECT_NE(::stat(out.c_str(), &st), 0);
}

// A utility option standing last is no usage error, unlike "-o": it leaves utilityFile unset, and
// tessaline_main returns before it looks at output or inputs.
TEST(TessalineCommandLine, UtilityWithoutFileEndsWith255) {
  EXPECT_EQ(run_tessaline({"-tf"}).status, 255);
  EXPECT_EQ(run_tessaline({"-uu"}).status, 255);
}

// Reads options without running the tool. The array has no closing null pointer, so parse_options
// must test the index against argc before it reads an element. After an error the result keeps
// whatever was set before it.
ToolOptions parse(std::vector<std::string> args, int* status = nullptr) {
  std::vector<const char*> argv{"Tessaline"};
  for (auto& a : args) argv.push_back(a.c_str());
  ToolOptions o;
  const ParseResult r = parse_options(static_cast<int>(argv.size()), argv.data(), &o);
  if (status) *status = r.status;
  return o;
}

TEST(TessalineCommandLine, OptionsBecomeTheMergeSettings) {
  struct Case {
    std::vector<std::string> args;
    int align, type, crop, persp, needNoise, who, ghost, detect;
  };
  // Letters count by position: 'p' is read only at index 4, so "-a2np" sets perspective while
  // "-a2p" changes neither crop nor perspective. 'h' counts only after "-g2". "-no9" stores 109,
  // which still asks for noise reduction with who at 0, and a later "-no" puts 102 back to 100.
  const std::vector<Case> cases = {
      {{"-a1"}, 1, 0, 1, 0, 0, 0, 0, 0},
      {{"-a2n"}, 1, 1, 0, 0, 0, 0, 0, 0},
      {{"-a2np"}, 1, 1, 0, 1, 0, 0, 0, 0},
      {{"-a2p"}, 1, 1, 1, 0, 0, 0, 0, 0},
      {{"-g1"}, 0, 0, 1, 0, 0, 0, 1, 0},
      {{"-g2"}, 0, 0, 1, 0, 0, 0, 1, 0},
      {{"-g2h"}, 0, 0, 1, 0, 0, 0, 1, 1},
      {{"-g1h"}, 0, 0, 1, 0, 0, 0, 1, 0},
      {{"-g2x"}, 0, 0, 1, 0, 0, 0, 1, 0},
      {{"-no"}, 0, 0, 1, 0, 1, 0, 0, 0},
      {{"-no5"}, 0, 0, 1, 0, 1, 0, 0, 0},
      {{"-no1"}, 0, 0, 1, 0, 1, 1, 0, 0},
      {{"-no2"}, 0, 0, 1, 0, 1, 2, 0, 0},
      {{"-no9"}, 0, 0, 1, 0, 1, 0, 0, 0},
      {{"-no2", "-no"}, 0, 0, 1, 0, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    int status = -1;
    const ToolOptions o = parse(c.args, &status);
    ASSERT_EQ(status, 0) << c.args[0];
    const SettingsDico s = settings_from_options(o);
    EXPECT_EQ(s.alignmentSettings.NeedAlignment, c.align) << c.args[0];
    EXPECT_EQ(s.alignmentSettings.AlignmentType, c.type) << c.args[0];
    EXPECT_EQ(s.alignmentSettings.Crop, c.crop) << c.args[0];
    EXPECT_EQ(s.alignmentSettings.WithPerspectiveCorrection, c.persp) << c.args[0];
    EXPECT_EQ(s.noiseSettings.NeedNoiseReduction, c.needNoise) << c.args[0];
    EXPECT_EQ(s.noiseSettings.NoiseReductionWho, c.who) << c.args[0];
    EXPECT_EQ(s.ghostingSettings.NeedGhostingReduction, c.ghost) << c.args[0];
    EXPECT_EQ(s.ghostingSettings.GhostingDetection, c.detect) << c.args[0];
  }
}

TEST(TessalineCommandLine, ValuesListsAndUtilities) {
  EXPECT_EQ(parse({}).outputDepth, 8);
  EXPECT_EQ(parse({"-bi", "16"}).outputDepth, 16);
  // Blanks are skipped and reading stops at 'x'.
  EXPECT_EQ(parse({"-bi", "  -7x"}).outputDepth, -7);
  EXPECT_EQ(parse({"-bi", "abc"}).outputDepth, 0);
  // Too large for an int, so it saturates.
  EXPECT_EQ(parse({"-bi", "99999999999"}).outputDepth, 2147483647);
  // A value option takes the next argument whatever it begins with.
  EXPECT_EQ(*parse({"-o", "-a1"}).outputPath, "-a1");
  EXPECT_EQ(*parse({"-o", "a", "-o", "b"}).outputPath, "b");

  // "-i2" takes two arguments whatever they look like, so "-b" is a file name here; "-i3" then
  // replaces that list.
  ToolOptions o = parse({"-i2", "a", "-b", "-i3", "c", "d"});
  EXPECT_EQ(o.listedFiles, (std::vector<std::string>{"c", "d"}));  // fewer at the end
  // "-i1" empties the list, but listOptionRead stays set from "-i2".
  o = parse({"-i2", "a", "b", "-i1"});
  EXPECT_TRUE(o.listedFiles.empty());
  EXPECT_TRUE(o.listOptionRead);
  o = parse({"-ix", "a"});
  EXPECT_FALSE(o.listOptionRead);

  // All three options write the same utilityFile, so the last one's argument remains.
  o = parse({"-tf", "t", "-uc", "u", "-uu", "v"});
  EXPECT_TRUE(o.halfTest && o.legacyTest && o.profileUpgrade);
  EXPECT_EQ(*o.utilityFile, "v");

  const AutomationDico a = automation_from_options(parse({"-hn", "-o", "x.hdr"}));
  EXPECT_EQ(*a.outputPath, "x.hdr");
  EXPECT_EQ(*a.outputDepth, 8);
  EXPECT_EQ(*a.needNormalise, 1);
}

TEST(TessalineCommandLine, FolderListingIsSortedByNameWithNumbers) {
  vt::testing::TempDir dir;
  for (const char* n : {"img10.tif", "img2.tif", "img1.tif", "a.tif", ".DS_Store"})
    ASSERT_TRUE(vt::testing::write_file(dir.file(n), "x"));
  // A folder is left out even when its name looks like a photo's.
  ASSERT_EQ(::mkdir(dir.file("img3.tif").c_str(), 0700), 0);
  // A link to a regular file is listed under its own name.
  ASSERT_EQ(::symlink(dir.file("a.tif").c_str(), dir.file("link.tif").c_str()), 0);
  std::vector<std::string> files;
  ASSERT_TRUE(list_folder_files(dir.path(), &files));
  const std::vector<std::string> want = {dir.file("a.tif"), dir.file("img1.tif"), dir.file("img2.tif"),
                                         dir.file("img10.tif"), dir.file("link.tif")};
  EXPECT_EQ(files, want);
  EXPECT_TRUE(numeric_file_less("x9", "x10"));
  EXPECT_FALSE(numeric_file_less("x10", "x9"));
  // Equal numbers still need an order: the one without the leading zero comes first.
  EXPECT_TRUE(numeric_file_less("x1", "x01"));
}

}  // namespace
}  // namespace vt::tessaline
