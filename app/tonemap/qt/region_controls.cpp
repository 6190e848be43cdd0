/*
 * Lets the user outline regions over a tone-mapped preview and fill them with pixels of the source
 * photos. An event filter on the preview view passes presses, moves and menu requests to the
 * region selection, and a see-through widget above the view draws its outlines. Notices from the
 * view then lead to a blend that starts from the renderer's saved clean picture, writes into its
 * base picture and shows the result. The renderer also gets a hook that puts the regions into a
 * picture it passes in, and a registry keyed by document hands the regions to the full-size run.
 * The base size, zoom and view height must be synchronised before regions or pointer positions are
 * used.
 */
#include "app/tonemap/qt/region_controls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <map>

#include "app/shell/MiscUtils.h"
#include "app/shell/MyDocument.h"
#include "app/tonemap/full_size_run.h"
#include "app/tonemap/qt/VTPreview.h"
#include "app/tonemap/qt/preview_pane.h"
#include "platform/notification_center.h"

namespace vt::app::tonemap {

using vt::platform::Notification;
using vt::platform::NotificationCenter;

// Draws the outlines over the preview view: the one being drawn dashed {4, 4} in the
// outline grey, the regions solid white. It lets every mouse event through to the view.
class RegionOverlay : public QWidget {
 public:
  RegionOverlay(VTPreview* view, const RegionSelection& sel) : QWidget(view), view_(view), sel_(sel) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Without a background of its own the widget leaves the picture below it visible between the
    // outlines.
    setAttribute(Qt::WA_NoSystemBackground);
    // The size is taken once here; the event filter of RegionControls repeats this on each resize
    // of the view.
    setGeometry(view->rect());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The widget can stay shown all the time, since it paints nothing while selection mode is off.
    if (!sel_.selectionMode()) return;
    QPainter p(this);
    // Outlines use the preview's coordinates: origin at the bottom left.
    p.translate(0, height());
    // Together with the shift this turns the y axis upwards: in a view 400 high, an outline point
    // at y = 30 is painted at 400 − 30 = 370 from the top.
    p.scale(1, -1);
    const int grey = std::clamp(view_->couleurTrait(), 0, 255);
    // The value is written back so that the view too holds a grey within 0 to 255, which QColor
    // needs.
    view_->setCouleurTrait(grey);
    const int state = sel_.dessineLasso();
    if (state == 1 || state == 10 || state == 11) {
      QPen dashed(QColor(grey, grey, grey));
      dashed.setDashPattern({4, 4});
      dashed.setCosmetic(true);
      p.setPen(dashed);
      p.drawPath(sel_.currentOutline());
    }
    QPen solid(Qt::white);
    solid.setCosmetic(true);
    p.setPen(solid);
    p.setBrush(Qt::NoBrush);
    for (const QPainterPath& outline : sel_.regionOutlinesInView()) p.drawPath(outline);
  }

 private:
  VTPreview* view_;
  const RegionSelection& sel_;
};

namespace {

// The controls of each document's preview, for the full-size run.
std::map<const void*, RegionControls*>& registry() {
  // Made on first use, so it does not depend on the order in which static objects are built. The
  // key is the document's address, which allows one entry per document.
  static std::map<const void*, RegionControls*> r;
  return r;
}

// The photos regions are blended from and edges found in, in document orientation: the reduced
// source photos, or a single image's unprocessed view (the image is its own photo).
std::span<const std::uint8_t> regionPhotosOf(const PreviewRenderer& r) {
  const std::span<const std::uint8_t> photos = r.sourcePhotosInDocumentOrientation();
  // With two or more photos an empty stack is returned as it is, and the callers see that there is
  // nothing to work on; only a single image falls through to its unprocessed view.
  if (!photos.empty() || r.document().kMax >= 2) return photos;
  return r.inputs().sourcePhotos.bytes();
}

template <class T>
T* child(QWidget* root, const char* name) {
  // The search goes through all levels below root and gives null for a missing name or another
  // widget type, so each control found this way is tested before use.
  return root ? root->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

// The label of the magnet pop-ups while they are off: a grey that still reads at 4.5:1 on
// the window's dark background (0.3 grey), lighter than nothing but the labels that are on.
const QColor kGrey = QColor::fromRgbF(0.75f, 0.75f, 0.75f, 1.0f);

void setLabelColour(QLabel* label, const QColor& c) {
  if (!label) return;
  // The label's own palette is copied and one role changed, which keeps its other colours.
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, c);
  label->setPalette(pal);
}

}  // namespace

// Finds the controls, fills the empty pop-ups, then connects everything. Being a child of root,
// the object is deleted with it. The destructor still reaches the renderer through the pane, so
// the pane has to outlive this object.
RegionControls::RegionControls(PreviewPane& pane, QWidget* root, const vt::app::MyDocument& document,
                               bool separateWindow)
    : QObject(root), pane_(pane), view_(pane.previewView()), document_(&document), separate_(separateWindow),
      sel_(pane.previewView()), loupe_(pane.renderer()) {
  loupe_.setSourceStack(document.sourceImagesDumpPath().toStdString(), document.bpsSourcePhotos());
  // Three images in a 16-bit document with 8-bit source photos give true; the same in a 32-bit
  // document gives false. When true, blendPhotos computes one photo from the renderer's input
  // instead of using the stack.
  derivedFromSingleRaw_ = document.imagesCount() > 1 && document.bps() == 16 && document.bpsSourcePhotos() == 8;
  loupe_.setPhotosDerivedFromSingleRaw(derivedFromSingleRaw_);
  chkSelective_ = child<QAbstractButton>(root, "chkSelective");
  cmbLasso_ = child<QComboBox>(root, "cmbLasso");
  chkAutoMagnet_ = child<QAbstractButton>(root, "chkAutoMagnet");
  cmbMagnetRadius_ = child<QComboBox>(root, "cmbMagnetRadius");
  cmbMagnetContrast_ = child<QComboBox>(root, "cmbMagnetContrast");
  lblMagnusContrast_ = child<QLabel>(root, "lblMagnusContrast");
  btnHelpSelective_ = child<QAbstractButton>(root, "btnHelpSelective");
  // Left null in the single window, so that changeSelectionMode does not touch the box there.
  chkRefresh_ = separate_ ? child<QAbstractButton>(root, "chkRefresh") : nullptr;
  txtRefresh_ = child<QLabel>(root, "txtRefresh");

  // The order of the items matters: changeLassoType and handleMagneticControls work with the
  // indexes, and index 2 is the magnetic lasso.
  if (cmbLasso_ && cmbLasso_->count() == 0)
    cmbLasso_->addItems({tr("Freehand lasso"), tr("Polygon lasso"), tr("Magnetic lasso")});
  if (cmbMagnetContrast_ && cmbMagnetContrast_->count() == 0) {
    // The label beside the pop-up reads "Contrast": the items name the level alone, and the
    // pop-up takes the width of its longest one where its box leaves room.
    cmbMagnetContrast_->addItems({tr("Low"), tr("Medium"), tr("High")});
    // Medium is also the level calculateMagnetMask falls back on when there is no pop-up.
    cmbMagnetContrast_->setCurrentIndex(1);
    const QRect at = cmbMagnetContrast_->geometry();
    // Worked example: the pop-up is at x = 100 and wants 90. A box 180 wide leaves 180 − 100 − 6 =
    // 74, and a label at x = 170 leaves 170 − 4 − 100 = 66, so 66 is wanted. The pop-up is only
    // ever widened, never narrowed.
    int wanted = cmbMagnetContrast_->sizeHint().width();
    if (QWidget* box = cmbMagnetContrast_->parentWidget(); box && box != root) wanted = std::min(wanted, box->width() - at.x() - 6);
    if (lblMagnusContrast_ && lblMagnusContrast_->parentWidget() == cmbMagnetContrast_->parentWidget() &&
        lblMagnusContrast_->x() > at.x())
      wanted = std::min(wanted, lblMagnusContrast_->x() - 4 - at.x());
    if (wanted > cmbMagnetContrast_->width()) cmbMagnetContrast_->resize(wanted, cmbMagnetContrast_->height());
  }
  // Connected after the pop-ups are filled; otherwise adding items and choosing Medium would
  // already run the handlers on a half-built object.
  if (chkSelective_) connect(chkSelective_, &QAbstractButton::toggled, this, &RegionControls::checkSelectionMode);
  if (cmbLasso_) connect(cmbLasso_, &QComboBox::currentIndexChanged, this, [this] { changeLassoType(); });
  if (cmbMagnetRadius_) connect(cmbMagnetRadius_, &QComboBox::currentIndexChanged, this, [this] { changeMagnetRadius(); });
  if (cmbMagnetContrast_)
    connect(cmbMagnetContrast_, &QComboBox::currentIndexChanged, this, [this] { changeMagnetContrast(); });
  if (chkAutoMagnet_) connect(chkAutoMagnet_, &QAbstractButton::toggled, this, &RegionControls::checkAutoMagnet);

  sel_.setOrderedExposures(pane.orderedExposureList());
  if (view_) {
    overlay_ = new RegionOverlay(view_, sel_);
    overlay_->show();
    view_->installEventFilter(this);
  }
  // The hook captures this object, which is why the destructor clears it. With no region the
  // picture is left as it came.
  pane_.renderer().replaceSelectedRegions = [this](PreviewImage& img) {
    syncGeometry();
    if (!sel_.selectedRegions().empty()) blendInto(img.pixels.bytes());
  };
  // The toggled signal reports changes only, so the state the box starts with is applied by hand.
  changeSelectionMode(chkSelective_ && chkSelective_->isChecked());

  auto& center = NotificationCenter::defaultCenter();
  center.addObserver(this, QStringLiteral("RegionSelected"), view_.data(),
                     [this](const Notification& n) { regionSelectedNotif(n); });
  center.addObserver(this, QStringLiteral("ReplaceRegion"), view_.data(),
                     [this](const Notification& n) { replaceRegionNotif(n); });

  // Newer controls for the same document take over the entry.
  registry()[document_] = this;
  // Installed once for the whole program. The function captures no controls but looks them up at
  // each call, so it stays valid when they come and go; for a document without controls it returns
  // false and leaves both results untouched.
  static const bool providerInstalled = [] {
    setSelectedRegionsProvider([](const void* doc, std::vector<SelectedRegion>* regions, QSizeF* base) {
      const auto it = registry().find(doc);
      if (it == registry().end()) return false;
      RegionControls& c = *it->second;
      // Brings the base size up to date first, so that the regions and the size handed out belong
      // together.
      c.syncGeometry();
      *regions = c.sel_.selectedRegions();
      *base = c.sel_.basePreviewSize();
      return true;
    });
    return true;
  }();
  (void)providerInstalled;
}

RegionControls::~RegionControls() {
  NotificationCenter::defaultCenter().removeObserver(this);
  const auto it = registry().find(document_);
  // The entry is erased only if it is still this object's: controls made later for the same
  // document may have replaced it.
  if (it != registry().end() && it->second == this) registry().erase(it);
  pane_.renderer().replaceSelectedRegions = nullptr;
  if (view_) view_->removeEventFilter(this);
}

// Copies the renderer's base size, the pane's zoom and the view's height into the selection. It
// runs on every pointer move, so the costly magnet map is made again only when the base size has
// changed. With selection mode off the map is skipped, as checkSelectionMode makes it when the
// mode is switched on.
void RegionControls::syncGeometry() {
  const IntSize base = pane_.renderer().baseSize();
  const QSizeF size(base.w, base.h);
  if (size != sel_.basePreviewSize()) {
    sel_.setBasePreviewSize(size);
    // The magnet map belongs to one base size: it is made again for the new one.
    if (sel_.selectionMode()) calculateMagnetMask();
  }
  sel_.setPreviewZoom(static_cast<float>(pane_.previewZoom()));
  if (view_) sel_.setViewHeight(view_->height());
}

void RegionControls::checkSelectionMode(bool on) {
  changeSelectionMode(on);
  if (view_) {
    view_->setSelectionMode(on);
    view_->setShowMagnifCursor(false);
    // Tracking is switched on here but never off, because moves without a button are needed for
    // drawing and may already have been wanted before.
    view_->setMouseTracking(view_->hasMouseTracking() || on);
    view_->update();
  }
  if (overlay_) overlay_->update();
  // Has to follow changeSelectionMode: it sets the magnet controls again, this time according to
  // the chosen lasso.
  changeLassoType();
  calculateMagnetMask();
}

void RegionControls::changeSelectionMode(bool on) {
  sel_.setSelectionMode(on);
  if (cmbLasso_) {
    cmbLasso_->setVisible(on);
    cmbLasso_->setEnabled(on);
  }
  // The loupe-only box is taken out of the separate window while regions are drawn.
  if (chkRefresh_) chkRefresh_->setVisible(!on);
  for (QWidget* w : std::initializer_list<QWidget*>{chkAutoMagnet_, cmbMagnetRadius_, cmbMagnetContrast_}) {
    if (!w) continue;
    w->setVisible(on);
    w->setEnabled(false);
  }
  if (lblMagnusContrast_) lblMagnusContrast_->setVisible(on);
  if (btnHelpSelective_ && cmbLasso_) {
    // QRect::right() is x + width − 1, so the 1 reaches the true edge and the 2 is the gap. A
    // pop-up at x = 100 and 120 wide has right() = 219 and puts the button at 222; with the mode
    // off the button moves to 100, the place of the hidden pop-up.
    const int x = on ? cmbLasso_->geometry().right() + 1 + 2 : cmbLasso_->geometry().left();
    btnHelpSelective_->move(x, btnHelpSelective_->y());
  }
  const bool hasRegion = !sel_.selectedRegions().empty();
  for (QWidget* w : std::initializer_list<QWidget*>{chkAutoMagnet_, cmbMagnetRadius_, cmbMagnetContrast_})
    if (w) w->setEnabled(hasRegion);
  showContrastLabelAs(hasRegion);
}

void RegionControls::showContrastLabelAs(bool on) {
  // The label is drawn as its pop-up is: light while the pop-up can be used, grey otherwise.
  setLabelColour(lblMagnusContrast_, on ? vt::app::MiscUtils().frontLightColor() : kGrey);
}

void RegionControls::changeLassoType() {
  const int index = cmbLasso_ ? cmbLasso_->currentIndex() : 0;
  // Without a pop-up the index is 0, the freehand lasso. An index of −1, when nothing is chosen,
  // counts as 2 like anything above 1.
  sel_.setLassoType(index == 0 || index == 1 ? index : 2);
  if (overlay_) overlay_->update();
  handleMagneticControls(false);
}

// The magnetic lasso uses radius and contrast while drawing, so they stay enabled without a region
// and the automatic box is disabled. For the other lassos all three depend on whether a region is
// selected.
void RegionControls::handleMagneticControls(bool hasRegion) {
  if (cmbLasso_ && cmbLasso_->currentIndex() == 2) {
    if (chkAutoMagnet_) chkAutoMagnet_->setEnabled(false);
    if (cmbMagnetRadius_) cmbMagnetRadius_->setEnabled(true);
    if (cmbMagnetContrast_) cmbMagnetContrast_->setEnabled(true);
    showContrastLabelAs(true);
  } else {
    for (QWidget* w : std::initializer_list<QWidget*>{chkAutoMagnet_, cmbMagnetRadius_, cmbMagnetContrast_})
      if (w) w->setEnabled(hasRegion);
    showContrastLabelAs(hasRegion);
  }
  if (!hasRegion && chkAutoMagnet_) {
    // Unchecking the box would otherwise run checkAutoMagnet, which detaches the last region from
    // the edges; here only the box is to be reset.
    const QSignalBlocker block(chkAutoMagnet_);
    chkAutoMagnet_->setChecked(false);
  }
}

void RegionControls::calculateMagnetMask() {
  const PreviewRenderer& r = pane_.renderer();
  const IntSize base = r.baseSize();
  const std::span<const std::uint8_t> photos = regionPhotosOf(r);
  if (photos.empty() || base.w < 1 || base.h < 1) return;
  const PreviewDocument& d = r.document();
  const int index = cmbMagnetContrast_ ? cmbMagnetContrast_->currentIndex() : 1;
  // The calculation works on a copy, so a failed one changes neither the stored contrast nor the
  // map.
  int contrast = magnetContrast_;
  // A single image's photo is its unprocessed view: one photo.
  const int kMax = photos.size() >= static_cast<std::uint64_t>(base.w) * base.h * d.spp * std::max(d.kMax, 1) ? d.kMax : 1;
  auto mask = vt::app::tonemap::calculateMagnetMask(photos, base.w, base.h, d.spp, kMax, d.orderedPhotos, index, &contrast);
  if (!mask) return;  // the previous map stays
  magnetContrast_ = contrast;
  sel_.setMagnetMask(std::move(mask), base.w, base.h);
}

void RegionControls::changeMagnetRadius() {
  if (!cmbMagnetRadius_) return;
  // An index without a radius keeps the previous one; the last region is attached again either
  // way.
  if (const auto r = magnetRadiusForIndex(cmbMagnetRadius_->currentIndex())) sel_.setMagnetRadius(*r);
  changeAutoMagnet();
}

void RegionControls::changeMagnetContrast() {
  // The map comes first, because attaching to the edges uses it.
  calculateMagnetMask();
  changeAutoMagnet();
}

void RegionControls::checkAutoMagnet(bool on) {
  if (on) changeAutoMagnet();
  else sel_.attachToEdges(false);
  if (overlay_) overlay_->update();
}

void RegionControls::changeAutoMagnet() {
  // With the box off the last region returns to its outline as drawn (one behaviour for both
  // previews).
  sel_.attachToEdges(chkAutoMagnet_ && chkAutoMagnet_->isChecked());
  if (overlay_) overlay_->update();
}

void RegionControls::regionSelectedNotif(const Notification& n) {
  if (n.userInfo.isEmpty()) return;
  // Any value other than exactly "Yes" counts as no selected region.
  handleMagneticControls(n.userInfo.value(QStringLiteral("isSelected")).toString() == QLatin1String("Yes"));
}

void RegionControls::replaceRegionNotif(const Notification& n) {
  // Only the presence of the action is checked; what to do follows from the regions themselves,
  // where an indexPhoto of 0 or more means a photo is shown.
  if (!n.userInfo.contains(QStringLiteral("requestedAction"))) return;
  // Whenever no region shows a photo the clean render comes back, whatever the action: a
  // blend without photos would leave the last replacement on screen.
  const auto& regions = sel_.selectedRegions();
  const bool anyPhoto = std::any_of(regions.begin(), regions.end(), [](const SelectedRegion& r) { return r.indexPhoto >= 0; });
  if (!anyPhoto) restoreSavedPreview();
  else replaceSelectedRegions();
  showPreview();
  handleMagneticControls(false);
  if (overlay_) overlay_->update();
}

void RegionControls::restoreSavedPreview() {
  PreviewImage& shown = pane_.renderer().calculatedBasePreviewRepForRegions();
  const std::span<const std::uint8_t> saved = pane_.renderer().savedTonemappedPreviewData();
  std::span<std::uint8_t> target = shown.pixels.bytes();
  // Both buffers must have the same size, as the copy overwrites the whole picture in place;
  // otherwise the picture stays as it is.
  if (!shown || saved.size() != target.size()) return;
  std::memcpy(target.data(), saved.data(), saved.size());
}

// Returns 0 without regions and 1 otherwise; the 1 does not tell whether a blend took place.
int RegionControls::replaceSelectedRegions() {
  syncGeometry();
  if (sel_.selectedRegions().empty()) return 0;
  PreviewImage& shown = pane_.renderer().calculatedBasePreviewRepForRegions();
  if (shown) blendInto(shown.pixels.bytes());
  return 1;
}

// Blends from the saved clean render, not from what target holds, so a region that no longer shows
// a photo gets its rendered pixels back and repeated blends do not pile up. On a failure code
// target is left unchanged.
void RegionControls::blendInto(std::span<std::uint8_t> target) {
  const PreviewRenderer& r = pane_.renderer();
  const IntSize base = r.baseSize();
  const std::span<const std::uint8_t> saved = r.savedTonemappedPreviewData();
  const int spp = r.document().spp;
  const std::uint64_t bytes = static_cast<std::uint64_t>(base.w) * static_cast<std::uint64_t>(base.h) * spp;
  // Both copies below move exactly this many bytes, so the source and the target must each hold
  // them: 2,880,000 for 1200 × 800 with 3 samples.
  if (base.w < 1 || base.h < 1 || saved.size() < bytes || target.size() < bytes) return;
  RegionReplaceInfo info{base.w, base.h, spp, 8, 8, 1};
  const std::span<const std::uint8_t> photos = blendPhotos(&info.imagesCount);
  if (txtRefresh_) {
    txtRefresh_->show();
    // The blend keeps the main thread busy, so the label is painted at once instead of waiting for
    // the event loop.
    txtRefresh_->repaint();
  }
  const RegionBlend blend = vt::app::tonemap::replaceSelectedRegions(sel_.selectedRegions(), saved.first(bytes), photos, info);
  if (blend.data) {
    std::memcpy(target.data(), blend.data->data(), static_cast<std::size_t>(bytes));
  } else if (blend.code == kBlendNothing) {
    std::memcpy(target.data(), saved.data(), static_cast<std::size_t>(bytes));
  } else if (const QString text = regionBlendFailureText(blend.code); !text.isEmpty()) {
    alertPreviewError(text);
  }
  if (txtRefresh_) {
    txtRefresh_->hide();
    txtRefresh_->repaint();
  }
}

std::span<const std::uint8_t> RegionControls::blendPhotos(int* count) {
  const PreviewRenderer& r = pane_.renderer();
  *count = 1;
  if (derivedFromSingleRaw_) {
    // The pixels are kept in a member because the returned span only borrows them; the next call
    // replaces them.
    ownPhoto_ = r.originalFromSingleImageInput(r.inputs().hdrInput.bytes());
    return ownPhoto_.bytes();
  }
  if (r.document().kMax >= 2) *count = r.document().kMax;
  return regionPhotosOf(r);
}

void RegionControls::showPreview() {
  const PreviewImage& rep = pane_.renderer().calculatedBasePreviewRep();
  // The view gets a converted copy, and the base picture keeps the document's colours for later
  // blends.
  if (rep && view_) view_->setImage(previewQImage(rep, pane_.colorSyncProfileData()));
}

void RegionControls::showMenu(QPointF p, QPoint globalPos) {
  const auto entries = sel_.menuForPoint(p);
  if (!entries) return;
  if (menu_) menu_->close();
  auto* menu = new QMenu(QStringLiteral("Contextual Menu"), view_);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const RegionMenuEntry& e : *entries) {
    if (e.separator) {
      menu->addSeparator();
      continue;
    }
    QAction* a = menu->addAction(e.title);
    if (e.remove) {
      connect(a, &QAction::triggered, this, [this] { sel_.removeSelection(); });
    } else {
      a->setCheckable(true);
      a->setChecked(e.checked);
      // The tag and the check mark are copied for the lambda, since the entries are gone when the
      // item is chosen. Qt flips a checkable action before triggered is sent, so the copy tells
      // the state before the click.
      const int tag = e.tag;
      const bool checked = e.checked;
      connect(a, &QAction::triggered, this, [this, tag, checked] { sel_.replaceSelectionWithSourcePhoto(tag, checked); });
    }
  }
  menu_ = menu;
  // Returns at once, so the menu lives on the heap and deletes itself on closing.
  menu->popup(globalPos);
}

// True keeps an event from the view, false lets it through. Outside selection mode only the resize
// is acted on, which keeps the outline widget the right size for when the mode is switched on.
bool RegionControls::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view_ || !view_) return QObject::eventFilter(watched, event);
  if (event->type() == QEvent::Resize && overlay_) {
    overlay_->setGeometry(view_->rect());
    return false;
  }
  if (!sel_.selectionMode()) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) return false;
      syncGeometry();
      const QPointF p = view_->toPreviewPoint(e->position());
      const bool own = sel_.mouseDown(p, event->type() == QEvent::MouseButtonDblClick ? 2 : 1);
      // A drag starts only if mouseDown returned false and the lasso is not the polygon one, whose
      // corners are set by single clicks.
      tracking_ = !own && sel_.lassoType() != RegionSelection::kPolygon;
      overlay_->update();
      return true;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      syncGeometry();
      const QPointF p = view_->toPreviewPoint(e->position());
      // The button is checked as well, so that a move after a release that never arrived here does
      // not go on drawing.
      if (tracking_ && (e->buttons() & Qt::LeftButton)) sel_.drag(p);
      else sel_.mouseMoved(p);
      overlay_->update();
      return false;  // the preview still follows the pointer for the outline grey
    }
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      // A release without a drag begun here goes on to the view.
      if (e->button() != Qt::LeftButton || !tracking_) return false;
      tracking_ = false;
      sel_.mouseUp(view_->toPreviewPoint(e->position()));
      overlay_->update();
      return true;
    }
    case QEvent::ContextMenu: {
      auto* e = static_cast<QContextMenuEvent*>(event);
      syncGeometry();
      // The entries are looked up at the point in preview coordinates, while the menu opens at the
      // screen position.
      showMenu(view_->toPreviewPoint(e->pos()), e->globalPos());
      return true;
    }
    default:
      return false;
  }
}

// The returned object belongs to root through Qt's parent and child rule, so the caller does not
// delete it.
RegionControls* attachRegionControls(PreviewPane& pane, QWidget* root, const vt::app::MyDocument& document,
                                     bool separateWindow) {
  return new RegionControls(pane, root, document, separateWindow);
}

}  // namespace vt::app::tonemap
