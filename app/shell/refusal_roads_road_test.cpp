// One refusal, one wording, on every road: each reason a photo is refused for (a file that is
// not an image, a photo too small to tone map, CMYK and LogLuv colour, half and 32-bit floats,
// a greyscale Photoshop document, a photo whose depth or size differs from the first of its
// set) is given on each road that meets it with the name of the photo the user chose and the
// same reason: the merge tool, File > Open and the start window's "Open Single File" (through
// the application's windows and the scripted alerts), "Load Bracketed Photos", the report
// lines of both batches, and the plug-in in its host program (which edits a copy of the photo,
// never named). Each road keeps its own opening; where a road's own documented text stands in
// place of the reason, the table says so.
#include "app/shell/app_windows_fixture.h"
#include "app/shell/refusal_cases_test_fixture.h"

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
#include "app/batch/batch_convert_run.h"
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

using test::Refused;
using test::refusedPhotos;
using test::writePhoto;
using vt::platform::WindowController;
using vt::testing::PromptRecord;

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

// What the plug-in's host program printed of its alerts for a session on `photos`.
QString plugInAlerts(const vt::testing::TempDir& dir, const std::vector<std::string>& photos) {
  const std::string answers = dir.file("answers.txt");
  // A set is merged after its options dialog, whose button is pressed.
  std::ofstream(answers) << (photos.size() > 1 ? "modal Merge to HDR\n" : "");
  const char* bin = std::getenv("VT_BIN_DIR");
  QProcess host;
  host.setProgram(QString::fromLocal8Bit(bin ? bin : "") + QStringLiteral("/vt_aperture_host"));
  QStringList args{QStringLiteral("--answers"), QString::fromStdString(answers)};
  for (const std::string& photo : photos) args << QString::fromStdString(photo);
  host.setArguments(args);
  host.start();
  EXPECT_TRUE(host.waitForFinished(120000));
  QString alerts;
  for (const QString& line : QString::fromLocal8Bit(host.readAllStandardOutput()).split(QLatin1Char('\n')))
    if (line.startsWith(QStringLiteral("host: alert "))) alerts += line + QLatin1Char('\n');
  return alerts;
}

TEST_F(RefusalRoadsTest, EveryRoadNamesTheChosenPhotoAndTheReasonInOneWording) {
  frame_->menu().installInTopLevelWindows();
  // A photo every road reads, beside the refused one in the sets.
  const std::string good = dir_.file("good.tif");
  ASSERT_TRUE(writePhoto(good, 24, 16));
  for (const Refused& r : refusedPhotos()) {
    SCOPED_TRACE(r.name);
    const std::string path = dir_.file(r.name);
    ASSERT_TRUE(r.write(path));
    const QString qpath = QString::fromStdString(path), name = QString::fromStdString(r.name);
    const bool psd = r.name.ends_with(".psd");
    const std::vector<std::string> set = r.first ? std::vector<std::string>{path, good} : std::vector<std::string>{good, path};
    const QStringList qset{QString::fromStdString(set[0]), QString::fromStdString(set[1])};
    // Every text a road gives names the photo (the reason names it where the opening does not).
    const auto named = [&](const QString& text) { EXPECT_TRUE(text.contains(name)) << text.toStdString(); };

    if (!r.tessaline.empty()) {
      SCOPED_TRACE("Tessaline");
      const vt::tessaline::test::RunResult run =
          vt::tessaline::test::run_tessaline({"-o", dir_.file("out.hdr"), "-i2", set[0], set[1]});
      EXPECT_EQ(run.status, 255);
      EXPECT_NE(run.err.find(r.tessaline), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find(r.tessaline), run.err.rfind(r.tessaline)) << run.err;
    }
    if (!r.bracketed.message.isEmpty()) {
      SCOPED_TRACE("Load Bracketed Photos");
      const auto alerts = bracketRefusal(qset);
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_EQ(alerts[0].message.toStdString(), r.bracketed.message.toStdString());
      EXPECT_EQ(alerts[0].informativeText.toStdString(), r.bracketed.informative.toStdString());
      named(alerts[0].message + alerts[0].informativeText);
    }
    if (!r.batchLine.isEmpty()) {
      SCOPED_TRACE("bracketed batch");
      batch::BatchJob job = batch::defaultBatchJob();
      job.generateHDR = true;
      batch::BatchSetInfo info;
      info.files = qset;
      info.type = psd ? 3 : 1;
      batch::BatchSetData data;
      QString report;
      batch::loadBracketedSet(job, info, data, report);
      // The photo is named once, in its line.
      EXPECT_EQ(report.toStdString(), r.batchLine.toStdString());
      named(report);
    }
    if (!r.singleLine.isEmpty()) {
      SCOPED_TRACE("single-photo batch");
      batch::ConvertLoadServices services = batch::defaultConvertLoadServices();
      batch::ConvertPhoto photo;
      batch::ConvertReport lines;
      const batch::ConvertLoad loaded =
          batch::loadConvertPhoto(qpath, psd ? 3 : 1, false, batch::ConvertOptions{}, services, photo, lines);
      // A photo too small to tone map is loaded, then refused by the run's size check.
      const QString said = loaded == batch::ConvertLoad::Loaded
                               ? batch::tooSmallPhotoLine(name, photo.width(), photo.height())
                               : lines.text();
      EXPECT_EQ(said.toStdString(), r.singleLine.toStdString());
      named(said);
    }
    if (!r.opened.message.isEmpty()) {
      // File > Open and "Open Single File": the one failure notice names the photo and the
      // reason. A Photoshop document that is not RGB is first said to be so in its own alert.
      for (const bool startWindow : {false, true}) {
        SCOPED_TRACE(startWindow ? "Open Single File" : "File > Open");
        const auto alerts = openRefusal(qpath, psd ? 2 : 1, startWindow);
        ASSERT_EQ(alerts.size(), psd ? 2u : 1u);
        if (psd) EXPECT_EQ(alerts[0].message, QStringLiteral("PSD file is not RGB."));
        EXPECT_EQ(alerts.back().message.toStdString(), r.opened.message.toStdString());
        EXPECT_EQ(alerts.back().informativeText.toStdString(), r.opened.informative.toStdString());
      }
    }
    if (!r.toneMapped.isEmpty()) {
      SCOPED_TRACE("File > Open, then Tone Mapping");
      prompts_->expectOpenPanel(QStringList{qpath});
      frame_->menu().action(QStringLiteral("openDocument"))->trigger();
      const auto docs = test::openAppDocuments();
      ASSERT_EQ(docs.size(), 1u);
      vt::platform::WindowController* wc = docs[0]->windowControllerNamed(QStringLiteral("MyDocument"));
      ASSERT_NE(wc, nullptr);
      const std::size_t from = prompts_->records().size();
      prompts_->expectAlert(0);
      command("procToneMapping", wc->window());
      const auto alerts = alertsSince(from);
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_EQ(alerts[0].message.toStdString(), r.toneMapped.toStdString());
      for (MyDocument* doc : test::openAppDocuments()) delete doc;
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (!r.plugIn.isEmpty()) {
      SCOPED_TRACE("plug-in");
      // The plug-in names the photo chosen, not the host's editable copy of it: the photo alone,
      // or its set where it differs from the first photo.
      const QString said = plugInAlerts(dir_, r.first ? std::vector<std::string>{path} : set);
      EXPECT_EQ(said.toStdString(), "host: alert Error: " + r.plugIn.toStdString() + "\n");
    }
  }
}

}  // namespace
}  // namespace vt::app
