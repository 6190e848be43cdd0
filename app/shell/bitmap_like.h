// A new bitmap of the same kind as a document's: the samples, alpha and colour space of
// `like` at another size, for the commands that make a resized or unwrapped copy.
#pragma once

#include <memory>

#include "app/shell/Manip.h"
#include "platform/bitmap_rep.h"

namespace vt::app {

// Null when such a bitmap cannot be made.
inline std::shared_ptr<vt::platform::BitmapRep> bitmapLike(const vt::platform::BitmapRep& like, int width, int height) {
  vt::platform::BitmapFormat format;
  format.width = width;
  format.height = height;
  format.bitsPerSample = like.bitsPerSample();
  format.samplesPerPixel = like.samplesPerPixel();
  format.hasAlpha = like.hasAlpha();
  format.colorSpaceName = Manip().csNameFromSpp(like.samplesPerPixel());
  auto out = std::make_shared<vt::platform::BitmapRep>();
  if (vt::platform::BitmapRep::create(format, out.get()) != vt::platform::kDecodeOk) return nullptr;
  return out;
}

}  // namespace vt::app
