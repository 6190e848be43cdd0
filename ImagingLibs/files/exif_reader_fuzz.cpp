// Fuzzes getExifData: the first byte picks the file kind (TIFF, JPEG, PSD), the rest becomes
// a file in a private folder; then the IPTC block it found is read and a keyword added.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/fuzz_input.h"

#include "files/exif_reader.h"
#include "files/metadata.h"


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int kind = data[0] % 3;
  const std::string& path = vt::files_detail::fuzz_input_file(data + 1, size - 1);
  vt::ExifInfo info{};
  vt::getExifData(path.c_str(), kind, &info);
  vt::MetadataBuf meta{};
  vt::GpsInfo gps{};
  vt::metadataBufFromExifInfo(&info, &meta, &gps);
  if (info.iptc_datalen > 0 && info.iptc_datalen < (1 << 20)) {
    std::vector<std::uint8_t> iptc(static_cast<std::size_t>(info.iptc_datalen) + 1, 0);
    if (vt::read_iptc(path.c_str(), info.iptc_datalen, info.iptc_offset, iptc.data()) > 0) {
      std::vector<std::uint8_t> out(iptc.size() + 3 + 5, 0);
      const std::uint8_t kw[3] = {'H', 'D', 'R'};
      vt::add_iptc_keyword(info.iptc_datalen, iptc.data(), 3, kw, out.data());
    }
  }
  return 0;
}
