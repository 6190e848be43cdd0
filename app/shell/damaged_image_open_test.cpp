// File > Open on damaged and hostile photos: a TIFF, PNG or JPEG damaged inside its samples
// (the reported YCbCr and palette TIFFs cut short among them) is refused with the notice
// "Could not open NAME." and "The file is truncated or damaged.", and no document opens; files
// whose length fields claim more than they hold (a PNG chunk of 2^31 − 1 bytes in a file of
// 141) are refused the same way, or open without the chunk, with at most 100 MB more memory.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>

#include <string>
#include <vector>

#include "app/shell/MainMenu.h"
#include "app/shell/MyDocument.h"
#include "app/shell/shell_test_fixture.h"
#include "platform/document.h"
#include "testing/damaged_images.h"
#include "testing/peak_memory.h"

namespace vt::app {
namespace {

using vt::testing::PromptRecord;

class DamagedOpenTest : public test::ShellTest {
 protected:
  void TearDown() override {
    closeDocuments();
    ShellTest::TearDown();
  }
  static int openCount() {
    int n = 0;
    for (auto* d : vt::platform::DocumentController::shared().documents()) n += qobject_cast<MyDocument*>(d) != nullptr;
    return n;
  }
  static void closeDocuments() {
    for (auto* d : vt::platform::DocumentController::shared().documents())
      if (auto* m = qobject_cast<MyDocument*>(d)) delete m;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Opens `path` through File > Open; the informative text of the notice it brought, or
  // nothing when it brought none.
  std::optional<QString> openThroughTheMenu(ApplicationFrame& frame, const std::string& path) {
    const std::size_t before = prompts_->records().size();
    prompts_->expectOpenPanel(QStringList{QString::fromStdString(path)});
    prompts_->expectAlert(0);
    frame.menu().action(QStringLiteral("openDocument"))->trigger();
    std::optional<QString> notice;
    for (std::size_t i = before; i < prompts_->records().size(); ++i) {
      const PromptRecord& r = prompts_->records()[i];
      if (r.kind != PromptRecord::Kind::Alert) continue;
      const QString name = QString::fromStdString(path.substr(path.rfind('/') + 1));
      EXPECT_EQ(r.message, QStringLiteral("Could not open %1.").arg(name));
      notice = r.informativeText;
    }
    while (prompts_->unansweredCount() > 0) prompts_->alert({});  // the planned notice, if none came
    return notice;
  }
};

TEST_F(DamagedOpenTest, PhotosDamagedInsideTheirSamplesGiveTheTruncatedNotice) {
  ApplicationFrame frame;
  int refused = 0;
  for (const auto& s : vt::testing::damage_subjects())
    for (const auto& d : vt::testing::damaged_variants(s)) {
      if (d.what != "cut at 1/2 of the samples") continue;
      SCOPED_TRACE(s.name);
      const std::string path = dir_.file("damaged." + s.ext);
      ASSERT_TRUE(vt::testing::write_file(path, d.bytes));
      const std::optional<QString> notice = openThroughTheMenu(frame, path);
      ASSERT_TRUE(notice.has_value());
      EXPECT_EQ(notice->toStdString(), "The file is truncated or damaged.");
      EXPECT_EQ(openCount(), 0);
      ++refused;
    }
  EXPECT_EQ(refused, 29);
}

TEST_F(DamagedOpenTest, HostileLengthsAreRefusedOrPassedOverWithLittleMemory) {
  ApplicationFrame frame;
  for (const auto& f : vt::testing::hostile_files()) {
    SCOPED_TRACE(f.name);
    const std::string path = dir_.file("hostile." + f.ext);
    ASSERT_TRUE(vt::testing::write_file(path, f.bytes));
    const vt::testing::PeakMemory peak;
    const std::optional<QString> notice = openThroughTheMenu(frame, path);
    const std::int64_t risen = peak.risenBytes();
    EXPECT_GE(risen, 0);
    EXPECT_LT(risen, std::int64_t{100} << 20);
    if (f.decodes) {
      EXPECT_FALSE(notice.has_value()) << notice.value_or(QString()).toStdString();
      EXPECT_EQ(openCount(), 1);
    } else {
      // Damaged, or (for the TIFF of 2^28 rows) too large before any data are read.
      ASSERT_TRUE(notice.has_value());
      EXPECT_TRUE(*notice == QStringLiteral("The file is truncated or damaged.") ||
                  notice->startsWith(QStringLiteral("The image is too large: ")))
          << notice->toStdString();
      EXPECT_EQ(openCount(), 0);
    }
    closeDocuments();
  }
}

}  // namespace
}  // namespace vt::app
