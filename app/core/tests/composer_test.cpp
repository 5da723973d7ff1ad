// The composer's channel, room and preset requests, sent over loopback UDP to the real OSC
// service from a peer that listens on the port it sends from, answered by the application's
// frames in Silent mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/app.h"
#include "app/core/composer/osc_start.h"
#include "app/core/tests/osc_print.h"
#include "app/core/tests/started_app.h"
#include "app/core/tests/temp_folder.h"
#include "testing/wait.h"
#include "app/osc/codec.h"
#include "app/preset_text.h"
#include "app/presets.h"
#include "app/product.h"
#include "engine/selections.h"
#include "testing/no_preset_files.h"
#include "testing/udp.h"

namespace fretverra::live {
namespace {

using osc::Arg;
using testing::TempFolder;
using verra::testing::Udp;

// One answer as the peer decoded it; `ask` returns it with an empty address when no single message
// came back before the wait ended.
struct Reply {
  std::string address;
  std::vector<Arg> args;
};

// Each test gets a started application with a listening OSC service on a free loopback port, and a
// UDP peer that sends to that service and reads its answers.
class Composer : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (t_ / "config").c_str(), 1);
    LiveArgs args;
    args.settings = t_ / "cfg/settings.json";
    args.home = t_ / "data";
    {
      // The probe socket only learns a port number. It is closed at the end of this block, which
      // leaves the port free for the service to bind.
      Udp probe;  // a free port for the service
      args.osc_in = probe.port;
    }
    args.silent = true;
    Platform p;
    // The platform gets `osc_listen()` as its OSC opener, so the composer starts a listening
    // service. The assertion below prints the app's status when `composer.osc` is still empty.
    p.osc_listen = osc_listen();
    app_ = testing::started_app(args, std::move(p));
    ASSERT_TRUE(app_);
    ASSERT_TRUE(app_->composer.osc) << app_->status;
    // Startup begins an engine build. Letting it land first means a later `builds.empty()` check
    // sees only builds that the requests started.
    settle();
  }

  // Frames until every engine build has landed.
  void settle() {
    // Ticks every 2 ms until the build list is empty or PATIENCE runs out. It is an EXPECT, so a
    // timeout is reported and the test goes on.
    EXPECT_TRUE(verra::testing::wait_until(
        [&] {
          app_->tick();
          return app_->sound.builds.empty();
        },
        verra::testing::PATIENCE, std::chrono::milliseconds(2)))
        << "a build never landed";
  }

  // Sends one message and runs frames until the answer comes, or until `handled` holds
  // without one (empty address: none came).
  Reply ask(const std::string& address, std::vector<Arg> args,
            const std::function<bool()>& handled = nullptr) {
    // The peer sends from the same socket it reads on, so the service's answer to the sender's
    // address comes back to `peer_`.
    peer_.send_to(app_->composer.osc->port(), osc::encode(address, args));
    Reply reply;
    // Each turn runs one frame and then polls the peer, giving `receive` an argument of 5. With
    // nothing received, the wait ends only once `handled` holds; with no `handled`, it polls until
    // PATIENCE. Any datagram ends the wait, but `reply` is filled only when it decodes to exactly
    // one message.
    verra::testing::wait_until(
        [&] {
          app_->tick();
          const auto bytes = peer_.receive(5);
          if (bytes.empty()) return handled && handled();
          std::vector<osc::Message> out;
          osc::element(bytes, std::nullopt, out);
          if (out.size() == 1) reply = {out[0].address, out[0].args};
          return true;
        },
        verra::testing::PATIENCE, std::chrono::milliseconds(0));
    // On a timeout this returns a default `Reply`, so callers that check the address see "".
    return reply;
  }

  // Members are destroyed in reverse order: `app_` goes first, then `peer_`, then the temporary
  // folder it used.
  TempFolder t_;
  Udp peer_;
  std::unique_ptr<App> app_;
};

// With only slot A in use, asking for channels 1 and 2 adds slot B with slot A's preset. Channel n
// becomes bit n-1 of the mask, so 1 gives 0x0001, 2 gives 0x0002, and 0 gives 0xFFFF.
TEST_F(Composer, ChannelsAddASlotOrAreRefused) {
  const std::string name = app_->sound.preset_id;
  const Reply r = ask("/kv/channels", {Arg::Int(1), Arg::Int(2)});
  const std::string summary = "Layer 1 (slot A, " + name + ") on channel 1; layer 2 (slot B, added: " +
                              name + ", as slot A) on channel 2.";
  EXPECT_EQ(r.address, "/kv/channels_set");
  ASSERT_EQ(r.args.size(), 1u);
  EXPECT_EQ(r.args[0], Arg::Str(summary));
  EXPECT_EQ(app_->status, "ScoreVerra set the channels: " + summary);
  EXPECT_TRUE(app_->sound.slots[1].in_use);
  EXPECT_EQ(app_->sound.slots[1].name, name);
  EXPECT_EQ(app_->sound.slots[0].layer.channels, 0x0001);
  EXPECT_EQ(app_->sound.slots[1].layer.channels, 0x0002);
  EXPECT_TRUE(app_->sound.keep_status);
  // Adding slot B starts a build, which has to land before the next request.
  settle();

  // Every layer on all channels.
  EXPECT_EQ(ask("/kv/channels", {Arg::Int(0)}).args,
            (std::vector<Arg>{Arg::Str("Layer 1 (slot A, " + name + ") on all channels.")}));
  EXPECT_EQ(app_->sound.slots[0].layer.channels, 0xFFFF);
  // The one-channel list covers layer 1 only. Slot B is not named in the summary, and its mask
  // stays as set before.
  EXPECT_EQ(app_->sound.slots[1].layer.channels, 0x0002);  // beyond the list: unchanged

  // Refusals: 17 is over 16, and -1 is negative. A string argument yields an empty channel list,
  // printed as "()". Five channels exceed the 4 slots and get their own message.
  const std::string product(product::current().name);
  struct Case {
    std::vector<Arg> args;
    std::string text;
  } cases[] = {
      {{Arg::Int(17)}, "Nothing changed: the channels asked for (17) are not one to 4 channels, "
                       "each 1 to 16 or 0 for all."},
      {{Arg::Int(1), Arg::Int(-1)}, "Nothing changed: the channels asked for (1, -1) are not one "
                                    "to 4 channels, each 1 to 16 or 0 for all."},
      {{Arg::Str("x")}, "Nothing changed: the channels asked for () are not one to 4 channels, "
                        "each 1 to 16 or 0 for all."},
      {{Arg::Int(1), Arg::Int(2), Arg::Int(3), Arg::Int(4), Arg::Int(5)},
       "Nothing changed: " + product + " has 4 slots, and 5 channels were asked for."},
  };
  // The status is kept so the test can show that refusals neither change it nor take a third slot.
  const std::string status = app_->status;
  for (const Case& c : cases) {
    const Reply got = ask("/kv/channels", c.args);
    EXPECT_EQ(got.address, "/kv/channels_set");
    EXPECT_EQ(got.args, (std::vector<Arg>{Arg::Str(c.text)}));
  }
  EXPECT_EQ(app_->status, status);
  EXPECT_FALSE(app_->sound.slots[2].in_use);
  EXPECT_EQ(app_->sound.slots[0].layer.channels, 0xFFFF);
}

TEST_F(Composer, RoomsAreFoundLooselyOrListed) {
  // The spellings differ in case, spacing, hyphen and trailing space, and each one resolves to
  // "Jazz Club".
  for (const char* written : {"jazz club", "JazzClub", "Jazz-Club "}) {
    const Reply r = ask("/kv/space", {Arg::Str(written)});
    EXPECT_EQ(r.address, "/kv/space_set") << written;
    EXPECT_EQ(r.args, (std::vector<Arg>{Arg::Str("Jazz Club")}));
    EXPECT_EQ(app_->status, "ScoreVerra set the band's room: Jazz Club.");
    // Right after the reply a rebuild is pending for the slot in use; settling before the next
    // spelling keeps each check to its own request.
    EXPECT_FALSE(app_->sound.builds.empty());  // the slot in use builds again
    settle();
  }
  const auto& table = fretverra_core::selections::space();
  const auto* jazz = table.find("Jazz Club");
  ASSERT_TRUE(jazz);
  // Both the current and the opened sound carry the chosen room.
  EXPECT_EQ(table.current(app_->sound.current_sound), jazz);
  EXPECT_EQ(table.current(app_->sound.opened_sound), jazz);

  const std::string product(product::current().name);
  // An unknown room is answered on the error address with the asked name and every room's name.
  const Reply r = ask("/kv/space", {Arg::Str("Bathroom")});
  EXPECT_EQ(r.address, "/kv/space_error");
  EXPECT_EQ(r.args,
            (std::vector<Arg>{
                Arg::Str("Bathroom"),
                Arg::Str(product + " has no space called \"Bathroom\"; its spaces: Dry, Close, "
                                   "Player Perspective, Living Room, Studio, Pop Plate, Jazz "
                                   "Club, Chamber Hall, Concert Hall, Scoring Stage, Cathedral, "
                                   "Cavern.")}));
}

TEST_F(Composer, PresetsListedAndChosenWithTheForceFlag) {
  const auto& list = built_ins();
  ASSERT_FALSE(list.empty());
  // The list for the whole program: the current preset first, nothing unsaved.
  Reply r = ask("/kv/presets", {});
  EXPECT_EQ(r.address, "/kv/presets_list");
  ASSERT_GE(r.args.size(), 5u + 3 * list.size());
  EXPECT_EQ(r.args[0], Arg::Str("builtin:default"));
  EXPECT_EQ(r.args[1], Arg::Int(0));
  EXPECT_EQ(r.args[2], Arg::Str("builtin:default"));
  EXPECT_EQ(r.args[3], Arg::Str(std::string(product::current().default_preset)));
  EXPECT_EQ(r.args[4], Arg::Str("Session"));
  EXPECT_EQ(r.args[5], Arg::Str("set:" + list[0].name));
  EXPECT_EQ(r.args[6], Arg::Str(list[0].name));
  EXPECT_EQ(r.args[7], Arg::Str(list[0].family));

  // Unsaved changes are kept unless the flag is set.
  const std::string id = "set:" + list[0].name;
  // Any edit to the current sound makes the list's flag 1.
  app_->sound.current_sound.values[0] += 0.25;
  r = ask("/kv/presets", {});
  EXPECT_EQ(r.args[1], Arg::Int(1));
  // Arguments are the id, the channel (0 for the whole program) and the force flag. Without the
  // flag an unsaved sound refuses with "unsaved"; with it the reply echoes the id, the preset's
  // name and the channel.
  r = ask("/kv/preset", {Arg::Str(id)});
  EXPECT_EQ(r.address, "/kv/preset_error");
  EXPECT_EQ(r.args, (std::vector<Arg>{Arg::Str(id), Arg::Str("unsaved")}));
  r = ask("/kv/preset", {Arg::Str(id), Arg::Int(0), Arg::Int(1)});
  EXPECT_EQ(r.address, "/kv/preset_set");
  EXPECT_EQ(r.args, (std::vector<Arg>{Arg::Str(id), Arg::Str(list[0].name), Arg::Int(0)}));
  EXPECT_EQ(app_->status, "ScoreVerra chose the preset " + list[0].name + ".");
  settle();
  r = ask("/kv/presets", {});
  EXPECT_EQ(r.args[0], Arg::Str(id));

  // One channel: slot B on channel 2 takes a preset; channel 3 has no layer.
  ask("/kv/channels", {Arg::Int(1), Arg::Int(2)});
  settle();
  r = ask("/kv/presets", {Arg::Int(3)});
  EXPECT_EQ(r.args[0], Arg::Str(""));
  EXPECT_EQ(r.args[1], Arg::Int(0));
  const std::string product(product::current().name);
  // A preset of one layer, and one of several.
  std::size_t plain = list.size(), layered = list.size();
  // Walks from the last index down to 1 (i-- > 1 stops before 0), so plain and layered end at the
  // lowest index of each kind other than list[0], or at list.size() if there is none. For a list
  // of 4, i takes 3, 2, 1.
  for (std::size_t i = list.size(); i-- > 1;) {
    auto read = preset_layers(list[i].text, list[i].name, "default");
    ASSERT_TRUE(read);
    (read->layered ? layered : plain) = i;
  }
  ASSERT_LT(plain, list.size());
  const std::string other = "set:" + list[plain].name;
  // The missing layer on channel 3 is answered as such, with no force flag given.
  r = ask("/kv/preset", {Arg::Str(other), Arg::Int(3)});
  EXPECT_EQ(r.args, (std::vector<Arg>{Arg::Str(other),
                                      Arg::Str("No layer of " + product + " listens on channel 3.")}));
  // The edit makes only slot B unsaved, so choosing for channel 2 is refused until the flag is
  // set.
  app_->sound.slots[1].sound.values[0] += 0.25;
  r = ask("/kv/preset", {Arg::Str(other), Arg::Int(2)});
  EXPECT_EQ(r.args, (std::vector<Arg>{Arg::Str(other), Arg::Str("unsaved")}));
  r = ask("/kv/preset", {Arg::Str(other), Arg::Int(2), Arg::Int(1)});
  EXPECT_EQ(r.address, "/kv/preset_set");
  EXPECT_EQ(r.args, (std::vector<Arg>{Arg::Str(other), Arg::Str(list[plain].name), Arg::Int(2)}));
  EXPECT_EQ(app_->status, "ScoreVerra chose " + list[plain].name + " for channel 2 (slot B).");
  EXPECT_EQ(app_->sound.slots[1].name, list[plain].name);
  // Choosing for one channel leaves slot A's preset, and so `preset_id`, as it was.
  EXPECT_EQ(app_->sound.preset_id, list[0].name);  // slot A keeps its preset
  r = ask("/kv/presets", {Arg::Int(2)});
  EXPECT_EQ(r.args[0], Arg::Str(other));

  // A layered preset is refused for one channel even with the force flag. It is left out of
  // per-channel lists but appears in the whole program's list.
  if (layered < list.size()) {
    const std::string several = "set:" + list[layered].name;
    r = ask("/kv/preset", {Arg::Str(several), Arg::Int(2), Arg::Int(1)});
    EXPECT_EQ(r.args, (std::vector<Arg>{Arg::Str(several),
                                        Arg::Str(list[layered].name +
                                                 " has several layers: it is for the whole "
                                                 "program, not one layer.")}));
    // Lists for one channel leave it out; the whole program's list has it.
    r = ask("/kv/presets", {Arg::Int(2)});
    EXPECT_EQ(std::find(r.args.begin(), r.args.end(), Arg::Str(several)), r.args.end());
    r = ask("/kv/presets", {});
    EXPECT_NE(std::find(r.args.begin(), r.args.end(), Arg::Str(several)), r.args.end());
  }
  // An unknown built-in name gets the no-preset text with the bare name after "set:".
  r = ask("/kv/preset", {Arg::Str("set:No Such Sound")});
  EXPECT_EQ(r.args, (std::vector<Arg>{Arg::Str("set:No Such Sound"),
                                      Arg::Str(product + " has no preset No Such Sound.")}));
  // Lets the build for slot B's new preset land before teardown.
  settle();
}

TEST_F(Composer, PresetPathsTellNothingOfFilesOutsideThePresetsFolder) {
  namespace fs = std::filesystem;
  const std::string product(product::current().name);
  fs::create_directories(t_ / "private");
  fs::permissions(t_ / "private", fs::perms::owner_all);
  // A text file that exists but is no preset, and a small preset file outside the presets folder.
  std::ofstream(t_ / "private/notes.json") << "root:$6$private-hash:19000:0:99999:7:::\n";
  std::ofstream(t_ / "private/good.json") << R"({"params": {"gain": -3}})";
  const fs::path presets = app_->data_folder / "presets";
  fs::create_directories(presets);
  // An unparsable preset inside the presets folder.
  std::ofstream(presets / "broken.json") << "{";

  // A file that is there but no preset is answered as one that is missing.
  const std::string no_preset = product + " has no preset notes.";
  // An existing non-preset file and a missing one, each asked with and without "file:", get the
  // same text, built from the stem "notes".
  for (const std::string& asked :
       {(t_ / "private/notes.json").string(), "file:" + (t_ / "private/notes.json").string(),
        (t_ / "gone/notes.json").string(), "file:" + (t_ / "gone/notes.json").string()}) {
    const Reply r = ask("/kv/preset", {Arg::Str(asked)});
    EXPECT_EQ(r.address, "/kv/preset_error") << asked;
    EXPECT_EQ(r.args, (std::vector<Arg>{Arg::Str(asked), Arg::Str(no_preset)})) << asked;
  }
  // A preset file of the presets folder, which the list gives, is still called damaged.
  const std::string listed = "file:" + (presets / "broken.json").string();
  Reply r = ask("/kv/preset", {Arg::Str(listed)});
  EXPECT_EQ(r.args,
            (std::vector<Arg>{Arg::Str(listed),
                              Arg::Str("Can't open the preset “broken”: the file is damaged "
                                       "or was made by another version of " +
                                       product + ".")}));
  // A preset file elsewhere still opens.
  const std::string good = (t_ / "private/good.json").string();
  // The file opens with its stem as the name, and the reply's channel is 0.
  r = ask("/kv/preset", {Arg::Str(good), Arg::Int(0), Arg::Int(1)});
  EXPECT_EQ(r.args, (std::vector<Arg>{Arg::Str(good), Arg::Str("good"), Arg::Int(0)}));
  settle();
}

TEST_F(Composer, PresetPathsToLargeFilesAndOtherJsonAreAnsweredAsMissingOnes) {
  // Outside the presets folder.
  const std::string no_preset = std::string(product::current().name) + " has no preset notes.";
  // Every file from `no_preset_files` must be answered with the same no-preset text as a missing
  // one.
  for (const std::filesystem::path& path : verra::testing::no_preset_files(t_ / "no_presets")) {
    const Reply r = ask("/kv/preset", {Arg::Str(path.string())});
    EXPECT_EQ(r.address, "/kv/preset_error") << path;
    EXPECT_EQ(r.args, (std::vector<Arg>{Arg::Str(path.string()), Arg::Str(no_preset)})) << path;
  }
}

TEST_F(Composer, APartRenderNeverAnswersWithTheTextOfItsFile) {
  namespace fs = std::filesystem;
  fs::create_directories(t_ / "private");
  fs::permissions(t_ / "private", fs::perms::owner_all);
  std::ofstream(t_ / "private/shadow") << "root:$6$private-hash:19000:0:99999:7:::\nmore\n";
  // The part path is a symlink to a text file that is neither MIDI nor part events.
  fs::create_symlink(t_ / "private/shadow", t_ / "part.kvevents");
  const std::string out = (t_ / "part.wav").string();
  const Reply r =
      ask("/kv/render", {Arg::Str((t_ / "part.kvevents").string()), Arg::Str(out), Arg::Int(7)});
  EXPECT_EQ(r.address, "/kv/rendered");
  const std::string unusable = "the part could not be read: “" + (t_ / "part.kvevents").string() +
                               "” is not a MIDI file or a part events text";
  // The reply echoes the request number 7, the word "error" and the output path. Its message names
  // only the asked path, and no output file is made.
  EXPECT_EQ(r.args, (std::vector<Arg>{Arg::Int(7), Arg::Str("error"), Arg::Str(out),
                                      Arg::Str(unusable)}));
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(Composer, APresetListTooLongForOneDatagramIsLogged) {
  const std::filesystem::path folder = app_->data_folder / "presets";
  std::filesystem::create_directories(folder);
  // 300 file names, each an index followed by 200 'p's, make the list reply larger than one
  // datagram, so no reply is sent and a log line appears instead.
  for (int i = 0; i < 300; ++i) {
    std::ofstream(folder / (std::to_string(i) + std::string(200, 'p') + ".json")) << "{}";
  }
  // Standard error goes to a file while the request is handled; the log line there is the
  // sign that it was.
  const std::filesystem::path log = t_ / "stderr.txt";
  // Buffered text is flushed before fd 2 is redirected, and again before it is put back, so each
  // write lands in the right place. `dup` keeps the original descriptor, and the spare log
  // descriptor is closed after `dup2`.
  std::fflush(stderr);
  const int kept = ::dup(STDERR_FILENO);
  const int to = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(to, 0);
  ::dup2(to, STDERR_FILENO);
  ::close(to);
  // No answer comes, so the wait ends as soon as the log shows the line.
  const Reply r = ask("/kv/presets", {}, [&] {
    return testing::read_all(log).find("over the UDP limit") != std::string::npos;
  });
  std::fflush(stderr);
  ::dup2(kept, STDERR_FILENO);
  ::close(kept);
  const std::string logged = testing::read_all(log);
  EXPECT_EQ(r.address, "");
  EXPECT_NE(logged.find("/kv/presets_list reply of "), std::string::npos) << logged;
  EXPECT_NE(logged.find("over the UDP limit"), std::string::npos) << logged;
}

}  // namespace
}  // namespace fretverra::live
