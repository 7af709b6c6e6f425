// Every library is built with hidden visibility: what it exports is marked with VORN_EXPORT
// (the libraries' factory functions and interface classes) or, in the platform layer's
// headers, declared between "#pragma GCC visibility push(default)" and its pop.
#pragma once

#define VORN_EXPORT __attribute__((visibility("default")))
