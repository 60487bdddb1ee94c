// The conversation with the receiver: the handshake, the commands sent to it
// and the lines read from it.
#pragma once

void Delay();
void LongDelay();
#include <cstdint>

// Drops every byte waiting, and the line in progress with them (what has
// come so far: bytes that come meanwhile are the line reader's). ESC ends
// the program meanwhile, other keys are dropped (the handshake's rule).
void DiscardPendingInput();
// Drops the lines that have come in whole; the line still arriving is kept.
// Ends early when a key waits, which stays for the main loop.
void DiscardWaitingLines();
void SendCommandLine(const char* text);
// Waits for a whole line; a key other than ESC is dropped meanwhile.
char* ReadReceiverLine(char* buffer);
// The main loop's read: 1 with a whole line in the buffer, or 0 as soon as a
// key waits (the key stays in the keyboard buffer, the line in progress
// stays for the next call).
int16_t PollReceiverLine(char* buffer);
// 1 with a whole line when one has come in among the bytes waiting, 0
// otherwise.
int16_t TakeWaitingLine(char* buffer);
void IdentifyReceiver();
void SendStartupCommands();
