#include "VantoralPlugIn/VantoralEditPlugIn.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>

#include <cstdio>
#include <cstring>
#include <new>
#include <unistd.h>

#include "files/replacing_file.h"
#include "foundation/hdr_stats.h"
#include "foundation/records.h"
#include "foundation/refusals.h"
#include "foundation/rgbe.h"
#include "merge/exposure_estimation.h"
#include "noise/ca_correct.h"
#include "noise/denoise2.h"
#include "noise/nr_params.h"
#include "platform/bitmap_rep.h"
#include "platform/image_decoder.h"
#include "platform/prompts.h"
#include "platform/temp_files.h"
#include "reglib/feature_align.h"
#include "reglib/shift_align.h"

namespace vt::plugin {

// ---------------------------------------------------------------- hand-over

MainThreadHandover::MainThreadHandover(Poster poster)
    : state_(std::make_shared<State>()), poster_(std::move(poster)) {
  if (!poster_) {
    poster_ = [](std::function<void()> fn) {
      QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
    };
  }
}

bool MainThreadHandover::runAndWait(std::function<void()> fn) {
  struct Job {
    std::function<void()> fn;
    bool done = false;
  };
  auto job = std::make_shared<Job>();
  job->fn = std::move(fn);
  auto state = state_;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->cancelled) return false;
  }
  poster_([state, job] {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->cancelled || job->done) return;
    }
    // The main thread is the only one that runs jobs and cancels: no race with cancel().
    job->fn();
    std::lock_guard<std::mutex> lock(state->mutex);
    job->done = true;
    state->cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(state->mutex);
  state->cv.wait(lock, [&] { return job->done || state->cancelled; });
  return job->done;
}

void MainThreadHandover::cancel() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->cancelled = true;
  state_->cv.notify_all();
}

// ---------------------------------------------------------------- the session object

VantoralEditPlugIn::VantoralEditPlugIn(PlugInUi* ui, MainThreadHandover::Poster poster)
    : ui_(ui), handover_(std::move(poster)) {}

VantoralEditPlugIn::~VantoralEditPlugIn() {
  // A thread waiting to hand over is let go without its end handler, then joined.
  handover_.cancel();
  waitForPreprocessing();
  stopThumbnails();
  *alive_ = false;  // progress texts still queued find no window
  releaseMainObjects();
}

void VantoralEditPlugIn::waitForPreprocessing() {
  if (worker_.joinable()) worker_.join();
}

bool VantoralEditPlugIn::initWithAPIManager(ApertureApiManager* apiManager) {
  apiManager_ = apiManager;
  editManager_ = apiManager ? apiManager->apiForProtocol(kEditManagerProtocol) : nullptr;
  return editManager_ != nullptr;
}

QWidget* VantoralEditPlugIn::editWindow() {
  if (cntError_.load() > 0 || !ui_) return nullptr;
  if (!ui_->windowLoaded() && releasedMainObjects_) return nullptr;
  return ui_->loadWindow();
}

QVariant VantoralEditPlugIn::userDefault(const QString& key) const {
  return editManager_ ? editManager_->userDefaultsObjectForKey(key) : QVariant();
}

void VantoralEditPlugIn::setUserDefault(const QString& key, const QVariant& value) {
  if (editManager_) editManager_->setUserDefaultsValue(value, key);
}

QString VantoralEditPlugIn::appFolder() const { return appFolderFor(userDataHome(), isSandboxed_ != 0); }

void VantoralEditPlugIn::errorAlert(const QString& message) {
  vt::platform::Prompts::current().alert({"Error", message, {}, {"OK"}});
}

std::optional<bool> PlugInUi::askYesNo(const QString& title, const QString& message) {
  return vt::platform::Prompts::current().alert({title, message, {}, {"Yes", "No"}}) == 0;
}

std::optional<bool> VantoralEditPlugIn::ask(const QString& title, const QString& message) {
  if (ui_) return ui_->askYesNo(title, message);
  return yesNo(title, message);
}

bool VantoralEditPlugIn::yesNo(const QString& title, const QString& message) {
  return vt::platform::Prompts::current().alert({title, message, {}, {"Yes", "No"}}) == 0;
}

void VantoralEditPlugIn::beginEditSession() {
  if (!editManager_) return;
  if (worker_.joinable()) {
    // The previous session's thread is joined once it has handed over; while it still runs
    // (or waits for this thread) no new session can start.
    if (!workerFinished_.load()) return;
    worker_.join();
  }
  // A thumbnail run never waits for this thread: it is joined before its counter is reset.
  waitForThumbnails();
  // 1. Reset.
  isInit_ = true;
  isProcessedForSaving_ = 0;
  preprocessingInProgress_ = false;
  thumbRefreshingInProgress_ = 0;
  hdrProcessingInProgress_ = false;
  needToClose_ = false;
  cntError_ = 0;
  docType_ = 0;
  releasedMainObjects_ = false;
  dims_ = {};
  previewSizeLevel_ = 0;
  threadResult_ = 0;
  mergeFailure_ = MergeFailure::None;
  writingResult_ = false;
  sessionEnded_ = false;
  if (ui_) ui_->enableCancel(true);
  basePreviewW_ = basePreviewH_ = tm3BasePreviewW_ = tm3BasePreviewH_ = 0;
  tm3DR_ = 0.0f;
  previewBoxOn_ = true;
  settingsEnabled_ = false;
  importFilePath_.clear();
  importFolderCreated_ = false;
  // 2. Workers.
  nbProc_ = reportedProcessors_ ? workerCountFor(reportedProcessors_) : sessionWorkerCount();
  // 3. Sandbox.
  isSandboxed_ = apiManager_ && isSandboxedPath(userDataHome(), apiManager_->hostBundleIdentifier()) ? 1 : 0;
  // 4. Defaults.
  options_ = MergeOptions{};
  settingsAreSticky_ = true;
  fileSuffix_ = "_HDR";
  keyword_.clear();
  // 5. Versions.
  selectedVersionIds_ = editManager_->selectedVersionIds();
  isToneMappingOnly_ = n() == 1;
  std::printf("beginEditSession - Vantoral Plugin nbProc: %d  - isSandboxed:  %d  - number of photos: %d\n",
              nbProc_, isSandboxed_, n());
  std::fflush(stdout);
  // 6. Preferences.
  const QVariant prefsValue = userDefault("Preferences");
  const QVariantMap prefs = prefsValue.toMap();
  if (auto sticky = storedInt(prefs.value("StickySettings"))) settingsAreSticky_ = *sticky == 1;
  if (prefs.contains("Keyword")) keyword_ = prefs.value("Keyword").toString();
  if (prefs.contains("FileSuffix")) fileSuffix_ = prefs.value("FileSuffix").toString();
  // 7. Options. A single photo is read and its size checked before any question is asked:
  // a photo that cannot be merged ends the session at once.
  startCancelled_ = false;
  int code = 1;
  if (n() == 1) {
    code = validateInputAndSetDims();
    if (code >= 0 && !askSingleVersionOptions()) {
      // A question was closed: the session's Cancel. Nothing was converted or stored.
      releaseMainObjects();
      endSession(false);
      isInit_ = false;
      return;
    }
  } else if (!runMergeOptions() || startCancelled_) {
    // The options dialog was closed: its Cancel. Nothing was merged or stored.
    releaseMainObjects();
    endSession(false);
    isInit_ = false;
    return;
  }
  // 8. Method and preset, settings.
  const StartMethod start = startMethodFor(settingsAreSticky_, userDefault("PreviousProcessingMethod"),
                                           userDefault("PreviousProcessingPreset"), n());
  curMethod_ = start.method;
  currentPresetName_ = start.presetName;
  settingValuesDico_ = buildInitialSettingValuesDico(settingsAreSticky_, [this](const QString& k) { return userDefault(k); });
  // 9. Validation.
  if (n() != 1) code = validateInputAndSetDims();
  if (code < 0) {
    ++cntError_;
    errorAlert(validationMessage(code, validationPhoto_, validationReason_));
    endSession(false);
    isInit_ = false;
    return;
  }
  // 10. Window.
  if (ui_ && ui_->windowLoaded()) {
    ui_->showSessionSettings();
    // The list and the pop-up are built again now that the single-version and sandbox
    // flags are known.
    presetDicoArr_.reset();
    populatePresetMenuList();
    populatePresetCategoryMenu();
    refreshPresetSelections();
    if (dims_.iMax < dims_.jMax) ui_->disablePanoramaOptions();
    ui_->placeProgressPanel(progressPanelOrigin(ui_->windowFrame(), ui_->progressPanelSize()));
  } else {
    std::printf("_editWindow is nil\n");
    std::fflush(stdout);
  }
  // 11. Progress panel.
  if (ui_) ui_->showProgress(progressPanelTitle(n(), options_.needAlign != 0));
  // 12. The thread.
  startPreprocessing();
  isInit_ = false;
}

bool VantoralEditPlugIn::askSingleVersionOptions() {
  const SingleVersionChoice c = singleVersionChoice(userDefault("Preferences").toMap());
  options_.needReduceNoise = c.reduceNoise;
  options_.needReduceCA = c.reduceCA;
  // "Yes" sets the option to 1, "No" to 0; a closed question is false.
  const auto askInto = [this](int* option, const QString& title, const QString& message) {
    const std::optional<bool> yes = ask(title, message);
    if (!yes || startCancelled_) return false;
    *option = *yes ? 1 : 0;
    return true;
  };
  if (c.askNoise &&
      !askInto(&options_.needReduceNoise, "Do you want to reduce noise?",
               "Click 'Yes' to apply a high quality noise reduction to your photo before tone mapping. This is "
               "particularly recommended if your photo is underexposed.\r\n\r\n(Note: You can choose not to show "
               "this prompt via the Preferences accessible from the plug-in)"))
    return false;
  if (c.askCA &&
      !askInto(&options_.needReduceCA, "Do you want to reduce chromatic aberrations?",
               "Click 'Yes' to correct for color fringing due to chromatic aberrations of the lens.  Note that "
               "reducing chromatic aberrations increases processing times.\r\n\r\n(Note: You can choose not to "
               "show this prompt via the Preferences accessible from the plug-in)"))
    return false;
  return true;
}

bool VantoralEditPlugIn::runMergeOptions() {
  readPreprocessingOptions(userDefault("PreprocessingSettings").toMap(), &options_);
  options_.ghostDetection = 50;  // each session's strength starts at Medium
  if (ui_ && !ui_->runMergeOptionsDialog(&options_)) return false;
  if (n() > 1) setUserDefault("PreprocessingSettings", preprocessingSettingsFrom(options_));
  return true;
}

namespace {

// What validation needs of one editable file: its layout and profile. A file refused only
// for its floating-point samples counts as 32 bits. A photo the decoder does not read (a
// colour model or layout it does not take, damaged data) is refused with its reason in `why`.
int probeEditableFile(const QString& path, InputDims* d, QByteArray* icc, QString* why) {
  vt::platform::DecodedImage image;
  std::string reason;
  int code = vt::platform::decode_image_file(path.toStdString(), &image, &reason);
  if (code == vt::platform::kDecodeOk) {
    d->iMax = image.width;
    d->jMax = image.height;
    d->spp = image.spp;
    d->bps = image.bits;
    d->rowStride = static_cast<int>(image.bytesPerRow / (image.bits / 8));
    if (icc) *icc = QByteArray(reinterpret_cast<const char*>(image.icc.data()), static_cast<int>(image.icc.size()));
    return 1;
  }
  if (code != vt::platform::kDecodeColourModel) {
    // A file the decoder does not take whose colour model is refused everywhere (a Photoshop
    // document that is not RGB) is refused in the words every road uses.
    std::string model;
    if (vt::platform::check_image_colour_model(path.toStdString(), &model) == vt::platform::kDecodeColourModel) {
      *why = QString::fromStdString(model);
      return -4;
    }
    std::vector<vt::platform::BitmapRep> reps;
    if (vt::platform::decode_bitmap_reps_file(path.toStdString(), &reps) == vt::platform::kDecodeOk && !reps.empty() &&
        reps[0].isFloat()) {
      // The decoder's words for the floats (32-bit or half), given when the depth is refused.
      *why = QString::fromStdString(reason);
      d->iMax = reps[0].width();
      d->jMax = reps[0].height();
      d->spp = reps[0].samplesPerPixel();
      d->bps = 32;
      d->rowStride = static_cast<int>(reps[0].bytesPerRow() / 4);
      return 1;
    }
  }
  *why = QString::fromStdString(reason);
  return -4;
}

}  // namespace

int VantoralEditPlugIn::validateInputAndSetDims() {
  validationPhoto_.clear();
  validationReason_.clear();
  std::vector<std::pair<QString, QString>> records;
  InputDims first;
  InputDims last;
  QString firstName, lastName, firstWhy;
  bool any = false;
  for (const QString& id : selectedVersionIds_) {
    const QVariantList editable = editManager_->editableVersionsOfVersions({id}, true);
    const QVariantMap version = editable.isEmpty() ? QVariantMap() : editable[0].toMap();
    const QString editableId = version.value("kExportKeyUniqueID").toString();
    const QString path = editableId.isEmpty() ? QString() : editManager_->pathOfEditableFileForVersion(editableId);
    // Every selected version must give a record: a shorter record list than the selection
    // would send the merge and the base-version lookup past its end.
    if (path.isEmpty()) return -8;
    records.push_back({path, editableId});
    // A refusal names the photo the user selected (the version's master file), not the
    // editable copy the host made of it; without a master the editable file is named.
    const QString master = version.value("kExportKeyReferencedMasterPath").toString();
    const QString name = QFileInfo(master.isEmpty() ? path : master).fileName();
    InputDims d;
    QByteArray icc;
    QString why;
    if (probeEditableFile(path, &d, any ? nullptr : &icc, &why) < 0) {
      validationPhoto_ = name;
      validationReason_ = why;
      return -4;
    }
    if (!any) {
      first = d;
      firstName = name;
      firstWhy = why;
      colorSyncProfileData_ = icc;
      any = true;
    } else {
      // The photo that differs from the first is named, with how it differs.
      validationPhoto_ = name;
      if (d.iMax != first.iMax || d.jMax != first.jMax) {
        validationReason_ = QString::fromStdString(vt::size_differs_refusal(
            name.toStdString(), d.iMax, d.jMax, firstName.toStdString(), first.iMax, first.jMax));
        return -3;
      }
      if (d.spp != first.spp) return -6;
      if (d.bps != first.bps) {
        validationReason_ = QString::fromStdString(
            vt::depth_differs_refusal(name.toStdString(), d.bps, firstName.toStdString(), first.bps));
        return -5;
      }
      validationPhoto_.clear();
    }
    last = d;
    lastName = name;
  }
  refEditableVersions_ = records;
  if (!any) return -7;
  if (vt::app::tonemap::tooSmallToToneMap(last.iMax, last.jMax)) {
    validationPhoto_ = lastName;
    validationReason_ = QString::fromStdString(vt::too_small_refusal(lastName.toStdString(), last.iMax, last.jMax, kMinPhotoSide));
    return -7;
  }
  if (first.bps != 8 && first.bps != 16) {
    validationPhoto_ = firstName;
    validationReason_ = firstWhy.isEmpty() ? QString("it has %1-bit samples").arg(first.bps) : firstWhy;
    return -2;
  }
  dims_ = first;
  if (dims_.iMax < dims_.jMax) thumbnailSpacing_ = 10;
  const PreviewLevels levels = previewLevelBounds(dims_.iMax, dims_.jMax);
  sizeMinLevel_ = levels.minLevel;
  sizeMaxLevel_ = levels.maxLevel;
  previewSizeLevel_ = startPreviewLevel(userDefault("PreviewDefaultSize"), levels);
  return 1;
}

void VantoralEditPlugIn::startPreprocessing() {
  preprocessingInProgress_ = true;
  workerFinished_ = false;
  const bool merge = n() > 1;
  worker_ = std::thread([this, merge] {
    if (merge) {
      processGenerateHDR();
    } else {
      convertToPseudoHDR();
    }
    preprocessingInProgress_ = false;
    handover_.runAndWait([this, merge] { endPreprocessing(merge); });
    workerFinished_ = true;
  });
}

void VantoralEditPlugIn::progressText(const QString& text) {
  // Texts are shown on the main thread without making the worker wait.
  if (!ui_) return;
  PlugInUi* ui = ui_;
  std::shared_ptr<bool> alive = alive_;
  QMetaObject::invokeMethod(QCoreApplication::instance(), [ui, alive, text] {
    if (*alive) ui->setProgressText(text);
  }, Qt::QueuedConnection);
}

namespace {

// Decodes a photo into the stack loader's row sink.
vt::app::StackPhotoDecoder decoderFor(const std::vector<std::pair<QString, QString>>& records) {
  std::vector<std::string> paths;
  for (const auto& r : records) paths.push_back(r.first.toStdString());
  return [paths](int index, vt::platform::RowSink* sink, int threads, std::string* error) {
    return vt::platform::decode_image_file_rows(paths[static_cast<std::size_t>(index)], sink, threads, error);
  };
}

}  // namespace

void VantoralEditPlugIn::processGenerateHDR() {
  const int count = n();
  threadResult_ = 0;
  mergeFailure_ = MergeFailure::None;
  // 1-4. The stack: photos decoded again, the alpha sample dropped, 16 bits stacked at 8
  // above 50,000,000 pixels. A photo that can no longer be decoded fails the merge (-4)
  // rather than merging a black frame.
  vt::app::LoadedStack stack;
  vt::app::StackLoadFailure failure;
  vt::app::StackLoadOptions loadOptions;
  loadOptions.threads = nbProc_;
  loadOptions.eightBitAbove = 50000000;
  bool loaded = false;
  try {
    loaded = vt::app::load_source_stack(count, decoderFor(refEditableVersions_), loadOptions, &stack, &failure);
  } catch (const std::bad_alloc&) {
    loaded = false;
  }
  if (!loaded || stack.width != dims_.iMax || stack.height != dims_.jMax) {
    threadResult_ = -4;
    mergeFailure_ = !loaded && failure.kind == vt::app::StackLoadFailure::Decode ? MergeFailure::PhotoUnreadable
                    : loaded || failure.kind == vt::app::StackLoadFailure::Mismatch ? MergeFailure::PhotosChanged
                                                                                     : MergeFailure::NoMemoryForPhotos;
    return;
  }
  if (afterStackLoaded_) afterStackLoaded_();
  dims_.spp = stack.spp;
  dims_.bps = stack.bps;
  const int w = stack.width, h = stack.height, s = stack.spp, b = stack.bps;
  progressText(options_.needAlign ? "Aligning and Merging to HDR..." : "Merging to HDR...");

  // 7. Exposures.
  std::vector<int> codes(static_cast<std::size_t>(count));
  std::vector<float> factors(static_cast<std::size_t>(count), 1.0f);
  vt::average_images(count, w, h, w * s, s, b, stack.pixels.data(), codes.data());
  vt::guess_ev(0, count, codes.data(), factors.data(), 0.0f);
  indexPhotoMediane_ = codes[static_cast<std::size_t>(count / 2)];
  if (indexPhotoMediane_ < 0 || indexPhotoMediane_ >= count) indexPhotoMediane_ = 0;
  deltaT_ = factors;
  // 8. Noise.
  if (options_.needReduceNoise > 0) doReduceNoise(stack.pixels.data(), factors);
  if (needToClose_.load()) return;
  // 10. Alignment.
  int mergeW = w, mergeH = h;
  if (options_.needAlign == 1) {
    progressText("Aligning images...");
    int crop[2] = {1 - options_.cropAlignedImages, 0};
    int r = options_.alignType == 1
                ? vt::rt_align(nbProc_, static_cast<int>(0.10 * w), static_cast<int>(0.10 * h),
                               options_.includePerspectiveCorrection, count, w, h, s, b, crop, stack.pixels.data(), nullptr)
                : vt::tr_align(count, w, h, s, b, crop, 0.08f, stack.pixels.data());
    if (r < 0) {
      std::printf("Alignment could not proceed - returned code is:  %d\n", r);
      std::fflush(stdout);
      threadResult_ = r;
      mergeFailure_ = MergeFailure::Alignment;
    } else if (options_.cropAlignedImages == 1 && crop[0] > 0 && crop[1] > 0) {
      mergeW = crop[0];
      mergeH = crop[1];
    }
    if (needToClose_.load()) return;
  }
  dims_.iMax = mergeW;
  dims_.jMax = mergeH;
  // 11. Merge (the aligned frames lie packed at their new size at the start of each image).
  progressText("Merging images to HDR...");
  vt::app::StderrMergeAlerts quiet;
  vt::app::MergeToHDR merger(&quiet);
  const std::int32_t imageDims[13] = {mergeW, mergeH, s, b};
  merger.setImageDims(imageDims);
  merger.setImageCount(count);
  merger.setIndexBasePhoto(indexPhotoMediane_);
  merger.setDeltaT(factors);
  const GhostChoice g = ghostParamsFor(options_.needDeghost, options_.ghostDetection);
  const std::int32_t ghost[2] = {g.mode, g.level};
  const std::int64_t stackBytes = std::int64_t{mergeW} * mergeH * s * (b / 8) * count;
  std::optional<vt::app::DataBlock> merged;
  try {
    merged = merger.mergeImagesToHDR(1, {stack.pixels.data(), static_cast<std::size_t>(stackBytes)}, 1, 0.0f, ghost);
  } catch (const std::bad_alloc&) {
    merged.reset();
  }
  if (!merged) {
    if (threadResult_ == 0) {
      threadResult_ = -3;
      mergeFailure_ = MergeFailure::Merge;
    }
    return;
  }
  sourceImageData_ = std::move(merged);
  if (g.mode == 2 && merger.finalGhostingMaskInfo()) ghostMask_ = merger.finalGhostingMaskInfo();
  // 12. The stack dump, created exclusively in the private temporary folder.
  std::string error;
  vt::platform::TempFile dump = vt::platform::TempFile::create("", ".source.temp", &error);
  if (dump.ok()) {
    const std::uint8_t* p = stack.pixels.data();
    std::int64_t left = stackBytes;
    bool written = true;
    while (left > 0) {
      const std::int64_t chunk = vt::hooks::take_write_budget(left > (1 << 30) ? (1 << 30) : left);
      const ssize_t k = chunk > 0 ? ::write(dump.fd(), p, static_cast<std::size_t>(chunk)) : -1;
      if (k <= 0) {
        written = false;
        break;
      }
      p += k;
      left -= k;
    }
    if (written) {
      sourceImagesDumpPath_ = QString::fromStdString(dump.path());
      dump.keep();
    }
  }
  stack.pixels = {};
  // 13. Aberrations.
  if (!needToClose_.load() && options_.needReduceCA) doReduceCA();
}

void VantoralEditPlugIn::doReduceNoise(std::uint8_t* stackPixels, const std::vector<float>& factors) {
  const int count = n();
  const int w = dims_.iMax, h = dims_.jMax, s = dims_.spp, b = dims_.bps;
  const std::int64_t imageBytes = std::int64_t{w} * h * s * (b / 8);
  std::unique_ptr<std::uint8_t[]> result(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(imageBytes)]);
  if (!result) return;
  std::vector<int> order(static_cast<std::size_t>(count));
  vt::fClassementCroissant(count, factors.data(), order.data());
  const int k = denoisedPhotoCount(count, options_.nrInclusion);
  const int tile = denoiseTileSize(nbProc_);
  const std::int64_t workBytes = vt::mem4denoise(w, h, tile, nbProc_);
  if (workBytes <= 0) return;
  std::unique_ptr<std::uint8_t[]> work(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(workBytes)]);
  if (!work) return;
  progressText("Reducing noise...");
  for (int i = 0; i < k; ++i) {
    std::uint8_t* photo = stackPixels + imageBytes * order[static_cast<std::size_t>(i)];
    float params[21];
    vt::nr_def(params);
    params[0] = 1.5f;
    if (vt::denoise2(w, h, s, s * w, b, tile, nbProc_, params, work.get(), photo, result.get()) >= 0)
      std::memcpy(photo, result.get(), static_cast<std::size_t>(imageBytes));
  }
}

void VantoralEditPlugIn::doReduceCA() {
  if (!sourceImageData_ || !options_.needReduceCA) return;
  const int w = dims_.iMax, h = dims_.jMax;
  const std::size_t bytes = std::size_t(w) * std::size_t(h) * 4;
  std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[bytes]);
  if (!out) {
    // Shown by the end handler on the main thread; processing goes on uncorrected.
    caMemoryAlert_ = true;
    return;
  }
  progressText("Reducing Chromatic Aberrations...");
  if (vt::ca_correct(w, h, w * 4, 32, nullptr, sourceImageData_->data(), 0, out.get()) > 0)
    std::memcpy(sourceImageData_->data(), out.get(), bytes);
}

void VantoralEditPlugIn::convertToPseudoHDR() {
  threadResult_ = 0;
  vt::platform::DecodedImage image;
  if (refEditableVersions_.empty() ||
      vt::platform::decode_image_file(refEditableVersions_[0].first.toStdString(), &image) != vt::platform::kDecodeOk ||
      image.width != dims_.iMax || image.height != dims_.jMax || (image.bits != 8 && image.bits != 16)) {
    threadResult_ = -4;  // reported as a loading error by the end handler
    return;
  }
  vt::platform::drop_alpha_sample(&image);  // the pseudo-HDR image is made of the colours
  const int bits = image.bits;
  const int row = static_cast<int>(image.bytesPerRow / (bits / 8));
  const int w = image.width, h = image.height, spp = image.spp;
  if (options_.needReduceNoise) {
    const int tile = denoiseTileSize(nbProc_);
    const std::int64_t workBytes = vt::mem4denoise(w, h, tile, nbProc_);
    std::unique_ptr<std::uint8_t[]> work(workBytes > 0 ? new (std::nothrow) std::uint8_t[static_cast<std::size_t>(workBytes)]
                                                       : nullptr);
    std::vector<std::uint8_t> result;
    try {
      result.resize(image.pixels.size());
    } catch (const std::bad_alloc&) {
      result.clear();
    }
    if (work && !result.empty()) {
      progressText("Reducing noise...");
      float params[21];
      vt::nr_def(params);
      params[0] = 1.5f;
      if (vt::denoise2(w, h, spp, row, bits, tile, nbProc_, params, work.get(), image.pixels.data(), result.data()) >= 0)
        image.pixels.swap(result);
    }
  }
  progressText("Converting to pseudo-HDR image...");
  const std::vector<float> table = pseudoHdrTable(bits);
  const std::size_t bytes = std::size_t(w) * std::size_t(h) * 4;
  std::unique_ptr<std::uint8_t[]> rgbe(new (std::nothrow) std::uint8_t[bytes]);
  if (!rgbe) {
    threadResult_ = kPseudoHdrNoMemory;
    return;
  }
  vt::convert_to_rgbe(bits, w, h, spp, row, 0, table.data(), image.pixels.data(), rgbe.get());
  sourceImageData_ = vt::app::DataBlock(std::move(rgbe), bytes);
  if (options_.needReduceCA) doReduceCA();
}

void VantoralEditPlugIn::endPreprocessing(bool merge) {
  if (ui_) ui_->hideProgress();
  if (caMemoryAlert_) {
    caMemoryAlert_ = false;
    errorAlert("Insufficient memory to process chromatic aberrations reduction");
  }
  if (merge && needToClose_.load() && !preprocessingInProgress_.load() && thumbRefreshingInProgress_.load() <= 0) {
    releaseMainObjects();
    endSession(false);
    return;
  }
  if (threadResult_ < 0) {
    // The worker only recorded its code: the count, the alert and the host call are made here.
    ++cntError_;
    if (threadResult_ == kPseudoHdrNoMemory) {
      errorAlert("Insufficient memory to convert to pseudo-HDR");
    } else if (!merge) {
      errorAlert(validationMessage(threadResult_));
    } else {
      errorAlert(mergeErrorMessage(mergeFailure_, threadResult_));
    }
    endSession(false);
    return;
  }
  // The base version's metadata first: its orientation stands the first preview up.
  getImageProps();
  // The first preview at the stored size level.
  changeBasePreviewSizeTo(previewSizeLevel_, true);
  activationZoomButtons();
  const int r = setSourceForPreview(0);
  if (r < 0) errorAlert(previewErrorMessage(r, true, !merge));
  enableSettings(true);
  if (ui_) ui_->sourceReady();
}

void VantoralEditPlugIn::cancelEditing() {
  // Refused once Done's write has begun: the result is then written in place or handed to the
  // host, and Done's road ends the session. Once the session has ended there is nothing left
  // to cancel, nor a method or preset of its own to store.
  if (writingResult_ && !sessionEnded_) {
    if (ui_) ui_->showCancelRefused();
    return;
  }
  if (writingResult_ || sessionEnded_ || releasedMainObjects_) return;
  // While the start waits on a question or its options dialog, that wait ends as its close
  // does and the start cancels the session.
  if (isInit_) {
    startCancelled_ = true;
    if (ui_) ui_->cancelStartQuestion();
    return;
  }
  // A thumbnail run reads only its own copies and never waits for this thread: rather than
  // keeping the session open until its end, it is stopped and joined here.
  if (thumbRefreshingInProgress_.load() > 0 && !preprocessingInProgress_.load() && !hdrProcessingInProgress_.load())
    stopThumbnails();
  if (thumbRefreshingInProgress_.load() <= 0 && !preprocessingInProgress_.load() && !hdrProcessingInProgress_.load()) {
    savePresetAndWindowLayout();
    releaseMainObjects();
    endSession(false);
  } else {
    needToClose_ = true;
  }
}

void VantoralEditPlugIn::fullSizeRenderFailed() {
  if (ui_) ui_->hideProgress();
  // The sources go back where the previews keep them: the full-size HDR for the next Done,
  // the preview-size one for the next preview.
  if (previewSourceDuringDone_) {
    if (sourceImageData_) originalHdrData_ = std::move(sourceImageData_);
    sourceImageData_ = std::move(previewSourceDuringDone_);
    previewSourceDuringDone_.reset();
  }
  errorAlert(resultErrorMessage(fullSizeFailure_.failure, fullSizeFailure_.code));
  if (releasedMainObjects_ || sessionEnded_) return;
  enableSettings(true);
  if (ui_) ui_->enableCancel(true);
}

void VantoralEditPlugIn::endSession(bool keep) {
  if (sessionEnded_ || !editManager_) return;
  sessionEnded_ = true;
  if (keep) {
    editManager_->endEditSession();
  } else {
    editManager_->cancelEditSession();
  }
}

void VantoralEditPlugIn::savePresetAndWindowLayout() {
  setUserDefault("PreviousProcessingMethod", curMethod_);
  const auto it = settingValuesDico_.find(methodKey(curMethod_));
  if (it != settingValuesDico_.end()) setUserDefault(QString("PreviousSettingsMethod%1").arg(curMethod_), it->second);
  setUserDefault("PreviousProcessingPreset", currentPresetName_.value_or(QString("")));
  const QRectF f = ui_ ? ui_->windowFrame() : QRectF();
  setUserDefault("HDRToneMappingWindow", QVariantList{static_cast<float>(f.x()), static_cast<float>(f.y()),
                                                      static_cast<float>(f.width()), static_cast<float>(f.height())});
  bool help = false, additional = true, advanced = true;
  if (ui_) ui_->boxStates(&help, &additional, &advanced);
  setUserDefault("TMSettingsDialogBoxes",
                 QVariantMap{{"BoxHelp", help ? 1 : 0}, {"BoxAdditional", additional ? 1 : 0}, {"BoxAdvanced", advanced ? 1 : 0}});
}

void VantoralEditPlugIn::updateSettingValuesDicoMethod(int method, const QByteArray& block) {
  updateSettingValuesDico(&settingValuesDico_, method, block, &isSameCoreTm3Param_);
}

void VantoralEditPlugIn::takePanelSettings(int method, const QByteArray& block, int shownMethod,
                                           const QString& presetName, bool render) {
  if (releasedMainObjects_) return;
  updateSettingValuesDicoMethod(method, block);
  curMethod_ = shownMethod;
  currentPresetName_ = presetName;
  if (render && !isInit_) refreshPreview();
}

void VantoralEditPlugIn::releaseMainObjects() {
  if (releasedMainObjects_) return;
  releasedMainObjects_ = true;
  // The thumbnail thread ends without waiting for this one; its end, still queued, is dropped.
  stopThumbnails();
  ++thumbRun_;
  factoryViewArr_.reset();
  if (thumbColumn_) {
    thumbColumn_->removeCurrentList();
    thumbColumn_->releaseThumbnailViews();
  }
  settingValuesDico_.clear();
  presetDicoArr_.reset();
  sourceImageData_.reset();
  originalHdrData_.reset();
  previewSourceDuringDone_.reset();
  basePreviewTm3HdrInput_.reset();
  tm3WorkPreview_.reset();
  lowResSourceImages_.reset();
  downsizedGhostMaskBuf_.reset();
  tonemappedImageData_.reset();
  dicoImageProperties_.reset();
  shownOrientation_ = 0;
  ghostMask_.reset();
  colorSyncProfileData_.clear();
  currentPresetName_.reset();
  keyword_.clear();
  fileSuffix_.clear();
  refEditableVersions_.clear();
  if (!sourceImagesDumpPath_.isEmpty()) {
    if (::unlink(sourceImagesDumpPath_.toLocal8Bit().constData()) != 0) {
      std::printf("Tried but failed to remove temporary file: %s\n", sourceImagesDumpPath_.toLocal8Bit().constData());
      std::fflush(stdout);
    }
    sourceImagesDumpPath_.clear();
  }
}

}  // namespace vt::plugin
