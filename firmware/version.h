// The firmware's version number: a copy of cmake/version.cmake's, kept here
// because the Arduino IDE compiles this folder alone (firmware/Makefile
// refuses to build while the two differ).
#pragma once

#define MORQUILL_VERSION "1.2.0"
