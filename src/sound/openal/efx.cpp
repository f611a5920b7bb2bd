/*
 * Holds the process-wide table of EFX functions, which are reached through pointers looked up by
 * name instead of being linked. SoundEffect fills the table through loadEntryPoints and then calls
 * through it. A lookup that fails is logged and does not stop the others, so the table can end up
 * partly filled and a pointer has to be tested before it is called.
 */
#include "sound/openal/efx.h"

#include "runtime/logger.h"

namespace efx {

// Null until the first loadEntryPoints.
LPALGENEFFECTS alGenEffects = nullptr;
LPALDELETEEFFECTS alDeleteEffects = nullptr;
LPALISEFFECT alIsEffect = nullptr;
LPALEFFECTI alEffecti = nullptr;
LPALEFFECTIV alEffectiv = nullptr;
LPALEFFECTF alEffectf = nullptr;
LPALEFFECTFV alEffectfv = nullptr;
LPALGETEFFECTI alGetEffecti = nullptr;
LPALGETEFFECTIV alGetEffectiv = nullptr;
LPALGETEFFECTF alGetEffectf = nullptr;
LPALGETEFFECTFV alGetEffectfv = nullptr;
LPALGENAUXILIARYEFFECTSLOTS alGenAuxiliaryEffectSlots = nullptr;
LPALDELETEAUXILIARYEFFECTSLOTS alDeleteAuxiliaryEffectSlots = nullptr;
LPALISAUXILIARYEFFECTSLOT alIsAuxiliaryEffectSlot = nullptr;
LPALAUXILIARYEFFECTSLOTI alAuxiliaryEffectSloti = nullptr;
LPALAUXILIARYEFFECTSLOTIV alAuxiliaryEffectSlotiv = nullptr;
LPALAUXILIARYEFFECTSLOTF alAuxiliaryEffectSlotf = nullptr;
LPALAUXILIARYEFFECTSLOTFV alAuxiliaryEffectSlotfv = nullptr;
LPALGETAUXILIARYEFFECTSLOTI alGetAuxiliaryEffectSloti = nullptr;
LPALGETAUXILIARYEFFECTSLOTIV alGetAuxiliaryEffectSlotiv = nullptr;
LPALGETAUXILIARYEFFECTSLOTF alGetAuxiliaryEffectSlotf = nullptr;
LPALGETAUXILIARYEFFECTSLOTFV alGetAuxiliaryEffectSlotfv = nullptr;

namespace {

// Stores the result before testing it, so a failed lookup replaces an earlier pointer with null. T
// is deduced from the variable, which gives the untyped address its signature; the name in the log
// line is that of the entry point.
template<typename T>
void LoadProcAddress(T& pointer, const char* name)
{
    pointer = reinterpret_cast<T>(alGetProcAddress(name));
    if (!pointer)
        g_logger.error("Failed to Load Proc Address during SoundEffect ctor for preset : {}", name);
}

} // namespace

void loadEntryPoints()
{
    // Variable and string must name the same function: the cast accepts any address, so the
    // compiler would not notice a mixed-up pair.
    LoadProcAddress(alGenEffects, "alGenEffects");
    LoadProcAddress(alDeleteEffects, "alDeleteEffects");
    LoadProcAddress(alIsEffect, "alIsEffect");
    LoadProcAddress(alEffecti, "alEffecti");
    LoadProcAddress(alEffectiv, "alEffectiv");
    LoadProcAddress(alEffectf, "alEffectf");
    LoadProcAddress(alEffectfv, "alEffectfv");
    LoadProcAddress(alGetEffecti, "alGetEffecti");
    LoadProcAddress(alGetEffectiv, "alGetEffectiv");
    LoadProcAddress(alGetEffectf, "alGetEffectf");
    LoadProcAddress(alGetEffectfv, "alGetEffectfv");
    LoadProcAddress(alGenAuxiliaryEffectSlots, "alGenAuxiliaryEffectSlots");
    LoadProcAddress(alDeleteAuxiliaryEffectSlots, "alDeleteAuxiliaryEffectSlots");
    LoadProcAddress(alIsAuxiliaryEffectSlot, "alIsAuxiliaryEffectSlot");
    LoadProcAddress(alAuxiliaryEffectSloti, "alAuxiliaryEffectSloti");
    LoadProcAddress(alAuxiliaryEffectSlotiv, "alAuxiliaryEffectSlotiv");
    LoadProcAddress(alAuxiliaryEffectSlotf, "alAuxiliaryEffectSlotf");
    LoadProcAddress(alAuxiliaryEffectSlotfv, "alAuxiliaryEffectSlotfv");
    LoadProcAddress(alGetAuxiliaryEffectSloti, "alGetAuxiliaryEffectSloti");
    LoadProcAddress(alGetAuxiliaryEffectSlotiv, "alGetAuxiliaryEffectSlotiv");
    LoadProcAddress(alGetAuxiliaryEffectSlotf, "alGetAuxiliaryEffectSlotf");
    LoadProcAddress(alGetAuxiliaryEffectSlotfv, "alGetAuxiliaryEffectSlotfv");
}

} // namespace efx
