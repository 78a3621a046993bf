// The default shell hooks: nothing to act on before the shell installs its own.
#include "shell_hooks.h"

GdiShellHooks ShellHooks = {
    [](HWND) { return false; },
    [] {},
    [](int) {},
    [] {},
};
