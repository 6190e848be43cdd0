/*
 * Writes interleaved floats as an OpenEXR file, through one frame buffer that serves both the
 * scanline and the tiled branch. The values must hold w * h samples for each channel, interleaved
 * in the order of fx.channels.
 */
#include "testing/exr_writer.h"

#include <Imath/half.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfTiledOutputFile.h>

namespace vt::testing {

void write_exr(const std::string& path, const ExrFixture& fx, int w, int h, const std::vector<float>& values) {
  const std::size_t n = fx.channels.size();
  const Imath::Box2i dw(Imath::V2i(fx.x0, fx.y0), Imath::V2i(fx.x0 + w - 1, fx.y0 + h - 1));
  Imf::Header header(dw, dw);
  header.compression() = fx.compression;
  for (const auto& c : fx.channels) header.channels().insert(c, Imf::Channel(fx.type));
  // The writer takes samples of the channel's own type.
  std::vector<Imath::half> halves(values.begin(), values.end());
  const char* base = fx.type == Imf::HALF ? reinterpret_cast<const char*>(halves.data())
                                          : reinterpret_cast<const char*>(values.data());
  const std::size_t sb = fx.type == Imf::HALF ? 2 : 4;
  Imf::FrameBuffer fb;
  // Slice::Make is given the window's first sample and allows for the origin itself. With three
  // half channels at width 100, pixels stand 6 bytes apart and rows 600.
  for (std::size_t k = 0; k < n; ++k)
    fb.insert(fx.channels[k], Imf::Slice::Make(fx.type, base + k * sb, dw, sb * n, sb * n * w));
  if (fx.tiled) {
    // Opening the file writes the header, so the tile size must be set before that.
    header.setTileDescription(Imf::TileDescription(16, 8, Imf::ONE_LEVEL));
    Imf::TiledOutputFile out(path.c_str(), header);
    out.setFrameBuffer(fb);
    out.writeTiles(0, out.numXTiles() - 1, 0, out.numYTiles() - 1);
  } else {
    Imf::OutputFile out(path.c_str(), header);
    out.setFrameBuffer(fb);
    out.writePixels(h);
  }
}

}  // namespace vt::testing
