#pragma once

namespace scriptapi {

// The sound service g_sounds.
void registerSounds();
// SoundSource and its subclasses, SoundEffect and SoundChannel.
void registerSoundClasses();

} // namespace scriptapi
