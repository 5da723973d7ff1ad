// The plug-in factory: it describes the module's one instrument class and makes instances.
#pragma once

#include <atomic>

#include "plugin/vst3.h"

namespace fretverra_vst {

// The instrument's class ID, {CB1D0A6D-8A2A-457B-980B-96DCFC2536D4}.
inline constexpr vst::Uid CLASS_ID{0xCB1D0A6D, 0x8A2A457B, 0x980B96DC, 0xFC2536D4};

inline constexpr const char* VENDOR = "Verrawork";
inline constexpr const char* VENDOR_URL = "https://verrawork.example";
inline constexpr const char* VENDOR_EMAIL = "support@verrawork.example";
inline constexpr const char* CATEGORY = "Audio Module Class";
inline constexpr const char* SUBCATEGORIES = "Instrument";
inline constexpr const char* VERSION = "1.1.0";
inline constexpr const char* SDK_VERSION = "VST 3.8.0";

class Factory final : public vst::IPluginFactory3 {
 public:
  vst::tresult queryInterface(const vst::TUID iid, void** obj) override;
  vst::uint32 addRef() override;
  vst::uint32 release() override;
  vst::tresult getFactoryInfo(vst::PFactoryInfo* info) override;
  vst::int32 countClasses() override;
  vst::tresult getClassInfo(vst::int32 index, vst::PClassInfo* info) override;
  vst::tresult createInstance(vst::FIDString cid, vst::FIDString iid, void** obj) override;
  vst::tresult getClassInfo2(vst::int32 index, vst::PClassInfo2* info) override;
  vst::tresult getClassInfoUnicode(vst::int32 index, vst::PClassInfoW* info) override;
  vst::tresult setHostContext(vst::FUnknown* context) override;

 private:
  std::atomic<vst::uint32> refs_{1};
};

// What ModuleEntry and GetPluginFactory do first: the process's product becomes LowVerra
// unless one is already set.
void set_product();

}  // namespace fretverra_vst
