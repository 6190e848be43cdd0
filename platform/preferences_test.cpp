/*
 * Exercises the preference store from the outside, by setting values, flushing them and reopening
 * the same path in a second object, so that both the live values and their form on disk are
 * checked. Bytes written by hand, links, pipes and oversized files are then put at that path to
 * see what is read, refused, moved aside or reported on standard error. Tests that build their own
 * Preferences work in a temporary folder. Those that use the shared standard() instance depend on
 * the process environment, and must call resetStandard() after changing it or before expecting a
 * fresh read from disk.
 */
#include "platform/preferences.h"

#include "testing/capture.h"
#include "testing/qt_user_folders.h"
#include "testing/support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace vt::platform {
namespace {

using vt::testing::ScopedUserFolders;
using vt::testing::TempDir;

// The same folder gives the same path, which is how a second Preferences in a test reopens the
// file of the first.
QString iniIn(const TempDir& dir) { return QString::fromStdString(dir.file("prefs.conf")); }

// The bytes run 1, 4, 7 up to 238, so they include a newline (i = 3), a carriage return (i = 4),
// '=' (i = 20), '@' (i = 21) and values above 127. Data stored as plain text would not survive
// this.
QByteArray settingsBlock() {
  QByteArray block(80, '\0');
  for (int i = 0; i < 80; ++i) block[i] = static_cast<char>(i * 3 + 1);
  return block;
}

// Must stay in step with expectEveryKind(), which holds the same keys and values. The entries are
// picked for what an INI file handles badly: a comma, a leading '@', spaces at both ends, line
// breaks, a control character, an empty text, and lists of one or no element.
void writeEveryKind(Preferences& p) {
  p.setInt("GeneralQuality", 20);
  p.setInt("Negative", -7);
  p.setDouble("Gamma", 2.25);
  p.setString("ShowHDRViewer", "YES");
  p.setString("TagKeyword", "hello, world");
  p.setString("AtSign", "@foo");
  p.setString("Odd", QString::fromUtf8(" a\\b\n\tc\x01 = ; [x] \xc3\xa9 "));
  p.setString("EmptyText", "");
  p.setData("PreviousSettingsMethod3", settingsBlock());
  p.setArray("WindowTopLeft", {12, 34.5});
  p.setArray("OneNumber", {7});
  p.setArray("Empty", {});
  p.setDictionary("LoadSettings", {{"ShowHDR", 0},
                                   {"TopLeftX", 10.5},
                                   {"Inner", QVariantMap{{"Block", settingsBlock()}, {"Name", "x"}}},
                                   {"List", QVariantList{1, 2, 3}}});
}

// Each fallback of the scalar reads differs from the stored value, so a lost key shows up as a
// failure. The ASSERT lines leave only this function; the calling test carries on.
void expectEveryKind(const Preferences& p) {
  EXPECT_EQ(p.intForKey("GeneralQuality", 100), 20);
  EXPECT_EQ(p.intForKey("Negative", 0), -7);
  EXPECT_DOUBLE_EQ(p.doubleForKey("Gamma", 0), 2.25);
  EXPECT_FLOAT_EQ(p.floatForKey("Gamma", 0), 2.25f);
  EXPECT_EQ(p.stringForKey("ShowHDRViewer", "NO"), "YES");
  EXPECT_EQ(p.stringForKey("TagKeyword", ""), "hello, world");
  EXPECT_EQ(p.stringForKey("AtSign", ""), "@foo");
  EXPECT_EQ(p.stringForKey("Odd", ""), QString::fromUtf8(" a\\b\n\tc\x01 = ; [x] \xc3\xa9 "));
  EXPECT_TRUE(p.exists("EmptyText"));
  EXPECT_EQ(p.stringForKey("EmptyText", "fb"), "");
  const QByteArray block = p.dataForKey("PreviousSettingsMethod3");
  // Checked before the contents, so a cut or padded block is reported by its length.
  ASSERT_EQ(block.size(), 80);
  EXPECT_EQ(block, settingsBlock());
  const QVariantList topLeft = p.arrayForKey("WindowTopLeft");
  ASSERT_EQ(topLeft.size(), 2);
  EXPECT_EQ(topLeft[0].toInt(), 12);
  EXPECT_DOUBLE_EQ(topLeft[1].toDouble(), 34.5);
  EXPECT_EQ(p.arrayForKey("OneNumber"), (QVariantList{7}));
  EXPECT_TRUE(p.exists("Empty"));
  // The fallback has one element, so an empty result can only be the stored empty list, not an
  // absent key.
  EXPECT_TRUE(p.arrayForKey("Empty", {1}).isEmpty());
  const QVariantMap load = p.dictionaryForKey("LoadSettings");
  EXPECT_EQ(load.value("ShowHDR").toInt(), 0);
  // toInt() on a missing entry also gives 0, so the check above cannot tell a stored 0 from a lost
  // one; contains() can.
  EXPECT_TRUE(load.contains("ShowHDR"));
  EXPECT_DOUBLE_EQ(load.value("TopLeftX").toDouble(), 10.5);
  const QVariantMap inner = load.value("Inner").toMap();
  EXPECT_EQ(inner.value("Block").toByteArray(), settingsBlock());
  EXPECT_EQ(inner.value("Name").toString(), "x");
  EXPECT_EQ(load.value("List").toList(), (QVariantList{1, 2, 3}));
}

TEST(Preferences, EveryKindRoundTripsThroughTheFile) {
  TempDir dir;
  {
    // The inner scope destroys the writer before the file is opened again, so the second object
    // depends on the disk alone.
    Preferences p(iniIn(dir));
    writeEveryKind(p);
    expectEveryKind(p);  // before the file is read back
    p.synchronize();
  }
  Preferences back(iniIn(dir));
  expectEveryKind(back);
  // A plain INI file that a person can read.
  const std::string text = vt::testing::read_file(dir.file("prefs.conf"));
  EXPECT_NE(text.find("GeneralQuality=20"), std::string::npos);
  EXPECT_NE(text.find("ShowHDRViewer=YES"), std::string::npos);
  // A list is kept as JSON text behind an "@Json" marker, which preserves 12 as whole and 34.5 as
  // a fraction.
  EXPECT_NE(text.find("WindowTopLeft=@Json([12,34.5])"), std::string::npos);
  // Since '@' introduces an encoded value, a text that starts with one is stored with it doubled,
  // and reads back as "@foo".
  EXPECT_NE(text.find("AtSign=@@foo"), std::string::npos);
}

TEST(Preferences, AValueSetAgainUnchangedDoesNotRewriteTheFile) {
  TempDir dir;
  const QString path = iniIn(dir);
  // A write puts a new file in place of the old one, so a changed inode number means a write took
  // place and an equal one means none did. The check inside is an EXPECT because an ASSERT cannot
  // be used in a lambda that returns a value.
  const auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
    return st.st_ino;
  };
  Preferences p(path);
  writeEveryKind(p);
  p.synchronize();
  const ino_t written = inode();
  // The same values again, of every kind: nothing to write (the file is replaced on a write).
  writeEveryKind(p);
  p.synchronize();
  EXPECT_EQ(inode(), written);
  // An equal number of another kind, and a changed value, are written.
  p.setDouble("GeneralQuality", 20.0);
  p.synchronize();
  EXPECT_NE(inode(), written);
  // A new baseline is needed because the write just checked has already replaced the file;
  // comparing with the first inode would prove nothing about the next write.
  const ino_t again = inode();
  p.setArray("WindowTopLeft", {12, 35});
  p.synchronize();
  EXPECT_NE(inode(), again);
  Preferences reread(path);
  EXPECT_EQ(reread.arrayForKey("WindowTopLeft"), (QVariantList{12, 35}));
  // The key was last stored as the double 20.0; a double with a whole value within int still reads
  // through intForKey.
  EXPECT_EQ(reread.intForKey("GeneralQuality", 0), 20);
}

TEST(Preferences, AbsentKeysGiveTheFallbacks) {
  TempDir dir;
  Preferences p(iniIn(dir));
  EXPECT_FALSE(p.exists("GeneralQuality"));
  EXPECT_EQ(p.intForKey("GeneralQuality", 100), 100);
  EXPECT_DOUBLE_EQ(p.doubleForKey("Gamma", 1.5), 1.5);
  EXPECT_FLOAT_EQ(p.floatForKey("Gamma", 0.25f), 0.25f);
  EXPECT_EQ(p.stringForKey("ShowSingleImageMessage", "YES"), "YES");
  EXPECT_EQ(p.dataForKey("PreviousSettingsMethod0", "fb"), QByteArray("fb"));
  EXPECT_EQ(p.arrayForKey("A", {1, 2}), (QVariantList{1, 2}));
  EXPECT_EQ(p.dictionaryForKey("D", {{"k", 1}}), (QVariantMap{{"k", 1}}));
}

TEST(Preferences, RemoveAndExists) {
  TempDir dir;
  {
    Preferences p(iniIn(dir));
    p.setString("TagKeyword", "sunset");
    p.setInt("MultipleDrag", 1);
    EXPECT_TRUE(p.exists("TagKeyword"));
    p.remove("TagKeyword");
    // In QSettings an empty key passed to remove() stands for every key of the current group, so
    // it must not reach it. MultipleDrag, checked after the file is reopened, shows that nothing
    // else went.
    p.remove("");  // never everything
    EXPECT_FALSE(p.exists("TagKeyword"));
    EXPECT_EQ(p.stringForKey("TagKeyword", "none"), "none");
    p.synchronize();
  }
  Preferences back(iniIn(dir));
  EXPECT_FALSE(back.exists("TagKeyword"));
  EXPECT_EQ(back.intForKey("MultipleDrag", 0), 1);
}

// A value of another kind reads as absent, the same before and after the file is read back.
TEST(Preferences, ValuesOfAnotherKindReadAsAbsent) {
  TempDir dir;
  const QString path = iniIn(dir);
  struct Case {
    const char* key;
    std::function<void(Preferences&)> write;
  };
  // One key for each kind of value. 1e300 is a finite double but lies beyond both int and float,
  // so it must fail those two reads; "2.5" is a number but not a whole one.
  const std::vector<Case> cases = {
      {"text", [](Preferences& p) { p.setString("text", "abc"); }},
      {"fraction", [](Preferences& p) { p.setString("fraction", "2.5"); }},
      {"data", [](Preferences& p) { p.setData("data", QByteArray("\x01\x02", 2)); }},
      {"array", [](Preferences& p) { p.setArray("array", {1, 2}); }},
      {"dict", [](Preferences& p) { p.setDictionary("dict", {{"a", 1}}); }},
      {"huge", [](Preferences& p) { p.setDouble("huge", 1e300); }},
      {"number", [](Preferences& p) { p.setInt("number", 5); }},
  };
  // Run once on the live object and once on a reopened one, so a value cannot change kind by
  // passing through the file. The fallbacks (-1, "fb", {9}, a map with key "f") match none of the
  // stored values.
  auto check = [](const Preferences& p) {
    // Whole numbers only, within int.
    EXPECT_EQ(p.intForKey("text", -1), -1);
    EXPECT_EQ(p.intForKey("fraction", -1), -1);
    EXPECT_EQ(p.intForKey("data", -1), -1);
    EXPECT_EQ(p.intForKey("array", -1), -1);
    EXPECT_EQ(p.intForKey("dict", -1), -1);
    EXPECT_EQ(p.intForKey("huge", -1), -1);
    EXPECT_EQ(p.intForKey("number", -1), 5);
    // Numbers: texts that read as finite numbers.
    EXPECT_DOUBLE_EQ(p.doubleForKey("text", -1), -1);
    // A text is accepted as a number here, whereas intForKey refuses the same text because it has
    // a fraction.
    EXPECT_DOUBLE_EQ(p.doubleForKey("fraction", -1), 2.5);
    EXPECT_DOUBLE_EQ(p.doubleForKey("array", -1), -1);
    EXPECT_DOUBLE_EQ(p.doubleForKey("data", -1), -1);
    EXPECT_FLOAT_EQ(p.floatForKey("huge", -1), -1);  // beyond float
    // Strings: single texts and numbers only.
    EXPECT_EQ(p.stringForKey("array", "fb"), "fb");
    EXPECT_EQ(p.stringForKey("dict", "fb"), "fb");
    EXPECT_EQ(p.stringForKey("data", "fb"), "fb");
    // Conversion also works from number to text: the stored int 5 reads as "5", while lists, maps
    // and data give the fallback.
    EXPECT_EQ(p.stringForKey("number", "fb"), "5");
    // Data, arrays and dictionaries only of their own kind.
    EXPECT_EQ(p.dataForKey("text", "fb"), QByteArray("fb"));
    EXPECT_EQ(p.dataForKey("dict", "fb"), QByteArray("fb"));
    EXPECT_EQ(p.arrayForKey("text", {9}), (QVariantList{9}));
    EXPECT_EQ(p.arrayForKey("number", {9}), (QVariantList{9}));
    EXPECT_EQ(p.arrayForKey("dict", {9}), (QVariantList{9}));
    EXPECT_EQ(p.dictionaryForKey("array", {{"f", 1}}), (QVariantMap{{"f", 1}}));
    EXPECT_EQ(p.dictionaryForKey("text", {{"f", 1}}), (QVariantMap{{"f", 1}}));
  };
  {
    Preferences p(path);
    for (const auto& c : cases) c.write(p);
    SCOPED_TRACE("before reading back");
    check(p);
    p.synchronize();
  }
  Preferences back(path);
  SCOPED_TRACE("after reading back");
  check(back);
}

// Files that are not INI, or that hold values of the wrong kinds: the fallbacks apply,
// nothing crashes, and the preferences can still be written.
TEST(Preferences, HostileFilesGiveFallbacks) {
  std::string noise(4096, '\0');
  // Fixed arithmetic rather than random bytes, so a failure can be repeated. It starts 13, 252,
  // 235, and as 7919 is odd each run of 256 positions holds every byte value once.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919u + 13u) % 256u);
  // The PNG header is given its length, 16, because it contains zero bytes that would otherwise
  // end the string early. The run of 100000 brackets tests nesting depth, and the 200000 digits
  // stay below the size limit while being far beyond int.
  const std::vector<std::string> files = {
      noise,
      std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
      "[General\n=====\n[[[\n\\\\\\\n",
      "[General]\nGeneralQuality=abc\nMaxNumberOfCores=@Data(AQ==)\n"
      "LoadSettings=@Json({\"a\": [1, 2, {\"b\": }\n"
      "WindowTopLeft=@Json(" + std::string(100000, '[') + ")\n"
      "PreviousSettingsMethod0=@Data(not base64!)\n"
      "TagKeyword=@Unknown(1)\n"
      "ShowHDRViewer=@Json([1, 2])\n"
      "Gamma=nan\nGain=inf\n",
      // Values in the binary forms of other INI writers, with sizes far beyond the file.
      "[General]\nLoadSettings=@Variant(\\0\\0\\0\\b\\xff\\xff\\xff\\xf0)\n"
      "WindowTopLeft=@Variant(\\0\\0\\0\\t\\xff\\xff\\xff\\xf0\\0)\n"
      "TagKeyword=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x5zzzz)\n"
      "PreviousSettingsMethod0=@Variant(\\0\\0\\0\\f\\x7f\\xff\\xff\\xf0)\n",
      "[General]\nGeneralQuality=" + std::string(200000, '9') + "\n",
  };
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE("file " + std::to_string(i));
    // A new folder for each round, so nothing left by one file, such as a copy moved aside, can
    // affect the next.
    TempDir dir;
    ASSERT_TRUE(vt::testing::write_file(dir.file("prefs.conf"), files[i]));
    {
      Preferences p(iniIn(dir));
      EXPECT_EQ(p.intForKey("GeneralQuality", 100), 100);
      // Gives 1 whether the key is absent, is not a number, or went away with a file that was set
      // aside.
      EXPECT_EQ(engineThreadCount(p), 1);
      EXPECT_EQ(p.stringForKey("ShowHDRViewer", "NO"), "NO");
      EXPECT_DOUBLE_EQ(p.doubleForKey("Gamma", 1.0), 1.0);
      EXPECT_DOUBLE_EQ(p.doubleForKey("Gain", 1.0), 1.0);
      EXPECT_TRUE(p.dictionaryForKey("LoadSettings").isEmpty());
      EXPECT_TRUE(p.arrayForKey("WindowTopLeft").isEmpty());
      EXPECT_TRUE(p.dataForKey("PreviousSettingsMethod0").isEmpty());
      EXPECT_EQ(p.stringForKey("TagKeyword", "fb"), "fb");
      p.setInt("GeneralQuality", 80);
      p.synchronize();
    }
    Preferences back(iniIn(dir));
    // 80 rather than 100 shows that the bad content did not stop the later write, and that the
    // result parses again.
    EXPECT_EQ(back.intForKey("GeneralQuality", 100), 80);
  }
}

// A symbolic link to a regular file of the user (as dotfile managers make) is read, and
// written in place of its target: the link stays a link, the target holds the new values,
// and no temporary is left in either folder.
TEST(Preferences, LinkToARegularFileIsWrittenThrough) {
  ScopedUserFolders folders;
  const std::string targetDir = folders.root() + "/dotfiles";
  ASSERT_EQ(::mkdir(targetDir.c_str(), 0700), 0);
  const std::string target = targetDir + "/vantoral.conf";
  ASSERT_TRUE(vt::testing::write_file(target, "[General]\nGeneralQuality=42\n"));
  // The folder has to exist before the link can be placed in it, and the store must not have been
  // opened yet.
  ASSERT_EQ(::mkdir((folders.configHome() + "/VantoralPro").c_str(), 0700), 0);
  const std::string link = folders.preferencesFile();
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

  // Drops any instance left from before, so that standard() opens the link just made.
  Preferences::resetStandard();
  EXPECT_EQ(Preferences::standard().intForKey("GeneralQuality", 100), 42);
  Preferences::standard().setInt("GeneralQuality", 55);
  Preferences::standard().synchronize();
  // Forgets the instance after the write; the last check of this test therefore reads 55 through
  // the link from disk, not from memory.
  Preferences::resetStandard();

  struct stat st {};
  // lstat looks at the link itself. stat would follow it and report a regular file even if the
  // link had been replaced by one.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  char named[4096] = {};
  // readlink adds no terminating zero. The zeroed buffer and the one byte held back supply it.
  ASSERT_GT(::readlink(link.c_str(), named, sizeof named - 1), 0);
  EXPECT_EQ(std::string(named), target);
  EXPECT_NE(vt::testing::read_file(target).find("GeneralQuality=55"), std::string::npos);
  // Hidden entries are listed too, so a leftover temporary with a leading dot would make the list
  // differ.
  EXPECT_EQ(QDir(QString::fromStdString(targetDir)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"vantoral.conf"});
  EXPECT_EQ(Preferences::standard().intForKey("GeneralQuality", 100), 55);
}

// Anything but a regular file of the user is neither opened nor replaced: the run goes on with
// the fallbacks (values set are kept for the run only) and one line says so. A pipe is never
// opened, so start-up cannot wait on it; the test releases a reader that blocks anyway.
TEST(Preferences, FilesThatAreNotRegularAreNeitherReadNorReplaced) {
  // `make` creates the entry at `path`, with any helper it needs beside it in `dir`, and returns
  // false if a system call fails.
  struct Case {
    const char* name;
    std::function<bool(const std::string& dir, const std::string& path)> make;
  };
  const std::vector<Case> cases = {
      {"pipe", [](const std::string&, const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }},
      {"link to a pipe",
       [](const std::string& dir, const std::string& path) {
         return ::mkfifo((dir + "/pipe").c_str(), 0600) == 0 && ::symlink((dir + "/pipe").c_str(), path.c_str()) == 0;
       }},
      {"link to a folder",
       [](const std::string& dir, const std::string& path) {
         return ::mkdir((dir + "/folder").c_str(), 0700) == 0 && ::symlink((dir + "/folder").c_str(), path.c_str()) == 0;
       }},
      {"dangling link",
       [](const std::string& dir, const std::string& path) { return ::symlink((dir + "/none").c_str(), path.c_str()) == 0; }},
      {"link loop",
       [](const std::string& dir, const std::string& path) {
         // The two links name each other, so following either one never reaches a file and the
         // system gives up with an error.
         return ::symlink(path.c_str(), (dir + "/loop").c_str()) == 0 && ::symlink((dir + "/loop").c_str(), path.c_str()) == 0;
       }},
      {"file of another user",
       [](const std::string&, const std::string& path) {
         // Only root can give a file away; other users see this case pass trivially.
         return vt::testing::write_file(path, "[General]\nGeneralQuality=42\n") &&
                (::geteuid() != 0 || ::chown(path.c_str(), 65534, 65534) == 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without root the file would still belong to the user and be read, giving 42 where the checks
    // below expect 100.
    if (std::string(c.name) == "file of another user" && ::geteuid() != 0) continue;
    TempDir dir;
    const std::string path = dir.file("prefs.conf");
    ASSERT_TRUE(c.make(dir.path(), path));
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);

    // Set up before the worker starts, since a descriptor is shared by the whole process and the
    // refusal line may be written as soon as the object is built.
    vt::testing::CaptureFd err(2);
    // Runs on a thread of its own so that a blocked open can be noticed. The object is built and
    // destroyed there, which puts the destructor under the same time limit.
    auto run = std::async(std::launch::async, [&path] {
      Preferences p(QString::fromStdString(path));
      const int absent = p.intForKey("GeneralQuality", 100);
      p.setInt("GeneralQuality", 55);
      p.synchronize();
      return std::make_pair(absent, p.intForKey("GeneralQuality", 100));
    });
    if (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Blocked opening the pipe: a writer that comes and goes lets it go on.
      const int fd = ::open((dir.path() + "/pipe").c_str(), O_WRONLY | O_NONBLOCK);
      // A non-blocking open for writing fails at once when a pipe has no reader, so this cannot
      // hang in turn. When a reader is waiting, the open wakes it and the close gives it end of
      // file. Both names are tried because the pipe may be at the path or beside it.
      const int fd2 = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      if (fd2 >= 0) ::close(fd2);
      ADD_FAILURE() << "start-up waited on the preferences file";
    }
    // get() waits without a limit, so it has to come after the release above.
    const auto [absent, kept] = run.get();
    const std::string said = err.finish();
    EXPECT_EQ(absent, 100);
    // 55 comes from the values held in memory, since the file was refused.
    EXPECT_EQ(kept, 55);
    EXPECT_NE(said.find("Preferences file " + path + " is not read or written"), std::string::npos) << said;
    // One newline in total: building the object, reading, setting and synchronizing must not each
    // repeat the message.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    // A replaced entry would get another inode, and one written in place another modification
    // time. Both are taken with lstat, so for a link they describe the link and not its target.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    struct stat pipe {};
    // Matters for the link to a pipe, where the target could have been replaced while the link
    // stayed. In cases without such a pipe lstat fails and the check is skipped.
    if (::lstat((dir.path() + "/pipe").c_str(), &pipe) == 0) EXPECT_TRUE(S_ISFIFO(pipe.st_mode));
  }
}

// A file above 1 MiB, or one that does not parse, is kept under ".damaged" and the run starts
// without preferences; a file of exactly 1 MiB that parses is read.
TEST(Preferences, OversizedOrDamagedFilesAreMovedAside) {
  std::string big = "[General]\n";
  // Stops at the first size above the limit, always on a full line, so the size is the only thing
  // wrong with this file.
  for (int i = 0; big.size() <= static_cast<std::size_t>(Preferences::kMaxFileBytes); ++i)
    big += "Key" + std::to_string(i) + "=1\n";
  std::string exact = "[General]\nGeneralQuality=42\nPad=";
  // The text so far is 32 bytes, so 1048576 - 32 - 1 = 1048543 letters are added, and the final
  // newline brings the file to exactly the limit.
  exact += std::string(static_cast<std::size_t>(Preferences::kMaxFileBytes) - exact.size() - 1, 'x') + "\n";
  ASSERT_EQ(exact.size(), static_cast<std::size_t>(Preferences::kMaxFileBytes));
  struct Case {
    const char* name;
    std::string bytes;
    bool damaged;
  };
  // Every file holds a readable GeneralQuality of 42. Reading 100 from a damaged one shows that it
  // was dropped as a whole, not just the faulty line. The last case also shows that spaces around
  // a key and its value are ignored.
  const std::vector<Case> cases = {
      {"above 1 MiB", "[General]\nGeneralQuality=42\n" + big, true},
      {"exactly 1 MiB", exact, false},
      {"a line that is no setting", "[General]\nGeneralQuality=42\nthis is junk\n", true},
      {"a key of other characters", "[General]\nGeneralQuality=42\nhello world=1\n", true},
      {"a value that does not decode", "[General]\nGeneralQuality=42\nBlock=@Data(not base64!)\n", true},
      {"bytes that are not UTF-8", "[General]\nGeneralQuality=42\nName=\xff\xfe\n", true},
      {"comments and blank lines", "; note\n# note\n\n[General]\n GeneralQuality = 42 \n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("prefs.conf");
    ASSERT_TRUE(vt::testing::write_file(path, c.bytes));
    vt::testing::CaptureFd err(2);
    {
      Preferences p(QString::fromStdString(path));
      EXPECT_EQ(p.intForKey("GeneralQuality", 100), c.damaged ? 100 : 42);
      p.setInt("Other", 7);
      p.synchronize();
    }
    const std::string said = err.finish();
    if (c.damaged) {
      // The copy must match byte for byte, so the user can still recover settings from it.
      EXPECT_EQ(vt::testing::read_file(path + ".damaged"), c.bytes);
      EXPECT_NE(said.find("moved aside to " + path + ".damaged"), std::string::npos) << said;
      // The value set after the move went to a new file under the original name, and that file
      // parses.
      EXPECT_EQ(Preferences(QString::fromStdString(path)).intForKey("Other", 0), 7);
    } else {
      EXPECT_EQ(::access((path + ".damaged").c_str(), F_OK), -1);
      EXPECT_EQ(said, "");
    }
  }
}

// A second and a third damaged file take the next free names: the first one kept is never lost.
TEST(Preferences, EachDamagedFileIsKeptUnderANameOfItsOwn) {
  TempDir dir;
  const std::string path = dir.file("prefs.conf");
  // The names in the order they must be taken, one for each round of the loop.
  const std::string kept[] = {".damaged", ".damaged.1", ".damaged.2"};
  for (int i = 0; i < 3; ++i) {
    const std::string bytes = "[General]\njunk number " + std::to_string(i) + "\n";
    ASSERT_TRUE(vt::testing::write_file(path, bytes));
    vt::testing::CaptureFd err(2);
    { Preferences p(QString::fromStdString(path)); }
    // The full stop and newline are part of the search; without them ".damaged" would also match
    // inside ".damaged.1".
    EXPECT_NE(err.finish().find("moved aside to " + path + kept[i] + ".\n"), std::string::npos);
  }
  // Read only after all three rounds, so a later file that overwrote an earlier one would be seen.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(vt::testing::read_file(path + kept[i]), "[General]\njunk number " + std::to_string(i) + "\n");
}

TEST(Preferences, EngineThreadCountIsLimitedToOneToThirtyTwo) {
  TempDir dir;
  Preferences p(iniIn(dir));
  EXPECT_EQ(engineThreadCount(p), 1);  // absent
  // Values are set as texts, which intForKey converts. Whole numbers are brought into range (0 and
  // -3 give 1, 64 gives 32), while "abc" and "2.5" are not whole numbers and give 1.
  const std::vector<std::pair<QString, int>> cases = {
      {"8", 8}, {"0", 1}, {"-3", 1}, {"64", 32}, {"32", 32}, {"1", 1}, {"abc", 1}, {"2.5", 1}};
  for (const auto& [text, expected] : cases) {
    p.setString("MaxNumberOfCores", text);
    EXPECT_EQ(engineThreadCount(p), expected) << text.toStdString();
  }
  // The list holds a valid 4, but a list is not a number, so the result is 1 and not 4.
  p.setArray("MaxNumberOfCores", {4});
  EXPECT_EQ(engineThreadCount(p), 1);
  // The count depends on the machine, so only its limits can be checked.
  const int n = processorCount();
  EXPECT_GE(n, 1);
  EXPECT_LE(n, 32);
}

TEST(Preferences, StandardLivesInTheConfigHome) {
  ScopedUserFolders folders;
  Preferences::standard().setInt("GeneralQuality", 55);
  Preferences::standard().synchronize();
  EXPECT_EQ(Preferences::standard().filePath(), QString::fromStdString(folders.preferencesFile()));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(folders.preferencesFile())));
  // Without this the next read would be answered by the instance that made the write, and would
  // say nothing about the file.
  Preferences::resetStandard();
  EXPECT_EQ(Preferences::standard().intForKey("GeneralQuality", 0), 55);
  // Called without an argument it reads the standard store, where MaxNumberOfCores was not set.
  EXPECT_EQ(engineThreadCount(), 1);

  // A relative XDG_CONFIG_HOME is ignored: HOME/.config.
  const char* oldHome = std::getenv("HOME");
  // Copied because the pointer from getenv may no longer be valid once setenv changes the
  // variable.
  const std::string savedHome = oldHome ? oldHome : "";
  ::setenv("HOME", folders.root().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  // The path is chosen when the instance is opened, so the changed variables take effect only
  // after a reset.
  Preferences::resetStandard();
  EXPECT_EQ(Preferences::standard().filePath().toStdString(),
            folders.root() + "/.config/VantoralPro/VantoralPro.conf");
  // Forgets the instance that points into this test's folder, so that later users of standard()
  // choose their path again.
  Preferences::resetStandard();
  if (oldHome) ::setenv("HOME", savedHome.c_str(), 1); else ::unsetenv("HOME");
}

// Readers on worker threads (the engine's thread count) while the main thread writes.
TEST(Preferences, ReadsAndWritesFromSeveralThreads) {
  TempDir dir;
  Preferences p(iniIn(dir));
  // Workers only raise this flag, and the main thread checks it after joining them. It is atomic
  // because several of them may set it at once.
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value since the loop changes it while threads run. Each thread writes a
    // key of its own, so it must read back exactly what it just wrote, whatever the others do.
    threads.emplace_back([&p, &bad, t] {
      for (int i = 0; i < 300; ++i) {
        p.setInt(QString("Key%1").arg(t), i);
        const int n = engineThreadCount(p);
        if (n < 1 || n > 32) bad = true;
        if (p.intForKey(QString("Key%1").arg(t), -1) != i) bad = true;
      }
    });
  }
  // The values run from 0 to 39, so readers meet numbers below and above the limits: 0 must come
  // out as 1, and 33 to 39 as 32.
  for (int i = 0; i < 300; ++i) p.setInt("MaxNumberOfCores", i % 40);
  // Joined before the flag is read, and before `p` and the folder are destroyed, as the workers
  // hold references to `p` and `bad`.
  for (auto& th : threads) th.join();
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace vt::platform
