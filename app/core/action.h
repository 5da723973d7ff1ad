// What the musician does, as one value: the window builds it from a key, a button, a panel or a
// dialog's button and hands it to `App::run_action`. Plain and copyable; it owns nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/core/sound/sound_state.h"

namespace fretverra::live {

struct Action {
  enum class Kind : std::uint8_t {
    Presets,
    SavePreset,
    MidiIn,
    OscState,
    Output,
    OpenMidi,
    Play,
    AllNotesOff,
    TakeRecord,
    TakePlay,
    TakeLoop,
    DelayShorter,
    DelayLonger,
    ResetSlider,
    ResetSound,
    ResetAll,
    Quit,
    Help,
    Vary,
    Randomize,
    Undo,
    Mute,
    ReverbType,
    VelocityCurve,
    Sliders,       // byte: the sliders setting 1..3
    NextSliders,
    Selection,     // number: the list (0 Space, 1 Amplifier)
    Fine,
    DeletePreset,
    PreviousPreset,
    NextPreset,
    VolumeDown,
    VolumeUp,
    DynamicsDown,
    DynamicsUp,
    MidiOut,
    MidiOutPort,
    Render,
    MakeVideo,
    ShowVideo,
    Record,
    EqFlat,
    CurveFlat,
    Files,
    ClearStart,
    PlayFromStart,
    Jump,          // seconds
    EditSlot,      // number: slot 0..3
    ToggleLayer,   // number: slot
    LayerSettings, // number: slot
    LayerStep,     // byte: slot; edit
    Solo,          // number: slot
    KeyboardMode,  // number: slot
    SlotMute,      // number: slot
    UseRoom,       // number: slot
    CopyToSlot,    // number: slot
    Ok,
    Cancel,
    About,
    CopyDetails,
    CompareWith,   // number: kept with the chooser
    CompareSwitch,
  };
  static constexpr std::size_t KIND_COUNT = static_cast<std::size_t>(Kind::CompareSwitch) + 1;

  Kind kind = Kind::Presets;
  std::uint8_t byte = 0;      // Sliders: the setting; LayerStep: the slot
  LayerEdit edit;             // LayerStep
  std::int32_t seconds = 0;   // Jump
  std::size_t number = 0;     // Selection, the slot actions, CompareWith

  static constexpr Action of(Kind kind) {
    Action action;
    action.kind = kind;
    return action;
  }
  static constexpr Action with_number(Kind kind, std::size_t number) {
    Action action = of(kind);
    action.number = number;
    return action;
  }
  static constexpr Action sliders(std::uint8_t setting) {
    Action action = of(Kind::Sliders);
    action.byte = setting;
    return action;
  }
  static constexpr Action jump(std::int32_t seconds) {
    Action action = of(Kind::Jump);
    action.seconds = seconds;
    return action;
  }
  static constexpr Action layer_step(std::uint8_t slot, LayerEdit edit) {
    Action action = of(Kind::LayerStep);
    action.byte = slot;
    action.edit = edit;
    return action;
  }

  constexpr bool operator==(const Action& other) const {
    return kind == other.kind && byte == other.byte && edit.kind == other.edit.kind &&
           edit.step == other.edit.step && seconds == other.seconds && number == other.number;
  }
};

// The actions that belong to the window program alone: in the hosted mode they do nothing.
constexpr bool host_barred(Action::Kind kind) {
  using K = Action::Kind;
  switch (kind) {
    case K::MidiIn:
    case K::OscState:
    case K::Output:
    case K::OpenMidi:
    case K::Play:
    case K::DelayShorter:
    case K::DelayLonger:
    case K::Quit:
    case K::MidiOut:
    case K::MidiOutPort:
    case K::Render:
    case K::MakeVideo:
    case K::ShowVideo:
    case K::Record:
    case K::Files:
    case K::ClearStart:
    case K::PlayFromStart:
    case K::Jump:
      return true;
    default:
      return false;
  }
}

}  // namespace fretverra::live
