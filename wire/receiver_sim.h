// The receiver simulator: plays the GPS receiver on a serial line. It sends
// record lines (108 characters and CR LF) on its own at a steady rate,
// either made up along a route or replayed from a record file, records the
// command lines the other side sends it, and can misbehave in the ways a
// bad cable, a wrong device or a confused receiver would. As a bridge it
// sends instead one record line per fix epoch of another receiver, an NMEA
// 0183 one or a gpsd daemon (wire/nmea_source.h).
//
// The library does the talking on a descriptor that is already open (a pty
// master, a tty); naviko_sim_main.cpp makes the pseudo-terminal or opens the
// device around it.
#pragma once

#include "wire/sim_options.h"
#include "wire/sim_replay.h"

namespace receiver_sim {

// Runs the receiver on fd until SIGINT, SIGTERM or SIGHUP (status 0), until
// the other side hangs up (status 0; see below), or after --hangup-after
// lines (status 0: it returns a moment after the last line went out, and the
// caller's closing fd, or exiting, is the hang-up). Status 1 when a file
// named in the options cannot be used or the line fails; the message goes
// to the error stream. The device and link options are not its business.
//
// Single-threaded: one poll loop. For the time of the call it catches
// SIGINT, SIGTERM and SIGHUP (the handlers set a flag; they are unblocked
// only while it waits, so none is lost) and sets O_NONBLOCK on fd; on
// return both are as they were. It never writes to standard output and
// never closes fd.
//
// Hang-up: a pty master reads as hung up (POLLHUP, EIO) while no process
// has its slave open. The run ends on a hang-up only after the line has once
// been seen open, so a master whose slave is not open yet is waited on
// (lines that fall due meanwhile are dropped, as on a wire nobody listens
// to). With ignoreHangup it never ends on a hang-up.
//
// heldSlaveFd: the slave of the pty, when the caller holds it open to keep
// the line up (-1: none). Lines that pile up there unread (more than two)
// are flushed, so whoever opens the slave later gets current lines rather
// than old ones, as from a receiver on a real wire.
int RunReceiverSimulator(const SimulatorOptions& options, int fd, int heldSlaveFd = -1);

}  // namespace receiver_sim
