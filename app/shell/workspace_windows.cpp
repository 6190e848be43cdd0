#include "app/shell/workspace_windows.h"

#include "app/presets/qt/EmbeddedSettings.h"
#include "app/presets/qt/PresetThumbnails.h"
#include "app/presets/qt/SourceVignettes.h"
#include "app/presets/qt/VTPresetsController.h"
#include "app/shell/tone_mapping_windows.h"
#include "app/shell/window_cascade.h"
#include "app/tonemap/qt/FinalTouchWindowController.h"
#include "app/tonemap/qt/ProcessRun.h"
#include "app/tonemap/qt/SettingsPanelController.h"
#include "app/tonemap/qt/TMSettingsWindow.h"
#include "app/tonemap/qt/TMPreviewLoupe.h"
#include "app/tonemap/qt/ToneMappingPreview.h"
#include "app/tonemap/qt/VTPreviewController.h"
#include "platform/screen.h"

#include <QEvent>
#include <QMetaObject>
#include <QPointer>

#include <memory>

namespace vt::app {
namespace {

using tonemap::ClientWaitState;
using tonemap::PanelDocument;
using tonemap::SettingsPanelController;

PanelDocument panelDocumentOf(const MyDocument& doc) {
  PanelDocument d;
  d.displayName = doc.displayName();
  d.fileName = doc.fileName();
  d.fileType = doc.docType();
  d.bps = doc.bps();
  d.spp = doc.spp();
  d.width = doc.wImage();
  d.height = doc.hImage();
  d.imagesCount = doc.imagesCount();
  d.bpsSourcePhotos = doc.bpsSourcePhotos();
  d.hasLowResSourceImages = doc.lowResSourceImages() != nullptr;
  d.sourceImagesDumpPath = doc.sourceImagesDumpPath();
  d.estimatedDynamicRange = doc.estimatedDynamicRange();
  d.hdrImageAverage = doc.pixMoy();
  d.flipOrig = doc.flipOrig();
  return d;
}

// The settings panel of one document: the document's operations reach the panel, the
// panel's close reaches the document, and its Process button runs the full-size processing
// of this document.
class DocumentSettingsPanel : public SettingsPanelController,
                              public ToneMappingWindowOps,
                              public tonemap::PanelNeighbours {
 public:
  DocumentSettingsPanel(int flavour, AutomationContextRef request, MyDocument& doc)
      : SettingsPanelController(flavour, clientWaitOf(request)), panel_(&panel()), doc_(panelDocumentOf(doc)) {
    // The panel that took the request answers its client: its posts and its run's.
    if (request && panel_->clientWaitsForAction() != 0) {
      request_ = request;
      request_->panel = panel_;
    }
    panel_->setDocument(doc_);
    panel_->setNeighbours(this);
    // The single window's preset list; only this document's preset thumbnails choose its presets.
    if (flavour == 1) {
      presets_ = std::make_unique<presets::VTPresetsController>(doc);
      presets_->setSettingsPanelFilter([p = panel_](const void* s) { return s == p; });
      panel_->setPresetsController(presets_.get());
    }
    panel_->setPresetSenderFilter([&doc, this](const void* s) {
      return presets::PresetThumbnails::senderBelongsTo(s, doc) || (presets_ && presets_->isOwnSender(s));
    });
    // The run saves where this panel's own client asked, while that client waits.
    std::weak_ptr<AutomationContext> served = request_;
    process_ = std::make_unique<tonemap::ProcessRun>(*panel_, this, doc, [served]() -> QVariantMap {
      const AutomationContextRef r = served.lock();
      return r && r->waiting() ? r->dico() : QVariantMap();
    });
    process_->attach();
    // The single window shows the preview itself.
    if (flavour == 1) {
      preview_ = std::make_unique<tonemap::VTPreviewController>(doc, notificationSender());
      preview_->setLoupeClosedHandler([this](bool closed) { panel_->loupeClosed(closed); });
      panel_->setPreviewController(preview_.get());
    }
  }
  ~DocumentSettingsPanel() override {
    if (request_ && request_->panel == panel_) request_->panel = nullptr;
    panel_->setNeighbours(nullptr);
    panel_->setPreviewController(nullptr);
    panel_->setPresetsController(nullptr);
  }
  void displayHisto() override {
    if (preview_) preview_->renderer().displayHisto();
  }
  // A client's workspace opens at the next place of the cascade: clients arriving together
  // get workspaces of their own places rather than one stored frame.
  void windowDidLoad() override {
    SettingsPanelController::windowDidLoad();
    if (request_) placeInCascade(window());
  }
  // The vignettes of the two-images fusion method, when the panel's window loads.
  void createThumbnailsSourceImages() override {
    if (auto* doc = qobject_cast<MyDocument*>(document())) {
      // The photo lists show the vignette of the photo each chooses.
      const std::vector<QImage> vignettes = presets::showSourceVignettes(window(), *doc);
      panel_->model().setVignettes(QList<QImage>(vignettes.begin(), vignettes.end()));
    }
  }

  void setBpr(int bpr) override {
    doc_.bpr = bpr;
    panel_->setDocument(doc_);
  }
  // The single window hands both to its embedded preview, loupe and preset list.
  void setIsLargeFileProc(int on) override {
    doc_.isLargeFileProc = on;
    panel_->setDocument(doc_);
  }
  void setColorSyncProfileData(const QByteArray& profile) override {
    doc_.colorSyncProfileData = profile;
    panel_->setDocument(doc_);
  }
  int nibType() const override { return panel_->nibType(); }
  // Whether the panel serves a client: while it waits, while the panel closes for it, and
  // once its result has been saved. A client told "Cancel" by a failed save of its file has
  // let the workspace go: it closes as any other.
  int clientWaitsForAction() const override {
    return servesWaitingClient() || closingForClient_ || (request_ && request_->result == 0) ? 1 : 0;
  }
  bool servesWaitingClient() const { return request_ && request_->waiting() && panel_->clientWaitsForAction() != 0; }
  bool saveForWaitingClient() override {
    if (!servesWaitingClient()) return false;
    // Once the close that asked has been called off.
    QMetaObject::invokeMethod(static_cast<QObject*>(this), [this] { panel_->clickProcess(); }, Qt::QueuedConnection);
    return true;
  }
  // Whether closing the workspace is the client's affair: the document goes with it, after
  // the question about unsaved changes.
  bool keepsClientWorkspace() const { return servesWaitingClient() || (request_ && request_->result == 0); }
  // While the panel closes for its client (the question answered, the client told).
  bool closingForClient() const { return closingForClient_; }
  // "tmSettingsUpdated" comes from the settings model.
  const void* notificationSender() const override { return &panel_->model(); }

  void gereClosePourFenetre() override {
    if (auto* doc = qobject_cast<MyDocument*>(document())) doc->gereClosePourFenetre(this);
  }

  // The workspace of a client is its document: closing the panel (its close button, File >
  // Close, the end of the hand-off) closes the document, after the question about unsaved
  // changes; the panel's own close tells a client that still waits "Cancel". A refusal
  // keeps everything open and the client waiting.
  QWidget* makeWindow() override {
    QWidget* w = SettingsPanelController::makeWindow();
    if (auto* tm = dynamic_cast<tonemap::TMSettingsWindow*>(w)) tm->setShouldClose([this] { return shouldClose(); });
    return w;
  }

 private:
  bool shouldClose() {
    auto* doc = qobject_cast<MyDocument*>(document());
    if (!doc || !keepsClientWorkspace()) return panel_->windowShouldClose();
    bool agreed = false;
    doc->canCloseDocument([&agreed](bool shouldClose) { agreed = shouldClose; });
    if (!agreed) return false;
    closingForClient_ = true;
    const bool closes = panel_->windowShouldClose();
    closingForClient_ = false;
    if (!closes) return false;
    QPointer<MyDocument> closing(doc);
    QMetaObject::invokeMethod(
        doc, [closing] { if (closing) closing->close(); }, Qt::QueuedConnection);
    return true;
  }

  static ClientWaitState clientWaitOf(const AutomationContextRef& request) {
    if (!request) return {};
    std::weak_ptr<AutomationContext> weak = request;
    return {[weak] {
              const AutomationContextRef r = weak.lock();
              return r ? r->waitAction : 0;
            },
            [weak](int v) {
              if (const AutomationContextRef r = weak.lock()) r->waitAction = v;
            }};
  }

  tonemap::SettingsPanel* panel_;
  AutomationContextRef request_;
  bool closingForClient_ = false;
  PanelDocument doc_;
  std::unique_ptr<tonemap::VTPreviewController> preview_;
  std::unique_ptr<presets::VTPresetsController> presets_;
  // Declared last: destroyed first, waiting for a run still working before the panel goes.
  std::unique_ptr<tonemap::ProcessRun> process_;
};

// The separate preview of one document. It follows its own document's settings panel by
// itself, so only the large-file flag and the profile come through the document's operations.
class DocumentPreview : public tonemap::ToneMappingPreview, public ToneMappingWindowOps {
 public:
  explicit DocumentPreview(MyDocument& doc) : ToneMappingPreview(doc), doc_(doc) {}
  // A client's workspace closes as one: closing the preview (its close button, File > Close)
  // is a close of the settings panel, which asks about the unsaved image and answers the
  // client; the panel then closes this window. A refusal keeps both open.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close && isWindowLoaded() && watched == window()) {
      auto* settings =
          dynamic_cast<DocumentSettingsPanel*>(doc_.windowControllerNamed(QStringLiteral("SettingsAdjustments")));
      if (settings && settings->keepsClientWorkspace() && !settings->closingForClient() && settings->isWindowLoaded()) {
        event->ignore();
        settings->performClose();
        return true;
      }
    }
    return ToneMappingPreview::eventFilter(watched, event);
  }
  // The histogram panel shows the preview's histograms as soon as it opens.
  void displayHisto() override { renderer().displayHisto(); }
  void setIsLargeFileProc(int on) override { ToneMappingPreview::setIsLargeFileProc(on); }
  void setColorSyncProfileData(const QByteArray& profile) override {
    ToneMappingPreview::setColorSyncProfileData(profile);
  }

 private:
  MyDocument& doc_;
};

// The preset thumbnails of one document: they frame a preset chosen in this document's
// settings panel only, and follow the document's orientation command.
class DocumentPresetThumbnails : public presets::PresetThumbnails, public ToneMappingWindowOps {
 public:
  explicit DocumentPresetThumbnails(MyDocument& doc) : PresetThumbnails(doc) {
    setSettingsPanelFilter([&doc](const void* sender) {
      for (vt::platform::WindowController* wc : doc.windowControllers())
        if (auto* p = dynamic_cast<SettingsPanelController*>(wc); p && sender == &p->panel()) return true;
      return false;
    });
  }
  void setBpr(int bpr) override { PresetThumbnails::setBpr(bpr); }
  void setColorSyncProfileData(const QByteArray& profile) override {
    PresetThumbnails::setColorSyncProfileData(profile);
  }
  int isVerticalMode() const override { return PresetThumbnails::isVerticalMode(); }
  void setIsVerticalMode(int vertical) override { PresetThumbnails::setIsVerticalMode(vertical); }
};

std::optional<QByteArray> packet(const MyDocument::DataBlockRef& block) {
  if (!block) return std::nullopt;
  QByteArray bytes(reinterpret_cast<const char*>(block->data()), static_cast<qsizetype>(block->size()));
  if (bytes.isEmpty() || bytes.back() != '\0') bytes.append('\0');  // the reader wants it nul-ended
  return bytes;
}

}  // namespace

MyDocument::WindowControllerFactory workspaceWindowFactory(WorkspaceWindowServices services) {
  tonemap::installLoupeWindow();
  // The live preview lays itself out around the document's open preset thumbnails panel.
  tonemap::ToneMappingPreview::setThumbnailsPanelFinder(
      [](MyDocument& doc) -> std::optional<tonemap::ToneMappingPreview::ThumbnailsPanelPlace> {
        const int i = doc.hasWinCtrl(QStringLiteral("PresetThumbnails"));
        if (i < 0) return std::nullopt;
        auto* panel = dynamic_cast<DocumentPresetThumbnails*>(doc.windowControllers()[static_cast<std::size_t>(i)]);
        if (!panel || !panel->isWindowLoaded() || !panel->window()->isVisible()) return std::nullopt;
        const QRectF screen = vt::platform::mainScreenFrame();
        const QRectF f = vt::platform::toBottomLeft(QRectF(panel->window()->frameGeometry()),
                                                    QRectF(0, 0, screen.width(), screen.height()));
        return tonemap::ToneMappingPreview::ThumbnailsPanelPlace{{f.x(), f.y(), f.width(), f.height()},
                                                                 panel->isVerticalMode() == 1};
      });
  return [services = std::move(services)](const QString& name, MyDocument& doc) -> vt::platform::WindowController* {
    if (name == QStringLiteral("SettingsAdjustments") || name == QStringLiteral("PreviewAndAdjust")) {
      AutomationContextRef request = services.automationRequestOf ? services.automationRequestOf(doc) : nullptr;
      return new DocumentSettingsPanel(name == QStringLiteral("PreviewAndAdjust") ? 1 : 0, std::move(request), doc);
    }
    if (name == QStringLiteral("ToneMappingPreview")) return new DocumentPreview(doc);
    if (name == QStringLiteral("PresetThumbnails")) return new DocumentPresetThumbnails(doc);
    if (name == QStringLiteral("EmbeddedSettings")) {
      presets::EmbeddedSettingsSource source;
      source.processingMethod = doc.processingMethod();
      source.xmpFinalData = packet(doc.xmpFinalData());
      source.xmpOrigData = packet(doc.xmpOrigData());
      source.displayName = doc.displayName();
      return new presets::EmbeddedSettings(std::move(source));
    }
    if (name == QStringLiteral("FinalTouch")) return new tonemap::FinalTouchWindowController(doc);
    return services.more ? services.more(name, doc) : nullptr;
  };
}

}  // namespace vt::app
