#pragma once
// The app module's logger: records go to "app_lib" and read "[app] ...".
#include "base/log.h"

namespace app {

inline constexpr zlog::Logger kLog{"app_lib", "app"};

}  // namespace app
