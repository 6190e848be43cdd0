// The behaviours in which the deliverables differ inside the engine and the merge front end,
// each behind a predicate named for what it selects. Code asks for the behaviour, never for
// the deliverable, so the list of differences stays in this one place.
#pragma once

#include "foundation/variant.h"

namespace vt::variant {

namespace detail {
inline bool is_tessaline() { return deliverable() == Deliverable::Tessaline; }
}  // namespace detail

// Chromatic-aberration correction is not offered: ca_correct refuses with -1.
inline bool tessaline_refuses_ca_correction() { return detail::is_tessaline(); }

// Raw conversion picks its demosaic by the older rule: VNG for four colours or any non-Bayer
// pattern, then PPG or AHD by quality; no X-Trans passes.
inline bool tessaline_raw_demosaic() { return detail::is_tessaline(); }

// XMP settings in their 4.2 forms: version "4.2"; methods 1, 2, 10, 11 and 12 (12 named
// "Fusion/Realistic"); methods 3 and 15 have no form, so their packets are neither read,
// written nor kept.
inline bool tessaline_settings_forms() { return detail::is_tessaline(); }

// Settings read from an XMP packet start from zeros rather than the factory defaults; only a
// missing gamma of method 1 takes its default.
inline bool tessaline_settings_without_defaults() { return detail::is_tessaline(); }

// Radiance reading finds the size line by scanning the header and prints no diagnostics.
inline bool tessaline_radiance_reading() { return detail::is_tessaline(); }

// EXIF reading of a TIFF file traces the image description entry (tag 270) to stderr.
inline bool tessaline_traces_description_tag() { return detail::is_tessaline(); }

// Shift alignment sizes its pyramid from the whole maximum shift, not a quarter of it (a
// pyramid deeper than the image holds, of which only the levels of at least 16 pixels across
// and down are searched, as in every form).
inline bool tessaline_full_shift_pyramid() { return detail::is_tessaline(); }

// Feature detection keeps its acceptance tolerances fixed for the whole scan.
inline bool tessaline_fixed_feature_tolerances() { return detail::is_tessaline(); }

// Feature alignment in its older form: images ranked by the median luma bin, one fitting
// pass of the perspective model, box crop only.
inline bool tessaline_older_feature_alignment() { return detail::is_tessaline(); }

// Automatic deghosting reads the level setting as a flag (1: level 50, anything else 70) and
// always takes the median exposure as the base photo.
inline bool tessaline_auto_deghost_rules() { return detail::is_tessaline(); }

}  // namespace vt::variant
