// Parse and print of a 1 MiB parameter map: the CLS JSON document against nlohmann-json on
// the same UTF-8 text. Bytes per second are of the input text for both directions.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "CJsonObject.h"

namespace {

// Two channels of descriptors like the motor unit's, padded with more until 1 MiB.
const std::string& ParameterMap() {
  static const std::string text = [] {
    const char* names[] = {"channelEnable", "mode", "start_positioning", "stm", "dampCoef",
                           "inertiaRatio", "positionCaliLowGapRatio", "positionCaliHighGapRatio",
                           "targetTorqueOfReportUnit", "targetPositionOfReportUnit", "errorCode"};
    std::string channels[2];
    for (int n = 0;; ++n) {
      for (int c = 0; c < 2; ++c) {
        std::string& out = channels[c];
        out += out.empty() ? "\n    " : ",\n    ";
        out += "{\"name\": \"" + std::string(names[n % 11]) + std::to_string(n) +
               "\", \"Offset\": " + std::to_string(4096 * c + n * 4) +
               ", \"type\": \"float\", \"scale\": " + std::to_string(n % 7) + ".25" +
               ", \"说明\": \"参数 " + std::to_string(n) + "\"}";
      }
      if (channels[0].size() + channels[1].size() > (1u << 20)) break;
    }
    return "{\n  \"通道1\": [" + channels[0] + "\n  ],\n  \"通道2\": [" + channels[1] + "\n  ]\n}\n";
  }();
  return text;
}

void BM_CJsonObjectParse(benchmark::State& state) {
  const std::string& text = ParameterMap();
  for (auto _ : state) {
    neb::CJsonObject document;
    benchmark::DoNotOptimize(document.LoadText(text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_CJsonObjectPrint(benchmark::State& state) {
  const std::string& text = ParameterMap();
  neb::CJsonObject document;
  document.LoadText(text);
  for (auto _ : state) benchmark::DoNotOptimize(document.ToText());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = ParameterMap();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannPrint(benchmark::State& state) {
  const std::string& text = ParameterMap();
  nlohmann::json document = nlohmann::json::parse(text);
  for (auto _ : state) benchmark::DoNotOptimize(document.dump());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_CJsonObjectParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CJsonObjectPrint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannPrint)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
