#include "platform/machine/write_faults.h"

#include <vector>

#include "platform/host/shown_text.h"
#include "platform/machine/error_stream.h"
#include "platform/machine/machine_state.h"
#include "platform/machine/terminal_title.h"

namespace machine_room {
namespace {

struct Fault {
  std::string name;
  long lines = 0;
  std::string reason;
};
std::vector<Fault> faults;

std::string Describe(const Fault& f) {
  return shown_text::Shown(f.name) + ": " + std::to_string(f.lines) + (f.lines == 1 ? " fix" : " fixes") +
         " not written: " + f.reason;
}

}  // namespace

void NoteLinesNotWritten(const std::string& name, long lines, const std::string& reason) {
  if (lines <= 0) return;
  Fault* fault = nullptr;
  for (Fault& f : faults) {
    if (f.name == name) fault = &f;
  }
  if (!fault) {
    faults.push_back({name, 0, {}});
    fault = &faults.back();
  }
  fault->lines += lines;
  fault->reason = reason;
  std::string title;
  for (const Fault& f : faults) title += (title.empty() ? "" : "; ") + Describe(f);
  SetTitlePart(TitlePart::kWriteFault, title);
}

bool AnyLinesNotWritten() { return !faults.empty(); }

void ForgetWriteFaults() {
  faults.clear();
  SetTitlePart(TitlePart::kWriteFault, "");
}

void SayWriteFaultsAtEnd() {
  if (!machine.settings.hostStreams) return;
  std::string text;
  for (const Fault& f : faults) text += "naviko: " + Describe(f) + "\n";
  SayOnErrorStream(text);
}

}  // namespace machine_room
