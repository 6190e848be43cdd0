// The batch's source list and its grouping into bracketed sets: the folder reading, the type
// filter with fixed grouping, partial frames, automatic detection from exposure data and
// capture times, and the removal of entries. Set s is the run of bracketList[s] entries of
// filteredPathList that follows the earlier sets; the sizes never add up to more entries
// than the list holds.
#pragma once

#include <QString>
#include <QStringList>

#include <ctime>
#include <functional>

#include "app/batch/BatchJob.h"
#include "app/merge/file_kinds.h"
#include "files/metadata.h"

namespace vt::app::batch {

// The batch's extension groups (fileTypes): TIFF 1, JPEG 2, PSD 3, the raw families 11..23.
extern const vt::FileKindTable kBatchFileKinds;

// What the grouping needs from outside: the type of a file and its metadata. The defaults
// read the file (the TifAsRaw preference decides whether TIFF files are identified).
struct SourceServices {
  std::function<int(const QString& path)> fileType;
  std::function<void(MetadataBuf* meta, GpsInfo* gps, int* orientation, const QString& path, int type)> metadata;
  std::time_t now = 0;  // reference of capture times; 0: the current time
};
SourceServices defaultSourceServices();

// determineTypeFichier over kBatchFileKinds (TifAsRaw from the preferences).
int determineTypeFichier(const QString& path);
// One photo's records: the EXIF reader for types 1..3, the raw identification for types
// above 9 (orientation 1); other types leave the records untouched.
void retrieveExif(MetadataBuf* meta, GpsInfo* gps, int* orientation, const QString& path, int type);

// The type test of the filter item f: 0 any typed file, 1..3 that type, 4 and above raw.
bool passesFilter(int type, int filter);
// True when some value lies less than 0.2 from ev.
bool evAlreadyTaken(const QList<float>& evs, float ev);

// getAndSetPathListFromFolder: reads `folder` into pathList and arrFolders and, with
// advanced grouping on, computes the advanced sets. A folder that cannot be listed gives an
// empty list.
void getAndSetPathListFromFolder(BatchJob& job, const QString& folder, const SourceServices& io);
// filterFileList: type filter and fixed grouping, or the filter over the advanced sets.
void filterFileList(BatchJob& job, const SourceServices& io);
// One folder of a run's walk over the sub-folders: the folder's own files become pathList,
// filtered and cut into sets by the fixed grouping (the advanced sets of the window's list
// belong to no walked folder).
void listWalkedFolder(BatchJob& job, const QString& folder, const SourceServices& io);
void updateFileListPartialSelect(BatchJob& job, const SourceServices& io);
void updateFileListAutoDetect(BatchJob& job, const SourceServices& io);
// removeImages: removes the selected rows of the file table and refilters.
void removeImages(BatchJob& job, const QList<int>& selectedRows, const SourceServices& io);

// The source as the window reads it when it opens, when the source is chosen and when
// sub-folder handling changes: re-read the folder, then filteredPathList becomes the
// sub-folders (processed one by one) or the filtered list.
void rereadSource(BatchJob& job, const SourceServices& io);
// Files chosen by hand are appended to pathList; the source folder is the first one's.
void addChosenFiles(BatchJob& job, const QStringList& files, const SourceServices& io);

}  // namespace vt::app::batch
