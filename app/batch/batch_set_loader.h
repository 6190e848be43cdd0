// Loading and preprocessing one bracketed set of a batch run: the photos' headers and
// metadata (ICC and IPTC of the first photo, EXIF per photo, the median photo), the
// exposure-value mode, the decoded stack, noise reduction and alignment. Runs on the run's
// thread; report lines are appended to the caller's text.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/batch/BatchJob.h"
#include "app/batch/batch_run.h"
#include "app/batch/batch_set_data.h"
#include "app/merge/file_kinds.h"
#include "files/metadata.h"
#include "platform/image_decoder.h"

namespace vt::app::batch {

// What the loader asks of its surroundings; tests replace them.
struct BatchLoadServices {
  std::optional<QString> tagKeyword;  // unset: the preference TagKeyword
  vt::RawIdentification identify;     // null: the raw decoder's identification
  // Decodes one photo into the sink (a kDecode code); null: the decoders of each file type.
  std::function<int(const QString& path, vt::platform::RowSink* sink)> decode;
};

// The stack a set's headers call for: samples without alpha, 16-bit photos held at 8 bits
// above 120,000,000 pixels in all, and the bytes, computed in 64 bits. `fits` is false when
// a side or a photo's pixel bytes are beyond the platform decoder's limits, or the stack's
// bytes overflow; nothing is then allocated.
struct BatchStackLayout {
  int spp = 0;
  int bps = 0;
  std::int64_t usedBytes = 0;    // width × height × count × spp × bps / 8
  std::int64_t bufferBytes = 0;  // the working buffer: at least 135,489,024 bytes
  bool fits = false;
};
BatchStackLayout batchStackLayout(std::int64_t width, std::int64_t height, int spp, int bits, int count);

// True when two consecutive records share exposure time, f-number and ISO.
bool exposureTriplesRepeat(const std::vector<vt::MetadataBuf>& deltaT);

// The exposure-value mode of a set whose records are read (data.deltaT, data.evFromExif as
// reading left it): the forced step, or EXIF values, or estimation. *ambiguous is set when
// EXIF was present but two consecutive photos share their exposure.
void decideExposureMode(const BatchJob& job, BatchSetData& data, bool* ambiguous);

// The alignment's shift limit (the slider's per cent, 1 when not positive) and the feature
// aligner's largest shifts, (int)(width × limit) and (int)(height × limit).
struct BatchAlignLimits {
  float limit = 0.f;
  int maxDx = 0;
  int maxDy = 0;
};
BatchAlignLimits batchAlignLimits(const BatchJob& job, int width, int height);

// Reads the set's photos, decides the exposure-value mode and loads the stack into data.
// Every failure appends its "## " line to report and counts one error in the result; a set
// with errors leaves data.stack empty.
BatchSetLoad loadBracketedSet(const BatchJob& job, const BatchSetInfo& set, BatchSetData& data,
                              QString& report, const BatchLoadServices& services = {});

// The report line refusing the processes of a set whose merged image of width × height pixels
// is too small to be tone mapped (a side below 10 pixels), naming its first photo by
// `firstPhoto`; empty for a set large enough.
QString tooSmallSetLine(const QString& firstPhoto, int width, int height);

// Denoises the job's share of the photos in place, the darkest first.
void reduceNoiseInSet(const BatchJob& job, BatchSetData& data);

// Aligns the stack in place; with cropping the stack takes the aligned size. False when the
// aligner failed (its code is logged); the stack is then left as it was.
bool alignSet(const BatchJob& job, BatchSetData& data);

}  // namespace vt::app::batch
