/*
 * Describes the module's single instrument class to the host and makes its instances. The three
 * class-info queries share one helper that zeroes the record and writes the class ID, cardinality
 * and category. Each query then adds its own fields, and the Unicode one writes its names in
 * UTF-16. The factory counts its own references from one and deletes itself when the count reaches
 * zero.
 */
#include "plugin/factory.h"

#include <cstring>

#include "app/product.h"
#include "plugin/plugin.h"
#include "plugin/wide.h"

namespace fretverra_vst {

namespace v = vst;

void set_product() { fretverra::product::CURRENT.set(fretverra::product::BASS); }

v::tresult Factory::queryInterface(const v::TUID iid, void** obj) {
  if (obj == nullptr) return v::kInvalidArgument;
  if (v::FUnknown_iid.is(iid) || v::IPluginFactory_iid.is(iid) ||
      v::IPluginFactory2_iid.is(iid) || v::IPluginFactory3_iid.is(iid)) {
    // The count rises before the pointer is handed out, so the caller owns one reference and must
    // release it; the same pointer answers all four IDs.
    addRef();
    *obj = static_cast<v::IPluginFactory3*>(this);
    return v::kResultOk;
  }
  *obj = nullptr;
  return v::kNoInterface;
}

v::uint32 Factory::addRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

v::uint32 Factory::release() {
  // Acquire-release ordering lets the thread that drops the last reference see every other
  // thread's writes before it deletes.
  const v::uint32 left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

v::tresult Factory::getFactoryInfo(v::PFactoryInfo* info) {
  if (info == nullptr) return v::kInvalidArgument;
  // Zeroing first leaves at zero every field the code below doesn't write.
  std::memset(info, 0, sizeof *info);
  to_utf8_field(VENDOR, info->vendor, sizeof info->vendor);
  to_utf8_field(VENDOR_URL, info->url, sizeof info->url);
  to_utf8_field(VENDOR_EMAIL, info->email, sizeof info->email);
  info->flags = v::kUnicode;
  return v::kResultOk;
}

// With one class, each class-info query accepts index 0 only.
v::int32 Factory::countClasses() { return 1; }

namespace {

std::string_view product_name() { return fretverra::product::BASS.name; }

template <typename Info>
void common(Info* info) {
  std::memset(info, 0, sizeof *info);
  std::memcpy(info->cid, CLASS_ID.bytes, 16);
  info->cardinality = v::kManyInstances;
  to_utf8_field(CATEGORY, info->category, sizeof info->category);
}

}  // namespace

v::tresult Factory::getClassInfo(v::int32 index, v::PClassInfo* info) {
  if (index != 0 || info == nullptr) return v::kInvalidArgument;
  common(info);
  to_utf8_field(product_name(), info->name, sizeof info->name);
  return v::kResultOk;
}

v::tresult Factory::getClassInfo2(v::int32 index, v::PClassInfo2* info) {
  if (index != 0 || info == nullptr) return v::kInvalidArgument;
  common(info);
  to_utf8_field(product_name(), info->name, sizeof info->name);
  info->classFlags = 0;
  to_utf8_field(SUBCATEGORIES, info->subCategories, sizeof info->subCategories);
  to_utf8_field(VENDOR, info->vendor, sizeof info->vendor);
  to_utf8_field(VERSION, info->version, sizeof info->version);
  to_utf8_field(SDK_VERSION, info->sdkVersion, sizeof info->sdkVersion);
  return v::kResultOk;
}

v::tresult Factory::getClassInfoUnicode(v::int32 index, v::PClassInfoW* info) {
  if (index != 0 || info == nullptr) return v::kInvalidArgument;
  common(info);
  // Names go out in UTF-16 with a limit of 64 units, while subcategories are still written as
  // UTF-8.
  to_utf16(product_name(), info->name, 64);
  info->classFlags = 0;
  to_utf8_field(SUBCATEGORIES, info->subCategories, sizeof info->subCategories);
  to_utf16(VENDOR, info->vendor, 64);
  to_utf16(VERSION, info->version, 64);
  to_utf16(SDK_VERSION, info->sdkVersion, 64);
  return v::kResultOk;
}

// The host context is accepted and not kept.
v::tresult Factory::setHostContext(v::FUnknown*) { return v::kResultOk; }

v::tresult Factory::createInstance(v::FIDString cid, v::FIDString iid, void** obj) {
  if (cid == nullptr || iid == nullptr || obj == nullptr) return v::kInvalidArgument;
  if (!CLASS_ID.is(cid)) return v::kInvalidArgument;
  auto* plugin = new Plugin();
  void* found = nullptr;
  // On failure *obj keeps whatever the caller put there; the release below runs on both paths,
  // giving up the reference held since new.
  const v::tresult r = plugin->queryInterface(iid, &found);
  if (r == v::kResultOk) *obj = found;
  plugin->release();
  return r;
}

}  // namespace fretverra_vst
