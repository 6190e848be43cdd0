// The user's preferences: a key-value store in an INI file, read with a fallback at every
// use (no defaults are registered). Flags are the plain strings "YES" and "NO".
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <string>

class QSettings;

namespace vt::platform {

// Why a settings file at `path` must be neither opened nor replaced: it exists and is not a
// regular file of this user (a pipe, a device, a socket, a link that does not resolve or
// leads to such a file, another user's file). Empty when it is absent or usable.
std::string settingsFileRefusal(const std::string& path);

class Preferences {
 public:
  // $XDG_CONFIG_HOME/VantoralPro/VantoralPro.conf ($HOME/.config when XDG_CONFIG_HOME is
  // unset), INI format. Opened on first use; resetStandard() forgets it (tests change
  // XDG_CONFIG_HOME, then call it). References taken before a reset must not be used after.
  // The file is read and written only when it is a regular file of this user, or a symbolic
  // link whose final target is one (that target is then rewritten, and the link stays). Any
  // other kind (a device, a pipe, a socket, a link that does not resolve, a file of another
  // user) is neither opened nor replaced: one line on standard error says so and the values
  // set during the run are kept in memory only. A file above kMaxFileBytes, or one that does
  // not parse, is renamed to the same name followed by ".damaged" and the run starts without
  // preferences.
  static constexpr qint64 kMaxFileBytes = qint64(1) << 20;
  static Preferences& standard();
  static void resetStandard();
  explicit Preferences(const QString& iniPath);
  ~Preferences();
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;
  QString filePath() const;

  bool exists(const QString& key) const;
  // Typed reads: the stored value, or `fallback` when the key is absent OR holds a value
  // of another kind (a text that is not a whole number for intForKey, an array for a
  // string, ...). Flags are the plain strings "YES"/"NO": read them with stringForKey.
  int intForKey(const QString& key, int fallback) const;
  double doubleForKey(const QString& key, double fallback) const;
  float floatForKey(const QString& key, float fallback) const;
  QString stringForKey(const QString& key, const QString& fallback) const;
  QByteArray dataForKey(const QString& key, const QByteArray& fallback = {}) const;
  // Elements that read as numbers come back as numbers (int when whole, else double).
  QVariantList arrayForKey(const QString& key, const QVariantList& fallback = {}) const;
  QVariantMap dictionaryForKey(const QString& key, const QVariantMap& fallback = {}) const;

  void setInt(const QString& key, int value);
  void setDouble(const QString& key, double value);
  void setString(const QString& key, const QString& value);
  void setData(const QString& key, const QByteArray& value);
  void setArray(const QString& key, const QVariantList& value);
  void setDictionary(const QString& key, const QVariantMap& value);
  void remove(const QString& key);
  void synchronize();            // written to disk now

 private:
  QVariant raw(const QString& key) const;
  void store(const QString& key, const QVariant& value);

  mutable std::mutex mutex_;     // QSettings is not safe to share between threads
  QString path_;
  std::unique_ptr<QSettings> settings_;  // null when the file is not used
  QVariantMap memory_;                   // the values of a run without a usable file
};

// MaxNumberOfCores limited to 1..32; 1 when absent or not a number. Every reader of that
// key uses this.
int engineThreadCount(const Preferences& prefs = Preferences::standard());
// The machine's processor count (std::thread::hardware_concurrency), 1 when unknown,
// limited to 1..32.
int processorCount();

}  // namespace vt::platform
