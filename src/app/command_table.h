#pragma once
#include "base/runtime.h"
#include "bridge/command.h"
#include "shell/shell.h"

namespace app {

// Registers the sixteen host commands.
void register_host_commands(bridge::Registry& registry, shell::Shell& shell, runtime::Runtime& runtime);

}  // namespace app
