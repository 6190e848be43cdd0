// The update check: reads the maker's version page, finds the latest version announced in
// it and tells the user how the running version compares. The page is fetched behind an
// interface so that tests can feed pages; the program fetches it with one HTTP GET.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

#include "platform/prompts.h"

namespace vt::app {

// Fetches a page; nullopt when it cannot be read.
class UpdatePageFetcher {
 public:
  virtual ~UpdatePageFetcher() = default;
  virtual std::optional<QByteArray> fetch(const QUrl& address) = 0;
};

// One HTTP(S) GET through Qt Network, waiting at most 10 s for the transfer.
class NetworkPageFetcher : public UpdatePageFetcher {
 public:
  static constexpr int kTimeoutMs = 10000;
  std::optional<QByteArray> fetch(const QUrl& address) override;
};

struct AnnouncedVersion {
  int major = 0, minor = 0, patch = 0;
  QString text;  // as shown: "2.3.5", "2.4" or "2.4 Beta3"
};

// The last "<title>Version x.y[.z]" entry of a page; nullopt for a page that is empty, not
// UTF-8, or holds no readable entry.
std::optional<AnnouncedVersion> latestVersionInPage(const QByteArray& page);

// The alert that tells how `currentVersion` compares with `latest`; the first button is
// the default ("Go to download site" when an update exists).
vt::platform::AlertRequest updateAlertFor(const AnnouncedVersion& latest, const QString& currentVersion);

// The whole check: fetches the version page, and when it announces a version, shows the
// alert through the prompts; when the user chooses the download site, opens it in the
// default browser. Addresses that are not http(s) end the check silently, as an unreadable
// page does.
void checkForUpdate(UpdatePageFetcher& fetcher, const QString& currentVersion);
void checkForUpdate(UpdatePageFetcher& fetcher, const QString& currentVersion, const QUrl& versionPage);

// The addresses of the maker's pages: the localised texts of fixed keys.
QUrl versionPageAddress();
QUrl downloadPageAddress();
QUrl supportPageAddress();

}  // namespace vt::app
