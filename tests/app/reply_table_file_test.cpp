/*
 * Tests loading and saving the reply table as a text file. Each row becomes three CRLF-ended
 * lines: command, reply and a separator. A fixture gives each test a fresh temporary folder, with
 * base.orb as its file and helpers to write, read and list it. The tests cover several behaviours.
 * The 1000 stored rows are written byte for byte, and files round-trip. Short files and other line
 * ends load as shown, and the row count after loading is checked. Missing paths and a full disk
 * give error texts. A save leaves no temporary file behind and keeps the file's mode and owner.
 * When the folder is read-only, it also keeps the file's inode.
 */
#include "app/reply_table_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/temp_dir.h"

namespace {

using app::ReplyTable;
namespace fs = std::filesystem;

// The unprivileged account the ownership checks hand files to.
constexpr uid_t kNobody = 65534;

// temp_ is declared before dir_, and members initialise in declaration order, so the folder exists
// when dir_ copies its path.
class TableFile : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_ + "/base.orb"; }

  // Binary mode, so CR, LF and high bytes reach the file unchanged.
  void Write(const std::string& bytes) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string Read() {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Lists every name in the folder; tests use it to prove no temporary file was left behind.
  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    return names;
  }

  testsupport::TempDir temp_;
  std::string dir_ = temp_.path();
  std::string path_;
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Only stored rows 0 to 999 are written, so the text in row 1000 is dropped. Each row yields
// command, reply and an empty line: 3000 CRLF lines. Rows 2 to 998 are blank, giving 997 runs of
// three bare CRLFs.
TEST_F(TableFile, SavesStoredGridByteExact) {
  ReplyTable table;  // the stored grid: 1000 rows
  table.SetCell(0, 0, "hi");
  table.SetCell(1, 0, "there");
  table.SetCell(1, 1, "reply only");
  // "привет" / "пока" in Windows-1251
  table.SetCell(0, 999, "\xEF\xF0\xE8\xE2\xE5\xF2");
  table.SetCell(1, 999, "\xEF\xEE\xEA\xE0");
  table.SetCell(0, 1000, "hidden, not saved");
  // SaveReplyTable returns an error value that is empty on success.
  ASSERT_FALSE(app::SaveReplyTable(table, path_));
  const std::string expected =
      "hi\r\nthere\r\n\r\n"
      "\r\nreply only\r\n\r\n" +
      Repeat("\r\n\r\n\r\n", 997) + "\xEF\xF0\xE8\xE2\xE5\xF2\r\n\xEF\xEE\xEA\xE0\r\n\r\n";
  const std::string bytes = Read();
  EXPECT_EQ(bytes, expected);
  size_t lines = 0;
  // Counts CRLF pairs; stray lone CRs or LFs would not be counted.
  for (size_t i = 0; i + 1 < bytes.size(); ++i) lines += bytes[i] == '\r' && bytes[i + 1] == '\n';
  EXPECT_EQ(lines, 3000u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"base.orb"});  // no temporary file left
}

// Loading keeps the Windows-1251 bytes as they are, and the save writes only the loaded row count,
// 2 here, so the bytes come back identical.
TEST_F(TableFile, LoadsWindowsFileAndRoundTrips) {
  // A file as the Windows program writes it: "меню" / "Привет, мир" and "911" / "ok".
  const std::string original =
      "\xEC\xE5\xED\xFE\r\n\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0\r\n\r\n"
      "911\r\nok\r\n\r\n";
  Write(original);
  ReplyTable table;
  ASSERT_FALSE(app::LoadReplyTable(table, path_));
  EXPECT_EQ(table.RowCount(), 2);
  EXPECT_EQ(table.Cell(0, 0), "\xEC\xE5\xED\xFE");
  EXPECT_EQ(table.Cell(1, 0), "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0");
  EXPECT_EQ(table.Cell(0, 1), "911");
  EXPECT_EQ(table.Cell(1, 1), "ok");
  ASSERT_FALSE(app::SaveReplyTable(table, path_));
  EXPECT_EQ(Read(), original);

  // The full grid: 3000 lines back to 1000 rows with the same texts.
  ReplyTable full;
  // Every 37th row gets text with high bytes. After saving and loading, the row count is 1000 and
  // every cell, set or blank, must match.
  for (int row = 0; row < 1000; row += 37) {
    full.SetCell(0, row, "c" + std::to_string(row) + "\xE0\xFF");
    full.SetCell(1, row, "r" + std::to_string(row));
  }
  ASSERT_FALSE(app::SaveReplyTable(full, path_));
  ReplyTable back;
  ASSERT_FALSE(app::LoadReplyTable(back, path_));
  EXPECT_EQ(back.RowCount(), 1000);
  for (int row = 0; row < 1000; ++row)
    for (int col = 0; col < 2; ++col) ASSERT_EQ(back.Cell(col, row), full.Cell(col, row)) << row;
}

// Each case starts with old texts in all 1000 rows. Loading sets the row count to the records
// found, at least 1, and overwrites only those rows, so later rows keep their old texts. An empty
// file even keeps row 0's. A record cut short gets an empty reply. A separator line's content is
// discarded. LF and lone CR also end lines.
TEST_F(TableFile, LoadEdgeCases) {
  struct Case {
    const char* name;
    std::string bytes;
    int rows;
    std::vector<std::tuple<int, int, std::string>> cells;  // col, row, text
  };
  const std::vector<Case> cases = {
      {"empty file keeps one row with its old texts",
       "",
       1,
       {{0, 0, "old0"}, {1, 0, "oldr0"}, {0, 5, "old5"}}},
      {"x alone", "x\r\n", 1, {{0, 0, "x"}, {1, 0, ""}, {0, 1, "old1"}}},
      {"two records; later rows keep their texts",
       "a\r\nA\r\n\r\nb\r\nB\r\n\r\n",
       2,
       {{0, 0, "a"}, {1, 1, "B"}, {0, 2, "old2"}, {1, 999, "oldr999"}}},
      {"record cut short in its reply", "a\r\nA\r\n\r\nb\r\n", 2, {{0, 1, "b"}, {1, 1, ""}}},
      {"last line without line end", "a\r\nA", 1, {{0, 0, "a"}, {1, 0, "A"}}},
      {"LF and lone CR line ends",
       "a\nA\n\nb\rB\r\r",
       2,
       {{0, 0, "a"}, {1, 0, "A"}, {0, 1, "b"}, {1, 1, "B"}}},
      {"separator line content is discarded",
       "a\r\nA\r\njunk\r\nb\r\nB\r\n\r\n",
       2,
       {{0, 1, "b"}, {1, 1, "B"}}},
      {"NUL and high bytes kept",
       std::string("a\0b\r\n\xFF\x98\r\n\r\n", 10),
       1,
       {{0, 0, std::string("a\0b", 3)}, {1, 0, "\xFF\x98"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyTable table;
    for (int row = 0; row < 1000; ++row) {
      table.SetCell(0, row, "old" + std::to_string(row));
      table.SetCell(1, row, "oldr" + std::to_string(row));
    }
    Write(c.bytes);
    ASSERT_FALSE(app::LoadReplyTable(table, path_));
    EXPECT_EQ(table.RowCount(), c.rows);
    for (const auto& [col, row, text] : c.cells) EXPECT_EQ(table.Cell(col, row), text) << row;
  }
}

// Loading is not capped at 1000 rows: 1002 records give 1002 rows, and rows 1000 and 1001 hold
// their texts.
TEST_F(TableFile, Load1002Records) {
  std::string bytes;
  for (int row = 0; row < 1002; ++row)
    bytes += "cmd" + std::to_string(row) + "\r\nre" + std::to_string(row) + "\r\n\r\n";
  Write(bytes);
  ReplyTable table;
  ASSERT_FALSE(app::LoadReplyTable(table, path_));
  EXPECT_EQ(table.RowCount(), 1002);
  EXPECT_EQ(table.Cell(0, 1000), "cmd1000");
  EXPECT_EQ(table.Cell(1, 1001), "re1001");
}

// A missing file reports "File not found" and sets the row count to 1, but leaves every cell,
// shown or hidden, as it was.
TEST_F(TableFile, MissingFileShowsOneRowAndReportsFileNotFound) {
  ReplyTable table;
  table.SetCell(0, 0, "keep");
  table.SetCell(0, 3, "hidden");
  auto error = app::LoadReplyTable(table, path_);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "File not found");
  EXPECT_EQ(table.RowCount(), 1);
  EXPECT_EQ(table.Cell(0, 0), "keep");
  EXPECT_EQ(table.Cell(0, 3), "hidden");
}

// A missing folder gives the same message as a missing file.
TEST_F(TableFile, SaveIntoMissingFolderFails) {
  ReplyTable table;
  auto error = app::SaveReplyTable(table, dir_ + "/no/such/base.orb");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "File not found");
}

// RLIMIT_FSIZE at 4096 bytes makes writes past that size fail. The table needs about 32 bytes per
// row, 32000 in all. SIGXFSZ is ignored so the process gets a write error instead of being killed.
// The limit and the handler are restored before any assertion, so a failing check cannot leave
// them in place.
TEST_F(TableFile, FailedSaveLeavesOldFileIntact) {
  const std::string old = "old\r\nfile\r\n\r\n";
  Write(old);
  ReplyTable table;
  for (int row = 0; row < 1000; ++row) table.SetCell(0, row, "a long enough command text");
  // Let the kernel refuse writes past 4 KiB, half-way through the table.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  auto error = app::SaveReplyTable(table, path_);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Disk full");
  EXPECT_EQ(Read(), old);
  EXPECT_EQ(Entries(), std::vector<std::string>{"base.orb"});
}

// Mode 0640 must survive the save. As root, the file is also handed to nobody, and the save must
// keep that owner and group.
TEST_F(TableFile, SaveKeepsTheFileModeAndOwner) {
  Write("x\r\n\r\n\r\n");
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  // Only root may hand a file to another owner; others check the mode alone.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(path_.c_str(), kNobody, kNobody), 0);
  }
  ReplyTable table;
  ASSERT_FALSE(app::SaveReplyTable(table, path_));
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
  }
}

// A folder the saving user may not create files in, with a base.orb the user
// may write: the save rewrites the file in place. Root passes any permission
// check, so as root the save runs in a child that has dropped to nobody.
TEST_F(TableFile, SaveRewritesInPlaceWhenTheFolderIsNotWritable) {
  // Mode 0604 leaves the owner able to write the file; as root, the owner becomes nobody, who then
  // does the save.
  Write("old\r\nfile\r\n\r\n");
  ASSERT_EQ(chmod(path_.c_str(), 0604), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(path_.c_str(), kNobody, kNobody), 0);
  }
  struct stat before {};
  ASSERT_EQ(stat(path_.c_str(), &before), 0);
  // With the folder at 0555, no new file can be created there, so the save has to write the
  // existing file in place.
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);

  ReplyTable table;
  table.SetRowCount(2);
  table.SetCell(0, 0, "hi");
  table.SetCell(1, 1, "B");
  // The save runs in a forked child, so dropping to nobody does not affect the test process; the
  // child reports only through its exit status.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because a process that has already given up root can no longer
    // change its group.
    if (root && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(3);
    // The folder really refuses new files to this process.
    const std::string probe = dir_ + "/probe";
    // O_EXCL makes open fail rather than reuse a file, so success here really means the folder
    // accepts new files.
    if (open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600) >= 0) _exit(4);
    // _exit skips the child's atexit handlers and gtest teardown, leaving all reporting to the
    // parent.
    _exit(app::SaveReplyTable(table, path_) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The folder is made writable again before any assertion, so the temporary folder can still be
  // cleaned up when a check fails.
  chmod(dir_.c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the save failed, 3: could not drop root, "
                                       "4: the folder was writable";
  // Two rows: row 0 has command "hi" and no reply, and row 1 has no command and reply "B".
  EXPECT_EQ(Read(), "hi\r\n\r\n\r\n\r\nB\r\n\r\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"base.orb"});
  struct stat after {};
  ASSERT_EQ(stat(path_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, not a replacement
  // Mode and owner stay as they were before the save.
  EXPECT_EQ(after.st_mode & 07777, 0604u);
  EXPECT_EQ(after.st_uid, before.st_uid);
}

}  // namespace
