#pragma once
// The reply-table file base.orb: one record per table row, each three
// CR LF lines (command, reply, an empty separator); no header, no count,
// bytes as they are in the ANSI code page.

#include <optional>
#include <string>

#include "app/reply_table.h"

namespace app {

// An I/O failure: errno and the text the operator is shown.
struct FileError {
  int code = 0;
  std::string message;
};

// The file's bytes for the shown rows of `table`.
std::string SerializeReplyTable(const ReplyTable& table);

// Writes the shown rows to a temporary file beside `path`, syncs it and
// renames it over `path` with the old file's mode and owner, so a failed
// save leaves the old file as it was. Where no file can be created beside
// `path`, rewrites `path` in place instead; a failure then leaves it
// truncated to what was written.
std::optional<FileError> SaveReplyTable(const ReplyTable& table, const std::string& path);

// Sets the row count to 1, then reads records into rows 0, 1, ... and
// shows exactly the rows read (at least one). Rows past them keep their
// texts. On a failure the rows read so far and the row being read show.
std::optional<FileError> LoadReplyTable(ReplyTable& table, const std::string& path);

// The operator's text for an errno value ("File not found", ...).
std::string IoErrorText(int code);

}  // namespace app
