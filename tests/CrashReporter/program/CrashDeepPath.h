#pragma once
// Crash paths of the crash test program built apart from it (with the Release optimisation).

extern "C" {
// Calls crs_deep_second, which calls crs_deep_third, which writes to `target` (null: a SIGSEGV).
void crs_deep_first(volatile int* target);
void crs_deep_second(volatile int* target);
void crs_deep_third(volatile int* target);
// Faults with rbp holding `frame`, which is no frame of the stack.
void crs_fault_with_frame_pointer(const void* frame);

// Calls crs_no_rows_second, which calls crs_no_rows_third, which calls the library routine
// crs_no_rows_fault (library/NoUnwindRows.c), which has no unwind rows and writes to `target`.
void crs_no_rows_first(volatile int* target);
void crs_no_rows_second(volatile int* target);
void crs_no_rows_third(volatile int* target);
void crs_no_rows_fault(volatile int* target);

// crs_stale_caller calls crs_no_rows_earlier (library/NoUnwindRows.c) and crs_stale_into_libc,
// which leave return addresses of their own calls below their frames, and then the library
// routine crs_no_rows_scratch, which has no unwind rows and faults reading `target` before it
// writes its work area; crs_stale_pointer_caller does the same, calling the routine through a
// function pointer.
void crs_stale_caller(volatile int* target);
void crs_stale_pointer_caller(volatile int* target);
void crs_stale_into_libc();
void crs_no_rows_earlier();
void crs_no_rows_scratch(volatile int* target);
// The same with crs_no_rows_top, a routine without rows on top of whose frame (past two saved
// registers) crs_stale_into_libc's leftover lies, and with crs_no_rows_tail, a function with rows
// that tail-calls crs_no_rows_scratch.
void crs_stale_top_caller(volatile int* target);
void crs_stale_tail_caller(volatile int* target);
void crs_no_rows_top(volatile int* target);
void crs_no_rows_tail(volatile int* target);
// The same with crs_no_rows_pointer_tail, a function with rows that jumps on to `routine` (a tail
// call through a function pointer).
void crs_stale_pointer_tail_caller(volatile int* target);
void crs_no_rows_pointer_tail(volatile int* target, void (*routine)(volatile int*));
}
