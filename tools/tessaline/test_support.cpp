#include "tessaline/test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "testing/support.h"

extern char** environ;

namespace vt::tessaline::test {

RunResult run_tessaline(const std::vector<std::string>& args) {
  RunResult r;
  vt::testing::TempDir dir;
  const std::string errPath = dir.file("stderr.txt");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> all{TESSALINE_EXE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, TESSALINE_EXE, &fa, nullptr, argv.data(), environ) == 0) {
    int ws = 0;
    if (waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  }
  posix_spawn_file_actions_destroy(&fa);
  r.err = vt::testing::read_file(errPath);
  return r;
}

bool write_tiff(const std::string& path, const TiffSpec& s) {
  TIFF* t = TIFFOpen(path.c_str(), s.bigEndian ? "wb" : "wl");
  if (!t) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.spp);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bits);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, s.sampleFormat);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  if (s.spp == 4 || s.spp == 2) {
    std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.height);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 240.0f);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 240.0f);
  if (!s.software.empty()) TIFFSetField(t, TIFFTAG_SOFTWARE, s.software.c_str());
  if (!s.icc.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(s.icc.size()), s.icc.data());
  const std::size_t rowBytes = static_cast<std::size_t>(s.width) * s.spp * (s.bits / 8);
  std::vector<std::uint8_t> px = s.pixels;
  px.resize(rowBytes * s.height, 0);
  bool ok = true;
  for (int y = 0; y < s.height && ok; ++y) ok = TIFFWriteScanline(t, px.data() + rowBytes * y, y, 0) == 1;
  TIFFClose(t);
  return ok;
}

std::vector<std::uint8_t> fake_profile(const std::string& text, std::size_t size) {
  std::vector<std::uint8_t> p(132, 0);
  const char sig[] = "desc";
  p.insert(p.end(), sig, sig + 4);
  p.insert(p.end(), 7, 0);
  p.push_back(static_cast<std::uint8_t>(text.size()));
  p.insert(p.end(), text.begin(), text.end());
  if (p.size() < size) p.resize(size, 0);
  return p;
}

}  // namespace vt::tessaline::test
