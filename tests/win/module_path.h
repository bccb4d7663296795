// The tests' way to "the DLL beside this module": the one that morquill-send
// and the end-to-end probe use too (tools/common/module_path.h), included by
// its path so that every test program that includes driver.h has it without
// another include folder.
#pragma once

#include "../../tools/common/module_path.h"

namespace morquill::test {

using morquill::beside_this_module;
using morquill::this_module_path;

}  // namespace morquill::test
