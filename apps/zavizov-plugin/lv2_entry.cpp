// The LV2 entry points, around JUCE's LV2 wrapper (whose own are renamed, CMakeLists.txt).
//
// JUCE's wrapper takes the host's position from time:beat alone, which hosts that count in bars
// (Ardour, jalv under JACK) do not send: they send time:bar and time:barBeat. Each block, the
// control input's time:Position objects are handed on with time:beat as the quarter notes since
// bar 1, and time:beatsPerMinute as quarter notes per minute, which is how JUCE reads both;
// every other event passes unchanged. The copy is made in room taken when the plugin is made,
// so a block allocates nothing; a sequence too long for it passes as the host sent it.
//
// The handle the host holds is this file's; JUCE's own is inside it, and every call that carries
// a handle (the state interface, and the editor's instance access) is handed JUCE's.

#include "host_transport.h"

// The atom library's own loops declare with parentheses the compiler warns of.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

extern "C" const LV2_Descriptor* juce_lv2_descriptor(std::uint32_t index);
extern "C" const LV2UI_Descriptor* juce_lv2ui_descriptor(std::uint32_t index);

namespace
{
// JUCE numbers the audio ports first and then the control input; this plugin has no audio.
constexpr std::uint32_t CONTROL_INPUT_PORT = 0;
constexpr std::uint32_t CONTROL_OUTPUT_PORT = 1;
// Room for the copied control input when the host names no sequence size.
constexpr std::uint32_t DEFAULT_SEQUENCE_BYTES = 64 * 1024;

struct TimeUrids
{
    LV2_URID position, beat, bar, barBeat, beatsPerBar, beatUnit, beatsPerMinute;
    LV2_URID atomObject, atomBlank, atomSequence, bufSequenceSize, atomInt;
};

struct Instance
{
    LV2_Handle juce = nullptr;
    const LV2_Descriptor* inner = nullptr;
    TimeUrids urids{};
    LV2_Atom_Forge forge{};
    LV2_Atom_Forge outForge{};
    const LV2_Atom_Sequence* hostInput = nullptr;
    LV2_Atom_Sequence* hostOutput = nullptr;
    LV2_Atom_Sequence emptyInput{};
    // 64-bit words: atoms are aligned to 8 bytes.
    std::vector<std::uint64_t> copy;       // the control input as JUCE sees it
    std::vector<std::uint64_t> partOutput; // what JUCE sends in a part of a block
};

// The atom library's loops, written out for the same reason.
template <typename Visit> void forEachEvent(const LV2_Atom_Sequence* sequence, Visit&& visit)
{
    for (const LV2_Atom_Event* e = lv2_atom_sequence_begin(&sequence->body);
         !lv2_atom_sequence_is_end(&sequence->body, sequence->atom.size, e);
         e = lv2_atom_sequence_next(e))
        if (!visit(*e))
            return;
}

template <typename Visit> void forEachProperty(const LV2_Atom_Object& object, Visit&& visit)
{
    for (const LV2_Atom_Property_Body* p = lv2_atom_object_begin(&object.body);
         !lv2_atom_object_is_end(&object.body, object.atom.size, p); p = lv2_atom_object_next(p))
        if (!visit(*p))
            return;
}

const LV2_Descriptor* inner()
{
    return juce_lv2_descriptor(0);
}

TimeUrids mapUrids(const LV2_URID_Map& map)
{
    const auto urid = [&](const char* uri) { return map.map(map.handle, uri); };
    return {urid(LV2_TIME__Position),
            urid(LV2_TIME__beat),
            urid(LV2_TIME__bar),
            urid(LV2_TIME__barBeat),
            urid(LV2_TIME__beatsPerBar),
            urid(LV2_TIME__beatUnit),
            urid(LV2_TIME__beatsPerMinute),
            urid(LV2_ATOM__Object),
            urid(LV2_ATOM__Blank),
            urid(LV2_ATOM__Sequence),
            urid(LV2_BUF_SIZE__sequenceSize),
            urid(LV2_ATOM__Int)};
}

template <typename Data> Data featureData(const LV2_Feature* const* features, const char* uri)
{
    for (auto* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp((*f)->URI, uri) == 0)
            return static_cast<Data>((*f)->data);
    return nullptr;
}

std::uint32_t sequenceBytes(const LV2_Feature* const* features, const TimeUrids& urids)
{
    const auto* options = featureData<const LV2_Options_Option*>(features, LV2_OPTIONS__options);
    for (auto* o = options; o != nullptr && o->key != 0; ++o)
        if (o->key == urids.bufSequenceSize && o->type == urids.atomInt && o->size == 4)
            return std::max(
                DEFAULT_SEQUENCE_BYTES,
                static_cast<std::uint32_t>(*static_cast<const std::int32_t*>(o->value)));
    return DEFAULT_SEQUENCE_BYTES;
}

// The number an atom holds, whatever numeric type the host chose.
std::optional<double> number(const LV2_Atom* atom, const LV2_Atom_Forge& forge)
{
    if (atom == nullptr)
        return std::nullopt;
    const void* body = LV2_ATOM_BODY_CONST(atom);
    if (atom->type == forge.Double && atom->size >= sizeof(double))
        return *static_cast<const double*>(body);
    if (atom->type == forge.Float && atom->size >= sizeof(float))
        return *static_cast<const float*>(body);
    if (atom->type == forge.Long && atom->size >= sizeof(std::int64_t))
        return static_cast<double>(*static_cast<const std::int64_t*>(body));
    if (atom->type == forge.Int && atom->size >= sizeof(std::int32_t))
        return *static_cast<const std::int32_t*>(body);
    return std::nullopt;
}

bool isPosition(const LV2_Atom& atom, const TimeUrids& urids)
{
    return (atom.type == urids.atomObject || atom.type == urids.atomBlank) &&
           reinterpret_cast<const LV2_Atom_Object&>(atom).body.otype == urids.position;
}

MusicalTime musicalTime(const LV2_Atom_Object& object, Instance& self)
{
    const TimeUrids& u = self.urids;
    MusicalTime time;
    forEachProperty(object,
                    [&](const LV2_Atom_Property_Body& property)
                    {
                        const std::optional<double> value = number(&property.value, self.forge);
                        if (property.key == u.beat)
                            time.beat = value;
                        else if (property.key == u.bar && value)
                            time.bar = static_cast<std::int64_t>(*value);
                        else if (property.key == u.barBeat)
                            time.barBeat = value;
                        else if (property.key == u.beatsPerBar)
                            time.beatsPerBar = value;
                        else if (property.key == u.beatUnit)
                            time.beatUnit = value;
                        else if (property.key == u.beatsPerMinute)
                            time.beatsPerMinute = value;
                        return true;
                    });
    return time;
}

// Writes the position object again, its beat and tempo in quarter notes. False when out of room.
bool forgePosition(Instance& self, const LV2_Atom_Object& object)
{
    LV2_Atom_Forge& forge = self.forge;
    const TimeUrids& u = self.urids;
    const MusicalTime time = musicalTime(object, self);
    LV2_Atom_Forge_Frame frame;
    if (lv2_atom_forge_object(&forge, &frame, object.body.id, object.body.otype) == 0)
        return false;
    bool room = true;
    forEachProperty(object,
                    [&](const LV2_Atom_Property_Body& property)
                    {
                        if (property.key == u.beat || property.key == u.beatsPerMinute)
                            return true;
                        room = lv2_atom_forge_key(&forge, property.key) != 0 &&
                               lv2_atom_forge_write(&forge, &property.value,
                                                    lv2_atom_total_size(&property.value)) != 0;
                        return room;
                    });
    if (!room)
        return false;
    if (const std::optional<double> quarters = quartersOf(time))
        if (lv2_atom_forge_key(&forge, u.beat) == 0 ||
            lv2_atom_forge_double(&forge, *quarters) == 0)
            return false;
    if (const std::optional<double> bpm = quarterTempo(time))
        if (lv2_atom_forge_key(&forge, u.beatsPerMinute) == 0 ||
            lv2_atom_forge_float(&forge, static_cast<float>(*bpm)) == 0)
            return false;
    lv2_atom_forge_pop(&forge, &frame);
    return true;
}

// The control input's events from frame `from` up to `to`, as JUCE is to see them, their
// frames counted from `from`: the host's own sequence where that is the same. Nothing when the
// copy does not fit its room.
const LV2_Atom_Sequence* translated(Instance& self, std::int64_t from, std::int64_t to, bool whole)
{
    const LV2_Atom_Sequence* host = self.hostInput;
    if (host == nullptr || host->atom.type != self.urids.atomSequence)
        return host;
    bool anyPosition = false;
    forEachEvent(host,
                 [&](const LV2_Atom_Event& event)
                 {
                     anyPosition = isPosition(event.body, self.urids);
                     return !anyPosition;
                 });
    if (!anyPosition && whole)
        return host;

    LV2_Atom_Forge& forge = self.forge;
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(self.copy.data()),
                              self.copy.size() * sizeof(std::uint64_t));
    LV2_Atom_Forge_Frame sequence;
    if (lv2_atom_forge_sequence_head(&forge, &sequence, 0) == 0)
        return nullptr;
    bool room = true;
    forEachEvent(
        host,
        [&](const LV2_Atom_Event& event)
        {
            const std::int64_t frame = event.time.frames;
            if (!whole && (frame < from || frame >= to))
                return true;
            room = lv2_atom_forge_frame_time(&forge, frame - from) != 0 &&
                   (isPosition(event.body, self.urids)
                        ? forgePosition(self, reinterpret_cast<const LV2_Atom_Object&>(event.body))
                        : lv2_atom_forge_write(&forge, &event.body,
                                               lv2_atom_total_size(&event.body)) != 0);
            return room;
        });
    if (!room)
        return nullptr;
    lv2_atom_forge_pop(&forge, &sequence);
    return reinterpret_cast<const LV2_Atom_Sequence*>(self.copy.data());
}

// The frame within the block of the first position after `after`, or the block's end. A host
// may send the position again where its tempo map changes within a block (Ardour does); JUCE
// reads one position a block, as if at its start, so the block is run in parts that each
// start where a position stands.
std::int64_t nextPosition(const Instance& self, std::int64_t after, std::int64_t end)
{
    std::int64_t found = end;
    if (self.hostInput == nullptr || self.hostInput->atom.type != self.urids.atomSequence)
        return found;
    forEachEvent(self.hostInput,
                 [&](const LV2_Atom_Event& event)
                 {
                     if (event.time.frames > after && event.time.frames < end &&
                         isPosition(event.body, self.urids))
                     {
                         found = event.time.frames;
                         return false;
                     }
                     return true;
                 });
    return found;
}

Instance& self(LV2_Handle handle)
{
    return *static_cast<Instance*>(handle);
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char* bundle,
                       const LV2_Feature* const* features)
{
    const auto* map = featureData<const LV2_URID_Map*>(features, LV2_URID__map);
    if (map == nullptr)
        return nullptr;
    auto made = std::make_unique<Instance>();
    made->inner = inner();
    made->juce = made->inner->instantiate(made->inner, rate, bundle, features);
    if (made->juce == nullptr)
        return nullptr;
    made->urids = mapUrids(*map);
    lv2_atom_forge_init(&made->forge, const_cast<LV2_URID_Map*>(map));
    lv2_atom_forge_init(&made->outForge, const_cast<LV2_URID_Map*>(map));
    const std::size_t words = sequenceBytes(features, made->urids) / sizeof(std::uint64_t) + 1;
    made->copy.assign(words, 0);
    made->emptyInput.atom = {sizeof(LV2_Atom_Sequence_Body), made->urids.atomSequence};
    made->partOutput.assign(words, 0);
    return made.release();
}

void connectPort(LV2_Handle handle, std::uint32_t port, void* data)
{
    Instance& instance = self(handle);
    if (port == CONTROL_INPUT_PORT)
        instance.hostInput = static_cast<const LV2_Atom_Sequence*>(data);
    if (port == CONTROL_OUTPUT_PORT)
        instance.hostOutput = static_cast<LV2_Atom_Sequence*>(data);
    instance.inner->connect_port(instance.juce, port, data);
}

void activate(LV2_Handle handle)
{
    if (self(handle).inner->activate != nullptr)
        self(handle).inner->activate(self(handle).juce);
}

void runWhole(Instance& instance, std::uint32_t samples)
{
    const LV2_Atom_Sequence* input = translated(instance, 0, samples, true);
    instance.inner->connect_port(
        instance.juce, CONTROL_INPUT_PORT,
        const_cast<LV2_Atom_Sequence*>(input != nullptr ? input : instance.hostInput));
    instance.inner->connect_port(instance.juce, CONTROL_OUTPUT_PORT, instance.hostOutput);
    instance.inner->run(instance.juce, samples);
}

// Runs the block in parts, each part's output gathered into the host's output sequence.
void runInParts(Instance& instance, std::uint32_t samples)
{
    LV2_Atom_Sequence* out = instance.hostOutput;
    LV2_Atom_Forge& forge = instance.outForge;
    // The room the host left, which JUCE too takes as the whole buffer's size.
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(out), out->atom.size);
    LV2_Atom_Forge_Frame sequence;
    const bool room = lv2_atom_forge_sequence_head(&forge, &sequence, 0) != 0;
    auto* part = reinterpret_cast<LV2_Atom_Sequence*>(instance.partOutput.data());
    for (std::int64_t from = 0; from < samples;)
    {
        const std::int64_t to = nextPosition(instance, from, samples);
        const LV2_Atom_Sequence* input = translated(instance, from, to, false);
        if (input == nullptr)
            input = &instance.emptyInput;
        part->atom.type = 0;
        part->atom.size =
            static_cast<std::uint32_t>(instance.partOutput.size() * sizeof(std::uint64_t));
        instance.inner->connect_port(instance.juce, CONTROL_INPUT_PORT,
                                     const_cast<LV2_Atom_Sequence*>(input));
        instance.inner->connect_port(instance.juce, CONTROL_OUTPUT_PORT, part);
        instance.inner->run(instance.juce, static_cast<std::uint32_t>(to - from));
        forEachEvent(part,
                     [&](const LV2_Atom_Event& event)
                     {
                         return room &&
                                lv2_atom_forge_frame_time(&forge, event.time.frames + from) != 0 &&
                                lv2_atom_forge_write(&forge, &event.body,
                                                     lv2_atom_total_size(&event.body)) != 0;
                     });
        from = to;
    }
    if (room)
        lv2_atom_forge_pop(&forge, &sequence);
    instance.inner->connect_port(instance.juce, CONTROL_OUTPUT_PORT, out);
}

void run(LV2_Handle handle, std::uint32_t samples)
{
    Instance& instance = self(handle);
    if (instance.hostOutput == nullptr || nextPosition(instance, 0, samples) == samples)
        runWhole(instance, samples);
    else
        runInParts(instance, samples);
}

void deactivate(LV2_Handle handle)
{
    if (self(handle).inner->deactivate != nullptr)
        self(handle).inner->deactivate(self(handle).juce);
}

void cleanup(LV2_Handle handle)
{
    const std::unique_ptr<Instance> instance(&self(handle));
    instance->inner->cleanup(instance->juce);
}

const LV2_State_Interface* innerState()
{
    return static_cast<const LV2_State_Interface*>(inner()->extension_data(LV2_STATE__interface));
}

LV2_State_Status saveState(LV2_Handle handle, LV2_State_Store_Function store,
                           LV2_State_Handle state, std::uint32_t flags,
                           const LV2_Feature* const* features)
{
    return innerState()->save(self(handle).juce, store, state, flags, features);
}

LV2_State_Status restoreState(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                              LV2_State_Handle state, std::uint32_t flags,
                              const LV2_Feature* const* features)
{
    return innerState()->restore(self(handle).juce, retrieve, state, flags, features);
}

const void* extensionData(const char* uri)
{
    static const LV2_State_Interface state{saveState, restoreState};
    if (std::strcmp(uri, LV2_STATE__interface) == 0)
        return innerState() != nullptr ? &state : nullptr;
    // JUCE's others (its metadata writer) take no handle.
    return inner()->extension_data(uri);
}

// The editor reaches the plugin through the host's instance access: JUCE's handle, not ours.
LV2UI_Handle instantiateUi(const LV2UI_Descriptor* descriptor, const char* plugin,
                           const char* bundle, LV2UI_Write_Function write,
                           LV2UI_Controller controller, LV2UI_Widget* widget,
                           const LV2_Feature* const* features)
{
    std::vector<LV2_Feature> own;
    for (auto* f = features; f != nullptr && *f != nullptr; ++f)
        own.push_back(std::strcmp((*f)->URI, LV2_INSTANCE_ACCESS_URI) == 0 && (*f)->data != nullptr
                          ? LV2_Feature{(*f)->URI, self((*f)->data).juce}
                          : **f);
    std::vector<const LV2_Feature*> list;
    for (const LV2_Feature& f : own)
        list.push_back(&f);
    list.push_back(nullptr);
    const LV2UI_Descriptor* juceUi = juce_lv2ui_descriptor(0);
    return juceUi->instantiate(descriptor, plugin, bundle, write, controller, widget, list.data());
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index)
{
    if (index != 0 || inner() == nullptr)
        return nullptr;
    static const LV2_Descriptor descriptor{inner()->URI, instantiate, connectPort, activate,
                                           run,          deactivate,  cleanup,     extensionData};
    return &descriptor;
}

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(std::uint32_t index)
{
    const LV2UI_Descriptor* juceUi = juce_lv2ui_descriptor(index);
    if (juceUi == nullptr)
        return nullptr;
    static const LV2UI_Descriptor descriptor{juceUi->URI, instantiateUi, juceUi->cleanup,
                                             juceUi->port_event, juceUi->extension_data};
    return &descriptor;
}
