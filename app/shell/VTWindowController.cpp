#include "app/shell/VTWindowController.h"
#include "app/shell/window_cascade.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTextStream>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/shell/ProgressController.h"
#include "app/shell/VTImageView.h"
#include "app/shell/open_with.h"
#include "foundation/threads.h"
#include "platform/document.h"
#include "platform/localized.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "platform/prompts.h"
#include "platform/screen.h"
#include "ui_MyDocument.h"

namespace vt::app {

using vt::platform::localized;
using vt::platform::Preferences;

namespace {

std::function<vt::platform::WindowController*(MyDocument&)>& hdrViewerFactory() {
  static std::function<vt::platform::WindowController*(MyDocument&)> factory;
  return factory;
}

std::function<std::vector<ApplicationEntry>()>& applicationsListing() {
  static std::function<std::vector<ApplicationEntry>()> listing;
  return listing;
}

const QString kAddApplication = QStringLiteral("Add application...");


}  // namespace

QImage imageFromBitmap(const vt::platform::BitmapRep& rep) {
  const int w = rep.width(), h = rep.height(), spp = rep.samplesPerPixel(), bits = rep.bitsPerSample();
  if (w <= 0 || h <= 0 || spp < 1 || spp > 4 || (bits != 8 && bits != 16)) return {};
  QImage image(w, h, QImage::Format_RGB888);
  if (image.isNull()) return {};
  const bool grey = spp <= 2;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = rep.row(y);
    std::uint8_t* out = image.scanLine(y);
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int sample = x * spp + (grey ? 0 : c);
        std::uint8_t v = 0;
        if (bits == 8) {
          v = row[sample];
        } else {
          std::uint16_t word = 0;
          std::memcpy(&word, row + 2 * sample, 2);
          v = static_cast<std::uint8_t>(word >> 8);
        }
        out[3 * x + c] = v;
      }
    }
  }
  return image;
}

namespace {

// The main screen's frame in Qt's coordinates (the main screen sits at the origin).
QRectF mainScreenTopLeft() { return QRectF(QPointF(0, 0), vt::platform::mainScreenFrame().size()); }

}  // namespace

QString windowTitleForZoom(const QString& name, float zoom) {
  return name + QString::asprintf(" @ %2.0f%%", 100.0 * static_cast<double>(zoom));
}

namespace {

// Raises a window once the window manager has shown it (its first exposure), then goes: a
// window raised before that is stacked by the manager as it maps it.
class RaiseWhenShown : public QObject {
 public:
  explicit RaiseWhenShown(QWidget* window) : QObject(window), window_(window) {
    window->windowHandle()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && window_->windowHandle() && window_->windowHandle()->isExposed()) {
      watched->removeEventFilter(this);
      window_->raise();
      deleteLater();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* window_;
};

void fillExpTable(float (&table)[256]) {
  for (int i = 0; i < 256; ++i) table[i] = std::ldexp(1.0f, i - 128);
}
}  // namespace

DataBlock generateExpLUT() {
  float table[256];
  fillExpTable(table);
  return DataBlock::copy_of(table, sizeof table);
}

void renderRgbeScreen(const std::uint8_t* rgbe, int w, int h, float pixMoy, float f, int threads,
                      std::uint8_t* out, std::int64_t outStride) {
  if (w <= 0 || h <= 0) return;
  float table[256];
  fillExpTable(table);
  const float s = pixMoy > 0 ? static_cast<float>(static_cast<double>(f) * 128.0 / static_cast<double>(pixMoy)) : 1.0f;
  const int bands = std::clamp(std::min(threads, h), 1, 32);
  vt::run_bands(bands, [&](int band) {
    const int y0 = static_cast<int>(std::int64_t{h} * band / bands);
    const int y1 = static_cast<int>(std::int64_t{h} * (band + 1) / bands);
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* row = rgbe + std::int64_t{4} * w * y;
      std::uint8_t* o = out + outStride * y;
      for (int x = 0; x < w; ++x) {
        const int e = row[3 * w + x];
        if (e == 0) {
          o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = 0;
          continue;
        }
        for (int c = 0; c < 3; ++c) {
          float v = static_cast<float>(row[c * w + x]) * table[e];
          v = v * s;
          o[3 * x + c] = v > 255.0f ? 255 : static_cast<std::uint8_t>(v);
        }
      }
    }
  });
}

QRectF standardFrame(const QRectF& content, const QMarginsF& m, double neededW, double neededH,
                     const QRectF& d) {
  // The content keeps its top edge: bottom-left coordinates put the top at y + height.
  const double top = content.y() + content.height();
  QRectF c(content.x(), top - neededH, neededW, neededH);
  QRectF fr(c.x() - m.left(), c.y() - m.bottom(), c.width() + m.left() + m.right(),
            c.height() + m.top() + m.bottom());
  // Compared in single precision.
  if (static_cast<float>(fr.height()) > static_cast<float>(d.height())) {
    fr.setHeight(d.height());
    fr.moveTop(d.y());
  } else if (static_cast<float>(fr.y()) < static_cast<float>(d.y())) {
    fr.moveTop(d.y());
  }
  if (static_cast<float>(fr.width()) > static_cast<float>(d.width())) {
    fr.setWidth(d.width());
    fr.moveLeft(d.x());
  } else if (static_cast<float>(fr.x()) < static_cast<float>(d.x())) {
    fr.moveLeft(d.x());
  }
  return fr;
}

ViewerPlacement placeHdrViewer(const QRectF& v, const QRectF& a, double viewerWidth) {
  ViewerPlacement p;
  const double top = a.y() + a.height();
  double left = a.x();
  if (v.x() > a.x() - (viewerWidth + 5)) {
    left = v.x() + viewerWidth + 5;
    p.windowMoved = true;
    p.windowTopLeft = QPointF(left, top);
  } else {
    p.windowTopLeft = QPointF(a.x(), top);
  }
  p.viewerTopLeft = QPointF(left - viewerWidth, top);
  return p;
}

QString extensionOfFormat(const QString& title) {
  if (title.startsWith(QStringLiteral("JPEG"))) return QStringLiteral("jpg");
  if (title.startsWith(QStringLiteral("TIFF"))) return QStringLiteral("tif");
  const qsizetype open = title.lastIndexOf(QStringLiteral("(."));
  const qsizetype close = title.lastIndexOf(')');
  return open >= 0 && close > open + 2 ? title.mid(open + 2, close - open - 2) : QString();
}

std::vector<ApplicationEntry> applicationsForSaving(const QStringList& formats, int defaultFormat) {
  if (applicationsListing()) return applicationsListing()();
  QStringList types;
  for (int i = -1; i < formats.size(); ++i) {
    const int k = i < 0 ? defaultFormat : i;
    if (k < 0 || k >= formats.size()) continue;
    const QString extension = extensionOfFormat(formats[k]);
    if (extension.isEmpty()) continue;
    const QString type = mimeTypeForFileName(QStringLiteral("image.") + extension);
    if (!types.contains(type)) types << type;
  }
  std::vector<ApplicationEntry> entries;
  QStringList ids;
  for (const QString& type : types)
    for (const QString& id : applicationsForMimeType(type))
      if (!ids.contains(id)) {
        ids << id;
        entries.push_back({applicationTitle(id), id});
      }
  return entries;
}

void setApplicationsListingForTesting(std::function<std::vector<ApplicationEntry>()> listing) {
  applicationsListing() = std::move(listing);
}

VTWindowController::VTWindowController() : WindowController(QStringLiteral("MyDocument")) {}

VTWindowController::~VTWindowController() {
  vt::platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void VTWindowController::install() {
  MyDocument::setWindowControllerFactory([](const QString& nibName, MyDocument&) -> vt::platform::WindowController* {
    if (nibName == QStringLiteral("MyDocument")) return new VTWindowController;
    return nullptr;
  });
}

void VTWindowController::setHDRViewerFactory(std::function<vt::platform::WindowController*(MyDocument&)> factory) {
  hdrViewerFactory() = std::move(factory);
}

MyDocument* VTWindowController::myDocument() const { return qobject_cast<MyDocument*>(document()); }

VTImageView* VTWindowController::retourneView() {
  window();
  return ui_->view;
}

QComboBox* VTWindowController::cmbFormat() const { return ui_ ? ui_->cmbFormat : nullptr; }
QComboBox* VTWindowController::cmbApp() const { return ui_ ? ui_->cmbApp : nullptr; }
QCheckBox* VTWindowController::chkOpenSaved() const { return ui_ ? ui_->chkOpenSaved : nullptr; }
QWidget* VTWindowController::accessorySaveView() const { return ui_ ? ui_->accessorySaveView : nullptr; }

QWidget* VTWindowController::makeWindow() {
  auto* w = new QWidget;
  ui_ = std::make_unique<Ui::MyDocument>();
  ui_->setupUi(w);
  ui_->accessorySaveView->hide();
  connect(ui_->cmbApp, qOverload<int>(&QComboBox::activated), this, [this](int) { setApp(); });
  connect(ui_->chkOpenSaved, &QCheckBox::toggled, this, [this](bool) { setOpenSaved(); });
  return w;
}

void VTWindowController::windowDidLoad() {
  setShouldCloseDocument(true);
  MyDocument* doc = myDocument();
  if (!doc || !doc->hasImageData()) {
    window()->hide();
    return;
  }
  bool progressShown = false;
  if (!doc->fileName().isEmpty() && doc->isRaw() == 0 && doc->isResult() == 0 && !skipProgress_) {
    auto* progress = new ProgressController;
    doc->addWindowController(progress);
    progress->showWindow();
    progress->setProgress(localized(QStringLiteral("Loading...")), -1.0);
    progressShown = true;
  }
  formatAndSetScreenImageForDoc(*doc);
  const bool viewer = Preferences::standard().stringForKey(QStringLiteral("ShowHDRViewer"), QString()) ==
                          QStringLiteral("YES") &&
                      doc->docType() == DocumentTypeName::kRadianceRGBE;
  // A new document window opens at the next place of the cascade; with the HDR viewer it
  // takes that place together with the viewer (see createHDRViewer).
  if (!viewer) placeInCascade(window());
  if (viewer) {
    const auto& docs = vt::platform::DocumentController::shared().documents();
    for (auto it = docs.rbegin(); it != docs.rend(); ++it) {
      if (auto* other = qobject_cast<MyDocument*>(*it)) {
        const int index = other->hasHDRViewer();
        if (index >= 0) other->removeHDRViewer(index);
      }
    }
    createHDRViewer();
  }
  if (progressShown) doc->removeProgress(0);
}

void VTWindowController::formatAndSetScreenImageForDoc(MyDocument& doc) {
  QImage image;
  bool made = false;
  if (doc.docType() == DocumentTypeName::kRadianceRGBE && doc.imageDataHDR()) {
    image = rgbeScreenRep(*doc.imageDataHDR(), 1.0f);
    doc.setExposureLevel(1.0f);
    made = !image.isNull();
  } else if (doc.imageDataLDR()) {
    const auto& rep = *doc.imageDataLDR();
    doc.setW(rep.width());
    doc.setH(rep.height());
    doc.setSpp(rep.samplesPerPixel());
    image = imageFromBitmap(rep);
    made = !image.isNull();
  }
  VTImageView* view = retourneView();
  view->setTailleImage(QSizeF(doc.wImage(), doc.hImage()));
  if (made) {
    view->setImage(image);
    doc.setScreenRepImage(image);
  }
  scaleImageTo(view->niveauZoomPourEcran());
}

QImage VTWindowController::rgbeScreenRep(const DataBlock& data, float facteur) const {
  MyDocument* doc = myDocument();
  if (!doc) return {};
  const int w = doc->wImage(), h = doc->hImage();
  if (w <= 0 || h <= 0) return {};
  // A block shorter than the document's size is refused rather than read past its end.
  if (data.size() < std::uint64_t{4} * static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h)) return {};
  QImage image(w, h, QImage::Format_RGB888);
  if (image.isNull()) return {};
  renderRgbeScreen(data.data(), w, h, doc->pixMoy(), facteur, vt::platform::engineThreadCount(), image.bits(),
                   image.bytesPerLine());
  return image;
}

void VTWindowController::showImage(const QImage& image) { retourneView()->setImage(image); }

float VTWindowController::niveauZoomPourEcran() { return retourneView()->niveauZoomPourEcran(); }

QImage VTWindowController::shownImage() { return retourneView()->image(); }

void VTWindowController::scaleImageTo(float z) {
  niveauZoom_ = std::fabs(z);
  retourneView()->appliqueTransform(niveauZoom_);
  zoomWindow();
  refreshTitle();
}

void VTWindowController::resetAfterUndo(QSizeF size, float z) {
  VTImageView* view = retourneView();
  // The view is shown at |z| from now on: the title and the next zoom command start there.
  niveauZoom_ = std::fabs(z);
  const QSizeF scaled = size * static_cast<double>(niveauZoom_);
  view->resize(static_cast<int>(std::lround(scaled.width())), static_cast<int>(std::lround(scaled.height())));
  view->update();
  zoomWindow();
  refreshTitle();
}

QString VTWindowController::windowTitleForDocumentDisplayName(const QString& name) const {
  return windowTitleForZoom(name, niveauZoom_);
}

void VTWindowController::refreshTitle() {
  const QString name = document() ? document()->displayName() : QStringLiteral("Untitled");
  window()->setWindowTitle(windowTitleForDocumentDisplayName(name));
}

QRectF VTWindowController::windowWillUseStandardFrame(const QRectF& defaultFrame) {
  QWidget* w = window();
  const QRectF screen = mainScreenTopLeft();
  // The content in bottom-left coordinates, the frame's margins around it.
  const QRectF content = vt::platform::toBottomLeft(QRectF(w->geometry()), screen);
  const QRect g = w->geometry(), f = w->frameGeometry();
  const QMarginsF margins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
  // Measured on the laid-out window: at load the window has not been laid out yet.
  if (w->layout()) w->layout()->activate();
  // The scroll area's vertical origin within the content, from the bottom, and the rows
  // above it (the window's menu bar).
  const double scrollBottom = std::trunc(static_cast<double>(w->height() - (ui_->scrollView->y() + ui_->scrollView->height())));
  const double above = std::trunc(static_cast<double>(ui_->scrollView->y()));
  zoomedBelow_ = ui_->scrollView->y();
  const double neededH = above + scrollBottom + ui_->view->height();
  const double neededW = ui_->view->width();
  return standardFrame(content, margins, neededW, neededH, defaultFrame);
}

void VTWindowController::zoomWindow() {
  QWidget* w = window();
  const QRectF screen = mainScreenTopLeft();
  const QRectF frame = windowWillUseStandardFrame(vt::platform::mainScreenVisibleFrame());
  const QRectF topLeft = vt::platform::toTopLeft(frame, screen);
  const QRect g = w->geometry(), f = w->frameGeometry();
  // Back from the frame to the content geometry Qt sets.
  w->setGeometry(QRect(static_cast<int>(std::lround(topLeft.x())) + (g.left() - f.left()),
                       static_cast<int>(std::lround(topLeft.y())) + (g.top() - f.top()),
                       static_cast<int>(std::lround(topLeft.width())) - (f.width() - g.width()),
                       static_cast<int>(std::lround(topLeft.height())) - (f.height() - g.height())));
}

void VTWindowController::createHDRViewer() {
  MyDocument* doc = myDocument();
  if (!doc || !hdrViewerFactory()) return;
  vt::platform::WindowController* viewer = hdrViewerFactory()(*doc);
  if (!viewer) return;
  doc->addWindowController(viewer);
  doc->releaseWhenClosed(viewer);
  const QRectF screen = mainScreenTopLeft();
  QWidget* w = window();
  QWidget* v = viewer->window();
  // A document window opening with its viewer takes the next place of the cascade with the
  // viewer's room on its left: the viewer is placed first, at the cascade's place, and the
  // document beside it; documents opened later cascade from there, as they do without the
  // viewer. (A viewer asked for from the menu goes beside its window where that stands.)
  if (!w->isVisible()) placeInCascade(w, vt::platform::frameOf(v).size());
  // Frames (title bars included), set as frames: a window not framed yet by the window
  // manager is placed by the frame the manager will draw.
  const QRectF a = vt::platform::toBottomLeft(QRectF(vt::platform::frameOf(w)), screen);
  const ViewerPlacement p = placeHdrViewer(vt::platform::mainScreenVisibleFrame(), a, vt::platform::frameOf(v).width());
  // Top-left points in bottom-left coordinates to Qt's top-left positions.
  auto toQt = [&](QPointF topLeft) { return QPoint(static_cast<int>(std::lround(topLeft.x())),
                                                   static_cast<int>(std::lround(screen.height() - topLeft.y()))); };
  if (p.windowMoved) vt::platform::moveWindowFrame(w, toQt(p.windowTopLeft));
  vt::platform::moveWindowFrame(v, toQt(p.viewerTopLeft));
  // The cursor position goes to the viewer from now on.
  ui_->view->setMouseTracking(true);
  ui_->view->installEventFilter(this);
  tracksMouse_ = true;
  doc->showWindows();
  // The start window goes below the viewer: the viewer is shown without taking the focus,
  // and a window manager puts such a window below the active one as it shows it.
  if (vt::platform::WindowController::visibleControllerNamed(QStringLiteral("Overview"))) {
    if (!v->windowHandle() || v->windowHandle()->isExposed()) v->raise();
    else new RaiseWhenShown(v);
  }
}

bool VTWindowController::eventFilter(QObject* watched, QEvent* event) {
  // The menu bar joins the window as it is shown: when it has moved the view down, the
  // window fits view and bar again.
  if (ui_ && watched == window() && event->type() == QEvent::Show) {
    if (window()->layout()) window()->layout()->activate();
    if (ui_->scrollView->y() != zoomedBelow_) zoomWindow();
  }
  if (tracksMouse_ && ui_ && watched == ui_->view && event->type() == QEvent::MouseMove) {
    auto* me = static_cast<QMouseEvent*>(event);
    const QPointF p(me->position().x(), ui_->view->height() - me->position().y());
    vt::platform::NotificationCenter::defaultCenter().post(
        QStringLiteral("coordChange"), this,
        {{QStringLiteral("coordX"), static_cast<float>(p.x())}, {QStringLiteral("coordY"), static_cast<float>(p.y())}});
  }
  return WindowController::eventFilter(watched, event);
}

std::optional<QString> VTWindowController::showSavePanel(const QStringList& formats, int indexDefaultFormat,
                                                         int* indexSelectedFormat, int /*indexDefaultApp*/,
                                                         int* indexSelectedApp) {
  window();
  Preferences& prefs = Preferences::standard();
  ui_->cmbFormat->clear();
  ui_->cmbFormat->addItems(formats);
  ui_->cmbFormat->setCurrentIndex(indexDefaultFormat);
  const bool hdrMode = !formats.isEmpty() && formats.first() == QStringLiteral("Radiance RGBE (.hdr)");

  QString saved = prefs.stringForKey(
      hdrMode ? QStringLiteral("appForOpeningSavedHdrImage") : QStringLiteral("appForOpeningSavedImage"), QString());
  if (!saved.isEmpty() && !applicationExists(saved)) saved.clear();

  // The list follows the formats' file types: it is made anew for every panel.
  appPaths_.clear();
  QStringList titles;
  for (const ApplicationEntry& e : applicationsForSaving(formats, indexDefaultFormat)) {
    appPaths_ << e.path;
    titles << e.name;
  }
  ui_->cmbApp->clear();
  int selected = -1;
  for (int i = 0; i < appPaths_.size(); ++i) {
    ui_->cmbApp->addItem(titles[i]);
    if (!saved.isEmpty() && appPaths_[i] == saved) selected = i;
  }
  if (!saved.isEmpty() && selected < 0) {
    ui_->cmbApp->addItem(applicationTitle(saved));
    appPaths_ << saved;
    selected = static_cast<int>(appPaths_.size()) - 1;
  }
  ui_->cmbApp->addItem(localized(kAddApplication));
  ui_->cmbApp->setCurrentIndex(std::max(selected, 0));

  const QString flag = prefs.stringForKey(
      hdrMode ? QStringLiteral("checkOpenSavedHdrImage") : QStringLiteral("checkOpenSavedImage"), QString());
  if (flag == QStringLiteral("YES")) ui_->chkOpenSaved->setChecked(true);
  ui_->cmbApp->setEnabled(ui_->chkOpenSaved->isChecked());

  vt::platform::SavePanelRequest request;
  request.confirmOverwrite = false;  // the save asks its own replace question
  request.window = window();
  // The folder of the last save; before any, the folder of the document's file (the photos'
  // folder of a merge and of its tone-mapped result), and only without one the Documents.
  request.directory = prefs.stringForKey(QStringLiteral("LastSaveDirectory"), QString());
  if (request.directory.isEmpty() && document() && !document()->fileName().isEmpty()) {
    const QString folder = QFileInfo(document()->fileName()).absolutePath();
    if (QFileInfo(folder).isDir()) request.directory = folder;
  }
  if (request.directory.isEmpty()) request.directory = QDir::homePath() + QStringLiteral("/Documents");
  const QString fileName = document() && !document()->fileName().isEmpty() ? document()->fileName()
                                                                          : (document() ? document()->displayName() : QString());
  request.nameFieldValue = QFileInfo(fileName).completeBaseName();
  request.formats = formats;
  request.formatIndex = ui_->cmbFormat->currentIndex();
  for (int i = 0; i < ui_->cmbApp->count(); ++i) request.applications << ui_->cmbApp->itemText(i);
  request.applicationIndex = ui_->cmbApp->currentIndex();
  request.checkBoxTitle = ui_->chkOpenSaved->text();
  request.checkBoxValue = ui_->chkOpenSaved->isChecked();

  const vt::platform::SavePanelAnswer answer = vt::platform::Prompts::current().savePanel(request);
  if (!answer.ok) return std::nullopt;
  // The accessory's choices back into its controls; "Add application..." runs its panel.
  ui_->cmbFormat->setCurrentIndex(answer.formatIndex);
  ui_->chkOpenSaved->setChecked(answer.checkBoxValue);
  // Choosing another item of the pop-up in the panel is the pop-up's action.
  // "Add application..." left selected with the box ticked (it is the only item when the
  // desktop lists no application) runs its panel too.
  if (answer.applicationIndex >= 0 && answer.applicationIndex < ui_->cmbApp->count() &&
      (answer.applicationIndex != request.applicationIndex ||
       (answer.checkBoxValue && answer.applicationIndex == ui_->cmbApp->count() - 1))) {
    ui_->cmbApp->setCurrentIndex(answer.applicationIndex);
    setApp();
  }
  if (indexSelectedFormat) *indexSelectedFormat = ui_->cmbFormat->currentIndex();
  if (indexSelectedApp) *indexSelectedApp = ui_->cmbApp->currentIndex();
  return answer.path;
}

void VTWindowController::setApp() {
  window();
  if (ui_->cmbApp->currentText() != localized(kAddApplication)) return;
  vt::platform::OpenPanelRequest request;
  request.title = localized(QStringLiteral("Add imaging application"));
  request.prompt = localized(QStringLiteral("Add"));
  // The applications folder of the desktop: the user's own when it exists.
  const QStringList data = xdgDataFolders();
  request.directory = data.first() + QStringLiteral("/applications");
  for (const QString& folder : data) {
    if (QFileInfo(folder + QStringLiteral("/applications")).isDir()) {
      request.directory = folder + QStringLiteral("/applications");
      break;
    }
  }
  const std::optional<QStringList> chosen = vt::platform::Prompts::current().openPanel(request);
  if (!chosen || chosen->isEmpty()) return;
  // A desktop entry is kept by its id; a program by its path, when it can run.
  const QString application = applicationIdForFile(chosen->first());
  if (!applicationExists(application)) return;
  const int last = ui_->cmbApp->count() - 1;
  ui_->cmbApp->insertItem(last, applicationTitle(application));
  ui_->cmbApp->setCurrentIndex(last);
  appPaths_ << application;
}

void VTWindowController::setOpenSaved() {
  window();
  ui_->cmbApp->setEnabled(ui_->chkOpenSaved->isChecked());
}

std::optional<QStringList> VTWindowController::appPathsForOpeningSavedImage() const {
  if (ui_ && ui_->chkOpenSaved->isChecked()) return appPaths_;
  return std::nullopt;
}

}  // namespace vt::app
