// vt_aperture_host [--answers FILE] IMAGE...: plays the photo library for the edit plug-in.
// The images (a folder stands for its images, sorted by name) are the selected versions; each
// gets an editable TIFF copy in a private session folder (a JPEG or PNG is written as TIFF
// carrying all of the photo's metadata: EXIF, GPS, IPTC, XMP and its ICC profile, copied with
// ExifTool as a photo library hands them on). The plug-in library is loaded from
// beside this program, its window shown, and every call it makes on the host is printed on
// standard output. The plug-in's store is an INI file of the host's own under
// $XDG_CONFIG_HOME/vt_aperture_host. With --answers, a file of planned answers stands in for
// the person (one per line: "alert N" presses button N of the next alert; "modal T1|T2..."
// clicks the buttons or chooses the pop-up entries titled T1, T2 ... in the next modal
// window; "wait modal" leaves the next modal window to the desktop: it runs as the plug-in's
// own prompts run it, until its button or the window manager's close ends it; "close options"
// closes the next modal window (the merge options) as the window manager's close button does;
// "window T" clicks the plug-in window's button T once preprocessing has ended; "close window"
// closes the plug-in window then, as the window manager's close button does; "saving T" clicks
// the plug-in window's button T while Done's saving is held at its start, and "close panel"
// closes the progress panel then; "wait saving" holds Done's saving at its start until the
// desktop has closed the progress panel, at most two minutes).
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "VantoralPlugIn/ApertureHost.h"
#include "files/exif_reader.h"
#include "files/image_records.h"
#include "files/metadata.h"
#include "files/replacing_file.h"
#include "files/tiff_writer.h"
#include "foundation/input_file.h"
#include "platform/exiftool.h"
#include "platform/image_decoder.h"
#include "platform/preferences.h"
#include "platform/prompts.h"
#include "platform/resources.h"
#include "platform/window_controller.h"

namespace {

using namespace vt::plugin;

void say(const QString& line) {
  std::printf("host: %s\n", line.toLocal8Bit().constData());
  std::fflush(stdout);
}

class Host : public ApertureEditManager, public ApertureApiManager {
 public:
  // `masters[i]` is the photo the user gave for version i, `editable[i]` the editable copy made
  // of it.
  Host(QStringList masters, QStringList editable, QString libraryFolder, QString storePath)
      : masters_(std::move(masters)),
        editable_(std::move(editable)),
        library_(std::move(libraryFolder)),
        store_(storePath, QSettings::IniFormat) {}
  ApertureEditPlugIn* plugin = nullptr;
  bool ended = false;

  ApertureEditManager* apiForProtocol(const QString& protocol) override {
    say("apiForProtocol " + protocol);
    return protocol == kEditManagerProtocol ? this : nullptr;
  }
  QString hostBundleIdentifier() const override { return "org.vantoral.aperturehost"; }
  QStringList selectedVersionIds() override {
    say("selectedVersionIds");
    QStringList ids;
    for (int i = 0; i < editable_.size(); ++i) ids << QString("version-%1").arg(i);
    return ids;
  }
  QVariantList editableVersionsOfVersions(const QStringList& ids, bool stack) override {
    say(QString("editableVersionsOfVersions %1 %2").arg(ids.join(','), stack ? "YES" : "NO"));
    QVariantList out;
    for (const QString& id : ids) {
      const int i = id.section('-', 1).toInt();
      if (i >= 0 && i < editable_.size())
        out << QVariantMap{{"kExportKeyUniqueID", QString("editable-%1").arg(i)},
                           {"kExportKeyReferencedMasterPath", masters_[i]}};
    }
    return out;
  }
  QString pathOfEditableFileForVersion(const QString& id) override {
    say("pathOfEditableFileForVersion " + id);
    const int i = id.section('-', 1).toInt();
    return i >= 0 && i < editable_.size() && !deleted_.contains(id) ? editable_[i] : QString();
  }
  QVariant userDefaultsObjectForKey(const QString& key) override { return store_.value(key); }
  void setUserDefaultsValue(const QVariant& value, const QString& key) override {
    store_.setValue(key, value);
    store_.sync();
  }
  bool canImport() override {
    say("canImport");
    return true;
  }
  void importImageAtPath(const QString& path, bool referenced, const QStringList& stack) override {
    say(QString("importImageAtPath %1 %2 %3").arg(path, referenced ? "YES" : "NO", stack.join(',')));
    // The library keeps what it holds: an image of a name already taken comes in under the
    // first free one (name_1, name_2, ...).
    QString why;
    QString target;
    if (!QFileInfo(path).isFile()) {
      why = "there is no such file";
    } else if (!QDir().mkpath(library_)) {
      why = QString("the library folder %1 cannot be made").arg(library_);
    } else {
      target = freeLibraryPath(QFileInfo(path));
      QFile from(path);
      if (!from.copy(target)) why = QString("it could not be copied to %1: %2").arg(target, from.errorString());
    }
    if (why.isEmpty()) {
      say("library " + target);
    } else {
      std::fprintf(stderr, "vt_aperture_host: %s was not imported: %s\n", path.toLocal8Bit().constData(),
                   why.toLocal8Bit().constData());
    }
    // The host answers from its event loop, after this call has returned.
    QTimer::singleShot(0, [this, path, why] {
      if (why.isEmpty()) {
        plugin->editManagerDidImportImageAtPath(this, path, QString("imported-%1").arg(imported_++));
      } else {
        plugin->editManagerDidNotImportImageAtPath(this, path, why);
      }
    });
  }
  void addHierarchicalKeywords(const QVariantList& keywords, const QStringList& ids) override {
    say(QString("addHierarchicalKeywords %1 %2").arg(keywords.value(0).toStringList().join('/'), ids.join(',')));
  }
  void deleteVersions(const QStringList& ids) override {
    say("deleteVersions " + ids.join(','));
    for (const QString& id : ids) {
      const int i = id.section('-', 1).toInt();
      if (i >= 0 && i < editable_.size()) QFile::remove(editable_[i]);
      deleted_ << id;
    }
  }
  QStringList editableVersionIds() override {
    say("editableVersionIds");
    QStringList ids;
    for (int i = 0; i < editable_.size(); ++i) ids << QString("editable-%1").arg(i);
    return ids;
  }
  void endEditSession() override {
    keepEditedVersions();
    finish("endEditSession");
  }
  void cancelEditSession() override { finish("cancelEditSession"); }

 private:
  // A session that wrote its result in place leaves it in the editable versions it did not
  // delete: those go into the library folder (the session folder is removed at exit) and are
  // listed.
  void keepEditedVersions() {
    for (int i = 0; i < editable_.size(); ++i) {
      if (deleted_.contains(QString("editable-%1").arg(i)) || !QFileInfo(editable_[i]).isFile()) continue;
      QDir().mkpath(library_);
      const QString target = freeLibraryPath(QFileInfo(editable_[i]));
      if (QFile::rename(editable_[i], target) || QFile::copy(editable_[i], target)) say("library " + target);
    }
  }
  // The library's path for a file of that name: the name itself, or the first of name_1,
  // name_2, ... that is free.
  QString freeLibraryPath(const QFileInfo& file) const {
    const QDir library(library_);
    QString target = library.filePath(file.fileName());
    const QString dotSuffix = file.suffix().isEmpty() ? QString() : "." + file.suffix();
    for (int n = 1; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
      target = library.filePath(QString("%1_%2%3").arg(file.completeBaseName()).arg(n).arg(dotSuffix));
    return target;
  }
  void finish(const char* what) {
    say(what);
    ended = true;
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  }
  QStringList masters_;
  QStringList editable_;
  QString library_;
  QSettings store_;
  QStringList deleted_;
  int imported_ = 0;
};

// Planned answers read from a file.
class AnswerPrompts : public vt::platform::Prompts {
 public:
  std::deque<QString> lines;
  int alert(const vt::platform::AlertRequest& r) override {
    say("alert " + r.title + ": " + r.message);
    const QString a = take("alert");
    return a.isNull() ? 0 : a.toInt();
  }
  std::optional<QStringList> openPanel(const vt::platform::OpenPanelRequest&) override { return std::nullopt; }
  vt::platform::SavePanelAnswer savePanel(const vt::platform::SavePanelRequest&) override { return {}; }
  int runModal(vt::platform::WindowController& wc) override {
    if (takeLine("wait", "modal")) {
      // The desktop answers: the run is the application's own, its stops forwarded to it.
      vt::platform::QtPrompts person;
      person_ = &person;
      const int code = person.runModal(wc);
      person_ = nullptr;
      return code;
    }
    QWidget* w = wc.window();
    w->show();
    code_.reset();
    if (takeLine("close", "options")) {
      closeAsTheManagerDoes(w);
      if (w->isVisible()) w->hide();
      return code_.value_or(kModalAbort);
    }
    const QString plan = take("modal");
    for (const QString& title : plan.split('|', Qt::SkipEmptyParts)) click(w, title.trimmed());
    w->hide();
    return code_.value_or(kModalAbort);
  }
  void stopModal(int code) override {
    if (person_) {
      person_->stopModal(code);
    } else {
      code_ = code;
    }
  }
  void abortModal() override { stopModal(kModalAbort); }
  // Whether the next line is `kind arg`; it is taken when it is.
  bool takeLine(const QString& kind, const QString& arg) {
    if (lines.empty() || lines.front() != kind + " " + arg) return false;
    lines.pop_front();
    return true;
  }
  // Closes `w` through its window, as the window manager's close button or key does.
  static void closeAsTheManagerDoes(QWidget* w) {
    if (QWindow* handle = w ? w->windowHandle() : nullptr) handle->close();
  }
  // The next line of `kind`, its argument; null when the next line is of another kind.
  QString take(const QString& kind) {
    if (lines.empty() || lines.front().section(' ', 0, 0) != kind) return {};
    const QString arg = lines.front().section(' ', 1);
    lines.pop_front();
    return arg;
  }
  // A button's title as it reads: without the "&" that marks its access key ("&&" is one "&").
  static QString shownTitle(const QString& text) {
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
      if (text[i] == '&' && i + 1 < text.size()) ++i;
      shown += text[i];
    }
    return shown;
  }
  static bool click(QWidget* root, const QString& title) {
    for (auto* b : root->findChildren<QAbstractButton*>()) {
      if (shownTitle(b->text()) == title && b->isEnabled()) {
        b->click();
        return true;
      }
    }
    for (auto* c : root->findChildren<QComboBox*>()) {
      const int i = c->findText(title);
      if (i >= 0 && c->isEnabled()) {
        c->setCurrentIndex(i);
        emit c->activated(i);
        return true;
      }
    }
    say("no control titled " + title);
    return false;
  }

 private:
  std::optional<int> code_;
  vt::platform::QtPrompts* person_ = nullptr;
};

// The plug-in's progress panel while it is shown.
QWidget* shownProgressPanel() {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == "panelProgress" && top->isVisible()) return top;
  return nullptr;
}

// Copies every tag of `image` into the editable TIFF `tiff` with ExifTool (found on PATH):
// EXIF (maker notes included), GPS, IPTC, XMP and the ICC profile, which ExifTool copies only
// when named. The photo's thumbnail directory stays out: in a TIFF it would read as a second
// page. Without ExifTool, or when it fails, the copy keeps what the TIFF writer gave it and
// the reason goes to standard error.
void copyAllMetadata(const QString& image, const QString& tiff) {
  const std::string program = vt::platform::exiftool_on_path();
  if (program.empty()) {
    std::fprintf(stderr, "vt_aperture_host: no ExifTool on PATH: %s keeps only its basic metadata\n",
                 tiff.toLocal8Bit().constData());
    return;
  }
  const std::string target = QFileInfo(tiff).absoluteFilePath().toStdString();
  bool linkFailed = false;
  const vt::platform::ExifToolRun run = vt::platform::exiftool_copy_tags(
      program, QFileInfo(image).absoluteFilePath().toStdString(), target, {"-all:all", "--IFD1:all", "-ICC_Profile"},
      &linkFailed);
  for (const std::string& line : vt::platform::exiftool_message_lines(run.messages))
    std::fprintf(stderr, "vt_aperture_host: ExifTool, %s: %s\n", target.c_str(), line.c_str());
  if (linkFailed || !run.status.succeeded())
    std::fprintf(stderr, "vt_aperture_host: the metadata of %s could not be copied\n", image.toLocal8Bit().constData());
}

// The editable version of a JPEG or PNG photo: a TIFF of its pixels with its ICC profile and,
// for a JPEG, its EXIF and GPS data as the TIFF writer carries them; then everything else the
// photo carries, copied with ExifTool.
// `why` receives the decoder's reason when the photo cannot be decoded.
bool editableTiffOf(const QString& image, const QString& tiff, std::string* why) {
  vt::platform::DecodedImage im;
  if (vt::platform::decode_image_file(image.toStdString(), &im, why) != vt::platform::kDecodeOk) return false;
  vt::MetadataBuf meta{};
  vt::GpsInfo gps{};
  vt::ExifInfo exif{};
  if (im.kind == vt::platform::ImageKind::Jpeg && vt::getExifData(image.toLocal8Bit().constData(), vt::kExifKindJpeg, &exif) == 1)
    vt::metadataBufFromExifInfo(&exif, &meta, &gps);
  vt::ImageWriteSpec spec{};
  spec[vt::kSpecWidth] = im.width;
  spec[vt::kSpecHeight] = im.height;
  spec[vt::kSpecSpp] = im.spp;
  spec[vt::kSpecBits] = im.bits;
  spec[vt::kSpecDpiX] = spec[vt::kSpecDpiY] = 72;
  spec[vt::kSpecIccLength] = static_cast<int>(im.icc.size());
  spec[vt::kSpecOrientation] = exif.orientation;
  if (vt::buf2tif(im.pixels.data(), &spec, static_cast<int>(im.bytesPerRow), im.icc.empty() ? nullptr : im.icc.data(),
                  &meta, &gps, 0, nullptr, 0, nullptr, 0, nullptr, tiff.toLocal8Bit().constData()) <= 0)
    return false;
  copyAllMetadata(image, tiff);
  return true;
}

// Why `path`, named as an image, cannot be one, in the words of the merge tool: "<path> is a
// named pipe, not a regular file" (a device, a socket, ...) or, for a link, "<path> leads to
// <target>, which is a named pipe, not a regular file"; "" for a regular file (links
// followed) or a path that is not there (its copy then fails with the system's reason). Looked
// at with stat and lstat, nothing opened: opening a named pipe that has no writer blocks.
std::string notAnImageFile(const QString& image) {
  return vt::non_regular_file_text(image.toLocal8Bit().toStdString());
}

// The images named: a folder stands for its regular files of the image kinds, sorted by name
// (a pipe, a device or a socket in it, or a link to one, is left out).
QStringList imagesOf(const QStringList& args) {
  QStringList out;
  for (const QString& a : args) {
    QFileInfo fi(a);
    if (fi.isDir()) {
      QDir d(a);
      for (const QString& name : d.entryList({"*.tif", "*.tiff", "*.TIF", "*.TIFF", "*.jpg", "*.jpeg", "*.JPG", "*.png", "*.PNG"},
                                             QDir::Files, QDir::Name))
        if (struct stat st {}; ::stat(d.filePath(name).toLocal8Bit().constData(), &st) == 0 && S_ISREG(st.st_mode))
          out << d.filePath(name);
    } else {
      out << a;
    }
  }
  return out;
}

// Copies the TIFF `from` into the new file `to` (made exclusively in the private session
// folder). The source is opened only as a regular file, without blocking (a pipe put in its
// place since it was looked at is refused too). `why` receives the reason of a failure.
bool copyTiff(const QString& from, const QString& to, std::string* why) {
  const int fd = vt::open_regular_file(from.toLocal8Bit().constData());
  if (fd < 0) {
    *why = errno == EINVAL || errno == EISDIR ? from.toStdString() + " is not a regular file" : std::strerror(errno);
    return false;
  }
  QFile in;
  QFile out(to);
  if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    *why = in.errorString().toStdString();
    return false;
  }
  if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    *why = out.errorString().toStdString();
    return false;
  }
  QByteArray block;
  while (!(block = in.read(1 << 20)).isEmpty()) {
    if (out.write(block) != block.size()) {
      *why = out.errorString().toStdString();
      return false;
    }
  }
  if (in.error() != QFileDevice::NoError) {
    *why = in.errorString().toStdString();
    return false;
  }
  if (!out.flush()) {
    *why = out.errorString().toStdString();
    return false;
  }
  return true;
}

// Done's saving held at its start (on the saving thread) until the main thread has clicked
// the button of the plan's "saving" line, so that the click lands while the saving runs.
struct SavingHold {
  AnswerPrompts* answers = nullptr;
  ApertureEditPlugIn* plugin = nullptr;
  std::mutex m;
  std::condition_variable cv;
  bool clicked = false;

  static void hold(void* context) {
    auto* self = static_cast<SavingHold*>(context);
    {
      std::lock_guard<std::mutex> lock(self->m);
      self->clicked = false;
    }
    QMetaObject::invokeMethod(qApp, [self] {
      if (self->answers->takeLine("wait", "saving")) {
        self->waitForTheDesktop();
        return;
      }
      if (self->answers->takeLine("close", "panel")) {
        AnswerPrompts::closeAsTheManagerDoes(shownProgressPanel());
      } else {
        const QString title = self->answers->take("saving");
        QWidget* w = self->plugin->editWindow();
        if (w && !title.isNull()) AnswerPrompts::click(w, title);
      }
      self->release();
    }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(self->m);
    self->cv.wait(lock, [self] { return self->clicked; });
  }

 private:
  void release() {
    std::lock_guard<std::mutex> lock(m);
    clicked = true;
    cv.notify_all();
  }
  // Lets the saving go on once the progress panel has had a close from the desktop (after
  // the plug-in has taken it), or after two minutes.
  void waitForTheDesktop() {
    class OnClose : public QObject {
     public:
      explicit OnClose(SavingHold* hold) : hold_(hold) {}
      bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Close) {
          o->removeEventFilter(this);
          QTimer::singleShot(0, qApp, [hold = hold_] { hold->release(); });
        }
        return false;
      }

     private:
      SavingHold* hold_;
    };
    QWidget* panel = shownProgressPanel();
    if (!panel) {
      release();
      return;
    }
    auto* filter = new OnClose(this);
    filter->setParent(panel);
    panel->installEventFilter(filter);
    QTimer::singleShot(120000, panel, [this] { release(); });
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  AnswerPrompts answers;
  bool scripted = false;
  if (args.size() >= 2 && args[0] == "--answers") {
    QFile f(args[1]);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
      std::fprintf(stderr, "vt_aperture_host: cannot read %s\n", args[1].toLocal8Bit().constData());
      return 2;
    }
    for (const QString& line : QString::fromUtf8(f.readAll()).split('\n')) {
      const QString t = line.trimmed();
      if (!t.isEmpty() && !t.startsWith('#')) answers.lines.push_back(t);
    }
    scripted = true;
    args = args.mid(2);
    vt::platform::Prompts::setCurrent(&answers);
  }
  const QStringList images = imagesOf(args);
  if (images.isEmpty()) {
    std::fprintf(stderr, "usage: vt_aperture_host [--answers FILE] IMAGE...\n");
    return 2;
  }
  // An image named that is a pipe, a device or a socket is refused before anything is read.
  bool refused = false;
  for (const QString& image : images) {
    const std::string why = notAnImageFile(image);
    if (why.empty()) continue;
    std::fprintf(stderr, "vt_aperture_host: cannot make an editable copy of %s (%s)\n", image.toLocal8Bit().constData(),
                 why.c_str());
    refused = true;
  }
  if (refused) return 1;
  // The editable copies, in a private session folder.
  QByteArray tmpl = QDir(QDir::tempPath()).filePath("vt_aperture_host.XXXXXX").toLocal8Bit();
  if (!mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "vt_aperture_host: cannot make a session folder\n");
    return 1;
  }
  const QString session = QString::fromLocal8Bit(tmpl);
  QStringList editable;
  for (int i = 0; i < images.size(); ++i) {
    const QString suffix = QFileInfo(images[i]).suffix().toLower();
    const bool tiff = suffix == "tif" || suffix == "tiff";
    const QString copy =
        QDir(session).filePath(QString("%1-%2.tif").arg(i).arg(QFileInfo(images[i]).completeBaseName()));
    std::string why;
    if (tiff ? !copyTiff(images[i], copy, &why) : !editableTiffOf(images[i], copy, &why)) {
      std::fprintf(stderr, "vt_aperture_host: cannot make an editable copy of %s%s\n", images[i].toLocal8Bit().constData(),
                   why.empty() ? "" : (" (" + why + ")").c_str());
      QDir(session).removeRecursively();
      return 1;
    }
    editable << copy;
  }
  const char* xdg = getenv("XDG_CONFIG_HOME");
  const QString config = xdg && *xdg ? QString::fromLocal8Bit(xdg) : QDir::home().filePath(".config");
  // A store that is not a regular file of the user's (a pipe would block the start) is neither
  // read nor written: the plug-in's settings then last for this session only.
  QString store = QDir(config).filePath("vt_aperture_host/PlugInStore.conf");
  const std::string refusal = vt::platform::settingsFileRefusal(store.toStdString());
  if (!refusal.empty()) {
    std::fprintf(stderr, "vt_aperture_host: plug-in store %s is not read or written (%s); settings last for this session only.\n",
                 store.toLocal8Bit().constData(), refusal.c_str());
    store = QDir(session).filePath("PlugInStore.conf");
  }
  QStringList masters;
  for (const QString& image : images) masters << QFileInfo(image).absoluteFilePath();
  Host host(masters, editable, QDir(QFileInfo(images[0]).absolutePath()).filePath("ApertureLibrary"), store);

  const std::string lib = vt::platform::executable_directory() + "/libVantoralPlugIn.so";
  void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "vt_aperture_host: %s\n", dlerror());
    return 1;
  }
  auto create = reinterpret_cast<ApertureEditPlugInFactory>(dlsym(handle, kPlugInFactorySymbol));
  if (!create) {
    std::fprintf(stderr, "vt_aperture_host: no %s in the plug-in\n", kPlugInFactorySymbol);
    return 1;
  }
  auto setPrompts = reinterpret_cast<ApertureEditPlugInSetPrompts>(dlsym(handle, kPlugInPromptsSymbol));
  if (scripted && setPrompts) setPrompts(&answers);
  std::unique_ptr<ApertureEditPlugIn> plugin(create());
  host.plugin = plugin.get();
  SavingHold savingHold;
  auto setBeforeFullSize =
      reinterpret_cast<ApertureEditPlugInSetBeforeFullSize>(dlsym(handle, kPlugInBeforeFullSizeSymbol));
  if (scripted && setBeforeFullSize) {
    savingHold.answers = &answers;
    savingHold.plugin = plugin.get();
    setBeforeFullSize(plugin.get(), &SavingHold::hold, &savingHold);
  }
  say("initWithAPIManager");
  if (!plugin->initWithAPIManager(&host)) return 1;
  say("editWindow");
  if (QWidget* w = plugin->editWindow()) w->show();
  say("beginEditSession");
  plugin->beginEditSession();
  // Planned clicks in the plug-in window, once its progress panel has gone.
  QTimer poll;
  if (scripted) {
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QWidget* w = host.ended ? nullptr : plugin->editWindow();
      if (!w) return;
      if (shownProgressPanel()) return;
      if (answers.takeLine("close", "window")) {
        AnswerPrompts::closeAsTheManagerDoes(w);
        return;
      }
      const QString title = answers.take("window");
      if (!title.isNull()) AnswerPrompts::click(w, title);
    });
    poll.start(50);
  }
  if (!host.ended) app.exec();
  poll.stop();
  plugin.reset();
  if (scripted && setPrompts) setPrompts(nullptr);
  QDir(session).removeRecursively();
  return 0;
}
