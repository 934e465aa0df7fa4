// SDL's audio as the host's wave device: SDL's thread calls back for every
// block of output it needs or input it has, and the device table's
// pullOutput/pushInput move the bytes. SDL converts any format we ask for,
// so every plausible format is offered.
#include "platform/audioDevice.h"

#ifdef MORROW_HAVE_SDL
#include "platform/sdl/sdlLibrary.h"
#endif

namespace audio::sdlBackend {

#ifdef MORROW_HAVE_SDL
namespace {

void transfer(void* userdata, Uint8* stream, int length) {
  auto* d = static_cast<Device*>(userdata);
  if (length <= 0) return;
  if (isInput(d))
    pushInput(d, stream, static_cast<size_t>(length));
  else
    pullOutput(d, stream, static_cast<size_t>(length));
}

}  // namespace

bool start() { return sdl::loadLibrary() && sdl::api.InitSubSystem(SDL_INIT_AUDIO) == 0; }

int32_t deviceCount(bool input) { return std::max(sdl::api.GetNumAudioDevices(input ? 1 : 0), 0); }

uint32_t open(Device* d, int32_t index, bool input, const HostAudioFormat& format) {
  SDL_AudioSpec want{}, have{};
  want.freq = format.samplesPerSec;
  want.format = format.bitsPerSample == 16 ? AUDIO_S16SYS : AUDIO_U8;
  want.channels = static_cast<Uint8>(format.channels);
  want.samples = 512;  // about 12 ms at 44.1 kHz: small steps keep the play position close
  want.callback = transfer;
  want.userdata = d;
  const char* name = index < 0 ? nullptr : sdl::api.GetAudioDeviceName(index, input ? 1 : 0);
  if (index >= 0 && !name) return 0;
  const SDL_AudioDeviceID id = sdl::api.OpenAudioDevice(name, input ? 1 : 0, &want, &have, 0);
  if (id) sdl::api.PauseAudioDevice(id, 0);
  return id;
}

void close(uint32_t id) {
  if (id) sdl::api.CloseAudioDevice(id);
}

#else
bool start() { return false; }
int32_t deviceCount(bool) { return 0; }
uint32_t open(Device*, int32_t, bool, const HostAudioFormat&) { return 0; }
void close(uint32_t) {}
#endif

}  // namespace audio::sdlBackend
