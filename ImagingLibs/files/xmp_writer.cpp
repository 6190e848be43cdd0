/*
 * Turns an array of processing settings into XMP text and places that text in a caller's buffer,
 * inside an existing packet or in a preset file. The method number selects a label and a table of
 * elements; build_packet walks the table, formats the value found in each slot and appends the
 * pieces to a Sink. The inserting and file-writing paths run build_packet twice with the same
 * settings, first without a destination to learn the length, then into memory of sufficient size.
 * Labels, tables and the version line depend on the active variant, so both passes must run under
 * the same one.
 */
#include "files/xmp_writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "files/convert.h"
#include "files/replacing_file.h"
#include "foundation/alloc.h"
#include "foundation/variant_behaviour.h"

namespace vt {
namespace {

using files_detail::find_quoted;
using files_detail::format_fixed;
using files_detail::saturate_int;

// Appends pieces to the output, or only counts them when measuring.
class Sink {
 public:
  // No capacity is kept and put does no bounds check, so a non-null buffer must already be as
  // large as a measuring pass over the same input reported.
  explicit Sink(char* out) : out_(out) {}
  void put(const char* s, std::size_t n) {
    if (out_) std::memcpy(out_ + len_, s, n);
    len_ += n;
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  int length() const { return static_cast<int>(len_); }

 private:
  char* out_;
  std::size_t len_ = 0;
};

enum class Form {
  Fixed1,         // "%1.1f"
  Fixed6,         // "%f"
  Gamma,          // 2^((50 - s) / 50) as a float, "%1.2f"
  ControlClip,    // 10 (s / 10)^k as a float, "%1.3f"
  Pano,           // "Yes" when s > 0, else "No "
  SmoothingMode,  // "Slider" when the integer part is 1, else "Light"
  Smoothing,      // Light: a text by the integer part of slot 5; Slider: slot 17, "%1.1f"
};

// Rows are written in table order. The slot index is specific to the method: Saturation comes from
// slot 13 for method 2 but from slot 3 for method 10, so rows cannot be shared blindly between
// tables.
struct Element {
  const char* name;
  int slot;
  Form form;
};

constexpr Element kMethod1[] = {
    {"Strength", 1, Form::Fixed1},         {"ColorSaturation", 2, Form::Fixed1},
    {"Luminosity", 0, Form::Fixed1},       {"WhiteClip", 3, Form::Fixed6},
    {"BlackClip", 4, Form::Fixed6},        {"SmoothingMode", 16, Form::SmoothingMode},
    {"Smoothing", 5, Form::Smoothing},     {"Microcontrast", 6, Form::Fixed1},
    {"Microsmoothing", 7, Form::Fixed1},   {"Gamma", 8, Form::Gamma},
    {"HighlightsSmoothing", 9, Form::Fixed1}, {"ShadowsSmoothing", 10, Form::Fixed1},
    {"ShadowsClipping", 11, Form::Fixed1}, {"ColorTemperature", 12, Form::Fixed1},
    {"SaturationHighlights", 13, Form::Fixed1}, {"SaturationShadows", 14, Form::Fixed1},
    {"IsPano360", 15, Form::Pano},
};
constexpr Element kMethod2[] = {
    {"Brightness", 0, Form::Fixed1}, {"Compression", 1, Form::Fixed1},      {"Contrast", 2, Form::Fixed1},
    {"WhiteClip", 3, Form::Fixed6},  {"BlackClip", 4, Form::Fixed6},        {"ColorTemperature", 12, Form::Fixed1},
    {"Saturation", 13, Form::Fixed1},
};
constexpr Element kMethod3[] = {
    {"Strength", 0, Form::Fixed1},       {"ToneCompression", 1, Form::Fixed1}, {"LightingEffect", 2, Form::Fixed1},
    {"WhiteClip", 3, Form::ControlClip}, {"BlackClip", 4, Form::ControlClip},  {"Midtone", 8, Form::Fixed1},
    {"ColorTemperature", 12, Form::Fixed1}, {"Saturation", 13, Form::Fixed1},  {"IsPano360", 15, Form::Pano},
};
constexpr Element kMethod10[] = {
    {"Accentuation", 0, Form::Fixed1}, {"BlendingPoint", 1, Form::Fixed1},      {"Saturation", 3, Form::Fixed1},
    {"WhiteClip", 4, Form::Fixed6},    {"BlackClip", 5, Form::Fixed6},          {"MidtonesAdjustment", 6, Form::Fixed1},
    {"IsPano360", 7, Form::Pano},      {"Sharpness", 8, Form::Fixed1},
};
// The merge tool's method 10 also carries the shadows slot.
constexpr Element kMethod10Tessaline[] = {
    {"Accentuation", 0, Form::Fixed1}, {"BlendingPoint", 1, Form::Fixed1},      {"Shadows", 2, Form::Fixed1},
    {"Saturation", 3, Form::Fixed1},   {"WhiteClip", 4, Form::Fixed6},          {"BlackClip", 5, Form::Fixed6},
    {"MidtonesAdjustment", 6, Form::Fixed1}, {"IsPano360", 7, Form::Pano},      {"Sharpness", 8, Form::Fixed1},
};
constexpr Element kMethod11[] = {
    {"Strength", 0, Form::Fixed1}, {"Saturation", 1, Form::Fixed1}, {"Radius", 2, Form::Fixed1},
};
constexpr Element kMethod12Tessaline[] = {
    {"Strength", 0, Form::Fixed1}, {"Sharpness", 8, Form::Fixed1}, {"Saturation", 3, Form::Fixed1},
};
constexpr Element kMethod15[] = {
    {"DepthHighlights", 0, Form::Fixed1}, {"Highlights", 1, Form::Fixed1}, {"Shadows", 2, Form::Fixed1},
    {"LocalContrast", 8, Form::Fixed1},   {"Saturation", 3, Form::Fixed1}, {"IsPano360", 7, Form::Pano},
};

// Both pointers refer to string literals and namespace-scope tables, so a copy stays valid for the
// whole run.
struct MethodForm {
  const char* text;
  const Element* elements;
  int count;
};

// Deduces the row count from the array, so a row added to a table is written without touching a
// separate count.
template <std::size_t N>
constexpr MethodForm form_of(const char* text, const Element (&e)[N]) {
  return {text, e, static_cast<int>(N)};
}

// The Method text and elements of a method; text null when the method has no form.
MethodForm method_form(int method) {
  // Every case in this switch returns, so the general switch below is never reached under this
  // variant. Methods 3 and 15 have no form here, while method 12 has one only here.
  if (variant::tessaline_settings_forms()) {
    switch (method) {
      case 1: return form_of("Ruridez Uvozozor", kMethod1);
      case 2: return form_of("Vada Vororizara", kMethod2);
      case 10: return form_of("Fusion/Adjust", kMethod10Tessaline);
      case 11: return form_of("Fusion/Intensive", kMethod11);
      case 12: return form_of("Fusion/Realistic", kMethod12Tessaline);
      default: return {nullptr, nullptr, 0};
    }
  }
  switch (method) {
    case 1: return form_of("Ruridez Uvozozor", kMethod1);
    case 2: return form_of("Vada Vororizara", kMethod2);
    case 3: return form_of("Zevadizu Zuruvavuz", kMethod3);
    // Windows name method 10 "Fusion/Natural"; its settings keep the stored name
    // "Fusion/Adjust": every reader knows that one (the merge tool's reader knows no other),
    // and the presets and results already written carry it.
    case 10: return form_of("Fusion/Adjust", kMethod10);
    case 11: return form_of("Fusion/Intensive", kMethod11);
    case 15: return form_of("Fusion/Real-Estate", kMethod15);
    default: return {nullptr, nullptr, 0};
  }
}

// Formats one element's value into buf; returns its length.
int element_value(const Element& e, const MethodSettings& s, char* buf, int size) {
  const float v = s[e.slot];
  // Copies a label without its NUL and without looking at size, so buf must hold the longest
  // label, the 9 bytes of "Very High". Callers must use the returned length instead of strlen.
  auto text = [&](const char* t) {
    const int n = static_cast<int>(std::strlen(t));
    std::memcpy(buf, t, static_cast<std::size_t>(n));
    return n;
  };
  switch (e.form) {
    case Form::Fixed1:
      return format_fixed(v, 1, buf, size);
    case Form::Fixed6:
      return format_fixed(v, 6, buf, size);
    case Form::Gamma: {
      // The scale is centred on 50: a setting of 50 gives 2^0 = 1.00, 0 gives 2^1 = 2.00 and 100
      // gives 2^-1 = 0.50.
      const float g = static_cast<float>(std::pow(2.0, (50.0 - v) / 50.0));
      return format_fixed(g, 2, buf, size);
    }
    case Form::ControlClip: {
      // The exponent, about 0.326, is the one that maps 0.025 to 0.3, so a setting of 0.25 is
      // written as 3.000. The ends stay fixed: 0 gives 0.000 and 10 gives 10.000, while 1 gives
      // 4.717.
      const double k = std::log(0.3) / std::log(0.025);
      const float c = static_cast<float>(10.0 * std::pow(v / 10.0, k));
      return format_fixed(c, 3, buf, size);
    }
    case Form::Pano:
      // The blank after "No" is part of the written value and makes both answers three bytes long.
      return text(v > 0 ? "Yes" : "No ");
    case Form::SmoothingMode:
      return text(saturate_int(v) == 1 ? "Slider" : "Light");
    case Form::Smoothing: {
      // Slot 16 decides the source, the same test that chooses the SmoothingMode text, so the two
      // elements always agree. In Slider mode the code in slot 5 is ignored.
      if (saturate_int(s[16]) == 1) return format_fixed(s[17], 1, buf, size);
      static const char* const kTexts[5] = {"Very High", "High    ", "Medium  ", "Low     ", "Very Low"};
      int code = saturate_int(v);
      // Codes outside 0..4 never occur; they are written as the nearest valid text.
      code = code < 0 ? 0 : code > 4 ? 4 : code;
      return text(kTexts[code]);
    }
  }
  return 0;
}

// Escapes in one pass over the source bytes, so the ampersand of an inserted entity is not escaped
// again. Other bytes pass through one by one, which leaves multi-byte characters intact.
void put_escaped(Sink& sink, const char* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    switch (s[i]) {
      case '&': sink.put("&amp;"); break;
      case '<': sink.put("&lt;"); break;
      case '>': sink.put("&gt;"); break;
      case '\'': sink.put("&apos;"); break;
      case '"': sink.put("&quot;"); break;
      default: sink.put(s + i, 1);
    }
  }
}

int build_packet(int mode, int method, const MethodSettings* settings, int lensLength, const char* lensText,
                 char* out) {
  // A writing mode with a null out also falls back to measuring instead of failing.
  const bool measure = mode <= 0 || !out;
  Sink sink(measure ? nullptr : out);
  // Modes 0 and 1 both give index 1, so a measure formats "01" and has the same length as any
  // index from 1 to 99.
  int index = mode > 1 ? mode : 1;
  if (index > 99) index = 1;  // the measure counts two digits
  const MethodSettings zero{};
  // Null settings are written as if every slot were zero.
  const MethodSettings& s = settings ? *settings : zero;

  bool wrapper = true;
  // The comparison is strict: 201 becomes method 1 without the wrapper, but 200 itself is not
  // taken as a block request.
  if (method > kXmpBlockOnly) {
    method -= kXmpBlockOnly;
    wrapper = false;
  }
  if (wrapper) {
    sink.put("<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n");
    sink.put("<rdf:RDF xmlns:rdf='");
    sink.put(kXmpRdfNamespace);
    sink.put("'>\n\n");
  }
  if (lensLength > 0 && lensText) {
    // The lens field holds at most 64 bytes and may lack its NUL.
    const std::size_t n = strnlen(lensText, lensLength < 64 ? static_cast<std::size_t>(lensLength) : 64);
    sink.put("<rdf:Description rdf:about=''\n");
    sink.put("xmlns:aux='");
    sink.put(kXmpAuxNamespace);
    sink.put("'>\n");
    sink.put("<aux:Lens>");
    put_escaped(sink, lensText, n);
    sink.put("</aux:Lens>\n");
    sink.put("</rdf:Description>\n\n");
  }
  if (method > 0) {
    // Shared scratch space: it holds the namespace line first and is then overwritten by each
    // element's value.
    char buf[400];
    sink.put("<rdf:Description rdf:about=''\n");
    std::snprintf(buf, sizeof buf, "xmlns:vttm='%svantoral_settings%02d'>\n", kXmpSettingsNamespaceBase, index);
    sink.put(buf);
    sink.put(variant::tessaline_settings_forms() ? "<vttm:Version>4.2</vttm:Version>\n"
                                                 : "<vttm:Version>5.0</vttm:Version>\n");
    const MethodForm form = method_form(method);
    // A method without a form still gets its description, holding the version line only.
    if (form.text) {
      sink.put("<vttm:Method>");
      sink.put(form.text);
      sink.put("</vttm:Method>\n");
      for (int i = 0; i < form.count; ++i) {
        const Element& e = form.elements[i];
        const int n = element_value(e, s, buf, sizeof buf);
        sink.put("<vttm:");
        sink.put(e.name);
        sink.put(">");
        // The length is passed explicitly because a label in buf has no NUL and may be followed by
        // bytes of an earlier value.
        sink.put(buf, static_cast<std::size_t>(n));
        sink.put("</vttm:");
        sink.put(e.name);
        sink.put(">\n");
      }
    }
    sink.put("</rdf:Description>\n\n");
  }
  if (wrapper) {
    sink.put("</rdf:RDF>\n");
    sink.put("</x:xmpmeta>\n");
  }
  return sink.length();
}

int insert_block(int index, int method, const MethodSettings* settings, int packetLength, int blockLength,
                 char* packet) {
  // The remaining arguments are not looked at here, so a caller can ask for the block length
  // before it has a packet or a buffer.
  if (index == 0) return build_packet(kXmpMeasure, method + kXmpBlockOnly, settings, 0, nullptr, nullptr);
  if (!packet || blockLength <= 0 || method <= 0) return -1;
  const long len = packetLength;
  // The opening searched for next is 34 bytes long, so a packet of that length or less cannot hold
  // it and the final NUL.
  if (len <= 34) return -34;
  // Matches must end before the final NUL.
  const long meta = find_quoted(packet, 0, len - 1, "<x:xmpmeta xmlns:x='adobe:ns:meta/");
  if (meta < 0) return -2;
  if (len <= 130) return -130;
  char rdfTag[96];
  std::snprintf(rdfTag, sizeof rdfTag, "<rdf:RDF xmlns:rdf='%s'>", kXmpRdfNamespace);
  // The rdf:RDF tag is looked for after the x:xmpmeta opening (our own packets have it at
  // byte 37, so a fixed start further on would refuse them and lose their content).
  const long tag = find_quoted(packet, meta + 34, len - 1, rdfTag);
  if (tag < 0) return -3;
  // The search text includes the closing bracket, so p starts on the first byte after the tag.
  long p = tag + static_cast<long>(std::strlen(rdfTag));
  // Steps over line feeds so that the block lands between two of them. After the tag, two line
  // feeds move p onto the second one; a line feed and a space leave p directly behind the bracket.
  if (p + 2 < len && packet[p + 1] == '\n') {
    ++p;
    if (p + 1 < len && packet[p + 1] == '\n') ++p;
  }
  if (len - p < 3) return -1;
  // The caller's room must hold the block as it will be written.
  const int needed = build_packet(kXmpMeasure, method + kXmpBlockOnly, settings, 0, nullptr, nullptr);
  if (blockLength < needed) return -1;
  const std::size_t rest = static_cast<std::size_t>(len - p);
  // The new block overwrites the bytes from p on, so the tail is copied out first. Every refusal,
  // including a failed allocation, comes before the first write, which is what keeps the packet
  // unchanged on failure.
  auto saved = try_alloc<char>(rest);
  if (!saved) return -4;
  std::memcpy(saved.get(), packet + p, rest);
  const int written = build_packet(index, method + kXmpBlockOnly, settings, 0, nullptr, packet + p);
  // The tail includes the final NUL, so the enlarged packet stays terminated. It ends exactly at
  // packetLength + blockLength, the size the caller's buffer must have.
  std::memcpy(packet + p + (written > 0 ? blockLength : 0), saved.get(), rest);
  return written;
}

}  // namespace

int embed_xmp(int mode, int method, const MethodSettings* settings, int lensLength, const char* lensText,
              char* out) {
  return build_packet(mode, method, settings, lensLength, lensText, out);
}

int insert_xmp(int index, int method, const MethodSettings* settings, int packetLength, int blockLength,
               char* packet) {
  // Gives an allocation that throws the same result as one that returns null, so callers see -4 in
  // both cases.
  try {
    return insert_block(index, method, settings, packetLength, blockLength, packet);
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

int vtsettings_occurences_in_xmp(int length, const char* text) {
  if (!text || length <= 0 || text[length - 1] != 0) return -3;
  char decl[96];
  // Only the start of the URI is compared, so a declaration counts whatever name or index follows
  // the base.
  std::snprintf(decl, sizeof decl, "xmlns:vttm='%s", kXmpSettingsNamespaceBase);
  int count = 0;
  long i = 0;
  // The limit of length - 1 leaves out the final NUL, and the search resumes behind each match so
  // that none is counted twice.
  while ((i = find_quoted(text, i, length - 1, decl)) >= 0) {
    ++count;
    i += static_cast<long>(std::strlen(decl));
  }
  return count;
}

int write_xmp(const char* path, int method, const MethodSettings* settings) {
  // Checked before the file object exists, so a refused method leaves nothing on disk.
  if (method != 1 && method != 2 && method != 3 && method != 10 && method != 11 && method != 15) return -2;
  if (!path) return -1;
  files_detail::ReplacingFile out(path);
  if (!out.file()) return -1;
  const int len = build_packet(0, method, settings, 0, nullptr, nullptr);
  // The packet has no NUL of its own; the extra zero byte ends the buffer and is not written to
  // the file.
  auto buf = try_alloc_zeroed<char>(static_cast<std::size_t>(len) + 1);
  if (!buf) return -4;
  build_packet(1, method, settings, 0, nullptr, buf.get());
  const bool ok =
      std::fwrite(buf.get(), 1, static_cast<std::size_t>(len), out.file()) == static_cast<std::size_t>(len);
  // The commit is attempted only after every byte was accepted, so a short write is never
  // committed. A failed commit gives the same -3.
  return ok && out.commit() ? 1 : -3;
}

}  // namespace vt
