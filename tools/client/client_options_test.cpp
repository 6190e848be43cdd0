/*
 * Tests the command line at two levels. Accepted options go through parse, which calls the reader
 * directly and captures its messages in memory, so that the settings can be examined. Usage errors
 * run the built program as a child, so that its exit status, both output streams and the channel
 * folder can be checked. The expected texts include the trace, so they hold only while kDebug is
 * on.
 */
#include "client/client_options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/client_test_support.h"

namespace vt::client {
namespace {

using testing::ClientFolderTest;
namespace fs = std::filesystem;

struct Parsed {
  int status = 0;
  ClientOptions options;
  std::string err;
};

Parsed parse(std::vector<std::string> args) {
  // The reader skips argv[0], so a program name goes in front. It also counts: four arguments are
  // traced as "argc: 5".
  args.insert(args.begin(), "VantoralClient");
  std::vector<const char*> argv;
  // The pointers refer into args, which must not change from here until the reader has returned.
  for (const std::string& a : args) argv.push_back(a.c_str());
  Parsed p;
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* err = open_memstream(&buffer, &size);
  p.status = read_command_line(static_cast<int>(argv.size()), argv.data(), &p.options, err);
  // The stream sets buffer and size when it is flushed or closed, so closing has to come before
  // the copy. The buffer then belongs to the caller and is freed after it.
  std::fclose(err);
  p.err.assign(buffer, size);
  std::free(buffer);
  return p;
}

// Each case adds its options to a command line that is otherwise complete, so a status other than
// 0 can only come from the options under test.
TEST(ClientCommandLine, OptionsSetTheRequestSettings) {
  struct Case {
    std::vector<std::string> options;
    std::function<void(const ClientOptions&)> check;
  };
  const std::vector<Case> cases = {
      {{"-a1"}, [](const ClientOptions& o) {
         EXPECT_EQ(o.align, 1);
         EXPECT_EQ(o.alignmentType, 0);
         EXPECT_EQ(o.noCrop, 0);
         EXPECT_EQ(o.perspectiveCorrection, 0);
       }},
      {{"-a2n"}, [](const ClientOptions& o) {
         // Here "n" stands in third place after the dash, where the crop flag is looked for.
         EXPECT_EQ(o.alignmentType, 1);
         EXPECT_EQ(o.noCrop, 1);
       }},
      {{"-a1np"}, [](const ClientOptions& o) { EXPECT_EQ(o.perspectiveCorrection, 1); }},
      {{"-a2p"}, [](const ClientOptions& o) {
         EXPECT_EQ(o.perspectiveCorrection, 0);  // its "p" is in fourth place
         EXPECT_EQ(o.noCrop, 0);
       }},
      {{"-a1n", "-a2"}, [](const ClientOptions& o) {  // flags stay set, values are replaced
         EXPECT_EQ(o.noCrop, 1);
         EXPECT_EQ(o.alignmentType, 1);
       }},
      {{"-g2h"}, [](const ClientOptions& o) {
         // The "h" changes the ghost type only after "2"; the two cases that follow show it
         // ignored after "1" and another letter falling back to type 2.
         EXPECT_EQ(o.reduceGhosts, 1);
         EXPECT_EQ(o.ghostType, 3);
       }},
      {{"-g1h"}, [](const ClientOptions& o) { EXPECT_EQ(o.ghostType, 1); }},
      {{"-g2x"}, [](const ClientOptions& o) { EXPECT_EQ(o.ghostType, 2); }},
      {{"-no5"}, [](const ClientOptions& o) { EXPECT_EQ(o.noiseCode, 100); }},
      {{"-no1", "-no2"}, [](const ClientOptions& o) { EXPECT_EQ(o.noiseCode, 102); }},
      {{"-no9"}, [](const ClientOptions& o) { EXPECT_EQ(o.noiseCode, 109); }},
      {{"-fx", "-f"}, [](const ClientOptions& o) { EXPECT_EQ(o.showFinishingTouch, 0); }},
      {{"-fi", "-ca", "-vh", "-wait"}, [](const ClientOptions& o) {
         // Only the first letter of "-wait" counts, so it means the same as "-w".
         EXPECT_EQ(o.showFinishingTouch, 1);
         EXPECT_EQ(o.reduceChromaticAberrations, 1);
         EXPECT_EQ(o.showHDRImage, 1);
         EXPECT_EQ(o.wait, 1);
       }},
      {{"-bi", "abc"}, [](const ClientOptions& o) { EXPECT_EQ(o.resultBits, 0); }},
      {{"-bi", "  -16x"}, [](const ClientOptions& o) { EXPECT_EQ(o.resultBits, -16); }},
      {{"-bi", "99999999999"}, [](const ClientOptions& o) { EXPECT_EQ(o.resultBits, 2147483647); }},
      {{"-o", "-first", "-o", "/out/second.tif"}, [](const ClientOptions& o) {
         // The value "-first" is taken as it stands although it begins with a dash, and the second
         // "-o" replaces it.
         EXPECT_EQ(o.outputName, "/out/second.tif");
       }},
      {{"-fo", "/other"}, [](const ClientOptions& o) { EXPECT_EQ(o.folder, "/other"); }},
  };
  for (const Case& c : cases) {
    // The folder comes first, so a case with its own "-fo" overrides it.
    std::vector<std::string> args = {"-fo", "/photos/folder"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // "-a3" would be an unknown option before the command. After it, it is one of the two inputs
    // counted below, and neither file needs to exist because parsing opens nothing.
    args.insert(args.end(), {"ToneMap", "-a3", "missing.tif"});  // after the command: source images
    const Parsed p = parse(args);
    SCOPED_TRACE(::testing::PrintToString(c.options));
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.options.command, "ToneMap");
    EXPECT_EQ(p.options.inputFileCount, 2);
    c.check(p.options);
  }
  // Without further options the defaults remain, and the full trace shows the order: the count,
  // each option letter, the command, the number of inputs.
  const Parsed plain = parse({"-fo", "/f", "CreateHDR", "x.tif"});
  EXPECT_EQ(plain.options.ghostType, 1);
  EXPECT_EQ(plain.options.resultBits, 8);
  EXPECT_FALSE(plain.options.outputName);
  EXPECT_EQ(plain.err, "argc: 5\nopt: f\ncommand: CreateHDR\ninputFileCount: 1\n");
}

// Gives the program runs a test suite name of their own, apart from the direct parsing tests,
// while keeping the shared folder fixture.
class ClientProgram : public ClientFolderTest {};

// The usage errors, run as the program: status 1, the exact lines on standard error, and
// nothing on standard output (nothing launched or sent).
TEST_F(ClientProgram, UsageErrorsEndWithStatusOneBeforeAnythingIsSent) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The traced argc includes the program name, so a lone "ToneMap" gives 2 and stops there without
  // a message. Trace lines come before the error they lead to, since both go to standard error in
  // the order of reading.
  const std::vector<Case> cases = {
      {{"ToneMap"}, "argc: 2\n"},
      {{"-w", "-fo", "dir"}, "argc: 4\nopt: w\nopt: f\nNo command specified.\n"},
      {{"-fo", "dir", "ToneMap"}, "argc: 4\nopt: f\ncommand: ToneMap\nAt least one input file must be specified.\n"},
      {{"ToneMap", "x.tif"}, "argc: 3\ncommand: ToneMap\nPlease use version 2.0 of the Lightroom plugin to Vantoral.\n"},
      {{"-x", "ToneMap"}, "argc: 3\nopt: x\nUnknown option \"-x\".\n"},
      // Unrecognised before a missing command, a missing command before a missing folder.
      {{"-a3", "-fo"}, "argc: 3\nopt: a\nalignType: 0   crop: 1\nUnknown option \"-a3\".\n"},
      {{"-g", "ToneMap", "x"}, "argc: 4\nopt: g\nUnknown option \"-g\".\n"},
      {{"-g3", "ToneMap", "x"}, "argc: 4\nopt: g\nUnknown option \"-g3\".\n"},
      {{"-n", "ToneMap", "x"}, "argc: 4\nopt: n\nUnknown option \"-n\".\n"},
      {{"-nx", "ToneMap", "x"}, "argc: 4\nopt: n\nUnknown option \"-nx\".\n"},
      {{"-vx", "ToneMap", "x"}, "argc: 4\nopt: v\nUnknown option \"-vx\".\n"},
      {{"-b", "ToneMap", "x"}, "argc: 4\nopt: b\nUnknown option \"-b\".\n"},
      {{"-c", "ToneMap", "x"}, "argc: 4\nopt: c\nUnknown option \"-c\".\n"},
      // A value option standing last has no value.
      {{"-w", "-bi"}, "argc: 3\nopt: w\nopt: b\nOption -bi needs a value.\n"},
      {{"-w", "-fo"}, "argc: 3\nopt: w\nopt: f\nOption -fo needs a value.\n"},
      {{"-w", "-o"}, "argc: 3\nopt: w\nopt: o\nOption -o needs a value.\n"},
      {{"-no", "-w"}, "argc: 3\nopt: n\nopt: w\nNo command specified.\n"},
  };
  for (const Case& c : cases) {
    testing::ChildRun run = testing::start(VT_CLIENT_PROGRAM, c.args, root_);
    // A child that did not start would make the checks below meaningless, so this one stops the
    // test.
    ASSERT_GT(run.pid, 0);
    // The run is waited for before its output is read, so the texts compared are complete.
    EXPECT_EQ(run.wait(), 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.err(), c.err) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.out(), "") << ::testing::PrintToString(c.args);
  }
  // Nothing was made in the channel folder: no result socket, no instance started.
  EXPECT_TRUE(fs::is_empty(root_ / "run"));
}

}  // namespace
}  // namespace vt::client
