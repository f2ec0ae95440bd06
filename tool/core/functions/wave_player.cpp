/*
 * Loads a WAV file into memory, parses it and plays it through ALSA, blocking the caller until the
 * last sample has sounded. PlayWaveFile drives the steps: the whole file becomes a byte image,
 * ParseWave turns that into a WaveSound, and only then is the device opened. Playback relies on
 * the parser's checks, which guarantee a frame size above zero and a sample format ALSA knows.
 * Nothing is kept between calls.
 */
#include "tool/core/functions/wave_player.h"

#include <alsa/asoundlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "host/regular_file.h"
#include "tool/core/app/debug_trace.h"

namespace {

// A sound effect of more than this is not a sound effect; refuse it rather
// than read an arbitrary file into memory.
constexpr std::streamsize kMaxWaveFile = 64 * 1024 * 1024;

uint32_t ReadLe(const uint8_t* p, int bytes) {
  uint32_t value = 0;
  // Little-endian, so the last byte is taken first: 0x44 0xAC gives 0xAC44, or 44100. The caller
  // makes sure the bytes exist.
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* image) {
  std::ifstream in;
  if (!open_regular_stream(path, &in, std::ios::binary | std::ios::ate)) return false;
  // The stream was opened at its end, so the position is the file size, or -1 on failure. The seek
  // back to 0 must come before the read.
  std::streamsize size = in.tellg();
  if (size < 0 || size > kMaxWaveFile) return false;
  image->resize(static_cast<size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(image->data()), size));
}

snd_pcm_format_t AlsaFormat(uint16_t bits) {
  switch (bits) {
    case 8: return SND_PCM_FORMAT_U8;
    case 16: return SND_PCM_FORMAT_S16_LE;
    // The packed form with three bytes per sample, matching the bitsPerSample / 8 used for frame
    // sizes.
    case 24: return SND_PCM_FORMAT_S24_3LE;
    case 32: return SND_PCM_FORMAT_S32_LE;
    default: return SND_PCM_FORMAT_UNKNOWN;
  }
}

}  // namespace

bool ParseWave(const std::vector<uint8_t>& image, WaveSound* sound) {
  const uint8_t* p = image.data();
  size_t size = image.size();
  if (size < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) return false;
  bool have_format = false;
  size_t at = 12;
  // Eight bytes are a chunk's name and length; this condition also keeps available from going
  // below zero.
  while (at + 8 <= size) {
    uint32_t chunk = ReadLe(p + at + 4, 4);
    const uint8_t* body = p + at + 8;
    size_t available = size - at - 8;
    if (std::memcmp(p + at, "fmt ", 4) == 0) {
      if (chunk < 16 || available < 16) return false;
      uint16_t format = static_cast<uint16_t>(ReadLe(body, 2));
      if (format != 1) return false;  // uncompressed PCM only
      sound->channels = static_cast<uint16_t>(ReadLe(body + 2, 2));
      sound->sampleRate = ReadLe(body + 4, 4);
      sound->bitsPerSample = static_cast<uint16_t>(ReadLe(body + 14, 2));
      // At least one channel and a known sample size make the frame size nonzero, which the later
      // remainder and division need.
      if (sound->channels < 1 || sound->channels > 8 || sound->sampleRate < 1 || sound->sampleRate > 384000 ||
          AlsaFormat(sound->bitsPerSample) == SND_PCM_FORMAT_UNKNOWN) {
        return false;
      }
      have_format = true;
    } else if (std::memcmp(p + at, "data", 4) == 0) {
      if (!have_format) return false;
      size_t take = chunk < available ? chunk : available;  // a cut file plays what it holds
      size_t frame = static_cast<size_t>(sound->channels) * (sound->bitsPerSample / 8);
      // Drops an incomplete last frame: for 16-bit stereo a frame is 4 bytes, so 1003 bytes become
      // 1000.
      take -= take % frame;
      sound->samples.assign(body, body + take);
      return true;
    }
    // Tested before the step, so a length running past the image ends the parse. A 5-byte chunk
    // then advances by 8 + 5 + 1 = 14.
    if (chunk > available) return false;
    at += 8 + chunk + (chunk & 1);  // chunks are padded to even sizes
  }
  return false;
}

std::string AudioDeviceName() {
  const char* device = std::getenv("QUORVEX_AUDIO_DEVICE");
  return device != nullptr && device[0] != '\0' ? device : "default";
}

bool PlayWaveFile(const std::string& path) {
  std::vector<uint8_t> image;
  WaveSound sound;
  if (!ReadWholeFile(path, &image) || !ParseWave(image, &sound)) {
    DebugTrace("PlayWaveFile : cannot read a PCM WAV file from %s", path.c_str());
    return false;
  }
  std::string device = AudioDeviceName();
  snd_pcm_t* pcm = nullptr;
  int rc = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
  if (rc < 0) {
    DebugTrace("PlayWaveFile : cannot open audio device %s (%s)", device.c_str(), snd_strerror(rc));
    return false;
  }
  // The 1 allows ALSA to resample, and the latency is 500000 microseconds, half a second. If this
  // fails, rc skips writing and draining but the device is still closed.
  rc = snd_pcm_set_params(pcm, AlsaFormat(sound.bitsPerSample), SND_PCM_ACCESS_RW_INTERLEAVED, sound.channels,
                          sound.sampleRate, 1, 500000);
  size_t frame_bytes = static_cast<size_t>(sound.channels) * (sound.bitsPerSample / 8);
  size_t frames = sound.samples.size() / frame_bytes;
  size_t done = 0;
  while (rc >= 0 && done < frames) {
    // ALSA counts in frames, not bytes, and may take fewer than offered, so done moves on by what
    // was accepted.
    snd_pcm_sframes_t written = snd_pcm_writei(pcm, sound.samples.data() + done * frame_bytes, frames - done);
    if (written < 0) {
      // After an underrun or suspend, a successful recovery retries from the same frame; otherwise
      // the negative rc ends the loop.
      rc = snd_pcm_recover(pcm, static_cast<int>(written), 1);
      continue;
    }
    done += static_cast<size_t>(written);
  }
  // Waits for the queued frames to play; closing straight away could cut off the end of the sound.
  if (rc >= 0) rc = snd_pcm_drain(pcm);
  snd_pcm_close(pcm);
  if (rc < 0) {
    DebugTrace("PlayWaveFile : playback of %s failed (%s)", path.c_str(), snd_strerror(rc));
    return false;
  }
  return true;
}
