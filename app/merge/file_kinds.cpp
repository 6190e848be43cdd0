/*
 * Sorts files into ImageFileType codes by their extension and looks at their contents in a few
 * narrow cases. The lookup walks a table of extension groups and takes the first exact match; for
 * a TIFF it may then ask the raw decoder whether the file is really a camera raw one. Separately,
 * the first 16 bytes of a file tell a Photoshop document from others and help to explain why the
 * decoder refused a file. The tables are constant, and no call leaves state behind for the next.
 */
#include "app/merge/file_kinds.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace vt {

namespace {
// The forms are compared exactly, so a mixed-case extension such as "Tif" is in no group and its
// file gets code 0.
constexpr const char* kTiff[] = {"tif", "tiff", "TIF", "TIFF"};
constexpr const char* kJpeg[] = {"jpg", "jpe", "JPG", "JPE", "jpeg", "JPEG"};
constexpr const char* kPsd[] = {"psd", "PSD"};
constexpr const char* kCanon[] = {"crw", "CRW", "cr2", "CR2"};
constexpr const char* kNikon[] = {"nef", "NEF", "nrw", "NRW"};
constexpr const char* kFuji[] = {"raf", "RAF"};
constexpr const char* kOlympus[] = {"orf", "ORF"};
constexpr const char* kPentax[] = {"pef", "PEF"};
constexpr const char* kSony[] = {"srf", "SRF", "sr2", "SR2", "arw", "ARW", "srw", "SRW"};
constexpr const char* kRaw[] = {"raw", "RAW", "rw2", "RW2"};
constexpr const char* kRawMergeDialog[] = {"raw", "RAW", "rw2", "RW2", "rwl", "RWL"};
constexpr const char* kMinolta[] = {"mrw", "MRW"};
constexpr const char* kKodak[] = {"dcr", "DCR", "kdc", "KDC"};
constexpr const char* kDng[] = {"dng", "DNG"};
constexpr const char* kMos[] = {"mos", "MOS"};
constexpr const char* kX3f[] = {"x3f", "X3F"};
constexpr const char* kHasselblad[] = {"fff", "FFF", "3fr", "3FR"};
constexpr const char* kRadiance[] = {"hdr", "HDR"};
constexpr const char* kOpenExr[] = {"exr", "EXR"};

// The spans point into the constant arrays above, so the tables hold no copies. A form that stood
// in two groups would get the code of the earlier one.
const FileKindGroup kFileUtilsGroups[] = {
    {1, kTiff},     {2, kJpeg},    {3, kPsd},     {11, kCanon},       {12, kNikon},
    {13, kFuji},    {14, kOlympus}, {15, kPentax}, {16, kSony},        {17, kRaw},
    {18, kMinolta}, {19, kKodak},  {20, kDng},    {21, kMos},         {22, kX3f},
    {23, kHasselblad}, {100, kRadiance}, {101, kOpenExr},
};

const FileKindGroup kMergeDialogGroups[] = {
    {1, kTiff},     {2, kJpeg},    {3, kPsd},     {11, kCanon}, {12, kNikon},
    {13, kFuji},    {14, kOlympus}, {15, kPentax}, {16, kSony},  {17, kRawMergeDialog},
    {18, kMinolta}, {19, kKodak},  {20, kDng},    {21, kMos},   {22, kX3f},
    {23, kHasselblad},
};
}  // namespace

const FileKindTable kFileUtilsFileKinds{kFileUtilsGroups};
const FileKindTable kMergeDialogFileKinds{kMergeDialogGroups};

int identifyRawFile(const std::string& path, RawInfo& info) {
  // Only the first element is 1; the language sets the other eleven to 0.
  float primaries[12] = {1.0f};
  return get_raw_info(path.c_str(), primaries, &info);
}

namespace {

// Whether the first bytes of a file are those of a camera raw container: TIFF-based (most
// makers, DNG), Canon CRW, Fujifilm, Sigma, Minolta, Olympus and Panasonic.
bool rawContainerSignature(const unsigned char* b, std::size_t n) {
  // A shorter read, an empty file included, cannot hold even the shortest full signature.
  if (n < 4) return false;
  if (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0) return true;
  if (std::memcmp(b, "IIRO", 4) == 0 || std::memcmp(b, "IIRS", 4) == 0 || std::memcmp(b, "IIU", 3) == 0) return true;
  if (std::memcmp(b, "FUJI", 4) == 0 || std::memcmp(b, "FOVb", 4) == 0 || std::memcmp(b, "\0MRM", 4) == 0) return true;
  // This mark sits after a 6-byte start, so 6 + 8 = 14 bytes must have been read before it may be
  // compared.
  return n >= 14 && std::memcmp(b + 6, "HEAPCCDR", 8) == 0;
}

// Reads the first bytes of a file into `head` (16 bytes): their count, or -1 with errno's value
// in *error when the file cannot be opened or read.
ssize_t readHead(const std::string& path, unsigned char head[16], int* error) {
  // With O_NONBLOCK, opening a named pipe that has no writer returns at once instead of hanging
  // the caller.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  // A read interrupted by a signal is tried again. errno is saved before close, which could
  // overwrite it; after a successful read the saved value means nothing, so callers test the count
  // first.
  ssize_t n;
  do n = ::read(fd, head, 16);
  while (n < 0 && errno == EINTR);
  *error = errno;
  ::close(fd);
  return n;
}

}  // namespace

std::string rawFileProblem(const std::string& path, int code) {
  // Answered before the file is opened, since its contents have no bearing on a lack of memory.
  if (code == -4) return "not enough memory";
  unsigned char head[16] = {};
  int error = 0;
  const ssize_t n = readHead(path, head, &error);
  if (n < 0) return std::strerror(error);
  return rawContainerSignature(head, static_cast<std::size_t>(n)) ? "the raw data is damaged" : "not a camera raw file";
}

bool is_photoshop_document(const std::string& path) {
  unsigned char head[16] = {};
  int error = 0;
  // A failed read gives -1 and a short file less than 4, so both answer false without a
  // comparison.
  return readHead(path, head, &error) >= 4 && std::memcmp(head, "8BPS", 4) == 0;
}

std::string pathExtension(const std::string& path) {
  // The last component is cut out first, so that a dot in a folder name does not count: "/p.jpg/a"
  // has no extension.
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // The dot itself is left out: "a.tiff.txt" gives "txt", and "a." gives an empty string just as a
  // name without a dot does.
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

int determineTypeFichier(const std::string& path, FileKindTable table, const FileKindOptions& options) {
  const std::string ext = pathExtension(path);
  if (ext.empty()) return kFileTypeOther;
  for (const FileKindGroup& group : table) {
    for (const char* form : group.forms) {
      if (ext != form) continue;
      // The decoder is asked only for code 1, with the preference on and an identification set;
      // any other match returns without opening the file.
      if (group.code != kFileTypeTiff || !options.tifAsRaw || !options.identify) return group.code;
      RawInfo info{};
      const int r = options.identify(path, info);
      // Both tests must hold. A decoder error, or a known file of another maker code, leaves the
      // file an ordinary TIFF.
      return r == kRawInfoKnown && info[kRawInfoCameraMatrix] == kRawInfoTiffRaw ? kFileTypeRawTiff
                                                                                  : kFileTypeTiff;
    }
  }
  return kFileTypeOther;
}

}  // namespace vt
