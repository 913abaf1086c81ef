// A first start seeds the live library from the older one in the cache folder, which a writer may
// have left the way a crash leaves an SQLite file: with its last transactions in the write-ahead
// journal, or torn in the middle of a transaction with a hot rollback journal beside it. The live
// library gets exactly what was committed, and the older files stay as they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/library/DBAccess.h"
#include "lib/database/SqlDatabase.h"
#include "platform/core/Log.h"
#include "tests/app/library/LibrarySandbox.h"

namespace seeding_test {
namespace {

namespace fs = std::filesystem;

// Every file of `folder` with its bytes.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `write` on a connection to `path` in a child process and kills it with SIGKILL once `write`
// has done its part, connection open, as a crash or a power cut stops a writer: its files are left
// as they stand at that moment.
void writeAndKill(const std::string& path, const std::function<bool(SqlDatabase&)>& write) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    auto db = SqlDatabase::databaseWithPath(path);
    if (!db->open() || !write(*db)) ::_exit(2);
    const char done = 1;
    if (::write(ready[1], &done, 1) != 1) ::_exit(3);
    for (;;) ::pause();  // holds its files and locks until killed
  }
  ASSERT_GT(child, 0);
  ::close(ready[1]);
  char done = 0;
  const ssize_t got = ::read(ready[0], &done, 1);
  ::close(ready[0]);
  if (got == 1) ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(got, 1) << "the writer stopped before its part was done: " << status;
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// An older library with the library's tables and the user's first rows.
constexpr const char* kFirstRows =
    "CREATE TABLE schema ( version INTEGER PRIMARY KEY );"
    "CREATE TABLE playposition  ( trackid STRING PRIMARY KEY, pos FLOAT);"
    "CREATE TABLE bookmark  ( trackid STRING, pos1 FLOAT, pos2 FLOAT, startend STRING);"
    "CREATE TABLE playedstate  ( trackid STRING PRIMARY KEY, pstate INTEGER);"
    "CREATE TABLE downloadedpath  ( trackid STRING PRIMARY KEY, filepath STRING);"
    "INSERT INTO schema VALUES (3);"
    "INSERT INTO playposition VALUES ('vidA', 42.5);"
    "INSERT INTO bookmark VALUES ('vidA', 10, 0, 's');";
// The user's last rows: a play position, a played mark and a bookmark.
constexpr const char* kLastRows =
    "INSERT INTO playposition VALUES ('vidB', 17);"
    "INSERT INTO playedstate VALUES ('vidB', 1);"
    "INSERT INTO bookmark VALUES ('vidB', 5, 8, 'e');";

// A transaction that is never committed, large enough for its pages to leave the small cache
// before the writer dies: into the write-ahead journal without a commit, or into the file itself.
// Every bookmark grows, so that the bookmarks' pages split.
bool leaveUncommitted(SqlDatabase& db) {
  if (!db.executeStatements("PRAGMA cache_size=4;"
                            "BEGIN;"
                            "UPDATE playposition SET pos = -1 WHERE trackid = 'vidA';"
                            "DELETE FROM bookmark WHERE trackid = 'vidA';"
                            "UPDATE bookmark SET startend = 'uncommitted uncommitted';"))
    return false;
  for (int i = 0; i < 400; ++i)
    if (!db.executeUpdate("INSERT INTO downloadedpath VALUES (?, ?);", "dl" + std::to_string(i),
                          std::string(500, 'p')))
      return false;
  return true;
}

// Reads what a copy of the older file alone holds, as the file nobody changes that it seemed: the
// play position of vidA, the number of vidB's rows, or the error SQLite gives.
std::string mainFileAlone(const std::string& older, const fs::path& scratch) {
  const std::string copy = (scratch / "alone.db").string();
  fs::copy_file(older, copy, fs::copy_options::overwrite_existing);
  auto db = SqlDatabase::databaseWithPath(copy);
  db->setLogsErrors(false);
  if (!db->openReadOnly(true)) return "no open";
  std::string seen;
  if (auto check = db->stringForQuery("PRAGMA quick_check;"); !check || *check != "ok")
    seen = "damaged";
  else if (!db->tableExists("schema"))
    seen = "no tables";
  else
    seen = "vidA " +
           db->stringForQuery("SELECT pos FROM playposition WHERE trackid = 'vidA';").value_or("none") +
           ", vidB rows " +
           db->stringForQuery("SELECT count(*) FROM playposition WHERE trackid = 'vidB';").value();
  db->close();
  fs::remove(copy);
  return seen;
}

// One first start with `sandbox`'s older library: what a thread reads from the live library, and
// that nothing is named and nothing is left beside either file.
void expectSeededWithTheCommittedRows(LibrarySandbox& sandbox, bool withLastRows) {
  const auto olderFiles = filesIn(sandbox.cacheBaseFolder());
  ns::LogCapture log(true);
  {
    auto access = DBAccess::getInstance();
    EXPECT_EQ(access->getPlayPositionForId("vidA"), 42.5f);
    const auto vidA = access->getBookmarks("vidA");
    ASSERT_EQ(vidA.size(), 1u);
    EXPECT_EQ(vidA[0].pos1, 10.0f);
    EXPECT_EQ(vidA[0].startEnd, "s");
    EXPECT_EQ(access->getPlayPositionForId("vidB"), withLastRows ? 17.0f : 0.0f);
    EXPECT_EQ(access->getPlayedStateForId("vidB"), withLastRows ? 1 : 0);
    const auto vidB = access->getBookmarks("vidB");
    ASSERT_EQ(vidB.size(), withLastRows ? 1u : 0u);
    if (withLastRows) {
      EXPECT_EQ(vidB[0].startEnd, "e");
    }
    EXPECT_TRUE(access->getDownloadedVideoArray().empty()) << "nothing uncommitted came along";
    access->savePlayPosition_forId(99, "vidC");
  }
  DBAccess::resetForTesting();
  for (const auto& line : log.lines())
    EXPECT_EQ(line.message.find("DBAccess: "), std::string::npos) << line.message;
  EXPECT_TRUE(log.contains("SCHEMA VERSION = 3"));
  EXPECT_EQ(filesIn(sandbox.cacheBaseFolder()), olderFiles) << "the older files are left as they were";
  for (const auto& name : namesIn(sandbox.appFolder()))
    EXPECT_EQ(name.rfind("pelorin_web.db", 0), 0u) << name;
  for (const auto& name : namesIn(sandbox.appFolder()))
    EXPECT_EQ(name.find("seeding"), std::string::npos) << name;

  // The next run keeps what the first wrote and seeds nothing again.
  EXPECT_EQ(DBAccess::getInstance()->getPlayPositionForId("vidC"), 99.0f);
  EXPECT_EQ(DBAccess::getInstance()->getPlayPositionForId("vidA"), 42.5f);
  DBAccess::resetForTesting();
}

// The writer died before a checkpoint: the first rows are in the file, the last ones only in the
// write-ahead journal, with pages of an unfinished transaction after them.
TEST(DBAccessSeedingTest, TheLastTransactionsInTheWriteAheadJournalComeAlong) {
  LibrarySandbox sandbox;
  fs::create_directories(sandbox.cacheBaseFolder());
  const std::string older = sandbox.olderPath();
  writeAndKill(older, [](SqlDatabase& db) {
    return db.stringForQuery("PRAGMA journal_mode=WAL;") == "wal" &&
           db.executeStatements("PRAGMA wal_autocheckpoint=0;") && db.executeStatements(kFirstRows) &&
           db.executeStatements("PRAGMA wal_checkpoint(TRUNCATE);") && db.executeStatements(kLastRows) &&
           leaveUncommitted(db);
  });
  ASSERT_GT(fs::file_size(older + "-wal"), 0u);
  ASSERT_EQ(mainFileAlone(older, sandbox.root()), "vidA 42.5, vidB rows 0");
  expectSeededWithTheCommittedRows(sandbox, true);
}

// The writer died before its first checkpoint: the file holds no table yet.
TEST(DBAccessSeedingTest, ALibraryWhollyInTheWriteAheadJournalComesAlong) {
  LibrarySandbox sandbox;
  fs::create_directories(sandbox.cacheBaseFolder());
  const std::string older = sandbox.olderPath();
  writeAndKill(older, [](SqlDatabase& db) {
    return db.stringForQuery("PRAGMA journal_mode=WAL;") == "wal" &&
           db.executeStatements("PRAGMA wal_autocheckpoint=0;") && db.executeStatements(kFirstRows) &&
           db.executeStatements(kLastRows) && leaveUncommitted(db);
  });
  ASSERT_EQ(mainFileAlone(older, sandbox.root()), "no tables");
  expectSeededWithTheCommittedRows(sandbox, true);
}

// The writer died inside a transaction whose pages had spilled into the file: the file alone holds
// the uncommitted change (or, with more rows, does not read through), and its hot journal holds what
// was committed.
TEST(DBAccessSeedingTest, ATornFileWithAHotJournalSeedsWhatWasCommitted) {
  struct Case {
    int moreRows;
    std::string fileAlone;
  };
  for (const Case& c : {Case{0, "vidA -1.0, vidB rows 0"}, Case{400, "damaged"}}) {
    SCOPED_TRACE(c.moreRows);
    LibrarySandbox sandbox;
    fs::create_directories(sandbox.cacheBaseFolder());
    const std::string older = sandbox.olderPath();
    writeAndKill(older, [&](SqlDatabase& db) {
      if (db.stringForQuery("PRAGMA journal_mode=DELETE;") != "delete" || !db.executeStatements(kFirstRows) ||
          !db.executeStatements("BEGIN;"))
        return false;
      for (int i = 0; i < c.moreRows; ++i)
        if (!db.executeUpdate("INSERT INTO bookmark VALUES (?, 1, 2, 's');", "more" + std::to_string(i)))
          return false;
      return db.executeStatements("COMMIT;") && leaveUncommitted(db);
    });
    ASSERT_TRUE(fs::exists(older + "-journal"));
    ASSERT_EQ(mainFileAlone(older, sandbox.root()), c.fileAlone);
    expectSeededWithTheCommittedRows(sandbox, false);
  }
}

// Another instance started at the same moment made the live library after this one found none: it
// is kept, and the seeded file goes.
TEST(DBAccessSeedingTest, ALiveLibraryMadeBeforeTheSeededOneMovesInIsKept) {
  LibrarySandbox sandbox;
  fs::create_directories(sandbox.cacheBaseFolder());
  {
    auto db = SqlDatabase::databaseWithPath(sandbox.olderPath());
    ASSERT_TRUE(db->open());
    ASSERT_TRUE(db->executeStatements(kFirstRows));
  }
  const auto olderFiles = filesIn(sandbox.cacheBaseFolder());
  bool ran = false;
  DBAccess::setSeedMoveHookForTesting([&] {
    ran = true;
    auto db = SqlDatabase::databaseWithPath(sandbox.livePath());
    EXPECT_TRUE(db->open());
    EXPECT_TRUE(
        db->executeStatements("CREATE TABLE schema ( version INTEGER PRIMARY KEY );"
                              "CREATE TABLE playposition  ( trackid STRING PRIMARY KEY, pos FLOAT);"
                              "INSERT INTO schema VALUES (2);"
                              "INSERT INTO playposition VALUES ('vidL', 7);"));
  });
  ns::LogCapture log(true);
  auto access = DBAccess::getInstance();
  EXPECT_TRUE(ran);
  EXPECT_EQ(access->getPlayPositionForId("vidL"), 7.0f);
  EXPECT_EQ(access->getPlayPositionForId("vidA"), 0.0f);
  EXPECT_TRUE(log.contains("SCHEMA VERSION = 2"));
  access.reset();
  DBAccess::resetForTesting();
  for (const auto& name : namesIn(sandbox.appFolder()))
    EXPECT_EQ(name.find("seeding"), std::string::npos) << name;
  EXPECT_EQ(filesIn(sandbox.cacheBaseFolder()), olderFiles);
}

// A child process that starts seeding and stops where the seeded file is about to move in, its
// scratch folder beside the live library full. Answers once it stands there.
pid_t seedingChildStoppedBeforeTheMove() {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    DBAccess::setSeedMoveHookForTesting([&] {
      const char done = 1;
      if (::write(ready[1], &done, 1) != 1) ::_exit(3);
      for (;;) ::pause();  // until killed
    });
    DBAccess::getInstance();
    ::_exit(2);  // never seeded
  }
  ::close(ready[1]);
  char done = 0;
  const bool stopped = child > 0 && ::read(ready[0], &done, 1) == 1;
  ::close(ready[0]);
  if (child > 0 && !stopped) ::waitpid(child, nullptr, 0);
  return stopped ? child : -1;
}

std::vector<std::string> scratchFoldersIn(const fs::path& folder) {
  std::vector<std::string> names = namesIn(folder);
  names.erase(
      std::remove_if(names.begin(), names.end(),
                     [](const std::string& name) { return name.find(".seeding-") == std::string::npos; }),
      names.end());
  return names;
}

void kill9(pid_t child) {
  ::kill(child, SIGKILL);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
}

// A start killed while it seeded left its scratch folder, a whole copy of the older library: a later
// start removes it. One another start is seeding in at that moment is left to it.
TEST(DBAccessSeedingTest, WhatAKilledSeedingLeftIsRemovedByALaterStartAndOneInUseIsNot) {
  LibrarySandbox sandbox;
  fs::create_directories(sandbox.cacheBaseFolder());
  {
    auto db = SqlDatabase::databaseWithPath(sandbox.olderPath());
    ASSERT_TRUE(db->open());
    ASSERT_TRUE(db->executeStatements(kFirstRows));
  }
  const pid_t killed = seedingChildStoppedBeforeTheMove();
  ASSERT_GT(killed, 0);
  const auto left = scratchFoldersIn(sandbox.appFolder());
  kill9(killed);
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(fs::exists(sandbox.appFolder() / left[0] / "older.db"));

  // The next start removes it, and stops where its own seeded file is about to move in.
  const pid_t seeding = seedingChildStoppedBeforeTheMove();
  ASSERT_GT(seeding, 0);
  const auto inUse = scratchFoldersIn(sandbox.appFolder());
  ASSERT_EQ(inUse.size(), 1u);
  EXPECT_NE(inUse[0], left[0]);

  // Another start meanwhile seeds on its own and leaves that one alone.
  EXPECT_EQ(DBAccess::getInstance()->getPlayPositionForId("vidA"), 42.5f);
  DBAccess::resetForTesting();
  EXPECT_EQ(scratchFoldersIn(sandbox.appFolder()), inUse);
  EXPECT_TRUE(fs::exists(sandbox.appFolder() / inUse[0] / "seeded.db"));

  // Killed too: the next start, which seeds nothing, removes it.
  kill9(seeding);
  EXPECT_EQ(DBAccess::getInstance()->getPlayPositionForId("vidA"), 42.5f);
  DBAccess::resetForTesting();
  EXPECT_EQ(scratchFoldersIn(sandbox.appFolder()), std::vector<std::string>());
}

// An older version still running keeps committing to the older library while it is copied: each
// transaction adds a play position, counts it in a played mark and rewrites a download, across the
// file. The live library gets one committed state, whole: as many positions as the count says.
TEST(DBAccessSeedingTest, AnOlderLibraryStillBeingWrittenSeedsOneCommittedState) {
  for (const std::string mode : {"delete", "wal"}) {
    SCOPED_TRACE(mode);
    LibrarySandbox sandbox;
    fs::create_directories(sandbox.cacheBaseFolder());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
      ::close(ready[0]);
      auto db = SqlDatabase::databaseWithPath(sandbox.olderPath());
      db->setLogsErrors(false);
      // Sixteen megabytes of downloads between the positions and the count, so that a copy reads the
      // two at moments a commit or more apart; and checkpoints every few commits, which write the file.
      if (!db->open() || db->stringForQuery("PRAGMA journal_mode=" + mode + ";") != mode ||
          !db->executeStatements(
              "PRAGMA synchronous=OFF; PRAGMA wal_autocheckpoint=16; BEGIN;"
              "CREATE TABLE schema ( version INTEGER PRIMARY KEY ); INSERT INTO schema VALUES (3);"
              "CREATE TABLE playposition  ( trackid STRING PRIMARY KEY, pos FLOAT);"
              "CREATE TABLE bookmark  ( trackid STRING, pos1 FLOAT, pos2 FLOAT, startend STRING);"
              "CREATE TABLE downloadedpath  ( trackid STRING PRIMARY KEY, filepath STRING);"
              "INSERT INTO playposition VALUES ('vidA', 42.5);"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
              "INSERT INTO downloadedpath SELECT 'pad' || i, zeroblob(4000) FROM n;"
              "CREATE TABLE playedstate  ( trackid STRING PRIMARY KEY, pstate INTEGER); COMMIT;"))
        ::_exit(2);
      for (int i = 1;; ++i) {
        const bool committed =
            db->executeStatements("BEGIN IMMEDIATE;") &&
            db->executeUpdate("INSERT INTO playposition VALUES (?, ?);", "v" + std::to_string(i), i) &&
            db->executeUpdate("INSERT OR REPLACE INTO playedstate VALUES ('counted', ?);", i) &&
            db->executeUpdate("UPDATE downloadedpath SET filepath = zeroblob(4000 + ?) WHERE rowid = ?;",
                              i % 2, i % 4000 + 1) &&
            db->executeStatements("COMMIT;");
        if (!committed) {
          db->executeStatements("ROLLBACK;");
          --i;
        } else if (i == 20 && ::write(ready[1], "1", 1) != 1) {
          ::_exit(3);
        }
      }
    }
    ASSERT_GT(writer, 0);
    ::close(ready[1]);
    char started = 0;
    const bool writing = ::read(ready[0], &started, 1) == 1;
    ::close(ready[0]);

    ns::LogCapture log(true);
    if (writing) DBAccess::getInstance();
    DBAccess::resetForTesting();
    ::kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(writing) << "the writer stopped before it wrote: " << status;
    for (const auto& line : log.lines())
      EXPECT_EQ(line.message.find("DBAccess: "), std::string::npos) << line.message;

    auto live = SqlDatabase::databaseWithPath(sandbox.livePath());
    ASSERT_TRUE(live->openReadOnly(false));
    EXPECT_EQ(live->stringForQuery("PRAGMA integrity_check;"), "ok");
    const auto counted = live->stringForQuery("SELECT pstate FROM playedstate WHERE trackid = 'counted';");
    ASSERT_TRUE(counted) << "nothing came along";
    EXPECT_EQ(live->stringForQuery("SELECT count(*) FROM playposition WHERE trackid GLOB 'v[0-9]*';"),
              *counted);
    EXPECT_EQ(live->stringForQuery("SELECT pos FROM playposition WHERE trackid = 'vidA';"), "42.5");
    live->close();
  }
}

// Where the older library's writers cannot be held off (a write-ahead journal whose -shm index is
// gone) and it changes after every copy, no copy is taken for what it committed: it is named once,
// and the live library starts without it.
TEST(DBAccessSeedingTest, AnOlderLibraryThatChangesAfterEveryCopyIsNamedAndLeftOut) {
  LibrarySandbox sandbox;
  fs::create_directories(sandbox.cacheBaseFolder());
  const std::string older = sandbox.olderPath();
  writeAndKill(older, [](SqlDatabase& db) {
    return db.stringForQuery("PRAGMA journal_mode=WAL;") == "wal" && db.executeStatements(kFirstRows);
  });
  fs::remove(older + "-shm");
  int copies = 0;
  DBAccess::setSeedCopyHookForTesting([&] {
    ++copies;
    auto db = SqlDatabase::databaseWithPath(older);
    EXPECT_TRUE(db->open());
    EXPECT_TRUE(
        db->executeUpdate("INSERT INTO playposition VALUES (?, 1);", "meanwhile" + std::to_string(copies)));
    db->close();
  });
  ns::LogCapture log(true);
  auto access = DBAccess::getInstance();
  EXPECT_EQ(copies, 3);
  EXPECT_EQ(access->getPlayPositionForId("vidA"), 0.0f);
  access.reset();
  DBAccess::resetForTesting();
  const std::string warning =
      "DBAccess: " + older +
      " cannot be read (it kept changing while it was copied); it is left as it is and "
      "the library starts without it";
  int said = 0;
  for (const auto& line : log.lines()) said += line.message.find("DBAccess: ") != std::string::npos;
  EXPECT_EQ(said, 1);
  EXPECT_TRUE(log.contains(warning));
  for (const auto& name : namesIn(sandbox.appFolder()))
    EXPECT_EQ(name.find("seeding"), std::string::npos) << name;
}

}  // namespace
}  // namespace seeding_test
