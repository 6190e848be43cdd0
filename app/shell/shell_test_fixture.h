// The fixture of the application-frame tests: the user's folders point at the test's own
// temporary folder, the preferences are opened there afresh, a scripted double answers
// every prompt, and the Dock stand-in starts empty.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/dock_tile.h"
#include "platform/preferences.h"
#include "testing/scripted_prompts.h"
#include "testing/support.h"

namespace vt::app::test {

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedConfig_ = qgetenv("XDG_CONFIG_HOME");
    savedData_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir_.file("config")));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir_.file("data")));
    vt::platform::Preferences::resetStandard();
    prompts_ = std::make_unique<vt::testing::ScriptedPrompts>();
    vt::platform::DockTile::shared().reset();
  }
  void TearDown() override {
    prompts_.reset();
    vt::platform::Preferences::resetStandard();
    vt::platform::DockTile::shared().reset();
    qputenv("XDG_CONFIG_HOME", savedConfig_);
    qputenv("XDG_DATA_HOME", savedData_);
    if (runtimeSet_) qputenv("XDG_RUNTIME_DIR", savedRuntime_);
  }

  // Points the runtime folder (where the automation channel lives) at a private folder of
  // the test; TearDown restores the previous value.
  void useOwnRuntimeFolder() {
    savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
    runtimeSet_ = true;
    std::filesystem::create_directory(dir_.file("run"));
    std::filesystem::permissions(dir_.file("run"), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(dir_.file("run")));
  }

  static vt::platform::Preferences& prefs() { return vt::platform::Preferences::standard(); }

  // What the preferences file on disk holds now: a copy of the file opened under a name of
  // its own, so that nothing kept in memory by the writer can stand in for the disk.
  std::unique_ptr<vt::platform::Preferences> onDisk() {
    const QString copy = QString::fromStdString(dir_.file("disk-" + std::to_string(++copies_) + ".conf"));
    QFile::copy(prefs().filePath(), copy);
    return std::make_unique<vt::platform::Preferences>(copy);
  }

  // Preferences written before a window reads them.
  static void store(const QString& key, const QVariant& value) {
    if (value.typeId() == QMetaType::Int) prefs().setInt(key, value.toInt());
    else prefs().setString(key, value.toString());
    prefs().synchronize();
  }

  // Clicks a check box or radio button on its indicator (a click beyond its text misses).
  static void click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
  }
  static void press(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // Replaces a field's text by typing, and ends the entry with Return.
  static void type(QLineEdit* field, const QString& text, bool pressReturn = true) {
    ASSERT_NE(field, nullptr);
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    if (pressReturn) QTest::keyClick(field, Qt::Key_Return);
  }
  // Chooses a pop-up's item with the keyboard, as a person would.
  static void choose(QComboBox* popUp, int index) {
    ASSERT_NE(popUp, nullptr);
    QTest::keyClick(popUp, Qt::Key_Home);
    for (int i = 0; i < index; ++i) QTest::keyClick(popUp, Qt::Key_Down);
    ASSERT_EQ(popUp->currentIndex(), index);
  }

  vt::testing::TempDir dir_;
  std::unique_ptr<vt::testing::ScriptedPrompts> prompts_;

 private:
  QByteArray savedConfig_, savedData_, savedRuntime_;
  bool runtimeSet_ = false;
  int copies_ = 0;
};

}  // namespace vt::app::test
