// The plug-in object: one instance of the instrument in a host. It is its own component, audio
// processor and edit controller. It holds the running application (built on first need and
// again when the host's rate changes), the sound record that the host's audio thread renders
// from, the host's name and component handler, and a state the host set before anything was
// built.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/player/player.h"
#include "app/player/velocity_map.h"
#include "base/result.h"
#include "plugin/cells.h"
#include "plugin/state/state_text.h"
#include "plugin/vst3.h"

namespace fretverra_vst {

// What the host's audio thread renders from.
struct Sound {
  static constexpr std::size_t SCRATCH = 8192;
  Sound(fretverra::player::HostRender render, std::shared_ptr<fretverra::player::VelocityMap> velocity);

  fretverra::player::HostRender render;
  std::shared_ptr<fretverra::player::VelocityMap> velocity;
  std::vector<float> left, right;  // scratch for hosts with fewer than two output channels
  std::atomic<std::uint32_t> latency{0};  // the lead plus the limiter's look-ahead, frames
};

// The sound record handed to the audio thread without a lock it could wait on: the audio thread
// takes the record for one block; the other side swaps it and waits (not the audio thread)
// until a block that may still use the old record has left it, then drops it outside.
class SoundSlot {
 public:
  ~SoundSlot();
  // Puts `next` (or none) in place; the record it replaces, no longer used by any block.
  std::unique_ptr<Sound> swap(std::unique_ptr<Sound> next);
  // Reads the record's latency (0 without a record).
  std::uint32_t latency();

  // The audio thread's side: enter() gives the record (or null) for this block; leave() ends it.
  Sound* enter();
  void leave();

 private:
  std::mutex others_;  // held by the non-audio threads only
  std::atomic<Sound*> current_{nullptr};
  std::atomic<std::uint64_t> entered_{0};
  std::atomic<std::uint64_t> left_{0};
};

// The host line: "{host}, {rate} Hz" or "{host}, {rate} Hz, largest block {n}".
std::string host_line(const std::string& host_name, std::uint32_t rate, std::uint64_t largest);

// The rate a build is made for: the rate rounded (halves away from zero), held to 32 bits, 0 as
// 48000.
std::uint32_t build_rate(double rate);

// The home folder of the hosted application: the bundle's home marker, FRETVERRA_HOME, the
// product's Documents folder, the fallback folder.
std::filesystem::path home_folder();
// The folder named by the bundle's home marker (Contents/Resources/home.txt), when it names one.
std::optional<std::filesystem::path> marked_home(const std::filesystem::path& module_file);
// The file of the module that holds this code.
std::optional<std::filesystem::path> module_file();

// The component and the controller both have setState and getState with the same signature but
// different duties: each side gets its own, under its own name below.
class ComponentSide : public vst::IComponent {
 public:
  vst::tresult setState(vst::IBStream* state) final { return component_set_state(state); }
  vst::tresult getState(vst::IBStream* state) final { return component_get_state(state); }
  virtual vst::tresult component_set_state(vst::IBStream* state) = 0;
  virtual vst::tresult component_get_state(vst::IBStream* state) = 0;
};
// The controller's state: everything is in the component's, so nothing is read or written.
class ControllerSide : public vst::IEditController {
 public:
  vst::tresult setState(vst::IBStream*) final { return vst::kResultOk; }
  vst::tresult getState(vst::IBStream*) final { return vst::kResultOk; }
};

class Plugin final : public ComponentSide,
                     public vst::IAudioProcessor,
                     public vst::IProcessContextRequirements,
                     public ControllerSide,
                     public vst::IMidiMapping {
 public:
  Plugin();
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // FUnknown
  vst::tresult queryInterface(const vst::TUID iid, void** obj) override;
  vst::uint32 addRef() override;
  vst::uint32 release() override;
  // IPluginBase
  vst::tresult initialize(vst::FUnknown* context) override;
  vst::tresult terminate() override;
  // IComponent
  vst::tresult getControllerClassId(vst::TUID classId) override;
  vst::tresult setIoMode(vst::IoMode mode) override;
  vst::int32 getBusCount(vst::MediaType type, vst::BusDirection dir) override;
  vst::tresult getBusInfo(vst::MediaType type, vst::BusDirection dir, vst::int32 index,
                          vst::BusInfo& bus) override;
  vst::tresult getRoutingInfo(vst::RoutingInfo& in, vst::RoutingInfo& out) override;
  vst::tresult activateBus(vst::MediaType type, vst::BusDirection dir, vst::int32 index,
                           vst::TBool state) override;
  vst::tresult setActive(vst::TBool state) override;
  vst::tresult component_set_state(vst::IBStream* state) override;
  vst::tresult component_get_state(vst::IBStream* state) override;
  // IAudioProcessor
  vst::tresult setBusArrangements(vst::SpeakerArrangement* inputs, vst::int32 numIns,
                                  vst::SpeakerArrangement* outputs, vst::int32 numOuts) override;
  vst::tresult getBusArrangement(vst::BusDirection dir, vst::int32 index,
                                 vst::SpeakerArrangement& arr) override;
  vst::tresult canProcessSampleSize(vst::int32 size) override;
  vst::uint32 getLatencySamples() override;
  vst::tresult setupProcessing(vst::ProcessSetup& setup) override;
  vst::tresult setProcessing(vst::TBool state) override;
  vst::tresult process(vst::ProcessData& data) override;
  vst::uint32 getTailSamples() override;
  // IProcessContextRequirements
  vst::uint32 getProcessContextRequirements() override;
  // IEditController
  vst::tresult setComponentState(vst::IBStream* state) override;
  vst::int32 getParameterCount() override;
  vst::tresult getParameterInfo(vst::int32 index, vst::ParameterInfo& info) override;
  vst::tresult getParamStringByValue(vst::ParamID id, vst::ParamValue value,
                                     vst::String128 text) override;
  vst::tresult getParamValueByString(vst::ParamID id, vst::TChar* text,
                                     vst::ParamValue& value) override;
  vst::ParamValue normalizedParamToPlain(vst::ParamID id, vst::ParamValue value) override;
  vst::ParamValue plainParamToNormalized(vst::ParamID id, vst::ParamValue value) override;
  vst::ParamValue getParamNormalized(vst::ParamID id) override;
  vst::tresult setParamNormalized(vst::ParamID id, vst::ParamValue value) override;
  vst::tresult setComponentHandler(vst::IComponentHandler* handler) override;
  vst::IPlugView* createView(vst::FIDString name) override;
  // IMidiMapping
  vst::tresult getMidiControllerAssignment(vst::int32 busIndex, vst::int16 channel,
                                           vst::CtrlNumber controller, vst::ParamID& id) override;

  // Builds the application when there is none or its rate is not the rounded rate field.
  verra::Status ensure();
  // The host line for `rate` with the host name and the largest block.
  std::string host_said(std::uint32_t rate);

  // Shared with the editor views.
  std::shared_ptr<KeptCell> kept = std::make_shared<KeptCell>();
  std::shared_ptr<HostCell> host = std::make_shared<HostCell>();

 private:
  void schedule_all_off(Sound& s, std::uint64_t time);

  std::atomic<std::uint32_t> refs_{1};
  std::mutex waiting_lock_;
  std::optional<SoundState> waiting_;
  std::mutex name_lock_;
  std::string host_name_;
  SoundSlot sound_;
  std::atomic<double> rate_{0.0};
  std::atomic<double> pedal_{0.0};
  std::atomic<std::uint64_t> largest_{0};
};

}  // namespace fretverra_vst
