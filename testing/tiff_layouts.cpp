/*
 * Produces TIFF pages for combinations of sample format, depth, photometric interpretation and
 * extra samples, each with a twin page holding the values a reader should arrive at. Both pages
 * start from the same computed samples: the layout page stores them as they are, while the twin
 * first applies the palette, inversion or selection of samples that reading implies. A common
 * helper then packs the numbers into bytes and attaches the tags the fixture writer does not set
 * itself. Nothing is random, so a case and a size determine both pages.
 */
#include "testing/tiff_layouts.h"

#include <tiffio.h>

#include <Imath/half.h>

#include <cstring>
#include <memory>

namespace vt::testing {

namespace {

// Samples of a page as numbers: pixel i, sample k at [i * spp + k].
struct Samples {
  int spp = 0;
  std::vector<double> v;
};

// Undefined samples count as unsigned integers here, so they receive the same test values.
bool integer_format(int format) { return format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_VOID; }

// The colour map of a palette of `bits`-bit indices: 16-bit entries, of which a reader keeps
// the high byte.
struct ColourMap {
  std::vector<std::uint16_t> r, g, b;
};

ColourMap colour_map(int bits) {
  ColourMap m;
  const int n = 1 << bits;
  for (int i = 0; i < n; ++i) {
    // Multiplying by 257 repeats the byte in both halves, so the high byte gives it back: index 1
    // has red 60, stored as 15420, and 15420 >> 8 is 60. The mask also brings negative greens into
    // range: index 5 gives 248 - 265 = -17, which becomes 239.
    m.r.push_back(static_cast<std::uint16_t>(((i * 53 + 7) & 255) * 257));
    m.g.push_back(static_cast<std::uint16_t>(((248 - i * 53) & 255) * 257));
    m.b.push_back(static_cast<std::uint16_t>(((i * 29 + 3) & 255) * 257));
  }
  return m;
}

// Known samples for the layouts a road reads; other layouts hold zeros (never compared).
Samples case_samples(const TiffLayoutCase& c, int pixels) {
  Samples s;
  // Has to agree with the ExtraSamples tag set in page_of; both take the extras from extra_kinds.
  s.spp = tiff_colour_samples(c.photometric) + tiff_extra_count(c.extras);
  s.v.assign(static_cast<std::size_t>(pixels) * s.spp, 0.0);
  const bool integer = integer_format(c.format) && c.bits <= 16 && c.bits != 24 && c.bits != 32;
  const bool floating = c.format == SAMPLEFORMAT_IEEEFP && (c.bits == 16 || c.bits == 32);
  for (int i = 0; i < pixels; ++i)
    for (int k = 0; k < s.spp; ++k) {
      double v = 0;
      // Different steps for pixel and sample make swapped pixels or channels show up. At 8 bits,
      // sample 1 of pixel 2 is 74 + 61 + 13 = 148. The products are plain int, so pages are
      // expected to be small.
      if (integer && c.bits == 16) v = (37 * 257 * i + 61 * 263 * k + 13) % 65536;
      else if (integer && c.bits == 8) v = (37 * i + 61 * k + 13) % 256;
      else if (integer) v = (3 * i + k) % (1 << c.bits);
      else if (floating) v = (i + 1) / 32.0 + 0.5 * k;  // exact in halves too
      // Overrides the pattern for the two chroma samples and leaves luma and extras alone; with
      // neutral chroma the twin can use luma for red, green and blue.
      if (c.photometric == PHOTOMETRIC_YCBCR && (k == 1 || k == 2)) v = 128;  // neutral chroma
      s.v[static_cast<std::size_t>(i) * s.spp + k] = v;
    }
  return s;
}

template <class T>
void put(std::vector<std::uint8_t>* out, T value) {
  std::uint8_t b[sizeof(T)];
  std::memcpy(b, &value, sizeof(T));
  out->insert(out->end(), b, b + sizeof(T));
}

// The samples as stored: machine order, packed rows below 8 bits, zeros for 24 bits.
std::vector<std::uint8_t> stored(const Samples& s, int format, int bits, int width, int height) {
  std::vector<std::uint8_t> out;
  // An empty buffer is enough, because the fixture writer pads missing bytes with zeros.
  if (bits == 24) return out;
  if (bits < 8) {
    for (int y = 0; y < height; ++y) {
      // Depths 1, 2 and 4 divide 8, so the count reaches exactly 8 and no sample straddles two
      // bytes. Three 4-bit samples 1, 2, 3 become 0x12 and 0x30.
      int acc = 0, used = 0;
      for (int x = 0; x < width; ++x)
        for (int k = 0; k < s.spp; ++k) {
          acc = acc << bits | static_cast<int>(s.v[(static_cast<std::size_t>(y) * width + x) * s.spp + k]);
          used += bits;
          if (used == 8) {
            out.push_back(static_cast<std::uint8_t>(acc));
            acc = used = 0;
          }
        }
      // Left-aligns the rest of the row, so the next row starts on a new byte, matching the row
      // size the writer computes.
      if (used > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - used)));
    }
    return out;
  }
  for (const double v : s.v) {
    if (format == SAMPLEFORMAT_IEEEFP || format == SAMPLEFORMAT_COMPLEXIEEEFP) {
      if (bits == 16) put(&out, Imath::half(static_cast<float>(v)).bits());
      else if (bits == 32) put(&out, static_cast<float>(v));
      else put(&out, v);
    } else if (bits == 8) {
      put(&out, static_cast<std::uint8_t>(v));
    } else if (bits == 16) {
      put(&out, static_cast<std::uint16_t>(v));
    } else if (bits == 32) {
      put(&out, static_cast<std::uint32_t>(v));
    } else {
      put(&out, static_cast<std::uint64_t>(v));
    }
  }
  return out;
}

// The single source for the number of extras, the position of the alpha and the tag itself, so
// these three cannot drift apart.
std::vector<std::uint16_t> extra_kinds(TiffExtras e) {
  switch (e) {
    case TiffExtras::None: return {};
    case TiffExtras::AssociatedAlpha: return {EXTRASAMPLE_ASSOCALPHA};
    case TiffExtras::UnassociatedAlpha: return {EXTRASAMPLE_UNASSALPHA};
    case TiffExtras::Unspecified: return {EXTRASAMPLE_UNSPECIFIED};
    case TiffExtras::Several: return {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED};
  }
  return {};
}

TiffPage page_of(int format, int bits, int photometric, TiffExtras extras, const Samples& s, int width, int height) {
  TiffPage p = tiff_page(width, height, s.spp, bits, format);
  p.photometric = photometric;
  p.alpha = false;  // the ExtraSamples tag is set below
  p.pixels = stored(s, format, bits, width, height);
  const std::vector<std::uint16_t> kinds = extra_kinds(extras);
  // The callback runs later, when the page is written, so it shares ownership of the map; copies
  // of the page then keep the arrays alive too.
  const auto map = std::make_shared<ColourMap>(photometric == PHOTOMETRIC_PALETTE ? colour_map(bits) : ColourMap{});
  p.extra_tags = [kinds, map, photometric](TIFF* t) {
    if (!kinds.empty()) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(kinds.size()), kinds.data());
    // libtiff takes the length of the three arrays from BitsPerSample, which the fixture writer
    // sets before it calls this.
    if (photometric == PHOTOMETRIC_PALETTE) TIFFSetField(t, TIFFTAG_COLORMAP, map->r.data(), map->g.data(), map->b.data());
    // Without this libtiff assumes 2 by 2 subsampling, while the samples here have chroma for each
    // pixel.
    if (photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
  };
  return p;
}

}  // namespace

int tiff_colour_samples(int photometric) {
  switch (photometric) {
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
    case PHOTOMETRIC_LOGLUV: return 3;
    case PHOTOMETRIC_SEPARATED: return 4;
    default: return 1;
  }
}

int tiff_extra_count(TiffExtras extras) { return static_cast<int>(extra_kinds(extras).size()); }

// The index counts from the first extra, so callers add the number of colour samples. Several
// gives 1, its middle entry.
int tiff_alpha_extra(TiffExtras extras) {
  const std::vector<std::uint16_t> kinds = extra_kinds(extras);
  for (std::size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] == EXTRASAMPLE_ASSOCALPHA || kinds[i] == EXTRASAMPLE_UNASSALPHA) return static_cast<int>(i);
  return -1;
}

std::vector<TiffLayoutCase> every_tiff_layout(const std::vector<int>& depths) {
  std::vector<TiffLayoutCase> cases;
  const int photometrics[] = {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_RGB,    PHOTOMETRIC_PALETTE,
                              PHOTOMETRIC_MASK,       PHOTOMETRIC_SEPARATED,  PHOTOMETRIC_YCBCR,  PHOTOMETRIC_CIELAB,
                              PHOTOMETRIC_ICCLAB,     PHOTOMETRIC_ITULAB,     PHOTOMETRIC_LOGL,   PHOTOMETRIC_LOGLUV,
                              kUnknownPhotometric};
  for (int format : {SAMPLEFORMAT_UINT, SAMPLEFORMAT_INT, SAMPLEFORMAT_IEEEFP, SAMPLEFORMAT_VOID})
    for (int bits : depths)
      for (int photometric : photometrics)
        for (TiffExtras extras : {TiffExtras::None, TiffExtras::AssociatedAlpha, TiffExtras::UnassociatedAlpha,
                                  TiffExtras::Unspecified, TiffExtras::Several}) {
          // With the default depths this drops 60 of 2080 combinations and leaves 2020.
          if (photometric == PHOTOMETRIC_PALETTE && bits > 16) continue;
          cases.push_back({format, bits, photometric, extras});
        }
  return cases;
}

std::string describe(const TiffLayoutCase& c) {
  std::string format;
  switch (c.format) {
    case SAMPLEFORMAT_UINT: format = "unsigned"; break;
    case SAMPLEFORMAT_INT: format = "signed"; break;
    case SAMPLEFORMAT_IEEEFP: format = "float"; break;
    case SAMPLEFORMAT_VOID: format = "undefined"; break;
    default: format = "format " + std::to_string(c.format); break;
  }
  // Indexed by the enum's value, so the texts must stay in the order of TiffExtras.
  const char* extras[] = {"", " + associated alpha", " + unassociated alpha", " + unspecified extra",
                          " + unspecified, alpha, unspecified"};
  return std::to_string(c.bits) + "-bit " + format + ", photometric " + std::to_string(c.photometric) +
         extras[static_cast<int>(c.extras)];
}

TiffPage tiff_layout_page(const TiffLayoutCase& c, int width, int height) {
  return page_of(c.format, c.bits, c.photometric, c.extras, case_samples(c, width * height), width, height);
}

// Recomputes the samples of tiff_layout_page from the same case and size, so the two pages match
// only when called with equal arguments.
TiffPage tiff_layout_twin(const TiffLayoutCase& c, int width, int height) {
  const int pixels = width * height;
  const Samples s = case_samples(c, pixels);
  Samples t;
  // These two change colour model, so they become three 8-bit samples and their extras are
  // dropped.
  if (c.photometric == PHOTOMETRIC_PALETTE || c.photometric == PHOTOMETRIC_YCBCR) {
    const ColourMap map = c.photometric == PHOTOMETRIC_PALETTE ? colour_map(c.bits) : ColourMap{};
    t.spp = 3;
    for (int i = 0; i < pixels; ++i) {
      const double first = s.v[static_cast<std::size_t>(i) * s.spp];
      if (c.photometric == PHOTOMETRIC_YCBCR) {
        t.v.insert(t.v.end(), {first, first, first});
      } else {
        const auto at = static_cast<std::size_t>(first);
        // Looks the index up and keeps the high byte of each entry: index 1 gives 60, 195, 32.
        t.v.insert(t.v.end(), {static_cast<double>(map.r[at] >> 8), static_cast<double>(map.g[at] >> 8),
                               static_cast<double>(map.b[at] >> 8)});
      }
    }
    return page_of(SAMPLEFORMAT_UINT, 8, PHOTOMETRIC_RGB, TiffExtras::None, t, width, height);
  }
  const int colour = tiff_colour_samples(c.photometric);
  const int alpha = tiff_alpha_extra(c.extras);
  t.spp = colour + (alpha >= 0 ? 1 : 0);
  const bool white = c.photometric == PHOTOMETRIC_MINISWHITE;
  for (int i = 0; i < pixels; ++i) {
    const double* px = &s.v[static_cast<std::size_t>(i) * s.spp];
    // Min-is-white is inverted against the full scale of the depth: at 8 bits 13 becomes 242.
    // Alpha, added below, is not inverted.
    for (int k = 0; k < colour; ++k) t.v.push_back(white ? ((1 << c.bits) - 1) - px[k] : px[k]);
    // For RGB with several extras this reads sample 3 + 1 = 4 and skips the unspecified ones on
    // either side.
    if (alpha >= 0) t.v.push_back(px[colour + alpha]);
  }
  // The alpha inside Several is unassociated, so that case is tagged the same as plain
  // unassociated alpha.
  const TiffExtras extras = alpha < 0                                     ? TiffExtras::None
                            : c.extras == TiffExtras::AssociatedAlpha     ? TiffExtras::AssociatedAlpha
                                                                          : TiffExtras::UnassociatedAlpha;
  return page_of(c.format, c.bits, white ? PHOTOMETRIC_MINISBLACK : c.photometric, extras, t, width, height);
}

}  // namespace vt::testing
