// Parse and print of a 1 MiB parameter map: the CLS JSON document against nlohmann-json on
// the same UTF-8 text. Bytes per second are of the input text for both directions.
// Then the parameter index of long maps, up to the largest a map file may be, beside the
// walk that took each value by its position (kept here only to compare).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <map>
#include <string>
#include <utility>

#include "CJsonObject.h"
#include "ParamMap.h"
#include "WholeFile.h"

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

// The index as it was built before: each value taken by its position, walking the list
// from its head, and added with a search of the members before it.
void WalkingBuildParamIndex(neb::CJsonObject& document, neb::CJsonObject& index) {
  index.Reset();
  std::string key;
  while (document.NextKey(key)) {
    neb::CJsonObject& descriptors = document.Member(key);
    neb::CJsonObject& channel = index.Member(key);
    const int count = descriptors.ElementCount();
    for (int i = 0; i < count; ++i) {
      neb::CJsonObject& descriptor = descriptors.Element(static_cast<unsigned>(i));
      std::string name;
      descriptor.GetText("name", name);
      channel.AddMember(name, descriptor);
    }
  }
}

enum Shape { kNamed, kUnnamed, kChannels };

// A map of about count values (count 0: as many as the file limit allows) of one shape:
// descriptors with names of their own, bare numbers (all under the empty name), or
// channels of one descriptor each.
const std::string& LongMap(Shape shape, int64_t count) {
  static std::map<std::pair<int, int64_t>, std::string> made;
  std::string& text = made[{shape, count}];
  if (!text.empty()) return text;
  const size_t limit = vorn::kWholeFileLimit;
  text = shape == kChannels ? "{" : "{\"" + vorn::cls::ChannelKey(0) + "\":[";
  for (int64_t n = 0; count ? n < count : text.size() < limit - 64; ++n) {
    if (n) text += ',';
    if (shape == kNamed) text += "{\"name\":\"p" + std::to_string(n) + "\",\"Offset\":" + std::to_string(n & 0xFFFF) + "}";
    if (shape == kUnnamed) text += '0';
    if (shape == kChannels) text += "\"" + std::to_string(n) + "\":[{\"name\":\"m\",\"Offset\":4}]";
  }
  text += shape == kChannels ? "}" : "]}";
  return text;
}

template <void (*Build)(neb::CJsonObject&, neb::CJsonObject&)>
void BM_ParamIndex(benchmark::State& state) {
  const std::string& text = LongMap(static_cast<Shape>(state.range(0)), state.range(1));
  neb::CJsonObject document;
  if (!document.LoadText(text)) {
    state.SkipWithError("the map does not parse");
    return;
  }
  for (auto _ : state) {
    neb::CJsonObject index;
    Build(document, index);
    benchmark::DoNotOptimize(index);
  }
  state.counters["MiB"] = static_cast<double>(text.size()) / (1 << 20);
}

// The parse of the same map, for scale: the index copies every descriptor it keeps.
void BM_ParseLongMap(benchmark::State& state) {
  const std::string& text = LongMap(static_cast<Shape>(state.range(0)), state.range(1));
  for (auto _ : state) {
    neb::CJsonObject document;
    benchmark::DoNotOptimize(document.LoadText(text));
  }
}

BENCHMARK(BM_ParseLongMap)
    ->ArgNames({"shape", "values"})
    ->ArgsProduct({{kNamed, kUnnamed, kChannels}, {200000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ParamIndex, vorn::cls::BuildParamIndex)
    ->ArgNames({"shape", "values"})
    ->ArgsProduct({{kNamed, kUnnamed, kChannels}, {25000, 200000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ParamIndex, vorn::cls::BuildParamIndex)
    ->ArgNames({"shape", "values"})
    ->ArgsProduct({{kNamed, kUnnamed, kChannels}, {0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// Minutes beyond these: 200,000 named values take about a quarter of an hour.
BENCHMARK_TEMPLATE(BM_ParamIndex, WalkingBuildParamIndex)
    ->ArgNames({"shape", "values"})
    ->Args({kNamed, 25000})
    ->ArgsProduct({{kUnnamed}, {25000, 200000}})
    ->Args({kChannels, 25000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_CJsonObjectParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CJsonObjectPrint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannPrint)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
