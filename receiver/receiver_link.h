// The conversation with the receiver: the handshake, the commands sent to it
// and the lines read from it.
#pragma once

void Delay();
void LongDelay();
void DiscardPendingInput();
void SendCommandLine(const char* text);
char* ReadReceiverLine(char* buffer);
void IdentifyReceiver();
void SendStartupCommands();
