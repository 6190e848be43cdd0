#include "files/raw_convert.h"

#include <fcntl.h>
#include <libraw/libraw.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "files/raw_colour.h"
#include "foundation/alloc.h"
#include "foundation/input_file.h"
#include "foundation/records.h"
#include "foundation/variant_behaviour.h"

namespace vt {

namespace {

// RGB-to-XYZ matrices and white points reported for the output spaces. Camera-native
// output has no defined primaries; sRGB's are reported as nominal values.
constexpr float kPrimaries[3][12] = {
    {0.412453f, 0.35758f, 0.180423f, 0.212671f, 0.71516f, 0.072169f, 0.019334f, 0.119193f, 0.950227f, 0.9504f,
     1.0f, 1.08896f},
    {0.5767f, 0.18556f, 0.188212f, 0.297361f, 0.627355f, 0.0752847f, 0.0270328f, 0.0706879f, 0.991248f, 0.9504f,
     1.0f, 1.08896f},
    {0.797675f, 0.135192f, 0.0313534f, 0.28804f, 0.711874f, 0.000086f, 0.0f, 0.0f, 0.82521f, 0.9643f, 1.0f,
     0.8251f},
};

// Make-model prefixes of cameras whose raw files are TIFF files.
constexpr const char* kTiffRawCameras[] = {"Canon EOS-1D",   "Canon EOS-1DS",  "Phase One P45",
                                           "Phase One P25",  "Phase One P20",  "Phase One P30",
                                           "Phase One P 45", "Phase One P 15", "Phase One P 30"};

// A scaled value truncated toward zero and kept inside the int range (NaN gives 0).
std::int32_t scaled_int(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// EXIF values of the raw file that the decoder's records do not keep.
struct ExifExtras {
  int focal35 = 0;
  double focal_plane_x = 0;
  int focal_plane_unit = 0;
  // The lens name as the Canon maker note (entry 0x95) writes it; empty when none was read.
  char makernote_lens[64] = {};
};

// 16- and 32-bit values in the file's byte order (0x4d4d: big-endian).
struct FileOrder {
  bool big;
  explicit FileOrder(unsigned order) : big(order == 0x4d4d) {}
  int u16(const unsigned char* p) const { return big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]); }
  std::uint32_t u32(const unsigned char* p) const {
    return big ? (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3])
               : (std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0]);
  }
};

double read_exif_number(LibRaw_abstract_datastream* s, int type, unsigned order) {
  unsigned char b[8];
  const FileOrder fo(order);
  auto u16 = [&](const unsigned char* p) { return fo.u16(p); };
  auto u32 = [&](const unsigned char* p) { return fo.u32(p); };
  switch (type) {
    case 3:
      return s->read(b, 1, 2) == 2 ? u16(b) : 0;
    case 4:
      return s->read(b, 1, 4) == 4 ? u32(b) : 0;
    case 5:
    case 10: {
      if (s->read(b, 1, 8) != 8) return 0;
      const std::uint32_t n = u32(b), d = u32(b + 4);
      if (d == 0) return 0;
      if (type == 10) return static_cast<double>(static_cast<std::int32_t>(n)) / static_cast<std::int32_t>(d);
      return static_cast<double>(n) / d;
    }
    default:
      return 0;
  }
}

// Reads the ASCII entry 0x95 (the lens name) of a Canon maker note: a directory of 12-byte
// entries at the stream's position, values longer than 4 bytes at base + their offset. Every
// count and offset is checked against the file; the stream's position is restored.
void read_canon_lens(LibRaw_abstract_datastream* s, unsigned order, INT64 base, char lens[64]) {
  const INT64 start = s->tell();
  const INT64 size = s->size();
  const FileOrder fo(order);
  auto u16 = [&](const unsigned char* p) { return fo.u16(p); };
  auto u32 = [&](const unsigned char* p) { return fo.u32(p); };
  unsigned char b[12];
  if (start < 0 || s->read(b, 1, 2) != 2) return;
  const int entries = u16(b);
  if (entries < 1 || start + 2 + 12 * static_cast<INT64>(entries) > size) {
    s->seek(start, SEEK_SET);
    return;
  }
  for (int i = 0; i < entries; ++i) {
    if (s->read(b, 1, 12) != 12) break;
    if (u16(b) != 0x95 || u16(b + 2) != 2) continue;  // ASCII
    const std::uint32_t count = u32(b + 4);
    if (count == 0) break;
    const std::uint32_t n = count < 64 ? count : 64;
    char text[64] = {};
    if (count <= 4) {
      std::memcpy(text, b + 8, n);
    } else {
      const INT64 at = base + static_cast<INT64>(u32(b + 8));
      if (at < 0 || at + static_cast<INT64>(n) > size) break;
      s->seek(at, SEEK_SET);
      if (s->tell() != at) break;
      if (s->read(text, 1, static_cast<int>(n)) != static_cast<int>(n)) break;
    }
    std::memcpy(lens, text, 64);
    lens[63] = 0;
    break;
  }
  s->seek(start, SEEK_SET);
}

void exif_callback(void* data, int tag, int type, int len, unsigned int order, void* ifp, INT64 base) {
  if (!data || !ifp || len < 1) return;
  auto* x = static_cast<ExifExtras*>(data);
  auto* s = static_cast<LibRaw_abstract_datastream*>(ifp);
  switch (tag) {
    case 0xA405:
      x->focal35 = static_cast<int>(read_exif_number(s, type, order)) & 0xffff;
      break;
    case 0xA20E:
      x->focal_plane_x = read_exif_number(s, type, order);
      break;
    case 0xA210:
      x->focal_plane_unit = static_cast<int>(read_exif_number(s, type, order)) & 0xffff;
      break;
    case 0x927C:  // maker note; only Canon's is read (fill_info checks the make)
      read_canon_lens(s, order, base, x->makernote_lens);
      break;
    default:
      break;
  }
}

void quiet_data_error(void*, const char*, const int) {}
void quiet_memory_error(void*, const char*, const char*) {}

// Sizes of a file after identification, as the RawInfo records them.
struct Geometry {
  int width = 0, height = 0;                 // entries 0 and 1 (exchanged for portraits)
  int decoder_width = 0, decoder_height = 0; // entries 4 and 5
  int out_width = 0, out_height = 0;         // the converted image, not rotated
  int flip = 0;
};

// Maps a decoder failure code of a file that opened to the engine's codes: an operating-system
// error (the decoder's positive codes) means it could not be opened after all; an input/output
// error while identifying (a file too short to hold any header) means it is not a raw file.
int open_error(int rc) {
  if (rc == LIBRAW_UNSUFFICIENT_MEMORY) return kErrNoMemory;
  if (rc > 0) return kErrArgument;
  return kErrUnsupported;
}
int decode_error(int rc) { return rc == LIBRAW_UNSUFFICIENT_MEMORY ? kErrNoMemory : kErrIo; }

// A regular file that this process can read (a FIFO or a device is refused without blocking).
bool readable_file(const char* path) {
  const int fd = open_regular_file(path);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

struct ConvertRequest {
  int threads = 0;
  int type = 0;
  int space = 0;
  int temperature = 0;
  int highlight_flag = 0;
  int row_length = 0;
  int blue_first = 0;
};

// The decoder with the engine's own steps in place of its camera matrix, white balance,
// PPG demosaic, highlight handling, colour conversion and output curve.
class RawDecoder : public LibRaw {
 public:
  RawDecoder() : LibRaw(LIBRAW_OPTIONS_NONE) {
    set_exifparser_handler(exif_callback, &exif_);
    // Damaged data and failed allocations are reported by the result codes alone.
    set_dataerror_handler(quiet_data_error, nullptr);
    set_memerror_handler(quiet_memory_error, nullptr);
  }

  // Decoder settings made before every identification.
  void base_settings(int space, int temperature, int highlight) {
    libraw_output_params_t& o = imgdata.params;
    o.use_auto_wb = 0;
    o.use_camera_wb = temperature == 0 ? 1 : 0;
    for (float& m : o.user_mul) m = 0;
    o.highlight = 0;
    o.output_color = 1;
    o.half_size = 0;
    o.four_color_rgb = 0;
    o.user_qual = -1;
    o.med_passes = 0;
    o.threshold = 0;
    o.aber[0] = o.aber[2] = 1;
    o.use_fuji_rotate = 1;
    o.user_flip = -1;
    o.max_raw_memory_mb = 2048;
    space_ = space;
    st_.user_mul[0] = st_.user_mul[1] = 1;
    st_.has_camera_cm = 0;
    st_.user_temperature = temperature < 0 ? 0 : temperature;
    st_.use_camera_wb = o.use_camera_wb;
    st_.highlight = highlight;
    set_working_space(st_, space);
  }

  int identify_file(const char* path) {
    if (!path || !readable_file(path)) return kErrArgument;
    const int rc = open_file(path);
    if (rc != LIBRAW_SUCCESS) return open_error(rc);
    if (!imgdata.idata.colors || !imgdata.sizes.width || !imgdata.sizes.height) return kErrUnsupported;
    camera_matrix();
    return kOk;
  }

  Geometry geometry() {
    Geometry g;
    int w = imgdata.sizes.width, h = imgdata.sizes.height;
    const char* loader = unpack_function_name();
    if (loader && std::strstr(loader, "kodak_ycbcr_load_raw")) {
      w += w & 1;
      h += h & 1;
    }
    g.decoder_width = w;
    g.decoder_height = h;
    const int fuji = is_fuji_rotated();
    if (fuji > 0) {
      w = static_cast<int>((fuji - 1) / 0.7071067811865476);
      h = static_cast<int>((h - (fuji - 1)) / 0.7071067811865476);
    }
    const double aspect = imgdata.sizes.pixel_aspect;
    if (aspect > 0 && aspect < 1)
      h = scaled_int(std::floor(g.decoder_height / aspect + 0.5));
    else if (aspect > 1)
      w = scaled_int(std::floor(g.decoder_width * aspect + 0.5));
    g.out_width = w;
    g.out_height = h;
    g.flip = normalised_flip();
    if (g.flip & 4) std::swap(w, h);
    g.width = w;
    g.height = h;
    return g;
  }

  void fill_info(RawInfo* info, const Geometry& g) {
    const libraw_imgother_t& other = imgdata.other;
    (*info)[kRawInfoWidth] = g.width;
    (*info)[kRawInfoHeight] = g.height;
    (*info)[kRawInfoSpp] = 3;
    (*info)[kRawInfoBits] = 16;
    (*info)[kRawInfoDecoderWidth] = g.decoder_width;
    (*info)[kRawInfoDecoderHeight] = g.decoder_height;
    (*info)[kRawInfo32] = 32;
    // The decoder keeps these as floats; they are scaled in single precision, so that
    // 1/400 s gives 250 rather than the 249 of its double-precision product.
    (*info)[kRawInfoExposure] = scaled_int(other.shutter * 100000.0f);
    (*info)[kRawInfoFNumber] = scaled_int(other.aperture * 100000.0f);
    (*info)[kRawInfoIso] = scaled_int(other.iso_speed);
    (*info)[kRawInfoFocal] = scaled_int(other.focal_len * 100000.0f);
    (*info)[kRawInfoFocal35] = exif_.focal35;
    (*info)[kRawInfoFocalPlaneX] = scaled_int(exif_.focal_plane_x * 100000.0);
    (*info)[kRawInfoFocalPlaneUnit] = exif_.focal_plane_unit;
    (*info)[kRawInfoThumbOffset] =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(libraw_internal_data.internal_data.toffset));
    (*info)[kRawInfoThumbLength] = static_cast<std::int32_t>(imgdata.thumbnail.tlength);
    (*info)[kRawInfoFlip] = g.flip;

    char text[64] = {};
    const std::string mm = std::string(imgdata.idata.make) + " " + imgdata.idata.model;
    std::memcpy(text, mm.data(), mm.size() < sizeof text ? mm.size() : sizeof text);
    std::memcpy(info->make_model(), text, 64);

    char date[20] = {};
    char longest[64] = {};
    const std::time_t ts = other.timestamp;
    std::tm tm{};
    if (localtime_r(&ts, &tm))
      std::snprintf(longest, sizeof longest, "%04d:%02d:%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                    tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::memcpy(date, longest, sizeof date - 1);
    std::memcpy(info->date(), date, 20);

    char lens[64] = {};
    if (std::strcmp(imgdata.idata.make, "Canon") == 0) {
      // The maker note's own text; the decoder's lens name (which it may reword) otherwise.
      const char* from = exif_.makernote_lens[0] ? exif_.makernote_lens : imgdata.lens.makernotes.Lens;
      std::memcpy(lens, from, strnlen(from, sizeof lens - 1));
    }
    std::memcpy(info->lens(), lens, 64);

    (*info)[kRawInfoCameraMatrix] = st_.has_camera_cm;
    for (const char* prefix : kTiffRawCameras)
      if (std::strncmp(text, prefix, std::strlen(prefix)) == 0) (*info)[kRawInfoCameraMatrix] = kRawInfoTiffRaw;
  }

  int convert(const ConvertRequest& rq, RawInfo* info, void* out);

 private:
  int normalised_flip() const {
    int flip = (imgdata.sizes.flip + 3600) % 360;
    if (flip == 180) flip = 3;
    else if (flip == 270) flip = 5;
    else if (flip == 90) flip = 6;
    return flip;
  }

  // The camera's XYZ-to-camera matrix, from the decoder's camera table or the DNG tags.
  bool camera_xyz(double cam_xyz[4][3]) {
    const libraw_colordata_t& c = imgdata.color;
    bool any = false;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 3; ++j) {
        cam_xyz[i][j] = c.cam_xyz[i][j];
        any = any || c.cam_xyz[i][j] != 0;
      }
    if (any) return true;
    if (!imgdata.idata.dng_version) return false;
    // The DNG colour matrix of a daylight illuminant (else the first one present),
    // with its camera calibration and analog balance.
    int pick = -1;
    for (int k = 0; k < 2 && pick < 0; ++k) {
      const int ill = c.dng_color[k].illuminant;
      if (ill == LIBRAW_WBI_Daylight || ill == LIBRAW_WBI_D55 || ill == LIBRAW_WBI_D65 ||
          ill == LIBRAW_WBI_D75 || ill == LIBRAW_WBI_D50 || ill == LIBRAW_WBI_Flash)
        pick = k;
    }
    for (int k = 0; k < 2 && pick < 0; ++k)
      for (int i = 0; i < 3; ++i)
        if (c.dng_color[k].colormatrix[i][0] != 0 || c.dng_color[k].colormatrix[i][1] != 0 ||
            c.dng_color[k].colormatrix[i][2] != 0)
          pick = k;
    if (pick < 0) return false;
    const libraw_dng_color_t& d = c.dng_color[pick];
    const int n = imgdata.idata.colors < 4 ? imgdata.idata.colors : 4;
    for (int i = 0; i < n; ++i) {
      double ab = c.dng_levels.analogbalance[i] > 0 ? c.dng_levels.analogbalance[i] : 1.0;
      for (int k = 0; k < 3; ++k) {
        double sum = 0;
        for (int j = 0; j < n; ++j) {
          double cc = d.calibration[i][j];
          if (d.calibration[i][i] == 0) cc = i == j ? 1.0 : 0.0;
          sum += cc * ab * d.colormatrix[j][k];
        }
        cam_xyz[i][k] = sum;
        any = any || sum != 0;
      }
    }
    return any;
  }

  // The engine's camera matrix for the chosen space, in place of the decoder's.
  void camera_matrix() {
    const libraw_colordata_t& c = imgdata.color;
    st_.colors = imgdata.idata.colors;
    // The output curve's white level depends on the model.
    std::memcpy(st_.model, imgdata.idata.model, sizeof st_.model);
    st_.model[sizeof st_.model - 1] = 0;
    std::memcpy(st_.rgb_cam, c.rgb_cam, sizeof st_.rgb_cam);
    std::memcpy(st_.pre_mul, c.pre_mul, sizeof st_.pre_mul);
    std::memcpy(st_.cam_mul, c.cam_mul, sizeof st_.cam_mul);
    st_.raw_color = static_cast<int>(imgdata.rawdata.ioparams.raw_color);
    double cam_xyz[4][3] = {};
    if (!st_.raw_color && camera_xyz(cam_xyz)) vt::cam_xyz_coeff(st_, st_.rgb_cam, cam_xyz);
    // Camera-native output applies no matrix.
    if (space_ == kRawCameraNative) st_.raw_color = 1;
  }

  static int decoder_fcol(const void* ctx, int row, int col) {
    return const_cast<RawDecoder*>(static_cast<const RawDecoder*>(ctx))->fcol(row, col);
  }

  // Working-image layout after a decoder step that may have replaced the image.
  void pull() {
    st_.image = imgdata.image;
    st_.width = imgdata.sizes.width;
    st_.height = imgdata.sizes.height;
    st_.iwidth = imgdata.sizes.iwidth;
    st_.iheight = imgdata.sizes.iheight;
    st_.shrink = libraw_internal_data.internal_output_params.shrink;
    st_.colors = imgdata.idata.colors;
    st_.filters = imgdata.idata.filters;
    std::memcpy(st_.xtrans, imgdata.idata.xtrans, sizeof st_.xtrans);
    st_.mix_green = static_cast<int>(libraw_internal_data.internal_output_params.mix_green);
    st_.fcol_fn = decoder_fcol;
    st_.fcol_ctx = this;
  }
  // What later decoder steps read of the engine's results.
  void push() {
    imgdata.idata.colors = st_.colors;
    std::memcpy(imgdata.color.pre_mul, st_.pre_mul, sizeof st_.pre_mul);
    std::memcpy(imgdata.color.rgb_cam, st_.rgb_cam, sizeof st_.rgb_cam);
    imgdata.color.maximum = st_.maximum;
    imgdata.color.black = st_.black;
  }

  // Whether the file holds the raw data identification found: they begin inside it and, when
  // the decoder knows their length (from the file's own byte counts), end inside it.
  bool raw_data_in_file() {
    const INT64 size = libraw_internal_data.internal_data.input->size();
    const INT64 offset = libraw_internal_data.unpacker_data.data_offset;
    const INT64 length = libraw_internal_data.unpacker_data.data_size;
    return offset >= 0 && offset < size && length <= size - offset;
  }

  int space_ = 0;
  RawColourState st_;
  ExifExtras exif_;
};

int RawDecoder::convert(const ConvertRequest& rq, RawInfo* info, void* out) {
  const bool olderDemosaic = variant::tessaline_raw_demosaic();
  const int type = rq.type;
  const bool half = type == kRawConvertPreview || type == kRawConvertHalfBilinear;

  // The record must describe this file: the caller sized the output buffer from it.
  const Geometry g = geometry();
  if ((*info)[kRawInfoWidth] != g.width || (*info)[kRawInfoHeight] != g.height ||
      (*info)[kRawInfoDecoderWidth] != g.decoder_width || (*info)[kRawInfoDecoderHeight] != g.decoder_height)
    return kErrArgument;
  std::int64_t row_length = rq.row_length < 3 * static_cast<std::int64_t>(g.out_width)
                                ? 3 * static_cast<std::int64_t>(g.out_width)
                                : rq.row_length;
  if (!half && row_length > 4 * static_cast<std::int64_t>(g.out_width)) return kErrArgument;
  int pw = 0, ph = 0;
  if (type == kRawConvertPreview) {
    pw = (*info)[kRawInfoSpp];
    ph = (*info)[kRawInfoBits];
    if (pw < 1 || ph < 1) return kErrArgument;
  }

  // Olympus: the two greens stay separate colours (VNG), averaged afterwards.
  if (strcasecmp(imgdata.idata.make, "OLYMPUS") == 0) imgdata.params.four_color_rgb = 1;
  const bool cfa = imgdata.idata.filters != 0;
  if (half && cfa) imgdata.params.half_size = 1;

  // Some loaders read past the end of a file without noticing: a file whose raw data were
  // stripped or cut short would decode, slowly, to noise. Refused before decoding.
  if (!raw_data_in_file()) return kErrIo;
  int rc = unpack();
  if (rc != LIBRAW_SUCCESS) return decode_error(rc);
  rc = raw2image_ex(0);
  if (rc != LIBRAW_SUCCESS) return decode_error(rc);
  imgdata.params.half_size = 0;
  if (libraw_internal_data.internal_output_params.zero_is_bad) remove_zeroes();

  // Black levels and saturation as the decoder's own front end handles them.
  libraw_decoder_info_t di{};
  get_decoder_info(&di);
  if (!(di.decoder_flags & LIBRAW_DECODER_FIXEDMAXC)) adjust_maximum();
  st_.maximum = imgdata.color.maximum;
  st_.black = imgdata.color.black;
  std::memcpy(st_.cblack, imgdata.color.cblack, sizeof st_.cblack);
  std::memcpy(st_.white, imgdata.color.white, sizeof st_.white);
  raw_adjust_black(st_);
  pull();

  if (imgdata.idata.is_foveon) {
    // Foveon data: negative samples are set to 0 before scaling.
    const std::size_t n = static_cast<std::size_t>(st_.iwidth) * st_.iheight;
    for (std::size_t i = 0; i < n; ++i)
      for (int c = 0; c < 4; ++c)
        if (static_cast<std::int16_t>(st_.image[i][c]) < 0) st_.image[i][c] = 0;
  }
  vt::scale_colors(st_);
  push();

  pre_interpolate();
  pull();

  if (st_.filters) {
    switch (choose_raw_demosaic(type, st_.colors, st_.filters, olderDemosaic)) {
      case RawDemosaic::Bilinear:
        lin_interpolate();
        break;
      case RawDemosaic::Vng:
        vng_interpolate();
        break;
      case RawDemosaic::Ppg:
        vt::ppg_interpolate(st_, rq.threads);
        break;
      case RawDemosaic::XTrans1:
        xtrans_interpolate(1);
        break;
      case RawDemosaic::XTrans3:
        xtrans_interpolate(3);
        break;
      case RawDemosaic::Ahd:
        ahd_interpolate();
        break;
    }
    pull();
  }
  if (st_.mix_green) {
    st_.colors = 3;
    const std::size_t n = static_cast<std::size_t>(st_.width) * st_.height;
    for (std::size_t i = 0; i < n; ++i)
      st_.image[i][1] = static_cast<std::uint16_t>((st_.image[i][1] + st_.image[i][3]) >> 1);
    push();
  }

  if (st_.highlight == 100 && !imgdata.idata.is_foveon) {
    const int blended = vt::highlight_recovery(st_);
    float lo = st_.pre_mul[0], hi = st_.pre_mul[0];
    for (int c = 1; c < 4; ++c) {
      if (st_.pre_mul[c] < lo) lo = st_.pre_mul[c];
      if (st_.pre_mul[c] > hi) hi = st_.pre_mul[c];
    }
    if (hi > 0 && lo > 0) {
      (*info)[kRawInfoHighlightRatio] = scaled_int(std::floor(static_cast<double>(hi) / lo * 1000.0));
      const double pixels = static_cast<double>(st_.width) * st_.height;
      if (blended / pixels > 0.001) (*info)[kRawInfoHighlightRatio] = -(*info)[kRawInfoHighlightRatio];
    }
  }

  fuji_rotate();
  pull();
  (*info)[kRawInfoWidth] = st_.width;
  (*info)[kRawInfoHeight] = st_.height;

  if (type == kRawConvertPreview || type == kRawConvertOneThread)
    vt::convert_to_rgb_with_histo(st_, nullptr);
  else
    vt::convert_to_rgb(st_, rq.threads);
  push();

  stretch();
  pull();
  const int W = st_.width, H = st_.height;
  (*info)[kRawInfoWidth] = W;
  (*info)[kRawInfoHeight] = H;
  // The decoder steps keep to the identified size; never write past the caller's buffer.
  if (W > g.out_width || H > g.out_height || W < 1 || H < 1) return kErrIo;

  auto curve = try_alloc<std::uint16_t>(0x10000);
  if (!curve) return kErrNoMemory;
  vt::srgb_curve(st_, curve.get(), type);

  const int r_pos = rq.blue_first ? 2 : 0, b_pos = rq.blue_first ? 0 : 2;
  if (type == kRawConvertPreview) {
    if (pw > W) pw = W;
    if (ph > H) ph = H;
    (*info)[kRawInfoSpp] = pw;
    (*info)[kRawInfoBits] = ph;
    const double s = static_cast<double>(W) / pw;
    auto* dst = static_cast<std::uint8_t*>(out);
    for (int r = 0; r < ph; ++r) {
      std::int64_t ir = static_cast<std::int64_t>(r * s);
      if (ir > H - 2) ir = H - 1;
      for (int c = 0; c < pw; ++c) {
        std::int64_t ic = static_cast<std::int64_t>(c * s);
        if (ic > W - 1) ic = W - 1;
        const std::uint16_t* px = st_.image[static_cast<std::size_t>(ir) * W + static_cast<std::size_t>(ic)];
        std::uint8_t* o = dst + (static_cast<std::size_t>(r) * pw + c) * 3;
        o[r_pos] = static_cast<std::uint8_t>(curve[px[0]] >> 8);
        o[1] = static_cast<std::uint8_t>(curve[px[1]] >> 8);
        o[b_pos] = static_cast<std::uint8_t>(curve[px[2]] >> 8);
      }
    }
    (*info)[kRawInfoExposure] = scaled_int(static_cast<double>(st_.user_mul[0]) * 1000.0);
    (*info)[kRawInfoFNumber] = scaled_int(static_cast<double>(st_.user_mul[1]) * 1000.0);
    return ph;
  }
  auto* dst = static_cast<std::uint16_t*>(out);
  for (int r = 0; r < H; ++r) {
    std::uint16_t* o = dst + static_cast<std::size_t>(r) * static_cast<std::size_t>(row_length);
    const std::uint16_t(*img)[4] = st_.image + static_cast<std::size_t>(r) * W;
    for (int c = 0; c < W; ++c) {
      o[3 * c + r_pos] = curve[img[c][0]];
      o[3 * c + 1] = curve[img[c][1]];
      o[3 * c + b_pos] = curve[img[c][2]];
    }
  }
  return H;
}

int run_convert(const ConvertRequest& rq, const char* path, RawInfo* info, void* out) {
  if (!path || !info || !out) return kErrArgument;
  try {
    auto dec = std::make_unique<RawDecoder>();
    const bool blend = rq.highlight_flag == 1 && (rq.type == kRawConvertDefault || rq.type == kRawConvertLinear);
    dec->base_settings(rq.space, rq.temperature, blend ? 100 : 0);
    const int rc = dec->identify_file(path);
    if (rc != kOk) return rc;
    return dec->convert(rq, info, out);
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  } catch (const LibRaw_exceptions& e) {
    return e == LIBRAW_EXCEPTION_ALLOC || e == LIBRAW_EXCEPTION_MEMPOOL ? kErrNoMemory : kErrIo;
  }
}

}  // namespace

RawDemosaic choose_raw_demosaic(int type, int colors, unsigned filters, bool tessaline) {
  if (type == kRawConvertPreview || type == kRawConvertBilinear || type == kRawConvertHalfBilinear)
    return RawDemosaic::Bilinear;
  const int quality = type == kRawConvertQuality3 ? 3 : 2;
  if (tessaline) {
    if (colors > 3 || filters <= 1000) return RawDemosaic::Vng;
    return quality == 2 ? RawDemosaic::Ppg : RawDemosaic::Ahd;
  }
  if (colors > 3) return RawDemosaic::Vng;
  if (quality == 2 && filters > 1000) return RawDemosaic::Ppg;
  if (filters == 9) return quality == 2 ? RawDemosaic::XTrans1 : RawDemosaic::XTrans3;
  return RawDemosaic::Ahd;
}

int get_raw_info(const char* path, float primaries[12], RawInfo* info) {
  if (!path || !primaries || !info) return kErrArgument;
  const float sel = primaries[0];
  const int space = (sel >= 1.0f && sel < 4.0f) ? static_cast<int>(sel) : 0;
  try {
    auto dec = std::make_unique<RawDecoder>();
    // Identification computes no temperature multipliers.
    dec->base_settings(space, -1, 0);
    const int rc = dec->identify_file(path);
    if (rc != kOk) return rc;
    dec->fill_info(info, dec->geometry());
    std::memcpy(primaries, kPrimaries[space == kRawAdobeRGB || space == kRawProPhotoRGB ? space : kRawSRGB], 12 * sizeof(float));
    return kRawInfoKnown;
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  } catch (const LibRaw_exceptions& e) {
    return e == LIBRAW_EXCEPTION_ALLOC || e == LIBRAW_EXCEPTION_MEMPOOL ? kErrNoMemory : kErrUnsupported;
  }
}

int raw_convert(int threads, const char* path, const RawConvertParams* params, RawInfo* info, int rowLength,
                int blueFirst, void* out) {
  if (!params) return kErrArgument;
  ConvertRequest rq;
  rq.threads = threads;
  rq.type = (*params)[kRawParamType];
  rq.space = (*params)[kRawParamColourSpace];
  rq.temperature = (*params)[kRawParamTemperature];
  rq.highlight_flag = (*params)[kRawParamHighlight];
  rq.row_length = rowLength;
  rq.blue_first = blueFirst;
  return run_convert(rq, path, info, out);
}

int raw_convert(int threads, const char* path, int type, int colourSpace, int temperature, RawInfo* info,
                int rowLength, int blueFirst, void* out) {
  ConvertRequest rq;
  rq.threads = threads;
  rq.type = type;
  rq.space = colourSpace;
  rq.temperature = temperature;
  rq.highlight_flag = 0;
  rq.row_length = rowLength;
  rq.blue_first = blueFirst;
  return run_convert(rq, path, info, out);
}

}  // namespace vt
