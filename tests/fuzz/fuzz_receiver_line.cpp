// Any bytes from the receiver, read line by line through the serial driver
// and the machine's UART; no line is stored past its buffer.
#include <cstring>

#include "common/loop_state.h"
#include "receiver/receiver_link.h"
#include "serial/serial_port.h"
#include "tests/fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInScratch scratch;
  if (!SerialHandle) SerialHandle = SerialOpen(ReceiverPortParams);
  if (!SerialHandle) std::abort();
  LoopbackSerialLine& line = FuzzLine();
  line.incoming.clear();
  std::string bytes;
  if (size) bytes.assign(reinterpret_cast<const char*>(data), size);
  line.Feed(bytes + "\n");
  char buffer[128];
  while (!line.incoming.empty() || SerialHandle->rxCount > 0) {
    std::memset(buffer, '#', sizeof buffer);
    ReadReceiverLine(buffer);
    // The line (NUL bytes and all) ends in a line feed and a NUL within 111
    // bytes, and nothing after them was touched.
    const char* lf = static_cast<const char*>(std::memchr(buffer, '\n', 111));
    if (!lf || lf[1] != '\0' || buffer[112] != '#') __builtin_trap();
  }
  return 0;
}
