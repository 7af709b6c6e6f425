// Replays the fuzzer's corpus, crashing inputs included, through the same checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "JsonExercise.h"

namespace neb {
namespace {

TEST(JsonCorpusTest, EveryCorpusInputPassesTheFuzzChecks) {
  // VORN_TEST_DATA must be set; the corpus folder sits beside the folder it names.
  const char* data = std::getenv("VORN_TEST_DATA");
  ASSERT_NE(data, nullptr);
  const std::filesystem::path corpus = std::filesystem::path(data) / ".." / "fuzz-corpus";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // ExerciseJson returns an empty text when every check holds; otherwise its text names the
    // failed check, and the path names the input.
    EXPECT_EQ(ExerciseJson(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "")
        << entry.path();
    ++files;
  }
  // An empty folder would pass the loop without checking anything, so at least one file must have
  // been replayed.
  EXPECT_GT(files, 0u) << corpus;
}

}  // namespace
}  // namespace neb
