// Every library is built with hidden visibility: only what is marked here is exported,
// the factory functions and interface classes of the libraries and what the platform layer
// offers the others.
#pragma once

#define VORN_EXPORT __attribute__((visibility("default")))
