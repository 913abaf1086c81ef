#pragma once
// The crash-time writer of the crash record: 21 lines, each one JSON object, written with write()
// only while the other threads are parked. Also the signal name tables the record uses.
#include <signal.h>

#include <cstdint>

#include "CrashReporter/CRSContext.h"

// Writes the record of the current crash. `info` and `machineContext` may be null (a crash with no
// signal information); `savedErrno` is errno as the handler found it. Answers false when a record
// is already being written, by another thread or by the calling one (see CRSCrashRecordAwait).
bool CRSCrashRecordWrite(int savedErrno, const siginfo_t* info, const void* machineContext);

// How far the crash being recorded went; the faults that wait meanwhile watch it.
enum class CRSCrashPhase : std::uint32_t {
  Writing = 0,
  Written = 1,   // the record is whole; the crash goes on to the earlier handlers or ends the process
  HandedOn = 2,  // an earlier handler took the crash and the process goes on
};
void CRSCrashRecordAdvance(CRSCrashPhase phase);

enum class CRSCrashWait {
  HandedOn,       // the crash went on to the earlier handlers: the waiting fault may go there too
  WriterFaulted,  // the calling thread is the writer: a fault inside the writer
  TimedOut,       // the record was not written within CRSCrashRecordWaitSeconds
};
inline constexpr int CRSCrashRecordWaitSeconds = 10;
// For a fault while a record is being written (CRSCrashRecordWrite answered false): on another
// thread than the writer, waits until the crash was handed on, for at most
// CRSCrashRecordWaitSeconds while the record is not yet written; on the writer, answers at once.
CRSCrashWait CRSCrashRecordAwait();

// Notes the machine context of the fault the calling thread handles (null: none), so that it
// answers the writer's parking signal with that fault's registers and without being held: it
// waits in its fault handler instead. Answers the context noted before, to be put back.
const void* CRSThreadNoteFault(const void* machineContext);

const char* CRSSignalName(int signal);
const char* CRSSignalCodeName(int signal, int code);

// Parks the other threads: each stores its registers and queue label and waits until resumed (one
// that is waiting in its fault handler stores those of its fault and goes on waiting there).
// At most one second is spent waiting for them in all. Answers whether all of them answered.
bool CRSSuspendOtherThreads(CRSThreadList* list);
void CRSResumeOtherThreads(CRSThreadList* list);
// Fills the list from /proc/self/task (at most CRSMaxThreads threads); the crashed thread is the
// caller.
void CRSThreadListCapture(CRSThreadList* list);
// Notes the calling thread's stack bounds for the frame walk of a later crash. Outside crash time:
// it asks the thread library.
void CRSThreadNoteStackBounds();
// The handler of the reserved real-time signal.
void CRSSuspendSignalHandler(int signal, siginfo_t* info, void* machineContext);

// Test hook: runs in the writer after it loaded the recorded exception and before it writes the
// exception's frames, so that a test can replace the exception at that point (a thread the writer
// could not park may do so at any time).
void CRSCrashRecordSetExceptionHookForTesting(void (*hook)());
