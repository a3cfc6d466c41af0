// The binary face of a VST 3 module, as far as a stereo effect with a
// separate edit controller and a small host need it: the basic types,
// result codes and interface ids, the module's factory, the component, the
// audio processor with its buses, process data and parameter changes, the
// edit controller and the host objects it talks to, and byte streams.
// Written from the VST 3 ABI's published facts, not copied from any header.
// Host and plug-in agree on these layouts byte for byte: plain types,
// natural alignment, slots in declaration order with the inherited ones
// first. Shared by the VST 3 face (plugin/vst3/) and its tests; it includes
// nothing of ours.
//
// Two rules that every declaration here keeps, since breaking either loads
// and then corrupts a host: no interface declares a destructor (a virtual
// one would add slots in front of every method), and no id is written as
// bytes (the byte order differs between Windows and the other systems; see
// FERNQUILL_VST3_UID).
#pragma once

#include <cstddef>
#include <cstdint>

// Every method and entry point uses the platform's COM calling convention;
// it differs from the default only on 32-bit Windows.
#if defined(_WIN32)
#define PLUGIN_API __stdcall
#else
#define PLUGIN_API
#endif

namespace vst3 {

using int8 = int8_t;
using uint8 = uint8_t;
using int16 = int16_t;
using uint16 = uint16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;

using tresult = int32;
using TBool = uint8;
using char8 = char;
using char16 = char16_t;
using TChar = char16;
using FIDString = const char8*;

// A text the host hands over or receives: 128 UTF-16 units, the terminator
// included.
inline constexpr int32 kString128Length = 128;
using String128 = TChar[kString128Length];

using ParamID = uint32;
using ParamValue = double;
using SpeakerArrangement = uint64;
using TSamples = int64;
using SampleRate = double;
using Sample32 = float;
using Sample64 = double;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitID = int32;

// ---- Result codes ------------------------------------------------------------
//
// Windows uses the COM values; Linux and macOS small numbers of their own.
// Hosts compare with kResultOk: anything else is a refusal, and 1 is
// kResultFalse, never a success.
#if defined(_WIN32)
inline constexpr tresult kNoInterface = static_cast<tresult>(0x80004002u);
// Zero is success on both branches, so a test against kResultOk means the same on each system
// although the failure values differ.
inline constexpr tresult kResultOk = 0;
// A yes to a question such as canProcessSampleSize is therefore 0. Code that uses a result
// directly as a C++ condition reads yes as false, and kResultFalse as true.
inline constexpr tresult kResultTrue = kResultOk;
inline constexpr tresult kResultFalse = 1;
// The cast is needed because the constant exceeds the int32 range: 0x80070057 becomes -2147024809.
// Failures are negative here but mostly positive on the other branch, so portable code compares
// names and not signs.
inline constexpr tresult kInvalidArgument = static_cast<tresult>(0x80070057u);
inline constexpr tresult kNotImplemented = static_cast<tresult>(0x80004001u);
inline constexpr tresult kInternalError = static_cast<tresult>(0x80004005u);
inline constexpr tresult kNotInitialized = static_cast<tresult>(0x8000FFFFu);
inline constexpr tresult kOutOfMemory = static_cast<tresult>(0x8007000Eu);
#else
// On this branch it is the one negative code; the rest count up from 0. A COM-style test for "less
// than zero" would take kInvalidArgument (2) for a success.
inline constexpr tresult kNoInterface = -1;
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = kResultOk;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNotInitialized = 5;
inline constexpr tresult kOutOfMemory = 6;
#endif

// ---- Ids -----------------------------------------------------------------------
//
// An interface or class id is 16 bytes, always written as four 32-bit
// numbers. Windows lays them out as a COM GUID (the first number
// little-endian, then the two halves of the second one each little-endian,
// then the last two big-endian); every other system writes all four
// big-endian. The text form hosts store in projects (the four numbers in
// hex) is then the same on every system, so a project moves between them.
using TUID = char[16];

// The array sits in a struct so that an id can be built by an expression and held as a constexpr
// value, which a bare TUID array cannot. Pass its bytes member where a TUID is wanted.
struct Uid {
    char bytes[16];
};

// Picks one byte by shifting it down and masking: v = 0xE831FF31 with shift 24 gives 0xE8. Where
// char is signed that byte is stored as a negative number, which does no harm as long as chars are
// compared with chars.
#define FERNQUILL_VST3_BYTE(v, shift) static_cast<char>(((v) >> (shift)) & 0xFFu)
#if defined(_WIN32)
// For E831FF31 F2D54301 this order yields 31 FF 31 E8, then D5 F2 01 43. The second number's upper
// half still comes before its lower half; only the bytes within each half are swapped. The last
// two numbers keep their written order.
#define FERNQUILL_VST3_UID(l1, l2, l3, l4)                                                                             \
    ::vst3::Uid                                                                                                        \
    {                                                                                                                  \
        {                                                                                                              \
            FERNQUILL_VST3_BYTE(l1, 0), FERNQUILL_VST3_BYTE(l1, 8), FERNQUILL_VST3_BYTE(l1, 16),                       \
                FERNQUILL_VST3_BYTE(l1, 24), FERNQUILL_VST3_BYTE(l2, 16), FERNQUILL_VST3_BYTE(l2, 24),                 \
                FERNQUILL_VST3_BYTE(l2, 0), FERNQUILL_VST3_BYTE(l2, 8), FERNQUILL_VST3_BYTE(l3, 24),                   \
                FERNQUILL_VST3_BYTE(l3, 16), FERNQUILL_VST3_BYTE(l3, 8), FERNQUILL_VST3_BYTE(l3, 0),                   \
                FERNQUILL_VST3_BYTE(l4, 24), FERNQUILL_VST3_BYTE(l4, 16), FERNQUILL_VST3_BYTE(l4, 8),                  \
                FERNQUILL_VST3_BYTE(l4, 0)                                                                             \
        }                                                                                                              \
    }
#else
// Here the bytes follow the written digits: E831FF31 F2D54301 becomes E8 31 FF 31 F2 D5 43 01. The
// outer braces initialize the struct and the inner ones its array.
#define FERNQUILL_VST3_UID(l1, l2, l3, l4)                                                                             \
    ::vst3::Uid                                                                                                        \
    {                                                                                                                  \
        {                                                                                                              \
            FERNQUILL_VST3_BYTE(l1, 24), FERNQUILL_VST3_BYTE(l1, 16), FERNQUILL_VST3_BYTE(l1, 8),                      \
                FERNQUILL_VST3_BYTE(l1, 0), FERNQUILL_VST3_BYTE(l2, 24), FERNQUILL_VST3_BYTE(l2, 16),                  \
                FERNQUILL_VST3_BYTE(l2, 8), FERNQUILL_VST3_BYTE(l2, 0), FERNQUILL_VST3_BYTE(l3, 24),                   \
                FERNQUILL_VST3_BYTE(l3, 16), FERNQUILL_VST3_BYTE(l3, 8), FERNQUILL_VST3_BYTE(l3, 0),                   \
                FERNQUILL_VST3_BYTE(l4, 24), FERNQUILL_VST3_BYTE(l4, 16), FERNQUILL_VST3_BYTE(l4, 8),                  \
                FERNQUILL_VST3_BYTE(l4, 0)                                                                             \
        }                                                                                                              \
    }
#endif

// Ids are compared as 16 raw bytes; a missing id matches nothing.
inline bool sameUid(const char* a, const Uid& b) noexcept
{
    if (a == nullptr) {
        return false;
    }
    // Ids are binary and may contain zero bytes, so a string comparison would stop early:
    // kFUnknownIid begins with eight of them. The caller's pointer must lead to 16 readable bytes.
    for (int i = 0; i < 16; ++i) {
        if (a[i] != b.bytes[i]) {
            return false;
        }
    }
    return true;
}

// This is the id of COM's IUnknown. The identity of an object is asked for through it, so an
// implementation should give the same pointer each time it is queried.
inline constexpr Uid kFUnknownIid = FERNQUILL_VST3_UID(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
inline constexpr Uid kIPluginBaseIid = FERNQUILL_VST3_UID(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
inline constexpr Uid kIPluginFactoryIid = FERNQUILL_VST3_UID(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
inline constexpr Uid kIPluginFactory2Iid = FERNQUILL_VST3_UID(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
inline constexpr Uid kIPluginFactory3Iid = FERNQUILL_VST3_UID(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
inline constexpr Uid kIComponentIid = FERNQUILL_VST3_UID(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
inline constexpr Uid kIAudioProcessorIid = FERNQUILL_VST3_UID(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
inline constexpr Uid kIProcessContextRequirementsIid =
    FERNQUILL_VST3_UID(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
inline constexpr Uid kIEditControllerIid = FERNQUILL_VST3_UID(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
inline constexpr Uid kIEditController2Iid = FERNQUILL_VST3_UID(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038);
inline constexpr Uid kIComponentHandlerIid = FERNQUILL_VST3_UID(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
inline constexpr Uid kIComponentHandler2Iid = FERNQUILL_VST3_UID(0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC);
inline constexpr Uid kIBStreamIid = FERNQUILL_VST3_UID(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
inline constexpr Uid kISizeableStreamIid = FERNQUILL_VST3_UID(0x04F9549E, 0xE02F4E6E, 0x87E86A87, 0x47F4E17F);
inline constexpr Uid kIParameterChangesIid = FERNQUILL_VST3_UID(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
inline constexpr Uid kIParamValueQueueIid = FERNQUILL_VST3_UID(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
inline constexpr Uid kIConnectionPointIid = FERNQUILL_VST3_UID(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
inline constexpr Uid kIMessageIid = FERNQUILL_VST3_UID(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
inline constexpr Uid kIAttributeListIid = FERNQUILL_VST3_UID(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);
inline constexpr Uid kIHostApplicationIid = FERNQUILL_VST3_UID(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
inline constexpr Uid kIAudioPresentationLatencyIid = FERNQUILL_VST3_UID(0x309ECE78, 0xEB7D4FAE, 0x8B2225D9, 0x09FD08B6);

// The byte order of one published id, pinned on each system: IComponent
// is E831FF31 F2D54301 928EBBEE 25697802.
#if defined(_WIN32)
static_assert(kIComponentIid.bytes[0] == '\x31' && kIComponentIid.bytes[3] == '\xE8' &&
              kIComponentIid.bytes[4] == '\xD5' && kIComponentIid.bytes[6] == '\x01' &&
              kIComponentIid.bytes[8] == '\x92' && kIComponentIid.bytes[15] == '\x02');
#else
// Bytes 0, 3, 4 and 6 tell the two layouts apart, while 8 and 15 are the same in both. Character
// literals are used because they have the type and sign of the stored bytes; comparing with the
// integer 0xE8 would fail where char is signed.
static_assert(kIComponentIid.bytes[0] == '\xE8' && kIComponentIid.bytes[3] == '\x31' &&
              kIComponentIid.bytes[4] == '\xF2' && kIComponentIid.bytes[6] == '\x43' &&
              kIComponentIid.bytes[8] == '\x92' && kIComponentIid.bytes[15] == '\x02');
#endif

// ---- Enumerations ---------------------------------------------------------------

inline constexpr MediaType kAudio = 0;
inline constexpr MediaType kEvent = 1;
inline constexpr BusDirection kInput = 0;
inline constexpr BusDirection kOutput = 1;
inline constexpr BusType kMain = 0;
inline constexpr BusType kAux = 1;
// These are bits to be joined with |, and they are unsigned to match BusInfo::flags.
inline constexpr uint32 kDefaultActive = 1;  // BusInfo flags
inline constexpr uint32 kIsControlVoltage = 2;

inline constexpr IoMode kSimple = 0;
inline constexpr IoMode kAdvanced = 1;
inline constexpr IoMode kOfflineProcessing = 2;

// These are selectors, not sizes in bytes or bits. The same value goes through
// canProcessSampleSize, ProcessSetup and ProcessData, and decides which pointer of the
// AudioBusBuffers union is valid.
inline constexpr int32 kSample32 = 0;
inline constexpr int32 kSample64 = 1;
// Process modes for ProcessSetup and ProcessData. They form a separate set from the IoMode values
// above, even though both sets run from 0 to 2.
inline constexpr int32 kRealtime = 0;
inline constexpr int32 kPrefetch = 1;
inline constexpr int32 kOffline = 2;

// An arrangement has one bit per speaker, so its channel count is the number of set bits: kStereo
// is 1 | 2 = 3, which is two channels.
inline constexpr SpeakerArrangement kSpeakerL = 1;
inline constexpr SpeakerArrangement kSpeakerR = 2;
// The mono speaker has a bit of its own, 0x80000, so a mono bus is not equal to kSpeakerL. The
// braces make the shift happen in 64 bits, the width of the arrangement type.
inline constexpr SpeakerArrangement kSpeakerM = SpeakerArrangement{1} << 19;
inline constexpr SpeakerArrangement kEmpty = 0;
inline constexpr SpeakerArrangement kMono = kSpeakerM;
inline constexpr SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;

inline constexpr uint32 kNoTail = 0;
// A marker and not a length. Test for it before doing arithmetic on a tail: adding 1 wraps to 0,
// which is kNoTail.
inline constexpr uint32 kInfiniteTail = 0xFFFFFFFFu;

// Bits that combine in ParameterInfo::flags: an automatable bypass switch is 1 | 65536 = 65537.
inline constexpr int32 kCanAutomate = 1;  // ParameterInfo flags
inline constexpr int32 kIsReadOnly = 2;
inline constexpr int32 kIsWrapAround = 4;
inline constexpr int32 kIsList = 8;
inline constexpr int32 kIsHidden = 16;
inline constexpr int32 kIsProgramChange = 1 << 15;
inline constexpr int32 kIsBypass = 1 << 16;
inline constexpr UnitID kRootUnitId = 0;
// The largest uint32 is reserved to mean no parameter, so a real parameter must not use it as its
// id.
inline constexpr ParamID kNoParamId = 0xFFFFFFFFu;

// Bits for PFactoryInfo::flags, to be joined with |.
inline constexpr int32 kClassesDiscardable = 1;  // PFactoryInfo flags
inline constexpr int32 kLicenseCheck = 2;
inline constexpr int32 kComponentNonDiscardable = 8;
inline constexpr int32 kUnicode = 16;
// The largest int32, for the cardinality field of the class records: the host may create as many
// instances as it likes.
inline constexpr int32 kManyInstances = 0x7FFFFFFF;
inline constexpr uint32 kDistributable = 1;  // PClassInfo2 classFlags
inline constexpr uint32 kSimpleModeSupported = 2;
// Hosts match these categories by their text, so the spelling is part of the interface. Both fit
// the 32-byte category field with their terminators; the longer one below takes 27 bytes.
inline constexpr char kVstAudioEffectClass[] = "Audio Module Class";
inline constexpr char kVstComponentControllerClass[] = "Component Controller Class";

inline constexpr int32 kIBSeekSet = 0;
inline constexpr int32 kIBSeekCur = 1;
inline constexpr int32 kIBSeekEnd = 2;

// These are bits, so one restartComponent call can report both: 4 | 8 = 12.
inline constexpr int32 kParamValuesChanged = 4;  // restartComponent flags
inline constexpr int32 kLatencyChanged = 8;

// ---- Records ----------------------------------------------------------------------

struct PFactoryInfo {
    // The texts are arrays inside the record, so the callee copies them in and no string ownership
    // crosses the module boundary. Each size includes the terminator, which leaves 63 characters
    // for the vendor.
    char8 vendor[64];
    char8 url[256];
    char8 email[128];
    int32 flags;
};

// The record has no padding: 16 + 4 + 32 + 64 = 116 bytes.
struct PClassInfo {
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char8 name[64];
};

// The first 116 bytes have the same layout as PClassInfo, but the record is a type of its own and
// not derived from it. A change to the shared fields must be made in both.
struct PClassInfo2 {
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char8 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char8 vendor[64];
    char8 version[64];
    char8 sdkVersion[64];
};

// Only name, vendor, version and sdkVersion are UTF-16; the category fields stay 8-bit. The wider
// name moves classFlags from offset 116 to 180, so this record cannot be filled by copying a
// PClassInfo2 and needs its texts converted one by one.
struct PClassInfoW {
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char16 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char16 vendor[64];
    char16 version[64];
    char16 sdkVersion[64];
};

struct BusInfo {
    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    // Takes 256 bytes inside the record, from offset 12 up to busType at 268.
    String128 name;
    BusType busType;
    uint32 flags;
};

struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};

// Three int32 fields end at byte 12, and four bytes of padding bring sampleRate to offset 16. The
// host hands this over before activation, and the processor sizes its buffers by it.
struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    // An upper bound for ProcessData::numSamples, not the size of each block: later blocks may be
    // shorter.
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};

struct AudioBusBuffers {
    int32 numChannels;
    // One bit per channel, the lowest for channel 0; a set bit says that the channel is silent.
    // Both channels of a stereo bus silent gives 3. Being 8 bytes wide, it leaves four bytes of
    // padding after numChannels.
    uint64 silenceFlags;
    // Both names refer to the same pointer, and nothing in this record says which is meant:
    // symbolicSampleSize does. Reading 32-bit channels through the 64-bit name would run to twice
    // the length of the buffer.
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};

struct Chord {
    uint8 keyNote;
    uint8 rootNote;
    int16 chordMask;
};

struct FrameRate {
    uint32 framesPerSecond;
    uint32 flags;
};

struct ProcessContext {
    // Its bits say which of the later fields hold valid values. A reader tests the matching bit
    // before it relies on the tempo, a position or the time signature.
    uint32 state;
    double sampleRate;
    TSamples projectTimeSamples;
    int64 systemTime;
    TSamples continousTimeSamples;
    double projectTimeMusic;
    double barPositionMusic;
    double cycleStartMusic;
    double cycleEndMusic;
    double tempo;
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    Chord chord;
    int32 smpteOffsetSubframes;
    FrameRate frameRate;
    // Ends at byte 108. Four bytes of tail padding round the record up to 112, a multiple of its
    // 8-byte alignment.
    int32 samplesToNextClock;
};

// Declared ahead of its definition because ProcessData holds pointers to it, for which the name is
// enough.
class IParameterChanges;
class IEventList;  // never read by this effect: it has no event buses
class IPlugView;   // never made by this effect: it has no editor of its own

// Everything for one process call. The pointers are lent for the duration of that call, so nothing
// reached through them may be kept afterwards.
struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    // Can be 0 when a host only wants to deliver parameter changes. Those must still be read, and
    // the audio buffers left alone.
    int32 numSamples;
    // Counts buses, not channels: a stereo effect with one input bus sees 1 here and 2 in
    // inputs[0].numChannels. The inputs array has this many entries.
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    // May be null when there is nothing to deliver, so it is tested before use; the same goes for
    // the output list, the event lists and the context.
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

struct ParameterInfo {
    // The lasting name of the parameter, which automation and changes refer to. It need not equal
    // the index passed to getParameterInfo.
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // The number of steps, one less than the number of states; 0 means continuous. A value of 3
    // gives four states, at normalized 0, 1/3, 2/3 and 1.
    int32 stepCount;
    // On the normalized scale from 0 to 1, not in the parameter's own units. It falls on offset
    // 776 without padding: 4 + 3 * 256 + 4.
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};

// The layouts every 64-bit host expects (identical on x86-64 and arm64
// Linux and on x86-64 Windows).
static_assert(sizeof(void*) == 8, "these layouts are those of 64-bit hosts");
// These checks turn a reordered, resized or repacked field into a build error. Without them the
// module would still load, and each side would read the other's records at wrong offsets.
static_assert(sizeof(PFactoryInfo) == 452 && alignof(PFactoryInfo) == 4);
static_assert(offsetof(PFactoryInfo, vendor) == 0 && offsetof(PFactoryInfo, url) == 64 &&
              offsetof(PFactoryInfo, email) == 320 && offsetof(PFactoryInfo, flags) == 448);
static_assert(sizeof(PClassInfo) == 116 && alignof(PClassInfo) == 4);
static_assert(offsetof(PClassInfo, cid) == 0 && offsetof(PClassInfo, cardinality) == 16 &&
              offsetof(PClassInfo, category) == 20 && offsetof(PClassInfo, name) == 52);
static_assert(sizeof(PClassInfo2) == 440 && alignof(PClassInfo2) == 4);
static_assert(offsetof(PClassInfo2, cardinality) == 16 && offsetof(PClassInfo2, category) == 20 &&
              offsetof(PClassInfo2, name) == 52 && offsetof(PClassInfo2, classFlags) == 116 &&
              offsetof(PClassInfo2, subCategories) == 120 && offsetof(PClassInfo2, vendor) == 248 &&
              offsetof(PClassInfo2, version) == 312 && offsetof(PClassInfo2, sdkVersion) == 376);
static_assert(sizeof(PClassInfoW) == 696 && alignof(PClassInfoW) == 4);
static_assert(offsetof(PClassInfoW, cardinality) == 16 && offsetof(PClassInfoW, category) == 20 &&
              offsetof(PClassInfoW, name) == 52 && offsetof(PClassInfoW, classFlags) == 180 &&
              offsetof(PClassInfoW, subCategories) == 184 && offsetof(PClassInfoW, vendor) == 312 &&
              offsetof(PClassInfoW, version) == 440 && offsetof(PClassInfoW, sdkVersion) == 568);
static_assert(sizeof(BusInfo) == 276 && alignof(BusInfo) == 4);
static_assert(offsetof(BusInfo, mediaType) == 0 && offsetof(BusInfo, direction) == 4 &&
              offsetof(BusInfo, channelCount) == 8 && offsetof(BusInfo, name) == 12 &&
              offsetof(BusInfo, busType) == 268 && offsetof(BusInfo, flags) == 272);
static_assert(sizeof(RoutingInfo) == 12 && offsetof(RoutingInfo, busIndex) == 4 && offsetof(RoutingInfo, channel) == 8);
static_assert(sizeof(ProcessSetup) == 24 && alignof(ProcessSetup) == 8);
static_assert(offsetof(ProcessSetup, processMode) == 0 && offsetof(ProcessSetup, symbolicSampleSize) == 4 &&
              offsetof(ProcessSetup, maxSamplesPerBlock) == 8 && offsetof(ProcessSetup, sampleRate) == 16);
static_assert(sizeof(AudioBusBuffers) == 24 && alignof(AudioBusBuffers) == 8);
// Equal offsets for the two pointers confirm that they share storage.
static_assert(offsetof(AudioBusBuffers, numChannels) == 0 && offsetof(AudioBusBuffers, silenceFlags) == 8 &&
              offsetof(AudioBusBuffers, channelBuffers32) == 16 && offsetof(AudioBusBuffers, channelBuffers64) == 16);
static_assert(sizeof(ProcessData) == 80 && alignof(ProcessData) == 8);
// Five int32 fields end at byte 20, so the compiler leaves four bytes before the first pointer at
// 24; from there each pointer takes eight.
static_assert(offsetof(ProcessData, processMode) == 0 && offsetof(ProcessData, symbolicSampleSize) == 4 &&
              offsetof(ProcessData, numSamples) == 8 && offsetof(ProcessData, numInputs) == 12 &&
              offsetof(ProcessData, numOutputs) == 16 && offsetof(ProcessData, inputs) == 24 &&
              offsetof(ProcessData, outputs) == 32 && offsetof(ProcessData, inputParameterChanges) == 40 &&
              offsetof(ProcessData, outputParameterChanges) == 48 && offsetof(ProcessData, inputEvents) == 56 &&
              offsetof(ProcessData, outputEvents) == 64 && offsetof(ProcessData, processContext) == 72);
static_assert(sizeof(ParameterInfo) == 792 && alignof(ParameterInfo) == 8);
static_assert(offsetof(ParameterInfo, id) == 0 && offsetof(ParameterInfo, title) == 4 &&
              offsetof(ParameterInfo, shortTitle) == 260 && offsetof(ParameterInfo, units) == 516 &&
              offsetof(ParameterInfo, stepCount) == 772 && offsetof(ParameterInfo, defaultNormalizedValue) == 776 &&
              offsetof(ParameterInfo, unitId) == 784 && offsetof(ParameterInfo, flags) == 788);
static_assert(sizeof(Chord) == 4 && sizeof(FrameRate) == 8);
static_assert(sizeof(ProcessContext) == 112 && alignof(ProcessContext) == 8);
static_assert(offsetof(ProcessContext, state) == 0 && offsetof(ProcessContext, sampleRate) == 8 &&
              offsetof(ProcessContext, projectTimeSamples) == 16 && offsetof(ProcessContext, systemTime) == 24 &&
              offsetof(ProcessContext, continousTimeSamples) == 32 &&
              offsetof(ProcessContext, projectTimeMusic) == 40 && offsetof(ProcessContext, barPositionMusic) == 48 &&
              offsetof(ProcessContext, cycleStartMusic) == 56 && offsetof(ProcessContext, cycleEndMusic) == 64 &&
              offsetof(ProcessContext, tempo) == 72 && offsetof(ProcessContext, timeSigNumerator) == 80 &&
              offsetof(ProcessContext, timeSigDenominator) == 84 && offsetof(ProcessContext, chord) == 88 &&
              offsetof(ProcessContext, smpteOffsetSubframes) == 92 && offsetof(ProcessContext, frameRate) == 96 &&
              offsetof(ProcessContext, samplesToNextClock) == 104);
// The records and signatures above also rest on these sizes. One-byte bool matters for the module
// entry points, which return it across the binary boundary.
static_assert(sizeof(char16) == 2 && sizeof(String128) == 256 && sizeof(TBool) == 1 && sizeof(bool) == 1);

// ---- Interfaces ------------------------------------------------------------------
//
// Each is an abstract class whose only member is its table of methods, in
// the interface's slot order. No destructors, no overloads, no data.

class FUnknown {
public:
    // On success the pointer stored in obj carries a new reference that the caller must release.
    // An object with several interfaces has several FUnknown bases, so it must cast itself to the
    // requested interface before storing it in the void pointer. The iid parameter is really a
    // const char pointer, so sizeof does not give 16.
    virtual tresult PLUGIN_API queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32 PLUGIN_API addRef() = 0;
    // With no virtual destructor in the interface, the last release has to delete the object from
    // within its concrete class; deleting through an interface pointer would be undefined.
    virtual uint32 PLUGIN_API release() = 0;
};

class IPluginBase : public FUnknown {
public:
    // The first slot after the three of FUnknown. It is called before the object is put to use,
    // and a context that is kept needs its own reference, given back in terminate.
    virtual tresult PLUGIN_API initialize(FUnknown* context) = 0;
    virtual tresult PLUGIN_API terminate() = 0;
};

class IPluginFactory : public FUnknown {
public:
    virtual tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 PLUGIN_API countClasses() = 0;
    // Valid indices run from 0 to countClasses() - 1; any other has to be refused.
    virtual tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) = 0;
    // Despite their string type, cid and iid point to 16 raw bytes and not to terminated text.
    // Treating them as strings would cut them at the first zero byte. The new object comes with
    // one reference for the caller.
    virtual tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) = 0;
};

// Each factory version adds its methods at the end, so older slots never move: the first version
// fills slots 0 to 6 and getClassInfo2 is slot 7. One object pointer can thus serve all three
// factory ids.
class IPluginFactory2 : public IPluginFactory {
public:
    virtual tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) = 0;
};

class IPluginFactory3 : public IPluginFactory2 {
public:
    virtual tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
    virtual tresult PLUGIN_API setHostContext(FUnknown* context) = 0;
};

class IBStream : public FUnknown {
public:
    // A stream may deliver fewer bytes than asked for, so a reader goes by numBytesRead and loops
    // until it has enough or gets nothing more.
    virtual tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
    // The buffer is not const in this signature, so saving constant data needs a cast.
    virtual tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
    virtual tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) = 0;
    virtual tresult PLUGIN_API tell(int64* pos) = 0;
};

class IComponent : public IPluginBase {
public:
    // As a parameter, TUID is a pointer to the caller's 16 bytes, which this call fills. The host
    // passes the answer to the factory's createInstance to make the matching controller.
    virtual tresult PLUGIN_API getControllerClassId(TUID classId) = 0;
    virtual tresult PLUGIN_API setIoMode(IoMode mode) = 0;
    virtual int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) = 0;
    virtual tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo* bus) = 0;
    virtual tresult PLUGIN_API getRoutingInfo(RoutingInfo* inInfo, RoutingInfo* outInfo) = 0;
    virtual tresult PLUGIN_API activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
    // Activation follows setupProcessing, as memory is allocated for the agreed rate and block
    // size. Then setProcessing(1) comes before the process calls, and shutting down runs in the
    // reverse order.
    virtual tresult PLUGIN_API setActive(TBool state) = 0;
    // Must accept what getState wrote, including streams saved by earlier releases, since projects
    // store those bytes.
    virtual tresult PLUGIN_API setState(IBStream* state) = 0;
    virtual tresult PLUGIN_API getState(IBStream* state) = 0;
};

class IParamValueQueue : public FUnknown {
public:
    virtual ParamID PLUGIN_API getParameterId() = 0;
    virtual int32 PLUGIN_API getPointCount() = 0;
    // The offset counts samples from the start of the current block, and the value is normalized.
    // Points come in rising order of offset, so the last one holds the value at the end of the
    // block.
    virtual tresult PLUGIN_API getPoint(int32 index, int32* sampleOffset, ParamValue* value) = 0;
    virtual tresult PLUGIN_API addPoint(int32 sampleOffset, ParamValue value, int32* index) = 0;
};

class IParameterChanges : public FUnknown {
public:
    virtual int32 PLUGIN_API getParameterCount() = 0;
    // The index only walks the list; which parameter a queue belongs to comes from its
    // getParameterId. The list keeps ownership of the queue.
    virtual IParamValueQueue* PLUGIN_API getParameterData(int32 index) = 0;
    virtual IParamValueQueue* PLUGIN_API addParameterData(const ParamID* id, int32* index) = 0;
};

class IAudioProcessor : public FUnknown {
public:
    // Each array has one arrangement per bus, not per channel. After a refusal the host can ask
    // getBusArrangement what the processor uses instead.
    virtual tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                                  int32 numOuts) = 0;
    virtual tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement* arr) = 0;
    virtual tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) = 0;
    // The host reads this to line up other tracks. When it changes, the controller has to report
    // kLatencyChanged through restartComponent, or the old delay stays in use.
    virtual uint32 PLUGIN_API getLatencySamples() = 0;
    virtual tresult PLUGIN_API setupProcessing(ProcessSetup* setup) = 0;
    virtual tresult PLUGIN_API setProcessing(TBool state) = 0;
    // Runs on the host's audio thread, so it must not block or allocate.
    virtual tresult PLUGIN_API process(ProcessData* data) = 0;
    virtual uint32 PLUGIN_API getTailSamples() = 0;
};

class IProcessContextRequirements : public FUnknown {
public:
    virtual uint32 PLUGIN_API getProcessContextRequirements() = 0;
};

class IComponentHandler : public FUnknown {
public:
    // An edit made by the user is bracketed: beginEdit, any number of performEdit calls, then
    // endEdit with the same id. The host records the span as one gesture.
    virtual tresult PLUGIN_API beginEdit(ParamID id) = 0;
    virtual tresult PLUGIN_API performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult PLUGIN_API endEdit(ParamID id) = 0;
    virtual tresult PLUGIN_API restartComponent(int32 flags) = 0;
};

class IEditController : public IPluginBase {
public:
    // Gives the controller the bytes the component's getState wrote, so that its parameter values
    // match the processor's. The controller has to parse the component's format, and a change to
    // that format concerns both; setState below is for the controller's own data.
    virtual tresult PLUGIN_API setComponentState(IBStream* state) = 0;
    virtual tresult PLUGIN_API setState(IBStream* state) = 0;
    virtual tresult PLUGIN_API getState(IBStream* state) = 0;
    virtual int32 PLUGIN_API getParameterCount() = 0;
    virtual tresult PLUGIN_API getParameterInfo(int32 paramIndex, ParameterInfo* info) = 0;
    // The String128 parameter is a plain pointer here, so the compiler does not check its length.
    // The caller supplies 128 units, and the text may use 127 of them plus the terminator.
    virtual tresult PLUGIN_API getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
    virtual tresult PLUGIN_API getParamValueByString(ParamID id, TChar* string, ParamValue* valueNormalized) = 0;
    // Converts to the parameter's own units without changing its current value;
    // plainParamToNormalized is the inverse.
    virtual ParamValue PLUGIN_API normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue PLUGIN_API plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue PLUGIN_API getParamNormalized(ParamID id) = 0;
    // The host calls this to bring the controller up to date. Answering with performEdit would
    // send the same change back to the host as a new edit.
    virtual tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult PLUGIN_API setComponentHandler(IComponentHandler* handler) = 0;
    virtual IPlugView* PLUGIN_API createView(FIDString name) = 0;
};

// The name alone is enough, because notify only passes a pointer.
class IMessage;

class IConnectionPoint : public FUnknown {
public:
    virtual tresult PLUGIN_API connect(IConnectionPoint* other) = 0;
    virtual tresult PLUGIN_API disconnect(IConnectionPoint* other) = 0;
    virtual tresult PLUGIN_API notify(IMessage* message) = 0;
};

class IHostApplication : public FUnknown {
public:
    virtual tresult PLUGIN_API getName(String128 name) = 0;
    // Takes the same 16 raw bytes as the factory's createInstance, but through non-const
    // parameters, so a constant id has to be copied or cast first.
    virtual tresult PLUGIN_API createInstance(TUID cid, TUID iid, void** obj) = 0;
};

// The module's entry points, exported undecorated. On Linux a host calls
// ModuleEntry with its dlopen handle before anything else and ModuleExit
// after the last object is gone; on Windows InitDll and ExitDll take their
// place. GetPluginFactory hands out one reference per call.
extern "C" {
using GetFactoryProc = IPluginFactory*(PLUGIN_API*)();
using ModuleEntryProc = bool (*)(void* sharedLibraryHandle);
using ModuleExitProc = bool (*)();
using InitDllProc = bool (*)();
using ExitDllProc = bool (*)();
}

}  // namespace vst3
