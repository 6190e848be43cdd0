// The loading pass: every photo decoded into one pixel stack, camera raw decoding, and the
// removal of the plug-in's export folder once the run's file is written.
#include "tessaline/photo_loading.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "app/merge/MergeToHDR.h"
#include "app/merge/export_folder.h"
#include "app/merge/file_kinds.h"
#include "files/image_records.h"
#include "files/raw_convert.h"
#include "foundation/resample.h"
#include "foundation/orientation.h"
#include "foundation/refusals.h"
#include "platform/image_decoder.h"
#include "tessaline/source_metadata.h"

namespace vt::tessaline {

namespace {

// Above this many pixels of 16-bit photos (all photos together) the stack keeps 8 bits.
constexpr std::int64_t kStack8BitAbove = 120000000;

}  // namespace

namespace {

// Identifies a camera-raw photo: get_raw_info's result, with its documented line on failure.
int readRawInfo(const std::string& path, float primaries[12], RawInfo* info) {
  const int rc = get_raw_info(path.c_str(), primaries, info);
  if (rc < 0) std::fprintf(stderr, "error  %d  get_raw_info for %s\n", rc, file_name_of(path).c_str());
  return rc;
}

// Takes a photo's header and rows and keeps nothing: a decoding that only tells whether the
// photo can be read.
class DiscardingSink : public vt::platform::RowSink {
 public:
  int begin(const vt::platform::ImageHeader&) override { return vt::platform::kDecodeOk; }
  bool rows(int, int, const std::uint8_t*, std::int64_t) override { return true; }
};

// Decodes a camera-raw photo into 16-bit RGB in display orientation; *flip receives the
// file's orientation code. A failure gives a negative code and its reason in *why.
int decodeRaw(const std::string& path, int threads, DecodedPhoto* out, int* flip, std::string* why) {
  // A failure: the reason for the decoder's code `problem`, and the code returned.
  const auto failed = [&](int problem, int returned) {
    if (why) *why = rawFileProblem(path, problem);
    return returned;
  };
  float primaries[12] = {1.0f};
  RawInfo info{};
  if (const int rc = readRawInfo(path, primaries, &info); rc < 0) return failed(rc, -1);
  const std::int64_t decodePixels = static_cast<std::int64_t>(info[kRawInfoDecoderWidth]) * info[kRawInfoDecoderHeight];
  const std::int64_t shownPixels = static_cast<std::int64_t>(info[kRawInfoWidth]) * info[kRawInfoHeight];
  const std::int64_t pixels = decodePixels > shownPixels ? decodePixels : shownPixels;
  if (pixels <= 0 || pixels > (std::int64_t{1} << 31)) return failed(-2, -1);
  std::vector<std::uint16_t> buf;
  try {
    buf.resize(static_cast<std::size_t>(pixels) * 4);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "ProcessPhotos could not allocate the raw conversion buffer %d x %d\n",
                 info[kRawInfoDecoderWidth], info[kRawInfoDecoderHeight]);
    return failed(-4, -4);
  }
  const int orientation = info[kRawInfoFlip];
  // Full-size conversion into Adobe RGB at the white balance as shot (temperature 0).
  if (const int converted =
          raw_convert(threads, path.c_str(), kRawConvertDefault, kColorSpaceAdobeRGB, 0, &info, 0, 0, buf.data());
      converted < 0)
    return failed(converted, -3);
  *flip = orientation;
  int w = info[kRawInfoWidth], h = info[kRawInfoHeight];
  if (w < 1 || h < 1 || static_cast<std::int64_t>(w) * h > pixels) return failed(-3, -3);
  out->pixels.resize(static_cast<std::size_t>(w) * h * 6);
  // Quarter turns are undone so that every frame of the stack has the display geometry.
  const int angle = vt::raw_flip_turn_angle(orientation);
  if (angle != 0 && vt_rotate(angle, w, h, 3, 16, buf.data(), out->pixels.data()) > 0) {
    std::swap(w, h);
  } else {
    std::memcpy(out->pixels.data(), buf.data(), out->pixels.size());
  }
  out->width = w;
  out->height = h;
  out->spp = 3;
  out->bits = 16;
  out->bytesPerRow = static_cast<std::int64_t>(w) * 6;
  return 0;
}

}  // namespace

namespace {

// Hands a whole decoded photo to the stack's sink.
int deliver(DecodedPhoto& ph, vt::platform::RowSink* sink) {
  const bool fits = ph.width > 0 && ph.height > 0 && ph.bytesPerRow > 0 &&
                    ph.bytesPerRow >= static_cast<std::int64_t>(ph.width) * ph.spp * (ph.bits / 8) &&
                    static_cast<std::int64_t>(ph.pixels.size()) / ph.bytesPerRow >= ph.height;
  if (!fits) return vt::platform::kDecodeCorrupt;
  vt::platform::ImageHeader header{vt::platform::ImageKind::Unknown, ph.width, ph.height, ph.spp, ph.bits,
                                   std::move(ph.icc)};
  if (int rc = sink->begin(header); rc != vt::platform::kDecodeOk) return rc;
  return sink->rows(0, ph.height, ph.pixels.data(), ph.bytesPerRow) ? vt::platform::kDecodeOk
                                                                      : vt::platform::kDecodeStopped;
}

}  // namespace

std::optional<PhotoStack> loadImagesBufData(const std::vector<std::string>& paths, const PhotoDecoder& decoder,
                                            int threads) {
  const int n = static_cast<int>(paths.size());
  if (n < 1) return std::nullopt;
  std::vector<std::string> exportFolders;
  std::vector<int> types(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const std::string& path = paths[static_cast<std::size_t>(i)];
    const std::string folder = folder_of(path);
    if (is_export_folder_name(folder)) {
      bool known = false;
      for (const auto& f : exportFolders) known = known || f == folder;
      if (!known) exportFolders.push_back(folder);
    }
    types[static_cast<std::size_t>(i)] = determineTypeFichier(path);
  }

  // The photos are decoded several at a time, each straight into its frame of the stack. Camera
  // raw conversions take one at a time with every thread, as each needs a large buffer.
  std::mutex rawTurn;
  std::vector<int> flips(static_cast<std::size_t>(n), -1);
  const vt::app::StackPhotoDecoder decode = [&](int i, vt::platform::RowSink* sink, int photoThreads,
                                                std::string* why) {
    const std::string& path = paths[static_cast<std::size_t>(i)];
    const int type = types[static_cast<std::size_t>(i)];
    if (type == kFileTypePsd || is_photoshop_document(path)) {  // a black frame would spoil the merge (PSD or PSB)
      // One that is not RGB says so, with its mode and channels.
      std::string model;
      if (vt::platform::check_image_colour_model(path, &model) == vt::platform::kDecodeColourModel) {
        if (why) *why = model;
        return vt::platform::kDecodeColourModel;
      }
      if (why) *why = vt::photoshop_not_merged_refusal();
      return vt::platform::kDecodeUnsupported;
    }
    DecodedPhoto ph;
    if (type < kFileTypeRawFirst) {
      if (!decoder) return vt::platform::decode_image_file_rows(path, sink, photoThreads, why);
      const int rc = decoder(path, &ph, why);
      if (rc < 0) return rc;
    } else {
      std::lock_guard turn(rawTurn);
      const int rc = decodeRaw(path, threads, &ph, &flips[static_cast<std::size_t>(i)], why);
      if (rc < 0) return rc;
    }
    return deliver(ph, sink);
  };
  vt::app::LoadedStack loaded;
  vt::app::StackLoadFailure failure;
  std::vector<vt::platform::ImageHeader> headers;
  vt::app::StackLoadOptions options;
  options.threads = threads;
  options.eightBitAbove = kStack8BitAbove;
  if (!vt::app::load_source_stack(n, decode, options, &loaded, &failure, &headers)) {
    const int i = failure.index;
    const std::string name = file_name_of(paths[static_cast<std::size_t>(i)]);
    // The refusal of a photo that cannot be read, with the reason when there is one.
    const auto couldNotLoad = [](const std::string& photo, const std::string& reason) {
      if (reason.empty()) std::fprintf(stderr, "Could not load file: %s\n", photo.c_str());
      else std::fprintf(stderr, "Could not load file: %s (%s)\n", photo.c_str(), reason.c_str());
    };
    const vt::platform::ImageHeader& first = headers[0];
    const vt::platform::ImageHeader& ph = headers[static_cast<std::size_t>(i)];
    if (failure.kind == vt::app::StackLoadFailure::NoMemory) {
      std::fprintf(stderr, "ProcessPhotos could not allocate buffer %d x %d x %d-bit for %d images\n", first.width,
                   first.height, first.bits, n);
    } else if (failure.kind == vt::app::StackLoadFailure::Mismatch && ph.spp >= 1 && ph.spp <= 4 &&
               (ph.bits == 8 || ph.bits == 16)) {
      // Every photo must have the set's geometry: a different size would be read out of its
      // bitmap, and mixing grey with colour photos has no meaning. The size or depth that
      // differs is said in the words every program uses.
      const std::string firstName = file_name_of(paths[0]);
      if (ph.width != first.width || ph.height != first.height)
        std::fprintf(stderr, "Could not load file: %s\n",
                     size_differs_refusal(name, ph.width, ph.height, firstName, first.width, first.height).c_str());
      else if (ph.bits != first.bits)
        std::fprintf(stderr, "Could not load file: %s\n",
                     depth_differs_refusal(name, ph.bits, firstName, first.bits).c_str());
      else
        std::fprintf(stderr,
                     "Could not load file: %s (%d x %d, %d samples of %d bits; the set is %d x %d, %d samples of "
                     "%d bits)\n",
                     name.c_str(), ph.width, ph.height, ph.spp, ph.bits, first.width, first.height, first.spp,
                     first.bits);
    } else {
      couldNotLoad(name, failure.kind == vt::app::StackLoadFailure::Decode ? failure.reason : std::string());
    }
    // The load stops at the first photo it cannot use; every later photo that cannot be read
    // is named too, so that one run tells all that must be mended. A camera-raw photo is only
    // identified (its conversion would take seconds).
    for (int j = i + 1; j < n; ++j) {
      const std::string& path = paths[static_cast<std::size_t>(j)];
      std::string why;
      int rc = vt::platform::kDecodeOk;
      if (types[static_cast<std::size_t>(j)] >= kFileTypeRawFirst) {
        float primaries[12] = {1.0f};
        RawInfo info{};
        rc = readRawInfo(path, primaries, &info);
        if (rc < 0) why = rawFileProblem(path, rc);
      } else {
        DiscardingSink discard;
        try {
          rc = decode(j, &discard, threads, &why);
        } catch (const std::bad_alloc&) {
          rc = vt::platform::kDecodeNoMemory;
          why = "not enough memory for the image";
        }
      }
      if (rc < 0) couldNotLoad(file_name_of(path), why);
    }
    return std::nullopt;
  }

  PhotoStack set;
  set.iMax = loaded.width;
  set.jMax = loaded.height;
  set.spp = loaded.spp;
  set.bps = loaded.bps;
  set.kMax = n;
  set.pixels = std::move(loaded.pixels);
  for (int i = 0; i < n; ++i)
    if (flips[static_cast<std::size_t>(i)] >= 0) set.flip = flips[static_cast<std::size_t>(i)];
  // The first photo's profile, when it is a TIFF and every photo has a TIFF profile of its length.
  if (types[0] == kFileTypeTiff && !headers[0].icc.empty()) {
    bool same = true;
    for (int i = 1; i < n; ++i)
      same = same && types[static_cast<std::size_t>(i)] == kFileTypeTiff &&
             headers[static_cast<std::size_t>(i)].icc.size() == headers[0].icc.size();
    if (same) set.profile = std::move(headers[0].icc);
  }
  set.exportFolders = std::move(exportFolders);
  return set;
}

void removeExportFolders(const std::vector<std::string>& folders, const std::vector<std::string>& paths) {
  for (const auto& folder : folders) {
    if (remove_export_folder(folder, paths))
      std::fprintf(stderr, "Removed temporary Lightroom export folder: %s\n", folder.c_str());
    else
      std::fprintf(stderr, "Tried but failed to remove temporary Lightroom export folder: %s\n", folder.c_str());
  }
}

}  // namespace vt::tessaline
