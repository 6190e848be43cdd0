/*
 * Finds the settings block in an XMP packet by plain byte search and turns its elements into the
 * numbered slots of MethodSettings. parse_settings looks for the namespace declaration, then a
 * readable version, then the method, starting each search where the last one matched, so a method
 * placed before the version is not seen. The method picks a table of elements, and a loop over it
 * writes the packet's values over the defaults. The two file functions load bytes into memory, end
 * them with a NUL and use the same parser. The lens text goes through read_lens instead.
 */
#include "files/xmp_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "files/convert.h"
#include "files/xmp_writer.h"
#include "foundation/alloc.h"
#include "foundation/input_file.h"
#include "foundation/variant_behaviour.h"

namespace vt {
namespace {

using files_detail::find_quoted;
using files_detail::scan_float;
using files_detail::File;
using files_detail::scan_int;

// The packet's bytes before its final NUL; nothing at or after `end` is ever read.
struct Packet {
  const char* t;
  long end;
  long find(const char* pattern, long from) const { return find_quoted(t, from, end, pattern); }
  bool starts(long pos, const char* prefix) const {
    const long n = static_cast<long>(std::strlen(prefix));
    // The bounds test must come before memcmp, since a value near the end of the packet may be
    // shorter than the prefix. This is a prefix test, so trailing text such as the spaces in
    // "Medium  " does no harm.
    return pos >= 0 && pos + n <= end && std::memcmp(t + pos, prefix, static_cast<std::size_t>(n)) == 0;
  }
};

// How the text of an element becomes the float in its slot. Gamma and ControlClip undo a curve:
// gamma 1 gives 50 and gamma 2 gives 0, while a clip of 3 gives 10 * 0.3^3.064, about 0.25.
enum class Read {
  Versioned,  // integer up to version 2, decimal after
  Decimal,
  Pano,       // 1 when the value begins with "Yes", else 0
  Gamma,      // g stored as 50 (1 - ln g / ln 2)
  ControlClip,  // x stored as 10 (x / 10)^(ln 0.025 / ln 0.3)
  SmoothingMode,
  Smoothing,
  Microcontrast,
};

struct Element {
  const char* name;
  int slot;
  Read read;
};

// SmoothingMode must stand before Smoothing: the loop in parse_settings reads s[16] to decide
// whether Smoothing is a word for slot 5 or a number for slot 17. Table order counts here, not the
// order in the packet, because each name is searched for afresh from the method element.
constexpr Element kMethod1[] = {
    {"vttm:Luminosity", 0, Read::Versioned},         {"vttm:Strength", 1, Read::Versioned},
    {"vttm:ColorSaturation", 2, Read::Versioned},    {"vttm:WhiteClip", 3, Read::Decimal},
    {"vttm:BlackClip", 4, Read::Decimal},            {"vttm:SmoothingMode", 16, Read::SmoothingMode},
    {"vttm:Smoothing", 5, Read::Smoothing},          {"vttm:Microcontrast", 6, Read::Microcontrast},
    {"vttm:Microsmoothing", 7, Read::Versioned},     {"vttm:Gamma", 8, Read::Gamma},
    {"vttm:HighlightsSmoothing", 9, Read::Versioned}, {"vttm:ShadowsSmoothing", 10, Read::Versioned},
    {"vttm:ShadowsClipping", 11, Read::Versioned},   {"vttm:ColorTemperature", 12, Read::Versioned},
    {"vttm:SaturationHighlights", 13, Read::Versioned}, {"vttm:SaturationShadows", 14, Read::Versioned},
    {"vttm:IsPano360", 15, Read::Pano},
};
constexpr Element kMethod2[] = {
    {"vttm:Brightness", 0, Read::Versioned}, {"vttm:Compression", 1, Read::Versioned},
    {"vttm:Contrast", 2, Read::Versioned},   {"vttm:WhiteClip", 3, Read::Decimal},
    {"vttm:BlackClip", 4, Read::Decimal},    {"vttm:ColorTemperature", 12, Read::Versioned},
    {"vttm:Saturation", 13, Read::Versioned},
};
// Both clips go through the ControlClip curve here, while methods 1 and 2 store theirs as plain
// decimals.
constexpr Element kMethod3[] = {
    {"vttm:Strength", 0, Read::Decimal},       {"vttm:ToneCompression", 1, Read::Decimal},
    {"vttm:LightingEffect", 2, Read::Decimal}, {"vttm:WhiteClip", 3, Read::ControlClip},
    {"vttm:BlackClip", 4, Read::ControlClip},  {"vttm:Midtone", 8, Read::Decimal},
    {"vttm:ColorTemperature", 12, Read::Decimal}, {"vttm:Saturation", 13, Read::Decimal},
    {"vttm:IsPano360", 15, Read::Pano},
};
constexpr Element kMethod10[] = {
    {"vttm:Accentuation", 0, Read::Decimal}, {"vttm:BlendingPoint", 1, Read::Decimal},
    {"vttm:Saturation", 3, Read::Decimal},   {"vttm:WhiteClip", 4, Read::Decimal},
    {"vttm:BlackClip", 5, Read::Decimal},    {"vttm:MidtonesAdjustment", 6, Read::Decimal},
    {"vttm:IsPano360", 7, Read::Pano},       {"vttm:Sharpness", 8, Read::Decimal},
};
// Differs from kMethod10 by the Shadows element, which fills slot 2.
constexpr Element kMethod10Tessaline[] = {
    {"vttm:Accentuation", 0, Read::Decimal}, {"vttm:BlendingPoint", 1, Read::Decimal},
    {"vttm:Shadows", 2, Read::Decimal},      {"vttm:Saturation", 3, Read::Decimal},
    {"vttm:WhiteClip", 4, Read::Decimal},    {"vttm:BlackClip", 5, Read::Decimal},
    {"vttm:MidtonesAdjustment", 6, Read::Decimal}, {"vttm:IsPano360", 7, Read::Pano},
    {"vttm:Sharpness", 8, Read::Decimal},
};
constexpr Element kMethod11[] = {
    {"vttm:Strength", 0, Read::Decimal}, {"vttm:Saturation", 1, Read::Decimal}, {"vttm:Radius", 2, Read::Decimal},
};
constexpr Element kMethod12Tessaline[] = {
    {"vttm:Strength", 0, Read::Decimal},   {"vttm:BlendingPoint", 1, Read::Decimal},
    {"vttm:Shadows", 2, Read::Decimal},    {"vttm:Saturation", 3, Read::Decimal},
    {"vttm:MidtonesAdjustment", 6, Read::Decimal}, {"vttm:IsPano360", 7, Read::Decimal},
    {"vttm:Sharpness", 8, Read::Decimal},  {"vttm:RadiusFactor", 9, Read::Decimal},
    {"vttm:Influence", 10, Read::Decimal},
};
constexpr Element kMethod15[] = {
    {"vttm:DepthHighlights", 0, Read::Decimal}, {"vttm:Highlights", 1, Read::Decimal},
    {"vttm:Shadows", 2, Read::Decimal},         {"vttm:Saturation", 3, Read::Decimal},
    {"vttm:LocalContrast", 8, Read::Decimal},   {"vttm:IsPano360", 7, Read::Pano},
};

struct Table {
  const Element* elements;
  int count;
};
template <std::size_t N>
constexpr Table table(const Element (&e)[N]) {
  // The count comes from the array's own bound, so adding an element to a list needs no second
  // edit. The pointer stays valid because the lists have static storage.
  return {e, static_cast<int>(N)};
}

// The tables must agree with the name lists in method_of_text: a method that can be named but has
// no table here ends as -5 in parse_settings. An empty table marks a method that the chosen form
// does not have.
Table method_table(int method, bool tessaline) {
  switch (method) {
    case 1: return table(kMethod1);
    case 2: return table(kMethod2);
    case 3: return tessaline ? Table{nullptr, 0} : table(kMethod3);
    case 10: return tessaline ? table(kMethod10Tessaline) : table(kMethod10);
    case 11: return table(kMethod11);
    case 12: return tessaline ? table(kMethod12Tessaline) : Table{nullptr, 0};
    case 15: return tessaline ? Table{nullptr, 0} : table(kMethod15);
    default: return {nullptr, 0};
  }
}

// Compares by prefix, so no end of the name is looked for and both the element and the attribute
// form work. None of the names begins with another one in its list, so their order is free; a new
// name that extends an existing one would have to come first.
int method_of_text(const Packet& pk, long pos, bool tessaline) {
  struct Name {
    const char* text;
    int method;
  };
  static const Name kNames[] = {
      {"Ruridez Classic", 1},  {"Smooth Adaptation", 2}, {"Ruridez Uvozozor", 1},
      {"Vada Vororizara", 2},  {"Zevadizu Zuruvavuz", 3}, {"Fusion/Adjust", 10},
      {"Fusion/Natural", 10},  {"Fusion/Intensive", 11}, {"Fusion/Realistic", 15},
      {"Fusion/Real-Estate", 15},
  };
  // "Fusion/Realistic" means method 12 here and 15 in the other list, so the same packet gives a
  // different method number depending on the variant.
  static const Name kNamesTessaline[] = {
      {"Ruridez Classic", 1}, {"Smooth Adaptation", 2}, {"Ruridez Uvozozor", 1}, {"Vada Vororizara", 2},
      {"Fusion/Adjust", 10},  {"Fusion/Intensive", 11}, {"Fusion/Realistic", 12},
  };
  if (tessaline) {
    for (const auto& n : kNamesTessaline)
      if (pk.starts(pos, n.text)) return n.method;
  } else {
    for (const auto& n : kNames)
      if (pk.starts(pos, n.text)) return n.method;
  }
  return 0;
}

// Reads a number at pos, or one byte further when none reads there.
bool read_number(const Packet& pk, long pos, bool integer, float* out) {
  // Two starting points at most: "x12.5" gives 12.5 from the second, while "abc" fails at both and
  // the caller leaves the slot as it was.
  for (long at = pos; at <= pos + 1; ++at) {
    if (at < 0 || at >= pk.end) return false;
    const char* p = pk.t + at;
    if (integer) {
      int i = 0;
      if (scan_int(p, pk.t + pk.end, &i)) {
        *out = static_cast<float>(i);
        return true;
      }
    } else if (scan_float(p, pk.t + pk.end, out)) {
      return true;
    }
  }
  return false;
}

// Lens text (kXmpReadLens): element or attribute form of aux:Lens after the aux declaration.
int read_lens(const Packet& pk, char* lensOut) {
  // The limit counts the final NUL, so a text of 44 bytes or less gives 0 before any search.
  if (!lensOut || pk.end + 1 <= 44) return 0;
  char decl[80];
  std::snprintf(decl, sizeof decl, "xmlns:aux='%s", kXmpAuxNamespace);
  const long d = pk.find(decl, 0);
  if (d < 0) return 0;
  long pos = d + static_cast<long>(std::strlen(decl));
  long value = -1, valueEnd = -1;
  std::size_t maxLen = 0;
  // Escaped text can be up to six times its decoded length.
  constexpr long kEscape = 6;
  for (;;) {
    const long l = pk.find("aux:Lens", pos);
    if (l < 0) return 0;
    const long after = l + 8;
    if (after < pk.end && pk.t[after] == '>') {
      value = after + 1;
      // The window holds 64 characters of six bytes each, as in &quot;, plus the ten bytes of the
      // closing tag's start. It keeps the search from running on to a distant tag.
      const long close = find_quoted(pk.t, value, std::min(pk.end, value + 64 * kEscape + 10), "</aux:Lens");
      if (close < 0) return 0;
      valueEnd = close;
      maxLen = 64;
      break;
    }
    if (after < pk.end && pk.t[after] == '=') {
      // Skips the equals sign and the opening quote. In a cut-off packet this can land beyond the
      // end, hence the test that follows.
      value = after + 2;
      if (value > pk.end) return 0;
      const long limit = std::min(pk.end, value + 63 * kEscape);
      valueEnd = -1;
      // Looks for a double quote only, so an apostrophe in the lens name stays part of the value.
      for (long i = value; i < limit; ++i)
        if (pk.t[i] == '"') {
          valueEnd = i;
          break;
        }
      // Covers both a missing closing quote (-1) and an empty value.
      if (valueEnd <= value) return 0;
      maxLen = 63;
      break;
    }
    // A longer name that merely begins with aux:Lens, such as aux:LensInfo, is passed over and the
    // search goes on.
    pos = l + 1;
  }
  // Decode the entities the writer escapes; the decoded text must fit the field.
  char decoded[64];
  std::size_t n = 0;
  static const struct {
    const char* entity;
    char c;
  } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}};
  // Each step takes one byte or one whole entity, so "A&amp;B" becomes the three bytes A&B. The
  // result of an entity is not looked at again: "&amp;lt;" gives "&lt;". An ampersand that starts
  // none of the five entities is copied as it is.
  for (long i = value; i < valueEnd;) {
    char c = pk.t[i];
    long step = 1;
    if (c == '&') {
      for (const auto& e : kEntities) {
        const long len = static_cast<long>(std::strlen(e.entity));
        if (i + len <= valueEnd && std::memcmp(pk.t + i, e.entity, static_cast<std::size_t>(len)) == 0) {
          c = e.c;
          step = len;
          break;
        }
      }
    }
    // Tested before the write, which keeps n within decoded. Text that is too long gives 0 rather
    // than a shortened name, and lensOut is untouched because the copy is made after the loop.
    if (n == maxLen) return 0;
    decoded[n++] = c;
    i += step;
  }
  std::memcpy(lensOut, decoded, n);
  return static_cast<int>(n);
}

int parse_settings(int mode, int length, const char* text, char* lensOut, MethodSettings* settings) {
  // length must be tested before text[length - 1] is read. The NUL it demands is the byte that
  // Packet::end then points at.
  if (!text || length <= 0 || text[length - 1] != 0) return -3;
  const Packet pk{text, static_cast<long>(length) - 1};
  if (mode == kXmpReadLens) return read_lens(pk, lensOut);
  if (length <= 35) return 0;
  const bool forms42 = variant::tessaline_settings_forms();
  const bool noDefaults = variant::tessaline_settings_without_defaults();

  char decl[80];
  // The pattern stops after the namespace base, with no closing quote, so whatever follows the
  // base in the packet is accepted.
  std::snprintf(decl, sizeof decl, "xmlns:vttm='%s", kXmpSettingsNamespaceBase);
  const long d = pk.find(decl, 0);
  if (d < 0) return 0;

  // The version: the first one whose value reads as "%d.%d", one or two bytes after the name.
  int major = 0, minor = 0;
  long version = -1;
  // A name whose value does not read as a version, such as "five", is skipped and the next
  // occurrence is tried; -5 comes when there are none left.
  for (long from = d; version < 0;) {
    const long v = pk.find("vttm:Version", from);
    if (v < 0) return -5;
    // The first start fits the element form, where the digit follows '>', and the second the
    // attribute form, where a quote stands between '=' and the digit. For "5.0" this gives major 5
    // and minor 0. Both parts go into locals first, so a half-read version sets nothing.
    for (long at = v + 12 + 1; at <= v + 12 + 2 && at < pk.end; ++at) {
      const char* p = pk.t + at;
      int a = 0, b = 0;
      if (scan_int(p, pk.t + pk.end, &a) && p < pk.t + pk.end && *p == '.' && (++p, scan_int(p, pk.t + pk.end, &b))) {
        major = a;
        minor = b;
        version = v;
        break;
      }
    }
    from = v + 1;
  }
  const long m = pk.find("vttm:Method", version);
  // In vttm:Method>Fusion the value starts one byte after the name, in vttm:Method="Fusion two
  // bytes after it. The same offset is then used for the elements in the loop below.
  if (m < 0) return -5;
  // The byte after the method's name decides the syntax of the whole block.
  const long offset = (m + 11 < pk.end && pk.t[m + 11] == '=') ? 2 : 1;
  const int method = method_of_text(pk, m + 11 + offset, forms42);
  if (mode == kXmpReadMethod) return method;
  // Every refusal comes before the first write to settings, so the caller's values survive a -5.
  // Mode -1 has already returned, which is why it can pass a null settings.
  if (method != mode || !settings) return -5;
  const Table tab = method_table(method, forms42);
  if (!tab.elements) return -5;

  MethodSettings& s = *settings;
  // The packet does not say what kind of image it was made for, so the factory defaults are
  // always those of an HDR image: method 1 starts at Strength 70 even where tmparam_default
  // gives an 8/16-bit image 40.
  if (!noDefaults) tmparam_default(method, kKindRgbe, &s);
  // Up to version 2, "70.5" is read as 70; from version 3 on it is read as 70.5.
  const bool integers = major <= 2;
  bool gammaFound = false;
  for (int i = 0; i < tab.count; ++i) {
    const Element& e = tab.elements[i];
    float x = 0;
    if (e.read == Read::Smoothing) {
      // The character after the name is part of the pattern, or the search would stop at
      // vttm:SmoothingMode. The pattern is 15 bytes long, and the attribute form has one more byte
      // to skip, its quote.
      const long at = pk.find(offset == 1 ? "vttm:Smoothing>" : "vttm:Smoothing=", m);
      if (at < 0) continue;
      const long value = at + 15 + (offset - 1);
      // Already holds the packet's mode if it had one, otherwise the default or the caller's
      // value. With a mode other than 0 or 1, slots 5 and 17 are left alone.
      const int smoothingMode = files_detail::saturate_int(s[16]);
      if (smoothingMode == 0) {
        // The index in this list is the stored value: "Very High" is 0, "Medium" 2 and "Very Low"
        // 4.
        static const char* const kTexts[5] = {"Very High", "High", "Medium", "Low", "Very Low"};
        for (int k = 0; k < 5; ++k)
          if (pk.starts(value, kTexts[k])) {
            s[5] = static_cast<float>(k);
            break;
          }
      } else if (smoothingMode == 1) {
        if (read_number(pk, value, false, &x)) s[17] = x;
      }
      continue;
    }
    const char* name = e.name;
    long at = pk.find(name, m);
    // Limited to method 1 because slot 7 is the panorama flag in methods 10 and 15.
    if (at < 0 && e.slot == 7 && method == 1) {
      name = "vttm:NoiseSmoothing";  // the element's older name
      at = pk.find(name, m);
    }
    if (at < 0) continue;
    const long value = at + static_cast<long>(std::strlen(name)) + offset;
    switch (e.read) {
      case Read::Versioned:
        if (read_number(pk, value, integers, &x)) s[e.slot] = x;
        break;
      case Read::Decimal:
        if (read_number(pk, value, false, &x)) s[e.slot] = x;
        break;
      case Read::Pano:
        // Unlike the numbers, this slot is written whatever the text says: anything but "Yes"
        // gives 0.
        s[e.slot] = pk.starts(value, "Yes") ? 1.0f : 0.0f;
        break;
      case Read::Gamma:
        gammaFound = true;
        // A gamma that is not positive has no logarithm: keep the default.
        if (read_number(pk, value, false, &x) && std::isfinite(x) && x > 0)
          s[e.slot] = static_cast<float>(50.0 * (1.0 - std::log(static_cast<double>(x)) / std::log(2.0)));
        break;
      case Read::ControlClip:
        // A negative clip has no real power: keep the default.
        if (read_number(pk, value, false, &x) && x >= 0)
          s[e.slot] = static_cast<float>(10.0 * std::pow(x / 10.0, std::log(0.025) / std::log(0.3)));
        break;
      case Read::SmoothingMode:
        if (pk.starts(value, "Light")) s[16] = 0;
        else if (pk.starts(value, "Slider")) s[16] = 1;
        break;
      case Read::Microcontrast:
        // In versions 2.0 to 2.4 the value is a word, from 2.5 on a number. "Medium High" and
        // "Medium Low" must come before "Medium", because the match is by prefix: with "Medium"
        // first, "Medium Low" would give -2 instead of -6. An unknown word leaves the slot as it
        // was.
        if (major <= 2 && minor <= 4) {
          static const struct {
            const char* text;
            float v;
          } kTexts[] = {{"High", 0},       {"Medium High", -2}, {"Medium Low", -6},
                        {"Medium", -2},    {"Low", -9},         {"Very Low", -10}};
          for (const auto& t : kTexts)
            if (pk.starts(value, t.text)) {
              s[e.slot] = t.v;
              break;
            }
        } else if (read_number(pk, value, integers, &x)) {
          s[e.slot] = x;
        }
        break;
      case Read::Smoothing:
        break;
    }
  }
  // Without defaults, slot 8 still gets 50, which stands for gamma 1, when the packet has no gamma
  // element.
  if (noDefaults && method == 1 && !gammaFound) s[8] = 50;
  // The method lies after the declaration, so this offset is above 0 and cannot be mistaken for
  // the 0 that means no settings.
  return static_cast<int>(m);
}

// Size of an open file, -1 when it cannot be found.
long file_size(std::FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long size = std::ftell(f);
  // The seek back to the start matters to parse_xmp, which reads from the current position
  // straight afterwards.
  if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) return -1;
  return size;
}

}  // namespace

int get_settings_from_xmp(int mode, int length, const char* text, char* lensOut, MethodSettings* settings) {
  return parse_settings(mode, length, text, lensOut, settings);
}

int parse_xmp(const char* path, int mode, MethodSettings* settings) {
  if (!path) return -1;
  File f = fopen_regular(path);
  if (!f) return -1;
  const long size = file_size(f.get());
  if (size < 0) return -1;
  // Leaves room for the NUL: size + 1 must still fit the int length that the parser takes.
  if (size >= std::numeric_limits<int>::max()) return -4;
  // The extra zeroed byte is the final NUL. An empty file thus becomes a text of length 1 and
  // gives 0 for a method mode.
  auto buf = try_alloc_zeroed<char>(static_cast<std::size_t>(size) + 1);
  if (!buf) return -4;
  if (std::fread(buf.get(), 1, static_cast<std::size_t>(size), f.get()) != static_cast<std::size_t>(size)) return -2;
  return get_settings_from_xmp(mode, static_cast<int>(size) + 1, buf.get(), nullptr, settings);
}

int extract_xmp(const char* path, int length, int offset, char* buffer) {
  if (!path) return -1;
  File f = fopen_regular(path);
  if (!f) return -1;
  const long size = file_size(f.get());
  if (size <= 0) return -1;
  // The sum is taken in 64 bits, since offset and length together can exceed an int. The largest
  // int is refused as a length because length + 1 is passed on below.
  if (!buffer || length < 0 || offset < 0 || length == std::numeric_limits<int>::max() ||
      static_cast<std::int64_t>(offset) + length > size)
    return 0;
  if (std::fseek(f.get(), offset, SEEK_SET) != 0) return 0;
  if (std::fread(buffer, 1, static_cast<std::size_t>(length), f.get()) != static_cast<std::size_t>(length)) return 0;
  buffer[length] = 0;
  return get_settings_from_xmp(kXmpReadMethod, length + 1, buffer, nullptr, nullptr);
}

}  // namespace vt
