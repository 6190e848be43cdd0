// The single-photo batch window's test fixture: the bracketed window's set-up (the test's
// own home, user folders, source and destination folders and the scripted prompts) with
// windows opened through the single-photo command and the results link's opener recorded.
// Runs are awaited in event loops ended by the run's end, never by a clock.
#pragma once

#include <QEventLoop>
#include <QTextEdit>

#include "app/batch/qt/ConvertController.h"
#include "app/batch/qt/batch_window_test_fixture.h"

namespace vt::app::batch::test {

class ConvertWindowTest : public BatchWindowTest {
 protected:
  void SetUp() override {
    BatchWindowTest::SetUp();
    // The results link opens nothing on the desktop: the test records the folder.
    BatchRunHost::setDesktopOpener([this](const QString& folder) { return recordOpened(folder); });
  }
  void TearDown() override {
    for (ConvertController* c : convertWindows_)
      if (c) c->window()->close();
    BatchRunHost::setDesktopOpener(nullptr);
    BatchWindowTest::TearDown();
  }
  ConvertController* open() {
    ConvertController* c = ConvertController::batchConvert();
    convertWindows_ << c;
    return c;
  }
  // A window over `folder` (the source folder by default), chosen through its open panel.
  ConvertController* openOn(const std::string& folder = {}) {
    ConvertController* c = open();
    prompts_.expectOpenPanel(QStringList{QString::fromStdString(folder.empty() ? source_.path() : folder)});
    click(c, "btnChooseSource");
    return c;
  }
  template <class T>
  static T* find(ConvertController* c, const char* name) {
    return BatchWindowTest::find<T>(c->window(), name);
  }
  static void click(ConvertController* c, const char* name) { find<QAbstractButton>(c, name)->click(); }
  static void choose(ConvertController* c, const char* combo, const QString& title) {
    QComboBox* box = find<QComboBox>(c, combo);
    ASSERT_GE(box->findText(title), 0) << title.toStdString();
    box->setCurrentIndex(box->findText(title));
    emit box->activated(box->currentIndex());
  }
  static void type(ConvertController* c, const char* field, const QString& text) {
    QLineEdit* e = find<QLineEdit>(c, field);
    e->clear();
    QTest::keyClicks(e, text);
  }
  static void waitForEnd(ConvertController* c) {
    QEventLoop loop;
    QObject::connect(c->runHost(), &BatchRunHost::runEnded, &loop, &QEventLoop::quit);
    if (c->runHost()->isRunning()) loop.exec();
  }
  // The report view's text with the report's line ends ("\r\n" and "\r") as the view shows
  // them.
  static QString shown(const QString& report) {
    QString s = report;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
  }
  static QString reportOf(ConvertController* c) { return find<QTextEdit>(c, "tvwReport")->toPlainText(); }
  static vt::platform::Preferences& prefs() { return vt::platform::Preferences::standard(); }

  bool recordOpened(const QString& folder) {
    opened_.append(folder);
    return true;
  }

  QList<QPointer<ConvertController>> convertWindows_;
  QStringList opened_;
};

}  // namespace vt::app::batch::test
