/*
 * Runs the desktop's file and colour dialogs as child programs and hands their answers back
 * without blocking the caller. open_box and colour build the tool's argument words and start a
 * thread that runs them and fills a shared Slot. They wrap thread and Slot in an Answer that the
 * caller polls. The Slot's mutex guards its child pointer, output, status and done flag, and its
 * condition variable wakes wait. The remaining functions work out what a MIDI chooser opens with:
 * its filters, starting folder, preselected file and title.
 */
#include "app/desktop/browse.h"

#include <charconv>
#include <cstdio>

#include "app/desktop/child.h"

namespace fretverra::browse {
namespace detail {

// `child` is set only while the dialog runs, and it is cleared under `lock` before the Child is
// destroyed, so Answer::finish can end it. `status` stays -1 when no program ran.
struct Slot {
  std::mutex lock;
  std::condition_variable changed;
  desktop::Child* child = nullptr;  // while the dialog runs
  bool done = false;
  std::string out;
  int status = -1;
};

}  // namespace detail

namespace {

// The dialog's thread: runs the words, keeps what it printed and its status.
std::thread start(const std::shared_ptr<detail::Slot>& slot, std::vector<std::string> words) {
  // The thread holds its own shared_ptr copy, so the Slot outlives whichever side finishes last.
  return std::thread([slot, words = std::move(words)] {
    std::string out;
    int status = -1;
    // With no words (no tool), or a child that did not start, the thread reports status -1 and
    // empty output, which poll turns into no answer.
    if (!words.empty()) {
      desktop::Child child(words, true);
      if (child.started()) {
        {
          std::lock_guard<std::mutex> g(slot->lock);
          slot->child = &child;
        }
        // read_all and wait_unreaped run outside the lock, so finish can take the lock meanwhile
        // and end the dialog.
        out = child.read_all();
        child.wait_unreaped();
        std::lock_guard<std::mutex> g(slot->lock);
        // The exit status is fetched with a zero timeout and the pointer is cleared in the same
        // hold of the lock; the status is -1 when none comes back.
        status = child.wait_for(std::chrono::milliseconds(0)).value_or(-1);
        slot->child = nullptr;
      }
    }
    // done is set and waiters are notified last, under the lock, so poll never sees done before
    // out and status are written.
    std::lock_guard<std::mutex> g(slot->lock);
    slot->out = std::move(out);
    slot->status = status;
    slot->done = true;
    slot->changed.notify_all();
  });
}

std::optional<std::string> tool() {
  // zenity is preferred when both tools are on the PATH.
  for (const char* t : {"zenity", "kdialog"}) {
    if (desktop::find_on_path(t)) return std::string(t);
  }
  return std::nullopt;
}

// The chosen line: the text without its one closing line feed.
std::string line_of(std::string out) {
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The patterns of a filter, each with its upper-case form when that differs; "*.*" is every
// file ("*"), since names here need no dot.
std::vector<std::string> patterns(const std::string& spec) {
  // Splits on ';' and drops empty parts. For example, "*.mid;*.midi" gives *.mid, *.MID, *.midi
  // and *.MIDI, while "*.*" gives just "*".
  std::vector<std::string> out;
  std::size_t at = 0;
  // The <= bound lets the text after the last ';' be read; `at` then passes the size, which ends
  // the loop.
  while (at <= spec.size()) {
    std::size_t end = spec.find(';', at);
    if (end == std::string::npos) end = spec.size();
    std::string p = spec.substr(at, end - at);
    at = end + 1;
    if (p.empty()) continue;
    if (p == "*.*") p = "*";
    out.push_back(p);
    std::string up = p;
    for (char& c : up) {
      // Only ASCII letters are raised, so the result does not depend on the locale.
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (up != p) out.push_back(up);
  }
  return out;
}

std::string joined(const std::vector<std::string>& words, const char* between) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += between;
    out += w;
  }
  return out;
}

std::string hex_colour(Rgb c) {
  char buf[8];
  // Lower-case "#rrggbb"; the buffer holds its seven characters and the terminator.
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c[0], c[1], c[2]);
  return buf;
}

}  // namespace

template <class T>
Answer<T>::Answer(std::shared_ptr<detail::Slot> slot, std::thread thread,
                  std::function<std::optional<T>(const std::string&, int)> read)
    : slot_(std::move(slot)), thread_(std::move(thread)), read_(std::move(read)) {}

template <class T>
Answer<T>& Answer<T>::operator=(Answer&& other) noexcept {
  // The dialog this Answer already holds is ended and joined before the other's is taken over, so
  // no thread is left unjoined.
  if (this != &other) {
    finish();
    slot_ = std::move(other.slot_);
    thread_ = std::move(other.thread_);
    read_ = std::move(other.read_);
    taken_ = other.taken_;
  }
  return *this;
}

template <class T>
Answer<T>::~Answer() {
  finish();
}

template <class T>
void Answer<T>::finish() {
  // Ends a dialog that is still open, then joins the thread. The lock keeps the Child from being
  // destroyed while end() runs on it. After poll has joined, the thread is no longer joinable.
  if (slot_) {
    std::lock_guard<std::mutex> g(slot_->lock);
    if (slot_->child) slot_->child->end();
  }
  if (thread_.joinable()) thread_.join();
}

template <class T>
std::optional<std::optional<T>> Answer<T>::poll() {
  // A default Answer, or one whose answer was already taken, gives nothing.
  if (!slot_ || taken_) return std::nullopt;
  {
    std::lock_guard<std::mutex> g(slot_->lock);
    if (!slot_->done) return std::nullopt;
  }
  // done is set only as the thread finishes, so this join does not wait on the dialog.
  thread_.join();
  taken_ = true;
  // Any nonzero status, including the -1 for no tool, gives an engaged but empty answer: the
  // dialog closed without a choice.
  if (slot_->status != 0) return std::optional<T>{};
  return read_(slot_->out, slot_->status);
}

template <class T>
std::optional<T> Answer<T>::wait() {
  if (!slot_ || taken_) return std::nullopt;
  {
    std::unique_lock<std::mutex> g(slot_->lock);
    // Sleeps on the condition variable until done; the predicate also covers a notify that came
    // before the wait began.
    slot_->changed.wait(g, [&] { return slot_->done; });
  }
  // poll then joins and reads, and value_or folds its two levels into one.
  return poll().value_or(std::nullopt);
}

// Explicit instantiations, since the members are defined in this file rather than in the header.
template class Answer<std::filesystem::path>;
template class Answer<Rgb>;

// Any tool other than "zenity" gets kdialog's form. zenity takes each filter as "name | patterns"
// and the owner as --attach=id. kdialog takes the start path as one argument and all filters as
// one newline-joined argument of "patterns|name" lines.
std::vector<std::string> file_words(const std::string& tool, const Kind& kind, Owner owner) {
  std::vector<std::string> w;
  if (tool == "zenity") {
    w = {"zenity", "--file-selection", "--title=" + kind.title};
    // A preselected file wins over the folder as the start name.
    if (kind.file)
      w.push_back("--filename=" + kind.file->string());
    else if (kind.folder)
      w.push_back("--filename=" + (kind.folder->string() + "/"));
    for (const auto& [name, spec] : kind.filters)
      w.push_back("--file-filter=" + name + " | " + joined(patterns(spec), " "));
    if (owner) w.push_back("--attach=" + std::to_string(owner));
  } else {
    w = {"kdialog", "--title", kind.title};
    if (owner) {
      w.push_back("--attach");
      w.push_back(std::to_string(owner));
    }
    w.push_back("--getopenfilename");
    // Without a file or a folder, the start path is ".".
    w.push_back(kind.file ? kind.file->string() : kind.folder ? kind.folder->string() : std::string("."));
    std::vector<std::string> filters;
    for (const auto& [name, spec] : kind.filters)
      filters.push_back(joined(patterns(spec), " ") + "|" + name);
    w.push_back(joined(filters, "\n"));
  }
  return w;
}

// Both tools start from the colour as "#rrggbb" and are attached to a window only when an owner is
// given.
std::vector<std::string> colour_words(const std::string& tool, Rgb start, Owner owner) {
  std::vector<std::string> w;
  if (tool == "zenity") {
    w = {"zenity", "--color-selection", "--show-palette", "--color=" + hex_colour(start)};
    if (owner) w.push_back("--attach=" + std::to_string(owner));
  } else {
    w = {"kdialog"};
    if (owner) {
      w.push_back("--attach");
      w.push_back(std::to_string(owner));
    }
    w.push_back("--getcolor");
    w.push_back("--default");
    w.push_back(hex_colour(start));
  }
  return w;
}

std::optional<Rgb> parse_colour(std::string_view text) {
  // Trailing newlines, carriage returns and spaces are trimmed; leading ones are not.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.remove_suffix(1);
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // "#rrggbb" takes hex digits of either case; a non-hex digit, as in "#12345G", is rejected.
  if (text.size() == 7 && text[0] == '#') {
    Rgb c{};
    for (int i = 0; i < 3; ++i) {
      const int h = hex(text[1 + 2 * i]), l = hex(text[2 + 2 * i]);
      if (h < 0 || l < 0) return std::nullopt;
      c[i] = static_cast<std::uint8_t>(h * 16 + l);
    }
    return c;
  }
  std::string_view body;
  std::size_t want = 3;
  // In the functional forms, the body between the parentheses is split on commas, and each part is
  // trimmed of spaces.
  if (text.starts_with("rgb(") && text.ends_with(")")) {
    body = text.substr(4, text.size() - 5);
  } else if (text.starts_with("rgba(") && text.ends_with(")")) {
    body = text.substr(5, text.size() - 6);
    want = 4;
  } else {
    return std::nullopt;
  }
  Rgb c{};
  std::size_t n = 0;
  while (true) {
    const std::size_t comma = body.find(',');
    std::string_view part = body.substr(0, comma);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    // Only the first three parts must be whole numbers from 0 to 255. A fourth part (alpha) is
    // counted but not parsed, so "rgba(10, 20, 30, 0.5)" gives {10, 20, 30}.
    if (n < 3) {
      unsigned v = 0;
      auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
      if (ec != std::errc() || p != part.data() + part.size() || v > 255 || part.empty())
        return std::nullopt;
      c[n] = static_cast<std::uint8_t>(v);
    }
    ++n;
    if (comma == std::string_view::npos) break;
    body.remove_prefix(comma + 1);
  }
  // The part count must match the form exactly, so "rgb(1,2)" and "rgb(1,2,3,4)" both fail.
  if (n != want) return std::nullopt;
  return c;
}

std::optional<std::string> missing_tool() {
  if (tool()) return std::nullopt;
  // zenity is the one suggested whenever neither tool is found.
  return std::string("zenity");
}

Answer<std::filesystem::path> open_box(const Kind& kind, Owner owner) {
  auto slot = std::make_shared<detail::Slot>();
  // With no tool the words stay empty, so the thread ends at once and the answer is none.
  auto t = tool();
  std::vector<std::string> words;
  if (t) words = file_words(*t, kind, owner);
  std::thread th = start(slot, std::move(words));
  return Answer<std::filesystem::path>(
      slot, std::move(th), [](const std::string& out, int) -> std::optional<std::filesystem::path> {
        std::string line = line_of(out);
        // An empty line, such as a bare line feed, counts as no choice.
        if (line.empty()) return std::nullopt;
        return std::filesystem::path(line);
      });
}

Answer<Rgb> colour(Rgb start_colour, Owner owner) {
  auto slot = std::make_shared<detail::Slot>();
  auto t = tool();
  std::vector<std::string> words;
  if (t) words = colour_words(*t, start_colour, owner);
  std::thread th = start(slot, std::move(words));
  // The colour is parsed from what the tool printed; output that does not parse gives none.
  return Answer<Rgb>(slot, std::move(th),
                     [](const std::string& out, int) { return parse_colour(out); });
}

// An error opening the folder gives none, and an error on a single entry skips that entry.
std::optional<std::filesystem::path> newest_songs(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::optional<std::pair<std::uint32_t, std::filesystem::path>> best;
  for (const auto& entry : it) {
    std::error_code e2;
    if (!entry.is_directory(e2)) continue;
    std::string name = entry.path().filename().string();
    std::string_view digits = name;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // Names such as "++3" or "-3" are skipped. from_chars then rejects values that overflow 32
    // bits and any trailing non-digit, as in "12a".
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') continue;
    std::uint32_t v = 0;
    auto [p, err] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (err != std::errc() || p != digits.data() + digits.size()) continue;
    // Using >= lets a later-listed equal number win, for example between "7" and "+07"; the order
    // is whatever the directory iterator yields.
    if (!best || v >= best->first) best = std::make_pair(v, entry.path());
  }
  if (!best) return std::nullopt;
  return best->second;
}

std::optional<std::filesystem::path> song_archive(const std::optional<std::filesystem::path>& documents) {
  if (!documents) return std::nullopt;
  // A fixed sub-path of the documents folder; the result is none unless that path is a directory.
  auto a = *documents / "ScoreVerra" / "midi_archive";
  std::error_code ec;
  if (!std::filesystem::is_directory(a, ec)) return std::nullopt;
  return a;
}

Kind midi_kind(const std::optional<std::filesystem::path>& kept,
               const std::optional<std::filesystem::path>& current,
               const std::optional<std::filesystem::path>& archive) {
  // The folder is chosen in this order: the kept folder if it is still a directory; else the
  // archive, descended into its newest numbered sub-folder and then that one's newest; else the
  // open file's non-empty parent if it is a directory; else the working directory. If every choice
  // fails, folder stays unset.
  Kind k;
  k.filters = {{"MIDI files", "*.mid;*.midi"}, {"All files", "*.*"}};
  std::error_code ec;
  if (kept && std::filesystem::is_directory(*kept, ec)) {
    k.folder = *kept;
  } else if (archive) {
    std::filesystem::path at = *archive;
    // Descends at most two levels, stopping wherever no numbered sub-folder exists.
    if (auto one = newest_songs(at)) {
      at = *one;
      if (auto two = newest_songs(at)) at = *two;
    }
    k.folder = at;
  } else if (current && std::filesystem::is_directory(current->parent_path(), ec) &&
             !current->parent_path().empty()) {
    k.folder = current->parent_path();
  } else if (auto here = std::filesystem::current_path(ec); !ec) {
    k.folder = here;
  }
  // The open file is preselected when the chooser opens in its folder.
  if (current && k.folder && !current->filename().empty() &&
      current->parent_path().lexically_normal() == k.folder->lexically_normal())
    k.file = *current;
  k.title = "Open MIDI";
  if (archive && k.folder) {
    const auto a = archive->lexically_normal();
    const auto f = k.folder->lexically_normal();
    // The folder's path relative to the archive is "." for the archive itself and, for example,
    // "12/3" two levels down. It is empty or starts with ".." when the folder is outside the
    // archive, and then the plain title stays.
    auto rel = f.lexically_relative(a);
    if (!rel.empty() && *rel.begin() != "..") {
      if (rel == ".")
        k.title = "Open MIDI: ScoreVerra songs";
      else
        k.title = "Open MIDI: ScoreVerra songs, " + rel.string();
    }
  }
  return k;
}

Answer<std::filesystem::path> midi_file(const std::optional<std::filesystem::path>& kept,
                                        const std::optional<std::filesystem::path>& current,
                                        const std::optional<std::filesystem::path>& archive,
                                        Owner owner) {
  return open_box(midi_kind(kept, current, archive), owner);
}

}  // namespace fretverra::browse
