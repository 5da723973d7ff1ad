// The plug-in module as a host meets it: opened with dlopen, its factory, its class, and
// instances made, played and saved through the VST3 interfaces only.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <complex>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "plugin/tests/host_kit.h"
#include "plugin/tests/stereo_block.h"

namespace fretverra_vst::testing {
namespace {

// The hosted application keeps its data in a folder of the test's own.
const bool HOME_SET = [] {
  // Runs during static initialization, before any test runs and so before Module::get opens the
  // library; overwrite is on, so values inherited from the calling shell are replaced.
  const std::filesystem::path home = std::filesystem::temp_directory_path() / "lowverra-vst-tests";
  std::filesystem::create_directories(home);
  setenv("FRETVERRA_HOME", home.c_str(), 1);
  setenv("FRETVERRA_NO_RT", "1", 1);
  return true;
}();

// The class ID the tests create; Uid holds it as four 32-bit words, and
// DescribesTheInstrumentByteForByte spells the same 16 bytes out in order.
constexpr v::Uid OUR_CLASS{0xCB1D0A6D, 0x8A2A457B, 0x980B96DC, 0xFC2536D4};

// Each construction calls GetPluginFactory, which EachCallMakesItsOwnFactory expects to give a
// distinct object; the destructor releases its one reference, so a test that releases it itself
// must null f first.
struct FactoryRef {
  v::IPluginFactory* f = nullptr;
  FactoryRef() {
    Module& m = Module::get();
    if (m.get_factory) f = m.get_factory();
  }
  ~FactoryRef() {
    if (f) f->release();
  }
  // Returns null without touching the count when the interface is not offered; on success, the
  // reference the query added is dropped at once, so the destructor's single release still
  // balances.
  template <typename T>
  T* as(const v::Uid& iid) {
    void* p = nullptr;
    if (f->queryInterface(iid.data(), &p) != v::kResultOk) return nullptr;
    f->release();  // the test keeps using the factory's own reference
    return static_cast<T*>(p);
  }
};

// One instance: its component, processor and controller interfaces.
struct Instance {
  // The only member with a destructor; members are destroyed after the destructor body, so the
  // factory is released after the component's three interfaces.
  FactoryRef factory;
  v::IComponent* component = nullptr;
  v::IAudioProcessor* processor = nullptr;
  v::IEditController* controller = nullptr;

  // Creates the component, then obtains the processor and controller from it by queryInterface;
  // each pointer carries its own reference, which the destructor releases.
  Instance() {
    void* p = nullptr;
    EXPECT_EQ(factory.f->createInstance(OUR_CLASS.data(), v::IComponent_iid.data(), &p), v::kResultOk);
    component = static_cast<v::IComponent*>(p);
    component->queryInterface(v::IAudioProcessor_iid.data(), &p);
    processor = static_cast<v::IAudioProcessor*>(p);
    component->queryInterface(v::IEditController_iid.data(), &p);
    controller = static_cast<v::IEditController*>(p);
  }
  ~Instance() {
    // terminate runs whether or not initialize was ever called; the three releases then balance
    // the three references taken in the constructor.
    component->terminate();
    controller->release();
    processor->release();
    component->release();
  }
  // The fields are process mode 0, 32-bit samples, the largest block and the rate; the plug-in's
  // result is passed through, so tests can expect refusals.
  v::tresult setup(double rate, v::int32 largest = 512) {
    v::ProcessSetup s{0, v::kSample32, largest, rate};
    return processor->setupProcessing(s);
  }
  // One block of `frames` into `channels` output channels (pre-filled with a value no render
  // gives, so that every written sample shows).
  std::vector<std::vector<float>> block(v::int32 frames, EventList* events = nullptr,
                                        Changes* changes = nullptr, int channels = 2) {
    std::vector<std::vector<float>> out(std::size_t(channels), std::vector<float>(std::size_t(frames), 7.0f));
    std::vector<float*> ptrs;
    ptrs.reserve(out.size());
    for (auto& c : out) ptrs.push_back(c.data());
    v::AudioBusBuffers bus{};
    bus.numChannels = channels;
    // Every silence flag is set on entry, and the check after process requires the plug-in to
    // clear them all.
    bus.silenceFlags = ~0ull;
    // ptrs must outlive process, because the bus only points into it.
    bus.channelBuffers32 = ptrs.data();
    // numInputs stays 0 and processContext stays null, so the plug-in gets only outputs, events
    // and parameter changes.
    v::ProcessData d{};
    d.symbolicSampleSize = v::kSample32;
    d.numSamples = frames;
    d.numOutputs = 1;
    d.outputs = &bus;
    d.inputEvents = events;
    d.inputParameterChanges = changes;
    // These are expectations rather than assertions, so a failing block still returns its buffers
    // for later checks.
    EXPECT_EQ(processor->process(d), v::kResultOk);
    EXPECT_EQ(bus.silenceFlags, 0u);
    return out;
  }
  // `blocks` blocks of 256 frames, the events in the first; the channels joined.
  std::vector<std::vector<float>> play(int blocks, EventList* events = nullptr,
                                       Changes* changes = nullptr, int channels = 2) {
    // Events and changes go only to block 0, and later blocks get null lists; each channel ends up
    // 256 × blocks long, so 40 blocks give 10240 samples.
    std::vector<std::vector<float>> all(static_cast<std::size_t>(channels));
    for (int b = 0; b < blocks; ++b) {
      auto o = block(256, b == 0 ? events : nullptr, b == 0 ? changes : nullptr, channels);
      for (std::size_t c = 0; c < o.size(); ++c) all[c].insert(all[c].end(), o[c].begin(), o[c].end());
    }
    return all;
  }
  // getState writes through MemoryStream's 1000-byte limit, so a long state takes several calls;
  // the text comes back whole.
  std::string state() {
    MemoryStream s;
    EXPECT_EQ(component->getState(&s), v::kResultOk);
    return s.bytes;
  }
  // The stream is read from the start of text, and the plug-in's result is returned unchanged.
  v::tresult set_state(const std::string& text) {
    MemoryStream s(text);
    return component->setState(&s);
  }
};

// Returns the index of the first nonzero sample, or -1 when every sample is exactly zero; the
// exact comparison fits tests that expect silence written as 0.0f.
std::ptrdiff_t first_sound(const std::vector<float>& x) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] != 0.0f) return std::ptrdiff_t(i);
  }
  return -1;
}

// The sum of squares is taken in double, so a single nonzero sample makes it positive; tests use
// 0.0 for exact silence and ratios for loudness.
double energy(const std::vector<float>& x) {
  double e = 0.0;
  for (float s : x) e += double(s) * s;
  return e;
}

// The strongest frequency between lo and hi Hz, by a scan of the discrete Fourier sum.
double peak_frequency(const std::vector<float>& x, double rate, double lo, double hi) {
  // Evaluates the DFT magnitude at every 0.25 Hz step from lo to hi and keeps the first maximum;
  // 100 to 120 Hz is 81 frequencies, each summed over all samples, and 0 is returned if every
  // magnitude is 0.
  double best = 0.0, best_f = 0.0;
  for (double f = lo; f <= hi; f += 0.25) {
    std::complex<double> sum = 0.0;
    // w is the phase step per sample in radians: 110 Hz at 48000 Hz gives about 0.0144.
    const double w = 2.0 * M_PI * f / rate;
    for (std::size_t i = 0; i < x.size(); ++i) sum += double(x[i]) * std::polar(1.0, -w * double(i));
    if (std::abs(sum) > best) {
      best = std::abs(sum);
      best_f = f;
    }
  }
  return best_f;
}

// Fixes the numeric result codes, so a header edit that changes them fails here; kResultOk and
// kResultTrue are both 0.
TEST(ResultCodes, AreTheLinuxValues) {
  EXPECT_EQ(v::kNoInterface, -1);
  EXPECT_EQ(v::kResultOk, 0);
  EXPECT_EQ(v::kResultTrue, 0);
  EXPECT_EQ(v::kResultFalse, 1);
  EXPECT_EQ(v::kInvalidArgument, 2);
  EXPECT_EQ(v::kNotImplemented, 3);
}

TEST(Module, ExportsOnlyItsThreeEntries) {
  // Lists only symbols the module itself defines in its dynamic table, so imports from other
  // libraries are not counted.
  const std::string cmd = "nm -D --defined-only '" + module_path().string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // nm prints "<address> <type> <name>": type is the character after the first space, and the
    // name is everything after the last, so "<address> T ModuleEntry" gives T and ModuleEntry.
    const auto sp = s.rfind(' ');
    const std::string type = s.substr(s.find(' ') + 1, 1);
    if (type == "T" || type == "D" || type == "B" || type == "W" || type == "V" || type == "u" ||
        type == "i" || type == "R") {
      names.push_back(s.substr(sp + 1));
    }
  }
  pclose(p);
  std::sort(names.begin(), names.end());
  // Sorting makes the check independent of nm's output order; any extra exported symbol fails the
  // test.
  EXPECT_EQ(names, (std::vector<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit"}));
}

TEST(Factory, DescribesTheInstrumentByteForByte) {
  // ASSERT, because every later line calls through ref.f.
  FactoryRef ref;
  ASSERT_NE(ref.f, nullptr);
  Module& m = Module::get();
  // Module::get already called ModuleEntry once, and a second call must still return true.
  EXPECT_TRUE(m.entry(m.handle));
  v::IPluginFactory3* f3 = ref.as<v::IPluginFactory3>(v::IPluginFactory3_iid);
  ASSERT_NE(f3, nullptr);
  // The derived factory interface must come back at the same address as the base factory pointer.
  EXPECT_EQ(static_cast<void*>(f3), static_cast<void*>(ref.f));
  void* none = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(ref.f->queryInterface(v::IComponent_iid.data(), &none), v::kNoInterface);
  EXPECT_EQ(ref.f->countClasses(), 1);

  v::PFactoryInfo fi;
  // The 0xAB fill makes any byte the call leaves unwritten stand out in the checks that follow.
  std::memset(&fi, 0xAB, sizeof fi);
  ASSERT_EQ(ref.f->getFactoryInfo(&fi), v::kResultOk);
  EXPECT_STREQ(fi.vendor, "Verrawork");
  EXPECT_EQ(fi.flags, 16);
  EXPECT_EQ(fi.vendor[9], 0);
  EXPECT_EQ(fi.vendor[63], 0);  // the record was cleared first
  EXPECT_EQ(ref.f->getFactoryInfo(nullptr), v::kInvalidArgument);

  const unsigned char cid[16] = {0xCB, 0x1D, 0x0A, 0x6D, 0x8A, 0x2A, 0x45, 0x7B,
                                 0x98, 0x0B, 0x96, 0xDC, 0xFC, 0x25, 0x36, 0xD4};
  // Value-initialized, so every field not set below is zero, and the memcmp over the whole struct
  // requires the plug-in's record to match in every byte.
  v::PClassInfo want1{};
  std::memcpy(want1.cid, cid, 16);
  want1.cardinality = 0x7FFFFFFF;
  std::strcpy(want1.category, "Audio Module Class");
  std::strcpy(want1.name, "LowVerra");
  v::PClassInfo got1;
  std::memset(&got1, 0xAB, sizeof got1);
  ASSERT_EQ(ref.f->getClassInfo(0, &got1), v::kResultOk);
  EXPECT_EQ(std::memcmp(&got1, &want1, sizeof got1), 0);

  v::PClassInfo2 want2{};
  std::memcpy(want2.cid, cid, 16);
  want2.cardinality = 0x7FFFFFFF;
  std::strcpy(want2.category, "Audio Module Class");
  std::strcpy(want2.name, "LowVerra");
  std::strcpy(want2.subCategories, "Instrument");
  std::strcpy(want2.vendor, "Verrawork");
  std::strcpy(want2.version, "1.1.0");
  std::strcpy(want2.sdkVersion, "VST 3.8.0");
  v::PClassInfo2 got2;
  std::memset(&got2, 0xAB, sizeof got2);
  ASSERT_EQ(f3->getClassInfo2(0, &got2), v::kResultOk);
  EXPECT_EQ(std::memcmp(&got2, &want2, sizeof got2), 0);

  v::PClassInfoW wantw{};
  std::memcpy(wantw.cid, cid, 16);
  wantw.cardinality = 0x7FFFFFFF;
  std::strcpy(wantw.category, "Audio Module Class");
  std::strcpy(wantw.subCategories, "Instrument");
  // Widens ASCII one character at a time and writes no terminator; the zeroed record supplies it.
  auto put = [](char16_t* field, const char* text) {
    for (std::size_t i = 0; text[i]; ++i) field[i] = char16_t(text[i]);
  };
  put(wantw.name, "LowVerra");
  put(wantw.vendor, "Verrawork");
  put(wantw.version, "1.1.0");
  put(wantw.sdkVersion, "VST 3.8.0");
  v::PClassInfoW gotw;
  std::memset(&gotw, 0xAB, sizeof gotw);
  ASSERT_EQ(f3->getClassInfoUnicode(0, &gotw), v::kResultOk);
  EXPECT_EQ(std::memcmp(&gotw, &wantw, sizeof gotw), 0);

  // A wrong index leaves every form's record untouched.
  v::PClassInfo u1;
  v::PClassInfo2 u2;
  v::PClassInfoW uw;
  std::memset(&u1, 0x5A, sizeof u1);
  std::memset(&u2, 0x5A, sizeof u2);
  std::memset(&uw, 0x5A, sizeof uw);
  // Index 1 is past the single class, so all three forms refuse, and the byte loops below confirm
  // that no byte of any record changed.
  EXPECT_EQ(f3->getClassInfo(1, &u1), v::kInvalidArgument);
  EXPECT_EQ(f3->getClassInfo2(1, &u2), v::kInvalidArgument);
  EXPECT_EQ(f3->getClassInfoUnicode(1, &uw), v::kInvalidArgument);
  // A null record pointer is refused in the same way.
  EXPECT_EQ(f3->getClassInfo(0, nullptr), v::kInvalidArgument);
  for (std::size_t i = 0; i < sizeof u1; ++i) ASSERT_EQ(reinterpret_cast<unsigned char*>(&u1)[i], 0x5A);
  for (std::size_t i = 0; i < sizeof u2; ++i) ASSERT_EQ(reinterpret_cast<unsigned char*>(&u2)[i], 0x5A);
  for (std::size_t i = 0; i < sizeof uw; ++i) ASSERT_EQ(reinterpret_cast<unsigned char*>(&uw)[i], 0x5A);
  // A null host context is accepted.
  EXPECT_EQ(f3->setHostContext(nullptr), v::kResultOk);
}

TEST(Factory, EachCallMakesItsOwnFactory) {
  // Each FactoryRef calls GetPluginFactory, and distinct pointers show that there is no shared
  // factory object.
  FactoryRef a, b;
  ASSERT_NE(a.f, b.f);
  // a's only reference drops to 0, and a.f is nulled so its destructor skips the release; b must
  // keep working after a's factory is gone.
  EXPECT_EQ(a.f->release(), 0u);
  a.f = nullptr;
  EXPECT_EQ(b.f->countClasses(), 1);
}

TEST(Factory, CreateInstanceChecksClassAndInterface) {
  FactoryRef ref;
  // obj is seeded with a recognizable value, so the checks show that refused calls leave it
  // unwritten.
  void* obj = reinterpret_cast<void*>(0x1234);
  // Differs from OUR_CLASS only in its last word.
  const v::Uid other{0xCB1D0A6D, 0x8A2A457B, 0x980B96DC, 0xFC2536D5};
  EXPECT_EQ(ref.f->createInstance(other.data(), v::IComponent_iid.data(), &obj), v::kInvalidArgument);
  EXPECT_EQ(obj, reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(ref.f->createInstance(OUR_CLASS.data(), v::IPlugView_iid.data(), &obj), v::kNoInterface);
  EXPECT_EQ(obj, reinterpret_cast<void*>(0x1234));
  // A null class ID and a null output pointer are both refused.
  EXPECT_EQ(ref.f->createInstance(nullptr, v::IComponent_iid.data(), &obj), v::kInvalidArgument);
  EXPECT_EQ(ref.f->createInstance(OUR_CLASS.data(), v::IComponent_iid.data(), nullptr),
            v::kInvalidArgument);

  // The component and the controller are one object.
  ASSERT_EQ(ref.f->createInstance(OUR_CLASS.data(), v::IEditController_iid.data(), &obj), v::kResultOk);
  auto* controller = static_cast<v::IEditController*>(obj);
  void* comp = nullptr;
  ASSERT_EQ(controller->queryInterface(v::IComponent_iid.data(), &comp), v::kResultOk);
  void* unknown_a = nullptr;
  void* unknown_b = nullptr;
  // Both interfaces must give the same FUnknown pointer, which is the identity test for a single
  // object.
  controller->queryInterface(v::FUnknown_iid.data(), &unknown_a);
  static_cast<v::IComponent*>(comp)->queryInterface(v::FUnknown_iid.data(), &unknown_b);
  EXPECT_EQ(unknown_a, unknown_b);
  v::TUID id;
  // Since component and controller are one object, no separate controller class is named.
  EXPECT_EQ(static_cast<v::IComponent*>(comp)->getControllerClassId(id), v::kNotImplemented);
  // Each successful query adds a reference, which is released at once.
  for (const v::Uid* iid : {&v::IAudioProcessor_iid, &v::IProcessContextRequirements_iid,
                            &v::IMidiMapping_iid, &v::IPluginBase_iid}) {
    void* p = nullptr;
    ASSERT_EQ(controller->queryInterface(iid->data(), &p), v::kResultOk);
    static_cast<v::FUnknown*>(p)->release();
  }
  // Every reference taken in this test is released, so the final release must report 0.
  static_cast<v::FUnknown*>(unknown_a)->release();
  static_cast<v::FUnknown*>(unknown_b)->release();
  static_cast<v::IComponent*>(comp)->release();
  EXPECT_EQ(controller->release(), 0u);
}

// Each record is filled with 0xAB first, so title[127] and units[0] reading 0 show that the
// plug-in writes those bytes; IDs equal their indices 0 to 3.
TEST(Controller, ParametersTextsAndMapping) {
  Instance in;
  v::IEditController& c = *in.controller;
  EXPECT_EQ(c.getParameterCount(), 4);
  struct Row {
    const char16_t* title;
    v::int32 steps, flags;
  };
  const Row rows[] = {{u"Sustain pedal", 0, 1}, {u"All sound off", 1, 16}, {u"All notes off", 1, 16},
                      {u"Sound edited", 1, 16}};
  for (v::int32 i = 0; i < 4; ++i) {
    v::ParameterInfo info;
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(c.getParameterInfo(i, info), v::kResultOk);
    EXPECT_EQ(info.id, v::ParamID(i));
    EXPECT_EQ(std::u16string(info.title), rows[i].title);
    EXPECT_EQ(std::u16string(info.shortTitle), rows[i].title);
    EXPECT_EQ(info.units[0], 0);
    EXPECT_EQ(info.title[127], 0);
    EXPECT_EQ(info.stepCount, rows[i].steps);
    EXPECT_EQ(info.defaultNormalizedValue, 0.0);
    EXPECT_EQ(info.unitId, 0);
    EXPECT_EQ(info.flags, rows[i].flags);
  }
  v::ParameterInfo info;
  EXPECT_EQ(c.getParameterInfo(4, info), v::kInvalidArgument);

  v::String128 text;
  // Parameter 0 is shown on a 0..127 scale: 0.5 gives 63.5, shown as 64, and values outside 0..1
  // clamp to 127 and 0.
  const std::pair<double, std::u16string> shown[] = {{0.5, u"64"}, {1.2, u"127"}, {-1.0, u"0"},
                                                     {0.0, u"0"}};
  for (const auto& [value, want] : shown) {
    ASSERT_EQ(c.getParamStringByValue(0, value, text), v::kResultOk);
    EXPECT_EQ(std::u16string(text), want) << value;
  }
  // Text conversion is offered only for parameter 0.
  EXPECT_EQ(c.getParamStringByValue(1, 0.5, text), v::kInvalidArgument);

  // Parsing trims whitespace including U+00A0, accepts exponent notation, and divides by 127 with
  // clamping: " 64 " gives 64/127, 200 gives 1.0, and -3 gives 0.0.
  const std::pair<std::u16string, double> read[] = {
      {u" 64 ", 64.0 / 127.0}, {u"200", 1.0}, {u"-3", 0.0}, {u"1.27e2", 1.0}, {u"\u00a06\t", 6.0 / 127.0}};
  for (auto [in_text, want] : read) {
    double value = -5.0;
    ASSERT_EQ(c.getParamValueByString(0, in_text.data(), value), v::kResultOk);
    EXPECT_DOUBLE_EQ(value, want);
  }
  // Non-numbers, NaN, infinities and empty text fail and leave the output at its -5.0 seed.
  for (std::u16string bad : {u"abc", u"nan", u"inf", u"-Infinity", u""}) {
    double value = -5.0;
    EXPECT_EQ(c.getParamValueByString(0, bad.data(), value), v::kInvalidArgument);
    EXPECT_EQ(value, -5.0);
  }
  double value = 0;
  std::u16string one = u"1";
  EXPECT_EQ(c.getParamValueByString(2, one.data(), value), v::kInvalidArgument);

  // Parameter 3 clamps to 1.0, parameter 1 reads back 0.0 after being set to 1, and parameter 0
  // keeps 1.5 unclamped; for parameter 0, plain and normalized values are the same.
  EXPECT_EQ(c.setParamNormalized(3, 2.5), v::kResultOk);
  EXPECT_EQ(c.getParamNormalized(3), 1.0);
  EXPECT_EQ(c.setParamNormalized(4, 0.0), v::kInvalidArgument);
  EXPECT_EQ(c.setParamNormalized(1, 1.0), v::kResultOk);
  EXPECT_EQ(c.getParamNormalized(1), 0.0);
  EXPECT_EQ(c.setParamNormalized(0, 1.5), v::kResultOk);
  EXPECT_EQ(c.getParamNormalized(0), 1.5);
  EXPECT_EQ(c.normalizedParamToPlain(0, 0.25), 0.25);
  EXPECT_EQ(c.plainParamToNormalized(0, 0.25), 0.25);
  // The editor's view, from the bundle: only by its exact name.
  v::IPlugView* made = c.createView("editor");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->isPlatformTypeSupported("X11EmbedWindowID"), v::kResultTrue);
  made->release();
  // A trailing space is enough for createView to return null.
  EXPECT_EQ(c.createView("editor "), nullptr);
  // An empty stream is accepted by all three calls, and getState writes nothing into it.
  MemoryStream empty;
  EXPECT_EQ(c.setComponentState(&empty), v::kResultOk);
  EXPECT_EQ(c.setState(&empty), v::kResultOk);
  EXPECT_EQ(c.getState(&empty), v::kResultOk);
  EXPECT_TRUE(empty.bytes.empty());

  void* p = nullptr;
  ASSERT_EQ(c.queryInterface(v::IMidiMapping_iid.data(), &p), v::kResultOk);
  auto* map = static_cast<v::IMidiMapping*>(p);
  v::ParamID id = 99;
  // The arguments are bus, channel and controller number: 64 on channel 9 maps to parameter 0, 120
  // on channel 0 to 1, and 123 on channel 15 to 2, while controller 7 and bus 1 are unmapped.
  EXPECT_EQ(map->getMidiControllerAssignment(0, 9, 64, id), v::kResultOk);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(map->getMidiControllerAssignment(0, 0, 120, id), v::kResultOk);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(map->getMidiControllerAssignment(0, 15, 123, id), v::kResultOk);
  EXPECT_EQ(id, 2u);
  EXPECT_EQ(map->getMidiControllerAssignment(0, 0, 7, id), v::kResultFalse);
  EXPECT_EQ(map->getMidiControllerAssignment(1, 0, 64, id), v::kResultFalse);
  map->release();

  // The handler is held until replaced.
  Handler h(true);
  // While the handler is held, refs reads 2; clearing it with null drops refs back to the test's
  // own 1.
  EXPECT_EQ(c.setComponentHandler(&h), v::kResultOk);
  EXPECT_EQ(h.refs.load(), 2u);
  EXPECT_EQ(c.setComponentHandler(nullptr), v::kResultOk);
  EXPECT_EQ(h.refs.load(), 1u);
}

// One stereo audio output and one 16-channel event input, with no audio input and no event output.
TEST(Component, BusesAndArrangements) {
  Instance in;
  v::IComponent& c = *in.component;
  EXPECT_EQ(c.getBusCount(v::kAudio, v::kOutput), 1);
  EXPECT_EQ(c.getBusCount(v::kEvent, v::kInput), 1);
  EXPECT_EQ(c.getBusCount(v::kAudio, v::kInput), 0);
  EXPECT_EQ(c.getBusCount(v::kEvent, v::kOutput), 0);
  v::BusInfo b;
  ASSERT_EQ(c.getBusInfo(v::kAudio, v::kOutput, 0, b), v::kResultOk);
  EXPECT_EQ(b.channelCount, 2);
  EXPECT_EQ(std::u16string(b.name), u"Output");
  EXPECT_EQ(b.busType, v::kMain);
  EXPECT_EQ(b.flags, 1u);
  ASSERT_EQ(c.getBusInfo(v::kEvent, v::kInput, 0, b), v::kResultOk);
  EXPECT_EQ(b.channelCount, 16);
  EXPECT_EQ(b.mediaType, v::kEvent);
  EXPECT_EQ(b.direction, v::kInput);
  EXPECT_EQ(std::u16string(b.name), u"MIDI in");
  EXPECT_EQ(c.getBusInfo(v::kAudio, v::kOutput, 1, b), v::kInvalidArgument);
  EXPECT_EQ(c.getBusInfo(v::kAudio, v::kInput, 0, b), v::kInvalidArgument);
  // activateBus accepts an audio input index 5 although the count is 0, and setIoMode accepts mode
  // 2.
  EXPECT_EQ(c.activateBus(v::kAudio, v::kInput, 5, 1), v::kResultOk);
  EXPECT_EQ(c.setIoMode(2), v::kResultOk);
  v::RoutingInfo r1, r2;
  EXPECT_EQ(c.getRoutingInfo(r1, r2), v::kNotImplemented);

  v::IAudioProcessor& p = *in.processor;
  v::SpeakerArrangement stereo = v::kStereo, mono = 1;
  // Only no inputs plus one stereo output is accepted; adding an input, or asking for a mono
  // output, returns kResultFalse.
  EXPECT_EQ(p.setBusArrangements(nullptr, 0, &stereo, 1), v::kResultOk);
  EXPECT_EQ(p.setBusArrangements(&stereo, 1, &stereo, 1), v::kResultFalse);
  EXPECT_EQ(p.setBusArrangements(nullptr, 0, &mono, 1), v::kResultFalse);
  v::SpeakerArrangement arr = 0;
  EXPECT_EQ(p.getBusArrangement(v::kOutput, 0, arr), v::kResultOk);
  EXPECT_EQ(arr, v::kStereo);
  EXPECT_EQ(p.getBusArrangement(v::kInput, 0, arr), v::kInvalidArgument);
  EXPECT_EQ(p.canProcessSampleSize(v::kSample32), v::kResultOk);
  EXPECT_EQ(p.canProcessSampleSize(v::kSample64), v::kResultFalse);
  // The tail is reported as infinite, and no process-context fields are requested.
  EXPECT_EQ(p.getTailSamples(), v::kInfiniteTail);
  void* req = nullptr;
  ASSERT_EQ(c.queryInterface(v::IProcessContextRequirements_iid.data(), &req), v::kResultOk);
  EXPECT_EQ(static_cast<v::IProcessContextRequirements*>(req)->getProcessContextRequirements(), 0u);
  static_cast<v::FUnknown*>(req)->release();

  // Rates out of range build nothing.
  for (double bad : {7999.0, 768001.0, std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    // 7999 and 768001 are refused while 44100 and 48000 succeed elsewhere; NaN and both infinities
    // are refused too.
    EXPECT_EQ(in.setup(bad), v::kResultFalse) << bad;
  }
  // After only refused setups, the latency is still 0.
  EXPECT_EQ(p.getLatencySamples(), 0u);
  EXPECT_EQ(p.setupProcessing(*static_cast<v::ProcessSetup*>(nullptr)), v::kInvalidArgument);

  // A 63 MB stream is no state: refused once it passes 1 MB, the rest left unread.
  EndlessStream big(std::size_t(63) << 20);
  EXPECT_EQ(c.setState(&big), v::kResultFalse);
  // 63 MB minus at least 62 MB left means the reader took at most 1 MB plus 4096 bytes before
  // refusing.
  EXPECT_GE(big.left(), (std::size_t(62) << 20) - 4096);
  EXPECT_EQ(c.setState(nullptr), v::kResultFalse);
  EXPECT_EQ(c.getState(nullptr), v::kInvalidArgument);
  // Two non-text bytes and an unclosed JSON object are both refused.
  EXPECT_EQ(in.set_state("\xff\xfe"), v::kResultFalse);
  EXPECT_EQ(in.set_state("{\"layers\": 3"), v::kResultFalse);
}

// Before setupProcessing nothing is built, so even a note-on at offset 0 yields exact zeros.
TEST(Processor, SilentBeforeTheBuildThenPlaysOneLeadLaterAtPitch) {
  Instance in;
  EventList early;
  early.note_on(0, 45, 0.8f);
  auto before = in.block(256, &early);
  for (int ch = 0; ch < 2; ++ch) {
    for (float s : before[std::size_t(ch)]) ASSERT_EQ(s, 0.0f);
  }
  HostApp host(u"Studio");
  // initialize must not keep a reference to the host after it returns, as refs stays 1.
  EXPECT_EQ(in.component->initialize(&host), v::kResultOk);
  EXPECT_EQ(host.refs.load(), 1u);
  ASSERT_EQ(in.setup(48000.0), v::kResultOk);
  // At 48 kHz, 480 to 960 samples is 10 to 20 ms.
  const v::uint32 latency = in.processor->getLatencySamples();
  EXPECT_GE(latency, 480u);
  EXPECT_LE(latency, 480u + 480u);

  // The note of the block before the build never sounds.
  auto quiet = in.play(8);
  // The note sent before the build is not carried over, so 8 blocks of output are exact silence.
  EXPECT_EQ(energy(quiet[0]), 0.0);

  // A note at offset 300 of a 256-frame block is placed at 255.
  EventList late;
  late.note_on(300, 45, 0.8f);
  auto heard = in.play(40, &late);
  const auto start = first_sound(heard[0]);
  ASSERT_GE(start, 0);
  // With the offset clamped to 255, sound starts at 255 plus the latency, within 2 samples; a
  // latency of 500 puts it near 755.
  EXPECT_NEAR(double(start), 255.0 + latency, 2.0);
  // A2 is 110 Hz.
  std::vector<float> tail(heard[0].begin() + start + 2000, heard[0].begin() + start + 2000 + 8192);
  // Skipping 2000 samples past the onset leaves out the attack; 8192 samples at 48 kHz is about
  // 0.17 s, and the 0.25 Hz scan must land within 0.5 Hz of 110.
  EXPECT_NEAR(peak_frequency(tail, 48000.0, 100.0, 120.0), 110.0, 0.5);
}

TEST(Processor, IgnoredNotesAndNegativeOffsets) {
  Instance in;
  ASSERT_EQ(in.setup(48000.0), v::kResultOk);
  const v::uint32 latency = in.processor->getLatencySamples();
  EventList ignored;
  // Pitches 20 and 109 make no sound, together with the low-velocity note.
  ignored.note_on(0, 20, 0.8f);
  ignored.note_on(0, 109, 0.8f);
  ignored.note_on(0, 50, 0.003f);  // velocity byte 0: a note-off
  auto none = in.play(12, &ignored);
  EXPECT_EQ(energy(none[0]), 0.0);
  EventList early;
  // A negative offset is taken as 0, so sound starts at the latency itself; a note on channel 3
  // sounds as well.
  early.note_on(-40, 50, 0.8f, 3);
  auto heard = in.play(12, &early);
  EXPECT_NEAR(double(first_sound(heard[0])), double(latency), 2.0);
}

TEST(Processor, BusesOfOneAndFourChannelsAndTheStateRoundTrip) {
  // A sound of our own: two layers, louder, a narrower dynamic range.
  Instance a;
  ASSERT_EQ(a.setup(48000.0), v::kResultOk);
  const std::string first = a.state();
  // The default state text carries volume 0.0, which the edits below rely on finding.
  EXPECT_NE(first.find("\"volume\":0.0"), std::string::npos) << first;

  std::string mine = first;
  // 12 and 15 are the exact lengths of "volume":0.0 and "dynamics":18.0, so only the values change
  // and the rest of the text is kept.
  mine.replace(mine.find("\"volume\":0.0"), 12, "\"volume\":30");
  mine.replace(mine.find("\"dynamics\":18.0"), 15, "\"dynamics\":3");
  ASSERT_EQ(a.set_state(mine), v::kResultOk);
  const std::string applied = a.state();
  // The plug-in limits what it stores: volume 30 becomes 18.0 and dynamics 3 becomes 6.0.
  EXPECT_NE(applied.find("\"volume\":18.0"), std::string::npos) << applied;
  EXPECT_NE(applied.find("\"dynamics\":6.0"), std::string::npos) << applied;

  // The state set before setupProcessing plays at the first build, bit for bit as the first.
  Instance mono, four;
  ASSERT_EQ(mono.set_state(applied), v::kResultOk);
  ASSERT_EQ(four.set_state(applied), v::kResultOk);
  ASSERT_EQ(mono.setup(48000.0), v::kResultOk);
  ASSERT_EQ(four.setup(48000.0), v::kResultOk);
  // A state set before setup survives the build unchanged.
  EXPECT_EQ(mono.state(), applied);

  EventList chord;
  // Four notes at offset 17, with pedal points at offsets 10 and 100 of the first block.
  for (v::int16 k : {40, 47, 52, 56}) chord.note_on(17, k, 0.7f);
  Changes pedal;
  Queue q0(0);
  q0.points = {{10, 0.2}, {100, 0.9}};
  pedal.queues = {&q0};
  auto ref = a.play(20, &chord, &pedal);
  auto m = mono.play(20, &chord, &pedal, 1);
  auto f = four.play(20, &chord, &pedal, 4);
  // The controller's value follows the last pedal point processed, 0.9.
  EXPECT_EQ(a.controller->getParamNormalized(0), 0.9);
  ASSERT_GT(energy(ref[0]), 0.0);
  bool same = true;
  // The mono output must be the exact average of left and right, and four channels must carry left
  // and right followed by two silent ones, compared sample by sample.
  for (std::size_t i = 0; i < ref[0].size() && same; ++i) {
    same = m[0][i] == (ref[0][i] + ref[1][i]) * 0.5f && f[0][i] == ref[0][i] && f[1][i] == ref[1][i] &&
           f[2][i] == 0.0f && f[3][i] == 0.0f;
  }
  EXPECT_TRUE(same);
}

TEST(Processor, AllNotesOffReleasesEveryNote) {
  Instance in;
  ASSERT_EQ(in.setup(48000.0), v::kResultOk);
  EventList notes;
  // Notes 40, 45 and 55 on channels 0, 5 and 15.
  for (v::int16 ch : {0, 5, 15}) notes.note_on(0, v::int16(40 + ch), 0.9f, ch);
  Changes off;
  Queue q(2);
  // Both points sit at offset 0 of the first block of rest, with values 0 and then 1.
  q.points = {{0, 0.0}, {0, 1.0}};
  off.queues = {&q};
  // The notes sound, then two all-notes-off points release them: far less sound than the same
  // notes left ringing.
  auto cut = in.play(10, &notes);
  auto rest = in.play(50, nullptr, &off);
  for (std::size_t c = 0; c < 2; ++c) cut[c].insert(cut[c].end(), rest[c].begin(), rest[c].end());
  Instance ring;
  ASSERT_EQ(ring.setup(48000.0), v::kResultOk);
  auto held = ring.play(60, &notes);
  // From block 40 (sample 10240) to the end is the last 20 blocks, where the released notes must
  // have under 1% of the ringing notes' energy.
  const std::size_t late = 40 * 256;
  const std::vector<float> cut_tail(cut[0].begin() + late, cut[0].end());
  const std::vector<float> held_tail(held[0].begin() + late, held[0].end());
  EXPECT_LT(energy(cut_tail), 0.01 * energy(held_tail));
}

TEST(Plugin, RateChangeKeepsTheSound) {
  Instance in;
  // The state taken at 44.1 kHz must come back identical after a rebuild at 48 kHz.
  ASSERT_EQ(in.setup(44100.0), v::kResultOk);
  std::string s = in.state();
  s.replace(s.find("\"volume\":0.0"), 12, "\"volume\":-4.5");
  ASSERT_EQ(in.set_state(s), v::kResultOk);
  const std::string at44 = in.state();
  ASSERT_EQ(in.setup(48000.0), v::kResultOk);
  EXPECT_EQ(in.state(), at44);
  EXPECT_EQ(in.processor->getLatencySamples() >= 480u, true);
  MemoryStream refusing;
  // With chunk 0 every write takes nothing, so getState must give up and return kResultFalse.
  refusing.chunk = 0;
  EXPECT_EQ(in.component->getState(&refusing), v::kResultFalse);

  // A host that asks for 64-bit samples gets nothing written.
  StereoBlock<double> wide(64, 7.0);
  // The block's 7.0 fill is still there after a kResultOk return, so nothing was written.
  EXPECT_EQ(in.processor->process(wide.data), v::kResultOk);
  EXPECT_EQ(wide.left[0], 7.0);
  EXPECT_EQ(wide.right[63], 7.0);
  // terminate drops the sound: silence; setActive builds again.
  in.component->terminate();
  auto quiet = in.block(256);
  EXPECT_EQ(energy(quiet[0]), 0.0);
  // A latency of 0 after terminate and a positive one after setActive(1) show that the sound is
  // dropped and then built again.
  EXPECT_EQ(in.processor->getLatencySamples(), 0u);
  EXPECT_EQ(in.component->setActive(1), v::kResultOk);
  EXPECT_GT(in.processor->getLatencySamples(), 0u);
}

}  // namespace
}  // namespace fretverra_vst::testing

#include "testing/alloc_hook.h"

namespace fretverra_vst::testing {
namespace {

// The eight warm-up blocks run before rt exists, so only the 200 blocks after them count toward
// rt.allocations().
TEST(Processor, AllocatesNothingWhilePlaying) {
  Instance in;
  ASSERT_EQ(in.setup(48000.0), v::kResultOk);
  StereoBlock<float> block(128);
  v::ProcessData& d = block.data;
  EventList chord, release;
  for (v::int16 k : {40, 47, 52, 56}) chord.note_on(5, k, 0.7f);
  for (v::int16 k : {40, 47}) release.note_off(3, k);
  Changes changes;
  Queue pedal(0), off(2);
  // The pedal goes down at offset 1 and up at offset 90 within the same 128-frame block.
  pedal.points = {{1, 1.0}, {90, 0.0}};
  off.points = {{64, 0.0}};
  changes.queues = {&pedal, &off};
  for (int i = 0; i < 8; ++i) in.processor->process(d);  // warm up
  verra::testing::RealtimeScope rt;
  for (int i = 0; i < 200; ++i) {
    // In each 50-block cycle the chord comes at block 0, the release of two notes at 20, and the
    // parameter changes at 30, so 200 blocks make four cycles.
    d.inputEvents = i % 50 == 0 ? &chord : i % 50 == 20 ? &release : nullptr;
    d.inputParameterChanges = i % 50 == 30 ? &changes : nullptr;
    in.processor->process(d);
  }
  EXPECT_EQ(rt.allocations(), 0u);
}

}  // namespace
}  // namespace fretverra_vst::testing

namespace fretverra_vst::testing {
namespace {

// Ardour's headless scanner loads the bundle as that host does and writes its class cache.
TEST(Module, ArdourScannerListsTheInstrument) {
  // When the scanner binary is absent at this path, the test is skipped rather than failed.
  const std::filesystem::path scanner = "/usr/lib/ardour7/ardour-vst3-scanner";
  if (!std::filesystem::exists(scanner)) GTEST_SKIP() << "Ardour's VST3 scanner is not installed";
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "lowverra-vst-scan";
  // A fresh tree on every run, so a cache file from an earlier run cannot satisfy the checks.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  std::filesystem::copy(bundle_path(), root / "LowVerra.vst3", std::filesystem::copy_options::recursive);
  const std::string r = root.string();
  // Every home, cache and config variable points into the temporary tree, so the scanner writes
  // nowhere else; stderr is merged into stdout.
  const std::string cmd = "HOME='" + r + "' XDG_CACHE_HOME='" + r + "/cache' XDG_CONFIG_HOME='" + r +
                          "/config' FRETVERRA_HOME='" + r + "' LD_LIBRARY_PATH=/usr/lib/ardour7 '" +
                          scanner.string() + "' -f -q '" + r + "/LowVerra.vst3' 2>&1";
  // system returns the raw wait status, so 0 means the shell ran and exited with code 0.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string cache;
  // If several .v3i files exist, the last one iterated is the one checked.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root / "cache")) {
    if (e.path().extension() == ".v3i") {
      std::ifstream in(e.path());
      cache.assign(std::istreambuf_iterator<char>(in), {});
    }
  }
  ASSERT_FALSE(cache.empty());
  // The scanner's record must show one MIDI input, two outputs, no audio inputs, and the same
  // 16-byte class ID written as hex.
  for (const char* want : {"name=\"LowVerra\"", "vendor=\"Verrawork\"", "category=\"Instrument\"",
                           "n_midi_inputs=\"1\"", "n_outputs=\"2\"", "n_inputs=\"0\"",
                           "uid=\"CB1D0A6D8A2A457B980B96DCFC2536D4\""}) {
    EXPECT_NE(cache.find(want), std::string::npos) << want << "\n" << cache;
  }
}

}  // namespace
}  // namespace fretverra_vst::testing
