#pragma once
// The screen_share module's logger: records go to "app_lib::screen_share" and read "[screen_share] ...".
#include "base/log.h"

namespace screen_share {

inline constexpr zlog::Logger kLog{"app_lib::screen_share", "screen_share"};

}  // namespace screen_share
