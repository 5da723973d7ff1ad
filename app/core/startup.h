// The window program's start-up: the crash box, the message box, the home folder, the command
// line and the application object, then the window.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app.h"
#include "base/result.h"

namespace fretverra {

// Shows a message: on standard error, and in a small window (zenity, else kdialog) when a
// display is there, waiting until it is closed. Safe on any thread.
void say(const std::string& title, const std::string& text);

// The crash box: broken invariants and std::terminate show "<product> stopped" with the place
// of the failure before the program stops as it would without.
void windowed();
// The crash box's text for a failure at file:line:column with an optional message.
std::string panic_text(const char* file, int line, int column, const char* message);

// True when the folder holds a `presets` folder or a `tests` folder with `listen` in it.
bool looks_like_home(const std::filesystem::path& folder);

// The data folder: FRETVERRA_HOME (an empty value counts as unset), else the product's folder
// under Documents, else the fallback folder.
std::filesystem::path data_folder();

// The home folder: none when `current` looks like home; else the first of the program's folder
// and at most four folders above it that does; else the data folder once its `presets` folder
// exists (none when it cannot be made).
std::optional<std::filesystem::path> find_home(const std::optional<std::filesystem::path>& current,
                                               const std::optional<std::filesystem::path>& program);
// The same for this process.
std::optional<std::filesystem::path> home();

namespace live::gui {
// Opens the window around the application and runs it until it closes.
verra::Status run(std::unique_ptr<live::App> app);
}  // namespace live::gui

// The whole start-up of the window program for its words (the program first): 0 after a
// normal close, 2 after a failure shown in a box. `platform` fills the application's devices;
// `run` opens the window.
int gui_main(const std::vector<std::string>& words, const std::function<live::Platform()>& platform,
             const std::function<verra::Status(std::unique_ptr<live::App>)>& run = live::gui::run);

}  // namespace fretverra
