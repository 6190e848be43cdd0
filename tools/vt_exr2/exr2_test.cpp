// The helper program run as a child, as the application runs it: conversions both ways,
// files read back with the OpenEXR library, and refusals of bad command lines and bad input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <Imath/half.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>


#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/rgbe.h"
#include "platform/child_process.h"
#include "testing/capture.h"
#include "testing/hdr_fixtures.h"
#include "testing/replace_targets.h"
#include "testing/support.h"
#include "testing/write_failure.h"
#include "tools/vt_exr2/exr2.h"

namespace {

using vt::testing::TempDir;

struct Outcome {
  vt::platform::ChildStatus status;
  std::string err;
};

Outcome run_exr2(const std::vector<std::string>& args) {
  vt::testing::CaptureFd capture(2);
  Outcome o;
  o.status = vt::platform::run_child(VT_EXR2_EXE, args);
  o.err = capture.finish();
  return o;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Writes an OpenEXR file whose channels `names` hold value(x, y, channel index), stored as
// `type`.
void write_exr(const std::string& path, int w, int h, const std::vector<std::string>& names, Imf::PixelType type,
               float (*value)(int, int, int)) {
  Imf::Header header(w, h);
  const std::size_t n = names.size();
  for (const auto& name : names) header.channels().insert(name, Imf::Channel(type));
  std::vector<float> px(static_cast<std::size_t>(w) * h * n);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (std::size_t c = 0; c < n; ++c)
        px[(static_cast<std::size_t>(y) * w + x) * n + c] = value(x, y, static_cast<int>(c));
  // The writer stores the frame buffer's type, so half channels come from half samples.
  std::vector<Imath::half> halves(px.begin(), px.end());
  const bool half = type == Imf::HALF;
  char* base = half ? reinterpret_cast<char*>(halves.data()) : reinterpret_cast<char*>(px.data());
  const std::size_t size = half ? sizeof(Imath::half) : sizeof(float);
  Imf::FrameBuffer frame;
  for (std::size_t c = 0; c < n; ++c) frame.insert(names[c], Imf::Slice(type, base + c * size, n * size, n * size * w));
  Imf::OutputFile file(path.c_str(), header);
  file.setFrameBuffer(frame);
  file.writePixels(h);
}

float radiance(int x, int y, int c) {
  // From 1/64 to 4096: well inside the normal half-float range.
  return std::ldexp(1.0f + 0.37f * c + 0.11f * x, (x * 3 + y * 5 + c) % 19 - 6);
}

float rgbe_at(const std::vector<std::uint8_t>& block, int w, int x, int y, int c) {
  return vt::testing::rgbe_value(block, w, x, y, c);
}

// One step of the 8-bit mantissa of the pixel's largest channel: the coarsest precision of
// the block, coarser than that of half floats.
float mantissa_step(const std::vector<std::uint8_t>& block, int w, int x, int y) {
  float m = 0;
  for (int c = 0; c < 3; ++c) m = std::max(m, rgbe_at(block, w, x, y, c));
  return m / 128.0f;
}

// Runs `load` on `exr` and gives the block it wrote; empty (with a failure) unless the run
// succeeded with exactly 4 × w × h bytes.
std::vector<std::uint8_t> load_block(const std::string& exr, const std::string& out, int w, int h) {
  const Outcome o = run_exr2({"-i", exr, "-o", out, "load"});
  if (!o.status.succeeded()) {
    ADD_FAILURE() << "load failed: " << o.err;
    return {};
  }
  const std::string s = vt::testing::read_file(out);
  if (s.size() != 4u * w * h) {
    ADD_FAILURE() << "block of " << s.size() << " bytes";
    return {};
  }
  return {s.begin(), s.end()};
}

TEST(Exr2, SaveWritesHalfRgbRadianceAndLoadReadsItBack) {
  TempDir dir;
  const int w = 7, h = 5;
  const auto block = vt::testing::make_rgbe(w, h, [](int x, int y, float* v) {
    for (int c = 0; c < 3; ++c) v[c] = radiance(x, y, c);
  });
  ASSERT_TRUE(vt::testing::write_file(dir.file("in.block"), std::string(block.begin(), block.end())));

  const Outcome saved = run_exr2({"-i", dir.file("in.block"), "-o", dir.file("out.exr"), "-w", "7", "-h", "5", "save"});
  ASSERT_TRUE(saved.status.succeeded()) << saved.err;
  EXPECT_EQ(saved.err, "");

  // The OpenEXR library reads the file: half R, G, B, no alpha, the true radiance.
  Imf::InputFile file(dir.file("out.exr").c_str());
  const auto& dw = file.header().dataWindow();
  EXPECT_EQ(dw.max.x - dw.min.x + 1, w);
  EXPECT_EQ(dw.max.y - dw.min.y + 1, h);
  std::vector<std::string> names;
  for (auto it = file.header().channels().begin(); it != file.header().channels().end(); ++it) {
    names.push_back(it.name());
    EXPECT_EQ(it.channel().type, Imf::HALF) << it.name();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"B", "G", "R"}));
  std::vector<float> px(static_cast<std::size_t>(w) * h * 3);
  Imf::FrameBuffer frame;
  for (int c = 0; c < 3; ++c)
    frame.insert(c == 0 ? "R" : c == 1 ? "G" : "B",
                 Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(px.data() + c), 3 * sizeof(float), 3 * sizeof(float) * w));
  file.setFrameBuffer(frame);
  file.readPixels(dw.min.y, dw.max.y);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const float want = rgbe_at(block, w, x, y, c);  // mantissa × 2^(E − 136)
        EXPECT_NEAR(px[(static_cast<std::size_t>(y) * w + x) * 3 + c], want, want / 1024.0f) << x << "," << y;
      }

  // And back into a block of exactly 4 × W × H bytes with the same values.
  const std::vector<std::uint8_t> round = load_block(dir.file("out.exr"), dir.file("back.block"), w, h);
  ASSERT_FALSE(round.empty());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(rgbe_at(round, w, x, y, c), rgbe_at(block, w, x, y, c), mantissa_step(block, w, x, y))
            << x << "," << y << "," << c;
}

// A save that fails part way (the disk fills up after 0, 100 or 2000 bytes) keeps the existing
// output byte for byte, leaves no temporary beside it and names the path and the reason.
TEST(Exr2, AFailedSaveKeepsTheExistingFile) {
  TempDir dir;
  const int w = 40, h = 30;
  const auto block = vt::testing::make_rgbe(w, h, [](int x, int y, float* v) {
    for (int c = 0; c < 3; ++c) v[c] = radiance(x, y, c);
  });
  ASSERT_TRUE(vt::testing::write_file(dir.file("in.block"), std::string(block.begin(), block.end())));
  const std::string out = dir.file("out.exr");
  const std::string old = "the previous picture, not to be lost";
  ASSERT_TRUE(vt::testing::write_file(out, old));
  const std::vector<std::string> before = vt::testing::folder_names(dir.path());
  for (const std::int64_t budget : {0, 100, 2000}) {
    SCOPED_TRACE(budget);
    std::string error;
    {
      vt::testing::WriteFailureScope full(budget);
      EXPECT_FALSE(vt::exr2::save_from_rgbe(dir.file("in.block"), out, w, h, &error));
    }
    EXPECT_EQ(vt::testing::read_file(out), old);
    EXPECT_EQ(vt::testing::folder_names(dir.path()), before);
    EXPECT_EQ(error, "cannot write " + out + ": " + std::strerror(ENOSPC));
  }
  // With room, the same save replaces the file with a readable image.
  std::string error;
  ASSERT_TRUE(vt::exr2::save_from_rgbe(dir.file("in.block"), out, w, h, &error)) << error;
  EXPECT_EQ(vt::testing::folder_names(dir.path()), before);
  EXPECT_EQ(load_block(out, dir.file("back.block"), w, h).size(), block.size());
}

// The save against a plain file, a link to a file, a dangling link and a link to a pipe: a
// failed save keeps every old byte and link, a written one leaves the link a link.
TEST(Exr2, SaveThroughLinks) {
  TempDir dir;
  const int w = 16, h = 12;
  const auto block = vt::testing::make_rgbe(w, h, [](int x, int y, float* v) {
    for (int c = 0; c < 3; ++c) v[c] = radiance(x, y, c);
  });
  ASSERT_TRUE(vt::testing::write_file(dir.file("in.block"), std::string(block.begin(), block.end())));
  vt::testing::check_replacing_writer(dir.file("targets"), "saved.exr", [&](const vt::testing::SaveAttempt& a) {
    std::string error;
    vt::testing::CaptureFd err(2);
    const bool saved = vt::exr2::save_from_rgbe(dir.file("in.block"), a.path, w, h, &error);
    if (a.expectFailure) {
      EXPECT_NE(error, "");
    }
    return saved;
  }, 64, true);
}

TEST(Exr2, SaveKeepsRadianceBeyondTheHalfRangeFinite) {
  TempDir dir;
  const auto block = vt::testing::make_rgbe(2, 1, [](int x, int, float* v) {
    v[0] = v[1] = v[2] = x == 0 ? 1e9f : 0.5f;
  });
  ASSERT_TRUE(vt::testing::write_file(dir.file("in.block"), std::string(block.begin(), block.end())));
  const Outcome o = run_exr2({"-i", dir.file("in.block"), "-o", dir.file("out.exr"), "-w", "2", "-h", "1", "save"});
  ASSERT_TRUE(o.status.succeeded()) << o.err;
  Imf::InputFile file(dir.file("out.exr").c_str());
  std::vector<float> r(2);
  Imf::FrameBuffer frame;
  frame.insert("R", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(r.data()), sizeof(float), 2 * sizeof(float)));
  file.setFrameBuffer(frame);
  file.readPixels(0, 0);
  EXPECT_EQ(r[0], 65504.0f);  // the largest half, not infinity
  EXPECT_EQ(r[1], 0.5f);
}

float grey_or_colour(int x, int y, int c) { return c == 3 ? 0.25f : radiance(x, y, c); }

TEST(Exr2, LoadReadsColourWithOrWithoutAlphaAndLuminanceInHalfOrFloat) {
  struct Case {
    std::vector<std::string> channels;
    Imf::PixelType type;
    bool grey;
  } cases[] = {
      {{"R", "G", "B"}, Imf::HALF, false},
      {{"R", "G", "B", "A"}, Imf::FLOAT, false},
      {{"Y"}, Imf::HALF, true},
      {{"Y", "A"}, Imf::FLOAT, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.channels.size() * 10 + (k.type == Imf::HALF));
    TempDir dir;
    const int w = 6, h = 3;
    write_exr(dir.file("in.exr"), w, h, k.channels, k.type, grey_or_colour);
    const std::vector<std::uint8_t> got = load_block(dir.file("in.exr"), dir.file("out.block"), w, h);
    ASSERT_FALSE(got.empty());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          const float want = radiance(x, y, k.grey ? 0 : c);
          EXPECT_NEAR(rgbe_at(got, w, x, y, c), want, mantissa_step(got, w, x, y)) << x << "," << y << "," << c;
        }
  }
}

// A valid 4 × 4 OpenEXR file as bytes.
std::string small_exr(const TempDir& dir) {
  write_exr(dir.file("small.exr"), 4, 4, {"R", "G", "B"}, Imf::HALF, radiance);
  return vt::testing::read_file(dir.file("small.exr"));
}

// The same file whose data and display windows declare 70000 × 70000 pixels.
std::string huge_header(std::string bytes) {
  for (const std::string attr : {"dataWindow", "displayWindow"}) {
    const std::string key = attr + std::string("\0box2i\0", 7);
    const std::size_t at = bytes.find(key);
    if (at == std::string::npos) return {};
    const std::size_t values = at + key.size() + 4;  // after the value's size field
    const std::int32_t box[4] = {0, 0, 69999, 69999};
    for (int i = 0; i < 4; ++i)
      for (int b = 0; b < 4; ++b) bytes[values + 4 * i + b] = static_cast<char>((box[i] >> (8 * b)) & 0xff);
  }
  return bytes;
}

TEST(Exr2, BadCommandLinesAndBadInputExitOneWithOneLine) {
  TempDir dir;
  const std::string exr = small_exr(dir);
  ASSERT_FALSE(exr.empty());
  const std::string hostile = huge_header(exr);
  ASSERT_FALSE(hostile.empty());
  ASSERT_TRUE(vt::testing::write_file(dir.file("truncated.exr"), exr.substr(0, exr.size() / 2)));
  ASSERT_TRUE(vt::testing::write_file(dir.file("hostile.exr"), hostile));
  ASSERT_TRUE(vt::testing::write_file(dir.file("text.exr"), "not an image\n"));
  ASSERT_TRUE(vt::testing::write_file(dir.file("empty.exr"), ""));
  ASSERT_TRUE(vt::testing::write_file(dir.file("short.block"), std::string(4 * 3 * 2 - 1, '\x80')));
  ASSERT_TRUE(vt::testing::write_file(dir.file("long.block"), std::string(4 * 3 * 2 + 1, '\x80')));
  ASSERT_TRUE(vt::testing::write_file(dir.file("good.block"), std::string(4 * 3 * 2, '\x80')));
  const std::string out = dir.file("out");
  const std::string noDir = dir.file("missing/out");

  const std::vector<std::vector<std::string>> cases = {
      {},
      {"load"},
      {"-i", dir.file("small.exr"), "-o", out},
      {"-i", dir.file("small.exr"), "-o", out, "convert"},
      {"-i", dir.file("small.exr"), "-o", out, "load", "save"},
      {"-i", dir.file("small.exr"), "-o"},
      {"-i", dir.file("small.exr"), "-i", dir.file("small.exr"), "-o", out, "load"},
      {"-i", dir.file("small.exr"), "-o", out, "-w", "4", "-h", "4", "load"},
      {"-i", dir.file("nothing.exr"), "-o", out, "load"},
      {"-i", dir.file("text.exr"), "-o", out, "load"},
      {"-i", dir.file("empty.exr"), "-o", out, "load"},
      {"-i", dir.file("truncated.exr"), "-o", out, "load"},
      {"-i", dir.file("hostile.exr"), "-o", out, "load"},
      {"-i", dir.path(), "-o", out, "load"},
      {"-i", dir.file("small.exr"), "-o", noDir, "load"},
      {"-i", dir.file("short.block"), "-o", out, "-w", "3", "-h", "2", "save"},
      {"-i", dir.file("long.block"), "-o", out, "-w", "3", "-h", "2", "save"},
      {"-i", dir.file("good.block"), "-o", out, "-w", "3", "save"},
      {"-i", dir.file("good.block"), "-o", out, "-w", "0", "-h", "2", "save"},
      {"-i", dir.file("good.block"), "-o", out, "-w", "-3", "-h", "2", "save"},
      {"-i", dir.file("good.block"), "-o", out, "-w", "3x", "-h", "2", "save"},
      {"-i", dir.file("good.block"), "-o", out, "-w", "70000", "-h", "70000", "save"},
      {"-i", dir.file("good.block"), "-o", out, "-w", "99999999999", "-h", "1", "save"},
      {"-i", dir.file("nothing.block"), "-o", out, "-w", "3", "-h", "2", "save"},
      {"-i", dir.file("good.block"), "-o", noDir, "-w", "3", "-h", "2", "save"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    const Outcome o = run_exr2(args);
    EXPECT_EQ(o.status.outcome, vt::platform::ChildOutcome::Exited);
    EXPECT_EQ(o.status.code, 1);
    ASSERT_FALSE(o.err.empty());
    EXPECT_EQ(o.err.back(), '\n');
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_GT(o.err.size(), 10u) << o.err;
    EXPECT_FALSE(exists(out)) << "a failed run left an output file";
  }

  // The good block of the same size converts: the refusals above are the faults alone.
  const Outcome ok = run_exr2({"-i", dir.file("good.block"), "-o", out, "-w", "3", "-h", "2", "save"});
  EXPECT_TRUE(ok.status.succeeded()) << ok.err;
}

}  // namespace

namespace {

// A FIFO given as the input is refused at once (an alarm ends the program should it block),
// and a socket as a socket (its open fails as a missing device would).
TEST(Exr2, AFifoInputIsRefusedAtOnce) {
  vt::testing::TempDir dir;
  const std::string fifo = dir.file("pipe.exr"), socket = dir.file("socket.exr");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(vt::testing::make_socket_file(socket));
  for (const auto& [path, kind] : {std::pair{fifo, "a named pipe"}, std::pair{socket, "a socket"}}) {
    alarm(30);
    const Outcome o = run_exr2({"-i", path, "-o", dir.file("out"), "load"});
    alarm(0);
    EXPECT_EQ(o.status.code, 1);
    EXPECT_EQ(o.err, "vt_exr2: " + path + " is " + kind + ", not a regular file\n");
    EXPECT_FALSE(exists(dir.file("out")));
  }
}

// The block written by "load" replaces its output as a save does: a pipe, or a link to one,
// is refused at once (an alarm ends the program should it block), a full disk keeps the old
// bytes, a link to a file is followed and stays a link.
TEST(Exr2, LoadReplacesItsOutputAsASaveDoes) {
  vt::testing::TempDir dir;
  write_exr(dir.file("small.exr"), 6, 4, {"R", "G", "B"}, Imf::HALF, radiance);
  const std::string fifo = dir.file("pipe.block");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(fifo.c_str(), dir.file("link.block").c_str()), 0);
  alarm(30);
  for (const std::string& target : {fifo, dir.file("link.block")}) {
    SCOPED_TRACE(target);
    const Outcome o = run_exr2({"-i", dir.file("small.exr"), "-o", target, "load"});
    EXPECT_EQ(o.status.code, 1);
    EXPECT_NE(o.err.find("not a regular file"), std::string::npos) << o.err;
  }
  alarm(0);
  struct stat st {};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  vt::testing::check_replacing_writer(dir.file("targets"), "loaded.block", [&](const vt::testing::SaveAttempt& a) {
    std::string error;
    vt::testing::CaptureFd err(2);
    const bool loaded = vt::exr2::load_to_rgbe(dir.file("small.exr"), a.path, &error);
    if (a.expectFailure) {
      EXPECT_NE(error, "");
    }
    return loaded;
  }, 16, true);
}

}  // namespace

namespace {

// Photos of other kinds handed to "load" are named for what they are not.
TEST(Exr2, LoadOfAnotherKindOfFileSaysItIsNotOpenExr) {
  vt::testing::TempDir dir;
  const std::string tail(60, '\x11');
  for (const auto& [name, head] : {std::pair<std::string, std::string>{"photo.tif", std::string("II*\0\x08\0\0\0", 8)},
                                   {"photo.jpg", "\xFF\xD8\xFF\xE0"},
                                   {"layers.psd", std::string("8BPS\0\x01", 6)}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(vt::testing::write_file(dir.file(name), head + tail));
    const Outcome o = run_exr2({"-i", dir.file(name), "-o", dir.file("out"), "load"});
    EXPECT_EQ(o.status.code, 1);
    EXPECT_EQ(o.err, "vt_exr2: " + dir.file(name) + ": not an OpenEXR file\n");
    EXPECT_FALSE(exists(dir.file("out")));
  }
}

// An output that is a named pipe is refused once, in the save's own line, by both commands (an
// alarm ends the program should it block).
TEST(Exr2, AnOutputOntoAPipeIsRefusedInOneLine) {
  vt::testing::TempDir dir;
  write_exr(dir.file("small.exr"), 3, 2, {"R", "G", "B"}, Imf::HALF, radiance);
  ASSERT_TRUE(vt::testing::write_file(dir.file("good.block"), std::string(4 * 3 * 2, '\x80')));
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  alarm(30);
  for (const auto& args : {std::vector<std::string>{"-i", dir.file("small.exr"), "-o", fifo, "load"},
                           std::vector<std::string>{"-i", dir.file("good.block"), "-o", fifo, "-w", "3", "-h", "2",
                                                    "save"}}) {
    SCOPED_TRACE(args.back());
    const Outcome o = run_exr2(args);
    EXPECT_EQ(o.status.code, 1);
    EXPECT_EQ(o.err, "Not saved: " + fifo + " is a named pipe, not a regular file.\n");
  }
  alarm(0);
}

}  // namespace
