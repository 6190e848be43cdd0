#include "platform/preferences.h"

#include <QDir>
#include <QFileDevice>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStringConverter>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>

namespace vt::platform {
namespace {

std::mutex g_standard_mutex;
std::unique_ptr<Preferences> g_standard;

QString standardPath() {
  // XDG base directories: a relative or empty XDG_CONFIG_HOME is ignored.
  QString base = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + "/.config";
  return base + "/VantoralPro/VantoralPro.conf";
}

bool isNumber(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong:
    case QMetaType::ULongLong: case QMetaType::Double: case QMetaType::Float:
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::Long: case QMetaType::ULong:
      return true;
    default:
      return false;
  }
}

// The text of a single value as the INI file holds it, so that a value reads the same
// before and after the file is read back (the file keeps numbers as text). nullopt for
// anything that is not a single text or number.
std::optional<QString> scalarText(const QVariant& v) {
  if (v.typeId() == QMetaType::QString) return v.toString();
  if (isNumber(v)) return v.toString();
  return std::nullopt;
}

std::optional<int> wholeNumber(const QString& text) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok, 10);
  if (!ok) return std::nullopt;
  return value;
}

std::optional<double> finiteNumber(const QString& text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

// A whole number that fits an int comes back as an int (the file keeps no int types).
QVariant normalized(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::LongLong: case QMetaType::ULongLong: case QMetaType::Double: {
      const double d = v.toDouble();
      if (std::trunc(d) == d && d >= std::numeric_limits<int>::min() &&
          d <= std::numeric_limits<int>::max()) {
        return static_cast<int>(d);
      }
      return v;
    }
    case QMetaType::QVariantList: {
      QVariantList list = v.toList();
      for (QVariant& e : list) e = normalized(e);
      return list;
    }
    case QMetaType::QVariantMap: {
      QVariantMap map = v.toMap();
      for (QVariant& e : map) e = normalized(e);
      return map;
    }
    default:
      return v;
  }
}

// Array elements written as text come back as numbers where they read as numbers.
QVariant arrayElement(const QVariant& v) {
  if (v.typeId() != QMetaType::QString) return normalized(v);
  const QString text = v.toString();
  if (auto i = wholeNumber(text)) return *i;
  if (auto d = finiteNumber(text)) return *d;
  return v;
}

// The preferences file. It is INI ([General], then key=value lines), read and written here
// rather than by QSettings' own INI code, which decodes binary streams from the file without
// checking their sizes, so that a damaged file could crash the application at start.
//   text and numbers   as they are, with \\, \n, \r, \t and \xHH escapes; a leading "@"
//                      doubled, blanks at either end escaped
//   data blocks        @Data(<base64>)
//   arrays, dictionaries  @Json(<compact JSON>), data inside them as {"@data": "<base64>"}
// Lines that are not of this form, and values that do not decode, are left out (they read
// as absent), and are gone from the file at the next write.

QString escapeText(const QString& text) {
  QString out;
  out.reserve(text.size() + 2);
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    const bool edge = i == 0 || i == text.size() - 1;
    if (c == u'\\') out += u"\\\\";
    else if (c == u'\n') out += u"\\n";
    else if (c == u'\r') out += u"\\r";
    else if (c == u'\t') out += u"\\t";
    else if (c.unicode() < 0x20 || c.unicode() == 0x7f || (edge && c == u' '))
      out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    else out += c;
  }
  if (out.startsWith(u'@')) out.prepend(u'@');
  return out;
}

bool isHexDigit(QChar c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

QString unescapeText(QStringView text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c != u'\\' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    const QChar e = text[i + 1];
    if (e == u'\\') { out += u'\\'; ++i; }
    else if (e == u'n') { out += u'\n'; ++i; }
    else if (e == u'r') { out += u'\r'; ++i; }
    else if (e == u't') { out += u'\t'; ++i; }
    else if (e == u'x' && i + 3 < text.size() && isHexDigit(text[i + 2]) && isHexDigit(text[i + 3])) {
      out += QChar(text.mid(i + 2, 2).toInt(nullptr, 16));
      i += 3;
    } else {
      out += c;
    }
  }
  return out;
}

// Keys: letters, digits and "_.-/" as they are ("/" separates groups), anything else
// %-encoded (UTF-8).
QString escapeKey(const QString& key) {
  return QString::fromLatin1(key.toUtf8().toPercentEncoding("_.-/"));
}

QString unescapeKey(QStringView key) {
  return QString::fromUtf8(QByteArray::fromPercentEncoding(key.trimmed().toLatin1()));
}

QJsonValue toJson(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::QByteArray:
      return QJsonObject{{"@data", QString::fromLatin1(v.toByteArray().toBase64())}};
    case QMetaType::QVariantMap: {
      QJsonObject object;
      const QVariantMap map = v.toMap();
      for (auto it = map.begin(); it != map.end(); ++it) object.insert(it.key(), toJson(it.value()));
      return object;
    }
    case QMetaType::QVariantList: case QMetaType::QStringList: {
      QJsonArray array;
      for (const QVariant& e : v.toList()) array.append(toJson(e));
      return array;
    }
    case QMetaType::Bool:
      return v.toBool();
    case QMetaType::QString:
      return v.toString();
    default:
      if (isNumber(v)) {
        if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) return v.toDouble();
        return v.toLongLong();
      }
      return v.isValid() ? QJsonValue(v.toString()) : QJsonValue();
  }
}

QVariant fromJson(const QJsonValue& j) {
  switch (j.type()) {
    case QJsonValue::Object: {
      const QJsonObject object = j.toObject();
      if (object.size() == 1 && object.contains("@data") && object.value("@data").isString()) {
        auto decoded = QByteArray::fromBase64Encoding(object.value("@data").toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        return decoded ? QVariant(*decoded) : QVariant();
      }
      QVariantMap map;
      for (auto it = object.begin(); it != object.end(); ++it) map.insert(it.key(), fromJson(it.value()));
      return map;
    }
    case QJsonValue::Array: {
      QVariantList list;
      for (const QJsonValue& e : j.toArray()) list.append(fromJson(e));
      return list;
    }
    case QJsonValue::Bool: return j.toBool();
    case QJsonValue::Double: return normalized(j.toVariant());
    case QJsonValue::String: return j.toString();
    default: return QVariant();
  }
}

std::optional<QString> encodeValue(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::QByteArray:
      return QStringLiteral("@Data(") + QString::fromLatin1(v.toByteArray().toBase64()) + ")";
    case QMetaType::QVariantMap: case QMetaType::QVariantList: case QMetaType::QStringList: {
      const QJsonValue j = toJson(v);
      const QJsonDocument doc = j.isObject() ? QJsonDocument(j.toObject()) : QJsonDocument(j.toArray());
      return QStringLiteral("@Json(") + QString::fromUtf8(doc.toJson(QJsonDocument::Compact)) + ")";
    }
    case QMetaType::QString:
      return escapeText(v.toString());
    default:
      if (isNumber(v) || v.typeId() == QMetaType::Bool) return v.toString();
      return std::nullopt;
  }
}

std::optional<QVariant> decodeValue(QStringView text) {
  auto inside = [&](QStringView open) -> std::optional<QStringView> {
    if (!text.startsWith(open) || !text.endsWith(u')')) return std::nullopt;
    return text.mid(open.size(), text.size() - open.size() - 1);
  };
  if (!text.startsWith(u'@')) return QVariant(unescapeText(text));
  if (text.startsWith(u"@@")) return QVariant(unescapeText(text.mid(1)));
  if (auto body = inside(u"@Data(")) {
    auto decoded = QByteArray::fromBase64Encoding(body->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return QVariant(*decoded);
  }
  if (auto body = inside(u"@Json(")) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) return std::nullopt;
    if (doc.isArray()) return fromJson(doc.array());
    if (doc.isObject()) return fromJson(doc.object());
  }
  return std::nullopt;
}

// A key as escapeKey writes it (blanks around it allowed): letters, digits, "-._~/" and %XX.
bool isWrittenKey(QStringView key) {
  key = key.trimmed();
  if (key.isEmpty()) return false;
  for (qsizetype i = 0; i < key.size(); ++i) {
    const QChar c = key[i];
    if (c == u'%') {
      if (i + 2 >= key.size() || !isHexDigit(key[i + 1]) || !isHexDigit(key[i + 2])) return false;
      i += 2;
    } else if (!(c.isDigit() || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-' || c == u'.' ||
                 c == u'_' || c == u'~' || c == u'/')) {
      return false;
    }
  }
  return true;
}

// Reads the text of a preferences file into `map`. Every line that reads is taken; the
// result names the first line that does not (nullopt when the whole file reads).
std::optional<QString> parsePreferences(const QByteArray& bytes, QSettings::SettingsMap* map) {
  std::optional<QString> problem;
  auto note = [&problem](const QString& what) {
    if (!problem) problem = what;
  };
  if (bytes.contains('\0')) note(QStringLiteral("it holds a zero byte"));
  QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  const QString text = utf8.decode(bytes);
  if (utf8.hasError()) note(QStringLiteral("it is not UTF-8 text"));
  QString section;
  qsizetype start = 0;
  int number = 0;
  while (start < text.size()) {
    qsizetype end = text.indexOf(u'\n', start);
    if (end < 0) end = text.size();
    const QString line = text.mid(start, end - start).trimmed();
    start = end + 1;
    ++number;
    if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#')) continue;
    if (line.startsWith(u'[') && line.endsWith(u']')) {
      const QString name = line.mid(1, line.size() - 2).trimmed();
      section = name == u"General" ? QString() : name + u'/';
      continue;
    }
    const qsizetype eq = line.indexOf(u'=');
    if (eq <= 0 || !isWrittenKey(QStringView(line).left(eq))) {
      note(QStringLiteral("line %1 is not a setting").arg(number));
      continue;
    }
    const QString key = unescapeKey(QStringView(line).left(eq));
    const auto value = decodeValue(QStringView(line).mid(eq + 1).trimmed());
    if (key.isEmpty() || !value) {
      note(QStringLiteral("line %1 does not decode").arg(number));
      continue;
    }
    if (map) map->insert(section + key, *value);
  }
  return problem;
}

bool readPreferencesFile(QIODevice& device, QSettings::SettingsMap& map) {
  // A file that grew past the limit while the program ran is not read further.
  const QByteArray bytes = device.read(Preferences::kMaxFileBytes);
  parsePreferences(bytes, &map);
  return true;  // what could not be read is left out, and the file stays writable
}

// What the preferences file is, looked at without opening anything that is not a regular file.
enum class FileState { Absent, Usable, Refused, Damaged };

struct FileCheck {
  FileState state = FileState::Absent;
  std::string reason;
};

FileCheck refused(std::string reason) { return {FileState::Refused, std::move(reason)}; }

// `path` (a link is followed to its final target) must be absent or a regular file of this
// user. With `parse` set, the file's size and contents are checked too.
FileCheck inspectPreferencesFile(const std::string& path, bool parse) {
  struct stat ls {};
  if (::lstat(path.c_str(), &ls) != 0) {
    if (errno == ENOENT) return {};
    return refused(std::string("it cannot be examined: ") + std::strerror(errno));
  }
  std::string target = path;
  if (S_ISLNK(ls.st_mode)) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return refused(std::string("it is a link that does not resolve: ") + std::strerror(errno));
    target = real;
    std::free(real);
  }
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return refused(std::string("it cannot be examined: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return refused(target == path ? "it is not a regular file" : "its link leads to " + target + ", which is not a regular file");
  if (st.st_uid != ::geteuid()) return refused("it belongs to another user");
  if (!parse) return {FileState::Usable, {}};

  // Opened without blocking and without following a link, in case it changed meanwhile.
  const int fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return refused(std::string("it cannot be opened: ") + std::strerror(errno));
  FileCheck result{FileState::Usable, {}};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    result = refused("it changed while it was examined");
  } else if (st.st_size > Preferences::kMaxFileBytes) {
    result = {FileState::Damaged, "it is larger than 1 MiB"};
  } else {
    QByteArray bytes(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, static_cast<std::size_t>(bytes.size() - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
    bytes.truncate(done);
    if (const auto problem = parsePreferences(bytes, nullptr))
      result = {FileState::Damaged, problem->toStdString()};
  }
  ::close(fd);
  return result;
}

void sayPreferencesNotUsed(const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "Preferences file %s is not read or written (%s); using the default preferences.\n",
               path.c_str(), reason.c_str());
  std::fflush(stderr);
}

bool writePreferencesFile(QIODevice& device, const QSettings::SettingsMap& map) {
  // Checked again at every write: a file that became something else is not replaced.
  if (const auto* file = qobject_cast<const QFileDevice*>(&device)) {
    const std::string path = file->fileName().toStdString();
    const FileCheck check = inspectPreferencesFile(path, false);
    if (check.state == FileState::Refused) {
      sayPreferencesNotUsed(path, check.reason);
      return false;
    }
  }
  QByteArray out = "[General]\n";
  for (auto it = map.begin(); it != map.end(); ++it) {
    const auto value = encodeValue(it.value());
    if (!value) continue;
    out += escapeKey(it.key()).toUtf8() + '=' + value->toUtf8() + '\n';
  }
  return device.write(out) == out.size();
}

QSettings::Format preferencesFormat() {
  static const QSettings::Format format =
      QSettings::registerFormat("conf", readPreferencesFile, writePreferencesFile);
  return format;
}

}  // namespace

std::string settingsFileRefusal(const std::string& path) {
  const FileCheck check = inspectPreferencesFile(path, false);
  return check.state == FileState::Refused ? check.reason : std::string();
}

Preferences& Preferences::standard() {
  std::lock_guard<std::mutex> lock(g_standard_mutex);
  if (!g_standard) g_standard = std::make_unique<Preferences>(standardPath());
  return *g_standard;
}

void Preferences::resetStandard() {
  std::lock_guard<std::mutex> lock(g_standard_mutex);
  g_standard.reset();
}

namespace {
// Moves a damaged preferences file to the first free name of ".damaged", ".damaged.1", ...:
// a file kept from an earlier damage is never replaced. False with errno set on failure.
bool moveAsideDamaged(const std::string& path, std::string* aside) {
  for (int k = 0; k < 1000; ++k) {
    *aside = path + ".damaged" + (k == 0 ? std::string() : "." + std::to_string(k));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside->c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the exclusive rename: a hard link claims the name, never replacing.
    if (::link(path.c_str(), aside->c_str()) == 0) return ::unlink(path.c_str()) == 0;
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}
}  // namespace

Preferences::Preferences(const QString& iniPath) : path_(iniPath) {
  const std::string path = iniPath.toStdString();
  FileCheck check = inspectPreferencesFile(path, true);
  if (check.state == FileState::Damaged) {
    // Kept under another name for the user, not lost; the run starts without preferences.
    std::string aside;
    if (moveAsideDamaged(path, &aside)) {
      std::fprintf(stderr, "Preferences file %s is damaged (%s); moved aside to %s.\n", path.c_str(),
                   check.reason.c_str(), aside.c_str());
      std::fflush(stderr);
      check = {};
    } else {
      check = refused("it is damaged (" + check.reason + ") and cannot be moved aside: " + std::strerror(errno));
    }
  }
  if (check.state == FileState::Refused) {
    sayPreferencesNotUsed(path, check.reason);
    return;
  }
  settings_ = std::make_unique<QSettings>(iniPath, preferencesFormat());
}

Preferences::~Preferences() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (settings_) settings_->sync();
}

QString Preferences::filePath() const { return path_; }

QVariant Preferences::raw(const QString& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_ ? settings_->value(key) : memory_.value(key);
}

void Preferences::store(const QString& key, const QVariant& value) {
  if (key.isEmpty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (settings_) {
    // The value already held (same kind, equal) is not set again: QSettings would count it as
    // a change and the next synchronize would rewrite the file, with its disk flushes, for
    // nothing. Windows store their place and choices this way each time they close.
    const QVariant held = settings_->value(key);
    if (held.isValid() && held.typeId() == value.typeId() && held == value) return;
    settings_->setValue(key, value);
  } else {
    memory_.insert(key, value);
  }
}

bool Preferences::exists(const QString& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_ ? settings_->contains(key) : memory_.contains(key);
}

int Preferences::intForKey(const QString& key, int fallback) const {
  const auto text = scalarText(raw(key));
  if (!text) return fallback;
  return wholeNumber(*text).value_or(fallback);
}

double Preferences::doubleForKey(const QString& key, double fallback) const {
  const auto text = scalarText(raw(key));
  if (!text) return fallback;
  return finiteNumber(*text).value_or(fallback);
}

float Preferences::floatForKey(const QString& key, float fallback) const {
  const double value = doubleForKey(key, std::numeric_limits<double>::quiet_NaN());
  if (std::isnan(value) || std::fabs(value) > std::numeric_limits<float>::max()) return fallback;
  return static_cast<float>(value);
}

QString Preferences::stringForKey(const QString& key, const QString& fallback) const {
  return scalarText(raw(key)).value_or(fallback);
}

QByteArray Preferences::dataForKey(const QString& key, const QByteArray& fallback) const {
  const QVariant v = raw(key);
  return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : fallback;
}

QVariantList Preferences::arrayForKey(const QString& key, const QVariantList& fallback) const {
  const QVariant v = raw(key);
  if (v.typeId() != QMetaType::QVariantList && v.typeId() != QMetaType::QStringList) return fallback;
  QVariantList list = v.toList();
  for (QVariant& e : list) e = arrayElement(e);
  return list;
}

QVariantMap Preferences::dictionaryForKey(const QString& key, const QVariantMap& fallback) const {
  const QVariant v = raw(key);
  return v.typeId() == QMetaType::QVariantMap ? normalized(v).toMap() : fallback;
}

void Preferences::setInt(const QString& key, int value) { store(key, value); }
void Preferences::setDouble(const QString& key, double value) { store(key, value); }
void Preferences::setString(const QString& key, const QString& value) { store(key, value); }
void Preferences::setData(const QString& key, const QByteArray& value) { store(key, value); }
void Preferences::setArray(const QString& key, const QVariantList& value) { store(key, value); }
void Preferences::setDictionary(const QString& key, const QVariantMap& value) { store(key, value); }

void Preferences::remove(const QString& key) {
  if (key.isEmpty()) return;  // QSettings would remove every key
  std::lock_guard<std::mutex> lock(mutex_);
  if (settings_) {
    settings_->remove(key);
    return;
  }
  // As QSettings does: the key and every key of its group.
  memory_.remove(key);
  const QString group = key + u'/';
  for (auto it = memory_.begin(); it != memory_.end();) it = it.key().startsWith(group) ? memory_.erase(it) : std::next(it);
}

void Preferences::synchronize() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (settings_) settings_->sync();
}

int engineThreadCount(const Preferences& prefs) {
  const int n = prefs.intForKey("MaxNumberOfCores", 1);
  return n < 1 ? 1 : (n > 32 ? 32 : n);
}

int processorCount() {
  const unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return 1;
  return n > 32 ? 32 : static_cast<int>(n);
}

}  // namespace vt::platform
