#include "app/library/DBAccess.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "app/library/LibraryNotifications.h"
#include "common/AppUtilities.h"
#include "common/CacheUtilities.h"
#include "lib/database/SqlDatabase.h"
#include "platform/core/Log.h"
#include "platform/core/NoDestructor.h"
#include "platform/core/WarnOnce.h"

namespace {

// The instance map and the migration flag, shared by every thread. One lock guards both and is
// held while an instance is made, so that the first instance's migration has finished before
// any other thread gets an instance.
struct InstanceStore {
  std::recursive_mutex mutex;
  std::map<std::string, ns::Ref<DBAccess>> instances;
  bool migrated = false;
  // The store this process said it cannot read, write or make, until it works again: every
  // thread's instance tries it, and one warning tells the user.
  ns::WarnOnce faults;
  // The stores this run found it may not write, with why: the run keeps to that for all its
  // connections.
  std::map<std::string, std::string> unwritable;
};

InstanceStore& instanceStore() {
  static ns::NoDestructor<InstanceStore> store;  // never destroyed: threads may end during exit
  return *store;
}

// One per thread: its address is the thread's key, and it drops the thread's instance when the
// thread ends, so that a connection never outlives its thread.
struct ThreadSlot {
  bool hasInstance = false;
  ~ThreadSlot();
};

thread_local ThreadSlot threadSlot;

std::string threadKey() {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", static_cast<void*>(&threadSlot));
  return buf;
}

// `always`: log even when the thread had no instance, as an explicit removeInstance does.
void removeInstanceForKey(const std::string& key, bool always) {
  ns::Ref<DBAccess> instance;
  auto& store = instanceStore();
  {
    std::lock_guard<std::recursive_mutex> lock(store.mutex);
    auto it = store.instances.find(key);
    if (it != store.instances.end()) {
      instance = std::move(it->second);
      store.instances.erase(it);
    }
    if (instance || always)
      ns::Log("RM  THREAD = %@ (%lu)", key, static_cast<unsigned long>(store.instances.size()));
  }
  // Released outside the lock: closing the connection may take a while.
  instance.reset();
}

ThreadSlot::~ThreadSlot() {
  if (hasInstance) removeInstanceForKey(threadKey(), false);
}

// Says `warning` once for the store at `path`, or forgets that it was said when `warning` is nil
// (the store read again).
void noteStoreFault(const std::string& path, const std::optional<std::string>& warning) {
  auto& faults = instanceStore().faults;
  if (warning)
    faults.warn(path, *warning);
  else
    faults.forget(path);
}

// Run between writing the seeded library and moving it into place: tests make a live library there, as
// another instance starting at the same moment would. Set and read under the instance lock.
std::function<void()>& seedMoveHook() {
  static ns::NoDestructor<std::function<void()>> hook;
  return *hook;
}

// Run after each copy of the older library, before it is compared with the original: tests write
// to the original there, as an older version still running would.
std::function<void()>& seedCopyHook() {
  static ns::NoDestructor<std::function<void()>> hook;
  return *hook;
}

// The scratch folders of seeding beside the live library at `path` are named this and six more
// characters.
std::string scratchFolderPrefix(const std::string& path) {
  return path + ".seeding-";
}

// A folder of this process's own beside `path`, removed with all it holds when it goes. Empty when the
// folder there takes no new one. Locked while it is used, so that a start cleaning up after killed
// runs (removeAbandonedScratchFolders) leaves it alone; one that start took away before the lock was
// had is made anew. Where the file system has no such locks it is used unlocked.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& path) {
    for (int attempt = 0; attempt < 3 && path_.empty(); ++attempt) {
      std::string name = scratchFolderPrefix(path) + "XXXXXX";
      if (!::mkdtemp(name.data())) return;
      lock_ = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      struct stat held {};
      struct stat there {};
      if (lock_ >= 0 && (::flock(lock_, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) &&
          ::fstat(lock_, &held) == 0 && ::stat(name.c_str(), &there) == 0 && held.st_dev == there.st_dev &&
          held.st_ino == there.st_ino) {
        path_ = name;
      } else {
        // Taken by such a start, which removes it.
        if (lock_ >= 0) ::close(lock_);
        lock_ = -1;
      }
    }
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    if (lock_ >= 0) ::close(lock_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int lock_ = -1;
};

// Removes the scratch folders that seeding runs killed before they ended left beside the live library
// at `livePath`, each with a whole copy of the older library that no later run uses. One whose lock
// another process holds is being seeded in and stays.
void removeAbandonedScratchFolders(const std::string& livePath) {
  const std::filesystem::path live(livePath);
  const std::string prefix = scratchFolderPrefix(live.filename().string());
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(live.parent_path(), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
      found.push_back(it->path());
  }
  for (const auto& path : found) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) std::filesystem::remove_all(path, ec);
    ::close(fd);
  }
}

// copyFileBytes's answer for a source that is no regular file: a pipe named like a journal would
// hold the start up until something wrote to it.
constexpr int kNotRegularFile = -2;

// Copies the file at `from` to `to`, a new file only this user may read and write. 0 when copied,
// kNotRegularFile, or the system's error (ENOENT when nothing stands at `from`).
int copyFileBytes(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (in < 0) return errno;
  struct stat info {};
  if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(in);
    return kNotRegularFile;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  int error = out < 0 ? errno : 0;
  char buffer[65536];
  while (error == 0) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    for (ssize_t done = 0; done < got && error == 0;) {
      const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno != EINTR) error = errno;
      if (put > 0) done += put;
    }
  }
  ::close(in);
  if (out >= 0) ::close(out);
  return error;
}

// Whether the files at `a` and `b` hold the same bytes; two missing files do too.
bool sameBytes(const std::string& a, const std::string& b) {
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  if (!first || !second) return !first && !second;
  return std::equal(std::istreambuf_iterator<char>(first), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(second), std::istreambuf_iterator<char>());
}

// The lock bytes SQLite's unix files use: a database file's shared lock is a read lock on
// kSharedFirst.., taken while a read lock on kPendingByte is held; in the -shm index, byte 123 is
// read mark 0, which a checkpoint takes exclusively before it writes the file.
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;
constexpr off_t kIndexReadMarkZero = 123;

// Read-locks bytes of the open file description `fd` (not of the process: closing another
// descriptor of the same file keeps them), or unlocks them, without waiting. False with errno
// when another holds them.
bool lockBytes(int fd, short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

int openRegularForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat info {};
  if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Keeps an older version still running from changing the older library at `path` in a way that
// would tear a copy, with the read locks of SQLite's own: the file's shared lock keeps a
// rollback-journal writer from writing the file or rolling a journal back, and a write-ahead one
// from checkpointing it as it closes; read mark 0 of the -shm index keeps checkpoints out of the
// file. A write-ahead journal still grows or starts again meanwhile, but over a file that holds
// all it held before, so that any prefix of it recovers to a committed state. A writer that finds
// the locks taken waits, as for any reader; nothing is written and no file is made beside the
// older one. Not held where they are not had within the time a connection waits for a busy store,
// or where a write-ahead library has no -shm index to lock: the copy is then compared with the
// original instead.
class OlderLibraryLock {
 public:
  explicit OlderLibraryLock(const std::string& path) {
    file_ = openRegularForReading(path);
    if (file_ < 0) return;
    index_ = openRegularForReading(path + "-shm");
    // Real time: the lock is another process's, which no virtual clock hurries.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!tryLock()) {
      if ((errno != EAGAIN && errno != EACCES) || std::chrono::steady_clock::now() > until) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (index_ >= 0) {
      held_ = true;
    } else {
      // With no index to lock, only a file in rollback mode with no write-ahead journal is held
      // still: leaving that mode takes the file's exclusive lock, and a writer that found a
      // write-ahead journal would write there.
      unsigned char version = 0;
      struct stat info {};
      held_ = ::pread(file_, &version, 1, 18) == 1 && version == 1 &&
              ::stat((path + "-wal").c_str(), &info) != 0 && errno == ENOENT;
    }
  }
  ~OlderLibraryLock() {
    // Closing the descriptions drops their locks.
    if (index_ >= 0) ::close(index_);
    if (file_ >= 0) ::close(file_);
  }
  OlderLibraryLock(const OlderLibraryLock&) = delete;
  OlderLibraryLock& operator=(const OlderLibraryLock&) = delete;
  // Whether a copy made now recovers to a committed state. A rollback journal may still grow, by a
  // writer that holds the reserved lock, but only with pages the file holds as they are, which
  // rolling the copy back leaves unchanged.
  bool held() const { return held_; }

 private:
  bool tryLock() {
    if (!lockBytes(file_, F_RDLCK, kPendingByte, 1)) return false;
    const bool shared = lockBytes(file_, F_RDLCK, kSharedFirst, kSharedSize);
    int error = errno;
    lockBytes(file_, F_UNLCK, kPendingByte, 1);
    if (shared && (index_ < 0 || lockBytes(index_, F_RDLCK, kIndexReadMarkZero, 1))) return true;
    if (shared) {
      error = errno;
      lockBytes(file_, F_UNLCK, kSharedFirst, kSharedSize);
    }
    errno = error;
    return false;
  }

  int file_ = -1;
  int index_ = -1;
  bool held_ = false;
};

// copyOlderLibrary's answer for an older library that changed during every copy.
constexpr int kKeptChanging = -1;

// Copies the older library at `olderPath` to `copyPath` with its journals, for SQLite to read with
// what they hold: the rollback journal and the write-ahead journal first, then the file itself, so
// that a rollback or checkpoint another process makes meanwhile still leaves a copy SQLite recovers.
// The -shm index is left out: SQLite builds it anew from the write-ahead journal, as after any crash.
// Where the older library's writers cannot be held off, the copy is made again when an original
// changed meanwhile, and one that changed every time is not used: files caught between two states
// can hold a torn library that still reads through.
// 0 when copied, kKeptChanging, kNotRegularFile, or the system's error for the file itself.
int copyOlderLibrary(const std::string& olderPath, const std::string& copyPath) {
  const OlderLibraryLock lock(olderPath);
  const char* const parts[] = {"-journal", "-wal", ""};
  for (int attempt = 0; attempt < 3; ++attempt) {
    int error = 0;
    for (const char* part : parts) {
      std::error_code ec;
      std::filesystem::remove(copyPath + part, ec);
      const int copied = copyFileBytes(olderPath + part, copyPath + part);
      // A journal that is not there holds nothing; one that cannot be read leaves the copy unreadable.
      if (copied != 0 && (copied != ENOENT || !*part)) error = copied;
    }
    if (error != 0) return error;
    if (lock.held()) return 0;
    if (const auto& hook = seedCopyHook()) hook();
    if (std::all_of(std::begin(parts), std::end(parts),
                    [&](const char* part) { return sameBytes(olderPath + part, copyPath + part); }))
      return 0;
  }
  return kKeptChanging;
}

// Why the copy of the older library that `db` holds open cannot seed the live one: a file SQLite
// does not read through (random bytes, one cut short) or one without the library's tables. Nil when
// it can.
std::optional<std::string> olderLibraryFault(SqlDatabase& db) {
  // Every page is read: a store damaged inside can still answer its first queries.
  const auto check = db.stringForQuery("PRAGMA quick_check;");
  if (!check) return db.lastErrorMessage();
  if (*check != "ok") return "database disk image is malformed";
  if (!db.tableExists("schema")) return "is no library";
  return std::nullopt;
}

// Moves `from` to `to` unless something stands there: a live library that another instance made
// meanwhile is kept.
void moveIntoPlaceUnlessTaken(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  // A file system without it: a link is made only where nothing stands either, and the scratch
  // folder takes the other name away.
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) ::link(from.c_str(), to.c_str());
}

// Writes the live library at `livePath` with what the older one at `olderPath` committed. SQLite
// never opens the older file itself: a read-only connection is refused while a hot rollback journal
// lies beside it (it may not roll it back) and where a write-ahead journal has no -shm index in a
// folder that takes no new file, and elsewhere it makes -wal and -shm files beside it, owned by
// this process's user. So the file and its journals are copied into a scratch folder beside the
// live library, SQLite recovers the copy there (the write-ahead journal read, a hot journal rolled
// back), and the older file is left exactly as it was, never changed by that recovery. The copy is
// checked and the live file written from that one connection, into the scratch folder first, so
// that a write that fails half-way never leaves a truncated live file behind.
// An older file that is no library is left where it is and named once: copied in, it would be a
// live store that never reads, run after run. One that cannot be looked at (none there, a cache
// folder that cannot be searched, which the code that makes the cache folders reports) is passed
// over, as is seeding where the live library's folder takes no new file (which opening it reports).
void seedFromOlderFile(const std::string& olderPath, const std::string& livePath) {
  struct stat info {};
  if (::stat(olderPath.c_str(), &info) != 0) return;
  auto named = [&](const std::string& reason) {
    noteStoreFault(olderPath,
                   ns::format("DBAccess: %@ cannot be read (%@); it is left as it is and the library starts "
                              "without it",
                              olderPath, reason));
  };
  if (S_ISDIR(info.st_mode)) return named("is a directory");
  if (!S_ISREG(info.st_mode)) return named("is no regular file");
  const ScratchFolder scratch(livePath);
  if (scratch.path().empty()) return;
  const std::string copyPath = scratch.path() + "/older.db";
  if (const int error = copyOlderLibrary(olderPath, copyPath)) {
    if (error == kKeptChanging)
      named("it kept changing while it was copied");
    else if (error == kNotRegularFile)
      named("it or a journal beside it is no regular file");
    else if (error != ENOENT)
      named(std::strerror(error));
    return;
  }
  auto db = SqlDatabase::databaseWithPath(copyPath);
  db->setLogsErrors(false);  // the one warning says it
  if (!db->open()) return named("unable to open database file");
  if (auto fault = olderLibraryFault(*db)) return named(*fault);
  noteStoreFault(olderPath, std::nullopt);
  const std::string seeded = scratch.path() + "/seeded.db";
  const bool written = db->executeUpdate("VACUUM INTO ?;", seeded);
  const std::string writeError = written ? std::string() : db->lastErrorMessage();
  db->close();
  // Said once, as the live library now starts without it and is never seeded again (a full disk).
  if (!written) return named(writeError);
  if (const auto& hook = seedMoveHook()) hook();
  moveIntoPlaceUnlessTaken(seeded, livePath);
}

std::string unreadableWarning(const std::string& path, const std::string& reason) {
  return ns::format(
      "DBAccess: %@ cannot be read (%@); it is left as it is and the library is not kept this time", path,
      reason);
}

// No store and SQLite could not make one: why its folder takes no new file. Nil when there is no
// folder either, which the code that makes the folder reports.
std::optional<std::string> creationFailureWarning(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  std::string reason = "unable to open database file";
  // With the rights SQLite used, the effective ones, not the real user's.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) reason = std::strerror(errno);
  return ns::format("DBAccess: %@ cannot be created (%@); the library is not kept this time", path, reason);
}

// What stands in the store's place, links followed, when it is no file: a folder, a pipe, a
// device. It is never handed to SQLite: opening a pipe would be its writer's cue, and a device
// such as /dev/zero opens, reads as an empty store and turns every write away in silence.
std::optional<std::string> notAFileWarning(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return std::nullopt;
  return unreadableWarning(path, S_ISDIR(info.st_mode) ? "is a directory" : "is no regular file");
}

std::string unwritableWarning(const std::string& path, const std::string& reason) {
  return ns::format(
      "DBAccess: %@ cannot be written (%@); it is left as it is and changes to the library are not kept "
      "this time",
      path, reason);
}

// Why this process may not write the store at `path`, an existing file, with the rights SQLite
// uses (the effective ones): the file itself, a journal file beside it, or its folder when SQLite
// would have to make a journal file there. Nil when it can be written. Asked before SQLite opens it, because
// SQLite opens such a store read-only and, when its folder takes new files, makes the write-ahead journal's
// -wal and -shm files beside it with the store's mode: a later run that may write the store again finds those
// files read-only and loses every write.
std::optional<std::string> unwritableStoreWarning(const std::string& path) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
    return unwritableWarning(path, std::strerror(errno));
  // A journal file that cannot be written, left by a run that could only read or by another
  // user: SQLite would open the store and turn every write away, quietly.
  // Asked at once, not after looking: SQLite removes them as another thread's last connection to
  // the store closes, and one gone meanwhile is no journal that cannot be written.
  bool journalsExist = true;
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string journal = path + suffix;
    if (::faccessat(AT_FDCWD, journal.c_str(), W_OK, AT_EACCESS) == 0) continue;
    if (errno != ENOENT) return unwritableWarning(journal, std::strerror(errno));
    journalsExist = false;
  }
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (!journalsExist && ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return unwritableWarning(folder, std::strerror(errno));
  return std::nullopt;
}

// Why this run may not write the store at `path`, an existing file; nil when it may. Once a
// connection of the run has opened it read-only, every later one does too, even when the store
// has been made writable since: a read-only connection may take the file as one nobody changes and
// never see another's commits, and the main thread's lives for the run. A later run asks anew.
std::optional<std::string> unwritableThisRun(const std::string& path) {
  auto& store = instanceStore();
  std::lock_guard<std::recursive_mutex> lock(store.mutex);
  if (auto found = store.unwritable.find(path); found != store.unwritable.end()) return found->second;
  return unwritableStoreWarning(path);
}

// Whether a write-ahead journal with pages in it lies beside the store: a store opened as one
// nobody changes would be read without them.
bool journalHasPages(const std::string& path) {
  struct stat info {};
  return ::stat((path + "-wal").c_str(), &info) == 0 && info.st_size > 0;
}

// Why SQLite could not open the store: what stands in its place, why the system refuses it, or
// why it cannot be made; nil when its folder is missing or no folder, which the code that makes
// the folder reports.
std::optional<std::string> openFailureWarning(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    if (error == ENOENT) return creationFailureWarning(path);
    if (error == ENOTDIR) return std::nullopt;
    return unreadableWarning(path, std::strerror(error));
  }
  if (S_ISDIR(info.st_mode)) return unreadableWarning(path, "is a directory");
  if (!S_ISREG(info.st_mode)) return unreadableWarning(path, "is no regular file");
  // Read-only as SQLite falls back to when it may not write.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return unreadableWarning(path, std::strerror(errno));
  ::close(fd);
  return unreadableWarning(path, "unable to open database file");
}

// The store's writes of this process, one at a time. The connections of several threads would
// otherwise meet at SQLite's file lock, which they can only poll for: under load one of them
// can lose every poll until its busy interval runs out, and its write is lost. Waiting here is
// first come, first served; the busy handler is left to arbitrate with other processes.
std::mutex& writeLock() {
  static ns::NoDestructor<std::mutex> lock;
  return *lock;
}

template <class... Args>
bool write(SqlDatabase& db, const std::string& sql, Args&&... args) {
  std::lock_guard lock(writeLock());
  return db.executeUpdate(sql, std::forward<Args>(args)...);
}

}  // namespace

DBAccess::DBAccess() {
  std::string livePath = getAppSupportFilePath("pelorin_web.db").value();
  std::string olderPath = getCacheBaseSubpath("pelorin.db").value();
  std::error_code ec;
  // Once a process, at its first instance (made under the instance lock).
  if (!instanceStore().migrated) removeAbandonedScratchFolders(livePath);
  if (!std::filesystem::exists(livePath, ec)) seedFromOlderFile(olderPath, livePath);
  _db = SqlDatabase::databaseWithPath(livePath);
  // Every call prepares one of a few fixed statements: keep them prepared.
  _db->setShouldCacheStatements(true);
  std::error_code exists;
  const auto unwritable =
      std::filesystem::is_regular_file(livePath, exists) ? unwritableThisRun(livePath) : std::nullopt;
  if (auto notAFile = notAFileWarning(livePath)) {
    noteStoreFault(livePath, notAFile);
  } else if (unwritable ? _db->openReadOnly(!journalHasPages(livePath)) : _db->open()) {
    if (unwritable) {
      std::lock_guard<std::recursive_mutex> lock(instanceStore().mutex);
      instanceStore().unwritable.emplace(livePath, *unwritable);
    }
    // With a write-ahead journal, readers never block the writer and a writer never waits for
    // readers, so the connections of several threads do not turn each other's writes away. The
    // mode is kept in the file; a file in the older rollback mode is converted on first open.
    // It is also the first read of the file: what it answers tells whether the store reads.
    const bool read = _db->stringForQuery("PRAGMA journal_mode=WAL;").has_value();
    if (!read && _db->lastErrorIsUnreadableFile())
      noteStoreFault(livePath, unreadableWarning(livePath, _db->lastErrorMessage()));
    else if (unwritable)
      noteStoreFault(livePath, unwritable);
    else if (_db->isReadOnly())
      noteStoreFault(livePath, unwritableWarning(livePath, "attempt to write a readonly database"));
    else if (read)
      noteStoreFault(livePath, std::nullopt);
  } else if (auto warning = openFailureWarning(livePath)) {
    noteStoreFault(livePath, warning);
  }
  init_database();
}

DBAccess::~DBAccess() {
  if (_db) _db->close();
}

ns::Ref<DBAccess> DBAccess::getInstance() {
  auto& store = instanceStore();
  std::lock_guard<std::recursive_mutex> lock(store.mutex);
  std::string key = threadKey();
  auto it = store.instances.find(key);
  if (it != store.instances.end()) return it->second;
  auto instance = ns::make<DBAccess>();
  store.instances[key] = instance;
  threadSlot.hasInstance = true;
  ns::Log("ADD THREAD = %@ (%lu)", key, static_cast<unsigned long>(store.instances.size()));
  return instance;
}

void DBAccess::removeInstance() {
  removeInstanceForKey(threadKey(), true);
}

void DBAccess::resetForTesting() {
  std::map<std::string, ns::Ref<DBAccess>> instances;
  auto& store = instanceStore();
  {
    std::lock_guard<std::recursive_mutex> lock(store.mutex);
    instances.swap(store.instances);
    store.migrated = false;
    store.faults.forgetAll();
    store.unwritable.clear();
    seedMoveHook() = nullptr;
    seedCopyHook() = nullptr;
  }
}

void DBAccess::setSeedMoveHookForTesting(std::function<void()> hook) {
  std::lock_guard<std::recursive_mutex> lock(instanceStore().mutex);
  seedMoveHook() = std::move(hook);
}

void DBAccess::setSeedCopyHookForTesting(std::function<void()> hook) {
  std::lock_guard<std::recursive_mutex> lock(instanceStore().mutex);
  seedCopyHook() = std::move(hook);
}

int DBAccess::getSchemaVersion() {
  auto rs = _db->executeQuery("SELECT version from schema order by version desc limit 1");
  int version = 0;
  if (rs && rs->next()) {
    // Read whole and clamped: cut to 32 bits, a version of 2^31 or more would pass for an old or
    // current one, and the migration would mark a newer build's library 7.
    long long stored = rs->longLongIntForColumnIndex(0);
    version = static_cast<int>(
        std::clamp<long long>(stored, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    rs->close();
  }
  return version;
}

void DBAccess::init_database() {
  auto& store = instanceStore();
  std::lock_guard<std::recursive_mutex> lock(store.mutex);
  // Set before the first statement: a failed attempt is not retried in the same process.
  if (store.migrated) return;
  store.migrated = true;

  SqlDatabase& db = *_db;
  // One transaction: the library is migrated whole or not at all, and a new library's tables cost
  // the disk one commit instead of one for each of the ~17 statements (the first start waited for
  // each before its window showed). The process's write lock is held throughout, as for one write.
  std::lock_guard writing(writeLock());
  auto update = [&db](const std::string& sql, auto&&... args) { return db.executeUpdate(sql, args...); };
  db.runInTransaction(false, [&](bool*) {
    update("CREATE TABLE IF NOT EXISTS schema ( version INTEGER PRIMARY KEY );");
    int v = getSchemaVersion();
    ns::Log("SCHEMA VERSION = %d", v);
    if (v > kSchemaVersion) {
      // Written by a newer build: marking it 7 would make that build migrate it again.
      ns::LogWarning("SCHEMA VERSION %d is newer than %d: the library is left as it is", v, kSchemaVersion);
      return;
    }
    if (v == 0) {
      update("CREATE TABLE IF NOT EXISTS playposition  ( trackid STRING PRIMARY KEY, pos FLOAT);");
      update("CREATE TABLE IF NOT EXISTS bookmark  ( trackid STRING, pos1 FLOAT, pos2 FLOAT);");
      update("CREATE TABLE IF NOT EXISTS playedstate  ( trackid STRING PRIMARY KEY, pstate INTEGER);");
    }
    if (v < 2) update("ALTER TABLE bookmark ADD startend STRING;");
    if (v < 3)
      update("CREATE TABLE IF NOT EXISTS downloadedpath  ( trackid STRING PRIMARY KEY, filepath STRING);");
    if (v < 4) update("ALTER TABLE bookmark ADD comment STRING;");
    auto createGroupTables = [&update] {
      update(
          "CREATE TABLE IF NOT EXISTS playlistgroup ( groupid INTEGER PRIMARY KEY AUTOINCREMENT, name "
          "STRING);");
      update(
          "CREATE TABLE IF NOT EXISTS playlistgroupentry ( playlistid STRING PRIMARY KEY, groupid INTEGER);");
      update("CREATE TABLE IF NOT EXISTS expandinfo ( menuid STRING PRIMARY KEY, expanded INTEGER);");
    };
    if (v < 5) createGroupTables();
    if (v < 6) {
      update("CREATE TABLE IF NOT EXISTS videoresolution  ( trackid STRING PRIMARY KEY, resolution INT);");
      createGroupTables();
    }
    if (v < 7)
      update(
          "CREATE TABLE IF NOT EXISTS strcache  ( name STRING PRIMARY KEY, type STRING, strdata STRING, "
          "insertdate "
          "INTEGER );");
    if (v != kSchemaVersion) {
      update("DELETE FROM schema;");
      update("INSERT INTO schema (version) values (?);", kSchemaVersion);
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Play positions and played states

void DBAccess::savePlayPosition_forId(float pos, const std::string& videoId) {
  int state = getPlayedStateForId(videoId);
  write(*_db, "INSERT OR REPLACE INTO playposition (trackid, pos) values (?,?);", videoId, pos);
  if (state == 0 && pos > 0) savePlayedState_forId(2, videoId);
}

float DBAccess::getPlayPositionForId(const std::string& videoId) {
  auto rs = _db->executeQuery("SELECT pos FROM playposition where trackid=?;", videoId);
  float pos = 0;
  if (rs && rs->next()) {
    pos = static_cast<float>(rs->doubleForColumnIndex(0));
    rs->close();
  }
  return pos;
}

void DBAccess::savePlayedState_forId(int state, const std::string& videoId) {
  write(*_db, "INSERT OR REPLACE INTO playedstate (trackid, pstate) values (?,?);", videoId, state);
  postNotification(kVideoInfoChangedNotification);
}

int DBAccess::getPlayedStateForId(const std::string& videoId) {
  auto rs = _db->executeQuery("SELECT pstate FROM playedstate where trackid=?;", videoId);
  int state = 0;
  if (rs && rs->next()) {
    state = rs->intForColumnIndex(0);
    rs->close();
  }
  return state;
}

// ---------------------------------------------------------------------------------------------
// Bookmarks

void DBAccess::addBookmark_startPos_endPos_startEnd(const std::string& videoId, float pos1, float pos2,
                                                    const std::string& startEnd) {
  // A video has at most one "s" and one "e" bookmark: the marker leaves the others first.
  if (!startEnd.empty())
    write(*_db, "UPDATE bookmark SET startend='' WHERE startend=? AND trackid=?;", startEnd, videoId);
  write(*_db, "UPDATE bookmark SET startend=? WHERE trackid=? AND pos1=? AND pos2=?;", startEnd, videoId,
        pos1, pos2);
  auto rs = _db->executeQuery("SELECT pos1 from bookmark where trackid=? AND pos1=? AND pos2=?;", videoId,
                              pos1, pos2);
  bool exists = rs && rs->next();
  if (rs) rs->close();
  if (!exists)
    write(*_db, "INSERT INTO bookmark (trackid, pos1, pos2, startend) values (?,?,?,?);", videoId, pos1, pos2,
          startEnd);
  postNotification(kVideoInfoChangedNotification);
}

void DBAccess::deleteBookmark_startPos_endPos(const std::string& videoId, float pos1, float pos2) {
  write(*_db, "DELETE FROM bookmark where trackid=? and pos1=? and pos2=?;", videoId, pos1, pos2);
  postNotification(kVideoInfoChangedNotification);
}

void DBAccess::addBookmark_startPos_endPos_comment(const std::string& videoId, float pos1, float pos2,
                                                   const std::optional<std::string>& comment) {
  write(*_db, "UPDATE bookmark SET comment=? WHERE trackid=? AND pos1=? AND pos2=?;", comment, videoId, pos1,
        pos2);
  postNotification(kVideoInfoChangedNotification);
}

std::vector<BookmarkRow> DBAccess::getBookmarks(const std::string& videoId) {
  std::vector<BookmarkRow> rows;
  auto rs = _db->executeQuery(
      "SELECT pos1, pos2, startend, comment from bookmark where trackid=? order by pos1;", videoId);
  while (rs && rs->next()) {
    BookmarkRow row;
    row.pos1 = static_cast<float>(rs->doubleForColumnIndex(0));
    row.pos2 = static_cast<float>(rs->doubleForColumnIndex(1));
    row.startEnd = rs->stringForColumnIndex(2).value_or("");
    row.comment = rs->stringForColumnIndex(3).value_or("");
    rows.push_back(std::move(row));
  }
  return rows;
}

int DBAccess::getBookmarkCount(const std::string& videoId) {
  auto rs = _db->executeQuery("SELECT count(*) from bookmark where trackid=? order by pos1;", videoId);
  int count = 0;
  if (rs && rs->next()) {
    count = rs->intForColumnIndex(0);
    rs->close();
  }
  return count;
}

// ---------------------------------------------------------------------------------------------
// Downloaded paths

void DBAccess::saveDownloadedVideoFilePath_forId(const std::optional<std::string>& path,
                                                 const std::string& videoId) {
  write(*_db, "DELETE FROM downloadedpath where trackid=?;", videoId);
  if (path && !path->empty())
    write(*_db, "INSERT INTO downloadedpath (trackid, filepath) values (?,?);", videoId, *path);
}

std::optional<std::string> DBAccess::getDownloadedVideoFilePath(const std::string& videoId) {
  auto rs = _db->executeQuery("SELECT filepath FROM downloadedpath where trackid=?;", videoId);
  std::optional<std::string> path;
  if (rs && rs->next()) {
    path = rs->stringForColumnIndex(0);
    rs->close();
  }
  if (!path) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::exists(*path, ec)) {
    write(*_db, "DELETE FROM downloadedpath where trackid=?;", videoId);
    removeVideoCacheState(videoId);
    return std::nullopt;
  }
  return path;
}

std::vector<std::string> DBAccess::getDownloadedVideoArray() {
  std::vector<std::string> ids;
  auto rs = _db->executeQuery("SELECT trackid from downloadedpath;");
  while (rs && rs->next()) {
    if (auto id = rs->stringForColumnIndex(0)) ids.push_back(*id);
  }
  return ids;
}

// ---------------------------------------------------------------------------------------------
// Playlist groups

namespace {

bool groupNamed(SqlDatabase& db, const std::string& name) {
  auto rs = db.executeQuery("SELECT groupid FROM playlistgroup where name=?;", name);
  bool exists = rs && rs->next();
  if (rs) rs->close();
  return exists;
}

}  // namespace

// These two answer to the caller, who closes its editor on YES: a write that failed answers NO
// rather than pretending the group was made or renamed.
bool DBAccess::addPlaylistGroup(const std::string& name) {
  if (groupNamed(*_db, name)) return false;
  if (!write(*_db, "INSERT INTO playlistgroup (name) values (?);", name)) return false;
  postNotification(kPlaylistGroupChangedNotification);
  return true;
}

bool DBAccess::renamePlaylistGroup_newName(const std::string& oldName, const std::string& newName) {
  if (groupNamed(*_db, newName)) return false;
  if (!write(*_db, "UPDATE playlistgroup SET name=? WHERE name=?;", newName, oldName)) return false;
  postNotification(kPlaylistGroupChangedNotification);
  return true;
}

void DBAccess::deletePlaylistGroup(const std::string& name) {
  write(*_db, "DELETE FROM playlistgroup where name=?;", name);
  postNotification(kPlaylistGroupChangedNotification);
}

void DBAccess::addPlaylistGroupEntry_groupId_notify(const std::string& playlistId, int groupId, bool notify) {
  write(*_db, "INSERT OR REPLACE INTO playlistgroupentry (playlistid, groupid) values (?, ?);", playlistId,
        groupId);
  if (notify) postNotification(kPlaylistGroupChangedNotification);
}

int DBAccess::getPlaylistGroupId(const std::string& playlistId) {
  auto rs = _db->executeQuery("SELECT groupid FROM playlistgroupentry where playlistid=?;", playlistId);
  int groupId = 0;
  if (rs && rs->next()) {
    groupId = rs->intForColumnIndex(0);
    rs->close();
  }
  return groupId;
}

void DBAccess::deletePlaylistGroupEntry_notify(const std::string& playlistId, bool notify) {
  write(*_db, "DELETE FROM playlistgroupentry where playlistid=?;", playlistId);
  if (notify) postNotification(kPlaylistGroupChangedNotification);
}

std::vector<PlaylistGroup> DBAccess::getPlaylistGroupArray() {
  std::vector<PlaylistGroup> groups;
  auto rs = _db->executeQuery("SELECT groupid, name FROM playlistgroup ORDER BY name;");
  while (rs && rs->next())
    groups.push_back({rs->intForColumnIndex(0), rs->stringForColumnIndex(1).value_or("")});
  return groups;
}

ns::Dictionary DBAccess::getPlaylistGroupMap() {
  return ns::Dictionary();
}

// ---------------------------------------------------------------------------------------------
// Expand states

void DBAccess::setMenuExpanded_expanded(const std::string& menuId, bool expanded) {
  write(*_db, "INSERT OR REPLACE INTO expandinfo (menuid, expanded) values (?, ?);", menuId,
        expanded ? "1" : "0");
}

bool DBAccess::isMenuExpanded(const std::string& menuId) {
  auto rs = _db->executeQuery("SELECT expanded FROM expandinfo WHERE menuid=?;", menuId);
  bool expanded = true;  // groups are expanded until the user collapses them
  if (rs && rs->next()) {
    expanded = rs->intForColumnIndex(0) != 0;
    rs->close();
  }
  return expanded;
}

// ---------------------------------------------------------------------------------------------
// String cache

void DBAccess::saveString_withType_withData(const std::string& name, const std::string& type,
                                            const std::string& text) {
  std::string key = type + name;
  write(*_db,
        "INSERT OR REPLACE INTO strcache (name,type,strdata,insertdate) values (?,?,?,strftime('%s','now'));",
        key, type, text);
}

std::optional<std::string> DBAccess::getString_withType(const std::string& name, const std::string& type) {
  std::string key = type + name;
  auto rs =
      _db->executeQuery("SELECT strdata,strftime('%s','now')-insertdate FROM strcache WHERE name=?;", key);
  if (rs && rs->next()) {
    auto text = rs->stringForColumnIndex(0);
    rs->close();
    return text;
  }
  return std::string();
}
