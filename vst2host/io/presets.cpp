/*
 * Converts between a plug-in's state and the bytes of FXP and FXB files. Loading parses the whole
 * file into a Preset before the first call that changes the plug-in; a chunk then goes over in one
 * call, while parameter values are set program by program. Saving runs the other way:
 * programRecord serializes the selected program, and makePreset returns that record alone or
 * builds a bank header followed by one chunk or a run of such records. The parameter bank paths
 * step through the plug-in's own program selection, so they finish by selecting the program that
 * should be current.
 */
#include "io/presets.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/plugin_host.h"
#include "io/file_io.h"

namespace vst2host {
namespace {

using vst2::VstInt32;

constexpr std::uint32_t kChunkMagic = vst2::fourCC('C', 'c', 'n', 'K');
// The fxMagic field tells both things a reader must know, program or bank and parameters or chunk,
// so the file name plays no part in loading.
constexpr std::uint32_t kProgramParams = vst2::fourCC('F', 'x', 'C', 'k');
constexpr std::uint32_t kProgramChunk = vst2::fourCC('F', 'P', 'C', 'h');
constexpr std::uint32_t kBankParams = vst2::fourCC('F', 'x', 'B', 'k');
constexpr std::uint32_t kBankChunk = vst2::fourCC('F', 'B', 'C', 'h');

// chunkMagic, byteSize, fxMagic, version, fxID, fxVersion, numParams, prgName[28]
constexpr std::size_t kProgramNameSize = 28;
constexpr std::size_t kProgramHeader = 7 * 4 + kProgramNameSize;
// ... numPrograms, then currentProgram and 124 spare bytes (version 2) or
// 128 spare bytes (version 1).
constexpr std::size_t kBankHeader = 7 * 4 + 128;
constexpr std::uint32_t kProgramVersion = 1;
// Version 2 matters to readPreset: only from there on does it take the current program from the
// header.
constexpr std::uint32_t kBankVersion = 2;
// effSetChunk / effGetChunk index: 0 the bank, 1 the current program.
constexpr VstInt32 kBankChunkIndex = 0;
constexpr VstInt32 kProgramChunkIndex = 1;

void putU32(std::string& out, std::uint32_t v)
{
    // The highest byte goes first whatever the machine's byte order: 56 becomes 00 00 00 38.
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xffu);
}

void putFloat(std::string& out, float v)
{
    // The float travels as its bit pattern, so 1.0f is written as 3F 80 00 00; memcpy gets at the
    // bits without breaking the aliasing rules.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    putU32(out, bits);
}

// Reads big-endian fields from a preset file, with every overrun reported
// against the file's name.
class Reader {
public:
    // Positions are absolute offsets into `data`, also for a reader that covers one record only,
    // so error messages give true file offsets and readers can hand positions to each other. Both
    // strings are held by reference and must outlive the reader.
    Reader(const std::string& data, std::size_t begin, std::size_t end, const std::string& name)
        : data_(data),
          pos_(begin),
          end_(end),
          name_(name)
    {
    }
    std::size_t pos() const { return pos_; }
    std::size_t left() const { return end_ - pos_; }
    void skipTo(std::size_t pos) { pos_ = pos; }
    void need(std::size_t n, const char* what) const
    {
        if (left() < n)
            throw HostError("preset '" + name_ + "' is truncated: " + what + " needs " + std::to_string(n) +
                            " bytes at offset " + std::to_string(pos_) + ", " + std::to_string(left()) + " are left");
    }
    std::uint32_t u32(const char* what)
    {
        need(4, what);
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | static_cast<unsigned char>(data_[pos_ + static_cast<std::size_t>(i)]);
        pos_ += 4;
        return v;
    }
    float f32(const char* what)
    {
        const std::uint32_t bits = u32(what);
        float v = 0.0f;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    std::string bytes(std::size_t n, const char* what)
    {
        // substr alone would quietly return fewer bytes at the end of the data; the check turns
        // that into an error that names the field.
        need(n, what);
        std::string s = data_.substr(pos_, n);
        pos_ += n;
        return s;
    }

private:
    const std::string& data_;
    std::size_t pos_, end_;
    const std::string& name_;
};

// One program record: `chunk` is filled if isChunk is set, `params` otherwise.
struct Program {
    std::string name;
    std::vector<float> params;
    bool isChunk = false;
    std::string chunk;
};

// A chunk bank leaves `programs` empty. A chunk FXP has its data both in programs[0] and in
// `chunk`, so loadPreset can send either kind from the same field.
struct Preset {
    bool bank = false;
    bool isChunk = false;
    std::string chunk;             // chunk forms
    std::vector<Program> programs; // parameter forms (one for an FXP)
    int currentProgram = 0;
};

// The common head: magic, size (checked against what the file holds),
// fxMagic, version, fxID; returns the end of this record.
std::size_t readHead(Reader& r, const std::string& name, std::uint32_t& fxMagic, std::uint32_t& version,
                     std::uint32_t& fxId)
{
    if (r.u32("the 'CcnK' magic") != kChunkMagic)
        throw HostError("'" + name + "' is not an FXP/FXB preset (it does not start with 'CcnK')");
    const std::uint32_t byteSize = r.u32("the size field");
    if (byteSize > r.left())
        throw HostError("preset '" + name + "' is truncated: its header says " + std::to_string(byteSize) +
                        " bytes follow, the file holds " + std::to_string(r.left()));
    // The size counts from just after its own field: a program with 2 parameters says 56, and with
    // the position at 8 the record ends at 64.
    const std::size_t end = r.pos() + byteSize;
    fxMagic = r.u32("the preset kind");
    version = r.u32("the version");
    fxId = r.u32("the plug-in id");
    return end;
}

// Runs for the file's head and again for each program record inside a parameter bank, so a bank
// with one foreign program is refused as well.
void checkId(std::uint32_t fxId, Plugin& plugin, const std::string& name)
{
    const auto want = static_cast<std::uint32_t>(plugin.effect().uniqueID);
    if (fxId != want)
        throw HostError("preset '" + name + "' is for the plug-in with id '" + fourCCText(static_cast<VstInt32>(fxId)) +
                        "', not for '" + plugin.path() + "' ('" + fourCCText(static_cast<VstInt32>(want)) + "')");
}

Program readProgram(const std::string& data, Reader& outer, Plugin& plugin, const std::string& name)
{
    std::uint32_t fxMagic = 0, version = 0, fxId = 0;
    // `r` may look at all that is left of the outer range, since the record's length is not known
    // until its head is read; `body` is then limited to the record itself.
    Reader r(data, outer.pos(), outer.pos() + outer.left(), name);
    const std::size_t end = readHead(r, name, fxMagic, version, fxId);
    (void)version; // only one program layout exists
    if (fxMagic != kProgramParams && fxMagic != kProgramChunk)
        throw HostError("preset '" + name + "' holds a record of unknown kind '" +
                        fourCCText(static_cast<VstInt32>(fxMagic)) + "' where a program ('FxCk' or 'FPCh') belongs");
    checkId(fxId, plugin, name);
    Reader body(data, r.pos(), end, name);
    body.u32("the plug-in version");
    const std::uint32_t count = body.u32("the parameter count");
    Program p;
    const std::string rawName = body.bytes(kProgramNameSize, "the program name");
    // A name that fills all 28 bytes has no terminator; find then gives npos and min keeps the
    // whole field.
    p.name = rawName.substr(0, std::min(rawName.find('\0'), rawName.size()));
    if (fxMagic == kProgramChunk) {
        p.isChunk = true;
        const std::uint32_t size = body.u32("the chunk size");
        p.chunk = body.bytes(size, "the state chunk");
    } else {
        // The count is compared in the parameter form only; in the chunk form it is read just to
        // move past it.
        if (count != static_cast<std::uint32_t>(plugin.numParams()))
            throw HostError("preset '" + name + "' has " + std::to_string(count) + " parameters but '" + plugin.path() +
                            "' has " + std::to_string(plugin.numParams()));
        // Checks the whole block at once, so a short file is reported with the full need, such as
        // 12 bytes for 3 parameters, rather than at some value in the middle.
        body.need(static_cast<std::size_t>(count) * 4, "the parameter values");
        for (std::uint32_t i = 0; i < count; ++i) {
            const float v = body.f32("a parameter value");
            // Written as a negated range test so that NaN, for which both comparisons are false,
            // is refused too.
            if (!(v >= 0.0f && v <= 1.0f))
                throw HostError("preset '" + name + "': parameter " + std::to_string(i) +
                                " is outside the normalized range 0..1");
            p.params.push_back(v);
        }
    }
    // Moves the outer reader to the end given by the record's size, not to where parsing stopped,
    // so extra bytes in a record do not shift the next program of a bank.
    outer.skipTo(end);
    return p;
}

Preset readPreset(const std::string& data, Plugin& plugin, const std::string& name)
{
    Reader peek(data, 0, data.size(), name);
    std::uint32_t fxMagic = 0, version = 0, fxId = 0;
    const std::size_t end = readHead(peek, name, fxMagic, version, fxId);
    Preset preset;
    if (fxMagic == kProgramParams || fxMagic == kProgramChunk) {
        // readProgram expects to stand on the magic, so it gets a new reader from offset 0 instead
        // of `peek`, which is already past the head.
        Reader all(data, 0, data.size(), name);
        preset.programs.push_back(readProgram(data, all, plugin, name));
        preset.isChunk = preset.programs[0].isChunk;
        preset.chunk = preset.programs[0].chunk;
        return preset;
    }
    if (fxMagic != kBankParams && fxMagic != kBankChunk)
        throw HostError("preset '" + name + "' is of unknown kind '" + fourCCText(static_cast<VstInt32>(fxMagic)) +
                        "' (neither a program 'FxCk'/'FPCh' nor a bank 'FxBk'/'FBCh')");
    checkId(fxId, plugin, name);
    preset.bank = true;
    Reader body(data, peek.pos(), end, name);
    body.u32("the plug-in version");
    const std::uint32_t count = body.u32("the program count");
    const std::string spare = body.bytes(kBankHeader - 7 * 4, "the bank header");
    if (version >= 2) {
        Reader cur(spare, 0, 4, name);
        // The first 4 of the 128 bytes are the current program. A value of 2^31 or more turns
        // negative here and is caught by the range check after the program loop.
        preset.currentProgram = static_cast<int>(cur.u32("the current program"));
    }
    if (fxMagic == kBankChunk) {
        preset.isChunk = true;
        const std::uint32_t size = body.u32("the chunk size");
        preset.chunk = body.bytes(size, "the state chunk");
        return preset;
    }
    // A plug-in that reports no programs still has one set of parameters, which counts as one
    // slot. A bank with fewer programs than slots is accepted, and loading then writes only the
    // first ones.
    const std::uint32_t slots = static_cast<std::uint32_t>(std::max(plugin.effect().numPrograms, 1));
    if (count > slots)
        throw HostError("preset '" + name + "' holds " + std::to_string(count) + " programs but '" + plugin.path() +
                        "' has " + std::to_string(slots));
    for (std::uint32_t i = 0; i < count; ++i) {
        preset.programs.push_back(readProgram(data, body, plugin, name));
        // applyProgram sends only names and parameters, so a chunk record let through here would
        // lose its state without a word.
        if (preset.programs.back().isChunk)
            throw HostError("preset '" + name + "': a parameter bank holds a chunk program");
    }
    // A bad index is no reason to refuse the bank: with 8 programs, an index of 8 falls back to 0.
    if (preset.currentProgram < 0 || static_cast<std::uint32_t>(preset.currentProgram) >= std::max(count, 1u))
        preset.currentProgram = 0;
    return preset;
}

void setProgramName(Plugin& plugin, const std::string& name)
{
    // The plug-in's buffer is nominally 24 characters plus the terminator.
    std::vector<char> buffer(kTextBufferSize, '\0');
    // The file's field can hold 28 characters, so a longer name is cut here; the zero fill
    // supplies the terminator.
    std::memcpy(buffer.data(), name.data(), std::min(name.size(), std::size_t{vst2::kVstMaxProgNameLen}));
    plugin.dispatch(vst2::effSetProgramName, 0, 0, buffer.data());
}

void selectProgram(Plugin& plugin, int index)
{
    plugin.dispatch(vst2::effBeginSetProgram);
    plugin.dispatch(vst2::effSetProgram, 0, index);
    plugin.dispatch(vst2::effEndSetProgram);
}

// Works on whichever program is selected, so for a bank selectProgram must come first.
void applyProgram(Plugin& plugin, const Program& p)
{
    setProgramName(plugin, p.name);
    for (std::size_t i = 0; i < p.params.size(); ++i)
        plugin.setParameter(static_cast<int>(i), p.params[i]);
}

void sendChunk(Plugin& plugin, const std::string& chunk, VstInt32 index)
{
    // The dispatcher takes a writable pointer, hence the copy. The added byte keeps the pointer
    // valid for an empty chunk and is not counted in the size passed on.
    std::vector<char> copy(chunk.begin(), chunk.end());
    copy.push_back('\0');
    plugin.dispatch(vst2::effSetChunk, index, static_cast<vst2::VstIntPtr>(chunk.size()), copy.data());
}

std::string fetchChunk(Plugin& plugin, VstInt32 index)
{
    // The plug-in stores the address of its own memory here; the bytes are copied out before any
    // further call to it. A size of 0 is accepted and gives an empty string.
    void* data = nullptr;
    const vst2::VstIntPtr size = plugin.dispatch(vst2::effGetChunk, index, 0, &data);
    if (size < 0 || (size > 0 && data == nullptr) || size > 0x7fffffff)
        throw HostError("'" + plugin.path() + "' returned no state chunk");
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::string programRecord(Plugin& plugin, bool chunk)
{
    std::string body;
    putU32(body, chunk ? kProgramChunk : kProgramParams);
    putU32(body, kProgramVersion);
    putU32(body, static_cast<std::uint32_t>(plugin.effect().uniqueID));
    putU32(body, static_cast<std::uint32_t>(plugin.effect().version));
    putU32(body, static_cast<std::uint32_t>(plugin.numParams()));
    // Cut to 27 characters so that the padded field ends in at least one zero byte.
    std::string name = plugin.text(vst2::effGetProgramName).substr(0, kProgramNameSize - 1);
    name.resize(kProgramNameSize, '\0');
    body += name;
    if (chunk) {
        const std::string data = fetchChunk(plugin, kProgramChunkIndex);
        putU32(body, static_cast<std::uint32_t>(data.size()));
        body += data;
    } else {
        for (int i = 0; i < plugin.numParams(); ++i)
            putFloat(body, plugin.getParameter(i));
    }
    std::string out;
    putU32(out, kChunkMagic);
    // The body is built first because its length goes in front of it; the magic and the size field
    // itself are not counted, as readHead expects.
    putU32(out, static_cast<std::uint32_t>(body.size()));
    return out + body;
}

} // namespace

bool presetNameIsBank(const std::string& path, const std::string& option)
{
    const std::string ext = lowerExtension(path);
    if (ext == "fxb") return true;
    if (ext == "fxp") return false;
    throw UsageError(option + " '" + path + "': a preset file is .fxp (one program) or .fxb (a bank)");
}

void loadPreset(Plugin& plugin, const std::string& path)
{
    const std::string data = readWholeFile(path, "--preset");
    const Preset preset = readPreset(data, plugin, path);
    if (preset.isChunk) {
        if (!plugin.hasFlag(vst2::effFlagsProgramChunks))
            throw HostError("preset '" + path + "' holds a state chunk but '" + plugin.path() +
                            "' keeps no state chunk (no effFlagsProgramChunks)");
        sendChunk(plugin, preset.chunk, preset.bank ? kBankChunkIndex : kProgramChunkIndex);
        return;
    }
    if (!preset.bank) {
        applyProgram(plugin, preset.programs[0]);
        return;
    }
    const bool hasPrograms = plugin.effect().numPrograms > 0;
    for (std::size_t i = 0; i < preset.programs.size(); ++i) {
        // Without programs there is nothing to select, and readPreset has let at most one record
        // through.
        if (hasPrograms) selectProgram(plugin, static_cast<int>(i));
        applyProgram(plugin, preset.programs[i]);
    }
    // The loop leaves the last program selected: for 3 programs with 1 as current, the selections
    // run 0, 1, 2, 1.
    if (hasPrograms) selectProgram(plugin, preset.currentProgram);
}

std::string makePreset(Plugin& plugin, bool bank)
{
    const bool chunk = plugin.hasFlag(vst2::effFlagsProgramChunks);
    if (!bank) return programRecord(plugin, chunk);

    const int programs = std::max(plugin.effect().numPrograms, 1);
    // Read before the loop below changes the selection; it is both stored in the header and
    // selected again afterwards.
    const int current = plugin.effect().numPrograms > 0 ? static_cast<int>(plugin.dispatch(vst2::effGetProgram)) : 0;
    std::string body;
    putU32(body, chunk ? kBankChunk : kBankParams);
    putU32(body, kBankVersion);
    putU32(body, static_cast<std::uint32_t>(plugin.effect().uniqueID));
    putU32(body, static_cast<std::uint32_t>(plugin.effect().version));
    // In the parameter form this must equal the number of records that follow, so it is 1 for a
    // plug-in without programs; the chunk form stores the plug-in's own figure, even 0.
    putU32(body, static_cast<std::uint32_t>(chunk ? plugin.effect().numPrograms : programs));
    putU32(body, static_cast<std::uint32_t>(current));
    // 156 - 32 leaves 124 zero bytes, which together with the current program make up the 128 that
    // readPreset takes as one block.
    body += std::string(kBankHeader - 8 * 4, '\0');
    if (chunk) {
        const std::string data = fetchChunk(plugin, kBankChunkIndex);
        putU32(body, static_cast<std::uint32_t>(data.size()));
        body += data;
    } else if (plugin.effect().numPrograms > 0) {
        for (int i = 0; i < programs; ++i) {
            // programRecord reads the name and values of the selected program, so each one has to
            // be selected before it is written.
            selectProgram(plugin, i);
            body += programRecord(plugin, false);
        }
        selectProgram(plugin, current);
    } else {
        body += programRecord(plugin, false);
    }
    std::string out;
    putU32(out, kChunkMagic);
    putU32(out, static_cast<std::uint32_t>(body.size()));
    return out + body;
}

} // namespace vst2host
