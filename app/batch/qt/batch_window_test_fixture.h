// The batch window's test fixture: a window opened through the application's command, with
// the test's own home, user folders, source and destination folders and the scripted prompts.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <cstdlib>
#include <string>

#include "app/batch/BatchController.h"
#include "app/batch/batch_test_fixture.h"
#include "testing/qt_user_folders.h"
#include "testing/scripted_prompts.h"
#include "testing/support.h"

namespace vt::app::batch::test {

class BatchWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    savedHome_ = home ? home : "";
    ::setenv("HOME", home_.path().c_str(), 1);  // the first-start source is the test's own home
    vt::platform::Prompts::setCurrent(&prompts_);
  }
  void TearDown() override {
    for (BatchController* c : open_)
      if (c) c->window()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    vt::platform::Prompts::setCurrent(nullptr);
    ::setenv("HOME", savedHome_.c_str(), 1);
  }
  BatchController* open() {
    BatchController* c = BatchController::processBatch();
    open_ << c;
    return c;
  }
  template <class T>
  static T* find(QWidget* w, const char* name) {
    T* found = w->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  template <class T>
  static T* find(BatchController* c, const char* name) {
    for (QWidget* w : {c->window(), static_cast<QWidget*>(c->hdrPanel()), static_cast<QWidget*>(c->advancedPanel()),
                       static_cast<QWidget*>(c->adjustPanel()), static_cast<QWidget*>(c->namingPanel())})
      if (T* found = w->findChild<T*>(QString::fromLatin1(name))) return found;
    ADD_FAILURE() << name;
    return nullptr;
  }
  // click() as a press on the control: a mouse press at a check box's centre can miss its
  // title.
  static void click(BatchController* c, const char* name) { find<QAbstractButton>(c, name)->click(); }
  static void choose(BatchController* c, const char* combo, const QString& title) {
    QComboBox* box = find<QComboBox>(c, combo);
    const int i = box->findText(title);
    ASSERT_GE(i, 0) << title.toStdString();
    box->setCurrentIndex(i);
    emit box->activated(i);
  }
  static void type(BatchController* c, const char* field, const QString& text) {
    QLineEdit* e = find<QLineEdit>(c, field);
    e->setFocus();
    e->selectAll();
    if (text.isEmpty()) e->clear();
    else QTest::keyClicks(e, text);
  }
  QString photos() {
    // Three brackets of three photos 1 EV apart, then one extra photo.
    for (int i = 1; i <= 10; ++i) {
      test::Exposure e;
      e.expDen = 15 << ((i - 1) % 3);
      test::writePhoto(source_.file("IMG_" + std::to_string(i) + ".jpg"), e);
    }
    return QString::fromStdString(source_.path());
  }

  vt::testing::ScopedUserFolders users_;
  vt::testing::TempDir home_, source_, dest_;
  std::string savedHome_;
  vt::testing::ScriptedPrompts prompts_;
  QList<QPointer<BatchController>> open_;
};

}  // namespace vt::app::batch::test
