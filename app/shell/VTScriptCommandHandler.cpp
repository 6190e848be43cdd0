#include "app/shell/VTScriptCommandHandler.h"

#include <QFile>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "app/merge/export_folder.h"
#include "app/merge/folder_listing.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/MyDocument.h"
#include "app/shell/VTServerHandler.h"
#include "app/shell/refusal_answer.h"
#include "platform/document.h"
#include "platform/preferences.h"

namespace vt::app {
namespace ch = vt::platform::channel;
namespace {

// Characters of the path: every byte that does not continue a UTF-8 sequence (bytes that
// are no UTF-8 count one each).
int characterCount(const std::string& s) {
  return static_cast<int>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

QString pathOf(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }

int noiseWho(int code) { return code == 101 ? 1 : code == 102 ? 2 : 0; }

}  // namespace

AutomationRequest AutomationRequest::fromEvent(const ch::Event& e) {
  AutomationRequest r;
  r.folder = e.textParam(ch::kDirectObject).value_or(std::string());
  if (const auto proc = e.textParam("proc")) r.processType = QString::fromUtf8(proc->data(), static_cast<qsizetype>(proc->size()));
  r.needAlign = e.longParam("alig").value_or(0);
  r.alignType = e.longParam("alit").value_or(0);
  r.alignNoCrop = e.longParam("alic").value_or(0);
  r.alignPerspective = e.longParam("alip").value_or(0);
  r.reduceNoise = e.longParam("nois");
  r.reduceCA = e.longParam("chab").value_or(0);
  r.reduceGhost = e.longParam("ghos").value_or(0);
  r.ghostType = e.longParam("ghot");
  r.outputPath = e.textParam("opat");
  r.ldrBits = e.longParam("obit").value_or(8);
  r.viewHDR = e.longParam("vhdr").value_or(0);
  r.showFinishingTouch = e.longParam("fini");
  r.waitAction = e.longParam("wait").value_or(0);
  r.psnHi = e.longParam("psnh").value_or(0);
  r.psnLo = e.longParam("psnl").value_or(0);
  return r;
}

QVariantMap automationLoadSettings(const AutomationRequest& r) { return {{QStringLiteral("ShowHDR"), r.viewHDR}}; }

QVariantMap automationPreprocessingSettings(const AutomationRequest& r) {
  const int noise = r.reduceNoise.value_or(0);
  return {
      {QStringLiteral("AlignmentSettings"),
       QVariantMap{{QStringLiteral("NeedAlignment"), r.needAlign},
                   {QStringLiteral("AlignmentType"), r.alignType},
                   {QStringLiteral("Crop"), 1 - r.alignNoCrop},
                   {QStringLiteral("WithPerspectiveCorrection"), r.alignPerspective}}},
      {QStringLiteral("NeedCAReduction"), r.reduceCA},
      {QStringLiteral("NoiseSettings"),
       QVariantMap{{QStringLiteral("NeedNoiseReduction"), noise > 99 ? 1 : 0},
                   {QStringLiteral("NoiseReductionWho"), noiseWho(noise)},
                   {QStringLiteral("NoiseReductionStrength"), 0}}},
      {QStringLiteral("NeedGhostRemoval"), r.reduceGhost},
  };
}

VTScriptCommandHandler::VTScriptCommandHandler(AppDelegate& delegate, AutomationRequest request)
    : delegate_(delegate), request_(std::move(request)) {}

int VTScriptCommandHandler::performDefaultImplementation() {
  // 1, 2.
  if (characterCount(request_.folder) <= 3) return -1;
  struct stat st {};
  if (stat(request_.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -2;
  // 3. The photos in the order every front end uses (the first gives a merge its metadata).
  std::vector<std::string> listed;
  if (!vt::list_folder_files(request_.folder, &listed) || listed.empty()) {
    std::fprintf(stderr, "No input files received by VantoralClient - %d\n", 0);
    std::fflush(stderr);
    return -2;
  }
  for (const std::string& f : listed) files_ << pathOf(f);
  // 4, 5. A wait without a client to answer is no wait (nothing could be sent back), and
  // "CreateHDR" ends in the merge options window, never in a result.
  const bool createHDR = request_.processType == QLatin1String("CreateHDR");
  const int wait = request_.psnLo != 0 && !createHDR ? request_.waitAction : 0;
  // 6. The request's own record and reply handler: requests that overlap keep theirs.
  if (wait != 0) {
    context_ = std::make_shared<AutomationContext>();
    context_->outputPath = request_.outputPath ? pathOf(*request_.outputPath)
                                               : pathOf(vt::folder_of(listed.front()) + "/VantoralResult.tif");
    context_->outputDepth = request_.ldrBits;
    context_->psnHi = request_.psnHi;
    context_->psnLo = request_.psnLo;
    context_->processType = request_.processType;
    context_->waitAction = wait;
    delegate_.addAutomationRequest(context_);
    new VTServerHandler(delegate_, context_, &delegate_);
  }
  accepted_ = true;
  return 1;
}

void VTScriptCommandHandler::completeRequest() {
  if (!accepted_) return;
  accepted_ = false;
  // Documents made meanwhile belong to this request; its failures are told to its client.
  delegate_.setRequestBeingCarriedOut(context_);
  if (files_.size() == 1) openSinglePhoto();
  else mergePhotos();
  delegate_.setRequestBeingCarriedOut(nullptr);
  // A waiting request that has no document to serve it (the checks refused the photos, the
  // merge was abandoned at once) ends for its client now.
  if (context_ && context_->waiting() && !context_->document) cancelWaitingClient();
}

void VTScriptCommandHandler::cancelWaitingClient() {
  // Unless the answer has gone already, a request that cannot go on tells its own client here.
  answerClientNotSaved(context_);
}

void VTScriptCommandHandler::openSinglePhoto() {
  // 7. The opening reports its own errors; the client hears of a refused photo as its alert
  // opens.
  MyDocument* doc = nullptr;
  {
    RefusalAnswersClient refusals(context_);
    doc = qobject_cast<MyDocument*>(vt::platform::DocumentController::shared().openDocument(
        files_.front(), [] { return new MyDocument; }, true));
  }
  vt::platform::WindowController* main = doc ? doc->vtController() : nullptr;
  if (doc) {
    doc->setTemporaryExportFiles(files_);
    delegate_.tieAutomationRequest(context_, doc);
  }
  if (main && main->windowNibName() == QLatin1String("MyDocument")) {
    doc->procToneMapping();
    return;
  }
  const QByteArray name = main ? main->windowNibName().toUtf8() : QByteArray("(null)");
  std::fprintf(stderr, "mainWindow not MyDocument but %s\n", name.constData());
  std::fflush(stderr);
  cancelWaitingClient();
}

void VTScriptCommandHandler::mergePhotos() {
  // 8.
  vt::platform::Preferences& prefs = vt::platform::Preferences::standard();
  prefs.setDictionary(QStringLiteral("LoadSettings"), automationLoadSettings(request_));
  prefs.setDictionary(QStringLiteral("PreprocessingSettings"), automationPreprocessingSettings(request_));
  prefs.synchronize();
  const bool createHDR = request_.processType == QLatin1String("CreateHDR");
  // The document the merge launcher made for these photos (and no other: documents of the
  // requests carried out while this one's alert was up appear meanwhile) holds the exported
  // photos, and for "CreateHDR" shows its merge options so that the request ends in something
  // the photographer can merge or close.
  MyDocument* doc = delegate_.processLoadPhotos(files_, createHDR ? 2 : 1);
  if (!doc) return;
  doc->setTemporaryExportFiles(files_);
  delegate_.tieAutomationRequest(context_, doc);
  if (!createHDR) return;
  for (vt::platform::WindowController* wc : doc->windowControllers())
    if (wc->windowNibName() == QLatin1String("PreprocessingOptions")) wc->showWindow();
}

}  // namespace vt::app
