// The settings a processed result records, through the program's own windows (offscreen,
// scripted prompts answering): the still-life bracket merged, processed with one method after
// another (each result undone before the next run), each result saved as TIFF and JPEG and
// read back. A result records the method that made it and that method's settings; the fusion
// modes without settings (Fusion/Auto, Fusion/2 images, Average) record the settings block's
// Version line alone, never the method of an earlier run. View Settings shows what the file
// holds.
#include "app/shell/app_windows_fixture.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>

#include "app/shell/DocumentSaving.h"
#include "files/xmp_reader.h"
#include "foundation/method_settings.h"

namespace vt::app {
namespace {

using test::serveUntilDone;
using vt::platform::WindowController;

// The XMP packet a saved file holds (nul-ended), empty when it has none.
QByteArray xmpPacketOf(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.readAll();
  const qsizetype start = bytes.indexOf("<x:xmpmeta");
  const qsizetype end = start < 0 ? -1 : bytes.indexOf("</x:xmpmeta>", start);
  if (end < 0) return {};
  QByteArray packet = bytes.mid(start, end + 12 - start);
  packet.append('\0');
  return packet;
}

// The method a packet's settings block names (0: none, the reader's negative answer) and,
// for a method, its settings.
int methodOfPacket(QByteArray packet, vt::MethodSettings* settings) {
  if (packet.isEmpty()) return 0;
  const int method = vt::get_settings_from_xmp(-1, static_cast<int>(packet.size()), packet.data(), nullptr, nullptr);
  if (method > 0 && settings)
    vt::get_settings_from_xmp(method, static_cast<int>(packet.size()), packet.data(), nullptr, settings);
  return std::max(method, 0);
}

class FusedResultSettingsRoadTest : public test::AppWindowsTest {
 protected:
  void SetUp() override {
    AppWindowsTest::SetUp();
    store(QStringLiteral("ShowPostProcessWindow"), QStringLiteral("NO"));
  }

  // The tone-mapping windows of the merged document on the method titled `title` of the
  // process row `row` (0 tone mapping, 1 fusion), as a person picks it.
  tonemap::SettingsPanelController* openOnMethod(MyDocument* doc, int row, const QString& title, int method) {
    tonemap::SettingsPanelController* panel = toneMapping(doc);
    if (!panel) return nullptr;
    panel->showWindow();
    press(panel->outlet<QAbstractButton>(row == 1 ? "mtrProcessRow1" : "mtrProcessRow0"));
    auto* methods = panel->outlet<QComboBox>("cmbMethod");
    const int item = methods->findText(title);
    EXPECT_GE(item, 0) << title.toStdString();
    methods->setCurrentIndex(item);
    emit methods->activated(item);
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->panel().model().tmMethod(), method);
    return panel;
  }

  // Save As through the menu, the save panel answered: format 0 TIFF 16-bit, 2 JPEG.
  void saveAs(MyDocument* doc, const QString& path, int format) {
    prompts_->expectSavePanel({true, path, format});
    command("saveDocumentAs", imageWindow(doc));
    ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
  }

  // Whether the menu offers View Settings ("Embedded Settings") with the document's window
  // active, and the method title its window shows when it is offered.
  std::optional<QString> viewSettings(MyDocument* doc) {
    QWidget* window = imageWindow(doc);
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    QAction* action = frame_->menu().action(QStringLiteral("getEmbeddedSettings"));
    EXPECT_NE(action, nullptr);
    if (!action) return std::nullopt;
    frame_->menu().validateAction(action);
    if (!action->isEnabled()) return std::nullopt;
    action->trigger();
    QCoreApplication::processEvents();
    WindowController* shown = doc->windowControllerNamed(QStringLiteral("EmbeddedSettings"));
    EXPECT_NE(shown, nullptr);
    if (!shown) return QString();
    const QString title = shown->window()->findChild<QLabel*>(QStringLiteral("txtMethod"))->text();
    shown->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return title;
  }
};

// Methods run one after another on the same merged document, each result saved as TIFF and
// JPEG: the files record the method of their own run (none for the methods without settings)
// and View Settings agrees with them.
TEST_F(FusedResultSettingsRoadTest, EachResultRecordsItsOwnMethodAfterAnother) {
  MyDocument* doc = mergeBracket();
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(doc->imagesCount(), 3);

  struct Run {
    int row;
    const char* title;
    int method;
    int recorded;  // the method the files name; 0: the Version line alone
  };
  const Run runs[] = {
      {0, "Ruridez Uvozozor", 1, 1},   {1, "Average", 14, 0},     {1, "Fusion/Intensive", 11, 11},
      {1, "Fusion/Auto", 12, 0},       {1, "Fusion/Intensive", 11, 11}, {1, "Fusion/2 images", 13, 0},
  };
  int n = 0;
  for (const Run& run : runs) {
    SCOPED_TRACE(std::string("run ") + std::to_string(n) + ": " + run.title);
    if (doc->bps() != 32) {
      ASSERT_TRUE(doc->undoManager().canUndo());
      doc->undoManager().undo();
      ASSERT_EQ(doc->bps(), 32);
    }
    tonemap::SettingsPanelController* panel = openOnMethod(doc, run.row, QString::fromLatin1(run.title), run.method);
    ASSERT_NE(panel, nullptr);
    const vt::MethodSettings used = panel->panel().model().settingsForMethod(run.method).value_or(vt::MethodSettings{});
    process(doc, panel);

    for (const int format : {0, 2}) {
      const QString path = QString::fromStdString(dir_.file("result" + std::to_string(n) + (format ? ".jpg" : ".tif")));
      saveAs(doc, path, format);
      const QByteArray packet = xmpPacketOf(path);
      SCOPED_TRACE(packet.toStdString());
      ASSERT_FALSE(packet.isEmpty());
      vt::MethodSettings stored{};
      EXPECT_EQ(methodOfPacket(packet, &stored), run.recorded);
      EXPECT_EQ(packet.contains("<vttm:Method>"), run.recorded != 0);
      EXPECT_TRUE(packet.contains("<vttm:Version>5.0</vttm:Version>"));
      if (run.method == 11)
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(stored[i], used[i], 0.05f) << "slot " << i;
    }

    // View Settings shows the run's own method, and is not offered when the run has no settings.
    EXPECT_EQ(hasEmbeddedSettings(*doc), run.recorded != 0);
    const std::optional<QString> shown = viewSettings(doc);
    EXPECT_EQ(shown.has_value(), run.recorded != 0);
    if (shown) EXPECT_TRUE(shown->contains(QString::fromLatin1(run.title).section('/', -1))) << shown->toStdString();
    ++n;
  }
}

}  // namespace
}  // namespace vt::app
