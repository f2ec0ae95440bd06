// Synchronous playback of PCM WAV files through ALSA.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct WaveSound {
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t bitsPerSample = 0;  // 8, 16, 24 or 32
  std::vector<uint8_t> samples;
};

// Parses a RIFF/WAVE image holding uncompressed PCM. False for anything else.
bool ParseWave(const std::vector<uint8_t>& image, WaveSound* sound);

// The ALSA device: $QUORVEX_AUDIO_DEVICE, else "default".
std::string AudioDeviceName();

// Plays the file to its end and returns true; false when the file cannot be
// read or parsed or the device cannot play it (traced).
bool PlayWaveFile(const std::string& path);
