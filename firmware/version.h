// The firmware's version number: a copy of cmake/version.cmake's, kept here
// because the Arduino IDE compiles this folder alone (firmware/Makefile
// refuses to build while the two differ). The Makefile's build names its
// commit instead (NUMBER-dev+gHASH after the version commit) and defines it.
#pragma once

#ifndef MORQUILL_VERSION
#define MORQUILL_VERSION "1.2.0"
#endif
