// Fuzz target: the merge workflow's EXIF reader over arbitrary blocks.
#include <cstddef>
#include <cstdint>

#include "app/merge/MetaData.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vt::MetadataBuf r = vt::app::MetaData().getMetaData({data, size});
  // Touch the record so that the parse is not optimised away.
  volatile std::int32_t sink = r.numExposure ^ r.thumb_offset;
  (void)sink;
  return 0;
}
