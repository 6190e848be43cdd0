// One refusal, one wording, on every road: a photo no road reads (a CMYK or LogLuv TIFF, a
// greyscale Photoshop document), one File > Open does not read (half floats) and one the
// plug-in does not take (9 pixels wide) is refused on each road that meets it with the name of
// the photo the user chose and the same reason: the merge tool, File > Open and the start
// window's "Open Single File" (through the application's windows and the scripted alerts),
// "Load Bracketed Photos", the report lines of both batches, and the plug-in in its host
// program (which edits a copy of the photo, never named).
#include "app/shell/app_windows_fixture.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QProcess>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/batch/batch_convert_options.h"
#include "app/batch/batch_convert_photo.h"
#include "app/batch/BatchJob.h"
#include "app/batch/batch_run.h"
#include "app/batch/batch_set_data.h"
#include "app/batch/batch_set_loader.h"
#include "app/shell/OverviewController.h"
#include "tessaline/test_support.h"
#include "testing/metadata_bytes.h"
#include "testing/scripted_prompts.h"
#include "testing/support.h"
#include "testing/tiff_fixture.h"
#include "testing/tiff_layouts.h"

namespace vt::app {
namespace {

using vt::platform::WindowController;
using vt::testing::PromptRecord;
using vt::testing::TiffExtras;

// A refused photo and the roads that meet it.
struct Refused {
  std::string name;    // the photo the user chose
  std::function<bool(const std::string& path)> write;
  QString reason;      // the one wording, without a closing full stop
  bool merged = false;  // refused by the merge tool, "Load Bracketed Photos" and both batches
  bool opened = false;  // refused by File > Open and "Open Single File"
  bool plugIn = false;  // refused by the plug-in in its host program
  QString plugInSays;  // the plug-in's alert
};

bool writeLayout(const std::string& path, const vt::testing::TiffLayoutCase& c, int w, int h) {
  return vt::testing::write_tiff_fixture(path, vt::testing::tiff_layout_page(c, w, h));
}

std::vector<Refused> refusedPhotos() {
  const QString unread = QStringLiteral("Error while loading - %1 could not be read: %2 - error code: -4");
  const QString cmyk = QStringLiteral("TIFF in CMYK colour not supported: only RGB and grey photos are read");
  const QString luv = QStringLiteral("TIFF in LogLuv colour not supported: only RGB and grey photos are read");
  return {
      {"cmyk.tif", [](const std::string& p) { return writeLayout(p, {1, 8, 5, TiffExtras::None}, 24, 16); }, cmyk,
       true, true, true, unread.arg(QStringLiteral("cmyk.tif"), cmyk)},
      {"luv.tif", [](const std::string& p) { return writeLayout(p, {3, 32, 32845, TiffExtras::None}, 24, 16); }, luv,
       true, true, true, unread.arg(QStringLiteral("luv.tif"), luv)},
      {"half.tif", [](const std::string& p) { return writeLayout(p, {3, 16, 2, TiffExtras::None}, 24, 16); },
       QStringLiteral("TIFF with 16-bit floating point samples not supported"), false, true, false, {}},
      {"grey.psd", [](const std::string& p) { return vt::testing::write_file(p, vt::testing::psd_file("", 1, 1)); },
       QStringLiteral("PSD file is not RGB: greyscale, 1 channel"), true, true, false, {}},
      {"small.tif", [](const std::string& p) { return writeLayout(p, {1, 8, 2, TiffExtras::None}, 9, 400); },
       QStringLiteral("small.tif is 9 x 400 pixels"), false, false, true,
       QStringLiteral("Images are too small: small.tif is 9 x 400 pixels; each side must be at least 10 pixels")},
  };
}

class RefusalRoadsTest : public test::AppWindowsTest {
 protected:
  // The alerts recorded since `from`.
  std::vector<PromptRecord> alertsSince(std::size_t from) const {
    std::vector<PromptRecord> alerts;
    for (std::size_t i = from; i < prompts_->records().size(); ++i)
      if (prompts_->records()[i].kind == PromptRecord::Kind::Alert) alerts.push_back(prompts_->records()[i]);
    return alerts;
  }
  static void click(QAbstractButton* b) {
    ASSERT_NE(b, nullptr);
    QWidget* w = b->window();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, b->mapTo(w, b->rect().center()));
    QCoreApplication::processEvents();
  }
  // The open's alerts for `path`, chosen in the open panel of File > Open or of the start
  // window's "Open Single File"; no document is left.
  std::vector<PromptRecord> openRefusal(const QString& path, int alerts, bool startWindow) {
    const std::size_t from = prompts_->records().size();
    prompts_->expectOpenPanel(QStringList{path});
    for (int i = 0; i < alerts; ++i) prompts_->expectAlert(0);
    if (startWindow) {
      if (!WindowController::visibleControllerNamed(QStringLiteral("Overview"))) frame_->delegate().showOverview();
      auto* overview =
          dynamic_cast<OverviewController*>(WindowController::visibleControllerNamed(QStringLiteral("Overview")));
      EXPECT_NE(overview, nullptr);
      if (overview) click(overview->button("btnLoadSingle"));
    } else {
      frame_->menu().action(QStringLiteral("openDocument"))->trigger();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(test::openAppDocuments().empty());
    return alertsSince(from);
  }
  // The alerts of "Load Bracketed Photos" with `photos`, the selection given up after them.
  std::vector<PromptRecord> bracketRefusal(const QStringList& photos) {
    const std::size_t from = prompts_->records().size();
    prompts_->expectModal([&](WindowController& wc) {
      press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnLoad")));
      press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
      press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnCancel")));
    });
    prompts_->expectOpenPanel(photos);
    prompts_->expectAlert(0);
    frame_->menu().action(QStringLiteral("radianceMap"))->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(test::openAppDocuments().empty());
    return alertsSince(from);
  }
};

// What the plug-in's host program printed of its alerts for a session on `photo`.
QString plugInAlerts(const vt::testing::TempDir& dir, const std::string& photo) {
  const std::string answers = dir.file("answers.txt");
  std::ofstream(answers) << "";
  const char* bin = std::getenv("VT_BIN_DIR");
  QProcess host;
  host.setProgram(QString::fromLocal8Bit(bin ? bin : "") + QStringLiteral("/vt_aperture_host"));
  host.setArguments({QStringLiteral("--answers"), QString::fromStdString(answers), QString::fromStdString(photo)});
  host.start();
  EXPECT_TRUE(host.waitForFinished(120000));
  QString alerts;
  for (const QString& line : QString::fromLocal8Bit(host.readAllStandardOutput()).split(QLatin1Char('\n')))
    if (line.startsWith(QStringLiteral("host: alert "))) alerts += line + QLatin1Char('\n');
  return alerts;
}

TEST_F(RefusalRoadsTest, EveryRoadNamesTheChosenPhotoAndTheReasonInOneWording) {
  // A photo every road reads, beside the refused one in the sets.
  const std::string good = dir_.file("good.tif");
  ASSERT_TRUE(vt::tessaline::test::write_exif_tiff(good, 24, 16, 3, 8, std::vector<std::uint8_t>(24u * 16 * 3, 90), 1,
                                                   100));
  for (const Refused& r : refusedPhotos()) {
    SCOPED_TRACE(r.name);
    const std::string path = dir_.file(r.name);
    ASSERT_TRUE(r.write(path));
    const QString qpath = QString::fromStdString(path), name = QString::fromStdString(r.name);
    const bool psd = r.name.ends_with(".psd");

    if (r.merged) {
      // The merge tool: the photo and the reason, the set refused.
      const vt::tessaline::test::RunResult run =
          vt::tessaline::test::run_tessaline({"-o", dir_.file("out.hdr"), "-i2", path, good});
      EXPECT_EQ(run.status, 255);
      EXPECT_NE(run.err.find("Could not load file: " + r.name + " (" + r.reason.toStdString() + ")\n"), std::string::npos)
          << run.err;

      // "Load Bracketed Photos": the selection's one alert.
      const auto alerts = bracketRefusal({qpath, QString::fromStdString(good)});
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_EQ(alerts[0].message, QStringLiteral("Could not read %1\r\n\r\n").arg(name));
      EXPECT_EQ(alerts[0].informativeText, r.reason + QLatin1Char('.'));

      // The bracketed batch's line.
      batch::BatchJob job = batch::defaultBatchJob();
      job.generateHDR = true;
      batch::BatchSetInfo set;
      set.files = QStringList{qpath, QString::fromStdString(good)};
      set.type = psd ? 3 : 1;
      batch::BatchSetData data;
      QString report;
      batch::loadBracketedSet(job, set, data, report);
      EXPECT_TRUE(report.startsWith(QStringLiteral("## "))) << report.toStdString();
      EXPECT_TRUE(report.contains(name)) << report.toStdString();
      EXPECT_TRUE(report.contains(QStringLiteral(" - ") + r.reason + QStringLiteral("\r\n"))) << report.toStdString();

      // The single-photo batch's line.
      batch::ConvertLoadServices services = batch::defaultConvertLoadServices();
      batch::ConvertPhoto photo;
      batch::ConvertReport lines;
      EXPECT_EQ(batch::loadConvertPhoto(qpath, psd ? 3 : 1, false, batch::ConvertOptions{}, services, photo, lines),
                batch::ConvertLoad::Failed);
      EXPECT_EQ(lines.text(), QStringLiteral("## Could not load %1 - %2\r\n").arg(name, r.reason));
    }

    if (r.opened) {
      // File > Open and "Open Single File": the one failure notice names the photo and the
      // reason. A Photoshop document that is not RGB is first said to be so in its own alert.
      for (const bool startWindow : {false, true}) {
        SCOPED_TRACE(startWindow ? "Open Single File" : "File > Open");
        const auto alerts = openRefusal(qpath, psd ? 2 : 1, startWindow);
        ASSERT_EQ(alerts.size(), psd ? 2u : 1u);
        if (psd) EXPECT_EQ(alerts[0].message, QStringLiteral("PSD file is not RGB."));
        // The reader's notice, or the document controller's for a file refused before reading
        // (half floats): both name the photo.
        EXPECT_EQ(alerts.back().message, r.name == "half.tif"
                                             ? QString::fromUtf8("The document “%1” could not be opened.").arg(name)
                                             : QStringLiteral("Could not open %1.").arg(name));
        EXPECT_EQ(alerts.back().informativeText, r.reason + QLatin1Char('.'));
      }
    }

    if (r.plugIn) {
      // The plug-in names the photo chosen, not the host's editable copy of it.
      const QString said = plugInAlerts(dir_, path);
      EXPECT_EQ(said, QStringLiteral("host: alert Error: ") + r.plugInSays + QLatin1Char('\n'));
    }
  }
}

}  // namespace
}  // namespace vt::app
