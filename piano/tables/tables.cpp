// Loading a measured table's text, from a replacement file or from the program.
#include "piano/tables/tables.h"

#include <cstdio>
#include <system_error>

#include "base/files.h"
#include "base/utf8.h"

namespace ivorykit::tables {

namespace {

// 16 << 20 = 16,777,216 bytes, the largest replacement file read_file will accept.
constexpr std::size_t MAX_FILE = std::size_t(16) << 20;

// One line per problem, such as VAR names "file": why; outcome.
void say(const char* variable, const std::string& file, const std::string& why,
         const char* outcome) {
  std::fprintf(stderr, "%s names \"%s\": %s; %s\n", variable, file.c_str(), why.c_str(), outcome);
}

}  // namespace

Source table_text(const char* variable, std::string_view stored) {
  std::optional<std::string> name = verra::env_text(variable);
  // Unset or empty variable: stored text with an empty file name, which makes load keep a parse
  // failure silent.
  if (!name || name->empty()) return Source{std::string(stored), {}};
  std::string text;
  std::error_code ec = verra::read_file(*name, text, MAX_FILE);
  const char* fallback = "the stored table serves instead";
  // Any read failure, size, kind or other, falls back to the stored text after one line of report.
  if (ec) {
    std::string why = ec == std::errc::file_too_large     ? "larger than 16 MB"
                      : ec == std::errc::invalid_argument ? "not a regular file"
                                                          : "cannot be read (" + ec.message() + ")";
    say(variable, *name, why, fallback);
    return Source{std::string(stored), {}};
  }
  if (!verra::valid_utf8(text)) {
    say(variable, *name, "not UTF-8 text", fallback);
    return Source{std::string(stored), {}};
  }
  // The file name travels with the text so load can report a replacement that does not parse.
  return Source{std::move(text), *name};
}

void report_unusable(const char* variable, const std::string& file, const std::string& why) {
  say(variable, file, why, "the table is left out");
}

}  // namespace ivorykit::tables
