/*
 * Gathers the photos of a bracketed batch and cuts them into sets. A folder reading or a hand-made
 * choice fills pathList; with advanced grouping, a partial selection or exposure detection derives
 * a second list with its own set sizes. filterFileList then turns whichever list applies into
 * filteredPathList and bracketList, so it has to run again after any change to its inputs. All
 * state lives in the BatchJob passed in, while file types and metadata come through
 * SourceServices, which lets a caller replace the disk access.
 */
#include "app/batch/batch_sources.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/merge/folder_listing.h"
#include "app/merge/photo_metadata.h"
#include "files/image_records.h"
#include "platform/preferences.h"

namespace vt::app::batch {

const vt::FileKindTable kBatchFileKinds = vt::kMergeDialogFileKinds;

namespace {

QStringList toQt(const std::vector<std::string>& v) {
  QStringList out;
  out.reserve(static_cast<qsizetype>(v.size()));
  for (const auto& s : v) out << QString::fromStdString(s);
  return out;
}

QStringList listFiles(const QString& folder) {
  std::vector<std::string> files;
  vt::list_folder_files(folder.toStdString(), &files);
  return toQt(files);
}

QStringList listFolders(const QString& folder) {
  std::vector<std::string> folders;
  vt::list_subfolders(folder.toStdString(), &folders);
  return toQt(folders);
}

// The exposure value and capture time of a photo; false when it has no exposure data.
bool exposureData(const MetadataBuf& m, std::time_t now, float* ev, double* t) {
  const double a = m.numExposure, b = m.denExposure, c = m.numAperture, d = m.denAperture;
  // A zero exposure time would give an infinite value: it counts as no exposure data.
  if (!(a > 0 && b > 0 && c > 0 && d > 0)) return false;
  // A missing sensitivity counts as ISO 100.
  const double iso = m.iso <= 0 ? 100.0 : m.iso;
  const double f = c / d;
  // Less light gives a higher value: 1/100 s at ISO 100 and f/8 is 0.01 * 100 / 64 = 1/64, so the
  // result is 6.
  const double value = -std::log2((a / b) * iso / (f * f));
  *ev = static_cast<float>(value);
  // One byte more than is copied, and zeroed, so the text is terminated even when the record fills
  // all 20 bytes.
  char date[21] = {};
  std::memcpy(date, m.date_time, 20);
  double seconds = 0;
  if (vt::time_from_datetime(date, now, &seconds) != 1) seconds = 0;
  *t = seconds;
  return std::isfinite(value) && *ev != 0.0f && seconds != 0;
}

}  // namespace

int determineTypeFichier(const QString& path) {
  vt::FileKindOptions options;
  // Anything but "NO", an unset preference included, leaves the option on.
  options.tifAsRaw = vt::platform::Preferences::standard().stringForKey(QStringLiteral("TifAsRaw"), {}) != "NO";
  return vt::determineTypeFichier(path.toStdString(), kBatchFileKinds, options);
}

void retrieveExif(MetadataBuf* meta, GpsInfo* gps, int* orientation, const QString& path, int type) {
  vt::retrieve_photo_metadata(meta, gps, orientation, path.toStdString(), type);
}

SourceServices defaultSourceServices() {
  SourceServices io;
  io.fileType = [](const QString& p) { return determineTypeFichier(p); };
  io.metadata = [](MetadataBuf* m, GpsInfo* g, int* o, const QString& p, int t) { retrieveExif(m, g, o, p, t); };
  return io;
}

// Types 4 to 9 pass only with filter 0 or below, since the raw choice starts at type 10. Type 0
// passes no filter.
bool passesFilter(int type, int filter) {
  if (filter <= 0) return type != 0;
  if (filter <= 3) return type == filter;
  return type >= 10;
}

bool evAlreadyTaken(const QList<float>& evs, float ev) {
  // 10.0 and 10.1 count as the same exposure, while steps of a third of a stop stay distinct. An
  // empty list gives false.
  return std::any_of(evs.begin(), evs.end(), [ev](float v) { return std::fabs(v - ev) < 0.2f; });
}

void getAndSetPathListFromFolder(BatchJob& job, const QString& folder, const SourceServices& io) {
  if (!job.processSubfolders) {
    job.pathList = listFiles(folder);
    if (job.advancedBrackets) {
      // A new reading replaces any earlier advanced grouping.
      job.advancedSelectPathList.reset();
      job.advancedBracketList.clear();
      if (!job.pathList.isEmpty()) {
        if (job.autoDetect) updateFileListAutoDetect(job, io);
        else updateFileListPartialSelect(job, io);
      }
    }
    return;
  }
  const QStringList folders = listFolders(folder);
  job.arrFolders = folders.isEmpty() ? std::nullopt : std::optional<QStringList>(folders);
  // Here pathList holds folder paths instead of photos.
  if (job.subfolderProcess != 1 || folders.isEmpty()) {
    job.pathList = folders;
    return;
  }
  // Sets across sub-folders: the i-th photo of every sub-folder, for i up to the smallest
  // count.
  QList<QStringList> lists;
  // -1 means no sub-folder with files was seen yet; if it stays so, the loop below runs zero times
  // and the list is empty.
  qsizetype m = -1;
  for (const QString& f : folders) {
    QStringList files = listFiles(f);
    // An empty sub-folder is left out; counting it would bring the smallest count to 0 and lose
    // every set.
    if (files.isEmpty()) continue;
    m = m < 0 ? files.size() : std::min(m, files.size());
    lists << files;
  }
  // Folders a with 3 files and b with 2 give a0 b0 a1 b1; a2 has no partner and is dropped.
  QStringList interleaved;
  for (qsizetype i = 0; i < m; ++i)
    for (const QStringList& l : lists) interleaved << l[i];
  job.pathList = interleaved;
  const int n = static_cast<int>(lists.size());
  // frameCount is the set size minus one: three folders give 2, which filterFileList turns back
  // into sets of 3. With a single folder, or more than the choice can hold, the job's own count
  // stays.
  if (n >= 2 && n - 1 < kBracketItems) job.frameCount = n - 1;
}

void filterFileList(BatchJob& job, const SourceServices& io) {
  const bool grouped = job.advancedBrackets && job.advancedSelectPathList.has_value();
  // A reference into the job, not a copy, so the results are collected in kept and sizes and
  // stored only after the loops.
  const QStringList& input = grouped ? *job.advancedSelectPathList : job.pathList;
  if (input.isEmpty()) {
    // Nothing to process: no set either, so the sizes cannot point past the list.
    job.filteredPathList.reset();
    job.bracketList.clear();
    return;
  }
  QStringList kept;
  QList<int> sizes;
  if (grouped) {
    // The advanced sets stay aligned: a set whose first photo fails the test goes with all
    // its photos; a kept set keeps the photos that pass, and its size becomes their number.
    qsizetype at = 0;
    for (int size : job.advancedBracketList) {
      int n = 0;
      bool firstPasses = false;
      // The position moves on for rejected photos too; otherwise the next set would start at the
      // wrong place. With the JPEG filter, a set of JPEG, raw, JPEG keeps two photos and gets size
      // 2, while raw, JPEG, JPEG vanishes entirely.
      for (int k = 0; k < size && at < input.size(); ++k, ++at) {
        const bool pass = passesFilter(io.fileType(input[at]), job.filter);
        if (k == 0) firstPasses = pass;
        if (firstPasses && pass) {
          kept << input[at];
          ++n;
        }
      }
      if (firstPasses && n > 0) sizes << n;
    }
  } else {
    for (const QString& p : input)
      if (passesFilter(io.fileType(p), job.filter)) kept << p;
    const int count = static_cast<int>(kept.size());
    if (job.frameCount >= 1) {
      // With frameCount 2, eight kept photos give two sets of 3. The last two stay in the filtered
      // list but belong to no set.
      const int n = job.frameCount + 1;
      for (int s = 0; s < count / n; ++s) sizes << n;
    } else if (count > 0) {
      sizes << count;
    }
  }
  job.filteredPathList = kept;
  job.bracketList = sizes;
}

void listWalkedFolder(BatchJob& job, const QString& folder, const SourceServices& io) {
  job.pathList = listFiles(folder);
  // Clearing the advanced list is what makes filterFileList fall back to pathList and the fixed
  // grouping.
  job.advancedSelectPathList.reset();
  job.advancedBracketList.clear();
  filterFileList(job, io);
}

void updateFileListPartialSelect(BatchJob& job, const SourceServices& io) {
  // The full bracket size is odd: 0 stands for 3 frames, 1 for 5 and 2 for 7.
  const int n = 2 * job.advancedFramesNumber + 3;
  QList<int> rows;
  // Rows outside the bracket and repeats are dropped, then sorted so photos keep their shooting
  // order: 2, 0, 2, 9 with n = 3 become 0 and 2.
  for (int r : job.selectedFrames)
    if (r >= 0 && r < n && !rows.contains(r)) rows << r;
  std::sort(rows.begin(), rows.end());
  QStringList photos;
  for (const QString& p : job.pathList) {
    const int t = io.fileType(p);
    if (t != 0 && passesFilter(t, job.filter)) photos << p;
  }
  QStringList selected;
  QList<int> sizes;
  // Only complete brackets count. Seven photos with n = 3 and rows 0 and 2 select photos 0, 2, 3
  // and 5 in two sets of 2; photo 6 is ignored.
  for (qsizetype shot = 0; (shot + 1) * n <= photos.size(); ++shot) {
    for (int r : rows) selected << photos[shot * n + r];
    sizes << static_cast<int>(rows.size());
  }
  job.advancedSelectPathList = selected;
  job.advancedBracketList = sizes;
  job.bracketList = sizes;
}

void updateFileListAutoDetect(BatchJob& job, const SourceServices& io) {
  const int m = job.autoFrom, M = job.autoTo;
  const double g = autoTimeGap(job.autoTimeDiff);
  // Taken once, so every photo's capture time is judged against the same reference.
  const std::time_t now = io.now ? io.now : std::time(nullptr);
  QStringList selected;
  QList<int> sizes;
  QStringList group;
  QList<float> evs;
  double prevT = 0;
  int prevType = 0;
  // The upper bound needs no test here, because a group is closed as soon as it reaches M.
  auto fits = [&](qsizetype size) { return size >= m && (job.autoEven || size % 2 == 1); };
  // Ends the open group, keeping it only if it fits or the check is waived. The group is cleared
  // either way, so the photos of a refused group end up in no set.
  auto closeGroup = [&](bool checkBounds) {
    if (!group.isEmpty() && (!checkBounds || fits(group.size()))) {
      selected << group;
      sizes << static_cast<int>(group.size());
    }
    group.clear();
    evs.clear();
  };
  for (const QString& p : job.pathList) {
    const int t = io.fileType(p);
    // A file of another type is passed over without ending the group, so a raw photo between two
    // JPEGs does not split them under the JPEG filter. A photo without exposure data does end it.
    if (t == 0 || !passesFilter(t, job.filter)) continue;
    MetadataBuf meta{};
    GpsInfo gps{};
    int orientation = 0;
    io.metadata(&meta, &gps, &orientation, p, t);
    float ev = 0;
    double T = 0;
    if (!exposureData(meta, now, &ev, &T)) {
      closeGroup(true);
      continue;
    }
    // The gap is measured from the previous photo, not the first: with a limit of 3, photos at 0,
    // 2 and 4 seconds stay together. A repeated exposure breaks the group, so values 10, 12, 8, 10
    // start a new set at the fourth photo.
    const bool joins = !group.isEmpty() && std::trunc(std::fabs(T - prevT)) < g && t == prevType &&
                       !evAlreadyTaken(evs, ev);
    if (joins) {
      group << p;
      evs << ev;
      // Closing at M leaves the group empty, which makes the next usable photo start a new one.
      if (group.size() >= M) closeGroup(false);
    } else {
      closeGroup(true);
      group << p;
      evs << ev;
    }
    prevT = T;
    prevType = t;
  }
  // A group still open when the list ends is taken when it meets the bounds and the parity
  // rule, whether or not the last entries were skipped by the type test.
  closeGroup(true);
  job.advancedSelectPathList = selected;
  job.advancedBracketList = sizes;
  job.bracketList = sizes;
}

void removeImages(BatchJob& job, const QList<int>& selectedRows, const SourceServices& io) {
  if (selectedRows.isEmpty() || !job.filteredPathList) return;
  const bool grouped = job.advancedBrackets && job.advancedSelectPathList.has_value();
  // Which list is edited follows the same test as in filterFileList, since the selected rows index
  // the result made from that list.
  const QStringList edited = grouped ? *job.advancedSelectPathList : job.pathList;
  const QStringList& filtered = *job.filteredPathList;
  QStringList kept;
  QList<int> sizes = job.advancedBracketList;
  qsizetype i = 0;
  int set = 0, inSet = 0;
  for (const QString& entry : edited) {
    bool removed = false;
    // filteredPathList is an in-order extract of the edited list, so walking both together tells
    // the table row of each entry. Entries the filter had hidden do not match and are kept.
    if (i < filtered.size() && entry == filtered[i]) {
      removed = selectedRows.contains(static_cast<int>(i));
      ++i;
    }
    if (removed) {
      if (grouped && set < sizes.size()) --sizes[set];
    } else {
      kept << entry;
    }
    // Set ends are counted against the unchanged sizes in the job, not the copy being lowered, or
    // the boundaries would shift. Sizes 3, 3 with row 1 removed become 2, 3.
    if (grouped && set < job.advancedBracketList.size() && ++inSet >= job.advancedBracketList[set]) {
      ++set;
      inSet = 0;
    }
  }
  if (grouped) {
    // A removal lowers its set's size; an emptied set vanishes.
    sizes.removeAll(0);
    job.advancedSelectPathList = kept;
    job.advancedBracketList = sizes;
  } else {
    job.pathList = kept;
  }
  // With fixed grouping the sets are cut afresh, so photos after a removed one move up into
  // earlier sets.
  filterFileList(job, io);
}

void rereadSource(BatchJob& job, const SourceServices& io) {
  // Only a folder selection is read again; files chosen by hand would otherwise be replaced by the
  // folder's content.
  if (!job.sourcePath.isEmpty() && job.selectionType == 0) getAndSetPathListFromFolder(job, job.sourcePath, io);
  if (job.subfoldersOneByOne()) {
    // The entries are folders here, so the photo type filter must not run over them.
    job.filteredPathList = job.arrFolders;
    return;
  }
  filterFileList(job, io);
}

void addChosenFiles(BatchJob& job, const QStringList& files, const SourceServices& io) {
  if (files.isEmpty()) return;
  // There is no check for duplicates: a file chosen twice is listed twice.
  job.pathList << files;
  job.sourcePath = QFileInfo(files.first()).absolutePath();
  filterFileList(job, io);
}

}  // namespace vt::app::batch
