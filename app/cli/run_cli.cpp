#include "app/cli/run_cli.h"

#include <variant>

#include "app/cli/convert.h"
#include "app/cli/declare.h"
#include "app/cli/listings.h"
#include "app/cli/loudness.h"
#include "app/cli/room.h"
#include "app/render/render.h"

namespace fretverra {
namespace {

// The subcommands whose work is not in this build yet answer so, as a failure.
int not_available(const char* name, std::FILE* err) {
  std::fprintf(err, "error: the %s subcommand is not available yet in this build\n", name);
  return 2;
}

// The exit status of an operation: 0, or `status` after its message as one "error: " line.
int failed_with(const verra::Status& s, int status, std::FILE* err) {
  if (s) return 0;
  std::fprintf(err, "error: %s\n", s.error().c_str());
  return status;
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

int run_cli(Command command, std::FILE* out, std::FILE* err) {
  return std::visit(
      Overloaded{
          [&](RenderArgs& a) {
            auto failed = run_render(std::move(a), err);
            if (!failed) return 0;
            std::fprintf(err, "error: %s\n", failed->text.c_str());
            return failed->kind;
          },
          [&](video::VideoArgs&) { return not_available("video", err); },
          [&](play::PlayArgs&) { return not_available("play", err); },
          [&](compare::CompareArgs&) { return not_available("compare", err); },
          [&](midiout::SendArgs&) { return not_available("send", err); },
          [&](RoomArgs& a) { return failed_with(write_room(a), 2, err); },
          [&](PresetsArgs& a) { return listings::run_presets(a.json, out); },
          [&](ParamsArgs& a) { return listings::run_params(a.json, out, err); },
          [&](LoudnessArgs& a) {
            auto failure = measure_loudness(a, out, err);
            if (!failure) return 0;
            std::fprintf(err, "error: %s: %s\n", failure->path.string().c_str(),
                         failure->message.c_str());
            return 1;
          },
          [&](SelectionsArgs& a) { return listings::run_selections(a.json, out); },
      },
      command);
}

namespace cli {

int entry(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
  auto parsed = args::parse(declare(), words);
  if (auto* exit = std::get_if<args::Exit>(&parsed)) {
    std::fputs(exit->out.c_str(), out);
    std::fputs(exit->err.c_str(), err);
    return exit->status;
  }
  auto command = to_command(std::get<args::Parsed>(parsed));
  if (!command) {
    std::fprintf(err, "error: %s\n", command.error().c_str());
    return 2;
  }
  return run_cli(std::move(*command), out, err);
}

}  // namespace cli
}  // namespace fretverra
