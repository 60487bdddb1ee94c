/*
 * Collects what there is to say of the serial ports the program looked up and puts it on the error
 * stream as one text. Lookups mark a port, and only marked ports are asked for remarks, before an
 * error write, on request or at the end. The first write to ordinary output ends this for good.
 */
#include "platform/machine/line_remarks.h"

#include <string>

#include "platform/host/shown_text.h"
#include "platform/machine/file_remarks.h"
#include "platform/machine/error_stream.h"
#include "platform/machine/machine_state.h"

namespace machine_room {
namespace {

bool lookedFor[4] = {};
bool absenceTold[4] = {};

void Say(bool ending) {
  if (!machine.settings.hostStreams) return;
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (!lookedFor[i]) continue;
    char port[] = "COM1";
    port[3] = static_cast<char>('1' + i);
    if (machine.uarts[i]) {
      text += machine.uarts[i]->Line()->TakeRemarks(port, ending);
    } else if (!absenceTold[i] && !machine.hostLines[i].OpenFailure().empty()) {
      // Say can run many times before the screen is up; the flag keeps the open failure to one
      // telling.
      absenceTold[i] = true;
      text += std::string("naviko: ") + port + " " + shown_text::Shown(machine.hostLines[i].Path()) + ": " +
              machine.hostLines[i].OpenFailure() + "\n";
    }
  }
  if (text.empty()) return;
  // After what the program wrote before, in the order written.
  if (!machine.host.OutputIsTerminal()) FlushPending();
  SayOnErrorStream(text);
}

}  // namespace

bool remarksOver = false;

void ComPortLookedFor(int port) {
  if (port >= 0 && port < 4) lookedFor[port] = true;
}

void BeforeProgramWrite(bool errorStream) {
  // Ahead of the remarksOver test, so a file remark is still said after port remarks have ended.
  if (errorStream) SayFileRemark();
  if (remarksOver) return;
  if (!errorStream) {
    remarksOver = true;
    return;
  }
  Say(false);
}

void SayLineRemarksAtEnd() {
  if (!remarksOver) Say(true);
}

void SayLineRemarksNow() {
  if (!remarksOver) Say(false);
}

}  // namespace machine_room
