// Screenshots: the screen as a 640 x 200 picture in a PNG file, a set pixel
// black and a clear one white. Graphics mode: the display memory, one pixel a
// bit. Text mode: the 80 x 25 console cells drawn with the machine's 8 x 8
// font. The files are one-bit greyscale.
#pragma once

#include <string>

#include "platform/devices/cga_display.h"
#include "platform/devices/console_model.h"

// The path of the next screenshot in the folder: naviko-0001.png when there
// is none yet, else the number after the highest one there (at least four
// digits), so that the names sort in the order the pictures were taken. An
// empty folder name is the current folder.
std::string NextScreenshotPath(const std::string& folder);

// Each writes the picture to the path, which must not exist yet (nothing
// there is replaced, and a link there is not followed); false when the file
// could not be written (and then no file is left behind). The picture
// appears under the path whole.
bool WriteGraphicsScreenshot(const std::string& path, const CgaDisplay& display);
bool WriteTextScreenshot(const std::string& path, const ConsoleModel& console);

// Each writes the picture as the next screenshot of the folder and returns
// its path, "" when it could not be written. A number that another writer
// takes meanwhile is passed over, and nothing in the folder is replaced.
std::string SaveGraphicsScreenshot(const std::string& folder, const CgaDisplay& display);
std::string SaveTextScreenshot(const std::string& folder, const ConsoleModel& console);
// Why the last picture could not be written (the host's reason).
std::string ScreenshotFailure();
