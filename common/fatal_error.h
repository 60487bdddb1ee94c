// How every fatal error report ends.
#pragma once

// "Press any key to EXIT", one key without echo, exit status 1 (through the
// exit handler).
[[noreturn]] void ExitAfterKeyPress();
