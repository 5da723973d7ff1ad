// The file and colour choosers: the desktop's own dialogs (zenity, else kdialog) run on a short
// thread of their own, owned by the chooser value the caller polls once a frame. Dropping the
// value ends a dialog that is still open and joins its thread.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace fretverra::browse {

// The X window a dialog is attached to (0: none).
using Owner = std::uint64_t;

// What a file chooser asks for.
struct Kind {
  std::optional<std::filesystem::path> folder;                // where it opens
  std::vector<std::pair<std::string, std::string>> filters;  // (name, "*.mid;*.midi"), the first chosen
  std::string title;
  std::optional<std::filesystem::path> file;                 // preselected, in `folder`
};

using Rgb = std::array<std::uint8_t, 3>;

namespace detail {
// The state one chooser thread shares with its owner.
struct Slot;
}

// One answer that arrives later: the outer optional is empty while the dialog is open.
template <class T>
class Answer {
 public:
  Answer() = default;
  Answer(std::shared_ptr<detail::Slot> slot, std::thread thread,
         std::function<std::optional<T>(const std::string&, int)> read);
  Answer(Answer&&) noexcept = default;
  Answer& operator=(Answer&& other) noexcept;
  ~Answer();

  // The answer once the dialog has closed (none: cancelled, failed or no tool); afterwards
  // nothing more.
  std::optional<std::optional<T>> poll();
  // Waits for the dialog to close (tests and the drop).
  std::optional<T> wait();

 private:
  void finish();
  std::shared_ptr<detail::Slot> slot_;
  std::thread thread_;
  std::function<std::optional<T>(const std::string&, int)> read_;
  bool taken_ = false;
};

// The words of the file chooser for the tool ("zenity" or "kdialog").
std::vector<std::string> file_words(const std::string& tool, const Kind& kind, Owner owner);
// The words of the colour chooser for the tool.
std::vector<std::string> colour_words(const std::string& tool, Rgb start, Owner owner);
// A colour as the tools print it: "rgb(r,g,b)", "rgba(r,g,b,a)" or "#rrggbb"; none otherwise.
std::optional<Rgb> parse_colour(std::string_view text);

// The program to install when neither chooser program (zenity, kdialog) is on the PATH:
// "zenity"; none when one is there.
std::optional<std::string> missing_tool();

// The file chooser; the answer is the chosen file, none when cancelled or when neither tool is
// there.
Answer<std::filesystem::path> open_box(const Kind& kind, Owner owner = 0);
// The colour chooser starting at the colour.
Answer<Rgb> colour(Rgb start, Owner owner = 0);

// The newest numbered sub-folder of the folder: the largest whole-number name (digits with one
// optional leading '+', fitting 32 bits unsigned), the later listed of equal numbers.
std::optional<std::filesystem::path> newest_songs(const std::filesystem::path& folder);
// The composer's song archive under the Documents folder, when it is a folder.
std::optional<std::filesystem::path> song_archive(const std::optional<std::filesystem::path>& documents);
// The MIDI chooser's kind for the kept folder, the open file and the song archive.
Kind midi_kind(const std::optional<std::filesystem::path>& kept,
               const std::optional<std::filesystem::path>& current,
               const std::optional<std::filesystem::path>& archive);
// The MIDI chooser.
Answer<std::filesystem::path> midi_file(const std::optional<std::filesystem::path>& kept,
                                        const std::optional<std::filesystem::path>& current,
                                        const std::optional<std::filesystem::path>& archive,
                                        Owner owner = 0);

}  // namespace fretverra::browse
