/*
 * Turns stored settings, image sizes and result codes into worker counts, preview levels, alert
 * texts and the options a session starts with. The functions share no variables; the ones that
 * change something do so through a pointer the caller passes. Numbers from storage pass through
 * storedInt, so an absent or unreadable entry becomes "no value" and a default takes over. The
 * settings dictionary is built by buildInitialSettingValuesDico and changed by
 * updateSettingValuesDico, which compares method 3's new block with the old one before replacing
 * it.
 */
#include "VantoralPlugIn/plugin_rules.h"

#include <QDir>
#include <QPointF>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vt::plugin {

// Reads through double, so integers, fractions and numeric text all work. Fractions are cut toward
// zero: 2.9 gives 2 and -2.9 gives -2.
std::optional<int> storedInt(const QVariant& v) {
  if (!v.isValid() || v.isNull()) return std::nullopt;
  bool ok = false;
  const double d = v.toDouble(&ok);
  // NaN needs its own test: it would pass both range checks below and reach the cast.
  if (!ok || !std::isfinite(d)) return std::nullopt;
  // Values beyond int saturate first, because casting an out-of-range double to int is undefined;
  // 3e9 gives 2147483647.
  if (d >= 2147483647.0) return 2147483647;
  if (d <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(d);
}

// The limit is tested while the count is still a long, so the narrowing cast sees 32 at most.
int workerCountFor(std::optional<long> reported) {
  if (!reported || *reported < 1) return 1;
  return *reported > 32 ? 32 : static_cast<int>(*reported);
}

int sessionWorkerCount() {
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency returns 0 when it cannot tell; that is passed on as no value and gives
  // one worker.
  return workerCountFor(n == 0 ? std::nullopt : std::optional<long>(static_cast<long>(n)));
}

bool isSandboxedPath(const QString& path, const QString& hostBundleId) {
  if (hostBundleId.isEmpty()) return false;
  // Whole components are compared, so a folder named MyContainers does not match, and doubled
  // slashes leave no empty entry between the two names.
  const QStringList parts = path.split('/', Qt::SkipEmptyParts);
  // Stops one short of the end because each step also reads the next component.
  for (int i = 0; i + 1 < parts.size(); ++i)
    if (parts[i] == "Containers" && parts[i + 1] == hostBundleId) return true;
  return false;
}

QString appFolderFor(const QString& dataHome, bool sandboxed) {
  return QDir(dataHome).filePath(sandboxed ? "Plug-Ins/VantoralPro" : "VantoralPro");
}

// A variable that is set but empty counts as unset. With neither variable usable, the temporary
// folder is the last resort.
QString userDataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return QString::fromLocal8Bit(xdg);
  const char* home = std::getenv("HOME");
  if (home && *home) return QDir(QString::fromLocal8Bit(home)).filePath(".local/share");
  return QDir::tempPath();
}

// The longer side picks both bounds, which always enclose level 0. For 881 x 500 the side is 881:
// just over 880, so maxLevel is 1, and within 512..1023, so minLevel is -2.
PreviewLevels previewLevelBounds(int width, int height) {
  const int m = width > height ? width : height;
  // A square is not landscape, so 1024 x 1024 is measured against 700, 840, 1008 and 1209 and gets
  // maxLevel 3.
  const bool landscape = height < width;
  const int t[4] = {landscape ? 880 : 700, landscape ? 1056 : 840, landscape ? 1267 : 1008,
                    landscape ? 1520 : 1209};
  PreviewLevels b;
  b.maxLevel = m <= t[0] ? 0 : m <= t[1] ? 1 : m <= t[2] ? 2 : m <= t[3] ? 3 : 4;
  b.minLevel = m <= 255 ? 0 : m <= 511 ? -1 : m <= 1023 ? -2 : -3;
  // Strictly portrait, so a square can keep -3; 2000 x 3000 is raised from -3 to -2.
  if (width < height && b.minLevel < -2) b.minLevel = -2;
  return b;
}

// A stored 3 for a 600 x 400 image, whose bounds are -2 and 0, becomes 0.
int startPreviewLevel(const QVariant& stored, const PreviewLevels& b) {
  int level = storedInt(stored).value_or(0);
  if (level < b.minLevel) level = b.minLevel;
  if (level > b.maxLevel) level = b.maxLevel;
  return level;
}

// Each code places the reason differently: after a colon for -3 and -5, in brackets for -2,
// instead of a stock phrase for -4. Codes -3 and -5 do not use the photo's name, so the reason has
// to carry it.
QString validationMessage(int code, const QString& photo, const QString& reason) {
  // The photo named, when validation knows which one it was.
  const QString named = photo.isEmpty() ? QString("a photo") : photo;
  switch (code) {
    // The photo that differs, and how, after the message.
    case -3:
      return "Images do not have the same width and height. Can not merge into HDR image" +
             (reason.isEmpty() ? QString() : ": " + reason);
    case -5:
      return "Images do not have the same bit depth. Can not merge into HDR image" +
             (reason.isEmpty() ? QString() : ": " + reason);
    case -6:
      return "Images do not have the same number or color channels. Can not merge into HDR image";
    case -7:
      // The photo, its size and the least the tone mapping takes (the reason).
      if (photo.isEmpty()) return "Images are too small: there is no photo to read";
      // The reason replaces the photo's name here, so it must name the photo itself.
      return "Images are too small: " + (reason.isEmpty() ? photo + " is too small" : reason);
    // What went wrong in words, then the code.
    case -2:
      return QString("Error while loading - %1 is neither an 8-bit nor a 16-bit image%2 - error code: %3")
          .arg(named, reason.isEmpty() ? QString() : " (" + reason + ")")
          .arg(code);
    case -4:
      return QString("Error while loading - %1 could not be read: %2 - error code: %3")
          .arg(named, reason.isEmpty() ? QString("it is damaged or not a supported image") : reason)
          .arg(code);
    case -8:
      return QString("Error while loading - the host gave no editable file for a photo - error code: %1").arg(code);
    default:
      return QString("Error while loading - error code: %1").arg(code);
  }
}

// The stage chooses the words; the code changes them only for Alignment. None sets no words and
// ends in the short form.
QString mergeErrorMessage(MergeFailure failure, int code) {
  QString words;
  switch (failure) {
    case MergeFailure::PhotoUnreadable:
      words = "a photo could no longer be read";
      break;
    case MergeFailure::PhotosChanged:
      words = "a photo no longer has the size it had when it was checked";
      break;
    case MergeFailure::NoMemoryForPhotos:
      words = "there is not enough memory to hold the photos";
      break;
    case MergeFailure::Alignment:
      words = code == -4   ? "there is not enough memory to align the photos"
              : code == -5 ? "the aligned photos have no area in common"
                           : "the photos could not be aligned";
      break;
    case MergeFailure::Merge:
      words = "the photos could not be merged into one HDR image";
      break;
    case MergeFailure::None:
      break;
  }
  if (words.isEmpty()) return QString("Error while merging into HDR - error code: %1").arg(code);
  return QString("Error while merging into HDR - %1 - error code: %2").arg(words).arg(code);
}

// pseudoHdr matters only when initial is set. Codes other than -4 and -1 leave the words empty and
// give the short form.
QString previewErrorMessage(int code, bool initial, bool pseudoHdr) {
  const QString what = !initial   ? QString("Error while generating preview")
                       : pseudoHdr ? QString("Error while generating initial preview for pseudo-HDR")
                                   : QString("Error while generating initial preview");
  const QString words = code == -4   ? QString("there is not enough memory for the preview")
                        : code == -1 ? QString("the full-size image is missing or incomplete")
                                     : QString();
  if (words.isEmpty()) return QString("%1 - error code: %2").arg(what).arg(code);
  return QString("%1 - %2 - error code: %3").arg(what, words).arg(code);
}

// The stage is looked at before the code because -5 has two meanings: an image too small for the
// aberration reduction, or no photos kept for fusion.
QString resultErrorMessage(RenderFailure failure, int code) {
  const QString what = QStringLiteral("The result could not be made and was not saved");
  QString words;
  switch (failure) {
    case RenderFailure::NoSource:
      // The code is ignored here and the message ends without one.
      return QString("%1 - the merged HDR image is no longer available").arg(what);
    case RenderFailure::AberrationReduction:
      words = code == -4   ? "there is not enough memory to reduce the chromatic aberrations"
              : code == -5 ? "the image is too small to reduce its chromatic aberrations"
                           : "the chromatic aberrations could not be reduced";
      break;
    case RenderFailure::Method:
    case RenderFailure::None:
      // The renderer's own codes: -4 memory (its buffers, the wrappers' or the engine's),
      // -5 to -7 the photos kept for fusion; every other code is a method that gave no image.
      words = code == -4   ? "there is not enough memory for the full-size image"
              : code == -5 ? "no copy of the photos was kept for fusion"
              : code == -6 ? "the photos kept for fusion could not be read from their temporary file"
              : code == -7 ? "the temporary file of the photos kept for fusion is incomplete"
                           : "the method gave no image";
      break;
  }
  return QString("%1 - %2 - error code: %3").arg(what, words).arg(code);
}

// Centres the panel across the window with its top edge 90% of the way down. A frame at (100, 50)
// of 800 x 600 and a panel 300 wide give (350, 590).
QPointF progressPanelOrigin(const QRectF& w, const QSizeF& panel) {
  return {w.x() + (w.width() - panel.width()) / 2, w.y() + 0.9 * w.height()};
}

QString progressPanelTitle(int versionCount, bool needAlign) {
  if (versionCount == 1) return "Preprocessing";
  return needAlign ? "Aligning & Merging" : "Merging";
}

// Keys and nesting must match readPreprocessingOptions; a key renamed on one side alone would read
// as missing.
QVariantMap preprocessingSettingsFrom(const MergeOptions& o) {
  return {{"AlignmentSettings", QVariantMap{{"NeedAlignment", o.needAlign},
                                            {"AlignmentType", o.alignType},
                                            {"Crop", o.cropAlignedImages},
                                            {"WithPerspectiveCorrection", o.includePerspectiveCorrection}}},
          {"NeedCAReduction", o.needReduceCA},
          {"NoiseSettings", QVariantMap{{"NeedNoiseReduction", o.needReduceNoise}, {"NoiseReductionWho", o.nrInclusion}}},
          {"GhostRemovalSettings", QVariantMap{{"NeedGhostRemoval", o.needDeghost}, {"DeghostingStrength", o.ghostDetection}}}};
}

void readPreprocessingOptions(const QVariantMap& s, MergeOptions* o) {
  // Writes only when the key holds a usable number, so the value already in the options is the
  // fallback.
  auto take = [](const QVariantMap& m, const char* key, int* field) {
    if (auto v = storedInt(m.value(key))) *field = *v;
  };
  // A missing group converts to an empty map, so it behaves like a group whose keys are all
  // missing.
  const QVariantMap align = s.value("AlignmentSettings").toMap();
  take(align, "NeedAlignment", &o->needAlign);
  // One of the two methods, as the merge options show it and the merge runs it: feature
  // matching for 1, the shifts for any other stored value.
  if (auto type = storedInt(align.value("AlignmentType"))) o->alignType = *type == 1 ? 1 : 0;
  take(align, "Crop", &o->cropAlignedImages);
  take(align, "WithPerspectiveCorrection", &o->includePerspectiveCorrection);
  take(s, "NeedCAReduction", &o->needReduceCA);
  take(s.value("GhostRemovalSettings").toMap(), "NeedGhostRemoval", &o->needDeghost);
  const QVariantMap noise = s.value("NoiseSettings").toMap();
  if (auto need = storedInt(noise.value("NeedNoiseReduction"))) {
    o->needReduceNoise = *need;
    // A choice outside 0..2 leaves nrInclusion alone, although the on/off value above has already
    // been taken.
    if (auto who = storedInt(noise.value("NoiseReductionWho")); who && *who >= 0 && *who < 3) o->nrInclusion = *who;
  }
}

int ghostStrengthForIndex(int index) { return 20 + 15 * index; }

// The level is worked out even when mode is 0.
GhostChoice ghostParamsFor(int needDeghost, int s) {
  GhostChoice g;
  g.mode = (needDeghost && s >= 1) ? 2 : 0;
  // 160 − 2.4 S, 130 − 1.2 S, 95 − 0.5 S in tenths, so that the figures come out exact.
  const std::int64_t tenths = s <= 24 ? 1600 - 24 * std::int64_t{s} : s <= 49 ? 1300 - 12 * std::int64_t{s}
                                                                              : 950 - 5 * std::int64_t{s};
  // The division drops the tenth: strength 65 gives 950 - 325 = 625 tenths, so level 62.
  g.level = static_cast<int>(tenths / 10);
  return g;
}

// A stored 0 means reduce and 2 means ask. The two settings differ when nothing is stored: noise
// is asked about, aberrations are neither reduced nor asked about.
SingleVersionChoice singleVersionChoice(const QVariantMap& prefs) {
  SingleVersionChoice c;
  const auto nr = storedInt(prefs.value("ApplyNoiseReduction"));
  if (nr && *nr != 2) {
    c.reduceNoise = *nr == 0 ? 1 : 0;
  } else {
    c.askNoise = true;
  }
  if (const auto ca = storedInt(prefs.value("ApplyCAReduction"))) {
    c.reduceCA = *ca == 0 ? 1 : 0;
    c.askCA = *ca == 2;
  }
  return c;
}

int stackSamples(int spp) { return (spp == 4 || spp == 2) ? spp - 1 : spp; }

int stackBits(int width, int height, int count, int bps) {
  // The cast on the first factor makes the whole product 64-bit. 5000 x 4000 x 3 is 60,000,000 and
  // drops to 8 bits; 4000 x 4000 x 3 is 48,000,000 and keeps 16.
  if (bps == 16 && std::int64_t{width} * height * count > 50000000) return 8;
  return bps;
}

// Choices 0 and 1 both take half and differ only over the middle photo of an odd count: of five
// photos, 1 gives 3 and 0 gives 2.
int denoisedPhotoCount(int n, int inclusion) {
  if (inclusion == 2) return n;
  if (n % 2 == 1) return inclusion == 1 ? n / 2 + 1 : n / 2;
  return n / 2;
}

int denoiseTileSize(int workers) { return workers < 5 ? 1024 : 512; }

// The curve keeps both ends fixed: 0 stays 0 and the last entry equals top. With 8 bits, top is
// 255 and entry 128 comes out near 56.
std::vector<float> pseudoHdrTable(int bits) {
  const std::size_t n = std::size_t{1} << bits;
  std::vector<float> t(n);
  // A double, so that i / top below is not an integer division.
  const double top = static_cast<double>(n - 1);
  t[0] = 0.0f;
  for (std::size_t i = 1; i < n; ++i) t[i] = static_cast<float>(top * std::pow(i / top, 2.2));
  return t;
}

StartMethod startMethodFor(bool sticky, const QVariant& storedMethod, const QVariant& storedPreset, int count) {
  StartMethod s{1, "Default"};
  if (!sticky) return s;
  // A missing preset gives an empty name, not "Default". The name is taken even if no method is
  // stored and method 1 stays.
  s.presetName = storedPreset.isValid() ? storedPreset.toString() : QString("");
  if (auto m = storedInt(storedMethod)) {
    s.method = *m;
    // Methods above 9 are not started with a single version. The preset goes back to "Default"
    // along with the method, as it was stored for the other one.
    if (*m > 9 && count == 1) {
      s.method = 1;
      s.presetName = "Default";
    }
  }
  return s;
}

QString methodKey(int method) { return QString("Method%1").arg(method); }

QByteArray getDefaultParam(int method, int docType) {
  MethodSettings s{};
  tmparam_default(method, docType, &s);
  // The byte array copies the struct, so the block outlives the local.
  return QByteArray(reinterpret_cast<const char*>(&s), sizeof s);
}

// All four keys are always filled. Without sticky settings the store is never asked.
SettingValuesDico buildInitialSettingValuesDico(bool sticky, const StoreReader& store) {
  SettingValuesDico dico;
  const auto previous = sticky ? storedInt(store("PreviousProcessingMethod")) : std::nullopt;
  for (int m : {1, 2, 3, 10}) {
    QByteArray block;
    if (previous && *previous == m) {
      const QVariant v = store(QString("PreviousSettingsMethod%1").arg(m));
      // Only a block of exactly the struct's size is accepted, since sameCoreTm3Param later copies
      // that many bytes out of it.
      if (v.isValid() && v.toByteArray().size() == static_cast<int>(sizeof(MethodSettings))) block = v.toByteArray();
    }
    dico[methodKey(m)] = block.isEmpty() ? getDefaultParam(m, 0) : block;
  }
  return dico;
}

bool sameCoreTm3Param(const SettingValuesDico& dico, const QByteArray* block) {
  const auto it = dico.find(methodKey(3));
  constexpr int kSize = sizeof(MethodSettings);
  // Both sizes are checked before the copies below read kSize bytes from each block.
  if (!block || block->size() != kSize || it == dico.end() || it->second.size() != kSize) return false;
  MethodSettings a, b;
  std::memcpy(&a, block->constData(), kSize);
  std::memcpy(&b, it->second.constData(), kSize);
  // Other slots may differ: a change in slot 3 alone still gives true.
  for (int slot : {0, 1, 2, 6, 15})
    if (!(a[slot] == b[slot])) return false;
  return true;
}

void updateSettingValuesDico(SettingValuesDico* dico, int method, const QByteArray& block, bool* isSameCore) {
  // Must come before the assignment, or the new block would be compared with itself. For other
  // methods the flag is left untouched.
  if (method == 3 && isSameCore) *isSameCore = sameCoreTm3Param(*dico, &block);
  (*dico)[methodKey(method)] = QByteArray(block.constData(), block.size());
}

// The values are the member initialisers of PrefSheetValues, so a default is changed there.
PrefSheetValues prefSheetDefaults() { return PrefSheetValues{}; }

PrefSheetValues prefSheetShown(const QVariant& stored, const QString& keyword, const QString& suffix) {
  PrefSheetValues v = prefSheetDefaults();
  v.keyword = keyword;
  v.fileSuffix = suffix;
  if (!stored.isValid()) return v;
  const QVariantMap p = stored.toMap();
  // The row runs opposite to the flag: a stored 1 is row 0.
  if (auto s = storedInt(p.value("StickySettings")); s && (*s == 0 || *s == 1)) v.settingsRow = 1 - *s;
  // An empty optional never equals 1, so a missing entry shows row 0.
  v.refreshRow = storedInt(p.value("RefreshContinuously")) == 1 ? 1 : 0;
  auto entry = [&](const char* key, int* field) {
    if (auto e = storedInt(p.value(key)); e && *e >= 0 && *e < 3) *field = *e;
  };
  entry("ApplyNoiseReduction", &v.needNR);
  entry("ApplyCAReduction", &v.reduceCA);
  entry("SaveFileFormat", &v.saveFormat);
  // Out-of-range quality is dropped, not clamped: a stored 5 shows 100.
  if (auto q = storedInt(p.value("SaveJpegQuality")); q && *q >= 10 && *q <= 100) v.quality = *q;
  // Tested against 0, so a missing entry counts as on.
  v.reimport = storedInt(p.value("ReimportSavedImage")) == 0 ? 0 : 1;
  if (auto st = storedInt(p.value("StackWithSource"))) v.stackWithSource = *st == 1 ? 1 : 0;
  // Presence is tested, not content, so a stored empty keyword still replaces the session's.
  if (p.contains("Keyword")) v.keyword = p.value("Keyword").toString();
  if (p.contains("FileSuffix")) v.fileSuffix = p.value("FileSuffix").toString();
  return v;
}

// Undoes the row flip of prefSheetShown, so values within range survive closing and reopening the
// sheet.
QVariantMap prefSheetStored(const PrefSheetValues& v) {
  return {{"StickySettings", 1 - v.settingsRow},     {"ApplyNoiseReduction", v.needNR},
          {"ApplyCAReduction", v.reduceCA},          {"SaveFileFormat", v.saveFormat},
          {"SaveJpegQuality", v.quality},            {"Keyword", v.keyword},
          {"FileSuffix", v.fileSuffix},              {"RefreshContinuously", v.refreshRow},
          {"ReimportSavedImage", v.reimport},        {"StackWithSource", v.stackWithSource}};
}

PrefSheetEnabling prefSheetEnabling(const PrefSheetValues& v) {
  PrefSheetEnabling e;
  e.format = e.stacking = e.suffix = v.reimport != 0;
  // Format 0 is the only one with a quality setting.
  e.quality = v.reimport != 0 && v.saveFormat == 0;
  return e;
}

}  // namespace vt::plugin
