// The one version number of every program, set once in the build.
#pragma once

#ifndef PRESSFORGE_VERSION
#define PRESSFORGE_VERSION "0.0.0"
#endif

inline constexpr const char* PRESSFORGE_VERSION_TEXT = PRESSFORGE_VERSION;
