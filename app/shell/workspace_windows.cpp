#include "app/shell/workspace_windows.h"

#include "app/presets/qt/EmbeddedSettings.h"
#include "app/shell/tone_mapping_windows.h"
#include "app/tonemap/qt/ProcessRun.h"
#include "app/tonemap/qt/SettingsPanelController.h"
#include "app/tonemap/qt/ToneMappingPreview.h"

#include <memory>

namespace vt::app {
namespace {

using tonemap::ClientWaitState;
using tonemap::PanelDocument;
using tonemap::SettingsPanelController;

PanelDocument panelDocumentOf(const MyDocument& doc) {
  PanelDocument d;
  d.displayName = doc.displayName();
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
  DocumentSettingsPanel(int flavour, ClientWaitState wait, MyDocument& doc,
                        std::function<QVariantMap()> automationDico)
      : SettingsPanelController(flavour, std::move(wait)), panel_(&panel()), doc_(panelDocumentOf(doc)) {
    panel_->setDocument(doc_);
    panel_->setNeighbours(this);
    process_ = std::make_unique<tonemap::ProcessRun>(*panel_, this, doc, std::move(automationDico));
    process_->attach();
  }
  ~DocumentSettingsPanel() override { panel_->setNeighbours(nullptr); }

  void setBpr(int bpr) override {
    doc_.bpr = bpr;
    panel_->setDocument(doc_);
  }
  int nibType() const override { return panel_->nibType(); }
  int clientWaitsForAction() const override { return panel_->clientWaitsForAction(); }
  // "tmSettingsUpdated" comes from the settings model.
  const void* notificationSender() const override { return &panel_->model(); }

  void gereClosePourFenetre() override {
    if (auto* doc = qobject_cast<MyDocument*>(document())) doc->gereClosePourFenetre(this);
  }

 private:
  tonemap::SettingsPanel* panel_;
  PanelDocument doc_;
  // Declared last: destroyed first, waiting for a run still working before the panel goes.
  std::unique_ptr<tonemap::ProcessRun> process_;
};

// The separate preview of one document. It follows its own document's settings panel by
// itself, so only the large-file flag and the profile come through the document's operations.
class DocumentPreview : public tonemap::ToneMappingPreview, public ToneMappingWindowOps {
 public:
  explicit DocumentPreview(MyDocument& doc) : ToneMappingPreview(doc) {}
  void setIsLargeFileProc(int on) override { ToneMappingPreview::setIsLargeFileProc(on); }
  void setColorSyncProfileData(const QByteArray& profile) override {
    ToneMappingPreview::setColorSyncProfileData(profile);
  }
};

std::optional<QByteArray> packet(const MyDocument::DataBlockRef& block) {
  if (!block) return std::nullopt;
  QByteArray bytes(reinterpret_cast<const char*>(block->data()), static_cast<qsizetype>(block->size()));
  if (bytes.isEmpty() || bytes.back() != '\0') bytes.append('\0');  // the reader wants it nul-ended
  return bytes;
}

}  // namespace

MyDocument::WindowControllerFactory workspaceWindowFactory(WorkspaceWindowServices services) {
  return [services = std::move(services)](const QString& name, MyDocument& doc) -> vt::platform::WindowController* {
    if (name == QStringLiteral("SettingsAdjustments") || name == QStringLiteral("PreviewAndAdjust")) {
      ClientWaitState wait{services.automationWaitAction, services.setAutomationWaitAction};
      return new DocumentSettingsPanel(name == QStringLiteral("PreviewAndAdjust") ? 1 : 0, std::move(wait), doc,
                                       services.automationDico);
    }
    if (name == QStringLiteral("ToneMappingPreview")) return new DocumentPreview(doc);
    if (name == QStringLiteral("EmbeddedSettings")) {
      presets::EmbeddedSettingsSource source;
      source.processingMethod = doc.processingMethod();
      source.xmpFinalData = packet(doc.xmpFinalData());
      source.xmpOrigData = packet(doc.xmpOrigData());
      source.displayName = doc.displayName();
      return new presets::EmbeddedSettings(std::move(source));
    }
    return services.more ? services.more(name, doc) : nullptr;
  };
}

}  // namespace vt::app
