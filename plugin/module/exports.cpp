// The three exports of the plug-in module; everything else in it stays hidden.
#include "plugin/editor.h"
#include "plugin/factory.h"

extern "C" {

__attribute__((visibility("default"))) bool ModuleEntry(void*) {
  fretverra_vst::set_product();
  return true;
}

__attribute__((visibility("default"))) bool ModuleExit() {
  // No X connection of the editors stays open after the module.
  fretverra_vst::view::close_connection();
  return true;
}

__attribute__((visibility("default"))) fretverra_vst::vst::IPluginFactory* GetPluginFactory() {
  fretverra_vst::set_product();
  return new fretverra_vst::Factory();
}

}
