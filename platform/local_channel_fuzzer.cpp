// Feeds arbitrary bytes to the channel's frame decoder: a refused or incomplete frame, never a
// read past the bytes given; a decoded frame encodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/local_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vt::platform::channel;
  Event event;
  std::size_t used = 0;
  if (decode({data, size}, &event, &used) == Decoded::Complete) {
    const auto again = encode(event);
    if (!again || again->size() != used || std::memcmp(again->data(), data, used) != 0) std::abort();
  }
  return 0;
}
