// Helpers of the batch window's tests: a gate a run's thread waits at, photos carrying an
// EXIF thumbnail, a click on a text of a report view, and the check that a choose-box tells
// two long names apart.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QBuffer>
#include <QComboBox>
#include <QColor>
#include <QImage>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "testing/metadata_bytes.h"
#include "testing/support.h"

namespace vt::app::batch::test {

// A gate the run's thread waits at until the test opens it or the run is asked to stop.
struct Gate {
  explicit Gate(bool isOpen = false) : open(isOpen) {}
  std::mutex m;
  std::condition_variable cv;
  bool open;
  bool stopped = false;
  void close() {
    std::lock_guard<std::mutex> l(m);
    open = false;
  }
  void release() {
    std::lock_guard<std::mutex> l(m);
    open = true;
    cv.notify_all();
  }
  void stop() {
    std::lock_guard<std::mutex> l(m);
    stopped = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [this] { return open || stopped; });
  }
};

// A JPEG of w × h in one colour.
inline std::string jpegBytes(int w, int h, QColor colour) {
  QImage image(w, h, QImage::Format_RGB888);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 95);
  return bytes.toStdString();
}

// A JPEG photo whose EXIF second directory points at `thumbnail`, stored just after the
// TIFF structure, with `claimedLength` as its length (the real length when none), and
// `orientation` in the first directory.
inline std::string photoWithThumbnail(const std::string& thumbnail, std::optional<std::uint32_t> claimedLength = {},
                                      std::uint16_t orientation = 1) {
  auto build = [&](std::uint32_t offset) {
    vt::testing::TiffBuilder b(false);
    const int ifd0 = b.add_ifd();
    const int ifd1 = b.add_ifd();
    b.short_entry(ifd0, 274, orientation);
    b.raw_entry(ifd1, 513, 4, 1, offset);
    b.raw_entry(ifd1, 514, 4, 1, claimedLength.value_or(static_cast<std::uint32_t>(thumbnail.size())));
    b.chain({ifd0, ifd1});
    return b.build();
  };
  const std::string tiff = build(static_cast<std::uint32_t>(build(0).size()));
  return vt::testing::jpeg_file({vt::testing::jpeg_exif_segment(tiff + thumbnail)});
}

// Destinations a run cannot write into, each with the reason the report gives. Root passes
// permission checks: the 0500 folder is made only when the test does not run as root.
struct UnwritableDestination {
  const char* what;
  bool needsNonRoot;
  QString reason;
};
inline const UnwritableDestination kUnwritableDestinations[] = {
    {"a folder under a plain file", false, "No such folder"},
    {"a folder of mode 0500", true, "Permission denied"}};

// Makes the destination in `place`; empty when the case cannot run here (noted on stdout).
inline QString makeUnwritableDestination(const UnwritableDestination& k, const vt::testing::TempDir& place) {
  if (k.needsNonRoot && ::geteuid() == 0) {
    std::printf("note: running as root, where permission checks pass: the 0500 case is not run\n");
    return {};
  }
  if (k.needsNonRoot) {
    const QString folder = QString::fromStdString(place.file("locked"));
    if (!QDir().mkdir(folder) || ::chmod(QFile::encodeName(folder).constData(), 0500) != 0) return {};
    return folder;
  }
  if (!vt::testing::write_file(place.file("plain"), "x")) return {};
  return QString::fromStdString(place.file("plain")) + "/results";
}

// Clicks the report view at the middle of the last occurrence of `text`; false when absent.
inline bool clickOnText(QTextEdit* view, const QString& text) {
  QTextCursor at = view->document()->find(text, view->document()->characterCount(), QTextDocument::FindBackward);
  if (at.isNull()) return false;
  QTextCursor mid(view->document());
  mid.setPosition((at.selectionStart() + at.selectionEnd()) / 2);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->cursorRect(mid).center());
  return true;
}

// Two names that differ only at their end, far too long for any box of a batch window, are
// added to `box` (a box of a window as the program made it): the closed box shows each
// differently, and the open list is wide enough for the whole name.
inline void expectLongNamesToldApart(QComboBox* box) {
  ASSERT_NE(box, nullptr);
  const QString stem = QStringLiteral("Zevadizu Zuruvavuz Natural with Soft Shadows and Bright Skies Custom Settings 0");
  const int first = box->count();
  box->addItem(stem + QLatin1Char('1'));
  box->addItem(stem + QLatin1Char('2'));
  box->setCurrentIndex(first);
  const QImage closedFirst = box->grab().toImage();
  box->setCurrentIndex(first + 1);
  const QImage closedSecond = box->grab().toImage();
  EXPECT_NE(closedFirst, closedSecond) << box->objectName().toStdString() << ": the closed box cuts the names' ends";

  box->showPopup();
  QAbstractItemView* list = box->view();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
  const int needed = list->fontMetrics().horizontalAdvance(stem + QLatin1Char('1'));
  EXPECT_GE(list->viewport()->width(), needed) << box->objectName().toStdString();
  box->hidePopup();
  box->removeItem(first + 1);
  box->removeItem(first);
}

}  // namespace vt::app::batch::test
