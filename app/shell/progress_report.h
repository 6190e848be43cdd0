// Progress reports of long operations: the notification "progressReportUpdated" that the
// progress windows show.
//
// Every report names the run it belongs to, so that a progress window shows its own run's
// progress only, also while other documents work at the same time. The run is the object
// of the controller that started the work: it posts with itself as the run, and the
// engine's progress callbacks, which receive no context, post without one and are given
// the run registered on their thread (vt::ScopedRun; the engine's threads inherit it).
#pragma once

#include <QString>

#include <optional>

namespace vt::app {

inline constexpr const char* kProgressReportUpdated = "progressReportUpdated";
inline constexpr const char* kProgressText = "progressText";
inline constexpr const char* kProgressStatus = "progressStatus";

// Posts "progressReportUpdated" on the default notification centre with `run` as its
// object (vt::current_run() when `run` is null), and "progressText" / "progressStatus"
// (percent as a float; 0 or less: no percentage known) for the values given.
void postProgressReport(const void* run, const std::optional<QString>& text,
                        std::optional<double> status);

}  // namespace vt::app
