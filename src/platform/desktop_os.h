#pragma once

// The operating system's desktop services. Paths and addresses are UTF-8.
// The Windows implementation uses Win32 and the standard library only.

#include <string>

namespace platform {

// Shows the folder of `path` in the file manager with the file selected and
// waits for the command to return. False if nothing could be started.
bool showInFileManager(const std::string &path);

// Opens `path` with the program associated with it. False if the system refuses
// (no such file, no associated program).
bool openWithAssociatedProgram(const std::string &path);

// Opens an http or https address in the default web browser.
bool openAddress(const std::string &url);

} // namespace platform
