// A renderer on a fake engine, with the ends of its channels, for the player's tests.
#pragma once

#include <memory>
#include <vector>

#include "app/player/renderer.h"
#include "testing/fake_engine.h"

namespace fretverra::player::testing {

using fretverra_core::midi::EventKind;
using verra::testing::FakeEngine;

struct Rig {
  Sender<TimedEvent> events;
  Sender<Cmd> commands;
  Receiver<Rec> reports;
  std::shared_ptr<Stats> stats = std::make_shared<Stats>();
  std::shared_ptr<Keys> keys = std::make_shared<Keys>();
  FakeEngine* fake = nullptr;  // the first engine
  std::unique_ptr<Renderer> r;

  // With `plain`, the volume gives gain 1 and there is no limiter: the output is the mix.
  explicit Rig(FakeEngine::Options o = {}, bool piece_mode = false, double rate = 48000.0,
               bool plain = true) {
    auto e = std::make_unique<FakeEngine>(o);
    fake = e.get();
    make(std::move(e), piece_mode, rate, plain);
  }
  Rig(std::unique_ptr<fretverra_core::stream::Engine> e, bool piece_mode, double rate, bool plain) {
    make(std::move(e), piece_mode, rate, plain);
  }

  void make(std::unique_ptr<fretverra_core::stream::Engine> e, bool piece_mode, double rate,
            bool plain) {
    auto [ts, tr] = make_channel<TimedEvent>();
    auto [cs, cr] = make_channel<Cmd>();
    auto [rs, rr] = make_channel<Rec>();
    events = ts;
    commands = cs;
    reports = std::move(rr);
    if (plain) stats->volume.store(-6.0f);
    r = std::make_unique<Renderer>(std::move(e), std::move(tr), std::move(cr), rate, stats, keys,
                                   Recorder(rs, rate), piece_mode);
    if (plain) r->limiter.reset();
  }

  // One block (or piece) through all four steps; gives its left channel.
  std::vector<float> block(std::size_t frames = fretverra_core::stream::BLOCK) {
    r->take();
    r->render(frames);
    r->done(frames);
    return {r->left().begin(), r->left().begin() + static_cast<std::ptrdiff_t>(frames)};
  }
  void send(uint64_t time, uint8_t channel, EventKind e) { events.send({time, channel, e}); }
  void cmd(Cmd c) { commands.send(std::move(c)); }
  std::vector<Rec> drain() {
    std::vector<Rec> out;
    while (auto rec = reports.try_receive()) out.push_back(std::move(*rec));
    return out;
  }
};

}  // namespace fretverra::player::testing
