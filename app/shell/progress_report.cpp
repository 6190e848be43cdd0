/*
 * Builds a notification from the values the caller has and posts it under a run; a value not given
 * leaves its key out, so observers can tell it from zero or empty text.
 */
#include "app/shell/progress_report.h"

#include <QVariantMap>

#include "foundation/threads.h"
#include "platform/notification_center.h"

namespace vt::app {

void postProgressReport(const void* run, const std::optional<QString>& text,
                        std::optional<double> status) {
  QVariantMap info;
  if (text) info.insert(QString::fromLatin1(kProgressText), *text);
  if (status) info.insert(QString::fromLatin1(kProgressStatus), static_cast<float>(*status));
  const void* owner = run ? run : vt::current_run();
  vt::platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(kProgressReportUpdated),
                                                         owner, info);
}

}  // namespace vt::app
