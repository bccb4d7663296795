// The firmware's version number: a copy of cmake/version.cmake's, kept here
// because the Arduino IDE compiles this folder alone (firmware/Makefile
// refuses to build while the two differ). The Makefile's build names its
// commit instead (NUMBER-dev+gHASH after the version commit) and defines it.
#pragma once

#define MORQUILL_VERSION_NUMBER "1.2.0"
#ifndef MORQUILL_VERSION
#define MORQUILL_VERSION MORQUILL_VERSION_NUMBER
#endif
