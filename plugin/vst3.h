// Our own declarations of the VST3 interfaces and records that the plug-in and its editor use,
// written from the published interface documentation for the Linux ABI: the interface IDs in
// their non-COM byte order (each of the four 32-bit words big-endian), every method slot in
// order (also those the plug-in never calls), no virtual destructors, plain C++ calling
// convention, natural alignment. The layouts are pinned by the static_asserts at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fretverra_vst::vst {

using int8 = std::int8_t;
using uint8 = std::uint8_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;
using tresult = int32;
using TBool = uint8;
using char8 = char;
using char16 = char16_t;
using TChar = char16;
using String128 = TChar[128];
using FIDString = const char8*;
using TUID = char[16];
using ParamID = uint32;
using ParamValue = double;
using SampleRate = double;
using Sample32 = float;
using Sample64 = double;
using SpeakerArrangement = uint64;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitID = int32;
using CtrlNumber = int16;
using TQuarterNotes = double;
using FileDescriptor = int;
using TimerInterval = uint64;

// Result codes of the Linux ABI (the non-COM values).
inline constexpr tresult kNoInterface = -1;
// kResultOk and kResultTrue share the value 0, so a check for one also passes the other.
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = 0;
inline constexpr tresult kResultFalse = 1;
// Error results here are small positive numbers and only kNoInterface is negative, so results must
// be compared with these names rather than tested for sign.
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNotInitialized = 5;
inline constexpr tresult kOutOfMemory = 6;

// An interface or class ID from the four 32-bit words of its GUID, stored as Linux stores it.
struct Uid {
  unsigned char bytes[16];
  // Each word is stored most significant byte first: a word 0x12345678 becomes bytes 12, 34, 56,
  // 78. The four words fill bytes 0-3, 4-7, 8-11 and 12-15 in the order given.
  constexpr Uid(uint32 a, uint32 b, uint32 c, uint32 d)
      : bytes{static_cast<unsigned char>(a >> 24), static_cast<unsigned char>(a >> 16),
              static_cast<unsigned char>(a >> 8),  static_cast<unsigned char>(a),
              static_cast<unsigned char>(b >> 24), static_cast<unsigned char>(b >> 16),
              static_cast<unsigned char>(b >> 8),  static_cast<unsigned char>(b),
              static_cast<unsigned char>(c >> 24), static_cast<unsigned char>(c >> 16),
              static_cast<unsigned char>(c >> 8),  static_cast<unsigned char>(c),
              static_cast<unsigned char>(d >> 24), static_cast<unsigned char>(d >> 16),
              static_cast<unsigned char>(d >> 8),  static_cast<unsigned char>(d)} {}
  // True when the 16 bytes at `id` are this ID (null is no ID).
  bool is(const void* id) const { return id != nullptr && std::memcmp(id, bytes, 16) == 0; }
  // The raw bytes as char, for TUID and FIDString parameters; they are not a zero-terminated
  // string and may hold zero bytes.
  const char* data() const { return reinterpret_cast<const char*>(bytes); }
};

// -- base --------------------------------------------------------------------------------------

class FUnknown {
 public:
  // These three slots come first in every interface's table. Each interface below derives from
  // FUnknown directly or through another, so its own methods follow in declaration order.
  virtual tresult queryInterface(const TUID iid, void** obj) = 0;
  virtual uint32 addRef() = 0;
  // With no virtual destructor, an object reached through these pointers is ended by release;
  // delete through an interface pointer would be undefined behaviour.
  virtual uint32 release() = 0;
};
inline constexpr Uid FUnknown_iid{0x00000000, 0x00000000, 0xC0000000, 0x00000046};

class IBStream : public FUnknown {
 public:
  // numBytes is an int32, so one call moves at most 2147483647 bytes; the count actually moved
  // comes back through the last argument.
  virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
  virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
  // Values for mode are not defined here; the new position comes back through result.
  virtual tresult seek(int64 pos, int32 mode, int64* result) = 0;
  virtual tresult tell(int64* pos) = 0;
};
inline constexpr Uid IBStream_iid{0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B};

class IPluginBase : public FUnknown {
 public:
  // Brackets an object's working life: initialize with the host's context object, later terminate.
  virtual tresult initialize(FUnknown* context) = 0;
  virtual tresult terminate() = 0;
};
inline constexpr Uid IPluginBase_iid{0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625};

// -- factory -----------------------------------------------------------------------------------

struct PFactoryInfo {
  // Fixed char arrays of 64, 256 and 128 bytes put flags at offset 448 and make the record 452
  // bytes.
  char8 vendor[64];
  char8 url[256];
  char8 email[128];
  int32 flags;
};
// Bit 4, that is 16, as an int32 flag value.
inline constexpr int32 kUnicode = 1 << 4;

struct PClassInfo {
  // 16 ID bytes, 4 for cardinality and 32 for category put name at 52, for 116 bytes in all.
  TUID cid;
  int32 cardinality;
  char8 category[32];
  char8 name[64];
};
// The largest int32.
inline constexpr int32 kManyInstances = 0x7FFFFFFF;

struct PClassInfo2 {
  TUID cid;
  int32 cardinality;
  char8 category[32];
  char8 name[64];
  // The first four fields repeat PClassInfo, so classFlags sits at 116. subCategories then runs
  // 120-247, vendor 248-311, version 312-375 and sdkVersion 376-439, for 440 bytes.
  uint32 classFlags;
  char8 subCategories[128];
  char8 vendor[64];
  char8 version[64];
  char8 sdkVersion[64];
};

struct PClassInfoW {
  TUID cid;
  int32 cardinality;
  char8 category[32];
  // name is 64 char16, 128 bytes from 52, which moves classFlags to 180. The char16 vendor,
  // version and sdkVersion take 128 bytes each, from 312, 440 and 568, ending at 696.
  char16 name[64];
  uint32 classFlags;
  char8 subCategories[128];
  char16 vendor[64];
  char16 version[64];
  char16 sdkVersion[64];
};

class IPluginFactory : public FUnknown {
 public:
  virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
  // Valid getClassInfo indices run from 0 to countClasses() - 1.
  virtual int32 countClasses() = 0;
  virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;
  // cid and iid are typed FIDString but point at 16 ID bytes, which Uid::is can match; the new
  // object comes back through obj.
  virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;
};
inline constexpr Uid IPluginFactory_iid{0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F};

class IPluginFactory2 : public IPluginFactory {
 public:
  // A derived factory appends its slots after the base's, so getClassInfo2 follows createInstance
  // in the table.
  virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;
};
inline constexpr Uid IPluginFactory2_iid{0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB};

class IPluginFactory3 : public IPluginFactory2 {
 public:
  // These two follow getClassInfo2, in this order.
  virtual tresult getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
  virtual tresult setHostContext(FUnknown* context) = 0;
};
inline constexpr Uid IPluginFactory3_iid{0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931};

// -- host --------------------------------------------------------------------------------------

class IHostApplication : public FUnknown {
 public:
  // String128 is 128 char16 units; the result says whether the host filled it.
  virtual tresult getName(String128 name) = 0;
  // Unlike IPluginFactory::createInstance, cid and iid here are TUID arrays, so they arrive as
  // non-const char pointers.
  virtual tresult createInstance(TUID cid, TUID iid, void** obj) = 0;
};
inline constexpr Uid IHostApplication_iid{0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5};

class IComponentHandler : public FUnknown {
 public:
  // An edit of one parameter is beginEdit, then performEdit with a normalized value, then endEdit,
  // all with the same id.
  virtual tresult beginEdit(ParamID id) = 0;
  virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
  virtual tresult endEdit(ParamID id) = 0;
  virtual tresult restartComponent(int32 flags) = 0;
};
inline constexpr Uid IComponentHandler_iid{0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6};

// Derives only from FUnknown and not from IComponentHandler, so a handler that has it must be
// reached by queryInterface with IComponentHandler2_iid, not by a cast.
class IComponentHandler2 : public FUnknown {
 public:
  // TBool is a uint8.
  virtual tresult setDirty(TBool state) = 0;
  virtual tresult requestOpenEditor(FIDString name) = 0;
  virtual tresult startGroupEdit() = 0;
  virtual tresult finishGroupEdit() = 0;
};
inline constexpr Uid IComponentHandler2_iid{0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC};

// -- component ---------------------------------------------------------------------------------

inline constexpr MediaType kAudio = 0;
inline constexpr MediaType kEvent = 1;
// Directions, bus types and media types are all int32 aliases, so passing one where another is
// meant compiles without warning.
inline constexpr BusDirection kInput = 0;
inline constexpr BusDirection kOutput = 1;
inline constexpr BusType kMain = 0;
inline constexpr BusType kAux = 1;
// A uint32, the same type as BusInfo::flags.
inline constexpr uint32 kDefaultActive = 1;
inline constexpr SpeakerArrangement kStereo = 3;

struct BusInfo {
  MediaType mediaType;
  BusDirection direction;
  int32 channelCount;
  // Three int32 fields then 128 char16 (256 bytes) put busType at 268; flags follows at 272, for
  // 276 bytes.
  String128 name;
  BusType busType;
  uint32 flags;
};

// Three int32 fields, 12 bytes; getRoutingInfo takes an in and an out record by reference.
struct RoutingInfo {
  MediaType mediaType;
  int32 busIndex;
  int32 channel;
};

class IComponent : public IPluginBase {
 public:
  // A TUID array parameter decays to a pointer to 16 bytes that the callee writes.
  virtual tresult getControllerClassId(TUID classId) = 0;
  virtual tresult setIoMode(IoMode mode) = 0;
  virtual int32 getBusCount(MediaType type, BusDirection dir) = 0;
  // bus is filled in place through the reference.
  virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
  virtual tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
  virtual tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
  virtual tresult setActive(TBool state) = 0;
  // This is the component's setState and getState pair; IEditController declares its own pair with
  // the same names in different slots.
  virtual tresult setState(IBStream* state) = 0;
  virtual tresult getState(IBStream* state) = 0;
};
inline constexpr Uid IComponent_iid{0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802};

// -- events and parameter changes --------------------------------------------------------------

struct NoteOnEvent {
  // 2 + 2 + 4 + 4 + 4 + 4 bytes make the 20-byte record.
  int16 channel;
  int16 pitch;
  float tuning;
  float velocity;
  int32 length;
  int32 noteId;
};
struct NoteOffEvent {
  int16 channel;
  int16 pitch;
  float velocity;
  int32 noteId;
  // Unlike NoteOnEvent, tuning comes last, after noteId; reordering to match would move the
  // offsets hosts write.
  float tuning;
};
struct DataEvent {
  uint32 size;
  uint32 type;
  // Only a pointer; size gives how many bytes it covers, and nothing in the record frees them.
  const uint8* bytes;
};
struct PolyPressureEvent {
  int16 channel;
  int16 pitch;
  float pressure;
  int32 noteId;
};
struct NoteExpressionValueEvent {
  uint32 typeId;
  int32 noteId;
  // value is a double at offset 8, so the record is 16 bytes.
  double value;
};
struct NoteExpressionTextEvent {
  uint32 typeId;
  int32 noteId;
  uint32 textLen;
  // Three 4-byte fields take 12 bytes, then 4 padding bytes put text at 16, for 24 bytes.
  const TChar* text;
};
struct ChordEvent {
  int16 root;
  int16 bassNote;
  int16 mask;
  uint16 textLen;
  // Three int16 and a uint16 fill 8 bytes, so text needs no padding and the record is 16 bytes.
  const TChar* text;
};
struct ScaleEvent {
  int16 root;
  int16 mask;
  uint16 textLen;
  // Three 2-byte fields take 6 bytes; 2 padding bytes align text at 8, also 16 bytes.
  const TChar* text;
};
// Four single-byte fields, 4 bytes in all.
struct LegacyMIDICCOutEvent {
  uint8 controlNumber;
  int8 channel;
  int8 value;
  int8 value2;
};

struct Event {
  // The values stored in Event::type; 65535 is the largest uint16.
  enum EventTypes : uint16 {
    kNoteOnEvent = 0,
    kNoteOffEvent = 1,
    kDataEvent = 2,
    kPolyPressureEvent = 3,
    kNoteExpressionValueEvent = 4,
    kNoteExpressionTextEvent = 5,
    kChordEvent = 6,
    kScaleEvent = 7,
    kLegacyMIDICCOutEvent = 65535,
  };
  int32 busIndex;
  int32 sampleOffset;
  TQuarterNotes ppqPosition;
  uint16 flags;
  // type is a plain uint16, so any value can be stored, including ones outside EventTypes; only
  // the union member matching type holds meaningful data.
  uint16 type;
  // Members holding pointers make the union 8-byte aligned. The 20 bytes before it plus 4 of
  // padding put it at 24, and its largest member, NoteExpressionTextEvent, is 24 bytes, giving 48.
  union {
    NoteOnEvent noteOn;
    NoteOffEvent noteOff;
    DataEvent data;
    PolyPressureEvent polyPressure;
    NoteExpressionValueEvent noteExpressionValue;
    NoteExpressionTextEvent noteExpressionText;
    ChordEvent chord;
    ScaleEvent scale;
    LegacyMIDICCOutEvent midiCCOut;
  };
};

class IEventList : public FUnknown {
 public:
  // Valid indices for getEvent run from 0 to getEventCount() - 1; the event is written into e.
  virtual int32 getEventCount() = 0;
  virtual tresult getEvent(int32 index, Event& e) = 0;
  // Takes a non-const reference, although it only adds the event.
  virtual tresult addEvent(Event& e) = 0;
};
inline constexpr Uid IEventList_iid{0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44};

class IParamValueQueue : public FUnknown {
 public:
  virtual ParamID getParameterId() = 0;
  virtual int32 getPointCount() = 0;
  // The sample offset and value come back through the two references.
  virtual tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
  virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;
};
inline constexpr Uid IParamValueQueue_iid{0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA};

class IParameterChanges : public FUnknown {
 public:
  virtual int32 getParameterCount() = 0;
  // Valid indices run from 0 to getParameterCount() - 1.
  virtual IParamValueQueue* getParameterData(int32 index) = 0;
  // The new queue's index comes back through index, and its pointer is the return value.
  virtual IParamValueQueue* addParameterData(const ParamID& id, int32& index) = 0;
};
inline constexpr Uid IParameterChanges_iid{0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D};

// -- audio processor ---------------------------------------------------------------------------

inline constexpr int32 kSample32 = 0;
// The values of symbolicSampleSize in ProcessSetup and ProcessData; they pick which
// AudioBusBuffers pointer is valid.
inline constexpr int32 kSample64 = 1;
// The largest uint32, a value getTailSamples can return.
inline constexpr uint32 kInfiniteTail = 0xFFFFFFFFu;

struct ProcessSetup {
  int32 processMode;
  int32 symbolicSampleSize;
  int32 maxSamplesPerBlock;
  // Three int32 take 12 bytes, so 4 padding bytes align sampleRate at 16, for 24 bytes.
  SampleRate sampleRate;
};

struct AudioBusBuffers {
  int32 numChannels;
  // numChannels is followed by 4 padding bytes, so silenceFlags lands at 8.
  uint64 silenceFlags;
  // Both pointer kinds share offset 16. The one to read follows symbolicSampleSize; reading the
  // other would treat float buffers as double, or the reverse.
  union {
    Sample32** channelBuffers32;
    Sample64** channelBuffers64;
  };
};

struct ProcessContext;  // never read by this plug-in

struct ProcessData {
  int32 processMode;
  int32 symbolicSampleSize;
  int32 numSamples;
  int32 numInputs;
  int32 numOutputs;
  // Five int32 fields take 20 bytes, and 4 padding bytes put inputs at 24. The seven pointers then
  // run in 8-byte steps to processContext at 72, for 80 bytes.
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  IParameterChanges* inputParameterChanges;
  IParameterChanges* outputParameterChanges;
  IEventList* inputEvents;
  IEventList* outputEvents;
  ProcessContext* processContext;
};

class IAudioProcessor : public FUnknown {
 public:
  // numIns and numOuts give how many SpeakerArrangement values each array holds.
  virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                     SpeakerArrangement* outputs, int32 numOuts) = 0;
  virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
  virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;
  virtual uint32 getLatencySamples() = 0;
  virtual tresult setupProcessing(ProcessSetup& setup) = 0;
  virtual tresult setProcessing(TBool state) = 0;
  // The whole block arrives in one ProcessData: numSamples frames, and numOutputs bus records at
  // outputs.
  virtual tresult process(ProcessData& data) = 0;
  // May return kInfiniteTail.
  virtual uint32 getTailSamples() = 0;
};
inline constexpr Uid IAudioProcessor_iid{0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D};

class IProcessContextRequirements : public FUnknown {
 public:
  // A uint32 of flag bits; none are defined in this header.
  virtual uint32 getProcessContextRequirements() = 0;
};
inline constexpr Uid IProcessContextRequirements_iid{0x2A654303, 0xEF764E3D, 0x95B5FE83,
                                                     0x730EF6D0};

// -- edit controller and editor ----------------------------------------------------------------

inline constexpr int32 kCanAutomate = 1 << 0;
// kCanAutomate is bit 0 and kIsHidden bit 4, so both together make 17.
inline constexpr int32 kIsHidden = 1 << 4;

struct ParameterInfo {
  ParamID id;
  String128 title;
  String128 shortTitle;
  String128 units;
  // Three String128 fields, 768 bytes after the 4-byte id, put stepCount at 772.
  // defaultNormalizedValue at 776 needs no padding, and unitId at 784 and flags at 788 make 792
  // bytes.
  int32 stepCount;
  ParamValue defaultNormalizedValue;
  UnitID unitId;
  int32 flags;
};

struct ViewRect {
  // Edges, not a size: width is right - left and height is bottom - top.
  int32 left;
  int32 top;
  int32 right;
  int32 bottom;
};

// Declared ahead because IPlugView::setFrame names it before its definition.
class IPlugFrame;

class IPlugView : public FUnknown {
 public:
  virtual tresult isPlatformTypeSupported(FIDString type) = 0;
  // parent is an untyped pointer whose kind is named by type, such as
  // kPlatformTypeX11EmbedWindowID.
  virtual tresult attached(void* parent, FIDString type) = 0;
  virtual tresult removed() = 0;
  virtual tresult onWheel(float distance) = 0;
  virtual tresult onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
  virtual tresult onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
  // Both take a pointer to a ViewRect rather than a reference.
  virtual tresult getSize(ViewRect* size) = 0;
  virtual tresult onSize(ViewRect* newSize) = 0;
  virtual tresult onFocus(TBool state) = 0;
  virtual tresult setFrame(IPlugFrame* frame) = 0;
  virtual tresult canResize() = 0;
  virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
};
inline constexpr Uid IPlugView_iid{0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29};
inline constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

class IPlugFrame : public FUnknown {
 public:
  virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;
};
inline constexpr Uid IPlugFrame_iid{0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3};

class IEventHandler : public FUnknown {
 public:
  // Returns void, so the handler cannot report a failure back.
  virtual void onFDIsSet(FileDescriptor fd) = 0;
};
inline constexpr Uid IEventHandler_iid{0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983};

class ITimerHandler : public FUnknown {
 public:
  // Also returns void.
  virtual void onTimer() = 0;
};
inline constexpr Uid ITimerHandler_iid{0x10BDD94F, 0x41424774, 0xAE401BB0, 0xD28A4AB8};

class IRunLoop : public FUnknown {
 public:
  virtual tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
  // Unregistering takes only the handler, not the descriptor or interval it was registered with.
  virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
  // The interval is a uint64 count, named milliseconds.
  virtual tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
  virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
};
inline constexpr Uid IRunLoop_iid{0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389};

class IEditController : public IPluginBase {
 public:
  // These follow IPluginBase's two slots in this order.
  virtual tresult setComponentState(IBStream* state) = 0;
  virtual tresult setState(IBStream* state) = 0;
  virtual tresult getState(IBStream* state) = 0;
  virtual int32 getParameterCount() = 0;
  virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
  // The text comes back in the String128 the caller provides.
  virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                        String128 string) = 0;
  virtual tresult getParamValueByString(ParamID id, TChar* string,
                                        ParamValue& valueNormalized) = 0;
  virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
  virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
  virtual ParamValue getParamNormalized(ParamID id) = 0;
  virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
  // Takes an IComponentHandler; any IComponentHandler2 must be queried from it.
  virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
  virtual IPlugView* createView(FIDString name) = 0;
};
inline constexpr Uid IEditController_iid{0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E};

class IMidiMapping : public FUnknown {
 public:
  // The assigned parameter comes back through id; CtrlNumber is an int16.
  virtual tresult getMidiControllerAssignment(int32 busIndex, int16 channel,
                                              CtrlNumber midiControllerNumber, ParamID& id) = 0;
};
inline constexpr Uid IMidiMapping_iid{0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5};

// -- the exports' types ------------------------------------------------------------------------

using GetFactoryProc = IPluginFactory* (*)();
using ModuleEntryFunc = bool (*)(void*);
using ModuleExitFunc = bool (*)();

// -- layouts -----------------------------------------------------------------------------------

static_assert(sizeof(void*) == 8, "the layouts below are those of 64-bit Linux");
// Each assert below pins a size or offset worked out above, so a field change that moves any of
// them stops the build.
static_assert(sizeof(PFactoryInfo) == 452);
static_assert(offsetof(PFactoryInfo, flags) == 448);
static_assert(sizeof(PClassInfo) == 116);
static_assert(offsetof(PClassInfo, name) == 52);
static_assert(sizeof(PClassInfo2) == 440);
static_assert(offsetof(PClassInfo2, classFlags) == 116);
static_assert(offsetof(PClassInfo2, subCategories) == 120);
static_assert(offsetof(PClassInfo2, sdkVersion) == 376);
static_assert(sizeof(PClassInfoW) == 696);
static_assert(offsetof(PClassInfoW, name) == 52);
static_assert(offsetof(PClassInfoW, classFlags) == 180);
static_assert(offsetof(PClassInfoW, subCategories) == 184);
static_assert(offsetof(PClassInfoW, vendor) == 312);
static_assert(offsetof(PClassInfoW, sdkVersion) == 568);
static_assert(sizeof(BusInfo) == 276);
static_assert(offsetof(BusInfo, busType) == 268);
static_assert(sizeof(RoutingInfo) == 12);
static_assert(sizeof(NoteOnEvent) == 20);
static_assert(sizeof(NoteOffEvent) == 16);
static_assert(sizeof(DataEvent) == 16);
static_assert(sizeof(NoteExpressionTextEvent) == 24);
static_assert(sizeof(ChordEvent) == 16);
static_assert(sizeof(ScaleEvent) == 16);
// 24 bytes of header and padding plus the 24-byte union.
static_assert(sizeof(Event) == 48);
static_assert(offsetof(Event, ppqPosition) == 8);
static_assert(offsetof(Event, flags) == 16);
static_assert(offsetof(Event, type) == 18);
static_assert(offsetof(Event, noteOn) == 24);
static_assert(sizeof(ProcessSetup) == 24);
static_assert(offsetof(ProcessSetup, sampleRate) == 16);
static_assert(sizeof(AudioBusBuffers) == 24);
static_assert(offsetof(AudioBusBuffers, silenceFlags) == 8);
static_assert(offsetof(AudioBusBuffers, channelBuffers32) == 16);
static_assert(sizeof(ProcessData) == 80);
static_assert(offsetof(ProcessData, inputs) == 24);
static_assert(offsetof(ProcessData, inputParameterChanges) == 40);
static_assert(offsetof(ProcessData, inputEvents) == 56);
static_assert(offsetof(ProcessData, processContext) == 72);
static_assert(sizeof(ParameterInfo) == 792);
static_assert(offsetof(ParameterInfo, stepCount) == 772);
static_assert(offsetof(ParameterInfo, defaultNormalizedValue) == 776);
static_assert(offsetof(ParameterInfo, flags) == 788);
static_assert(sizeof(ViewRect) == 16);

}  // namespace fretverra_vst::vst
