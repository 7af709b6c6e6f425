#include <cmath>
#include <unordered_map>
#include <vector>

#include "VornFactoryTest.h"

namespace {

// The library's state lives at module level; the object itself holds nothing.
FactoryTestSetting g_setting;
FactoryTestOutput g_output;
float g_phase = 0;
std::unordered_map<int, std::vector<WaveSegment>> g_segments;  // channel index -> pieces
std::string g_last_error;

// A segment's value may leave the unsigned range by rounding (a sine trough just below 0)
// or by float's reach (4294967295 reads as 4294967296.0f); clamp so that the conversion is
// always defined. NaN cannot arise from the waveforms and would read as 0.
uint32_t ToUnsigned(float value) {
  if (!(value > 0.0f)) {
    return 0;
  }
  if (value >= 4294967296.0f) {
    return 4294967295u;
  }
  return static_cast<uint32_t>(value);
}

WaveSegment Line(float x0, float x1, float y0, float y1) {
  WaveSegment s{x0, x1, y0, y1, {}};
  const float k = (y1 - y0) / (x1 - x0);
  s.func = [x0, y0, k](float phase, float& value) {
    value = y0 - x0 * k + phase * k;
    return 0;
  };
  return s;
}

// Channel 0 follows the cosine, channel 1 the sine: channel 1 runs a quarter period behind.
WaveSegment Sine(float min, float max, int channel) {
  WaveSegment s{0.0f, 1.0f, min, max, {}};
  const float a = (max - min) * 0.5f;
  const float offset = a + min;
  const double pi = std::acos(-1.0);
  s.func = [a, offset, pi, channel](float phase, float& value) {
    const double angle = 2 * phase * pi;
    const double w = channel == 0 ? std::cos(angle) : std::sin(angle);
    value = static_cast<float>(static_cast<double>(a) * w + static_cast<double>(offset));
    return 0;
  };
  return s;
}

std::vector<WaveSegment> BuildSegments(uint32_t mode, uint32_t max, uint32_t min, int channel) {
  const uint32_t mid = min + ((max - min) >> 1);  // wraps when max < min, as intended
  const float fmax = static_cast<float>(max);
  const float fmin = static_cast<float>(min);
  const float fmid = static_cast<float>(mid);
  if (mode == 0 || mode == 2) {
    return {Line(0.0f, 0.25f, fmid, fmax), Line(0.25f, 0.75f, fmax, fmin),
            Line(0.75f, 1.0f, fmin, fmid)};
  }
  return {Sine(fmin, fmax, channel)};
}

// Evaluates the pieces covering the phase in order; where two meet, the later one wins.
void Evaluate(const std::vector<WaveSegment>& segments, float phase, uint32_t& target) {
  for (const WaveSegment& s : segments) {
    if (s.x0 <= phase && phase <= s.x1) {
      float value = 0;
      s.func(phase, value);
      target = ToUnsigned(value);
    }
  }
}

class VornFactoryTestEntity final : public VornFactoryTest {
 public:
  int SetSetting(FactoryTestSetting setting) override {
    g_setting = setting;
    const uint32_t mode = setting.Mode;
    if (mode > 3) {
      return 0;
    }
    const bool torque = mode <= 1;
    const uint32_t max = static_cast<uint32_t>(torque ? setting.MaxTorque : setting.MaxPosition);
    const uint32_t min = static_cast<uint32_t>(torque ? setting.MinTorque : setting.MinPosition);
    for (int i = 0; i < 2; ++i) {
      FactoryTestChannelOutput& out = g_output.channels[i];
      out.TorqueEnable = torque;
      out.PositionEnable = !torque;
      out.ChannelEnable = setting.Enable[i];
      if (out.ChannelEnable) {
        g_segments[i] = BuildSegments(mode, max, min, i);
      }
    }
    return 0;
  }

  int GetOutput(int time, FactoryTestOutput& out) override {
    const uint32_t cycle = g_setting.Cycle;
    // A cycle of 0 has no phase; take the start of the period rather than divide by zero.
    g_phase = cycle == 0 ? 0.0f
                         : static_cast<float>(static_cast<double>(static_cast<uint32_t>(time) % cycle) /
                                              static_cast<double>(cycle));
    for (int i = 0; i < 2; ++i) {
      FactoryTestChannelOutput& channel = g_output.channels[i];
      if (!channel.ChannelEnable) {
        continue;
      }
      const std::vector<WaveSegment>& segments = g_segments[i];
      if (channel.TorqueEnable) {
        Evaluate(segments, g_phase, channel.Torque);
      }
      if (channel.PositionEnable) {
        Evaluate(segments, g_phase, channel.Position);
      }
    }
    out = g_output;
    return 0;
  }

  std::string GetLastError() override { return g_last_error; }
};

VornFactoryTestEntity g_entity;

}  // namespace

VornFactoryTest* NewVornFactoryTest() { return &g_entity; }
