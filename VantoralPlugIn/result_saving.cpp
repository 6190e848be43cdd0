// Done: the full-size rendering on its thread, then the result written back, either as a new
// file the host imports or over the base version's editable file, and the host's import
// callbacks.
#include <QDir>
#include <QFileInfo>

#include <cstdio>

#include "VantoralPlugIn/VantoralEditPlugIn.h"
#include "foundation/orientation.h"
#include "platform/prompts.h"

namespace vt::plugin {

const std::pair<QString, QString>* VantoralEditPlugIn::baseRecord() const {
  if (indexPhotoMediane_ < 0 || static_cast<std::size_t>(indexPhotoMediane_) >= refEditableVersions_.size()) return nullptr;
  return &refEditableVersions_[static_cast<std::size_t>(indexPhotoMediane_)];
}

void VantoralEditPlugIn::getImageProps() {
  const auto* record = baseRecord();
  if (!record || record->first.isEmpty()) return;
  BaseImageProperties props;
  if (readBaseImageProperties(record->first.toStdString(), &props)) dicoImageProperties_ = std::move(props);
  const int o = dicoImageProperties_ ? dicoImageProperties_->orientation : 0;
  shownOrientation_ = orientation_moves_pixels(o) ? o : 0;
}

void VantoralEditPlugIn::continueDoneEditing() {
  if (!editManager_ || releasedMainObjects_ || preprocessingInProgress_.load() || hdrProcessingInProgress_.load() ||
      isProcessedForSaving_)
    return;
  // 1. The Smart-Album note.
  const QVariantMap prefs = userDefault("Preferences").toMap();
  if (reimportAsked(prefs) && !editManager_->canImport() && userDefault("ShowSmartAlbumPrompt").toString() != "No") {
    const QString message =
        "The image will be saved but can't be imported when the Plugin is used inside a Smart Album.\n\n"
        "To stop seeing this note when you invoke the Plugin from a Smart Album, click on the \"Don't show again\" button.\n";
    const int answer = vt::platform::Prompts::current().alert(
        {"Note: The saved image won't be imported", message, {}, {"OK", "Don't show again"}});
    if (answer == 1) setUserDefault("ShowSmartAlbumPrompt", "No");
  }
  saveFileFormat_ = prefs.value("SaveFileFormat", 0).toInt();
  // 2-4.
  enableSettings(false);
  savePresetAndWindowLayout();
  if (ui_) ui_->showProgress("Processing and saving");
  if (originalHdrData_) {
    previewSourceDuringDone_ = std::move(sourceImageData_);
    sourceImageData_ = std::move(originalHdrData_);
  }
  originalHdrData_.reset();
  // 5. The processing thread.
  if (worker_.joinable()) worker_.join();  // the preprocessing thread has handed over
  hdrProcessingInProgress_ = true;
  workerFinished_ = false;
  worker_ = std::thread([this] {
    if (beforeFullSize_) beforeFullSize_();
    hdrProcess(-1);
    hdrProcessingInProgress_ = false;
    if (beforeDoneHandOver_) beforeDoneHandOver_();
    handover_.runAndWait([this] { endProcess(); });
    workerFinished_ = true;
  });
}

void VantoralEditPlugIn::endProcess() {
  // Cancelled and released while the thread waited to hand over: the session is over.
  if (releasedMainObjects_) {
    if (ui_) ui_->hideProgress();
    return;
  }
  // 1. Cancelled meanwhile. The progress panel goes with the session: it refuses to close, so
  // left on the screen it would keep the host from closing its windows.
  if (needToClose_.load() && !hdrProcessingInProgress_.load()) {
    if (ui_) ui_->hideProgress();
    releaseMainObjects();
    endSession(false);
    return;
  }
  // The rendering gave no result: nothing to write; the user is told why and keeps the window.
  if (!isProcessedForSaving_) {
    fullSizeRenderFailed();
    return;
  }
  // From here the result is written and the session ends by Done's road: a Cancel pressed
  // now is refused (it could not give back a base file already replaced, nor take back a
  // file the host is importing).
  writingResult_ = true;
  if (ui_) {
    ui_->enableCancel(false);
    ui_->showWritingResult();
  }
  // 2-3.
  const QVariantMap prefs = userDefault("Preferences").toMap();
  const SaveRoad road = saveRoadFor(prefs, editManager_->canImport());
  const int w = dims_.iMax, h = dims_.jMax, spp = dims_.spp;
  const auto* record = baseRecord();
  if (!record || record->first.isEmpty()) {
    writeAbandoned();
    return;
  }
  const QString basePath = record->first;
  const QString baseId = record->second;
  // 4. The target.
  QString target = basePath;
  importFolderCreated_ = false;
  if (road.reimport) {
    const QFileInfo base(basePath);
    const QString folder = base.dir().filePath(reimportFolderName(reimportSeconds()));
    QString into = base.absolutePath();
    if (!QFileInfo::exists(folder) && QDir().mkpath(folder)) {
      into = folder;
      importFolderCreated_ = true;
    } else {
      std::printf("createDirectoryAtPath failed for %s\n", folder.toLocal8Bit().constData());
      std::fflush(stdout);
    }
    // Never over an existing file: the base file and the user's files stay as they are.
    target = reimportTargetPath(into, base.fileName(), fileSuffix_, road.jpeg);
  }
  // 6. The bitmap.
  const int bytesPerSample = road.depth / 8;
  const std::int64_t bytesPerRow =
      std::max<std::int64_t>(std::int64_t(bytesPerSample) * dims_.rowStride, std::int64_t(spp) * w * bytesPerSample);
  const std::int64_t expected = bytesPerRow * h;
  const std::int64_t got = tonemappedImageData_ ? tonemappedImageData_->size() : 0;
  if (got != expected) {
    std::printf("Length mismatch:  %d  vs  %d\n", static_cast<int>(got), static_cast<int>(expected));
    std::fflush(stdout);
    if (importFolderCreated_) QDir(QFileInfo(target).absolutePath()).removeRecursively();
    importFolderCreated_ = false;
    writeAbandoned();
    return;
  }
  ResultImage image;
  image.width = w;
  image.height = h;
  image.spp = spp;
  image.bits = road.depth;
  image.bytesPerRow = bytesPerRow;
  image.samples = reinterpret_cast<const std::uint8_t*>(tonemappedImageData_->constData());
  const std::vector<std::uint8_t> icc(colorSyncProfileData_.begin(), colorSyncProfileData_.end());
  const int quality = static_cast<int>(jpegQualityFraction(prefs.value("SaveJpegQuality")) * 100.0 + 0.5);
  // The result keeps the base photo's metadata as the batch's results do: written, then
  // completed by ExifTool from the base file (in place, before it replaces the base).
  const BaseImageProperties* props = dicoImageProperties_ ? &*dicoImageProperties_ : nullptr;
  const auto write = [&](const std::string& path) {
    const int r = writeResultImage(path, road.jpeg, quality, image, icc, props);
    if (duringWrite_) duringWrite_();
    return r;
  };
  int written;
  if (road.reimport) {
    written = write(target.toStdString());
    if (written >= 0) copyBaseMetadata(basePath, target);
  } else {
    written = replaceKeepingMetadata(basePath, write);
  }
  if (written < 0) {
    std::printf("ImageDestinationFinalize failed\n");
    std::fflush(stdout);
  }
  if (road.reimport) {
    // 7. The host imports the file, then calls back.
    importFilePath_ = target;
    const QStringList stack = prefs.value("StackWithSource").toInt() == 1 ? selectedVersionIds_ : QStringList();
    // The panel stays, saying the result is being written, until the host has imported it
    // (or not): a Cancel meanwhile could not take the import back.
    editManager_->importImageAtPath(target, false, stack);
    return;
  }
  // 8. In place.
  addKeyword(baseId);
  const QStringList editable = editManager_->editableVersionIds();
  if (editable.size() > 1) {
    QStringList others;
    for (const QString& id : editable)
      if (id != baseId) others << id;
    editManager_->deleteVersions(others);
  }
  releaseMainObjects();
  if (ui_) ui_->hideProgress();
  endSession(true);
}

void VantoralEditPlugIn::writeAbandoned() {
  writingResult_ = false;
  if (ui_) {
    ui_->hideProgress();
    ui_->enableCancel(true);
  }
}

void VantoralEditPlugIn::addKeyword(const QString& versionId) {
  if (!editManager_ || versionId.isEmpty() || keyword_.isNull()) return;
  editManager_->addHierarchicalKeywords(QVariantList{QVariant(QStringList{keyword_})}, QStringList{versionId});
}

void VantoralEditPlugIn::removeImportFilePath() {
  if (importFilePath_.isEmpty()) return;
  const QFileInfo file(importFilePath_);
  if (file.exists() && !QFile::remove(importFilePath_)) {
    std::printf("Could not remove imported file:  %s\n", importFilePath_.toLocal8Bit().constData());
    std::fflush(stdout);
  }
  // Only the folder this road made, and only one named like it.
  const QDir folder = file.absoluteDir();
  if (importFolderCreated_ && folder.exists() && isReimportFolderName(folder.dirName())) {
    if (!QDir(folder).removeRecursively()) {
      std::printf("Could not remove folder imported file:  %s\n", folder.absolutePath().toLocal8Bit().constData());
      std::fflush(stdout);
    }
  }
  importFilePath_.clear();
  importFolderCreated_ = false;
}

void VantoralEditPlugIn::editManagerDidImportImageAtPath(ApertureEditManager*, const QString&, const QString& versionUniqueID) {
  if (!editManager_ || sessionEnded_) return;
  addKeyword(versionUniqueID);
  editManager_->deleteVersions(editManager_->editableVersionIds());
  removeImportFilePath();
  releaseMainObjects();
  if (ui_) ui_->hideProgress();
  endSession(true);
}

void VantoralEditPlugIn::editManagerDidNotImportImageAtPath(ApertureEditManager*, const QString&, const QString&) {
  if (!editManager_ || sessionEnded_) return;
  removeImportFilePath();
  releaseMainObjects();
  if (ui_) ui_->hideProgress();
  endSession(false);
}

}  // namespace vt::plugin
