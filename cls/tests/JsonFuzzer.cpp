// libFuzzer driver: any input must parse or fail cleanly, print, copy and be walked.
#include <cstdio>
#include <cstdlib>

#include "JsonExercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string fault = neb::ExerciseJson(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
