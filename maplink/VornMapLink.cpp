// The library's single object, built and started when the library is loaded.
#include "VornMapLink.h"

#include "MapLink.h"

namespace {

vorn::MapLink* const theLink = [] {
  auto* link = new vorn::MapLink();  // never destroyed
  link->Start(/*detached=*/true);
  return link;
}();

}  // namespace

VornMapLink* NewVornMapLink() { return theLink; }
