/*
 * Turns a fetched page into a version, compares that with the running one and reports the outcome
 * in an alert. Control runs through checkForUpdate: an address, the fetcher, latestVersionInPage,
 * updateAlertFor, the prompt and, if chosen, the browser; a step that yields nothing ends the
 * check without an alert. PatternReader parses both the page's entries and the running version, so
 * the two follow the same number rules. Nothing is kept between checks.
 */
#include "app/shell/UpdateCheck.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUtf8StringView>

#include <array>
#include <climits>
#include <cstring>
#include <tuple>

#include "platform/localized.h"
#include "platform/workspace.h"

namespace vt::app {
namespace {

using vt::platform::localized;

// Reads numbers as "%d" would (spaces skipped, an optional sign, at least one digit) and
// matches the other characters of a pattern exactly. A number that does not fit an int
// ends the match there, where a C scanner would have no defined result.
class PatternReader {
 public:
  // Only the pointer is kept, so the text must end in NUL and outlive the reader.
  explicit PatternReader(const char* text) : at_(text) {}

  // The count of numbers filled, reading `pattern` ('#' stands for a number).
  int read(const char* pattern, std::array<int, 3>& out) {
    // Reading stops at the first mismatch and reports how far it got: "2.4" against "#.#.#"
    // returns 2, because the second point meets the NUL. What follows a completed pattern is
    // ignored.
    int filled = 0;
    for (const char* p = pattern; *p; ++p) {
      if (*p == '#') {
        // The array has three places, so a pattern may hold at most three '#'.
        if (!number(&out[static_cast<std::size_t>(filled)])) return filled;
        ++filled;
      } else if (*at_ == *p) {
        ++at_;
      } else {
        return filled;
      }
    }
    return filled;
  }

 private:
  bool number(int* value) {
    while (*at_ == ' ' || (*at_ >= '\t' && *at_ <= '\r')) ++at_;
    // Digits are read through a copy, so a number that is refused leaves the position before its
    // sign.
    const char* p = at_;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + (*p++ - '0');
      // Allowing one more than INT_MAX lets "-2147483648" through; the check after the sign is
      // applied refuses 2147483648 itself. Stopping here also keeps a long run of digits from
      // overflowing v.
      if (v > static_cast<long long>(INT_MAX) + 1) return false;
    }
    if (negative) v = -v;
    if (v > INT_MAX || v < INT_MIN) return false;
    *value = static_cast<int>(v);
    at_ = p;
    return true;
  }

  const char* at_;
};

// "%@" directives filled in order; inserted texts are never scanned again.
QString fillObjects(const QString& format, const QStringList& values) {
  QString out;
  qsizetype from = 0;
  for (const QString& value : values) {
    const qsizetype at = format.indexOf(QStringLiteral("%@"), from);
    // Values beyond the last directive are dropped; directives beyond the last value stay in the
    // text as they are.
    if (at < 0) break;
    out += format.mid(from, at - from) + value;
    from = at + 2;
  }
  return out + format.mid(from);
}

// Callers test the result with isEmpty(). A text such as "VersionPageAddress" parses as a relative
// address without a scheme and so gives the empty one.
QUrl webAddress(const QString& key) {
  const QUrl url(localized(key), QUrl::StrictMode);
  if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) ||
      url.host().isEmpty())
    return {};
  return url;
}

}  // namespace

QUrl versionPageAddress() { return webAddress(QStringLiteral("VersionPageAddress")); }
QUrl downloadPageAddress() { return webAddress(QStringLiteral("DownloadPageAddress")); }
QUrl supportPageAddress() { return webAddress(QStringLiteral("SupportPageAddress")); }

std::optional<QByteArray> NetworkPageFetcher::fetch(const QUrl& address) {
  QNetworkAccessManager manager;
  QNetworkRequest request(address);
  // Qt aborts a stalled transfer after this time, and the abort emits finished with an error; that
  // is what ends the wait below when a server stops answering.
  request.setTransferTimeout(kTimeoutMs);
  // Redirects are followed, except from https to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = manager.get(request);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // A reply that has already finished will not signal again, so entering the loop then would never
  // return. Clicks and keys are held back while waiting, so the user cannot start another action
  // from inside this call.
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  std::optional<QByteArray> page;
  if (reply->error() == QNetworkReply::NoError) page = reply->readAll();
  reply->deleteLater();
  return page;
}

std::optional<AnnouncedVersion> latestVersionInPage(const QByteArray& page) {
  if (page.isEmpty() || !QUtf8StringView(page).isValidUtf8()) return std::nullopt;
  static constexpr char kTag[] = "<title>Version";
  static constexpr qsizetype kTagLength = sizeof kTag - 1;  // 14
  static constexpr qsizetype kSkip = kTagLength + 1;        // one character after the word
  static constexpr qsizetype kWindow = 48;                  // plenty for "x.y.z" or "x.yBetaz"
  std::optional<AnnouncedVersion> latest;
  int major = 0, minor = 0, patch = 0;
  // The search goes on to the end of the page, and each readable entry replaces the one before; an
  // unreadable entry leaves the earlier result standing.
  for (qsizetype at = page.indexOf(kTag); at >= 0; at = page.indexOf(kTag, at + 1)) {
    if (at + kSkip >= page.size()) break;  // nothing follows the entry
    // The spare zero byte ends the copy for PatternReader, which knows no length.
    char window[kWindow + 1] = {};
    // Near the end of the page fewer than 48 bytes remain, and the copy must not run past them.
    const qsizetype length = std::min(kWindow, page.size() - (at + kSkip));
    std::memcpy(window, page.constData() + at + kSkip, static_cast<std::size_t>(length));
    std::array<int, 3> v{};
    // The three-part pattern goes first because "#.#" would also accept "2.3.5" and lose the 5.
    // Each attempt needs a new reader, since a failed one has already moved on.
    if (PatternReader(window).read("#.#.#", v) == 3) {
      std::tie(major, minor, patch) = std::tie(v[0], v[1], v[2]);
      latest = AnnouncedVersion{major, minor, patch, QStringLiteral("%1.%2.%3").arg(v[0]).arg(v[1]).arg(v[2])};
    } else if (PatternReader(window).read("#.#", v) == 2) {
      std::tie(major, minor) = std::tie(v[0], v[1]);
      latest = AnnouncedVersion{major, minor, patch, QStringLiteral("%1.%2").arg(v[0]).arg(v[1])};
    } else if (PatternReader(window).read("#.#Beta#", v) == 3) {
      std::tie(major, minor) = std::tie(v[0], v[1]);
      latest = AnnouncedVersion{major, minor, patch, QStringLiteral("%1.%2 Beta%3").arg(v[0]).arg(v[1]).arg(v[2])};
    }
  }
  return latest;
}

vt::platform::AlertRequest updateAlertFor(const AnnouncedVersion& latest, const QString& currentVersion) {
  const QByteArray current = currentVersion.toUtf8();
  std::array<int, 3> v{};
  // Stays empty when the running version cannot be read, as for "unknown"; the alert then has no
  // title but still names both versions.
  std::optional<std::tuple<int, int, int>> running;
  if (PatternReader(current.constData()).read("#.#.#", v) == 3) running = std::tuple(v[0], v[1], v[2]);
  else if (PatternReader(current.constData()).read("#.#", v) == 2) running = std::tuple(v[0], v[1], 0);

  vt::platform::AlertRequest alert;
  QString tail;
  alert.buttons = {localized(QStringLiteral("OK"))};
  if (running) {
    // Tuples compare part by part from the left: a running "2.3" counts as (2, 3, 0) and is older
    // than 2.3.5, while "2.4" is newer.
    const auto announced = std::tuple(latest.major, latest.minor, latest.patch);
    if (*running < announced) {
      alert.title = localized(QStringLiteral("An updated version of Vantoral Pro is available!"));
      // The order matters: checkForUpdate takes answer 0 of a two-button alert as the wish to
      // download.
      alert.buttons = {localized(QStringLiteral("Go to download site")), localized(QStringLiteral("Ignore"))};
    } else if (*running == announced) {
      alert.title = localized(QStringLiteral("You are up to date!"));
      tail = localized(QStringLiteral("No update necessary"));
    } else {
      alert.title = localized(QStringLiteral("No update necessary"));
    }
  }
  // The values go in by position, so a translation must keep the order latest, current, closing
  // remark.
  alert.message = fillObjects(
      localized(QStringLiteral("The latest version is %@.  Your current version is %@. \n\n%@")),
      {latest.text, currentVersion, tail});
  return alert;
}

void checkForUpdate(UpdatePageFetcher& fetcher, const QString& currentVersion) {
  checkForUpdate(fetcher, currentVersion, versionPageAddress());
}

void checkForUpdate(UpdatePageFetcher& fetcher, const QString& currentVersion, const QUrl& address) {
  if (address.isEmpty()) return;
  const std::optional<QByteArray> page = fetcher.fetch(address);
  if (!page) return;
  const std::optional<AnnouncedVersion> latest = latestVersionInPage(*page);
  if (!latest) return;
  const vt::platform::AlertRequest alert = updateAlertFor(*latest, currentVersion);
  const int answer = vt::platform::Prompts::current().alert(alert);
  // The button count is needed as well, because the first button of a one-button alert is plain
  // "OK".
  if (alert.buttons.size() == 2 && answer == 0) {
    const QUrl download = downloadPageAddress();
    if (!download.isEmpty()) vt::platform::open_with_default_application(download.toString().toStdString());
  }
}

}  // namespace vt::app
