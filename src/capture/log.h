#pragma once
// The capture module's logger: records go to "app_lib::capture" and read "[capture] ...".
#include "base/log.h"

namespace capture {

inline constexpr zlog::Logger kLog{"app_lib::capture", "capture"};

}  // namespace capture
