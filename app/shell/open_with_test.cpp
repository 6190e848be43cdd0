// The applications of the desktop for a file type (desktop entries and mimeapps.list files in
// private XDG folders) and the argument vectors their Exec lines give.
#include "app/shell/open_with.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QFile>

#include <cstdlib>
#include <optional>
#include <string>

#include "testing/support.h"

namespace vt::app::test {
namespace {

// Points every XDG folder variable at a folder of the test; restores them at the end.
class PrivateXdg {
 public:
  PrivateXdg() {
    for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      const std::string dir = dir_.file(name);
      QDir().mkpath(QString::fromStdString(dir));
      ::setenv(name, dir.c_str(), 1);
    }
  }
  ~PrivateXdg() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
  }
  QString folder(const char* variable) const { return QString::fromStdString(dir_.file(variable)); }
  // Writes `text` to `relative` under the folder of `variable`.
  QString write(const char* variable, const QString& relative, const QByteArray& text) const {
    const QString path = folder(variable) + "/" + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return path;
  }
  QString entry(const char* variable, const QString& relative, const QByteArray& name, const QByteArray& types,
                const QByteArray& extra = {}) const {
    return write(variable, "applications/" + relative,
                 "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=/bin/true %f\nMimeType=" + types + "\n" +
                     extra);
  }

 private:
  vt::testing::TempDir dir_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(OpenWith, ExecLinesBecomeArgumentVectors) {
  const QString file = "/photos/a b.jpg";
  const std::vector<std::pair<QString, QStringList>> table = {
      {"viewer %f", {"viewer", file}},
      {"viewer --new-window %U", {"viewer", "--new-window", file}},
      {"\"/opt/My Viewer/bin/view\" %F", {"/opt/My Viewer/bin/view", file}},
      {"viewer", {"viewer", file}},                                   // no file code: the file goes last
      {"viewer %i --title=%c %k 100%%", {"viewer", "--title=Viewer", "/e.desktop", "100%", file}},
      {"viewer %d %f", {"viewer", file}},                             // deprecated codes are dropped
      {"sh -c \"echo \\\"$0\\\" %f\"", {"sh", "-c", "echo \"$0\" %f", file}},  // a quoted argument is kept as it is
      {"viewer \"unclosed %f", {}},
  };
  for (const auto& [exec, want] : table)
    EXPECT_EQ(execArguments(exec, file, "Viewer", "/e.desktop"), want) << exec.toStdString();
}

TEST(OpenWith, TheDesktopsApplicationsForATypeInItsOrder) {
  PrivateXdg xdg;
  xdg.entry("XDG_DATA_DIRS", "plain.desktop", "Plain", "image/jpeg;image/png;");
  xdg.entry("XDG_DATA_DIRS", "tiffonly.desktop", "Tiff Only", "image/tiff;");
  xdg.entry("XDG_DATA_HOME", "vendor/viewer.desktop", "Vendor Viewer", "image/jpeg;");
  xdg.entry("XDG_DATA_HOME", "hidden.desktop", "Hidden", "image/jpeg;", "Hidden=true\n");
  xdg.write("XDG_DATA_HOME", "applications/gone.desktop",
            "[Desktop Entry]\nType=Application\nName=Gone\nExec=/no/such/program %f\nMimeType=image/jpeg;\n");
  xdg.entry("XDG_DATA_HOME", "link.desktop", "Link", "image/jpeg;", "Type=Link\n");
  // Without mimeapps.list: every entry that lists the type, the user's folder first.
  EXPECT_EQ(applicationsForMimeType("image/jpeg"), (QStringList{"vendor-viewer.desktop", "plain.desktop"}));
  EXPECT_EQ(applicationTitle("vendor-viewer.desktop"), "Vendor Viewer");
  EXPECT_TRUE(applicationExists("vendor-viewer.desktop"));
  EXPECT_FALSE(applicationExists("gone.desktop"));
  EXPECT_FALSE(applicationExists("hidden.desktop"));

  // The user's defaults come first, added associations next, removed ones never.
  xdg.write("XDG_CONFIG_HOME", "mimeapps.list",
            "[Default Applications]\nimage/jpeg=plain.desktop\n[Added Associations]\nimage/jpeg=tiffonly.desktop;gone.desktop;\n"
            "[Removed Associations]\nimage/jpeg=vendor-viewer.desktop;\n");
  EXPECT_EQ(applicationsForMimeType("image/jpeg"), (QStringList{"plain.desktop", "tiffonly.desktop"}));
  EXPECT_EQ(applicationsForMimeType("image/tiff"), (QStringList{"tiffonly.desktop"}));
  EXPECT_EQ(mimeTypeForFileName("x.jpg"), "image/jpeg");
  EXPECT_EQ(mimeTypeForFileName("x.tif"), "image/tiff");

  // A chosen file is stored by its entry id when it lies in an applications folder.
  const QString outside = xdg.write("XDG_CONFIG_HOME", "elsewhere/mine.desktop",
                                    "[Desktop Entry]\nType=Application\nName=Mine\nExec=/bin/true %f\n");
  EXPECT_EQ(applicationIdForFile(xdg.folder("XDG_DATA_HOME") + "/applications/vendor/viewer.desktop"),
            "vendor-viewer.desktop");
  EXPECT_EQ(applicationIdForFile(outside), outside);
  EXPECT_EQ(applicationTitle(outside), "Mine");
  EXPECT_TRUE(applicationExists(outside));
  EXPECT_TRUE(applicationExists("/bin/true"));
  EXPECT_FALSE(applicationExists("true"));  // a program is kept by its absolute path
}

}  // namespace
}  // namespace vt::app::test
