/*
 * Turns the tool's words into an exit status. entry parses the words against the declared options,
 * converts them to a Command and hands it to run_cli. run_cli dispatches to the subcommand inside
 * within_memory and lets finish print any failure. An Exit from the parser prints its own texts
 * and status, and a Command that cannot be formed gives status 2.
 */
#include "app/cli/run_cli.h"

#include <functional>
#include <new>
#include <string>
#include <variant>

#include "app/cli/compare.h"
#include "app/cli/convert.h"
#include "app/cli/declare.h"
#include "app/cli/listings.h"
#include "app/cli/loudness.h"
#include "app/cli/play.h"
#include "app/cli/render.h"
#include "app/cli/room.h"
#include "app/cli/video.h"
#include "app/cli/send.h"

namespace fretverra {
namespace {

// The exit status of an outcome: 0, or the failure's status after its message as one
// "error: " line.
int finish(const Outcome& outcome, std::FILE* err) {
  // Success prints nothing and exits with 0.
  if (!outcome) return 0;
  std::fprintf(err, "error: %s\n", outcome->message.c_str());
  return outcome->status;
}

// The overload set for std::visit: it inherits every lambda's call operator, and the deduction
// guide lets it be built from the lambdas without naming their types.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The command's subcommand run.
Outcome dispatch(Command& command, const cli::Devices& devices, std::FILE* out, std::FILE* err) {
  // Each Command alternative maps to one subcommand, and std::visit does not compile if an
  // alternative has no lambda; arguments are moved where the subcommand takes them by value.
  return (
      std::visit(Overloaded{
                     [&](RenderArgs& a) { return run_render(std::move(a), err); },
                     [&](video::VideoArgs& a) -> Outcome {
                       // The video's Status failure becomes status 2.
                       if (auto s = video::run(std::move(a), out); !s) return Failure{2, s.error()};
                       return std::nullopt;
                     },
                     [&](play::PlayArgs& a) { return play::run(std::move(a), devices, out, err); },
                     [&](compare::CompareArgs& a) { return compare::run(a, devices, out, err); },
                     [&](midiout::SendArgs& a) { return midiout::run(a, devices, out, err); },
                     [&](RoomArgs& a) { return run_room(a); },
                     [&](PresetsArgs& a) { return listings::run_presets(a.json, out); },
                     [&](ParamsArgs& a) { return listings::run_params(a.json, out); },
                     [&](LoudnessArgs& a) { return measure_loudness(a, out, err); },
                     [&](SelectionsArgs& a) { return listings::run_selections(a.json, out); },
                 },
                 command));
}

}  // namespace

Outcome within_memory(const std::function<Outcome()>& work) {
  // Only std::bad_alloc is caught; any other exception passes through.
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return Failure{1, "not enough memory to finish (the system refused more)"};
  }
}

int run_cli(Command command, std::FILE* out, std::FILE* err, const cli::Devices& devices) {
  // Memory that runs out anywhere in a subcommand ends it with a sentence, not an abort; its
  // temporary outputs go with the unwinding.
  return finish(within_memory([&] { return dispatch(command, devices, out, err); }), err);
}

namespace cli {

int entry(const std::vector<std::string>& words, std::FILE* out, std::FILE* err,
          const Devices& devices) {
  auto parsed = args::parse(declare(), words);
  // An Exit from the parser carries its own out and err texts and its status, which are printed
  // and returned as given without running anything.
  if (auto* exit = std::get_if<args::Exit>(&parsed)) {
    std::fputs(exit->out.c_str(), out);
    std::fputs(exit->err.c_str(), err);
    return exit->status;
  }
  auto command = to_command(std::get<args::Parsed>(parsed));
  // Words that cannot become a Command give status 2.
  if (!command) return finish(Failure{2, command.error()}, err);
  return run_cli(std::move(*command), out, err, devices);
}

}  // namespace cli
}  // namespace fretverra
