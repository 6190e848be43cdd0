/*
 * Shows a crop of the tone-mapping result in a small tool window and keeps it in step with
 * whichever preview was clicked. installLoupeWindow() gives both previews a pair of functions, one
 * that creates a loupe and one that refreshes it. Both end in showLoupeOf(), which turns the
 * preview's last click into a crop origin, has the region controls compute the image and passes it
 * to afficheLoupeImage(). The window's size as loaded and the last method shown are kept between
 * calls, because together they decide when the height changes.
 */
#include "app/tonemap/qt/TMPreviewLoupe.h"

#include <QLabel>
#include <QPixmap>

#include "app/shell/MiscUtils.h"
#include "app/shell/MyDocument.h"
#include "app/tonemap/loupe_rendering.h"
#include "app/tonemap/qt/ToneMappingPreview.h"
#include "app/tonemap/qt/VTPreview.h"
#include "app/tonemap/qt/VTPreviewController.h"
#include "app/tonemap/qt/region_controls.h"
#include "platform/localized.h"
#include "platform/screen.h"
#include "ui_TMPreviewLoupe.h"

namespace vt::app::tonemap {

namespace {

// hasWinCtrl() gives an index into windowControllers(), negative when there is no such controller.
// A controller of another type also gives null, so callers test the result.
ToneMappingPreview* separatePreviewOf(MyDocument& doc) {
  const int i = doc.hasWinCtrl(QStringLiteral("ToneMappingPreview"));
  return i < 0 ? nullptr : dynamic_cast<ToneMappingPreview*>(doc.windowControllers()[static_cast<std::size_t>(i)]);
}

}  // namespace

TMLoupeWindow::TMLoupeWindow(QWidget* parent) : QWidget(parent) {
  // Shown without activation: the keyboard stays with the preview.
  setAttribute(Qt::WA_ShowWithoutActivating);
}

TMPreviewLoupe::TMPreviewLoupe(MyDocument& document, QObject* parent)
    : WindowController(QStringLiteral("TMPreviewLoupe"), parent), doc_(document) {}

TMPreviewLoupe::~TMPreviewLoupe() = default;

QString TMPreviewLoupe::windowTitleForDocumentDisplayName(const QString& name) const {
  return vt::platform::localized(QStringLiteral("Loupe - ")) + name;
}

QWidget* TMPreviewLoupe::makeWindow() {
  auto* w = new TMLoupeWindow;
  ui_ = std::make_unique<Ui::TMPreviewLoupe>();
  ui_->setupUi(w);
  w->setWindowFlag(Qt::Tool);
  w->setWindowTitle(windowTitleForDocumentDisplayName(doc_.displayName()));
  return w;
}

void TMPreviewLoupe::windowDidLoad() {
  QWidget* w = window();
  // The size as laid out in the form, with the note included. afficheLoupeImage() derives both
  // window heights from it, so it must be taken before the first resize.
  winInitRect_ = QRect(QPoint(0, 0), w->size());
  const vt::app::MiscUtils colours;
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, colours.backDarkColor());
  w->setPalette(pal);
  w->setAutoFillBackground(true);
  QPalette note = ui_->lblNote->palette();
  note.setColor(QPalette::Window, colours.backDarkColor());
  note.setColor(QPalette::WindowText, colours.frontLightColor());
  ui_->lblNote->setPalette(note);
  // Beside the separate preview: its top-left corner at the preview's top edge and right edge,
  // kept on the screen.
  if (ToneMappingPreview* preview = separatePreviewOf(doc_); preview && preview->isWindowLoaded()) {
    // QRect::right() is left + width - 1, hence the + 1 here and below. A preview at x 100 and 600
    // wide puts the loupe at x 700. On a screen 1440 wide, a loupe 400 wide that would start at
    // 1200 is moved back to 1040.
    const QRect p = preview->window()->frameGeometry();
    int x = p.right() + 1;
    const QRect screen = vt::platform::mainScreenVisibleFrame().toRect();
    if (!screen.isEmpty() && x + w->width() > screen.right() + 1) x = screen.right() + 1 - w->width();
    w->move(x, p.top());
  }
  // The form is laid out with the note, and method 1 shows it, so this value matches the window's
  // first state.
  prevMethod_ = 1;
}

void TMPreviewLoupe::afficheLoupeImage(const QImage& image, int m) {
  // Called for its effect: ui_ is filled by makeWindow(), and a new loupe receives its first image
  // before it has been shown.
  window();
  const bool shown = loupeNoteShown(m);
  // Resizes when the note appears or disappears, not on every image. Going from method 1 to 3
  // keeps the height, while going from 1 to 2 takes the note's height off. Both heights come from
  // winInitRect_, so repeated changes do not add up.
  if (shown != loupeNoteShown(prevMethod_)) {
    const int noteH = ui_->lblNote->height();
    window()->resize(winInitRect_.width(), shown ? winInitRect_.height() : winInitRect_.height() - noteH);
  }
  ui_->lblNote->setVisible(shown);
  ui_->loupeImageView->setPixmap(QPixmap::fromImage(image));
  prevMethod_ = m;
}

// The separate preview is told first, and the single window's controller is looked up when there
// is no separate preview. The close itself is never refused.
bool TMPreviewLoupe::windowShouldClose() {
  if (ToneMappingPreview* preview = separatePreviewOf(doc_)) preview->loupeClosed(true);
  else if (VTPreviewController* single = VTPreviewController::forDocument(doc_)) single->loupeWindowClosed();
  return true;
}

namespace {

// The loupe of a preview at its last click, with the regions drawn on it.
void showLoupeOf(TMPreviewLoupe& loupe, PreviewPane& preview, RegionControls* regions) {
  // Without a view or region controls the loupe keeps what it shows.
  VTPreview* view = preview.previewView();
  if (!view || !regions) return;
  const QPointF p = view->clickedPoint();
  const IntSize shown = preview.previewSize(), image = preview.imageSize();
  // The click is in preview coordinates, so the crop origin needs both the size of the preview
  // shown and that of the full image.
  const CropOrigin origin = loupeCropOrigin(static_cast<float>(p.x()), static_cast<float>(p.y()), shown.w, shown.h,
                                            image.w, image.h);
  const auto img = regions->loupe().calculateLoupeImage(origin, regions->selection().selectedRegions(),
                                                        regions->selection().basePreviewSize());
  // When no image comes back, the former picture, window height and previous method all stay as
  // they were.
  if (img) loupe.afficheLoupeImage(previewQImage(*img, preview.colorSyncProfileData()), preview.renderer().curMethod());
}

}  // namespace

void refreshLoupe(TMPreviewLoupe& loupe, ToneMappingPreview& preview) {
  // The region controls are looked up among the window's children, so the search is made after the
  // window is known to be loaded.
  showLoupeOf(loupe, preview, preview.isWindowLoaded() ? preview.window()->findChild<RegionControls*>() : nullptr);
}

void refreshLoupe(TMPreviewLoupe& loupe, VTPreviewController& preview) {
  showLoupeOf(loupe, preview, preview.regionControls());
}

// Must run before a preview can open a loupe. Each factory fills the new loupe when its preview is
// found and returns it without a parent, leaving the caller to register it. The refreshers receive
// the base type and ignore a controller that is not a loupe.
void installLoupeWindow() {
  ToneMappingPreview::setLoupeHooks(
      [](MyDocument& doc) -> vt::platform::WindowController* {
        auto* loupe = new TMPreviewLoupe(doc);
        if (ToneMappingPreview* preview = separatePreviewOf(doc)) refreshLoupe(*loupe, *preview);
        return loupe;
      },
      [](vt::platform::WindowController& loupe, ToneMappingPreview& preview) {
        if (auto* l = dynamic_cast<TMPreviewLoupe*>(&loupe)) refreshLoupe(*l, preview);
      });
  VTPreviewController::setLoupeHooks(
      [](MyDocument& doc) -> vt::platform::WindowController* {
        auto* loupe = new TMPreviewLoupe(doc);
        if (VTPreviewController* preview = VTPreviewController::forDocument(doc)) refreshLoupe(*loupe, *preview);
        return loupe;
      },
      [](vt::platform::WindowController& loupe, VTPreviewController& preview) {
        if (auto* l = dynamic_cast<TMPreviewLoupe*>(&loupe)) refreshLoupe(*l, preview);
      });
}

}  // namespace vt::app::tonemap
