// A small VST3 host of our own for the tests: the bundle opened with dlopen, and the host-side
// objects a plug-in talks to (host application, streams, event lists, parameter changes,
// component handler).
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "plugin/vst3.h"

namespace fretverra_vst::testing {

namespace v = vst;

// Comes from the LOWVERRA_BUNDLE macro, which the build must define for this header to compile; it
// names the bundle directory, not the shared object.
inline std::filesystem::path bundle_path() { return LOWVERRA_BUNDLE; }
inline std::filesystem::path module_path() {
  // Joins the bundle's Contents/x86_64-linux layout with the library file name, so only that
  // architecture's binary is looked for.
  return bundle_path() / "Contents" / "x86_64-linux" / "LowVerra.so";
}

// The module, opened once for the test program and kept open.
struct Module {
  // Stays null if dlopen fails, and get_factory, entry and exit then stay null too, so callers
  // such as FactoryRef test a pointer before calling through it.
  void* handle = nullptr;
  v::GetFactoryProc get_factory = nullptr;
  v::ModuleEntryFunc entry = nullptr;
  v::ModuleExitFunc exit = nullptr;

  // The function-local static makes the load and the ModuleEntry call happen once, on the first
  // call, with initialization thread-safe by the language rules; every later call returns that
  // same object.
  static Module& get() {
    static Module m = [] {
      Module o;
      // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than
      // mid-test; RTLD_LOCAL keeps the plug-in's symbols out of the global namespace.
      o.handle = dlopen(module_path().c_str(), RTLD_NOW | RTLD_LOCAL);
      if (o.handle == nullptr) {
        // A failed load is recorded as a non-fatal failure and the empty object is still cached,
        // so later tests see null pointers instead of retrying the load.
        ADD_FAILURE() << "dlopen: " << dlerror();
        return o;
      }
      // Each entry point is looked up by its exported name, and a name that is not found leaves
      // that pointer null.
      o.get_factory = reinterpret_cast<v::GetFactoryProc>(dlsym(o.handle, "GetPluginFactory"));
      o.entry = reinterpret_cast<v::ModuleEntryFunc>(dlsym(o.handle, "ModuleEntry"));
      o.exit = reinterpret_cast<v::ModuleExitFunc>(dlsym(o.handle, "ModuleExit"));
      // ModuleEntry gets the dlopen handle and runs before any factory is fetched; its result is
      // not checked here.
      if (o.entry) o.entry(o.handle);
      return o;
    }();
    return m;
  }
};

// Reference counting shared by the host's objects, which live on the test's stack.
template <typename... Ifaces>
class HostObject : public Ifaces... {
 public:
  // The count is atomic but nothing acts on reaching zero: these objects live on the test's stack,
  // so release never deletes, and tests read refs to see how many references the plug-in holds.
  v::uint32 addRef() override { return ++refs; }
  v::uint32 release() override { return --refs; }
  // Starts at 1 for the test's own reference, so one reference held by the plug-in shows as 2.
  std::atomic<v::uint32> refs{1};
};

class HostApp final : public HostObject<v::IHostApplication> {
 public:
  // With answers false, getName refuses, which models a host that gives no name.
  explicit HostApp(std::u16string name, bool answers = true) : name_(std::move(name)), answers_(answers) {}
  // Only IHostApplication and FUnknown are answered, both with the same pointer and an added
  // reference; every other interface yields null and kNoInterface.
  v::tresult queryInterface(const v::TUID iid, void** obj) override {
    if (v::IHostApplication_iid.is(iid) || v::FUnknown_iid.is(iid)) {
      addRef();
      *obj = static_cast<v::IHostApplication*>(this);
      return v::kResultOk;
    }
    *obj = nullptr;
    return v::kNoInterface;
  }
  v::tresult getName(v::String128 name) override {
    if (!answers_) return v::kResultFalse;
    // Copies min(size, 127) UTF-16 units at 2 bytes each: u"Studio" is 6 units, so 12 bytes are
    // copied.
    std::memcpy(name, name_.data(), std::min<std::size_t>(name_.size(), 127) * 2);
    return v::kResultOk;
  }
  v::tresult createInstance(v::TUID, v::TUID, void**) override { return v::kNotImplemented; }

 private:
  std::u16string name_;
  bool answers_;
};

// A byte buffer where writes append to bytes and reads consume from the cursor at; the two are
// independent, so a stream built from text is read from its start, and a written stream is
// inspected through bytes.
class MemoryStream final : public HostObject<v::IBStream> {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::string bytes) : bytes(std::move(bytes)) {}
  v::tresult queryInterface(const v::TUID, void** obj) override {
    *obj = nullptr;
    return v::kNoInterface;
  }
  v::tresult read(void* buffer, v::int32 n, v::int32* got) override {
    // Takes the smaller of the request (a negative n counts as 0) and what remains after at; at
    // the end this is 0 bytes with kResultOk, so the reader sees the end only through got being 0.
    const std::size_t take = std::min<std::size_t>(std::size_t(std::max(n, 0)), bytes.size() - at);
    std::memcpy(buffer, bytes.data() + at, take);
    at += take;
    if (got) *got = v::int32(take);
    return v::kResultOk;
  }
  v::tresult write(void* buffer, v::int32 n, v::int32* wrote) override {
    // Takes at most `chunk` bytes a call, so that the writer's loop is exercised.
    const std::size_t take = std::min<std::size_t>(std::size_t(std::max(n, 0)), chunk);
    // Always appends at the end whatever at is; with chunk 0 every write takes nothing yet still
    // returns kResultOk, leaving the writer to notice that wrote is 0.
    bytes.append(static_cast<const char*>(buffer), take);
    if (wrote) *wrote = v::int32(take);
    return v::kResultOk;
  }
  // Without seek and tell, a plug-in can only read and write state sequentially.
  v::tresult seek(v::int64, v::int32, v::int64*) override { return v::kNotImplemented; }
  v::tresult tell(v::int64*) override { return v::kNotImplemented; }

  std::string bytes;
  std::size_t at = 0;
  // At 1000 bytes per call by default, a longer state needs several write calls: a 2500-byte state
  // takes 1000, 1000 and 500.
  std::size_t chunk = 1000;
};

// A stream that gives `size` bytes of spaces without holding them.
class EndlessStream final : public HostObject<v::IBStream> {
 public:
  // left_ counts down as reads consume bytes, so a test can see how much a reader pulled before it
  // stopped.
  explicit EndlessStream(std::size_t size) : left_(size) {}
  v::tresult queryInterface(const v::TUID, void** obj) override {
    *obj = nullptr;
    return v::kNoInterface;
  }
  v::tresult read(void* buffer, v::int32 n, v::int32* got) override {
    const std::size_t take = std::min<std::size_t>(std::size_t(std::max(n, 0)), left_);
    // Fills with spaces instead of copying from storage, so a stream of many megabytes costs no
    // memory.
    std::memset(buffer, ' ', take);
    left_ -= take;
    if (got) *got = v::int32(take);
    return v::kResultOk;
  }
  // Writing is refused, so this stream can only feed setState.
  v::tresult write(void*, v::int32, v::int32*) override { return v::kResultFalse; }
  v::tresult seek(v::int64, v::int32, v::int64*) override { return v::kNotImplemented; }
  v::tresult tell(v::int64*) override { return v::kNotImplemented; }
  // The bytes not read yet.
  std::size_t left() const { return left_; }

 private:
  std::size_t left_;
};

// Events are held by value; note_on and note_off are test-side helpers that append just as
// addEvent does, and getEvent copies one out by index.
class EventList final : public HostObject<v::IEventList> {
 public:
  v::tresult queryInterface(const v::TUID, void** obj) override {
    *obj = nullptr;
    return v::kNoInterface;
  }
  v::int32 getEventCount() override { return v::int32(events.size()); }
  v::tresult getEvent(v::int32 i, v::Event& e) override {
    // Out-of-range indices, negatives included, return kInvalidArgument and leave e untouched.
    if (i < 0 || std::size_t(i) >= events.size()) return v::kInvalidArgument;
    e = events[std::size_t(i)];
    return v::kResultOk;
  }
  v::tresult addEvent(v::Event& e) override {
    events.push_back(e);
    return v::kResultOk;
  }
  void note_on(v::int32 offset, v::int16 pitch, float velocity, v::int16 channel = 0) {
    // Zero-initialized, so the fields the helper does not set, such as busIndex, flags and the
    // rest of the note data, read as 0.
    v::Event e{};
    e.sampleOffset = offset;
    e.type = v::Event::kNoteOnEvent;
    e.noteOn.channel = channel;
    e.noteOn.pitch = pitch;
    e.noteOn.velocity = velocity;
    // In VST3, noteId -1 means the event carries no note identifier.
    e.noteOn.noteId = -1;
    events.push_back(e);
  }
  void note_off(v::int32 offset, v::int16 pitch, v::int16 channel = 0) {
    v::Event e{};
    e.sampleOffset = offset;
    e.type = v::Event::kNoteOffEvent;
    e.noteOff.channel = channel;
    e.noteOff.pitch = pitch;
    e.noteOff.noteId = -1;
    events.push_back(e);
  }
  std::vector<v::Event> events;
};

// Points are (sample offset, normalized value) pairs kept in insertion order; tests usually fill
// points directly, and addPoint reports the index it appended at.
class Queue final : public HostObject<v::IParamValueQueue> {
 public:
  explicit Queue(v::ParamID id) : id_(id) {}
  v::tresult queryInterface(const v::TUID, void** obj) override {
    *obj = nullptr;
    return v::kNoInterface;
  }
  v::ParamID getParameterId() override { return id_; }
  v::int32 getPointCount() override { return v::int32(points.size()); }
  v::tresult getPoint(v::int32 i, v::int32& offset, v::ParamValue& value) override {
    if (i < 0 || std::size_t(i) >= points.size()) return v::kInvalidArgument;
    offset = points[std::size_t(i)].first;
    value = points[std::size_t(i)].second;
    return v::kResultOk;
  }
  // Appends without sorting or merging points that share an offset, so the plug-in reads them in
  // the order they were given.
  v::tresult addPoint(v::int32 offset, v::ParamValue value, v::int32& index) override {
    index = v::int32(points.size());
    points.emplace_back(offset, value);
    return v::kResultOk;
  }
  std::vector<std::pair<v::int32, v::ParamValue>> points;

 private:
  v::ParamID id_;
};

// Holds non-owning pointers to Queue objects on the test's stack; getParameterData returns them by
// position, or null when the index is out of range.
class Changes final : public HostObject<v::IParameterChanges> {
 public:
  v::tresult queryInterface(const v::TUID, void** obj) override {
    *obj = nullptr;
    return v::kNoInterface;
  }
  v::int32 getParameterCount() override { return v::int32(queues.size()); }
  v::IParamValueQueue* getParameterData(v::int32 i) override {
    if (i < 0 || std::size_t(i) >= queues.size()) return nullptr;
    return queues[std::size_t(i)];
  }
  // Returns null and leaves the index untouched, so nothing can add a queue through the interface;
  // the object serves only as process input.
  v::IParamValueQueue* addParameterData(const v::ParamID&, v::int32&) override { return nullptr; }
  std::vector<Queue*> queues;
};

// A component handler that records its calls; with `second`, it also answers
// IComponentHandler2.
class Handler final : public HostObject<v::IComponentHandler, v::IComponentHandler2> {
 public:
  explicit Handler(bool second) : second_(second) {}
  // IComponentHandler2 is offered only when second was true; IComponentHandler and FUnknown are
  // always answered, both through the IComponentHandler base pointer.
  v::tresult queryInterface(const v::TUID iid, void** obj) override {
    if (second_ && v::IComponentHandler2_iid.is(iid)) {
      addRef();
      *obj = static_cast<v::IComponentHandler2*>(this);
      return v::kResultOk;
    }
    if (v::IComponentHandler_iid.is(iid) || v::FUnknown_iid.is(iid)) {
      addRef();
      *obj = static_cast<v::IComponentHandler*>(this);
      return v::kResultOk;
    }
    *obj = nullptr;
    return v::kNoInterface;
  }
  // beginEdit, performEdit, endEdit and setDirty append to calls as "name id value" strings; the
  // other callbacks just succeed and leave no trace.
  v::tresult beginEdit(v::ParamID id) override { return log("begin", id, 0); }
  v::tresult performEdit(v::ParamID id, v::ParamValue value) override { return log("perform", id, value); }
  v::tresult endEdit(v::ParamID id) override { return log("end", id, 0); }
  v::tresult restartComponent(v::int32) override { return v::kResultOk; }
  v::tresult setDirty(v::TBool state) override { return log("dirty", state, 0); }
  v::tresult requestOpenEditor(v::FIDString) override { return v::kResultOk; }
  v::tresult startGroupEdit() override { return v::kResultOk; }
  v::tresult finishGroupEdit() override { return v::kResultOk; }

  std::vector<std::string> calls;

 private:
  v::tresult log(const char* what, v::uint32 id, double value) {
    // The value is cut to an int, so performEdit logs a normalized 0.9 as 0 and 1.0 as 1; setDirty
    // logs its state in the id slot and 0 as its value.
    calls.push_back(std::string(what) + " " + std::to_string(id) + " " + std::to_string(int(value)));
    return v::kResultOk;
  }
  bool second_;
};

}  // namespace fretverra_vst::testing
