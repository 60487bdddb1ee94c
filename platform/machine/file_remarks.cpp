#include "platform/machine/file_remarks.h"

#include <vector>

#include "platform/machine/error_stream.h"
#include "platform/machine/machine_state.h"
#include "platform/machine/terminal_title.h"

namespace machine_room {
namespace {

std::string pending;
std::vector<std::string> onTitle;

// The program's screen is up: the terminal shows the 80 x 25 screen or the
// map, and a line on the error stream would land in it.
bool ScreenUp() {
  return machine.settings.hostStreams && machine.host.OutputIsTerminal() &&
         (machine.presenter.ScreenMode() || machine.display.Graphics());
}

}  // namespace

bool fileRemarkPending = false;

void NoteFileRemark(const std::string& text) {
  pending = text;
  fileRemarkPending = true;
  machine.console.CloseWindow();  // the remark goes before the program's next words
}

void SayFileRemark() {
  if (!fileRemarkPending) return;
  fileRemarkPending = false;
  if (!machine.settings.hostStreams) return;
  if (ScreenUp()) {
    onTitle.push_back(pending);
    SetTitlePart(TitlePart::kFile, pending);
    return;
  }
  std::string line = "naviko: " + pending + "\n";
  // After what the program wrote before, in the order written.
  if (!machine.host.OutputIsTerminal()) FlushPending();
  SayOnErrorStream(line);
}

void SayFileRemarksAtEnd() {
  if (!machine.settings.hostStreams) return;
  std::string text;
  for (const std::string& remark : onTitle) text += "naviko: " + remark + "\n";
  onTitle.clear();
  SayOnErrorStream(text);
}

}  // namespace machine_room
